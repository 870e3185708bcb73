/*
 * Decodes, validates, repairs, re-encodes and trims UTF-8 text. `folge` is the one decoder, and
 * every other routine walks the string by the length it returns; `ist_utf8` and `mit_ersatz` first
 * skip ASCII runs with `ascii_lauf`. An ill-formed sequence yields ERSATZZEICHEN with the length
 * of the bytes still valid, so the offending byte starts the next sequence. Trimming works on
 * decoded sequences, on code points, or on raw byte patterns.
 */
#include "text/text.h"

#include <cstring>

namespace text {

namespace {

// Length of the run of ASCII bytes from `i` (most metadata and most names are ASCII).
std::size_t ascii_lauf(std::string_view s, std::size_t i) {
    const std::size_t anfang = i;
    // Eight bytes are tested per step; memcpy reads them with no alignment need, and any byte with
    // its top bit set ends this loop so the byte loop below finds the exact stop.
    for (std::uint64_t acht; i + 8 <= s.size(); i += 8) {
        std::memcpy(&acht, s.data() + i, 8);
        if (acht & 0x8080808080808080u) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i - anfang;
}

} // namespace

// Requires i < s.size(). Example: C3 A9 starts with wert 0x03, then 0x03 << 6 | 0x29 gives 0xE9
// with length 2.
Folge folge(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1, true};
    std::size_t n;
    unsigned char tief = 0x80, hoch = 0xBF; // range of the second byte
    char32_t wert;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, wert = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, wert = c & 0x0F;
        if (c == 0xE0) tief = 0xA0; // overlong
        if (c == 0xED) hoch = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, wert = c & 0x07;
        if (c == 0xF0) tief = 0x90; // overlong
        if (c == 0xF4) hoch = 0x8F; // past U+10FFFF
    } else {
        return {ERSATZZEICHEN, 1, false};
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return {ERSATZZEICHEN, k, false};
        const auto f = static_cast<unsigned char>(s[i + k]);
        // Only the second byte has a narrowed range, which rejects overlong forms, surrogates and
        // values past U+10FFFF before they are built.
        const bool passt = k == 1 ? (f >= tief && f <= hoch) : (f >= 0x80 && f <= 0xBF);
        // The misfitting byte is not consumed: E2 82 41 gives length 2, and 'A' is decoded next.
        if (!passt) return {ERSATZZEICHEN, k, false};
        wert = wert << 6 | (f & 0x3F);
    }
    return {wert, n, true};
}

bool ist_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        i += ascii_lauf(s, i);
        if (i == s.size()) break;
        const Folge f = folge(s, i);
        if (!f.gueltig) return false;
        i += f.laenge;
    }
    return true;
}

std::string mit_ersatz(std::string_view s) {
    std::string aus;
    aus.reserve(s.size());
    // Valid bytes are copied in one run only when an error or the end is reached. Example: "a" E2
    // 82 "b" appends "a", then ERSATZ, then "b" at the end.
    std::size_t gut = 0; // start of the well-formed bytes not yet copied
    for (std::size_t i = 0; i < s.size();) {
        i += ascii_lauf(s, i);
        if (i == s.size()) break;
        const Folge f = folge(s, i);
        if (!f.gueltig) {
            aus.append(s.substr(gut, i - gut));
            aus.append(ERSATZ);
            gut = i + f.laenge;
        }
        i += f.laenge;
    }
    aus.append(s.substr(gut));
    return aus;
}

std::string mit_ersatz(std::span<const std::uint8_t> bytes) {
    return mit_ersatz(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::u32string codepunkte(std::string_view s) {
    std::u32string aus;
    // Each sequence takes at least one byte, so the input size bounds the count.
    aus.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Folge f = folge(s, i);
        aus.push_back(f.wert);
        i += f.laenge;
    }
    return aus;
}

void utf8_anhaengen(std::string& aus, char32_t z) {
    const auto b = [](char32_t v) { return static_cast<char>(static_cast<std::uint8_t>(v)); };
    // The branch follows the magnitude: U+20AC gives E2 82 AC.
    if (z < 0x80) {
        aus += b(z);
    } else if (z < 0x800) {
        aus += b(0xC0 | z >> 6);
        aus += b(0x80 | (z & 0x3F));
    } else if (z < 0x10000) {
        aus += b(0xE0 | z >> 12);
        aus += b(0x80 | (z >> 6 & 0x3F));
        aus += b(0x80 | (z & 0x3F));
    } else {
        aus += b(0xF0 | z >> 18);
        aus += b(0x80 | (z >> 12 & 0x3F));
        aus += b(0x80 | (z >> 6 & 0x3F));
        aus += b(0x80 | (z & 0x3F));
    }
}

bool leerraum(char32_t z) {
    // These are exactly the characters of Unicode's White_Space property.
    return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
           (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F ||
           z == 0x205F || z == 0x3000;
}

std::string_view trimmen(std::string_view utf8) {
    std::size_t anfang = 0, ende = 0; // ende: just after the last character that is no white space
    bool am_anfang = true;
    for (std::size_t i = 0; i < utf8.size();) {
        const Folge f = folge(utf8, i);
        // An ill-formed sequence counts as content and is kept.
        if (!(f.gueltig && leerraum(f.wert))) {
            if (am_anfang) anfang = i;
            am_anfang = false;
            ende = i + f.laenge;
        }
        i += f.laenge;
    }
    // Text that is all white space, or empty, gives an empty view.
    if (am_anfang) return utf8.substr(0, 0);
    return utf8.substr(anfang, ende - anfang);
}

std::u32string_view trimmen(std::u32string_view text) {
    while (!text.empty() && leerraum(text.front())) text.remove_prefix(1);
    while (!text.empty() && leerraum(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trimmen_nach_nutzbits(std::string_view t) {
    // Length of a white-space character at the front of `s`, or 0.
    const auto vorn = [](std::string_view s) -> std::size_t {
        // Only byte patterns are checked. Two-byte forms match just U+0085 and U+00A0, and
        // three-byte forms take the low six bits of the next two bytes unchecked. Example: E3 80
        // 80 gives 0x3000 and length 3.
        if (s.empty()) return 0;
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        if (b(0) < 0x80) return leerraum(b(0)) ? 1 : 0;
        if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
        if (s.size() >= 3 && (b(0) & 0xF0) == 0xE0) {
            const char32_t z = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
            // Below U+0800 a three-byte form is overlong, and never white space here.
            if (z >= 0x800 && leerraum(z)) return 3;
        }
        return 0;
    };
    while (const std::size_t n = vorn(t)) t.remove_prefix(n);
    for (;;) {
        std::size_t n = 0;
        // The largest k whose last k bytes read as one white-space character of exactly k bytes is
        // removed; when no k matches, the loop ends.
        for (const std::size_t k : {1u, 2u, 3u})
            if (t.size() >= k && vorn(t.substr(t.size() - k)) == k) n = k;
        if (n == 0) break;
        t.remove_suffix(n);
    }
    return t;
}

} // namespace text
