// The logo layer: sizes, the alpha-weighted box filter and the PNG colour types.
#include "hilfen.h"
#include "png_datei.h"
#include "intern.h"
#include "wasserzeichen/wasserzeichen.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testhilfe::PngBild;
using wasserzeichen::Ebene;
using wasserzeichen::logo_ebene;

class LogoEbene : public ::testing::Test {
protected:
    void SetUp() override {
        ordner_ = fs::path(::testing::TempDir()) /
                  ("wz_logo_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(ordner_);
        fs::create_directories(ordner_);
    }
    void TearDown() override { fs::remove_all(ordner_); }

    std::string schreiben(const std::string& name, const PngBild& bild) {
        const fs::path pfad = ordner_ / name;
        EXPECT_TRUE(testhilfe::png_schreiben(pfad, bild));
        return pfad.string();
    }
    // An opaque RGBA logo of one colour.
    std::string einfarbig(std::uint32_t breite, std::uint32_t hoehe) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < breite * hoehe; ++i)
            bytes.insert(bytes.end(), {10, 20, 30, 255});
        return schreiben(std::to_string(breite) + "x" + std::to_string(hoehe) + ".png",
                         testhilfe::rgba(breite, hoehe, bytes));
    }

    fs::path ordner_;
};

std::array<float, 4> bei(const Ebene& ebene, std::size_t x, std::size_t y) {
    return ebene.pixel[y * ebene.breite + x];
}

TEST_F(LogoEbene, BreiteIstVierMalDiePixelgroesse) {
    const std::string pfad = einfarbig(10, 10);
    struct Fall {
        float pixelgroesse;
        std::size_t breite;
    };
    for (const Fall fall :
         {Fall{10, 40}, {10.49f, 40}, {10.5f, 44}, {1.49f, 4}, {1.5f, 8}, {0.4f, 4}, {0, 4}}) {
        const auto ebene = logo_ebene(pfad, fall.pixelgroesse);
        ASSERT_TRUE(ebene) << fall.pixelgroesse;
        EXPECT_EQ(ebene->breite, fall.breite) << fall.pixelgroesse;
    }
}

TEST_F(LogoEbene, HoeheHaeltDasSeitenverhaeltnis) {
    struct Fall {
        std::uint32_t w, h;
        std::size_t hoehe;
    };
    // 1000 × 1: 0.04 rounds to 0 and is raised to 1.
    for (const Fall fall :
         {Fall{200, 100, 20}, {100, 300, 120}, {1000, 1, 1}, {3, 2, 27}, {80, 1, 1}}) {
        const auto ebene = logo_ebene(einfarbig(fall.w, fall.h), 10);
        ASSERT_TRUE(ebene) << fall.w << "x" << fall.h;
        EXPECT_EQ(ebene->breite, 40u);
        EXPECT_EQ(ebene->hoehe, fall.hoehe) << fall.w << "x" << fall.h;
        EXPECT_EQ(ebene->pixel.size(), ebene->breite * ebene->hoehe);
    }
}

TEST_F(LogoEbene, VergroesserungWiederholtPixel) {
    // 10 × 10 at width 40: every source pixel fills a 4 × 4 block, no interpolation.
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t y = 0; y < 10; ++y)
        for (std::uint8_t x = 0; x < 10; ++x)
            bytes.insert(bytes.end(),
                         {static_cast<std::uint8_t>(x * 20), static_cast<std::uint8_t>(y * 20), 7,
                          static_cast<std::uint8_t>(x * 10 + y * 5)});
    const auto ebene = logo_ebene(schreiben("verlauf.png", testhilfe::rgba(10, 10, bytes)), 10);
    ASSERT_TRUE(ebene);
    ASSERT_EQ(ebene->breite, 40u);
    ASSERT_EQ(ebene->hoehe, 40u);
    for (std::size_t y = 0; y < 40; ++y) {
        for (std::size_t x = 0; x < 40; ++x) {
            const std::size_t sx = x / 4, sy = y / 4;
            const auto p = bei(*ebene, x, y);
            const float alpha = static_cast<float>(sx * 10 + sy * 5) / 255.0f;
            if (alpha == 0.0f) {
                EXPECT_EQ(p, (std::array<float, 4>{0, 0, 0, 0}));
                continue;
            }
            EXPECT_FLOAT_EQ(p[0], static_cast<float>(sx * 20));
            EXPECT_FLOAT_EQ(p[1], static_cast<float>(sy * 20));
            EXPECT_FLOAT_EQ(p[2], 7.0f);
            EXPECT_FLOAT_EQ(p[3], alpha);
        }
    }
}

