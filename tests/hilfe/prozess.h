#pragma once
// Runs the program as a child process with the given arguments and standard input, and
// collects its exit status and both output streams. For end-to-end tests.
#include <string>
#include <utility>
#include <vector>

namespace testhilfe {

struct Lauf {
    int status = -1; // exit status, or 128 + signal
    std::string aus, fehler;
};

// `eingabe_schliessen`: the child's standard input is closed instead of fed.
// `ausgabe_lesen`: bytes of standard output to read before closing the pipe (-1: all).
Lauf starten(const std::vector<std::string>& argumente, const std::string& eingabe = {},
             long ausgabe_lesen = -1, const std::string& arbeitsordner = {});

// A fresh temporary folder, removed with its contents when the object goes.
class TempOrdner {
public:
    TempOrdner();
    ~TempOrdner();
    TempOrdner(const TempOrdner&) = delete;
    TempOrdner& operator=(const TempOrdner&) = delete;
    const std::string& pfad() const { return pfad_; }
    std::string operator/(const std::string& name) const { return pfad_ + "/" + name; }

private:
    std::string pfad_;
};

// Sends the user's Trash of this process and its children into `ordner` (HOME and
// XDG_DATA_HOME below it) while the object lives; the old values come back when it goes.
class PapierkorbIn {
public:
    explicit PapierkorbIn(const std::string& ordner);
    ~PapierkorbIn();
    PapierkorbIn(const PapierkorbIn&) = delete;
    PapierkorbIn& operator=(const PapierkorbIn&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> alt_;
};

void schreiben(const std::string& pfad, const std::string& inhalt);
std::string lesen(const std::string& pfad);
// Every file below `ordner`, relative to it and sorted, hidden ones included.
std::vector<std::string> alle_dateien(const std::string& ordner);

} // namespace testhilfe
