#pragma once
// Small helpers shared by the jpeg tests: fixture files, made pictures and a marker walk of our
// own that does not go through the codec.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"

namespace pruefung {

using Bytes = std::vector<std::uint8_t>;

// Pixels as a byte list, for comparisons.
inline Bytes bytes(std::span<const std::uint8_t> pixel) {
    return {pixel.begin(), pixel.end()};
}
inline std::optional<Bytes> bytes(std::optional<bild::Bild> bild) {
    if (!bild) return std::nullopt;
    return std::move(*bild).puffer();
}

inline Bytes datei(const std::string& relativ) {
    std::ifstream ein(std::string(QK_DATEN) + "/" + relativ, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
}

// A smooth picture with some detail, so that encoding has real work and errors show.
inline Bytes bild(std::size_t breite, std::size_t hoehe, bool grau) {
    const std::size_t kanaele = grau ? 1 : 3;
    Bytes pixel(breite * hoehe * kanaele);
    for (std::size_t y = 0; y < hoehe; ++y) {
        for (std::size_t x = 0; x < breite; ++x) {
            for (std::size_t k = 0; k < kanaele; ++k) {
                const std::size_t wert = (x * 255 / (breite ? breite : 1) + y * (k + 1) * 3 +
                                          ((x / 8 + y / 8) % 2) * 24) %
                                         256;
                pixel[(y * breite + x) * kanaele + k] = static_cast<std::uint8_t>(wert);
            }
        }
    }
    return pixel;
}

// One marker as found in a file: its code, where it starts (at the FF) and its payload.
struct Marke {
    std::uint8_t code = 0;
    std::size_t anfang = 0;
    Bytes daten;
};

// All markers of a well-formed file, scans included, stepping over entropy-coded data.
inline std::vector<Marke> marken(const Bytes& d) {
    std::vector<Marke> liste;
    std::size_t pos = 2;
    liste.push_back({0xD8, 0, {}});
    while (pos + 1 < d.size()) {
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t code = d[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        if (code == 0xD9) {
            liste.push_back({code, pos, {}});
            break;
        }
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= d.size()) break;
        const std::size_t laenge = (std::size_t{d[pos + 2]} << 8) | d[pos + 3];
        // A length below its own two bytes or past the end would walk off the buffer.
        if (laenge < 2 || laenge > d.size() - pos - 2) break;
        liste.push_back({code, pos, Bytes(d.data() + pos + 4, d.data() + pos + 2 + laenge)});
        pos += 2 + laenge;
    }
    return liste;
}

// The APP1..APP15 and COM segments before the first scan, as the reader should keep them.
inline std::vector<jpeg::Segment> behaltene_segmente(const Bytes& d) {
    std::vector<jpeg::Segment> liste;
    for (const Marke& m : marken(d)) {
        if (m.code == 0xDA) break;
        if (m.code == jpeg::COM || (m.code >= jpeg::app(1) && m.code <= jpeg::app(15))) {
            liste.push_back({m.code, m.daten});
        }
    }
    return liste;
}

inline std::size_t anzahl(const std::vector<Marke>& liste, std::uint8_t code) {
    std::size_t n = 0;
    for (const Marke& m : liste) n += m.code == code;
    return n;
}

} // namespace pruefung
