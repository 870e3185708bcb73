#include "groesse/groesse.h"

#include "lanczos.h"
#include "plattform/seiten.h"
#include "text/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace groesse {
namespace {

constexpr char32_t kein_zeichen = 0xFFFFFFFF; // a byte that starts no valid UTF-8 sequence

struct Zeichen {
    char32_t wert;
    std::string_view text;
};

// Splits UTF-8 into characters; a byte that is not part of a valid sequence stands alone and is
// treated as an ordinary character, so nothing of the name is lost.
std::vector<Zeichen> zerlegen(std::string_view s) {
    std::vector<Zeichen> z;
    for (std::size_t i = 0; i < s.size();) {
        const text::Folge f = text::folge(s, i);
        const std::size_t n = f.gueltig ? f.laenge : 1;
        z.push_back({f.gueltig ? f.wert : kein_zeichen, s.substr(i, n)});
        i += n;
    }
    return z;
}

// Characters that cannot stand in a file name on the systems outputs end up on.
bool unsauber(char32_t c) {
    switch (c) {
        case U'/':
        case U'\\':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

std::string erzeugt(const Groesse& g) {
    switch (g.grenze) {
        case Grenze::voll:
            return "Volle Größe";
        case Grenze::lange_kante:
            return "Lange Kante " + std::to_string(g.px);
        case Grenze::kurze_kante:
            return "Kurze Kante " + std::to_string(g.px);
        case Grenze::breite:
            return "Breite " + std::to_string(g.px);
        case Grenze::hoehe:
            return "Höhe " + std::to_string(g.px);
        case Grenze::beide_kanten:
            return std::to_string(g.px) + " × " + std::to_string(g.px2.value_or(g.px));
    }
    return "Volle Größe"; // a value outside the enumeration; the reader never makes one
}

// Rounded half away from zero, at least 1, saturating.
std::size_t kante(double x) {
    const double r = std::max(std::round(x), 1.0);
    constexpr auto groesste = std::numeric_limits<std::size_t>::max();
    if (!(r < static_cast<double>(groesste))) return groesste;
    return static_cast<std::size_t>(r);
}

// a × b, or none when it does not fit.
std::optional<std::size_t> mal(std::size_t a, std::size_t b) {
    std::size_t p = 0;
    if (__builtin_mul_overflow(a, b, &p)) return std::nullopt;
    return p;
}

} // namespace

std::string Groesse::ordnername() const {
    std::vector<Zeichen> z = zerlegen(name);
    // Only the trimmed name decides whether it counts; the mapping below sees all of it, so white
    // space that is also a control character turns into "-" instead of being trimmed.
    if (std::all_of(z.begin(), z.end(), [](const Zeichen& c) { return text::leerraum(c.wert); }))
        return erzeugt(*this);
    for (Zeichen& c : z)
        if (unsauber(c.wert)) c = {U'-', "-"};
    const auto ist_leer = [](const Zeichen& c) { return text::leerraum(c.wert); };
    auto anfang = std::find_if_not(z.begin(), z.end(), ist_leer);
    auto ende = std::find_if_not(z.rbegin(), std::make_reverse_iterator(anfang), ist_leer).base();
    while (ende != anfang && std::prev(ende)->wert == U'.') --ende;
    if (anfang == ende) return "Größe";
    std::string label;
    for (auto i = anfang; i != ende; ++i) label += i->text;
    return label;
}

std::optional<bild::Masse> zielmasse(const Groesse& g, bild::Masse quelle) {
    const double w = static_cast<double>(quelle.breite);
    const double h = static_cast<double>(quelle.hoehe);
    const double px = g.px;
    double f = 0.0;
    switch (g.grenze) {
        case Grenze::voll:
            return std::nullopt;
        case Grenze::lange_kante:
            f = px / std::max(w, h);
            break;
        case Grenze::kurze_kante:
            f = px / std::min(w, h);
            break;
        case Grenze::breite:
            f = px / w;
            break;
        case Grenze::hoehe:
            f = px / h;
            break;
        case Grenze::beide_kanten:
            f = std::min(px / w, static_cast<double>(g.px2.value_or(g.px)) / h);
            break;
    }
    if (!(f > 0.0 && f < 1.0)) return std::nullopt;
    return bild::Masse{kante(w * f), kante(h * f)};
}

std::string_view text(Pruefung p) {
    return p == Pruefung::puffer_passt ? "Puffer passt" : "skalierbar";
}

std::expected<bild::Bild, Pruefung> skalieren(bild::Ansicht quelle, bild::Masse neu) {
    return lanczos::skalieren_mit(lanczos::Weg::simd, quelle, neu);
}

std::expected<bild::Bild, Pruefung> lanczos::skalieren_mit(Weg weg, bild::Ansicht quelle,
                                                           bild::Masse neu) {
    if (!quelle.genau()) return std::unexpected(Pruefung::puffer_passt);
    const std::size_t kanaele = bild::anzahl(quelle.kanaele);
    const std::size_t breite = quelle.breite, hoehe = quelle.hoehe;

    constexpr std::size_t groesste = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t m : {breite, hoehe, neu.breite, neu.hoehe})
        if (m == 0 || m > groesste) return std::unexpected(Pruefung::skalierbar);
    const auto ziel =
        mal(neu.breite, neu.hoehe).and_then([&](std::size_t n) { return mal(n, kanaele); });
    if (!ziel) return std::unexpected(Pruefung::skalierbar);

    try {
        std::vector<std::uint8_t> aus;
        if (breite == neu.breite && hoehe == neu.hoehe) {
            aus.assign(quelle.bytes.begin(), quelle.bytes.end());
        } else {
            aus.reserve(*ziel);
            plattform::grosse_seiten_erbitten(aus.data(), *ziel);
            aus.resize(*ziel);
            falten(weg, quelle.bytes.data(), breite, hoehe, kanaele, aus.data(), neu.breite,
                   neu.hoehe);
        }
        // The buffer holds exactly the new size's pixels, so the image is always made.
        return std::move(*bild::Bild::aus(std::move(aus), neu, quelle.kanaele));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Pruefung::skalierbar);
    } catch (const std::length_error&) {
        return std::unexpected(Pruefung::skalierbar);
    }
}

} // namespace groesse
