#pragma once
// Storing outputs: through a hidden temporary file and a rename, copies of unchanged sources,
// replacement of sources in place, and file dates.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>

#include "auftrag/auftrag.h"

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
[[nodiscard]] std::expected<std::string, std::string> schreiben_atomar(
    const std::string& ziel, std::span<const std::uint8_t> daten,
    const Ausweichen& ausweichen = {});

// Stores the source unchanged at `ziel` (through `schreiben_atomar`) and, with
// `Dateidatum::original`, gives it the source's dates. Returns the path stored at; the failure is
// the system's description of the error.
[[nodiscard]] std::expected<std::string, std::string> kopie_unveraendert(
    Dateidatum dateidatum, const std::string& ziel, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, const Ausweichen& ausweichen = {});

// Why a replacement in place failed. `text` is the system's (or the Trash facility's)
// description of the error; `temp` is where the new version lies after a failed rename.
struct ErsetzFehler {
    enum class Art : std::uint8_t {
        speichern,          // the temporary file could not be written; the source is untouched
        original_geaendert, // the source changed since it was read; it stays, the new version goes
        umbenennen,         // the new version could not take its name; it stays under `temp`
        loeschen,           // the source could not be deleted; it stays
        papierkorb,         // the Trash refused the source; it stays
    };
    Art art;
    std::string text;
    std::string temp;
};

// Replaces the source `pfad` by `daten` stored at `ziel` (in the same folder), disposing of the
// original by `originale`. The new file gets the original's permission bits, and its owner and
// group where the process may set them. The original is disposed of only while it is still the
// file described by `quelle_stat` (device, inode, size, modification time); a file that the user
// changed meanwhile stays and the new version is dropped. With `Dateidatum::original` the new
// file gets the source's dates. Returns the path stored at, or none when `daten` equal the source
// bytes of a source that is not converted: then nothing is written or disposed of.
[[nodiscard]] std::expected<std::optional<std::string>, ErsetzFehler> ersetzen(
    const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
    std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, bool umgewandelt, const Ausweichen& ausweichen = {});

// Gives `ziel` the access and modification times of the source, to the nanosecond; failures
// are ignored.
void datum_uebernehmen(const std::string& ziel, const struct stat& quelle_stat);

// The temporary name for `name` in the folder of `pfad`: ".quorvanta-PID-NAME.tmp", with NAME
// the bytes of `name` ("x" when empty), shortened and numbered where the whole would pass the
// file system's limit on a name's length.
[[nodiscard]] std::string temp_pfad(const std::string& pfad, std::string_view name);

} // namespace auftrag
