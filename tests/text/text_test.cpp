// UTF-8 decoding at the edges of the encoding, the White_Space set, and trimming.
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct FolgeFall {
    std::string bytes;
    char32_t wert;
    std::size_t laenge;
    bool gueltig;
};

TEST(Folge, EdgesOfTheEncoding) {
    constexpr char32_t R = text::ERSATZZEICHEN;
    const std::vector<FolgeFall> faelle = {
        {"a", U'a', 1, true},
        {"\x7F", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},
        {"\xEE\x80\x80", 0xE000, 3, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        // Overlong forms: the lead byte alone, or the lead whose second byte is out of range.
        {"\xC0\xAF", R, 1, false},
        {"\xC1\xBF", R, 1, false},
        {"\xE0\x80\xAF", R, 1, false},
        {"\xE0\x9F\xBF", R, 1, false},
        {"\xF0\x8F\xBF\xBF", R, 1, false},
        // Surrogates and values past U+10FFFF.
        {"\xED\xA0\x80", R, 1, false},
        {"\xED\xBF\xBF", R, 1, false},
        {"\xF4\x90\x80\x80", R, 1, false},
        {"\xF5\x80\x80\x80", R, 1, false},
        {"\xFF", R, 1, false},
        // A continuation byte without a lead.
        {"\x80", R, 1, false},
        {"\xBF\xBF", R, 1, false},
        // Truncated sequences: the start that was well-formed goes as one.
        {"\xC3", R, 1, false},
        {"\xE2\x82", R, 2, false},
        {"\xE2\x82x", R, 2, false},
        {"\xE2x", R, 1, false},
        {"\xF0\x9F\x98", R, 3, false},
        {"\xF0\x9F\x98x", R, 3, false},
        {"\xF1\x80\x80\xE1", R, 3, false},
    };
    for (const FolgeFall& f : faelle) {
        const text::Folge r = text::folge(f.bytes, 0);
        EXPECT_EQ(r.wert, f.wert) << testing::PrintToString(f.bytes);
        EXPECT_EQ(r.laenge, f.laenge) << testing::PrintToString(f.bytes);
        EXPECT_EQ(r.gueltig, f.gueltig) << testing::PrintToString(f.bytes);
    }
    // In the middle of a text, the sequence at the index counts, not what precedes it.
    EXPECT_EQ(text::folge("x\xC3\xA4", 1).wert, U'\u00E4');
}

struct ErsatzFall {
    std::string bytes;
    std::string mit_ersatz;
    std::u32string codepunkte;
};

TEST(MitErsatz, OneReplacementPerMaximalIllFormedSubpart) {
    const std::string r(text::ERSATZ);
    const std::vector<ErsatzFall> faelle = {
        {"", "", U""},
        {"\xC3\xA4\xF0\x9F\x98\x80", "\xC3\xA4\xF0\x9F\x98\x80", U"\u00E4\U0001F600"},
        {"a\xFF"
         "b\xC3",
         "a" + r + "b" + r, U"a\uFFFDb\uFFFD"},
        {"\xED\xA0\x80", r + r + r, U"\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", r + r, U"\uFFFD\uFFFD"},
        {"\xE2\x82x", r + "x", U"\uFFFDx"},
        {"\xF0\x9F\x98", r, U"\uFFFD"},
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b",
         "a" + r + r + r + "b", U"a\uFFFD\uFFFD\uFFFDb"},
        // Long ASCII runs around the stray bytes: the eight-byte steps must stop at each.
        {"abcdefgh\x80ijklmnopq", "abcdefgh" + r + "ijklmnopq", U"abcdefgh\uFFFDijklmnopq"},
        {"abcdefg\x80hijklmnopq\xFF", "abcdefg" + r + "hijklmnopq" + r,
         U"abcdefg\uFFFDhijklmnopq\uFFFD"},
        {"0123456789abcdef\xE2\x82\xAC", "0123456789abcdef\xE2\x82\xAC", U"0123456789abcdef\u20AC"},
    };
    for (const ErsatzFall& f : faelle) {
        const auto name = testing::PrintToString(f.bytes);
        EXPECT_EQ(text::mit_ersatz(f.bytes), f.mit_ersatz) << name;
        EXPECT_EQ(text::codepunkte(f.bytes), f.codepunkte) << name;
        EXPECT_EQ(text::ist_utf8(f.bytes), f.mit_ersatz == f.bytes) << name;
        // The code points, encoded again, are the replaced text.
        std::string wieder;
        for (const char32_t z : f.codepunkte) text::utf8_anhaengen(wieder, z);
        EXPECT_EQ(wieder, f.mit_ersatz) << name;
    }
}

