// Patch choice: grid, texture score, the three groups and their order.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include "bilder.h"
#include "suche/suche.h"

namespace {

using suche::Flaeche;
using testbilder::Bild;

// Tile i of a 4 x 4 grid of 256-pixel tiles.
Flaeche raster4(std::size_t i) {
    return {i % 4 * 256, i / 4 * 256, 256, 256};
}

std::vector<Flaeche> waehlen(const Bild& b, std::size_t anzahl) {
    return suche::flaechen_waehlen(b.ansicht(), anzahl);
}

// The raster indices of the chosen tiles on a grid of square tiles of side `seite`.
std::vector<std::size_t> indizes(const std::vector<Flaeche>& f, std::size_t spalten,
                                 std::size_t seite) {
    std::vector<std::size_t> r;
    for (const Flaeche& x : f) {
        EXPECT_EQ(x.x % seite, 0u);
        EXPECT_EQ(x.y % seite, 0u);
        r.push_back(x.y / seite * spalten + x.x / seite);
    }
    return r;
}

TEST(FlaechenWaehlen, KleineBilderWerdenGanzBeurteilt) {
    struct Fall {
        std::size_t b, h, anzahl;
        Flaeche erwartet;
    };
    for (const Fall& f : {Fall{63, 1000, 18, {0, 0, 63, 1000}},
                          Fall{1000, 63, 18, {0, 0, 1000, 63}}, Fall{7, 5, 0, {0, 0, 7, 5}},
                          Fall{64, 64, 18, {0, 0, 64, 64}}, Fall{300, 300, 18, {0, 0, 256, 256}},
                          Fall{100, 100, 18, {0, 0, 96, 96}}, Fall{79, 70, 1, {0, 0, 64, 64}}}) {
        const auto r = waehlen(Bild(f.b, f.h, false), f.anzahl);
        ASSERT_EQ(r.size(), 1u) << f.b << "x" << f.h;
        EXPECT_EQ(r[0], f.erwartet) << f.b << "x" << f.h;
    }
}

TEST(FlaechenWaehlen, WenigeKachelnKommenAlleInRasterfolge) {
    const auto r = waehlen(Bild(1024, 768, false), 18);
    ASSERT_EQ(r.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(r[i], (Flaeche{i % 4 * 256, i / 4 * 256, 256, 256}));

    // 1000 px of width give three columns of 256; the 232 px at the right stay uncovered.
    const auto s = waehlen(Bild(1000, 200, true), 18);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2], (Flaeche{512, 0, 256, 192}));
}

TEST(FlaechenWaehlen, FlachesBildFuelltMitDerStreuung) {
    // 4000 x 3000: 15 x 11 tiles; all scores 0, so group 1 takes the first six in raster order,
    // group 2 stays empty and the spread (rest 12, step 13.75) does the rest.
    const Bild b(4000, 3000, false, 90);
    const auto r = waehlen(b, 18);
    EXPECT_EQ(indizes(r, 15, 256), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 20, 34, 48, 61,
                                                             75, 89, 103, 116, 130, 144, 158}));
    EXPECT_EQ(indizes(waehlen(b, 1), 15, 256), (std::vector<std::size_t>{82}));
    EXPECT_EQ(indizes(waehlen(b, 2), 15, 256), (std::vector<std::size_t>{41, 123}));
    EXPECT_TRUE(waehlen(b, 0).empty());
}

TEST(FlaechenWaehlen, GleicheWerteBehaltenIhreRasterfolge) {
    // 4 x 4 tiles, anzahl 6 (k = 2). Tile 12 is the most textured, 3 and 9 tie behind it; 5 and
    // 7 tie as the smoothest above 0.6 (the later one comes first), 14 is a little rougher.
    Bild b(1024, 1024, false);
    b.textur(raster4(12), 20 * 16384);
    b.textur(raster4(3), 10 * 16384);
    b.textur(raster4(9), 10 * 16384);
    b.textur(raster4(5), 16384);
    b.textur(raster4(7), 16384);
    b.textur(raster4(14), 2 * 16384);
    // Then rest 2, step 8: index 4, and index 12 is already there and not replaced.
    EXPECT_EQ(indizes(waehlen(b, 6), 4, 256), (std::vector<std::size_t>{12, 3, 7, 5, 4}));
}

TEST(FlaechenWaehlen, SchonGewaehltZaehltInGruppeZwei) {
    // Only three tiles have texture: the smooth walk offers 10 and then 2, which group 1 holds
    // already; it still counts, so the spread has rest 3 (step 16/3): 2 (skipped), 8 and 13.
    Bild b(1024, 1024, true);
    b.textur(raster4(1), 30 * 16384);
    b.textur(raster4(2), 20 * 16384);
    b.textur(raster4(10), 5 * 16384);
    EXPECT_EQ(indizes(waehlen(b, 6), 4, 256), (std::vector<std::size_t>{1, 2, 10, 8, 13}));
}

TEST(FlaechenWaehlen, GenauNullKommaSechsIstFlach) {
    // 240 x 1280: five tiles of 240 x 256 with 120 x 128 samples each, so a sum of 9216 gives
    // a score of exactly 0.6, which never counts as smooth-but-textured.
    Bild b(240, 1280, false);
    b.textur({0, 1 * 256, 240, 256}, 9216);
    b.textur({0, 2 * 256, 240, 256}, 15360);
    b.textur({0, 3 * 256, 240, 256}, 50 * 15360);
    // Group 1: tile 3; group 2: tile 2 (not 1); spread rest 1, step 5: index 2 again, skipped.
    const auto r = waehlen(b, 3);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (Flaeche{0, 768, 240, 256}));
    EXPECT_EQ(r[1], (Flaeche{0, 512, 240, 256}));
}

TEST(FlaechenWaehlen, NurDerErsteKanalZaehlt) {
    // Detail only in green and blue scores 0: the flat order decides, as if nothing were there.
    Bild farbig(1024, 1024, false);
    farbig.textur(raster4(15), 40 * 16384, 1);
    farbig.textur(raster4(14), 40 * 16384, 2);
    EXPECT_EQ(indizes(waehlen(farbig, 3), 4, 256), (std::vector<std::size_t>{0, 4, 12}));
    // The same detail in red, or in a gray image, leads the choice.
    Bild rot(1024, 1024, false);
    rot.textur(raster4(15), 40 * 16384, 0);
    Bild grau(1024, 1024, true);
    grau.textur(raster4(15), 40 * 16384);
    EXPECT_EQ(indizes(waehlen(rot, 3), 4, 256), (std::vector<std::size_t>{15, 4, 12}));
    EXPECT_EQ(indizes(waehlen(grau, 3), 4, 256), (std::vector<std::size_t>{15, 4, 12}));
}

TEST(FlaechenWaehlen, GleichesErgebnisSeriellUndImPool) {
    const Bild b = testbilder::rauschen(2300, 1700, false, 7);
    std::vector<Flaeche> seriell, pool;
    tbb::task_arena(1).execute([&] { seriell = waehlen(b, 18); });
    tbb::task_arena(3).execute([&] { pool = waehlen(b, 18); });
    EXPECT_GE(seriell.size(), 12u);
    EXPECT_LE(seriell.size(), 18u);
    EXPECT_EQ(seriell, pool);
}

} // namespace
