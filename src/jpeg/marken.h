#pragma once
// Internal to the jpeg module: the plain marker walks over a file's headers, which stop at the
// first scan and never fail. Separate from the codec so that tests can reach every edge.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace jpeg::marken {

// At least 5 bytes beginning with FF D8 FF.
[[nodiscard]] bool signatur_passt(std::span<const std::uint8_t> datei);

// Quality 1..100 estimated from the first id-0 quantisation table before the first scan
// against the Annex K luminance table; 90 when there is none (or the file has 5 bytes).
[[nodiscard]] std::uint8_t qualitaet_schaetzen(std::span<const std::uint8_t> datei);

// True when the first frame or scan marker is a progressive frame (C2, C6, CA, CE).
[[nodiscard]] bool progressiv_erkennen(std::span<const std::uint8_t> datei);

// Offset of the first start-of-scan marker of the main marker stream: segments are skipped by
// their lengths, so markers inside them (an Exif thumbnail's) never count. Bytes between
// segments that start no marker are passed over as the codec does. None when an end of image or
// the end of the data comes first.
[[nodiscard]] std::optional<std::size_t> scan_beginn(std::span<const std::uint8_t> datei);

} // namespace jpeg::marken
