// The text layer in the built-in font: sizes, kerning, trimming, missing characters, coverage.
#include "intern.h"
#include "wasserzeichen/wasserzeichen.h"
#include "text/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using wasserzeichen::Ebene;
using wasserzeichen::text_ebene;

float hoechste_deckung(const Ebene& ebene) {
    float hoechste = 0;
    for (const auto& p : ebene.pixel) hoechste = std::max(hoechste, p[3]);
    return hoechste;
}

// Alpha of one layer column, summed over all rows.
float spalten_deckung(const Ebene& ebene, std::size_t x) {
    float summe = 0;
    for (std::size_t y = 0; y < ebene.hoehe; ++y) summe += ebene.pixel[y * ebene.breite + x][3];
    return summe;
}

TEST(TextEbene, HoeheFolgtDerSchriftgroesseMitUntergrenzeSechs) {
    struct Fall {
        float groesse;
        std::size_t hoehe;
    };
    // 50 gives 53: the single-precision products come to slightly more than 50.
    for (const Fall fall :
         {Fall{6, 8}, {7, 9}, {24, 26}, {32, 34}, {48, 50}, {50, 53}, {3, 8}, {0, 8}}) {
        const auto ebene = text_ebene("Foto", true, fall.groesse);
        ASSERT_TRUE(ebene) << fall.groesse;
        EXPECT_EQ(ebene->hoehe, fall.hoehe) << fall.groesse;
    }
}

TEST(TextEbene, FotoBeiZweiunddreissig) {
    for (const bool weiss : {true, false}) {
        const auto ebene = text_ebene("Foto", weiss, 32);
        ASSERT_TRUE(ebene);
        EXPECT_EQ(ebene->breite, 71u);
        EXPECT_EQ(ebene->hoehe, 34u);
        ASSERT_EQ(ebene->pixel.size(), 71u * 34u);
        const float farbe = weiss ? 255.0f : 0.0f;
        for (const auto& p : ebene->pixel) {
            ASSERT_EQ(p[0], farbe);
            ASSERT_EQ(p[1], farbe);
            ASSERT_EQ(p[2], farbe);
            ASSERT_GE(p[3], 0.0f);
            ASSERT_LE(p[3], 1.0f);
        }
        // Bold strokes are several pixels wide at this size: some cells are fully covered.
        EXPECT_EQ(hoechste_deckung(*ebene), 1.0f);
    }
}

TEST(TextEbene, KerningAusDerKernTabelle) {
    // A V pair of -139 units pulls the V in: 45 pixels without it.
    const auto av = text_ebene("AV", true, 32);
    ASSERT_TRUE(av);
    EXPECT_EQ(av->breite, 43u);
    // H H is no pair of the table: two advances of 1714 units, ceil(2 × 1714 × 32 / 2384) + 2.
    const auto hh = text_ebene("HH", true, 32);
    ASSERT_TRUE(hh);
    EXPECT_EQ(hh->breite, 49u);
}

TEST(TextEbene, LeerraumAmRandZaehltNicht) {
    const auto bloss = text_ebene("Foto", false, 20);
    ASSERT_TRUE(bloss);
    for (const char* text : {"  Foto  ", "\tFoto\n",
                             "\xe3\x80\x80"
                             "Foto\xc2\xa0",
                             "\xe2\x80\x83"
                             "Foto"}) {
        const auto mit = text_ebene(text, false, 20);
        ASSERT_TRUE(mit) << text;
        EXPECT_EQ(mit->breite, bloss->breite) << text;
        EXPECT_EQ(mit->hoehe, bloss->hoehe) << text;
        EXPECT_EQ(mit->pixel, bloss->pixel) << text;
    }
    for (const char* leer : {"", "   ", "\t\n\r", "\xe3\x80\x80\xc2\xa0\xe2\x80\xa8"}) {
        EXPECT_FALSE(text_ebene(leer, true, 20)) << leer;
    }
}

