#pragma once
// Test helper: reading binary PPM files.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wz_test {

struct Ppm {
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    std::vector<std::uint8_t> pixel; // RGB
};

// Reads a binary PPM (P6, maxval 255) as written by djpeg.
inline std::optional<Ppm> ppm_lesen(const std::filesystem::path& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    std::string magie;
    Ppm bild;
    int hoechstwert = 0;
    if (!(datei >> magie >> bild.breite >> bild.hoehe >> hoechstwert) || magie != "P6" ||
        hoechstwert != 255)
        return std::nullopt;
    datei.get();
    bild.pixel.resize(bild.breite * bild.hoehe * 3);
    if (!datei.read(reinterpret_cast<char*>(bild.pixel.data()),
                    static_cast<std::streamsize>(bild.pixel.size())))
        return std::nullopt;
    return bild;
}

} // namespace wz_test
