// The search: trial order of the binary search, one trial over real patches, and the scorer input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include <oneapi/tbb/task_arena.h>

#include "bilder.h"
#include "suche/suche.h"

namespace {

using suche::Probe;
using suche::Suchziel;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A trial function whose scores are set by the quality alone.
struct Skript {
    // Maps a quality to a Probe: a pass gets exactly the target scores and a fail gets one below
    // each, so only the `besteht` predicate decides.
    std::function<Probe(float)> f;
    explicit Skript(std::function<bool(unsigned)> besteht, const Suchziel& z = {80, 85})
        : f([=](float q) {
              // The float quality is cut to unsigned before the predicate sees it.
              const bool ja = besteht(static_cast<unsigned>(q));
              return Probe{ja ? z.minimum : z.minimum - 1, ja ? z.mittel : z.mittel - 1, q};
          }) {}
};

// Lists the qualities tried, in the order they are stored in `proben`.
std::vector<unsigned> qualitaeten(const suche::Suchergebnis& e) {
    std::vector<unsigned> r;
    for (const Probe& p : e.proben) r.push_back(static_cast<unsigned>(p.qualitaet));
    return r;
}

// The expected lists follow a binary search that tries `bis` first, stops there if it fails, and
// otherwise takes the floor of the midpoint between the lowest possible and the lowest passing
// quality; a fail moves the low end above the midpoint. Example 40..92 from 75: 92 passes, 66
// fails (low 67), 79 passes, 73 fails (low 74), 76 passes, 75 passes, 74 fails (low 75), result
// 75.
TEST(Suchen, ReihenfolgeDerProben) {
    struct Fall {
        unsigned von, bis, ab; // qualities from `ab` up pass
        std::vector<unsigned> proben;
        unsigned ergebnis;
    };
    // The final cases show that with `von` at or above `bis` only `bis` is tried and it is the
    // result, whether it passes or not.
    for (const Fall& f : std::initializer_list<Fall>{
             {40, 92, 0, {92, 66, 53, 46, 43, 41, 40}, 40},
             {40, 92, 92, {92, 66, 79, 86, 89, 91}, 92},
             {40, 92, 75, {92, 66, 79, 73, 76, 75, 74}, 75},
             {40, 95, 0, {95, 67, 53, 46, 43, 41, 40}, 40},
             {40, 100, 41, {100, 70, 55, 47, 43, 41, 40}, 41},
             {40, 92, 93, {92}, 92}, // even the highest fails
             {60, 60, 0, {60}, 60},  // nothing between the bounds
             {70, 60, 0, {60}, 60},  // bounds the wrong way round
             {70, 60, 99, {60}, 60},
             {0, 1, 0, {1, 0}, 0},
         }) {
        // The predicate captures the current case by reference, which holds because the search
        // runs inside this iteration.
        const Skript s([&](unsigned q) { return q >= f.ab; });
        const auto e = suche::suchen_mit({80, 85}, static_cast<std::uint8_t>(f.von),
                                         static_cast<std::uint8_t>(f.bis), s.f);
        EXPECT_EQ(qualitaeten(e), f.proben) << f.von << ".." << f.bis << " ab " << f.ab;
        EXPECT_EQ(e.qualitaet, f.ergebnis) << f.von << ".." << f.bis << " ab " << f.ab;
    }
}

// A pass needs minimum >= 80 and mittel >= 85, both at once; each case returns the same scores at
// every quality.
TEST(Suchen, BeideZieleMuessenErreichtWerden) {
    struct Fall {
        Probe oben;
        std::size_t proben;
    };
    const Suchziel z{80, 85};
    // A miss at 92 ends after one trial, while passing everywhere walks 92, 66, 53, 46, 43, 41,
    // 40, which is seven trials.
    for (const Fall& f : std::initializer_list<Fall>{
             {{79.99, 99, 0}, 1}, // the highest quality misses the minimum
             {{99, 84.99, 0}, 1}, // ... or the mean
             {{NaN, 99, 0}, 1},   // NaN never passes
             {{99, NaN, 0}, 1},
             {{80, 85, 0}, 7}, // exactly on the targets passes
         }) {
        const auto e = suche::suchen_mit(z, 40, 92, [&](float q) {
            Probe p = f.oben;
            p.qualitaet = q;
            return p;
        });
        EXPECT_EQ(e.proben.size(), f.proben) << f.oben.minimum << " " << f.oben.mittel;
        // The result is the upper bound when its trial fails, else the lower bound 40.
        EXPECT_EQ(e.qualitaet, f.proben == 1 ? 92 : 40);
    }
}

// Gray is widened to three equal channels and every byte is divided by 255, so 51 becomes 0.2.
TEST(AlsRgb, WerteDurch255) {
    const std::vector<std::uint8_t> grau{0, 255};
    const auto g = suche::als_rgb(bild::Ansicht(grau, 2, 1, bild::Kanaele::grau));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->breite, 2u);
    EXPECT_EQ(g->hoehe, 1u);
    EXPECT_EQ(g->werte, (std::vector<float>{0, 0, 0, 1, 1, 1}));

