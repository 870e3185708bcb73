// Placement and blending: size and opacity clamps, the strict fit test, margins, the nine
// positions, the blend on colour and gray images, and a real photo.
#include "hilfen.h"
#include "png_datei.h"
#include "wasserzeichen/wasserzeichen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using wasserzeichen::anwenden;
using wasserzeichen::Stelle;
using wasserzeichen::Wasserzeichen;

// Holds a row-major image with interleaved channels: one byte per pixel for gray, three for
// colour. Pixel (x, y) starts at byte (y × breite + x) × kanaele().
struct Bild {
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    bool grau = false;
    std::vector<std::uint8_t> pixel;

    // Fills every channel of every pixel with wert. A uniform background makes any byte the
    // watermark touches show up as a change.
    Bild(std::size_t b, std::size_t h, bool g, std::uint8_t wert)
        : breite(b), hoehe(h), grau(g), pixel(b * h * (g ? 1 : 3), wert) {}
    std::size_t kanaele() const { return grau ? 1 : 3; }
    // Returns a pointer to the first channel of pixel (x, y). x must be below breite and y below
    // hoehe, because there is no range check.
    const std::uint8_t* bei(std::size_t x, std::size_t y) const {
        return pixel.data() + (y * breite + x) * kanaele();
    }
    // Hands the buffer, the size and the channel kind to anwenden, which draws in place. Its
    // result is passed through: false means nothing was drawn.
    bool zeichnen(const Wasserzeichen& wz) {
        return anwenden({pixel, breite, hoehe, bild::kanaele(grau)}, wz);
    }
};

// The generator is always seeded with 7, so two calls with the same size and kind give identical
// bytes. The concurrency test relies on this when it compares its serial and parallel images.
Bild rauschen(std::size_t breite, std::size_t hoehe, bool grau) {
    Bild bild(breite, hoehe, grau, 0);
    std::mt19937 zufall(7);
    for (auto& b : bild.pixel) b = static_cast<std::uint8_t>(zufall());
    return bild;
}

struct Rechteck {
    // x0 set to SIZE_MAX marks a rectangle that has seen no pixel. The first changed pixel
    // replaces all four bounds through min and max.
    std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0; // inclusive
    bool leer() const { return x0 == SIZE_MAX; }
};

// The smallest rectangle holding every changed pixel.
Rechteck veraendert(const Bild& vorher, const Bild& nachher) {
    Rechteck r;
    // Compares every channel of each pixel. A pixel counts as changed if any one of its channels
    // differs.
    for (std::size_t y = 0; y < vorher.hoehe; ++y)
        for (std::size_t x = 0; x < vorher.breite; ++x)
            if (!std::equal(vorher.bei(x, y), vorher.bei(x, y) + vorher.kanaele(),
                            nachher.bei(x, y))) {
                r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
                r.x1 = std::max(r.x1, x), r.y1 = std::max(r.y1, y);
            }
    return r;
}

// Each test gets its own temporary folder, named from the process id and the test name. Test
// processes running side by side therefore never write the same logo files.
class Platzierung : public ::testing::Test {
protected:
    void SetUp() override {
        ordner_ = fs::path(::testing::TempDir()) /
                  ("wz_platz_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same process id and test name left behind,
        // before the folder is created afresh.
        fs::remove_all(ordner_);
        fs::create_directories(ordner_);
    }
    void TearDown() override { fs::remove_all(ordner_); }

    // An opaque logo of one colour and the given pixel count, so layers are exact rectangles.
    std::string logo(std::uint32_t w, std::uint32_t h,
                     std::array<std::uint8_t, 4> farbe = {255, 255, 255, 255}) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < w * h; ++i)
            bytes.insert(bytes.end(), farbe.begin(), farbe.end());
        // The counter gives each logo within one test its own file name. A second logo() call
        // therefore never overwrites a file an earlier Wasserzeichen still points to.
        const fs::path pfad = ordner_ / ("logo" + std::to_string(zaehler_++) + ".png");
        EXPECT_TRUE(testhilfe::png_schreiben(pfad, testhilfe::rgba(w, h, bytes)));
        return pfad.string();
    }
    static Wasserzeichen mit_logo(const std::string& pfad, float groesse, Stelle stelle,
                                  float deckkraft = 1.0f) {
        Wasserzeichen wz;
        wz.logo = pfad;
        wz.groesse = groesse;
        wz.stelle = stelle;
        wz.deckkraft = deckkraft;
        return wz;
    }

    fs::path ordner_;
    int zaehler_ = 0;
};

