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
#include "auftrag/lauf.h"
#include "plattform/deskriptor.h"

namespace auftrag {

// The next free name for a target that another writer took between the choice of its name and
// the final rename (reserved for this job); empty when none is left. Without one, a store
// replaces what is at its target.
using Ausweichen = std::function<std::string()>;

// The folder a store goes into: the user's folder `nutzerordner` (followed as written, created
// with every missing folder above it) and the folders the program names below it, which are
// created and opened one by one and never through a link. Without `nutzerordner` the whole
// folder is the user's. A link among the program's folders fails as `link`, with that folder.
struct OrdnerFehler {
    enum class Art : std::uint8_t {
        system,    // a system call failed with the errno value `nummer`
        link,      // a folder to be opened without following links is a link
        getauscht, // a folder below a listed one is not the folder the walk found
    };
    Art art = Art::system;
    int nummer = 0;
    std::string ordner;
};
[[nodiscard]] std::expected<plattform::Deskriptor, OrdnerFehler> zielordner_oeffnen(
    const std::string& ordner, const std::optional<std::string>& nutzerordner, bool anlegen);

// The failure of `zielordner_oeffnen` as the system's description or the link's.
[[nodiscard]] std::string ordnerfehler_text(const OrdnerFehler& fehler);

// Writes `daten` to `ziel`: missing folders are created (see `zielordner_oeffnen`), the bytes go
// into ".quorvanta-PID-NAME.tmp" beside the target, which then takes the target's name by a
// rename. With `ausweichen` the rename never replaces a file that appeared at the target
// meanwhile; the output takes the next free name instead. With `datum` the file gets its access
// and modification times. Returns the path stored at; the failure is the system's description
// of the error, and no temporary file is left behind.
[[nodiscard]] std::expected<std::string, std::string> schreiben_atomar(
    const std::string& ziel, std::span<const std::uint8_t> daten, const Ausweichen& ausweichen = {},
    const std::optional<std::string>& nutzerordner = {}, const struct stat* datum = nullptr);

// Stores the source unchanged at `ziel` (through `schreiben_atomar`) and, with
// `Dateidatum::original`, gives it the source's dates. Returns the path stored at; the failure is
// the system's description of the error.
[[nodiscard]] std::expected<std::string, std::string> kopie_unveraendert(
    Dateidatum dateidatum, const std::string& ziel, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, const Ausweichen& ausweichen = {},
    const std::optional<std::string>& nutzerordner = {});

// Opens the folder that holds the entry's file, for work relative to it: a listed file's folder
// and the listed folder are followed as the user wrote them; each folder the walk went into is
// opened again without following a link and must be the folder the walk found; a folder below
// the listed one that is now a link or another folder fails as `getauscht`.
[[nodiscard]] std::expected<plattform::Deskriptor, OrdnerFehler> quellordner_oeffnen(
    const Eintrag& eintrag);

// Why a replacement in place failed. `text` is the system's (or the Trash facility's)
// description of the error; `temp` is where the new version lies after a failed rename.
struct ErsetzFehler {
    enum class Art : std::uint8_t {
        speichern,          // the temporary file could not be written; the source is untouched
        attribute,          // the original's extended attributes or ACL could not be carried
                            // over; the source is untouched and the new version goes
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
// original by `originale`. All of it happens in the open folder `ordner` (-1: the folder of
// `pfad` as written). The new file gets the original's permission bits, and its owner and
// group where the process may set them, then its extended attributes and ACL. An original that
// is immutable or append-only, or lies in such a folder, cannot be disposed of: nothing is
// written for it. The original is disposed of only while it is still the
// file described by `quelle_stat` (device, inode, size, modification time); a file that the user
// changed meanwhile stays and the new version is dropped. With `Dateidatum::original` the new
// file gets the source's dates. Returns the path stored at, or none when `daten` equal the source
// bytes of a source that is not converted: then nothing is written or disposed of.
[[nodiscard]] std::expected<std::optional<std::string>, ErsetzFehler> ersetzen(
    const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
    std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, bool umgewandelt, const Ausweichen& ausweichen = {},
    int ordner = -1);

// The temporary name for `name` in the folder of `pfad`: ".quorvanta-PID-NAME.tmp", with NAME
// the bytes of `name` ("x" when empty), shortened and numbered where the whole would pass the
// file system's limit on a name's length.
[[nodiscard]] std::string temp_pfad(const std::string& pfad, std::string_view name);

} // namespace auftrag
