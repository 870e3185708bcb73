#pragma once
// Storing outputs: through a hidden temporary file and a rename, copies of unchanged sources,
// replacement of sources in place, and file dates.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <sys/stat.h>

#include "auftrag/auftrag.h"
#include "auftrag/ereignisse.h"

namespace auftrag {

// Writes `daten` to `ziel`: missing folders are created, the bytes go into
// ".quorvanta-PID-NAME.tmp" beside the target, which then replaces the target by a rename.
// The failure is the system's description of the error.
[[nodiscard]] std::expected<void, std::string> schreiben_atomar(const std::string& ziel,
                                                                std::span<const std::uint8_t> daten);

// Stores the source unchanged at `ziel` (nothing for `ersetzen` or a converted source); a
// failure turns `e` into "fehler" with "Kopie fehlgeschlagen: ...".
void kopie_unveraendert(ZielArt art, Dateidatum dateidatum, const std::string& ziel,
                        std::span<const std::uint8_t> quelle, const struct stat& quelle_stat, Ergebnis& e,
                        bool umgewandelt);

// Replaces the source `pfad` by `daten` stored at `ziel` (in the same folder), disposing of the
// original by `originale`. Sets status, reason, `nachher` and the dates in `e`.
void ersetzen(const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
              std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
              const struct stat& quelle_stat, bool umgewandelt, Ergebnis& e);

// Gives `ziel` the access and modification times of the source, to the nanosecond; failures
// are ignored.
void datum_uebernehmen(const std::string& ziel, const struct stat& quelle_stat);

// The temporary name for `name` in the folder of `pfad`.
[[nodiscard]] std::string temp_pfad(const std::string& pfad, std::string_view name);

} // namespace auftrag