// The margin is 3 % of the shorter edge, rounded. 16 × 0.03 = 0.48 gives 0, 17 gives 0.51 so 1, 83
// gives 2.49 so 2, 84 gives 2.52 so 3, and 1080 gives 32.4 so 32.
TEST_F(Platzierung, RandAusDerKuerzerenKante) {
    struct Fall {
        std::size_t kante, rand, ebene;
    };
    const std::string punkt = logo(1, 1);
    // groesse 0.5 gives layers of 4 (16 to 84 pixels), 20 (1000) and 20 (1080: 5.4 rounds to 5).
    for (const Fall fall : {Fall{16, 0, 4},
                            {17, 1, 4},
                            {50, 2, 4},
                            {83, 2, 4},
                            {84, 3, 4},
                            {1000, 30, 20},
                            {1080, 32, 20}}) {
        // One corner per side checks the margin at both ends of each axis.
        for (const Stelle stelle : {Stelle::oben_links, Stelle::unten_rechts}) {
            Bild bild(fall.kante, fall.kante, false, 0);
            const Bild vorher = bild;
            ASSERT_TRUE(bild.zeichnen(mit_logo(punkt, 0.5f, stelle))) << fall.kante;
            const Rechteck r = veraendert(vorher, bild);
            const std::size_t erwartet =
                stelle == Stelle::oben_links ? fall.rand : fall.kante - fall.ebene - fall.rand;
            EXPECT_EQ(r.x0, erwartet) << fall.kante;
            EXPECT_EQ(r.y0, erwartet) << fall.kante;
            // Only the width is checked. The logo is a square single pixel, so the height follows.
            EXPECT_EQ(r.x1 - r.x0 + 1, fall.ebene) << fall.kante;
        }
    }
}

// Centred positions use integer halves of the free space: (1001 − 100) / 2 = 450 and (601 − 40) /
// 2 = 280. The far edges are 1001 − 100 − 18 = 883 and 601 − 40 − 18 = 543.
TEST_F(Platzierung, NeunStellen) {
    // 1001 × 601: margin round(18.03) = 18; a 5 × 2 logo at pixel size 25.0 gives 100 × 40.
    const std::string flaeche = logo(5, 2);
    struct Fall {
        Stelle stelle;
        std::size_t x, y;
    };
    for (const Fall fall : {Fall{Stelle::oben_links, 18, 18},
                            {Stelle::oben, 450, 18},
                            {Stelle::oben_rechts, 883, 18},
                            {Stelle::links, 18, 280},
                            {Stelle::mitte, 450, 280},
                            {Stelle::rechts, 883, 280},
                            {Stelle::unten_links, 18, 543},
                            {Stelle::unten, 450, 543},
                            {Stelle::unten_rechts, 883, 543}}) {
        // A background of 40 under a white opaque logo means every covered pixel changes, so the
        // changed rectangle is exactly the layer.
        Bild bild(1001, 601, false, 40);
        const Bild vorher = bild;
        ASSERT_TRUE(bild.zeichnen(mit_logo(flaeche, 4.16f, fall.stelle)));
        const Rechteck r = veraendert(vorher, bild);
        EXPECT_EQ(r.x0, fall.x) << static_cast<int>(fall.stelle);
        EXPECT_EQ(r.y0, fall.y) << static_cast<int>(fall.stelle);
        EXPECT_EQ(r.x1 + 1 - r.x0, 100u);
        EXPECT_EQ(r.y1 + 1 - r.y0, 40u);
    }
}