    const std::vector<std::uint8_t> farbe{255, 0, 51, 0, 0, 0};
    const auto f = suche::als_rgb(bild::Ansicht(farbe, 1, 2, bild::Kanaele::rgb));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->werte, (std::vector<float>{1, 0, 0.2f, 0, 0, 0}));
    // Exact equality for each of the 256 byte values ties every output to the float quotient v /
    // 255.0f; index 1 is the middle copy of the gray sample.
    for (int v = 0; v < 256; ++v) {
        const std::vector<std::uint8_t> eins{static_cast<std::uint8_t>(v)};
        EXPECT_EQ(suche::als_rgb(bild::Ansicht(eins, 1, 1, bild::Kanaele::grau))->werte[1],
                  static_cast<float>(v) / 255.0f);
    }
}

// A caller's size mistake is an error value, never a stop of the whole program.
TEST(AlsRgb, FalscheGroesseIstEinFehler) {
    // Three bytes fit neither a 2 x 1 colour view (6 bytes) nor a 1 x 1 gray one (1 byte), but
    // they exactly fit a 1 x 1 colour view.
    const std::vector<std::uint8_t> drei{1, 2, 3};
    EXPECT_EQ(suche::als_rgb(bild::Ansicht(drei, 2, 1, bild::Kanaele::rgb)).error(),
              suche::Umwandlungsfehler::GroessePasstNicht);
    EXPECT_EQ(suche::als_rgb(bild::Ansicht(drei, 1, 1, bild::Kanaele::grau)).error(),
              suche::Umwandlungsfehler::GroessePasstNicht);
    // A width and height of 2^40 each ask for far more bytes than the buffer holds, and this must
    // still come back as the error value.
    EXPECT_EQ(suche::als_rgb(bild::Ansicht(drei, std::size_t{1} << 40, std::size_t{1} << 40,
                                           bild::Kanaele::grau))
                  .error(),
              suche::Umwandlungsfehler::GroessePasstNicht);
    EXPECT_TRUE(suche::als_rgb(bild::Ansicht(drei, 1, 1, bild::Kanaele::rgb)));
}

// A 7-pixel-wide image gives one patch narrower than 8 pixels, which scores 100 on both measures;
// the Probe keeps the quality as the float 40.
TEST(Pruefen, SchmaleFlaecheZaehlt100UndUnkodierbareNull) {
    for (const bool grau : {false, true}) {
        const testbilder::Bild b = testbilder::rauschen(7, 100, grau, 3);
        const std::vector<suche::Flaeche> ganz = suche::flaechen_waehlen(b.ansicht(), 18);
        const Probe p = suche::pruefen(b.ansicht(), ganz, {2, 2}, 40);
        EXPECT_EQ(p.minimum, 100.0);
        EXPECT_EQ(p.mittel, 100.0);
        EXPECT_EQ(p.qualitaet, 40.0f);
    }
    // Wider than a JPEG can be: the encoder refuses it, and the patch counts 0.
    const testbilder::Bild breit(70000, 1, true);
    // A JPEG frame header stores the width in 16 bits, so 70000 pixels cannot be encoded.
    const auto ganz = suche::flaechen_waehlen(breit.ansicht(), 18);
    const Probe p = suche::pruefen(breit.ansicht(), ganz, {1, 1}, 90);
    EXPECT_EQ(p.minimum, 0.0);
    EXPECT_EQ(p.mittel, 0.0);
    // A patch that does not lie inside the image is not read; it counts 0.
    const testbilder::Bild klein(100, 100, false);
    // The first patch reaches 104 on a 100-pixel image. The mean is (0 + s) / 2, where s is the
    // second patch's score, so a mean above 40 means s lies above 80.
    const std::vector<suche::Flaeche> draussen{{40, 40, 64, 64}, {0, 0, 64, 64}};
    const Probe d = suche::pruefen(klein.ansicht(), draussen, {2, 2}, 90);
    EXPECT_EQ(d.minimum, 0.0);
    EXPECT_GT(d.mittel, 40.0);
    // No patches: nothing lowers the minimum, and the mean divides by at least 1.
    const Probe leer = suche::pruefen(breit.ansicht(), {}, {1, 1}, 90);
    // With no patches the minimum keeps its starting value of +infinity.
    EXPECT_EQ(leer.minimum, std::numeric_limits<double>::infinity());
    EXPECT_EQ(leer.mittel, 0.0);
}

