// libFuzzer target: arbitrary bytes as a logo PNG. The first byte picks the pixel size; the layer
// is bounded like a watermark on an 8192 × 8192 image.
#include "intern.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse < 1) return 0;
    const float pixelgroesse = static_cast<float>(daten[0]) / 2.0f;
    const auto ebene = wasserzeichen::intern::logo_ebene(
        std::span(daten + 1, groesse - 1), pixelgroesse, wasserzeichen::intern::Rahmen{8192, 8192});
    if (ebene && ebene->pixel.size() != ebene->breite * ebene->hoehe) __builtin_trap();
    return 0;
}