TEST_F(Platzierung, BreiteEbeneAnDenKantenUndStrengerPasstest) {
    // Shorter edge 110: margin 3; pixel size 27.06 gives a 108 × 108 layer.
    const std::string punkt = logo(1, 1);
    struct Fall {
        std::size_t breite, hoehe;
        Stelle stelle;
        std::size_t x0, y0;
        std::optional<std::size_t> x1, y1; // checked where set
    };
    for (const Fall& fall : {
             // When the margin no longer fits, the layer is pushed to the image edge at 0 instead
             // of a negative coordinate. The other axis keeps its margin: 1000 − 108 − 3 = 889.
             Fall{110, 1000, Stelle::unten_rechts, 0, 889, {}, {}}, // 110 − 108 − 3 is negative
             Fall{1000, 110, Stelle::unten_rechts, 889, 0, {}, {}},
             // Top left at the margin: the layer is cut at the image's right edge.
             Fall{110, 1000, Stelle::oben_links, 3, 3, 109, 110},
         }) {
        Bild bild(fall.breite, fall.hoehe, false, 0);
        const Bild vorher = bild;
        ASSERT_TRUE(bild.zeichnen(mit_logo(punkt, 24.6f, fall.stelle)));
        const Rechteck r = veraendert(vorher, bild);
        SCOPED_TRACE(testing::Message()
                     << fall.breite << "x" << fall.hoehe << " " << static_cast<int>(fall.stelle));
        EXPECT_EQ(r.x0, fall.x0);
        EXPECT_EQ(r.y0, fall.y0);
        if (fall.x1) {
            EXPECT_EQ(r.x1, *fall.x1);
        }
        if (fall.y1) {
            EXPECT_EQ(r.y1, *fall.y1);
        }
    }
    // groesse 25 of 108 is 27: a layer of 108 exactly as wide, or exactly as high, is not drawn.
    for (const auto& [breite, hoehe, passt] :
         {std::tuple{108, 1000, false}, {109, 1000, true}, {1000, 108, false}, {1000, 109, true}}) {
        // Background 9 under white makes any drawn pixel visible to veraendert.
        Bild bild(static_cast<std::size_t>(breite), static_cast<std::size_t>(hoehe), false, 9);
        const Bild vorher = bild;
        // Refusal is reported twice: zeichnen returns false and the buffer stays untouched.
        EXPECT_EQ(bild.zeichnen(mit_logo(punkt, 25.0f, Stelle::mitte)), passt)
            << breite << "x" << hoehe;
        EXPECT_EQ(veraendert(vorher, bild).leer(), !passt);
    }
}

TEST_F(Platzierung, DeckkraftUndGroesseWerdenBegrenzt) {
    const std::string weiss = logo(1, 1);
    struct Fall {
        float deckkraft;
        std::uint8_t wert;
    };
    // White over 100: 255 × o + 100 × (1 − o), rounded.
    for (const Fall fall :
         {Fall{0.0f, 108}, {-3.0f, 108}, {0.05f, 108}, {0.6f, 193}, {1.0f, 255}, {2.0f, 255}}) {
        Bild bild(200, 200, false, 100);
        ASSERT_TRUE(bild.zeichnen(mit_logo(weiss, 10.0f, Stelle::mitte, fall.deckkraft)));
        // Pixel (100, 100) is the image centre, so a layer placed at mitte covers it.
        EXPECT_EQ(bild.bei(100, 100)[0], fall.wert) << fall.deckkraft;
    }

    // 0.1 percent is used as 0.5, and 80 as 50.
    auto zeichne = [&](float groesse) {
        Bild bild(4000, 4000, true, 50);
        (void)bild.zeichnen(mit_logo(weiss, groesse, Stelle::oben_links));
        return bild.pixel;
    };
    EXPECT_EQ(zeichne(0.1f), zeichne(0.5f));
    EXPECT_NE(zeichne(0.5f), zeichne(1.0f));
    auto text = [](float groesse) {
        Bild bild(400, 200, false, 50);
        Wasserzeichen wz;
        wz.text = ".";
        wz.groesse = groesse;
        EXPECT_TRUE(bild.zeichnen(wz));
        return bild.pixel;
    };
    // Equal images for 80 and 50 but different ones for 40 show that sizes above 50 are cut to 50.
    EXPECT_EQ(text(80.0f), text(50.0f));
    EXPECT_NE(text(50.0f), text(40.0f));
}

