/*
 * Decodes each UTF-8 sequence into a code point and writes it as one unit of breite bytes, big- or
 * little-endian, splitting points above 0xFFFF into a surrogate pair when breite is 2.
 */
#pragma once
// Test helper: valid UTF-8 text re-encoded as UTF-16 or UTF-32, with or without a byte-order mark.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace metadaten_test {

inline std::vector<std::uint8_t> breit(std::string_view utf8, int breite, bool be, bool bom) {
    std::vector<std::uint8_t> aus;
    const auto einheit = [&](std::uint32_t u) {
        for (int k = 0; k < breite; ++k) {
            const int schieben = 8 * (be ? breite - 1 - k : k);
            aus.push_back(static_cast<std::uint8_t>(u >> schieben));
        }
    };
    if (bom) einheit(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: n = 3 gives 0x7F >> 3 = 0x0F, so a lead
        // byte of 0xE2 contributes 0x2.
        std::uint32_t v = n == 1 ? c : c & (0x7Fu >> n);
        for (int k = 1; k < n; ++k)
            v = v << 6 |
                (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        i += static_cast<std::size_t>(n);
        if (breite == 2 && v >= 0x10000) {
            // Example: U+1F600 becomes 0xF600, giving the units D83D and DE00.
            v -= 0x10000;
            einheit(0xD800 + (v >> 10));
            einheit(0xDC00 + (v & 0x3FF));
        } else {
            einheit(v);
        }
    }
    return aus;
}

} // namespace metadaten_test
