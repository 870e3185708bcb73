// Size labels and the output sizes that a size asks for.
#include "groesse/groesse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>

namespace groesse {
namespace {

using bild::Masse;

// One row of the label table: a name, a limit with one or two pixel values, and the folder name
// that `ordnername` must return for them.
struct LabelFall {
    std::string name;
    Grenze grenze;
    std::uint32_t px;
    // The second pixel value shows up in a label only for `beide_kanten` rows, as in "1920 ×
    // 1080"; the `breite` and `voll` rows show that it is ignored otherwise.
    std::optional<std::uint32_t> px2;
    std::string label;
};

// The name with every byte outside printable ASCII as \xNN, so test names stay on one line.
void PrintTo(const LabelFall& f, std::ostream* os) {
    // A byte prints as two hex digits, high nibble first: 0xC3 gives 0xC → 'C' and 3 → '3', so it
    // is written as \xC3.
    static constexpr char hex[] = "0123456789ABCDEF";
    *os << '[';
    for (const char c : f.name) {
        // The byte is cast to unsigned char first so that bytes above 0x7F do not turn negative,
        // which keeps both the comparison and the nibble indexes within 0..15.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) *os << c;
        else *os << "\\x" << hex[b >> 4] << hex[b & 15];
    }
    *os << ']';
}

class Label : public testing::TestWithParam<LabelFall> {};

// A Groesse is built straight from the row and only its label is compared; the pixel values matter
// only in rows whose name is blank.
TEST_P(Label, ausNameOderGrenze) {
    const LabelFall& f = GetParam();
    const Groesse g{f.name, f.grenze, f.px, f.px2};
    EXPECT_EQ(g.ordnername(), f.label);
}

// Names are written with escapes so that every white-space and control character is visible.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, Label,
    testing::Values(
        // white space at the ends, and white space that is also a control character
        LabelFall{"  Web  ", Grenze::voll, 0, {}, "Web"},
        LabelFall{"Tab\tzeile", Grenze::voll, 0, {}, "Tab-zeile"},
        LabelFall{"\tWeb\n", Grenze::voll, 0, {}, "-Web-"},
        LabelFall{"\vWeb\f\r", Grenze::voll, 0, {}, "-Web--"},
        LabelFall{"Web\u0085", Grenze::voll, 0, {}, "Web-"},
        LabelFall{"\u00A0Web", Grenze::voll, 0, {}, "Web"},
        LabelFall{"\u3000\u1680Web\u2028\u2029\u202F\u205F\u2000", Grenze::voll, 0, {}, "Web"},
        LabelFall{"\u200AWeb\u2001\u000B", Grenze::voll, 0, {}, "Web\u2001-"},
        // the zero width space is no white space
        LabelFall{"\u200BWeb", Grenze::voll, 0, {}, "\u200BWeb"},
        // the characters that cannot stand in a file name
        LabelFall{"a/b", Grenze::voll, 0, {}, "a-b"},
        LabelFall{"C:\\x", Grenze::voll, 0, {}, "C--x"},
        LabelFall{"Größe?", Grenze::voll, 0, {}, "Größe-"},
        LabelFall{"a*b\"c<d>e|f", Grenze::voll, 0, {}, "a-b-c-d-e-f"},
        LabelFall{"\u0001", Grenze::lange_kante, 5, {}, "-"},
        LabelFall{std::string("x\0y", 3), Grenze::voll, 0, {}, "x-y"},
        LabelFall{"a\u007Fb\u0080c\u009Fd\u00A1", Grenze::voll, 0, {}, "a-b-c-d\u00A1"},
        LabelFall{"日本 Straße", Grenze::voll, 0, {}, "日本 Straße"},
        LabelFall{"a\xFF\xC3", Grenze::voll, 0, {}, "a\xFF\xC3"}, // bytes of no character stay
        // dots at the end
        LabelFall{"Web...", Grenze::voll, 0, {}, "Web"},
        LabelFall{"Web .", Grenze::voll, 0, {}, "Web "},
        LabelFall{"...", Grenze::breite, 9, {}, "Größe"},
        LabelFall{" .. ", Grenze::breite, 9, {}, "Größe"},
        LabelFall{".klein", Grenze::voll, 0, {}, ".klein"},
        LabelFall{"a.b. ", Grenze::voll, 0, {}, "a.b"}, LabelFall{"?.", Grenze::voll, 0, {}, "-"},
        // blank names: generated from the limit
        LabelFall{"   ", Grenze::lange_kante, 2048, {}, "Lange Kante 2048"},
        LabelFall{"\u0085", Grenze::kurze_kante, 1, {}, "Kurze Kante 1"},
        LabelFall{"\u2003\t", Grenze::breite, 800, {}, "Breite 800"},
        LabelFall{"", Grenze::lange_kante, 0, {}, "Lange Kante 0"},
        LabelFall{"", Grenze::hoehe, 4294967295u, {}, "Höhe 4294967295"},
        LabelFall{"", Grenze::beide_kanten, 1920, {}, "1920 × 1920"},
        LabelFall{"", Grenze::beide_kanten, 1920, 1080, "1920 × 1080"},
        LabelFall{"", Grenze::beide_kanten, 7, 0, "7 × 0"},
        LabelFall{"", Grenze::voll, 1234, 5, "Volle Größe"},
        LabelFall{"", Grenze::breite, 1920, 1080, "Breite 1920"}));

// Whatever the name, a label made from it is one file-name component.
TEST(LabelRegel, istImmerEinDateinamensteil) {
    // The blocks mix ASCII letters, multibyte UTF-8, dots, spaces, control bytes, every character
    // the table replaces, and a lone 0xFF and a cut-off multibyte sequence.
    const std::string bausteine[] = {
        "a",    "Z",    "ß",      "日",     ".",      "..",     " ",      "\t",   "\n",      "\r",
        "\x01", "\x7F", "\u0085", "\u0090", "\u00A0", "\u2003", "\u3000", "/",    "\\",      ":",
        "*",    "?",    "\"",     "<",      ">",      "|",      "-",      "\xFF", "\xE2\x80"};
    // With a fixed seed, every run builds the same 5000 names, so a failure can be reproduced.
    std::mt19937 zufall(5);
    for (int runde = 0; runde < 5000; ++runde) {
        std::string name;
        // Each name has 0 to 7 blocks; zero blocks gives the empty name, whose label must still be
        // non-empty.
        const std::size_t n = zufall() % 8;
        for (std::size_t i = 0; i < n; ++i) name += bausteine[zufall() % std::size(bausteine)];
        const std::string label = Groesse{name, Grenze::breite, 10, {}}.ordnername();
        // Any failure below reports the name that produced it.
        SCOPED_TRACE(testing::PrintToString(name));
        ASSERT_FALSE(label.empty());
        // These are the same characters that the table cases expect to become '-'.
        EXPECT_EQ(label.find_first_of("/\\:*?\"<>|"), std::string::npos);
        EXPECT_TRUE(std::none_of(label.begin(), label.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        }));
        EXPECT_EQ(label.find("\u0085"), std::string::npos);
        // The checks on the last and first characters match the table: trailing dots are dropped,
        // and leading white space is trimmed, including multibyte spaces.
        EXPECT_NE(label.back(), '.');
        EXPECT_NE(label.front(), ' ');
        EXPECT_FALSE(label.starts_with("\u00A0") || label.starts_with("\u2003") ||
                     label.starts_with("\u3000"));
    }
}