// The blend factor is 128 / 255 × 0.6 = 0.30118. Red becomes 200 × 0.30118 + 10 × 0.69882 = 67.2,
// so 67. Green comes to 37.1, so 37, and blue to 22.05, so 22.
TEST_F(Platzierung, MischungAufFarbUndGraubildern) {
    // Colour (200, 100, 50) at alpha 128/255 and opacity 0.6 over 10: a = 0.30118.
    const std::string halb = logo(1, 1, {200, 100, 50, 128});
    Bild farbe(100, 100, false, 10);
    ASSERT_TRUE(farbe.zeichnen(mit_logo(halb, 10.0f, Stelle::oben_links, 0.6f)));
    EXPECT_EQ(farbe.bei(10, 10)[0], 67);
    EXPECT_EQ(farbe.bei(10, 10)[1], 37);
    EXPECT_EQ(farbe.bei(10, 10)[2], 22);

    // Gray images take the layer's luma: (0.299 × 200 + 0.587 × 100) + 0.114 × 50 = 124.2.
    const std::string voll = logo(1, 1, {200, 100, 50, 255});
    Bild grau(100, 100, true, 10);
    ASSERT_TRUE(grau.zeichnen(mit_logo(voll, 10.0f, Stelle::oben_links)));
    // A fully opaque logo at opacity 1 replaces the pixel outright: 124.2 rounds to 124.
    EXPECT_EQ(grau.bei(10, 10)[0], 124);
    Bild bunt(100, 100, false, 10);
    ASSERT_TRUE(bunt.zeichnen(mit_logo(voll, 10.0f, Stelle::oben_links)));
    // On a colour image the same opaque logo leaves its own three channel values with no luma
    // conversion.
    EXPECT_EQ(bunt.bei(10, 10)[0], 200);
    EXPECT_EQ(bunt.bei(10, 10)[1], 100);
    EXPECT_EQ(bunt.bei(10, 10)[2], 50);
}

TEST_F(Platzierung, TextLaesstUnbedecktePixelExaktStehen) {
    // At opacity 1 a fully covered pixel takes the text colour; uncovered ones keep their bytes.
    for (const bool grau : {false, true}) {
        for (const bool weiss : {true, false}) {
            Bild bild = rauschen(600, 400, grau);
            const Bild vorher = bild;
            Wasserzeichen wz;
            wz.text = "Foto";
            wz.weiss = weiss;
            wz.deckkraft = 1.0f;
            wz.groesse = 8.0f; // 32 pixels of 400
            wz.stelle = Stelle::oben_links;
            ASSERT_TRUE(bild.zeichnen(wz));
            // The layer is rebuilt at 8 % of the shorter edge, 400. It must match, pixel for
            // pixel, the layer anwenden draws, or the per-pixel alpha lookup below would be
            // misaligned.
            const auto ebene = wasserzeichen::text_ebene("Foto", weiss, 8.0f / 100.0f * 400.0f);
            ASSERT_TRUE(ebene);
            const std::size_t rand = 12; // round(400 × 0.03)
            std::size_t voll = 0;
            for (std::size_t y = 0; y < bild.hoehe; ++y) {
                for (std::size_t x = 0; x < bild.breite; ++x) {
                    const bool innen = x >= rand && y >= rand && x < rand + ebene->breite &&
                                       y < rand + ebene->hoehe;
                    // Pixels outside the layer count as alpha 0, so they must keep their bytes
                    // exactly.
                    const float alpha =
                        innen ? ebene->pixel[(y - rand) * ebene->breite + (x - rand)][3] : 0.0f;
                    for (std::size_t k = 0; k < bild.kanaele(); ++k) {
                        const std::uint8_t alt = vorher.bei(x, y)[k], neu = bild.bei(x, y)[k];
                        if (alpha == 0.0f) {
                            ASSERT_EQ(neu, alt) << x << "," << y;
                        } else if (alpha == 1.0f) {
                            ASSERT_EQ(neu, weiss ? 255 : 0);
                            ++voll;
                        } else {
                            // Partly covered pixels may only move toward the text colour: up for
                            // white, down for black.
                            ASSERT_TRUE(weiss ? neu >= alt : neu <= alt);
                        }
                    }
                }
            }
            // Requires enough fully covered channels that the loop cannot pass merely because the
            // text never reached alpha 1.
            EXPECT_GT(voll, 100u);
        }
    }
}

