#pragma once
// Output naming inside the pipeline: file name, target, an earlier output, a free name.
#include <cstdint>
#include <expected>
#include <optional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "auftrag/auftrag.h"
#include "auftrag/lauf.h"
#include "jpeg/jpeg.h"
#include "pfade.h"

namespace auftrag {

// Targets chosen by the running job. Two outputs of one job never take the same name, also
// when two workers choose names in one folder at the same time.
class Belegung {
public:
    // Reserves `pfad` when it is neither reserved nor taken on disk; true when it was free.
    [[nodiscard]] bool belegen(const std::string& pfad);
    // Reserves `pfad` whatever is on disk; false when this job already reserved it.
    [[nodiscard]] bool belegen_ungeprueft(const std::string& pfad);
    // Claims a source that is replaced in place, by its folder's real path and its file name;
    // false when this job already has it (listed twice, or under another spelling).
    [[nodiscard]] bool quelle_belegen(const std::string& pfad);
    // Gives up a reservation whose output was never written, so later outputs may take the name.
    void freigeben(const std::string& pfad);

private:
    std::mutex sperre_;
    std::set<std::string, std::less<>> belegt_;
    std::set<std::string, std::less<>> quellen_;
};

// Why the job's rename text cannot name a file inside the output folder ("/", a NUL byte), or
// none when it can or is not used.
[[nodiscard]] std::optional<std::string> umbenennen_fehler(const Auftrag& auftrag);

// The output's file name: stem of `relativ` (or "Foto") with the rename text, and the
// extension ("jpeg" for a converted source). Names are bytes: they need not be UTF-8.
// Fails with the reason of `umbenennen_fehler`, or when the name would be empty, "." or "..".
[[nodiscard]] std::expected<std::string, std::string> ausgabename(const Auftrag& auftrag,
                                                                  const Eintrag& eintrag,
                                                                  bool umgewandelt);

// The target before recognition and free names: in place, under `ordner`, or under
// basis/QUORVanta, with the size's label as subfolder when `mehrere_groessen`. Fails as
// `ausgabename`.
[[nodiscard]] std::expected<std::string, std::string> ziel_pfad(const Auftrag& auftrag,
                                                                const Eintrag& eintrag,
                                                                bool umgewandelt,
                                                                const std::string& groessenname,
                                                                bool mehrere_groessen);

// Whether the regular file at `ziel` holds an earlier output of this source: "quelle=NAME
// bytes=N " starting within its first `politik::KOMMENTAR_SUCHBEREICH` bytes. Anything else there
// is never read.
[[nodiscard]] bool frueheres_ergebnis(const std::string& ziel, std::string_view quellname,
                                      std::uint64_t vorher);

// The earlier output of this source among `ziel` and its numbered names ("stem 2.ext" ... up to
// the first name at which nothing exists), or none. Besides `frueheres_ergebnis`, a file that
// holds exactly `quelle` (an unchanged copy of it, which carries no comment) counts, unless it
// is the source file `quelle_st` itself. An empty `quelle` leaves that test out.
[[nodiscard]] std::optional<std::string> fruehere_ausgabe_suchen(
    const std::string& ziel, std::string_view quellname, std::uint64_t vorher,
    std::span<const std::uint8_t> quelle, const struct stat& quelle_st);

// Whether the source of `eintrag` (its bytes `quelle` and segments, the file `st`) is an output
// this job made from another of its sources: with a target folder that holds the sources, the
// walk meets the outputs of earlier runs. It is one when it lies in the target folder (directly
// or in a size's subfolder) at the place of a source's output, and either names that source in
// its comment (file name and length, as the recognition does) or holds exactly its bytes.
[[nodiscard]] bool ausgabe_des_auftrags(const Auftrag& auftrag, const Eintrag& eintrag,
                                        std::span<const jpeg::Segment> segmente,
                                        std::span<const std::uint8_t> quelle,
                                        const struct stat& st);

// Whether `pfad` names the same file as `st` (device and inode), links followed.
[[nodiscard]] bool dieselbe_datei(const std::string& pfad, const struct stat& st);

// The first free name among `ziel`, "stem 2.ext" ... "stem 9999.ext", reserved for this job;
// empty when every one is taken.
[[nodiscard]] std::string freier_name(const std::string& ziel, Belegung& belegung);

// "quelle" text of the comment segment and the recognition pattern: the file name of `pfad`
// as its bytes are, or empty when there is none.
[[nodiscard]] std::string quellname(std::string_view pfad);

} // namespace auftrag
