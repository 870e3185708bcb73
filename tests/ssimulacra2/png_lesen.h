#pragma once
// Reads the scorer fixtures (8-bit gray or RGB PNG) into scorer input, for tests and benchmarks.

#include <png.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssimulacra2/ssimulacra2.h"

namespace qk_test {

struct PngBild {
    std::uint32_t breite = 0;
    std::uint32_t hoehe = 0;
    bool grau = false;
    std::vector<std::uint8_t> bytes; // 1 or 3 per pixel
};

inline std::optional<PngBild> png_lesen(const std::string& pfad) {
    auto bild = std::make_unique<png_image>();
    bild->version = PNG_IMAGE_VERSION;
    auto freigeben = [](png_image* b) {
        png_image_free(b);
        delete b;
    };
    std::unique_ptr<png_image, decltype(freigeben)> besitz(bild.release(), freigeben);
    if (!png_image_begin_read_from_file(besitz.get(), pfad.c_str())) return std::nullopt;
    PngBild aus;
    // Gray stays one sample per pixel here; widening it is the caller's (exact) business.
    aus.grau = (besitz->format & PNG_FORMAT_FLAG_COLOR) == 0;
    besitz->format = aus.grau ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    aus.breite = besitz->width;
    aus.hoehe = besitz->height;
    aus.bytes.resize(PNG_IMAGE_SIZE(*besitz));
    if (!png_image_finish_read(besitz.get(), nullptr, aus.bytes.data(), 0, nullptr)) {
        return std::nullopt;
    }
    return aus;
}

// Each byte v becomes v / 255; gray pixels become three equal samples.
inline ssimulacra2::Farbbild als_farbbild(const PngBild& png) {
    ssimulacra2::Farbbild bild;
    bild.breite = png.breite;
    bild.hoehe = png.hoehe;
    bild.werte.reserve(3 * static_cast<std::size_t>(png.breite) * png.hoehe);
    for (const std::uint8_t v : png.bytes) {
        const float f = static_cast<float>(v) / 255.0f;
        for (int k = 0; k < (png.grau ? 3 : 1); ++k) bild.werte.push_back(f);
    }
    return bild;
}

inline std::optional<ssimulacra2::Farbbild> farbbild_lesen(const std::string& pfad) {
    auto png = png_lesen(pfad);
    if (!png) return std::nullopt;
    return als_farbbild(*png);
}

} // namespace qk_test