TEST(TextEbene, FehlendeZeichenZeichnenGlyphNull) {
    // U+4E2D is not in the font: the missing-character box, 1229 units wide.
    const auto han = text_ebene("\xe4\xb8\xad", true, 32);
    ASSERT_TRUE(han);
    EXPECT_EQ(han->breite, static_cast<std::size_t>(std::ceil(1229.0f * (32.0f / 2384.0f))) + 2);
    EXPECT_GT(hoechste_deckung(*han), 0.9f);
    // Any other missing character (a private-use one) draws the same box.
    const auto privat = text_ebene("\xee\x80\x80", true, 32);
    ASSERT_TRUE(privat);
    EXPECT_EQ(privat->pixel, han->pixel);
    // Tab and line feed inside the text are characters like any other: the font lacks them.
    const auto tab = text_ebene("a\tb", true, 32);
    const auto zeilenende = text_ebene("a\nb", true, 32);
    const auto mit_han = text_ebene(
        "a\xe4\xb8\xad"
        "b",
        true, 32);
    ASSERT_TRUE(tab && zeilenende && mit_han);
    EXPECT_EQ(tab->pixel, mit_han->pixel);
    EXPECT_EQ(zeilenende->pixel, mit_han->pixel);
}

TEST(TextEbene, ZeichenJenseitsDerBmpUeberDie32BitTabelle) {
    // U+1F600 exists in the font (2135 units), so it is neither glyph 0 nor the 1229-unit box.
    const auto lachen = text_ebene("\xf0\x9f\x98\x80", true, 32);
    const auto box = text_ebene("\xe4\xb8\xad", true, 32);
    ASSERT_TRUE(lachen && box);
    EXPECT_EQ(lachen->breite, static_cast<std::size_t>(std::ceil(2135.0f * (32.0f / 2384.0f))) + 2);
    EXPECT_NE(lachen->breite, box->breite);
}

TEST(TextEbene, ZweiLeerzeichenRueckenZweimalVorUndZeichnenNichts) {
    const auto eins = text_ebene("a b", true, 32);
    const auto zwei = text_ebene("a  b", true, 32);
    ASSERT_TRUE(eins && zwei);
    // One more space advance of 713 units, 9.57 pixels, so 9 or 10 more columns.
    EXPECT_GE(zwei->breite, eins->breite + 9);
    EXPECT_LE(zwei->breite, eins->breite + 10);
    // Between the a and the b lies a stretch of empty columns at least one space wide.
    std::size_t laengste_luecke = 0, luecke = 0;
    for (std::size_t x = 0; x < zwei->breite; ++x) {
        luecke = spalten_deckung(*zwei, x) == 0.0f ? luecke + 1 : 0;
        if (x > 5 && x + 5 < zwei->breite) laengste_luecke = std::max(laengste_luecke, luecke);
    }
    EXPECT_GE(laengste_luecke, 12u);
}

