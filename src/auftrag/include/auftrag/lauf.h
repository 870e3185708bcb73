#pragma once
// Running a job: the sources expanded into entries, the worker pool, the events.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auftrag/auftrag.h"
#include "auftrag/ereignisse.h"

namespace auftrag {

// One source file of a job.
struct Eintrag {
    std::string pfad;    // as listed, or the listed folder joined with the path below it
    std::string relativ; // names the outputs: the file name, or folder name + path below
    std::string basis;   // where an output folder next to the sources is made; may be empty

    // Where the walk found a file: the length of the listed folder's part of `pfad`, and the
    // folder that held the file. The folders below the listed one are the walk's, not the
    // user's: work on the file opens them again without following a link and must find that
    // same folder. None for a listed file.
    struct Fundort {
        std::size_t listenteil = 0;
        std::uint64_t geraet = 0;
        std::uint64_t inode = 0;
    };
    std::optional<Fundort> fundort = {};

    // Entries are equal when they name the same file the same way.
    bool operator==(const Eintrag& o) const {
        return pfad == o.pfad && relativ == o.relativ && basis == o.basis;
    }
};

// The totals of a job.
struct Summen {
    std::uint64_t kleiner = 0;
    std::uint64_t unveraendert = 0; // "vorhanden" results count here too
    std::uint64_t fehler = 0;
    std::uint64_t vorher = 0; // bytes of "kleiner" and "unveraendert" results only
    std::uint64_t nachher = 0;

    bool operator==(const Summen&) const = default;
};

// The job's sources as entries: listed files as they are, listed folders walked depth first in
// byte order of names, without following links into folders, filtered to JPEG and HEIC names.
// Missing paths and walk errors are skipped silently.
[[nodiscard]] std::vector<Eintrag> eintraege(const Auftrag& auftrag);

// The sizes a job makes: its `groessen`, or the default size when that list is empty.
[[nodiscard]] std::vector<groesse::Groesse> groessenliste(const Auftrag& auftrag);

// Worker count: `gleichzeitig` when above 0, else half the processors (0 = unknown), 1..4.
[[nodiscard]] std::uint64_t poolgroesse(std::uint64_t gleichzeitig, unsigned prozessoren);

// Peak memory of one photo in the pipeline, as a multiple of its decoded size (width x height x
// channels). Measured with bench/auftrag/spitzenfaktor.sh: the peak resident set of the whole
// program (/usr/bin/time -v) on one photo of 12, 48 and 100 megapixels at one worker, baseline
// and progressive, 4:2:0, 4:4:4 and gray, for the full size, a scaled size and both. The full
// size alone costs 1.1 to 2.4 from 48 MP up (the encoder's one coefficient array, twice the RGB
// size at 4:4:4), a scaled size 1.2 to 2.1 (a progressive source's coefficients while it is
// decoded); both sizes cost most, as the pixels stay for the scaled size while the full size is
// encoded: 2.1 to 3.4 from 48 MP up, 3.9 at 12 MP. The largest, 3.9, rounded up. (Below a decoded
// size of some 40 MiB, 12 MP in gray or 4 MP in colour, the program's fixed memory, some 35 MiB,
// dominates; no budget is that tight.)
inline constexpr std::uint64_t SPITZENFAKTOR = 4;

// The memory the photos in flight may hold together. A photo is admitted when its need fits
// beside what the photos in flight hold, or when none is in flight: a photo larger than the
// whole budget still runs, alone. Shared by the workers of one job.
class Speicherbudget {
public:
    explicit Speicherbudget(std::uint64_t budget) : budget_(budget) {}
    // Waits until `bedarf` is admitted, then holds it until `freigeben`.
    void belegen(std::uint64_t bedarf);
    // Holds `bedarf` when it is admitted at once; false (and nothing held) otherwise.
    [[nodiscard]] bool versuchen(std::uint64_t bedarf);
    // Gives back what one `belegen` or successful `versuchen` held.
    void freigeben(std::uint64_t bedarf);
    [[nodiscard]] std::uint64_t belegt() const;

private:
    bool passt(std::uint64_t bedarf) const;

    mutable std::mutex sperre_;
    std::condition_variable frei_;
    const std::uint64_t budget_;
    std::uint64_t belegt_ = 0;
    std::uint64_t im_flug_ = 0;
};

// The memory the pipeline will need for an entry, from the headers of the file it reads (the
// `ersatz` file when there is one): the decoded size times SPITZENFAKTOR; for a file whose
// headers give no frame, its size (it is read whole, never decoded). UINT64_MAX when the headers
// may not be read without changing the source's access time.
[[nodiscard]] std::uint64_t speicherbedarf(const Auftrag& auftrag, const Eintrag& eintrag);

// Adds one numbered result to the totals by its status.
void zaehlen(Summen& summen, const Ergebnis& e);

// Runs a read job: start event, every entry on the pool, one "datei" event per result, end
// event. A worker starts an entry only when its `speicherbedarf` is admitted by the job's
// budget (`plattform::speicherbudget`). Entries of one file run one after another, so the
// outputs do not depend on the worker count. After a stop signal (`plattform::abbruch_signal`)
// no entry is started and the end event carries the totals so far. Fails only when the pool
// cannot be built (more threads than the kernel allows, or starting them failed); the text is
// the pool's error.
[[nodiscard]] std::expected<Summen, std::string> ausfuehren(const Auftrag& auftrag);

} // namespace auftrag
