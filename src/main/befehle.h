#pragma once
// Helpers of the command line and the commands other than `version`.
#include <expected>
#include <string>
#include <string_view>

#include "auftrag/auftrag.h"

namespace befehle {

// Writes the usage line to standard error.
void aufruf();
// The orderly stop: "<schritt>: <grund>" on standard error; returns the exit status 101.
[[nodiscard]] int halt(std::string_view schritt, std::string_view grund = {});
// Writes `text` to standard output and flushes; false when it could not be written.
[[nodiscard]] bool ausgabe(std::string_view text);

// Whole files and standard input; the failure is the system's description of the error.
[[nodiscard]] std::expected<std::string, std::string> datei_lesen(const char* pfad);
[[nodiscard]] std::expected<std::string, std::string> eingabe_lesen();

// Runs a read job; returns the exit status.
[[nodiscard]] int ausfuehren(const auftrag::Auftrag& auftrag);
// The tool commands; each returns its exit status.
[[nodiscard]] int probe(int argc, char** argv);
[[nodiscard]] int vergleich(int argc, char** argv);

} // namespace befehle
