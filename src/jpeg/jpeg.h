#pragma once
// The JPEG layer on mozjpeg: reading sources, decoding and encoding.
#include <cstdint>
#include <vector>

namespace jpeg {

// Marker codes of the segments the program keeps and writes.
inline constexpr std::uint8_t COM = 0xFE;
constexpr std::uint8_t app(unsigned n) { return static_cast<std::uint8_t>(0xE0 + n); }

// One JPEG marker segment: `kennung` is the marker code (COM or APPn), `daten` the payload
// without marker and length bytes. Lists of segments keep file order.
struct Segment {
    std::uint8_t kennung = COM;
    std::vector<std::uint8_t> daten;

    bool operator==(const Segment&) const = default;
};

} // namespace jpeg