// Patch {254, 276} ends exactly at the right edge (254 + 256 = 510) and the bottom edge (276 + 256
// = 532).
TEST(Pruefen, FlaechenInIhrerReihenfolgeSeriellWieImPool) {
    const jpeg::Gelesen g = testbilder::foto("flower-small-444-noninterleaved.jpg");
    ASSERT_EQ(g.bild.breite(), 510u);
    const bild::Ansicht ansicht = g.bild.ansicht();
    // Patches of different content and size, one of them below 8 pixels high.
    const std::vector<suche::Flaeche> flaechen{{0, 0, 256, 256},
                                               {254, 276, 256, 256},
                                               {100, 100, 64, 200},
                                               {3, 525, 300, 7},
                                               {17, 33, 129, 65}};

    // Each patch is scored alone with one thread. These scores are the reference, and the combined
    // results below are checked for exact equality with them.
    std::vector<double> einzeln;
    tbb::task_arena(1).execute([&] {
        for (const auto& f : flaechen)
            einzeln.push_back(suche::pruefen(ansicht, {&f, 1}, {2, 1}, 60).mittel);
    });
    double summe = 0;
    for (const double w : einzeln) summe += w;
    // Patch 3 is 7 pixels high, so it gets the small-side score of 100.
    EXPECT_EQ(einzeln[3], 100.0);
    EXPECT_LT(einzeln[0], 100.0);

    // The exact mean holds for both 1 and 4 threads only if the patch scores are added in list
    // order.
    for (const int faeden : {1, 4}) {
        Probe p;
        tbb::task_arena(faeden).execute([&] { p = suche::pruefen(ansicht, flaechen, {2, 1}, 60); });
        EXPECT_EQ(p.minimum, *std::min_element(einzeln.begin(), einzeln.end())) << faeden;
        EXPECT_EQ(p.mittel, summe / 5) << faeden; // summed in patch order
        EXPECT_EQ(p.qualitaet, 60.0f);
    }
    // A higher quality looks closer to the original.
    const Probe hoch = suche::pruefen(ansicht, flaechen, {2, 1}, 95);
    const Probe tief = suche::pruefen(ansicht, flaechen, {2, 1}, 40);
    EXPECT_GT(hoch.mittel, tief.mittel);
    EXPECT_GT(hoch.minimum, tief.minimum);
}