// Every code point with the Unicode White_Space property.
const std::vector<char32_t> LEERRAUM = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                        0x2029, 0x202F, 0x205F, 0x3000};

TEST(Leerraum, ExactlyTheWhiteSpaceProperty) {
    for (const char32_t z : LEERRAUM)
        EXPECT_TRUE(text::leerraum(z)) << std::hex << static_cast<std::uint32_t>(z);
    // Look-alikes that are not White_Space: zero-width and joining characters, the byte-order
    // mark, the Mongolian vowel separator (no longer White_Space), the replacement character.
    const char32_t keine[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0xA1,  0x180E,
                              0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x3001, 0xFFFD};
    for (const char32_t z : keine)
        EXPECT_FALSE(text::leerraum(z)) << std::hex << static_cast<std::uint32_t>(z);
    std::size_t alle = 0;
    for (char32_t z = 0; z <= 0x10FFFF; ++z) {
        if (text::leerraum(z)) ++alle;
    }
    EXPECT_EQ(alle, LEERRAUM.size());
}

TEST(Trimmen, EveryWhiteSpaceCharacterAtBothEnds) {
    for (const char32_t z : LEERRAUM) {
        std::string w;
        text::utf8_anhaengen(w, z);
        const std::string s = w + w + "A" + w + "B" + w;
        EXPECT_EQ(text::trimmen(s), "A" + w + "B") << std::hex << static_cast<std::uint32_t>(z);
        EXPECT_EQ(text::trimmen_nach_nutzbits(s), "A" + w + "B")
            << std::hex << static_cast<std::uint32_t>(z);
        EXPECT_EQ(text::trimmen(w + w), "") << std::hex << static_cast<std::uint32_t>(z);
        const std::u32string u = text::codepunkte(s);
        EXPECT_EQ(text::trimmen(std::u32string_view(u)), text::codepunkte("A" + w + "B"))
            << std::hex << static_cast<std::uint32_t>(z);
    }
}

struct TrimmFall {
    std::string bytes;
    std::string streng;   // text::trimmen
    std::string nutzbits; // text::trimmen_nach_nutzbits
};

TEST(Trimmen, IllFormedBytesAreNoWhiteSpace) {
    const std::vector<TrimmFall> faelle = {
        {"x", "x", "x"},
        {" \t\u00A0\u3000A B\u2003\n", "A B", "A B"},
        {"\u2028 \u0085", "", ""},
        // A lone byte of a white-space character is no white space.
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
        {"\xE3\x80 x", "\xE3\x80 x", "\xE3\x80 x"},
        {" \xC2", "\xC2", "\xC2"},
        // An overlong space stays with both.
        {"\xE0\x80\xA0x", "\xE0\x80\xA0x", "\xE0\x80\xA0x"},
        {"\xC0\xA0x", "\xC0\xA0x", "\xC0\xA0x"},
        // Three bytes whose payload bits give a white-space code point, with broken continuation
        // bytes: only the payload reading drops them.
        {"\xE2\x80\x0A", "\xE2\x80", ""},
        {"x\xE2\x80\x0A", "x\xE2\x80", "x"},
        {"\xE3\x40\x00x"s, "\xE3@\0x"s, "x"},
        {"\xE1\xDA\x40x", "\xE1\xDA@x", "x"},
    };
    for (const TrimmFall& f : faelle) {
        EXPECT_EQ(text::trimmen(f.bytes), f.streng) << testing::PrintToString(f.bytes);
        EXPECT_EQ(text::trimmen_nach_nutzbits(f.bytes), f.nutzbits)
            << testing::PrintToString(f.bytes);
    }
}

} // namespace
