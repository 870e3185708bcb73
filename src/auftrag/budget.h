#pragma once
// The job's memory budget and what one entry asks of it: internals of the runner, shared with
// its tests.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "auftrag/auftrag.h"
#include "auftrag/lauf.h"
#include "datei.h"
#include "jpeg/jpeg.h"

namespace auftrag {

// Peak memory of one photo in the pipeline as a multiple of its decoded size (width x height x
// channels), by what the job makes of it and how the source is sampled. `voll`: an output at
// the source's own size, whose encoder holds one coefficient array (twice the pixels' bytes at
// 4:4:4 and in gray, once at 4:2:0) beside the pixels; otherwise only scaled outputs, where a
// progressive source holds its coefficients while it is decoded. Set a little above what
// bench/auftrag/spitzenfaktor.sh measures for 48 megapixels (the program's fixed memory
// included): 4:2:0 full size 1.24, full and scaled 2.17, scaled 1.30; 4:4:4 2.19, 3.14, and
// 1.31 (progressive 2.11).
[[nodiscard]] double spitzenfaktor(const jpeg::Kopf& kopf, bool voll);

// What an entry asks of the budget, from the headers of the file it reads (the `ersatz` file
// when there is one). A file larger than `hoechstens` is not read: it could never be admitted.
struct Bedarf {
    // The decoded size times `spitzenfaktor`, plus the file's size (it is read whole); only the
    // file's size for a file that is never decoded. UINT64_MAX when the headers may not be
    // read without changing the source's access time: the need is unknown.
    std::uint64_t bytes = 0;
    std::uint64_t dekodiert = 0; // width x height x channels; 0 when never decoded
    std::uint64_t vorher = 0;    // size of the source at its own path
    std::optional<Kopfbefund> kopf;
};
[[nodiscard]] Bedarf speicherbedarf(const Auftrag& auftrag, const Eintrag& eintrag,
                                    const std::vector<groesse::Groesse>& groessen,
                                    std::uint64_t hoechstens = UINT64_MAX);

// The memory the photos in flight may hold together, shared by the workers of one job.
// `hart`: what a hard limit (a cgroup's) leaves for the photos; a need beyond it is never
// admitted. `verfuegbar`: what the system has for the photos now, read anew at each admission;
// a photo beyond it still runs when none is in flight. Either may be absent (no such limit).
class Speicherbudget {
public:
    using Verfuegbar = std::function<std::optional<std::uint64_t>()>;
    Speicherbudget(std::optional<std::uint64_t> hart, Verfuegbar verfuegbar)
        : hart_(hart), verfuegbar_(std::move(verfuegbar)) {}
    // Waits until `bedarf` is admitted, then holds it until `freigeben`; false at once (and
    // nothing held) when it can never be admitted. An unknown need (UINT64_MAX) takes the
    // whole hard budget and so runs alone.
    [[nodiscard]] bool belegen(std::uint64_t bedarf);
    // Holds `bedarf` when it is admitted at once; false (and nothing held) otherwise.
    [[nodiscard]] bool versuchen(std::uint64_t bedarf);
    // Gives back what one successful `belegen` or `versuchen` held.
    void freigeben(std::uint64_t bedarf);
    [[nodiscard]] std::uint64_t belegt() const;

private:
    std::uint64_t gekappt(std::uint64_t bedarf) const;
    bool passt(std::uint64_t bedarf) const;
    // Counts an admitted photo; the caller holds `sperre_`.
    void eintragen(std::uint64_t bedarf);

    mutable std::mutex sperre_;
    std::condition_variable frei_;
    const std::optional<std::uint64_t> hart_;
    const Verfuegbar verfuegbar_;
    std::uint64_t belegt_ = 0;
    std::uint64_t im_flug_ = 0;
};

} // namespace auftrag