TEST_F(LogoEbene, DurchsichtigerRandVerdunkeltNicht) {
    // 12 × 12: an opaque red square in rows and columns 4..11, the rest transparent blue.
    // At width 4 every box is 3 × 3 source pixels.
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool deckend = x >= 4 && y >= 4;
            bytes.insert(bytes.end(), deckend ? std::initializer_list<std::uint8_t>{250, 0, 0, 255}
                                              : std::initializer_list<std::uint8_t>{0, 0, 255, 0});
        }
    const auto ebene = logo_ebene(schreiben("rand.png", testhilfe::rgba(12, 12, bytes)), 1);
    ASSERT_TRUE(ebene);
    ASSERT_EQ(ebene->breite, 4u);
    ASSERT_EQ(ebene->hoehe, 4u);
    // Boxes wholly in the border.
    EXPECT_EQ(bei(*ebene, 0, 0), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(bei(*ebene, 3, 0), (std::array<float, 4>{0, 0, 0, 0}));
    // Box at columns 3..5, rows 3..5: 4 of 9 pixels opaque; colour stays pure red.
    EXPECT_EQ(bei(*ebene, 1, 1), (std::array<float, 4>{250, 0, 0, 4.0f / 9.0f}));
    // Box at columns 3..5, rows 6..8: 6 of 9 opaque.
    EXPECT_EQ(bei(*ebene, 1, 2), (std::array<float, 4>{250, 0, 0, 6.0f / 9.0f}));
    EXPECT_EQ(bei(*ebene, 3, 3), (std::array<float, 4>{250, 0, 0, 1}));
}

TEST_F(LogoEbene, SechzehnBitGibtDieHohenBytes) {
    // Colours chosen so that rounding would differ from keeping the high byte: low bytes >= 0x80.
    PngBild tief;
    tief.breite = 5;
    tief.hoehe = 3;
    tief.tiefe = 16;
    std::vector<std::uint8_t> hoch;
    for (int i = 0; i < 15; ++i) {
        const std::array<std::uint8_t, 4> h{
            static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(200 - i),
            static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(100 + i * 10)};
        for (const std::uint8_t b : h) tief.zeilen.insert(tief.zeilen.end(), {b, 0xF0});
        hoch.insert(hoch.end(), h.begin(), h.end());
    }
    for (const float groesse : {1.0f, 3.0f, 7.0f}) {
        const auto a = logo_ebene(schreiben("tief.png", tief), groesse);
        const auto b = logo_ebene(schreiben("hoch.png", testhilfe::rgba(5, 3, hoch)), groesse);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->pixel, b->pixel) << groesse;
    }
    // A 16-bit gray image with a tRNS gray value: transparent where the full 16-bit sample matches.
    PngBild grau;
    grau.breite = 2;
    grau.hoehe = 1;
    grau.tiefe = 16;
    grau.farbtyp = PNG_COLOR_TYPE_GRAY;
    grau.zeilen = {0x12, 0x34, 0x12, 0x35};
    grau.trns_farbe = png_color_16{0, 0, 0, 0, 0x1234};
    const auto g = logo_ebene(schreiben("grau16.png", grau), 0.5f); // width 4: two columns each
    ASSERT_TRUE(g);
    EXPECT_EQ(bei(*g, 0, 0), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(bei(*g, 3, 0), (std::array<float, 4>{0x12, 0x12, 0x12, 1}));
}