// The expected target is nullopt when the case expects that no scaling happens.
struct MassFall {
    Masse quelle;
    Grenze grenze;
    std::uint32_t px;
    std::optional<std::uint32_t> px2;
    std::optional<Masse> ziel;
};

// Only the source size, the limit and the first pixel value are printed; px2 and the expected
// result stay out of the parameter text.
void PrintTo(const MassFall& f, std::ostream* os) {
    *os << f.quelle.breite << "x" << f.quelle.hoehe << " grenze " << int(f.grenze) << " px "
        << f.px;
}

class Zielmasse : public testing::TestWithParam<MassFall> {};

TEST_P(Zielmasse, nachGrenze) {
    const MassFall& f = GetParam();
    // The name is empty because only the limit and its pixel values feed `zielmasse`.
    EXPECT_EQ(zielmasse(Groesse{"", f.grenze, f.px, f.px2}, f.quelle), f.ziel);
}

// Worked cases: for 4000x3000 with a long edge of 2000 the factor is 0.5, giving 2000x1500. A
// short edge of 2000 gives the factor 2/3, and 4000·2/3 = 2666.67 becomes 2667. For 10x5 with a
// long edge of 5, the short edge is 2.5 and rounds up to 3. A limit that does not shrink the
// image, a zero value, `voll` or an empty source gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, Zielmasse,
    testing::Values(
        MassFall{{4000, 3000}, Grenze::lange_kante, 2000, {}, Masse{2000, 1500}},
        MassFall{{4000, 3000}, Grenze::kurze_kante, 2000, {}, Masse{2667, 2000}},
        MassFall{{4000, 3000}, Grenze::beide_kanten, 1000, 1000, Masse{1000, 750}},
        MassFall{{3000, 4000}, Grenze::beide_kanten, 1920, {}, Masse{1440, 1920}},
        MassFall{{4000, 3000}, Grenze::hoehe, 1500, {}, Masse{2000, 1500}},
        MassFall{{10, 5}, Grenze::lange_kante, 5, {}, Masse{5, 3}},           // 2.5 goes up
        MassFall{{40000, 32}, Grenze::lange_kante, 1000, {}, Masse{1000, 1}}, // 0.8 and below: 1
        MassFall{{64000, 32}, Grenze::breite, 1000, {}, Masse{1000, 1}},
        MassFall{{4000, 3000}, Grenze::breite, 4000, {}, std::nullopt},
        MassFall{{4000, 3000}, Grenze::breite, 5000, {}, std::nullopt},
        MassFall{{4000, 3000}, Grenze::lange_kante, 0, {}, std::nullopt},
        MassFall{{4000, 3000}, Grenze::beide_kanten, 1000, 0, std::nullopt},
        MassFall{{4000, 3000}, Grenze::voll, 10, {}, std::nullopt},
        MassFall{{0, 0}, Grenze::lange_kante, 10, {}, std::nullopt}));

} // namespace
} // namespace groesse
