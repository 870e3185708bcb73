// Photoshop image resources and the IPTC datasets inside them. Malformed structure ends the walk;
// what was built before it stays. Every read is bounded by the payload.
#include <algorithm>
#include <cstring>

#include "intern.h"

namespace metadaten {

namespace {

constexpr std::uint16_t RES_IPTC = 0x0404;
constexpr std::uint16_t RES_DIGEST = 0x0425;
constexpr std::uint16_t RES_EXIF = 0x0422;
constexpr std::uint16_t RES_XMP = 0x0424;
constexpr std::size_t KLEINSTE_RESSOURCE = 12;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool iptc_behalten(std::uint8_t satz, std::uint8_t feld, Art art) {
    if (art == Art::nur_copyright) {
        if (satz == 1) return true;
        if (satz != 2) return false;
        switch (feld) {
            case 0:
            case 55:
            case 60:
            case 80:
            case 85:
            case 110:
            case 115:
            case 116:
            case 118:
                return true;
            default:
                return false;
        }
    }
    if (satz != 2) return true;
    switch (feld) {
        case 26:
        case 27:
        case 90:
        case 92:
        case 95:
        case 100:
        case 101:
            return false;
        default:
            return true;
    }
}

} // namespace

std::vector<std::uint8_t> iptc_filtern(std::span<const std::uint8_t> daten, Art art) {
    std::vector<std::uint8_t> neu;
    if (daten.size() < 5) return neu;
    neu.reserve(daten.size());
    std::size_t i = 0;
    while (daten[i] == 0x1C) {
        const std::size_t d = be16(&daten[i + 3]);
        const std::size_t ende = std::min(i + 5 + d, daten.size());
        if (iptc_behalten(daten[i + 1], daten[i + 2], art)) {
            neu.insert(neu.end(), daten.begin() + static_cast<std::ptrdiff_t>(i),
                       daten.begin() + static_cast<std::ptrdiff_t>(ende));
        }
        i = ende;
        if (i + 5 > daten.size()) break;
    }
    return neu;
}

namespace {

void be32_anhaengen(std::vector<std::uint8_t>& aus, std::size_t wert) {
    const auto n = static_cast<std::uint32_t>(wert);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(n >> 24),
                               static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    aus.insert(aus.end(), b, b + 4);
}

// A resource of the new payload: its bytes as they go out, or, for XMP, its head (signature, id
// and name field) and the filtered packet text, whose length is only settled once the whole
// payload is known.
struct Teil {
    std::vector<std::uint8_t> bytes;
    bool xmp = false;
    std::string text;

