#pragma once
// Reads the scorer fixtures (8-bit gray or RGB PNG) into scorer input, for tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "png_datei.h"
#include "ssimulacra2/ssimulacra2.h"

namespace qk_test {

// Each byte v becomes v / 255; gray pixels become three equal samples.
inline ssimulacra2::Farbbild als_farbbild(const testhilfe::PngPixel& png) {
    ssimulacra2::Farbbild bild;
    bild.breite = png.breite;
    bild.hoehe = png.hoehe;
    bild.werte.reserve(3 * static_cast<std::size_t>(png.breite) * png.hoehe);
    const int kopien = png.kanaele == 1 ? 3 : 1;
    for (const std::uint8_t v : png.bytes) {
        const float f = static_cast<float>(v) / 255.0f;
        for (int k = 0; k < kopien; ++k) bild.werte.push_back(f);
    }
    return bild;
}

inline std::optional<ssimulacra2::Farbbild> farbbild_lesen(const std::string& pfad) {
    auto png = testhilfe::png_lesen(pfad, testhilfe::PngAusgabe::GrauOderRgb);
    if (!png) return std::nullopt;
    return als_farbbild(*png);
}

} // namespace qk_test