// The I and the em dash of the built-in font are plain rectangles, so their coverage is known
// exactly: full cells inside, the covered fraction in the cells that their edges cut. This pins
// the grid, its offsets and the direction of y; the dash at 1500 pixels is wider than one of the
// rasteriser's tiles.
TEST(TextEbene, DeckungEinesRechtecksNachFlaeche) {
    FT_Library bibliothek = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&bibliothek), 0);
    FT_Face gesicht = nullptr;
    const auto daten = wasserzeichen::intern::schrift_daten();
    ASSERT_EQ(FT_New_Memory_Face(bibliothek, daten.data(), static_cast<FT_Long>(daten.size()), 0,
                                 &gesicht),
              0);
    struct Fall {
        char32_t zeichen;
        const char* utf8;
        float s;
    };
    for (const Fall fall : {Fall{U'I', "I", 13.7f},
                            {U'I', "I", 32.0f},
                            {U'I', "I", 57.3f},
                            {U'\u2014', "\xe2\x80\x94", 1500.0f}}) {
        ASSERT_EQ(
            FT_Load_Glyph(gesicht, FT_Get_Char_Index(gesicht, fall.zeichen), FT_LOAD_NO_SCALE), 0);
        ASSERT_EQ(gesicht->glyph->outline.n_points, 4);
        FT_BBox box;
        FT_Outline_Get_CBox(&gesicht->glyph->outline, &box);

        const float s = fall.s;
        const auto ebene = text_ebene(fall.utf8, true, s);
        ASSERT_TRUE(ebene);
        const float k = s / 2384.0f;
        // Edges in layer pixels: the glyph sits at x 0 with its baseline at 1901 k.
        const float links = static_cast<float>(box.xMin) * k,
                    rechts = static_cast<float>(box.xMax) * k;
        const float oben = 1901.0f * k - static_cast<float>(box.yMax) * k;
        const float unten = 1901.0f * k - static_cast<float>(box.yMin) * k;
        float summe = 0;
        for (const auto& p : ebene->pixel) summe += p[3];
        EXPECT_NEAR(summe, (rechts - links) * (unten - oben),
                    0.02f * (rechts - links) * (unten - oben))
            << s;
        // A row in the middle: the left edge cell is covered by the part right of the edge, and
        // every cell between the edges fully.
        const std::size_t mitte = static_cast<std::size_t>((oben + unten) / 2);
        const std::size_t erste = static_cast<std::size_t>(links);
        const std::size_t letzte = static_cast<std::size_t>(rechts);
        const auto deckung = [&](std::size_t x, std::size_t y) {
            return ebene->pixel[y * ebene->breite + x][3];
        };
        EXPECT_NEAR(deckung(erste, mitte), 1.0f - (links - std::floor(links)), 1.5f / 64) << s;
        for (std::size_t x = erste + 1; x < letzte; ++x)
            ASSERT_EQ(deckung(x, mitte), 1.0f) << s << " " << x;
        EXPECT_NEAR(deckung(letzte, mitte), rechts - std::floor(rechts), 1.5f / 64) << s;
        if (erste > 0) {
            EXPECT_EQ(deckung(erste - 1, mitte), 0.0f) << s;
        }
        // A column in the middle: the top edge cell is covered by the part below the edge.
        const std::size_t spalte = static_cast<std::size_t>((links + rechts) / 2);
        const std::size_t zeile = static_cast<std::size_t>(oben);
        EXPECT_NEAR(deckung(spalte, zeile), 1.0f - (oben - std::floor(oben)), 1.5f / 64) << s;
        EXPECT_EQ(deckung(spalte, zeile + 1), 1.0f) << s;
        EXPECT_EQ(deckung(spalte, zeile - 1), 0.0f) << s;
        const std::size_t unterste = static_cast<std::size_t>(unten);
        EXPECT_NEAR(deckung(spalte, unterste), unten - std::floor(unten), 1.5f / 64) << s;
    }
    FT_Done_Face(gesicht);
    FT_Done_FreeType(bibliothek);
}

TEST(TextEbene, UngueltigesUtf8WirdErsatzzeichen) {
    EXPECT_EQ(text::codepunkte("a\xff"
                               "b\xc3"),
              std::u32string(U"a\uFFFDb\uFFFD"));
    EXPECT_EQ(text::codepunkte("\xed\xa0\x80"), std::u32string(U"\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(text::codepunkte("\xc0\xaf"), std::u32string(U"\uFFFD\uFFFD"));
    EXPECT_EQ(text::codepunkte("\xc3\xa4\xf0\x9f\x98\x80"), std::u32string(U"\u00e4\U0001F600"));
    const auto ebene = text_ebene("\xff\xfe", true, 10);
    ASSERT_TRUE(ebene);
}

TEST(TextEbene, RahmenHaeltZuGrosseEbenenAuf) {
    const auto ganz = text_ebene("Foto", true, 32);
    ASSERT_TRUE(ganz);
    using wasserzeichen::intern::Rahmen;
    EXPECT_FALSE(wasserzeichen::intern::text_ebene("Foto", true, 32, Rahmen{71, 1000}));
    EXPECT_FALSE(wasserzeichen::intern::text_ebene("Foto", true, 32, Rahmen{1000, 34}));
    const auto knapp = wasserzeichen::intern::text_ebene("Foto", true, 32, Rahmen{72, 35});
    ASSERT_TRUE(knapp);
    EXPECT_EQ(knapp->pixel, ganz->pixel);
    // A text far too long for any image stops before a pixel is allocated.
    EXPECT_FALSE(
        wasserzeichen::intern::text_ebene(std::string(200000, 'W'), true, 500, Rahmen{4000, 3000}));
}

} // namespace
