#pragma once
// Test images for the search: flat images with a set amount of texture in chosen tiles, noise,
// and real photos decoded through the JPEG layer.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"
#include "suche/suche.h"

namespace testbilder {

struct Bild {
    std::vector<std::uint8_t> pixel;
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    bool grau = false;

    Bild() = default;
    Bild(std::size_t b, std::size_t h, bool g, std::uint8_t wert = 90)
        : pixel(b * h * (g ? 1 : 3), wert), breite(b), hoehe(h), grau(g) {}

    bild::Ansicht ansicht() const { return {pixel, breite, hoehe, bild::kanaele(grau)}; }

    std::uint8_t& at(std::size_t x, std::size_t y, int kanal = 0) {
        return pixel[(y * breite + x) * (grau ? 1 : 3) + static_cast<std::size_t>(kanal)];
    }

    // Gives the tile a texture sum of `summe` on `kanal` (flat image assumed, tile at even
    // coordinates): raising the right neighbour of a sample changes that sample's step alone.
    void textur(const suche::Flaeche& f, std::uint64_t summe, int kanal = 0) {
        for (std::size_t y = f.y; y + 1 < f.y + f.hoehe && summe > 0; y += 2)
            for (std::size_t x = f.x; x + 1 < f.x + f.breite && summe > 0; x += 2) {
                const std::uint64_t v = summe < 150 ? summe : 150;
                at(x + 1, y, kanal) = static_cast<std::uint8_t>(at(x, y, kanal) + v);
                summe -= v;
            }
    }
};

inline Bild rauschen(std::size_t b, std::size_t h, bool grau, unsigned saat) {
    Bild bild(b, h, grau);
    std::mt19937 zufall(saat);
    for (auto& p : bild.pixel) p = static_cast<std::uint8_t>(zufall() % 256);
    return bild;
}

inline std::vector<std::uint8_t> datei(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A real photo from the test data, decoded.
inline jpeg::Gelesen foto(const std::string& name) {
    auto g = jpeg::lesen(datei(std::string(QK_DATEN) + "/fotos/" + name));
    return g ? std::move(*g) : jpeg::Gelesen{};
}

} // namespace testbilder
