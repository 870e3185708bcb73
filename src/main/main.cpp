// The command line: chooses the command, reads the job and answers `version`.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "auftrag/auftrag.h"
#include "auftrag/ereignisse.h"
#include "plattform/signale.h"
#include "text/text.h"
#include "befehle.h"
#include "speicher.h"

namespace {

// A closed standard stream would let a later open() take its number and receive our output.
void standardstroeme_sichern() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int neu = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (neu >= 0 && neu != fd) {
                dup2(neu, fd);
                close(neu);
            }
        }
    }
}

int job(int argc, char** argv) {
    const bool eingabe = argc < 3 || std::string_view(argv[2]) == "-";
    auto text = eingabe ? befehle::eingabe_lesen() : befehle::datei_lesen(argv[2]);
    if (!text) return befehle::halt(eingabe ? "Eingabe lesbar" : "Auftrag lesbar", text.error());
    if (!text::ist_utf8(*text))
        return befehle::halt(eingabe ? "Eingabe lesbar" : "Auftrag lesbar", "kein gültiges UTF-8");
    auto auftrag = auftrag::lesen(*text);
    if (!auftrag) {
        std::string zeile = R"({"ereignis":"fehler","grund":)";
        auftrag::json_text(zeile, "Auftrag ungültig: " + auftrag.error());
        zeile += '}';
        if (auto r = auftrag::zeile_schreiben(zeile); !r)
            return befehle::halt("Ausgabe", std::strerror(r.error()));
        return 2;
    }
    const int status = befehle::ausfuehren(*auftrag);
    // A stopped job has printed its end line; the caller learns from the status why it ended.
    if (const int signal = plattform::abbruch_signal()) return 128 + signal;
    return status;
}

// The quality search encodes, decodes and scores a hundred or so small patches per size, each
// allocating a few hundred kilobytes to a few megabytes and freeing them again. The C library's
// default thresholds move with what was freed last, so part of that memory would go back to the
// kernel after every trial and be faulted in afresh by the next. Fixed thresholds keep up to a
// few megabytes per thread for reuse; whole-picture buffers are still mapped apart and returned
// at once.
void haufen_einstellen() {
    constexpr int kZurueckgebenAb = 8 << 20;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(speicher::kEigeneAbbildungAb));
    mallopt(M_TRIM_THRESHOLD, kZurueckgebenAb);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit then fails the write with EFBIG, which the store reports for that
    // output, instead of killing the job with its temporary file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    standardstroeme_sichern();
    haufen_einstellen();

    const std::string_view befehl = argc > 1 ? argv[1] : "";
    if (befehl == "auftrag") {
        plattform::abbruch_signale_fangen();
        return job(argc, argv);
    }
    if (befehl == "probe") return befehle::probe(argc, argv);
    if (befehl == "vergleich") return befehle::vergleich(argc, argv);
    if (befehl == "version") {
        if (!befehle::ausgabe(std::string(auftrag::VERSION) + "\n"))
            return befehle::halt("Ausgabe", std::strerror(errno ? errno : EIO));
        return 0;
    }
    befehle::aufruf();
    return 2;
}
