/*
 * Walks the marker segments at the head of a JPEG file without decoding it: it checks the
 * signature, estimates the quality from the first id-0 quantisation table, detects a progressive
 * frame and finds the first scan. Each walk starts at offset 2, past the start-of-image marker,
 * and reads lengths big-endian through be16. On short or stray data it answers with a fixed
 * default instead of failing.
 */
#include "marken.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace jpeg::marken {
namespace {

// Reference entries in row-major order, the order the estimate fills its table into.
constexpr std::array<std::uint16_t, 64> kAnnexK = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Row-major index for each zigzag position: the k-th value stored in a table lands in
// q[kZickzack[k]].
constexpr std::array<std::uint8_t, 64> kZickzack = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality reported whenever no id-0 table can be read.
constexpr std::uint8_t kOhneSchaetzung = 90;

// Big-endian 16-bit value at pos; the caller keeps pos + 1 inside d.
std::size_t be16(std::span<const std::uint8_t> d, std::size_t pos) {
    return (std::size_t{d[pos]} << 8) | d[pos + 1];
}

std::uint8_t qualitaet_aus_tabelle(const std::array<std::uint16_t, 64>& q) {
    double summe = 0.0;
    // Each entry counts as a percentage of its reference entry. A table equal to the reference
    // gives mittel 100, so x = (200 - 100) / 2 = 50. Half the reference gives mittel 50 and x =
    // 75; double gives 200 and x = 5000 / 200 = 25.
    for (std::size_t i = 0; i < 64; ++i) summe += q[i] * 100.0 / kAnnexK[i];
    const double mittel = summe / 64.0;
    const double x = mittel <= 100.0 ? (200.0 - mittel) / 2.0 : 5000.0 / mittel;
    return static_cast<std::uint8_t>(std::clamp(std::round(x), 1.0, 100.0));
}

} // namespace

// The first id-0 quantisation table before the first scan, read against the Annex K table.
std::uint8_t qualitaet_schaetzen(std::span<const std::uint8_t> d) {
    const std::size_t n = d.size();
    if (n <= 5) return kOhneSchaetzung;
    std::size_t pos = 2;
    // A marker and its length need four bytes. A byte other than FF where a marker should start
    // ends the walk with the default.
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF) break;
        const std::uint8_t code = d[pos + 1];
        // Start of image, TEM and restart markers carry no length and take two bytes.
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t laenge = be16(d, pos + 2);
        // Tables that follow the first scan are never looked at.
        if (code == 0xDA) break;
        if (code == 0xDB) {
            const std::size_t ende = std::min(pos + 2 + laenge, n);
            std::size_t t = pos + 4;
            while (t < ende) {
                // Each table starts with one byte: a value of 16 or more selects 16-bit entries,
                // and its low four bits are the table id.
                const bool breit = d[t] >= 16;
                const std::size_t bytes = breit ? 128 : 64;
                // Bounded by the end of the file, not of the segment.
                if (t + 1 + bytes > n) return kOhneSchaetzung;
                if ((d[t] & 0x0F) == 0) {
                    std::array<std::uint16_t, 64> q{};
                    for (std::size_t k = 0; k < 64; ++k) {
                        q[kZickzack[k]] = static_cast<std::uint16_t>(breit ? be16(d, t + 1 + 2 * k)
                                                                           : d[t + 1 + k]);
                    }
                    return qualitaet_aus_tabelle(q);
                }
                t += 1 + bytes;
            }
        }
        // The length counts its own two bytes but not the marker, hence the extra 2.
        pos += 2 + laenge;
    }
    return kOhneSchaetzung;
}

// The first frame or scan marker decides. Unlike the quality walk, standalone markers are taken
// as segments with a length here.
bool progressiv_erkennen(std::span<const std::uint8_t> d) {
    if (d.size() <= 5) return false;
    std::size_t pos = 2;
    for (;;) {
        // The size check before the loop covers the first marker, and the check at the end of each
        // pass covers every later one, so pos + 3 is always in range here.
        if (d[pos] != 0xFF) return false;
        const std::uint8_t code = d[pos + 1];
        if (code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE) return true;
        if (code == 0xC0 || code == 0xC1 || code == 0xDA) return false;
        pos += 2 + be16(d, pos + 2);
        if (pos + 4 > d.size()) return false;
    }
}

std::optional<std::size_t> scan_beginn(std::span<const std::uint8_t> d) {
    std::size_t pos = 2;
    while (pos + 1 < d.size()) {
        // Bytes that start no marker are passed one at a time.
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t code = d[pos + 1];
        // FF FF fill and FF 00 advance by one byte, so the second byte is tried as a marker start.
        if (code == 0xFF || code == 0x00) {
            ++pos;
            continue;
        }
        if (code == 0xDA) return pos;
        if (code == 0xD9) return std::nullopt;
        if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        // A marker with a length needs both length bytes inside the data.
        if (pos + 4 > d.size()) return std::nullopt;
        pos += 2 + be16(d, pos + 2);
    }
    return std::nullopt;
}

bool signatur_passt(std::span<const std::uint8_t> d) {
    return d.size() >= 5 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

} // namespace jpeg::marken
