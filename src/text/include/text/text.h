#pragma once
// Text as this program meets it: UTF-8 that may be ill-formed (file names, job texts, metadata),
// the Unicode White_Space property, and trimming. A leaf: it includes none of the program's
// modules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t ERSATZZEICHEN = U'\uFFFD';
inline constexpr std::string_view ERSATZ = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// One decoded step through UTF-8.
struct Folge {
    char32_t wert;      // the code point; U+FFFD when not `gueltig`
    std::size_t laenge; // bytes of the sequence, or of the maximal ill-formed subpart (at least 1)
    bool gueltig;       // well-formed: no overlong form, no surrogate, nothing past U+10FFFF
};

// The sequence that starts at byte `i` of `s` (`i` < `s.size()`). An ill-formed one covers the
// longest start of a well-formed sequence there, or the single byte that starts none; callers
// that keep each stray byte on its own advance by 1 instead.
[[nodiscard]] Folge folge(std::string_view s, std::size_t i);

// Whether all of `s` is well-formed UTF-8.
[[nodiscard]] bool ist_utf8(std::string_view s);

// `s` with each maximal ill-formed subpart replaced by one U+FFFD, as the Unicode standard
// recommends; well-formed text comes back unchanged.
[[nodiscard]] std::string mit_ersatz(std::string_view s);
[[nodiscard]] std::string mit_ersatz(std::span<const std::uint8_t> bytes);

// The code points of `s`, each maximal ill-formed subpart as one U+FFFD.
[[nodiscard]] std::u32string codepunkte(std::string_view s);

// Appends the UTF-8 form of the Unicode scalar value `z`.
void utf8_anhaengen(std::string& aus, char32_t z);

// The Unicode White_Space property.
[[nodiscard]] bool leerraum(char32_t z);

// White space removed at both ends. Only well-formed white space counts.
[[nodiscard]] std::string_view trimmen(std::string_view utf8);
[[nodiscard]] std::u32string_view trimmen(std::u32string_view text);

// White space removed at both ends, where a three-byte form counts by its payload bits alone
// (the top bits of its continuation bytes are not looked at), so some ill-formed byte triples
// go too. Well-formed text trims exactly as with `trimmen`. The job's rename text is trimmed
// so, and the names it has produced stay the same.
[[nodiscard]] std::string_view trimmen_nach_nutzbits(std::string_view bytes);

} // namespace text