TEST_F(LogoEbene, PaletteMitTrnsUndNiedrigeTiefen) {
    // 2-bit palette, four entries; tRNS covers the first three.
    PngBild palette;
    palette.breite = 4;
    palette.hoehe = 1;
    palette.tiefe = 2;
    palette.farbtyp = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    palette.trns_alpha = {0, 51, 255};
    palette.zeilen = {0b00011011}; // entries 0, 1, 2, 3
    const auto p = logo_ebene(schreiben("palette.png", palette), 1);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->breite, 4u);
    ASSERT_EQ(p->hoehe, 1u);
    EXPECT_EQ(bei(*p, 0, 0), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(bei(*p, 1, 0)[1], 255.0f); // 255 × α / α, up to the last bit
    EXPECT_EQ(bei(*p, 1, 0)[3], 51.0f / 255.0f);
    EXPECT_EQ(bei(*p, 2, 0), (std::array<float, 4>{0, 0, 255, 1}));
    EXPECT_EQ(bei(*p, 3, 0), (std::array<float, 4>{9, 9, 9, 1})); // past the tRNS entries: opaque

    // A palette image without tRNS is opaque everywhere.
    palette.trns_alpha.clear();
    const auto q = logo_ebene(schreiben("palette_deckend.png", palette), 1);
    ASSERT_TRUE(q);
    EXPECT_EQ(bei(*q, 0, 0), (std::array<float, 4>{255, 0, 0, 1}));

    // 1-bit gray without tRNS: samples expand to 0 and 255, alpha 1 everywhere.
    PngBild grau;
    grau.breite = 8;
    grau.hoehe = 2;
    grau.tiefe = 1;
    grau.farbtyp = PNG_COLOR_TYPE_GRAY;
    grau.zeilen = {0b10101010, 0b10101010};
    const auto g = logo_ebene(schreiben("grau1.png", grau), 2); // 8 × 2, one source pixel each
    ASSERT_TRUE(g);
    ASSERT_EQ(g->breite, 8u);
    ASSERT_EQ(g->hoehe, 2u);
    for (std::size_t x = 0; x < 8; ++x) {
        const float w = x % 2 == 0 ? 255.0f : 0.0f;
        EXPECT_EQ(bei(*g, x, 1), (std::array<float, 4>{w, w, w, 1})) << x;
    }

    // RGB with a tRNS colour, interlaced.
    PngBild rgb;
    rgb.breite = 4;
    rgb.hoehe = 4;
    rgb.farbtyp = PNG_COLOR_TYPE_RGB;
    rgb.interlace = true;
    for (int i = 0; i < 16; ++i)
        rgb.zeilen.insert(rgb.zeilen.end(), {static_cast<std::uint8_t>(i % 2 ? 1 : 2), 2, 3});
    rgb.trns_farbe = png_color_16{0, 1, 2, 3, 0};
    const auto r = logo_ebene(schreiben("rgb_trns.png", rgb), 1);
    ASSERT_TRUE(r);
    for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(bei(*r, x, 2)[3], x % 2 ? 0.0f : 1.0f) << x;
}

TEST_F(LogoEbene, UnbrauchbareDateienGebenKeineEbene) {
    const fs::path daten = fs::path(QK_DATEN) / "wasserzeichen";
    for (const char* name :
         {"abgeschnitten.png", "riesig_aus_wenig.png", "ihdr_pruefsumme.png", "breite_null.png",
          "palette_fehlt.png", "idat_kaputt.png", "jpeg_statt_png.png", "nur_signatur.png"}) {
        EXPECT_FALSE(logo_ebene((daten / name).string(), 10)) << name;
    }
    EXPECT_FALSE(logo_ebene((daten / "gibt_es_nicht.png").string(), 10));

    // A chunk length field may claim far more than the file holds; nothing of that size may be
    // allocated. The peak resident size shows whether it was.
    rusage vorher{}, nachher{};
    getrusage(RUSAGE_SELF, &vorher);
    EXPECT_FALSE(logo_ebene((daten / "itxt_laenge_riesig.png").string(), 10));
    getrusage(RUSAGE_SELF, &nachher);
    EXPECT_LT(nachher.ru_maxrss - vorher.ru_maxrss, 256 * 1024) << "KiB more at peak";
    EXPECT_FALSE(logo_ebene(daten.string(), 10)); // a folder
    EXPECT_FALSE(
        logo_ebene((fs::path(QK_DATEN) / "wasserzeichen" / "flower-444-achtel.ppm").string(), 10));
    EXPECT_TRUE(logo_ebene((daten / "logo.png").string(), 10));
    EXPECT_FALSE(logo_ebene((daten / "logo.png").string() + std::string("\0x", 2), 10));
}

TEST_F(LogoEbene, HoechstmoeglichGepackteBilderWerdenGelesen) {
    // Uniform images compress close to deflate's limit of 1032:1; the up-front check that the
    // file can hold its image data must still let them through.
    PngBild gleich = testhilfe::rgba(2000, 2000, {});
    gleich.zeilen.assign(std::size_t{2000} * 2000 * 4, 0);
    gleich.kompression = 9;
    const std::string gepackt = schreiben("gepackt.png", gleich);
    EXPECT_LT(fs::file_size(gepackt), std::uintmax_t{2000} * 2000 * 4 / 1000);
    const auto ebene = logo_ebene(gepackt, 10);
    ASSERT_TRUE(ebene);
    EXPECT_EQ(ebene->hoehe, 40u);
    EXPECT_EQ(bei(*ebene, 39, 39), (std::array<float, 4>{0, 0, 0, 0}));

    PngBild bits;
    bits.breite = 4000;
    bits.hoehe = 4000;
    bits.tiefe = 1;
    bits.farbtyp = PNG_COLOR_TYPE_GRAY;
    bits.zeilen.assign(std::size_t{500} * 4000, 0xFF);
    bits.kompression = 9;
    const auto weiss = logo_ebene(schreiben("bits.png", bits), 1);
    ASSERT_TRUE(weiss);
    // A box of 1000 × 1000 pixels: the single-precision sums drift by up to a level.
    EXPECT_NEAR(bei(*weiss, 3, 3)[0], 255.0f, 1.0f);
    EXPECT_EQ(bei(*weiss, 3, 3)[3], 1.0f);
}