TEST_F(Platzierung, WahlDerEbeneUndNichtsZuZeichnen) {
    Wasserzeichen wz;
    wz.text = "Foto";
    wz.deckkraft = 1.0f;
    const Bild leer(800, 600, false, 128);

    // An empty logo path behaves exactly like no logo: the text is drawn and the bytes are
    // identical.
    wz.logo = "";
    Bild mit_leerem_logo = leer;
    EXPECT_TRUE(mit_leerem_logo.zeichnen(wz)); // an empty logo leaves the text in use
    wz.logo.reset();
    Bild ohne_logo = leer;
    EXPECT_TRUE(ohne_logo.zeichnen(wz));
    EXPECT_EQ(mit_leerem_logo.pixel, ohne_logo.pixel);

    // A logo that cannot be read draws nothing; the text does not stand in for it.
    wz.logo = (ordner_ / "fehlt.png").string();
    Bild fehlt = leer;
    // An unreadable logo file makes anwenden return false without falling back to the text.
    EXPECT_FALSE(fehlt.zeichnen(wz));
    EXPECT_EQ(fehlt.pixel, leer.pixel);

    wz.logo.reset();
    wz.text = "   ";
    Bild leerzeichen = leer;
    // Text of spaces alone gives no layer, so nothing is drawn.
    EXPECT_FALSE(leerzeichen.zeichnen(wz));
    EXPECT_EQ(leerzeichen.pixel, leer.pixel);

    // A buffer that is not exactly the image is left alone.
    wz.text = "Foto";
    // The buffer is one byte short of 800 × 600 × 3. anwenden must refuse it and write none of its
    // bytes.
    std::vector<std::uint8_t> kurz(800 * 600 * 3 - 1, 128);
    EXPECT_FALSE(anwenden({kurz, 800, 600, bild::Kanaele::rgb}, wz));
    EXPECT_TRUE(std::all_of(kurz.begin(), kurz.end(), [](std::uint8_t b) { return b == 128; }));
    std::vector<std::uint8_t> nichts;
    EXPECT_FALSE(anwenden({nichts, 0, 0, bild::Kanaele::rgb}, wz));
    // An empty buffer with a width of SIZE_MAX must also be refused, since width times height
    // times channels cannot equal a size of 0.
    EXPECT_FALSE(anwenden({nichts, SIZE_MAX, 2, bild::Kanaele::rgb}, wz));
}

TEST_F(Platzierung, GleichzeitigeAufrufeTeilenNichts) {
    // Workers watermark their own outputs at the same time; each must get the serial result.
    const std::string logo_pfad = (fs::path(QK_DATEN) / "wasserzeichen" / "logo.png").string();
    std::vector<Wasserzeichen> arten(8);
    for (std::size_t i = 0; i < arten.size(); ++i) {
        arten[i].text = "Gleichzeitig " + std::to_string(i);
        // i % 9 spreads the eight watermarks over eight different positions, and odd i add the
        // logo.
        arten[i].stelle = static_cast<Stelle>(i % 9);
        if (i % 2) arten[i].logo = logo_pfad;
    }
    // Every entry starts from the same seeded noise, so the serial results are the reference for
    // each i.
    std::vector<Bild> seriell(arten.size(), rauschen(640, 480, false));
    for (std::size_t i = 0; i < arten.size(); ++i) ASSERT_TRUE(seriell[i].zeichnen(arten[i]));
    std::vector<Bild> parallel(arten.size(), rauschen(640, 480, false));
    std::vector<std::thread> faeden;
    for (std::size_t i = 0; i < arten.size(); ++i)
        faeden.emplace_back([&, i] {
            // Three rounds per thread increase the time the calls overlap. The last round's image
            // is the one compared.
            for (int runde = 0; runde < 3; ++runde) {
                Bild bild = rauschen(640, 480, false);
                (void)bild.zeichnen(arten[i]);
                parallel[i] = std::move(bild);
            }
        });
    for (auto& faden : faeden) faden.join();
    for (std::size_t i = 0; i < arten.size(); ++i)
        EXPECT_EQ(parallel[i].pixel, seriell[i].pixel) << i;
}

