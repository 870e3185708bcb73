// A trial that stops once it cannot pass: the rule that rules a pass out, and the decisions and
// chosen qualities it gives on real photos against full scoring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "bilder.h"
#include "suche/suche.h"

namespace {

using suche::Probe;
using suche::Suchziel;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The full trial's Probe as the search forms it: the scores summed in patch order.
Probe voll(const std::vector<double>& werte) {
    Probe p{Inf, 0.0, 0.0f};
    double summe = 0.0;
    for (const double w : werte) {
        if (w < p.minimum) p.minimum = w;
        summe += w;
    }
    p.mittel = summe / static_cast<double>(std::max<std::size_t>(werte.size(), 1));
    return p;
}

// How many of the scores, reported in this order, it takes to rule the trial out (0: never).
std::size_t ausgeschlossen_nach(const Suchziel& ziel, std::size_t anzahl,
                                const std::vector<double>& werte) {
    suche::Zwischenstand stand(ziel, anzahl);
    for (std::size_t i = 0; i < werte.size(); ++i)
        if (!stand.melden(werte[i])) return i + 1;
    return 0;
}

TEST(Zwischenstand, SchliesstAusWasNichtMehrBestehenKann) {
    struct Fall {
        const char* was;
        Suchziel ziel;
        std::size_t anzahl;
        std::vector<double> werte;
        std::size_t nach; // reports it takes to rule the trial out, 0 when it never is
    };
    for (const Fall& f : std::initializer_list<Fall>{
             {"below the minimum", {80, 85}, 18, {95, 79.999, 100}, 2},
             {"on the minimum", {80, 85}, 2, {80, 100}, 0},
             {"NaN makes the mean NaN", {80, 85}, 3, {NaN}, 1},
             {"a failed patch scores 0", {80, 85}, 18, {0}, 1},
             {"mean just reachable with 100 to come", {0, 85}, 2, {70}, 0},
             {"mean out of reach with 100 to come", {0, 85}, 2, {69.99}, 1},
             {"mean reached exactly", {0, 90}, 3, {80, 90, 100}, 0},
             {"mean missed by the last", {0, 90}, 3, {80, 90, 99.99}, 3},
             {"late in a long trial", {0, 86}, 18, {70, 70, 70, 70, 70, 70, 70, 70, 70}, 9},
             {"minus infinity leaves the mean to the full trial", {-Inf, 85}, 3, {-Inf}, 0},
             {"NaN target: never ruled out here", {NaN, NaN}, 2, {50, 50}, 0},
             {"unreachable target", {0, Inf}, 2, {100}, 0},
             {"more scores than patches tell nothing", {80, 85}, 1, {100, 0}, 0},
             {"no patches", {80, 85}, 0, {0}, 0},
         }) {
        EXPECT_EQ(ausgeschlossen_nach(f.ziel, f.anzahl, f.werte), f.nach) << f.was;
        // Whatever is ruled out fails on the full trial, whichever patches are still to come.
        if (f.nach != 0 && f.werte.size() <= f.anzahl) {
            std::vector<double> rest = f.werte;
            rest.resize(f.anzahl, suche::kHoechstwert);
            EXPECT_FALSE(suche::besteht(voll(rest), f.ziel)) << f.was;
        }
    }
}

// Targets set to the very mean and minimum that the full sum gives pass on the full trial, so
// no order of reports may rule them out; one step above fails, and is ruled out once it is clear.
TEST(Zwischenstand, RundungEntscheidetNie) {
    std::mt19937 zufall(7);
    std::uniform_real_distribution<double> wert(60.0, 100.0);
    for (int runde = 0; runde < 2000; ++runde) {
        const std::size_t n = 1 + static_cast<std::size_t>(zufall() % 18);
        std::vector<double> werte(n);
        for (double& w : werte) w = wert(zufall);
        if (runde % 3 == 0) werte.back() = suche::kHoechstwert;
        const Probe p = voll(werte);
        const Suchziel genau{p.minimum, p.mittel};
        ASSERT_TRUE(suche::besteht(p, genau));
        std::vector<double> reihe = werte;
        for (int mischen = 0; mischen < 4; ++mischen) {
            std::shuffle(reihe.begin(), reihe.end(), zufall);
            ASSERT_EQ(ausgeschlossen_nach(genau, n, reihe), 0u) << runde;
        }
        const Suchziel knapp{std::nextafter(p.minimum, Inf), std::nextafter(p.mittel, Inf)};
        ASSERT_FALSE(suche::besteht(p, knapp));
        const Suchziel mittel_zu_hoch{0, p.mittel + 1e-6};
        ASSERT_NE(ausgeschlossen_nach(mittel_zu_hoch, n, werte), 0u) << runde;
    }
}

// Small real photos: colour with three samplings, gray, and one smaller than a tile.
const char* const kFotos[] = {"flower-small-444-noninterleaved.jpg", "c2pa-gray-tampered.jpg",
                              "pillow-iptc-nokia.jpg", "pillow-flower2-allmeta.jpg",
                              "pillow-app13-multiple-progressive.jpg"};

TEST(QualitaetWaehlen, WieDieVolleSucheUeberFotosUndZiele) {
    const Suchziel ziele[] = {{80, 86}, {75, 80}, {90, 92}, {50, 95}, {88, 70}, {0, 0}, {101, 0}};
    for (const char* name : kFotos) {
        const jpeg::Gelesen g = testbilder::foto(name);
        ASSERT_GT(g.bild.breite(), 0u) << name;
        const bild::Ansicht ansicht = g.bild.ansicht();
        const auto flaechen = suche::flaechen_waehlen(ansicht, 18);
        for (const Suchziel& z : ziele) {
            const std::uint8_t erwartet =
                suche::suchen(ansicht, flaechen, z, 40, 92, g.kopf.abtastung).qualitaet;
            for (const int faeden : {1, 4}) {
                std::uint8_t q = 0;
                tbb::task_arena(faeden).execute([&] {
                    q = suche::qualitaet_waehlen(ansicht, flaechen, z, 40, 92, g.kopf.abtastung);
                });
                EXPECT_EQ(q, erwartet)
                    << name << " " << z.minimum << "/" << z.mittel << " on " << faeden;
            }
        }
    }
}

// Targets right on a trial's own scores pass, one step above either fails, serially and in a pool.
TEST(QualitaetWaehlen, EntscheidungAnDenGrenzen) {
    for (const char* name : kFotos) {
        const jpeg::Gelesen g = testbilder::foto(name);
        ASSERT_GT(g.bild.breite(), 0u) << name;
        const bild::Ansicht ansicht = g.bild.ansicht();
        const auto flaechen = suche::flaechen_waehlen(ansicht, 18);
        for (const float q : {40.0f, 71.0f, 92.0f}) {
            const Probe p = suche::pruefen(ansicht, flaechen, g.kopf.abtastung, q);
            struct Fall {
                Suchziel ziel;
                bool besteht;
            };
            for (const Fall& f : std::initializer_list<Fall>{
                     {{p.minimum, p.mittel}, true},
                     {{std::nextafter(p.minimum, Inf), p.mittel}, false},
                     {{p.minimum, std::nextafter(p.mittel, Inf)}, false},
                     {{std::nextafter(p.minimum, -Inf), std::nextafter(p.mittel, -Inf)}, true},
                     {{p.minimum + 1, 0}, false},
                     {{0, p.mittel + 0.5}, false},
                 }) {
                ASSERT_EQ(suche::besteht(p, f.ziel), f.besteht);
                for (const int faeden : {1, 4}) {
                    bool b = !f.besteht;
                    tbb::task_arena(faeden).execute([&] {
                        b = suche::besteht(ansicht, flaechen, g.kopf.abtastung, q, f.ziel);
                    });
                    EXPECT_EQ(b, f.besteht) << name << " q" << q << " " << f.ziel.minimum << "/"
                                            << f.ziel.mittel << " on " << faeden;
                }
            }
        }
    }
}

} // namespace
