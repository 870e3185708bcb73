#pragma once
// PNG files for tests and benchmarks, through libpng: reading a fixture into 8-bit samples, and
// writing an image of any colour type, bit depth and transparency chunk.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace testhilfe {

// The samples a PNG is read into: one gray byte per pixel for gray files and three RGB bytes
// otherwise, or four RGBA bytes whatever the file holds.
enum class PngAusgabe { GrauOderRgb, Rgba };

struct PngPixel {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    std::size_t kanaele = 0;         // 1, 3 or 4
    std::vector<std::uint8_t> bytes; // rows packed
};

// The decoded file, or nothing when it cannot be opened or decoded.
inline std::optional<PngPixel> png_lesen(const std::filesystem::path& pfad, PngAusgabe ausgabe) {
    struct Freigabe {
        void operator()(png_image* b) const { png_image_free(b); }
    };
    png_image bild{};
    bild.version = PNG_IMAGE_VERSION;
    // Whatever libpng holds for the image is released on every path; the struct lives here.
    const std::unique_ptr<png_image, Freigabe> freigabe(&bild);
    if (png_image_begin_read_from_file(&bild, pfad.c_str()) == 0) return std::nullopt;
    PngPixel aus;
    if (ausgabe == PngAusgabe::Rgba) {
        bild.format = PNG_FORMAT_RGBA;
        aus.kanaele = 4;
    } else if ((bild.format & PNG_FORMAT_FLAG_COLOR) == 0) {
        bild.format = PNG_FORMAT_GRAY;
        aus.kanaele = 1;
    } else {
        bild.format = PNG_FORMAT_RGB;
        aus.kanaele = 3;
    }
    aus.breite = bild.width;
    aus.hoehe = bild.height;
    aus.bytes.resize(PNG_IMAGE_SIZE(bild));
    if (png_image_finish_read(&bild, nullptr, aus.bytes.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    return aus;
}

// A PNG as it is stored.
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

// The libpng calls of `png_schreiben`, which may jump back here on an error: nothing in this
// frame has a destructor or changes after the jump point.
inline bool png_schreiben_in(std::FILE* datei, const PngBild& bild, png_bytepp zeilen) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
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
        png_set_tRNS(png, info, bild.trns_alpha.data(), static_cast<int>(bild.trns_alpha.size()),
                     nullptr);
    if (bild.trns_farbe) {
        png_color_16 farbe = *bild.trns_farbe;
        png_set_tRNS(png, info, nullptr, 0, &farbe);
    }
    png_write_info(png, info);
    png_write_image(png, zeilen);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes `bild` as a PNG file; false when libpng refuses it.
inline bool png_schreiben(const std::filesystem::path& pfad, const PngBild& bild) {
    if (bild.hoehe == 0) return false; // no rows to split the bytes into; libpng refuses it too
    std::vector<png_bytep> zeiger(bild.hoehe);
    const std::size_t zeilenbytes = bild.zeilen.size() / bild.hoehe;
    for (std::uint32_t y = 0; y < bild.hoehe; ++y)
        zeiger[y] = const_cast<png_bytep>(bild.zeilen.data() + y * zeilenbytes);
    std::FILE* datei = std::fopen(pfad.c_str(), "wb");
    if (datei == nullptr) return false;
    const bool gut = png_schreiben_in(datei, bild, zeiger.data());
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

} // namespace testhilfe
