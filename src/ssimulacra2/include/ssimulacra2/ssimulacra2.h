#pragma once
// SSIMULACRA 2 (metric version 2.1): how far a distorted image looks from its reference.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bild/bild.h"

namespace ssimulacra2 {

// Scorer input: sRGB-encoded samples (sRGB transfer, BT.709 primaries) as floats from 0 to 1,
// one (R, G, B) triple per pixel, rows packed without gaps. Gray images repeat the value three
// times. Samples outside 0..1 follow the sRGB curve extended as an odd function.
struct Farbbild {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    std::vector<float> werte; // 3 * breite * hoehe samples
};

// Read-only view of the same layout; the caller keeps the samples alive during the call.
struct Farbansicht {
    std::span<const float> werte;
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;

    Farbansicht() = default;
    Farbansicht(std::span<const float> w, std::uint32_t b, std::uint32_t h)
        : werte(w), breite(b), hoehe(h) {}
    Farbansicht(const Farbbild& bild) // NOLINT: a view of an owned image is the common case
        : werte(bild.werte), breite(bild.breite), hoehe(bild.hoehe) {}
};

// 8-bit images (`bild::Ansicht`, rows at any pitch, so a rectangle inside a larger image can be
// scored in place) are scored as the Farbbild of their samples v / 255 (gray repeated three
// times) would be, with the very same score, without making one.

enum class Bewertungsfehler {
    GroesseUngleich, // the two images differ in width or height
    ZuKlein,         // width or height below 8 pixels: the metric is not defined there
    LaengeFalsch,    // fewer or more samples than the size asks for
    KeinSpeicher,    // the work buffers could not be allocated
    KeineZahl,       // non-finite samples left no finite score
};

// The reference side of a score (its colour conversion and every scale), made once: a caller
// that scores many distorted images against one reference does that work a single time. The
// scores are exactly those of scoring the reference itself.
class Referenz {
public:
    Referenz();
    ~Referenz();
    Referenz(Referenz&&) noexcept;
    Referenz& operator=(Referenz&&) noexcept;

    // Fails as `Bewerter::bewerten` would on this reference (ZuKlein, LaengeFalsch, KeinSpeicher).
    [[nodiscard]] static std::expected<Referenz, Bewertungsfehler> vorbereiten(
        bild::Ansicht referenz);

    struct Daten;

private:
    friend class Bewerter;
    friend class Referenzblock;
    // Planes in `platz` of a block that the reference then shares; or memory of its own (null).
    static std::expected<Referenz, Bewertungsfehler> machen(bild::Ansicht referenz,
                                                            std::shared_ptr<float[]> block,
                                                            float* platz);
    std::unique_ptr<Daten> daten_;
};

// One block of memory for the references of several images: a search prepares one for each of
// its patches, and a block is faulted in as a few huge pages where the references' own memory
// would take thousands of small page faults. References made in it keep it alive.
class Referenzblock {
public:
    // Room for one reference of each size, in that order; nothing without memory. Sizes the
    // scorer does not take get no room.
    [[nodiscard]] static std::optional<Referenzblock> anlegen(
        std::span<const bild::Masse> groessen);
    // `Referenz::vorbereiten` in the room for groessen[nr]; GroesseUngleich when nr is out of
    // range or the image has another size. Threads may fill different rooms at once; a room
    // asked for twice (or missing) gives the second reference memory of its own.
    [[nodiscard]] std::expected<Referenz, Bewertungsfehler> vorbereiten(
        std::size_t nr, bild::Ansicht referenz) const;

private:
    static constexpr std::size_t kKeinPlatz = static_cast<std::size_t>(-1);
    std::vector<bild::Masse> groessen_;
    std::vector<std::size_t> anfang_; // first float of each room in the block, or kKeinPlatz
    std::unique_ptr<std::atomic<bool>[]> belegt_;
    std::shared_ptr<float[]> speicher_;
};

// A scorer that keeps its work buffers between calls: after the first call at a size, further
// calls at that size or smaller allocate nothing. One object serves one thread at a time.
class Bewerter {
public:
    Bewerter();
    ~Bewerter();
    Bewerter(Bewerter&&) noexcept;
    Bewerter& operator=(Bewerter&&) noexcept;

    // Score of `verzerrt` against `referenz`: exactly 100 for identical images, lower for larger
    // differences, without a lower bound. Not symmetric in its arguments.
    [[nodiscard]] std::expected<double, Bewertungsfehler> bewerten(Farbansicht referenz,
                                                                   Farbansicht verzerrt);
    [[nodiscard]] std::expected<double, Bewertungsfehler> bewerten(bild::Ansicht referenz,
                                                                   bild::Ansicht verzerrt);
    // Against a prepared reference; an empty (moved-from) one gives LaengeFalsch.
    [[nodiscard]] std::expected<double, Bewertungsfehler> bewerten(const Referenz& referenz,
                                                                   bild::Ansicht verzerrt);

private:
    bool bereit();
    struct Zustand;
    std::unique_ptr<Zustand> zustand_;
};

// `Bewerter::bewerten` on a scorer owned by the calling thread (its buffers live as long as
// the thread).
[[nodiscard]] std::expected<double, Bewertungsfehler> bewerten(Farbansicht referenz,
                                                               Farbansicht verzerrt);
[[nodiscard]] std::expected<double, Bewertungsfehler> bewerten(bild::Ansicht referenz,
                                                               bild::Ansicht verzerrt);

} // namespace ssimulacra2