TEST_F(LogoEbene, RahmenHaeltVorDemDekodierenAuf) {
    using wasserzeichen::intern::Rahmen;
    const std::string hoch = einfarbig(10, 30); // 40 × 120 at pixel size 10
    EXPECT_FALSE(wasserzeichen::intern::logo_ebene_aus_datei(hoch, 10, Rahmen{40, 1000}));
    EXPECT_FALSE(wasserzeichen::intern::logo_ebene_aus_datei(hoch, 10, Rahmen{1000, 120}));
    EXPECT_TRUE(wasserzeichen::intern::logo_ebene_aus_datei(hoch, 10, Rahmen{41, 121}));
}

} // namespace

namespace {

// A logo decoded once draws exactly what reading it for each output draws, at every size of
// output, with its layers built once per width; a logo whose decoded image passes the
// decoder's working memory is not decoded at all and draws nothing either way.
TEST_F(LogoEbene, EinmalGelesenZeichnetWieJedesMal) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 500; ++x)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                       static_cast<std::uint8_t>(x ^ y),
                                       static_cast<std::uint8_t>((x + y) / 4)});
    const std::string pfad = schreiben("verlauf.png", testhilfe::rgba(500, 300, bytes));
    const auto logo = wasserzeichen::Logo::laden(pfad);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->bytes(), 500u * 300 * 4);
    wasserzeichen::Wasserzeichen wz;
    wz.logo = pfad;
    wz.groesse = 10;
    for (int runde = 0; runde < 2; ++runde) {
        const struct {
            std::size_t b, h;
            bool grau;
        } groessen[] = {{640, 480, false}, {300, 800, true}, {1200, 900, false}, {4, 3, false}};
        for (const auto& [b, h, grau] : groessen) {
            const std::size_t n = b * h * (grau ? 1 : 3);
            std::vector<std::uint8_t> jedesmal(n, 90), einmal(n, 90);
            const bool a = wasserzeichen::anwenden(
                bild::Schreibansicht(jedesmal, b, h, bild::kanaele(grau)), wz);
            EXPECT_EQ(wasserzeichen::anwenden(
                          bild::Schreibansicht(einmal, b, h, bild::kanaele(grau)), wz, logo.get()),
                      a)
                << b;
            EXPECT_EQ(einmal, jedesmal) << b << "x" << h;
            EXPECT_EQ(a, b != 4) << "no layer, at least 4 pixels wide, fits 4 x 3";
        }
    }
    // Without a usable logo nothing is drawn, and the text does not stand in for it.
    wz.text = "Text";
    std::vector<std::uint8_t> bild(640 * 480 * 3, 90);
    EXPECT_FALSE(wasserzeichen::anwenden(bild::Schreibansicht(bild, 640, 480, bild::Kanaele::rgb),
                                         wz, nullptr));
    EXPECT_EQ(bild, std::vector<std::uint8_t>(640 * 480 * 3, 90));

    // 6000 x 6000 gray pixels at one bit each: 4.5 MB of rows, 72 MB as gray with alpha.
    PngBild bits;
    bits.breite = bits.hoehe = 6000;
    bits.tiefe = 1;
    bits.farbtyp = PNG_COLOR_TYPE_GRAY;
    bits.zeilen.assign(std::size_t{750} * 6000, 0xFF);
    bits.kompression = 9;
    const std::string gross = schreiben("bits.png", bits);
    EXPECT_FALSE(wasserzeichen::Logo::laden(gross));
    EXPECT_FALSE(logo_ebene(gross, 10));
    // Just within: 4096 x 4096 at two bytes each is 32 MiB.
    bits.breite = bits.hoehe = 4096;
    bits.zeilen.assign(std::size_t{512} * 4096, 0xFF);
    EXPECT_TRUE(wasserzeichen::Logo::laden(schreiben("bits4096.png", bits)));
}

} // namespace
