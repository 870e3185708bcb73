#pragma once
// Test helpers: writing PNG files of any colour type with libpng, and reading binary PPM files.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wz_test {

struct PngBild {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    int farbtyp = PNG_COLOR_TYPE_RGBA;
    int tiefe = 8;
    bool interlace = false;
    std::vector<std::uint8_t> zeilen;       // packed rows as stored, big-endian for 16 bits
    std::vector<png_color> palette;         // for PNG_COLOR_TYPE_PALETTE
    std::vector<std::uint8_t> trns_alpha;   // tRNS for palette images
    std::optional<png_color_16> trns_farbe; // tRNS for gray and RGB images
    int kompression = -1;                   // zlib level; -1 keeps libpng's default
};

// Writes `bild` as a PNG file; false when libpng refuses it.
inline bool png_schreiben(const std::filesystem::path& pfad, const PngBild& bild) {
    std::FILE* datei = std::fopen(pfad.c_str(), "wb");
    if (datei == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> zeiger(bild.hoehe);
    const std::size_t zeilenbytes = bild.zeilen.size() / bild.hoehe;
    for (std::uint32_t y = 0; y < bild.hoehe; ++y)
        zeiger[y] = const_cast<png_bytep>(bild.zeilen.data() + y * zeilenbytes);
    bool gut = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, datei);
        if (bild.kompression >= 0) {
            png_set_compression_level(png, bild.kompression);
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        }
        png_set_IHDR(png, info, bild.breite, bild.hoehe, bild.tiefe, bild.farbtyp,
                     bild.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!bild.palette.empty())
            png_set_PLTE(png, info, bild.palette.data(), static_cast<int>(bild.palette.size()));
        if (!bild.trns_alpha.empty())
            png_set_tRNS(png, info, bild.trns_alpha.data(),
                         static_cast<int>(bild.trns_alpha.size()), nullptr);
        if (bild.trns_farbe) {
            png_color_16 farbe = *bild.trns_farbe;
            png_set_tRNS(png, info, nullptr, 0, &farbe);
        }
        png_write_info(png, info);
        png_write_image(png, zeiger.data());
        png_write_end(png, info);
        gut = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(datei);
    return gut;
}

// An 8-bit RGBA image from RGBA bytes.
inline PngBild rgba(std::uint32_t breite, std::uint32_t hoehe, std::vector<std::uint8_t> bytes) {
    PngBild bild;
    bild.breite = breite;
    bild.hoehe = hoehe;
    bild.zeilen = std::move(bytes);
    return bild;
}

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