// A trial reuses its buffers, scores against the reference side prepared once per patch and lets
// the scorer read the 8-bit patches in place; each patch must still score exactly what encoding,
// decoding, als_rgb and the scorer give one by one.
TEST(Pruefen, GleichtDemWegUeberAlsRgb) {
    // One colour photo and one gray photo, so both channel layouts go through the same comparison.
    for (const char* name : {"flower-small-444-noninterleaved.jpg", "c2pa-gray-tampered.jpg"}) {
        const jpeg::Gelesen g = testbilder::foto(name);
        ASSERT_GT(g.bild.breite(), 0u) << name;
        const bild::Ansicht ansicht = g.bild.ansicht();
        // The number of bytes per pixel, used to cut each patch row by row out of the decoded
        // image.
        const std::size_t k = g.bild.grau() ? 1 : 3;
        // Each chosen patch is copied into a tight buffer of f.breite * k bytes per row.
        for (const suche::Flaeche& f : suche::flaechen_waehlen(ansicht, 18)) {
            std::vector<std::uint8_t> ausschnitt;
            for (std::size_t y = f.y; y < f.y + f.hoehe; ++y) {
                const auto zeile = g.bild.bytes().begin() +
                                   static_cast<std::ptrdiff_t>((y * g.bild.breite() + f.x) * k);
                ausschnitt.insert(ausschnitt.end(), zeile,
                                  zeile + static_cast<std::ptrdiff_t>(f.breite * k));
            }
            for (const float q : {40.0f, 77.0f, 92.0f}) {
                // The encoding uses the same {2, 2} sampling that is passed to pruefen below, so
                // both paths encode the same way.
                const auto kodiert = jpeg::schreiben(
                    bild::Ansicht(ausschnitt, f.breite, f.hoehe, bild::kanaele(g.bild.grau())),
                    {q, {2, 2}, false}, {});
                ASSERT_TRUE(kodiert);
                const auto dekodiert = jpeg::dekodieren(*kodiert, bild::kanaele(g.bild.grau()));
                ASSERT_TRUE(dekodiert);
                const auto quelle = suche::als_rgb(
                    bild::Ansicht(ausschnitt, f.breite, f.hoehe, bild::kanaele(g.bild.grau())));
                const auto verzerrt = suche::als_rgb(dekodiert->ansicht());
                ASSERT_TRUE(quelle && verzerrt);
                const auto erwartet = ssimulacra2::bewerten(*quelle, *verzerrt);
                ASSERT_TRUE(erwartet);
                // The check is exact, not approximate: the buffer reuse and the prepared reference
                // must not change a single bit of the score.
                EXPECT_EQ(suche::pruefen(ansicht, {&f, 1}, {2, 2}, q).mittel, *erwartet)
                    << name << " q" << q;
            }
        }
    }
}

// The whole-image score of `probe`: at most 16,000,000 pixels are scored, counted without overflow.
TEST(GanzBewerten, GrenzeBei16Megapixeln) {
    struct Fall {
        std::size_t breite, hoehe;
        bool bewertbar;
    };
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    // 4000 × 4000 is exactly 16,000,000 pixels and is accepted, while 4000 × 4001 = 16,004,000 is
    // rejected. 0 × max is zero pixels. On a 64-bit size_t, 2 × (max / 2 + 1) is 2^64, which wraps
    // to 0 in a plain product.
    for (const Fall& f : std::initializer_list<Fall>{{4000, 4000, true},
                                                     {4000, 4001, false},
                                                     {3999, 4001, true}, // 15,999,999
                                                     {16'000'000, 1, true},
                                                     {1, 16'000'001, false},
                                                     {0, max, true},
                                                     {max, 2, false},
                                                     {2, max / 2 + 1, false}})
        EXPECT_EQ(suche::ganz_bewertbar(f.breite, f.hoehe), f.bewertbar)
            << f.breite << "x" << f.hoehe;

    // Above the limit nothing is decoded (these bytes would not decode) and nothing is read.
    const std::vector<std::uint8_t> kein_jpeg{1, 2, 3};
    // The view has no bytes but claims 4001 × 4000 pixels. The result is a value holding NaN, not
    // an error.
    const auto gross =
        suche::ganz_bewerten(bild::Ansicht({}, 4001, 4000, bild::Kanaele::grau), kein_jpeg);
    ASSERT_TRUE(gross);
    EXPECT_TRUE(std::isnan(*gross));
}

