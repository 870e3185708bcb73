#pragma once
// The quality search: sample patches and the lowest JPEG quality that meets the score targets.
// The parallel loops run on the caller's current oneTBB arena (a job's pool, or the default one);
// no function here creates threads of its own. Failures inside a trial become scores of 0; only
// running out of memory for the small result lists can throw (std::bad_alloc).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "bild/bild.h"
#include "jpeg/jpeg.h"
#include "ssimulacra2/ssimulacra2.h"

namespace suche {

// One sample patch in pixels; it always lies inside its image.
struct Flaeche {
    std::size_t x = 0;
    std::size_t y = 0;
    std::size_t breite = 0;
    std::size_t hoehe = 0;

    bool operator==(const Flaeche&) const = default;
};

// The two score targets of a search: lowest patch score and mean patch score.
struct Suchziel {
    double minimum = 0.0;
    double mittel = 0.0;
};

// One trial: the lowest and the mean patch score at quality `qualitaet`.
struct Probe {
    double minimum = 0.0;
    double mittel = 0.0;
    float qualitaet = 0.0f;
};

// The chosen quality and every trial in the order in which it ran.
struct Suchergebnis {
    std::uint8_t qualitaet = 0;
    std::vector<Probe> proben;
};

// Up to `anzahl` patches: a textured third, a smooth-but-not-flat third, the rest spread evenly;
// the whole image as one patch when a side is below 64 pixels.
[[nodiscard]] std::vector<Flaeche> flaechen_waehlen(bild::Ansicht ansicht, std::size_t anzahl);

// Encodes and decodes every patch at `qualitaet` and scores it against the original, in
// parallel; a patch that cannot be encoded, decoded or scored counts 0.
[[nodiscard]] Probe pruefen(bild::Ansicht ansicht, std::span<const Flaeche> flaechen,
                            jpeg::Abtastung abtastung, float qualitaet);

// The lowest quality in [von, bis] whose trial meets both targets, trying `bis` first and then
// searching by halves; `bis` when even that fails (or when von >= bis).
[[nodiscard]] Suchergebnis suchen(bild::Ansicht ansicht, std::span<const Flaeche> flaechen,
                                  const Suchziel& ziel, std::uint8_t von, std::uint8_t bis,
                                  jpeg::Abtastung abtastung);

// The search itself over any trial function (what `suchen` runs with `pruefen`).
[[nodiscard]] Suchergebnis suchen_mit(const Suchziel& ziel, std::uint8_t von, std::uint8_t bis,
                                      const std::function<Probe(float)>& versuch);

// The quality `suchen` chooses, without its trials: a caller that needs only the quality lets
// each trial stop scoring once it cannot pass (see `Zwischenstand`). The same decisions, so the
// same quality, as `suchen`.
[[nodiscard]] std::uint8_t qualitaet_waehlen(bild::Ansicht ansicht,
                                             std::span<const Flaeche> flaechen,
                                             const Suchziel& ziel, std::uint8_t von,
                                             std::uint8_t bis, jpeg::Abtastung abtastung);

// Whether the trial of `pruefen` at `qualitaet` meets both targets, scoring no further patch once
// it cannot; exactly the decision taken on the full `Probe`.
[[nodiscard]] bool besteht(bild::Ansicht ansicht, std::span<const Flaeche> flaechen,
                           jpeg::Abtastung abtastung, float qualitaet, const Suchziel& ziel);

// The highest score a patch can get: the scorer's maximum, and what a patch too small to score
// gets.
inline constexpr double kHoechstwert = 100.0;

// What the scores of some of a trial's `anzahl` patches tell of its decision. A trial cannot pass
// once a score (not NaN) is below the minimum target, once a score is NaN (the mean is then NaN),
// or once even kHoechstwert for every patch still to come keeps the mean below its target; the
// mean bound leaves room for the rounding of the trial's own sum, so it never calls a trial
// failed that the full `Probe` lets pass. Scores may be reported in any order.
class Zwischenstand {
public:
    Zwischenstand(const Suchziel& ziel, std::size_t anzahl);
    // Records one patch score; false once the trial cannot pass (then for good).
    bool melden(double wert);
    [[nodiscard]] bool kann_bestehen() const { return !durchgefallen_; }

private:
    Suchziel ziel_;
    std::size_t anzahl_;
    std::size_t gemeldet_ = 0;
    double summe_ = 0.0;
    double betraege_ = 0.0; // sum of the absolute scores: the scale of the sum's rounding
    bool durchgefallen_ = false;
};

// Whether a full trial passes both targets (scores equal to a target pass; NaN fails).
[[nodiscard]] bool besteht(const Probe& probe, const Suchziel& ziel);

// Images of more pixels than this are not scored whole by `ganz_bewerten`.
inline constexpr std::size_t kGanzHoechstens = 16'000'000;

// Whether an image of breite x hoehe pixels is at most kGanzHoechstens (without overflow).
[[nodiscard]] bool ganz_bewertbar(std::size_t breite, std::size_t hoehe);

// The score of `kodiert`, an encode of the whole image `quelle`, against it: NaN without decoding
// when the image is too large to be scored whole; 100 when a side is below 8 pixels; 0 when the
// scorer fails. Nothing when the bytes do not decode to an image of the source's size, or the
// source's bytes are not exactly its packed rows.
[[nodiscard]] std::optional<double> ganz_bewerten(bild::Ansicht quelle,
                                                  std::span<const std::uint8_t> kodiert);

// Why `als_rgb` gives no image.
enum class Umwandlungsfehler {
    GroessePasstNicht, // the view is not packed rows of its size: the caller's mistake
    KeinSpeicher,      // the float image does not fit in memory
};

// 8-bit pixels as the scorer's input (v / 255, gray repeated three times); the view must be
// packed (`bild::Ansicht::genau`). The scorer also reads 8-bit views directly with the same
// result and without this copy.
[[nodiscard]] std::expected<ssimulacra2::Farbbild, Umwandlungsfehler> als_rgb(
    bild::Ansicht ansicht);

} // namespace suche