    std::size_t groesse() const {
        return xmp ? bytes.size() + 4 + text.size() + text.size() % 2 : bytes.size();
    }
};

// Where a resource lies: its head from `p`, its data from `anfang` to `ende` (cut at the end of
// the payload), the next resource at `naechste`.
struct Ressource {
    std::uint16_t id = 0;
    std::size_t p = 0, anfang = 0, ende = 0, naechste = 0;
};

std::optional<Ressource> ressource_bei(std::span<const std::uint8_t> daten, std::size_t p) {
    if (p + KLEINSTE_RESSOURCE > daten.size()) return std::nullopt;
    if (std::memcmp(&daten[p], "8BIM", 4) != 0) return std::nullopt;
    const std::size_t l = daten[p + 6];
    const std::size_t namensfeld = l % 2 == 0 ? l + 2 : l + 1;
    const std::size_t anfang = p + 6 + namensfeld + 4;
    if (anfang > daten.size()) return std::nullopt;
    const std::size_t s = be32(&daten[anfang - 4]);
    return Ressource{be16(&daten[p + 4]), p, anfang, std::min(anfang + s, daten.size()),
                     anfang + s + (s % 2)};
}

std::vector<std::uint8_t> bytes_von(std::span<const std::uint8_t> daten, std::size_t a,
                                    std::size_t b) {
    const auto teil = daten.subspan(a, b - a);
    return std::vector<std::uint8_t>(teil.begin(), teil.end());
}

// What of one resource goes out; nothing when it goes as a whole.
std::optional<Teil> teil_von(std::span<const std::uint8_t> daten, const Ressource& r, Art art) {
    const std::span<const std::uint8_t> inhalt = daten.subspan(r.anfang, r.ende - r.anfang);
    if (r.id == RES_IPTC) {
        const std::vector<std::uint8_t> iptc = iptc_filtern(inhalt, art);
        Teil t{bytes_von(daten, r.p, r.anfang - 4), false, {}};
        be32_anhaengen(t.bytes, iptc.size());
        t.bytes.insert(t.bytes.end(), iptc.begin(), iptc.end());
        if (iptc.size() % 2 == 1) t.bytes.push_back(0);
        return t;
    }
    if (art == Art::nur_copyright || r.id == RES_DIGEST) return std::nullopt;
    if (r.id == RES_XMP) {
        // Filtered as the XMP packet of its own segment; how long it may be is settled later.
        return Teil{bytes_von(daten, r.p, r.anfang - 4), true, xmp_filtern(inhalt, art)};
    }
    Teil t{bytes_von(daten, r.p, std::min(r.naechste, daten.size())), false, {}};
    if (r.id == RES_EXIF) {
        // A TIFF block as in the Exif segment; filtered in place, so sizes stay valid.
        const std::span<std::uint8_t> block =
            std::span(t.bytes).subspan(r.anfang - r.p, inhalt.size());
        if (beginnt_mit(block, SIG_EXIF)) {
            exif_filtern(block, art);
        } else {
            tiff_filtern(block, art);
        }
    }
    return t;
}

// Decoded XMP may have grown past what the segment can hold: its packets are fitted, in order,
// into what is left, or go. Returns the size of the payload the parts make.
std::size_t einpassen(std::vector<Teil>& teile) {
    std::size_t summe = SIG_PHOTOSHOP.size();
    for (const Teil& t : teile) summe += t.groesse();
    for (auto t = teile.begin(); t != teile.end() && summe > NUTZLAST_GRENZE;) {
        if (!t->xmp) {
            ++t;
            continue;
        }
        const std::size_t zuviel = summe - NUTZLAST_GRENZE;
        summe -= t->groesse();
        // One byte to spare for the pad byte that an odd length brings.
        std::optional<std::string> kuerzer;
        if (t->text.size() > zuviel + 1) {
            const std::size_t grenze = t->text.size() - zuviel - 1;
            kuerzer = xmp_einpassen(std::move(t->text), grenze);
        }
        if (!kuerzer) {
            t = teile.erase(t);
            continue;
        }
        t->text = std::move(*kuerzer);
        summe += t->groesse();
        ++t;
    }
    return summe;
}

std::vector<std::uint8_t> zusammensetzen(const std::vector<Teil>& teile, std::size_t summe) {
    std::vector<std::uint8_t> neu(SIG_PHOTOSHOP.begin(), SIG_PHOTOSHOP.end());
    neu.reserve(summe);
    for (const Teil& t : teile) {
        neu.insert(neu.end(), t.bytes.begin(), t.bytes.end());
        if (!t.xmp) continue;
        be32_anhaengen(neu, t.text.size());
        neu.insert(neu.end(), t.text.begin(), t.text.end());
        if (t.text.size() % 2 == 1) neu.push_back(0);
    }
    return neu;
}

} // namespace

std::optional<std::vector<std::uint8_t>> photoshop_filtern(std::span<const std::uint8_t> daten,
                                                           Art art) {
    if (daten.size() < SIG_PHOTOSHOP.size() + KLEINSTE_RESSOURCE) return std::nullopt;
    std::vector<Teil> teile;
    std::size_t p = SIG_PHOTOSHOP.size();
    while (const auto r = ressource_bei(daten, p)) {
        if (auto t = teil_von(daten, *r, art)) teile.push_back(std::move(*t));
        p = r->naechste;
    }
    const std::size_t summe = einpassen(teile);
    if (teile.empty()) return std::nullopt;
    return zusammensetzen(teile, summe);
}

} // namespace metadaten