// Noise encoded at quality 70 with {2, 2} sampling, in colour and in gray; the score through
// ganz_bewerten must equal the one built by hand.
TEST(GanzBewerten, WerteUndFehler) {
    for (const bool grau : {false, true}) {
        const testbilder::Bild b = testbilder::rauschen(96, 80, grau, 5);
        const auto kodiert =
            jpeg::schreiben(bild::Ansicht(b.pixel, b.breite, b.hoehe, bild::kanaele(grau)),
                            {70, {2, 2}, false}, {});
        ASSERT_TRUE(kodiert);
        const auto dekodiert = jpeg::dekodieren(*kodiert, bild::kanaele(grau));
        ASSERT_TRUE(dekodiert);
        const auto erwartet = ssimulacra2::bewerten(
            *suche::als_rgb(bild::Ansicht(b.pixel, b.breite, b.hoehe, bild::kanaele(grau))),
            *suche::als_rgb(dekodiert->ansicht()));
        ASSERT_TRUE(erwartet);
        EXPECT_EQ(suche::ganz_bewerten(b.ansicht(), *kodiert), *erwartet);
        EXPECT_LT(*erwartet, 100.0);

        // Not a JPEG, or one of another size: no score at all.
        EXPECT_FALSE(suche::ganz_bewerten(b.ansicht(), std::vector<std::uint8_t>{1, 2, 3}));
        // The JPEG decodes to 96 pixels of width, but this reference is 95 wide, so there is no
        // score.
        const testbilder::Bild anders = testbilder::rauschen(95, 80, grau, 5);
        EXPECT_FALSE(suche::ganz_bewerten(anders.ansicht(), *kodiert));
    }
    // Sides below 8 pixels are not defined for the metric and count as identical.
    for (const auto& [breite, hoehe] : {std::pair<std::size_t, std::size_t>{7, 100}, {100, 7}}) {
        // Noise images with one side of 7 pixels, one case for each orientation, encoded at
        // quality 40.
        const testbilder::Bild b = testbilder::rauschen(breite, hoehe, false, 1);
        const auto kodiert = jpeg::schreiben(
            bild::Ansicht(b.pixel, breite, hoehe, bild::Kanaele::rgb), {40, {2, 2}, false}, {});
        ASSERT_TRUE(kodiert);
        EXPECT_EQ(suche::ganz_bewerten(b.ansicht(), *kodiert), 100.0);
    }
}

// Targets 75 and 80 over qualities 40..92, using the photo's own sampling from its header.
TEST(Suchen, EchtesFotoFindetDieNiedrigsteBestandeneQualitaet) {
    for (const char* name : {"flower-small-444-noninterleaved.jpg", "c2pa-gray-tampered.jpg"}) {
        const jpeg::Gelesen g = testbilder::foto(name);
        ASSERT_GT(g.bild.breite(), 0u) << name;
        const bild::Ansicht ansicht = g.bild.ansicht();
        const auto flaechen = suche::flaechen_waehlen(ansicht, 18);
        const Suchziel ziel{75, 80};
        suche::Suchergebnis seriell, pool;
        tbb::task_arena(1).execute(
            [&] { seriell = suche::suchen(ansicht, flaechen, ziel, 40, 92, g.kopf.abtastung); });
        tbb::task_arena(4).execute(
            [&] { pool = suche::suchen(ansicht, flaechen, ziel, 40, 92, g.kopf.abtastung); });

        // Seven trials is the longest walk over 40..92 seen above, and one trial alone means the
        // top quality failed.
        ASSERT_GE(seriell.proben.size(), 2u) << name;
        EXPECT_LE(seriell.proben.size(), 7u) << name;
        EXPECT_EQ(seriell.proben[0].qualitaet, 92.0f);
        EXPECT_EQ(pool.qualitaet, seriell.qualitaet) << name;
        ASSERT_EQ(pool.proben.size(), seriell.proben.size()) << name;
        for (std::size_t i = 0; i < pool.proben.size(); ++i) {
            EXPECT_EQ(pool.proben[i].minimum, seriell.proben[i].minimum);
            EXPECT_EQ(pool.proben[i].mittel, seriell.proben[i].mittel);
        }
        // The chosen quality passed; every quality tried below it failed.
        for (const Probe& p : seriell.proben) {
            // A trial passes only when both scores reach their targets.
            const bool besteht = p.minimum >= ziel.minimum && p.mittel >= ziel.mittel;
            // Trials above the chosen quality are not checked here.
            if (p.qualitaet == seriell.qualitaet) {
                EXPECT_TRUE(besteht) << name;
            } else if (p.qualitaet < seriell.qualitaet) {
                EXPECT_FALSE(besteht) << name << " " << p.qualitaet;
            }
        }
    }
}

} // namespace
