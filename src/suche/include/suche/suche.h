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

#include "jpeg/jpeg.h"
#include "ssimulacra2/ssimulacra2.h"

namespace suche {

// A read-only view of 8-bit pixels (R, G, B or one gray byte each, rows packed, top first).
struct Bildansicht {
    std::span<const std::uint8_t> pixel;
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    bool grau = false;
};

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
[[nodiscard]] std::vector<Flaeche> flaechen_waehlen(const Bildansicht& bild, std::size_t anzahl);

// Encodes and decodes every patch at `qualitaet` and scores it against the original, in
// parallel; a patch that cannot be encoded, decoded or scored counts 0.
[[nodiscard]] Probe pruefen(const Bildansicht& bild, std::span<const Flaeche> flaechen,
                            jpeg::Abtastung abtastung, float qualitaet);

// The lowest quality in [von, bis] whose trial meets both targets, trying `bis` first and then
// searching by halves; `bis` when even that fails (or when von >= bis).
[[nodiscard]] Suchergebnis suchen(const Bildansicht& bild, std::span<const Flaeche> flaechen,
                                  const Suchziel& ziel, std::uint8_t von, std::uint8_t bis,
                                  jpeg::Abtastung abtastung);

// The search itself over any trial function (what `suchen` runs with `pruefen`).
[[nodiscard]] Suchergebnis suchen_mit(const Suchziel& ziel, std::uint8_t von, std::uint8_t bis,
                                      const std::function<Probe(float)>& versuch);

// Images of more pixels than this are not scored whole by `ganz_bewerten`.
inline constexpr std::size_t kGanzHoechstens = 16'000'000;

// Whether an image of breite x hoehe pixels is at most kGanzHoechstens (without overflow).
[[nodiscard]] bool ganz_bewertbar(std::size_t breite, std::size_t hoehe);

// The score of `kodiert`, an encode of the whole image `quelle`, against it: NaN without decoding
// when the image is too large to be scored whole; 100 when a side is below 8 pixels; 0 when the
// scorer fails. Nothing when the bytes do not decode to an image of the source's size.
[[nodiscard]] std::optional<double> ganz_bewerten(const Bildansicht& quelle,
                                                  std::span<const std::uint8_t> kodiert);

// Why `als_rgb` gives no image.
enum class Umwandlungsfehler {
    GroessePasstNicht, // the byte count is not breite x hoehe pixels: the caller's mistake
    KeinSpeicher,      // the float image does not fit in memory
};

// 8-bit pixels as the scorer's input (v / 255, gray repeated three times). The scorer also reads
// 8-bit pixels directly (ssimulacra2::Byteansicht) with the same result and without this copy.
[[nodiscard]] std::expected<ssimulacra2::Farbbild, Umwandlungsfehler> als_rgb(
    std::span<const std::uint8_t> pixel, std::size_t breite, std::size_t hoehe, bool grau);

} // namespace suche