// A real photo (djpeg -scale 1/8 of flower-444.jpg) in every position with white and black
// text and a logo: only the layer's rectangle changes, white only brightens, black only darkens.
TEST_F(Platzierung, EchtesFotoInAllenStellen) {
    const auto foto =
        wz_test::ppm_lesen(fs::path(QK_DATEN) / "wasserzeichen" / "flower-444-achtel.ppm");
    ASSERT_TRUE(foto);
    ASSERT_EQ(foto->breite, 284u);
    ASSERT_EQ(foto->hoehe, 189u);
    const std::string logo_pfad = (fs::path(QK_DATEN) / "wasserzeichen" / "logo.png").string();
    // The pixel size is 8 % of the shorter edge, 189, which gives 15.12.
    const float pixelgroesse = 8.0f / 100.0f * 189.0f;
    const std::size_t rand = 6; // round(189 × 0.03) = round(5.67)
    for (int art = 0; art < 3; ++art) {
        // art 0 is white text, art 1 is black text, and art 2 is the logo. Each layer is rebuilt
        // at the same pixel size so its width and height bound the expected rectangle.
        const auto ebene = art == 2
                               ? wasserzeichen::logo_ebene(logo_pfad, pixelgroesse)
                               : wasserzeichen::text_ebene("Blume 2026", art == 0, pixelgroesse);
        ASSERT_TRUE(ebene);
        for (int s = 0; s < 9; ++s) {
            Bild bild(foto->breite, foto->hoehe, false, 0);
            bild.pixel = foto->pixel;
            const Bild vorher = bild;
            Wasserzeichen wz;
            wz.text = "Blume 2026";
            wz.weiss = art == 0;
            if (art == 2) wz.logo = logo_pfad;
            wz.groesse = 8.0f;
            wz.stelle = static_cast<Stelle>(s);
            ASSERT_TRUE(bild.zeichnen(wz));
            // The position index follows the Stelle order also used in NeunStellen: s % 3 is the
            // column (left, centre, right) and s / 3 is the row.
            const std::size_t spalte = static_cast<std::size_t>(s % 3),
                              zeile = static_cast<std::size_t>(s / 3);
            const std::size_t x = spalte == 0   ? rand
                                  : spalte == 1 ? (284 - ebene->breite) / 2
                                                : 284 - ebene->breite - rand;
            const std::size_t y = zeile == 0   ? rand
                                  : zeile == 1 ? (189 - ebene->hoehe) / 2
                                               : 189 - ebene->hoehe - rand;
            const Rechteck r = veraendert(vorher, bild);
            ASSERT_FALSE(r.leer());
            // Only containment is checked, not equality. Transparent edges of the layer can leave
            // its outer rows and columns unchanged.
            EXPECT_GE(r.x0, x);
            EXPECT_GE(r.y0, y);
            EXPECT_LT(r.x1, x + ebene->breite);
            EXPECT_LT(r.y1, y + ebene->hoehe);
            // The logo is skipped in the direction check because its colours may lighten some
            // pixels and darken others.
            if (art == 2) continue;
            // Runs over the whole buffer. Bytes outside the layer are unchanged and meet both
            // comparisons.
            for (std::size_t i = 0; i < bild.pixel.size(); ++i)
                ASSERT_TRUE(art == 0 ? bild.pixel[i] >= vorher.pixel[i]
                                     : bild.pixel[i] <= vorher.pixel[i]);
        }
    }
}

} // namespace
