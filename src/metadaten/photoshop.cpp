// Photoshop image resources and the IPTC datasets inside them. Malformed structure ends the walk;
// what was built before it stays. Every read is bounded by the payload.
#include <algorithm>
#include <cstring>

#include "metadaten/intern.h"

namespace metadaten {

namespace {

constexpr std::uint16_t RES_IPTC = 0x0404;
constexpr std::uint16_t RES_DIGEST = 0x0425;
constexpr std::size_t KLEINSTE_RESSOURCE = 12;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool iptc_behalten(std::uint8_t satz, std::uint8_t feld, Art art) {
    if (art == Art::nur_copyright) {
        if (satz == 1) return true;
        if (satz != 2) return false;
        switch (feld) {
        case 0: case 55: case 60: case 80: case 85: case 110: case 115: case 116: case 118:
            return true;
        default: return false;
        }
    }
    if (satz != 2) return true;
    switch (feld) {
    case 26: case 27: case 90: case 92: case 95: case 100: case 101: return false;
    default: return true;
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

std::optional<std::vector<std::uint8_t>> photoshop_filtern(std::span<const std::uint8_t> daten,
                                                           Art art) {
    if (daten.size() < SIG_PHOTOSHOP.size() + KLEINSTE_RESSOURCE) return std::nullopt;
    const auto von = [&](std::size_t a, std::size_t b) {
        return std::span(daten).subspan(a, b - a);
    };
    std::vector<std::uint8_t> neu(SIG_PHOTOSHOP.begin(), SIG_PHOTOSHOP.end());
    neu.reserve(daten.size());

    std::size_t p = SIG_PHOTOSHOP.size();
    while (p + KLEINSTE_RESSOURCE <= daten.size()) {
        if (std::memcmp(&daten[p], "8BIM", 4) != 0) break;
        const std::size_t l = daten[p + 6];
        const std::size_t namensfeld = l % 2 == 0 ? l + 2 : l + 1;
        const std::size_t anfang = p + 6 + namensfeld + 4;
        if (anfang > daten.size()) break;
        const std::uint16_t id = be16(&daten[p + 4]);
        const std::size_t s = be32(&daten[anfang - 4]);
        const std::size_t ende = std::min(anfang + s, daten.size());
        const std::size_t naechste = anfang + s + (s % 2);

        if (id == RES_IPTC) {
            const std::vector<std::uint8_t> iptc = iptc_filtern(von(anfang, ende), art);
            const auto kopf = von(p, anfang - 4);
            neu.insert(neu.end(), kopf.begin(), kopf.end());
            const auto n = static_cast<std::uint32_t>(iptc.size());
            const std::uint8_t laenge[4] = {static_cast<std::uint8_t>(n >> 24),
                                            static_cast<std::uint8_t>(n >> 16),
                                            static_cast<std::uint8_t>(n >> 8),
                                            static_cast<std::uint8_t>(n)};
            neu.insert(neu.end(), laenge, laenge + 4);
            neu.insert(neu.end(), iptc.begin(), iptc.end());
            if (n % 2 == 1) neu.push_back(0);
        } else if (id != RES_DIGEST && art != Art::nur_copyright) {
            const auto ganz = von(p, std::min(naechste, daten.size()));
            neu.insert(neu.end(), ganz.begin(), ganz.end());
        }
        p = naechste;
    }
    if (neu.size() == SIG_PHOTOSHOP.size()) return std::nullopt;
    return neu;
}

} // namespace metadaten
