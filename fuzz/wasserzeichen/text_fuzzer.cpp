// libFuzzer target: arbitrary bytes as watermark text (valid UTF-8 or not). The first byte picks
// the pixel size and the colour; the text is also drawn onto a small image through anwenden.
#include "intern.h"
#include "wasserzeichen/wasserzeichen.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse < 1) return 0;
    const float pixelgroesse = static_cast<float>(daten[0] & 0x7F) / 4.0f;
    const bool weiss = (daten[0] & 0x80) != 0;
    const std::string_view text(reinterpret_cast<const char*>(daten + 1), groesse - 1);
    const auto ebene = wasserzeichen::intern::text_ebene(
        text, weiss, pixelgroesse, wasserzeichen::intern::Rahmen{65536, 4096});
    if (ebene) {
        if (ebene->pixel.size() != ebene->breite * ebene->hoehe) __builtin_trap();
        for (const auto& p : ebene->pixel)
            if (!(p[3] >= 0.0f && p[3] <= 1.0f)) __builtin_trap();
    }
    wasserzeichen::Wasserzeichen wz;
    wz.text = std::string(text);
    wz.weiss = weiss;
    wz.groesse = pixelgroesse / 4.0f;
    wz.stelle = static_cast<wasserzeichen::Stelle>(daten[0] % 9);
    std::vector<std::uint8_t> bild(96 * 64 * 3, 77);
    (void)wasserzeichen::anwenden(bild::Schreibansicht(bild, 96, 64, bild::Kanaele::rgb), wz);
    return 0;
}
