// Placement and blending: the pixel size, the layer, the strict fit test, the margin, the nine
// positions and the single-precision blend.
#include "wasserzeichen/wasserzeichen.h"

#include "intern.h"

#include <algorithm>
#include <cmath>

namespace wasserzeichen::intern {

namespace {
std::size_t ganzzahl(float gerundet) {
    if (!(gerundet > 0.0f)) return 0;
    // 2^64 as a float; everything from there on saturates.
    if (gerundet >= 18446744073709551616.0f) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(gerundet);
}
} // namespace

std::size_t runden(float wert) {
    return ganzzahl(std::round(wert));
}
std::size_t aufrunden(float wert) {
    return ganzzahl(std::ceil(wert));
}

} // namespace wasserzeichen::intern

namespace wasserzeichen {
namespace {

// Rounds half away from zero and clamps to a byte. For positive values the fraction after
// truncation is exact, so comparing it with 0.5 rounds exactly as std::round would, without the
// library call in the innermost loop.
std::uint8_t als_byte(float wert) {
    if (!(wert > 0.0f)) return 0;
    if (wert >= 255.0f) return 255;
    const auto ganz = static_cast<std::uint8_t>(wert);
    return static_cast<std::uint8_t>(ganz + (wert - static_cast<float>(ganz) >= 0.5f ? 1 : 0));
}

// Left column or top row at the margin, centre rounded down, right or bottom at the margin from
// the far edge but never before 0.
std::size_t lage(std::size_t bild, std::size_t ebene, std::size_t rand, unsigned drittel) {
    switch (drittel) {
        case 0:
            return rand;
        case 1:
            return (bild - ebene) / 2;
        default:
            return bild - ebene >= rand ? bild - ebene - rand : 0;
    }
}

// Checks the buffer, has `bauen(pixelgroesse, rahmen)` build the layer, then places and blends.
template <typename Bauen>
bool zeichnen(bild::Schreibansicht leinwand, const Wasserzeichen& wasserzeichen,
              const Bauen& bauen) {
    const std::size_t kanaele = bild::anzahl(leinwand.kanaele);
    const bool grau = leinwand.grau();
    const std::size_t breite = leinwand.breite, hoehe = leinwand.hoehe;
    if (breite == 0 || hoehe == 0) return false; // no layer is smaller than an empty image
    // A buffer that does not hold exactly the image is never written to.
    if (!leinwand.genau()) return false;

    const float kante = static_cast<float>(std::min(breite, hoehe));
    const float prozent = std::min(50.0f, std::max(0.5f, wasserzeichen.groesse));
    const float pixelgroesse = prozent / 100.0f * kante;

    const auto ebene = bauen(pixelgroesse, intern::Rahmen{breite, hoehe});
    if (!ebene) return false;
    if (ebene->breite >= breite || ebene->hoehe >= hoehe)
        return false; // strict: never shrunk or cropped

    const std::size_t rand = intern::runden(kante * 0.03f);
    const auto stelle = static_cast<unsigned>(wasserzeichen.stelle);
    const std::size_t x = lage(breite, ebene->breite, rand, stelle % 3);
    const std::size_t y = lage(hoehe, ebene->hoehe, rand, std::min(stelle / 3, 2u));

    float deckkraft = wasserzeichen.deckkraft;
    if (!(deckkraft >= 0.05f)) deckkraft = 0.05f;
    if (deckkraft > 1.0f) deckkraft = 1.0f;

    // The layer is cut at the image's right and bottom edges.
    const std::size_t spalten = std::min(ebene->breite, breite - std::min(x, breite));
    const std::size_t zeilen = std::min(ebene->hoehe, hoehe - std::min(y, hoehe));
    for (std::size_t r = 0; r < zeilen; ++r) {
        const std::array<float, 4>* quelle = ebene->pixel.data() + r * ebene->breite;
        std::uint8_t* ziel = leinwand.zeile(y + r) + x * kanaele;
        for (std::size_t c = 0; c < spalten; ++c, ziel += kanaele) {
            const auto& [rot, gruen, blau, alpha] = quelle[c];
            const float a = alpha * deckkraft;
            if (!(a > 0.0f)) continue; // alpha 0 leaves the byte exactly as it was
            const float rest = 1.0f - a;
            if (grau) {
                const float v = (0.299f * rot + 0.587f * gruen) + 0.114f * blau;
                ziel[0] = als_byte(v * a + static_cast<float>(ziel[0]) * rest);
            } else {
                ziel[0] = als_byte(rot * a + static_cast<float>(ziel[0]) * rest);
                ziel[1] = als_byte(gruen * a + static_cast<float>(ziel[1]) * rest);
                ziel[2] = als_byte(blau * a + static_cast<float>(ziel[2]) * rest);
            }
        }
    }
    return true;
}

bool mit_logo(const Wasserzeichen& wasserzeichen) {
    return wasserzeichen.logo.has_value() && !wasserzeichen.logo->empty();
}

} // namespace

bool anwenden(bild::Schreibansicht leinwand, const Wasserzeichen& wasserzeichen) {
    return zeichnen(leinwand, wasserzeichen, [&](float pixelgroesse, intern::Rahmen rahmen) {
        // An unusable logo draws nothing; the text never stands in for it.
        if (mit_logo(wasserzeichen))
            return intern::logo_ebene_aus_datei(*wasserzeichen.logo, pixelgroesse, rahmen);
        return intern::text_ebene(wasserzeichen.text, wasserzeichen.weiss, pixelgroesse, rahmen);
    });
}

bool anwenden(bild::Schreibansicht leinwand, const Wasserzeichen& wasserzeichen, const Logo* logo) {
    if (!mit_logo(wasserzeichen)) return anwenden(leinwand, wasserzeichen);
    if (logo == nullptr) return false;
    return zeichnen(leinwand, wasserzeichen, [&](float pixelgroesse, intern::Rahmen rahmen) {
        return intern::logo_ebene(*logo, pixelgroesse, rahmen);
    });
}

} // namespace wasserzeichen
