#pragma once
// Storing outputs: through a hidden temporary file and a rename, copies of unchanged sources,
// replacement of sources in place, and file dates.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <sys/stat.h>

#include "auftrag/auftrag.h"
#include "auftrag/ereignisse.h"

namespace auftrag {

// The next free name for a target that another writer took between the choice of its name and
// the final rename (reserved for this job); empty when none is left. Without one, a store
// replaces what is at its target.
using Ausweichen = std::function<std::string()>;

// Writes `daten` to `ziel`: missing folders are created, the bytes go into
// ".quorvanta-PID-NAME.tmp" beside the target, which then takes the target's name by a rename.
// With `ausweichen` the rename never replaces a file that appeared at the target meanwhile; the
// output takes the next free name instead. Returns the path stored at; the failure is the
// system's description of the error, and no temporary file is left behind.
[[nodiscard]] std::expected<std::string, std::string> schreiben_atomar(const std::string& ziel,
                                                                       std::span<const std::uint8_t> daten,
                                                                       const Ausweichen& ausweichen = {});

// Stores the source unchanged at `ziel` (nothing for `ersetzen` or a converted source); a
// failure turns `e` into "fehler" with "Kopie fehlgeschlagen: ...". `e.ziel` becomes the path
// stored at.
void kopie_unveraendert(ZielArt art, Dateidatum dateidatum, const std::string& ziel,
                        std::span<const std::uint8_t> quelle, const struct stat& quelle_stat, Ergebnis& e,
                        bool umgewandelt, const Ausweichen& ausweichen = {});

// Replaces the source `pfad` by `daten` stored at `ziel` (in the same folder), disposing of the
// original by `originale`. The new file gets the original's permission bits, and its owner and
// group where the process may set them. The original is disposed of only while it is still the
// file described by `quelle_stat` (device, inode, size, modification time); a file that the user
// changed meanwhile stays and the new version is dropped. Sets status, reason, `nachher`, `ziel`
// and the dates in `e`.
void ersetzen(const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
              std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
              const struct stat& quelle_stat, bool umgewandelt, Ergebnis& e, const Ausweichen& ausweichen = {});

// Gives `ziel` the access and modification times of the source, to the nanosecond; failures
// are ignored.
void datum_uebernehmen(const std::string& ziel, const struct stat& quelle_stat);

// The temporary name for `name` in the folder of `pfad`: ".quorvanta-PID-NAME.tmp", with NAME
// the bytes of `name` ("x" when empty), shortened and numbered where the whole would pass the
// file system's limit on a name's length.
[[nodiscard]] std::string temp_pfad(const std::string& pfad, std::string_view name);

} // namespace auftrag
