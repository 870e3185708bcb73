// The SSIMULACRA 2 scorer against the reference scores of tests/daten/ssimulacra2, its failures,
// and the Highway kernels against the scalar ones.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <ostream>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ssimulacra2/ssimulacra2.h"
#include "ssimulacra2_kerne.h"
#include "farbbild.h"

namespace {

using ssimulacra2::Bewerter;
using ssimulacra2::Bewertungsfehler;
using ssimulacra2::Farbbild;

const std::string kOrdner = std::string(QK_DATEN) + "/ssimulacra2/";

// Runs `pruefung` once for every SIMD target this machine can run, so that the targets other
// machines choose (AVX2, SSE4, ...) are checked here too.
void fuer_alle_ziele(const std::function<void()>& pruefung) {
    for (const std::int64_t ziel : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(ziel));
        hwy::SetSupportedTargetsForTest(ziel);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        pruefung();
    }
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

struct Fall {
    std::string referenz;
    std::string verzerrt;
    double tief = 0; // smallest and largest of the four reference score columns
    double hoch = 0;
    std::string notiz;
};

void PrintTo(const Fall& f, std::ostream* aus) {
    *aus << f.referenz << " / " << f.verzerrt;
}

std::vector<Fall> faelle_lesen() {
    std::vector<Fall> faelle;
    std::ifstream ein(kOrdner + "cases.tsv");
    std::string zeile;
    std::getline(ein, zeile); // header
    while (std::getline(ein, zeile)) {
        std::vector<std::string> spalten;
        std::stringstream s(zeile);
        std::string feld;
        while (std::getline(s, feld, '\t')) spalten.push_back(feld);
        if (spalten.size() < 10) continue;
        Fall f{spalten[0], spalten[1], 0, 0, spalten[9]};
        const double werte[4] = {std::stod(spalten[5]), std::stod(spalten[6]),
                                 std::stod(spalten[7]), std::stod(spalten[8])};
        f.tief = *std::min_element(werte, werte + 4);
        f.hoch = *std::max_element(werte, werte + 4);
        faelle.push_back(f);
    }
    return faelle;
}

std::string fallname(const testing::TestParamInfo<Fall>& info) {
    std::string name = info.param.referenz + "_" + info.param.verzerrt;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return std::to_string(info.index) + "_" + name;
}

Farbbild laden(const std::string& datei) {
    auto bild = qk_test::farbbild_lesen(kOrdner + datei);
    if (!bild) ADD_FAILURE() << "cannot read " << datei;
    return bild.value_or(Farbbild{});
}

class Referenzwerte : public testing::TestWithParam<Fall> {};

// Every pair within the band of the reference's builds and the double-precision recomputation,
// widened by 0.1 (0.5 where a flat colour makes the SSIM part pure rounding noise); identical
// pairs exactly 100. The scalar kernels are held to the same band.
TEST_P(Referenzwerte, LiegtImBand) {
    const Fall& f = GetParam();
    const Farbbild referenz = laden(f.referenz);
    const Farbbild verzerrt = laden(f.verzerrt);
    ASSERT_FALSE(referenz.werte.empty());
    ASSERT_FALSE(verzerrt.werte.empty());

    const auto simd = ssimulacra2::bewerten(referenz, verzerrt);
    const auto skalar =
        ssimulacra2::intern::bewerten_mit(ssimulacra2::intern::kerne_skalar(), referenz, verzerrt);
    ASSERT_TRUE(simd.has_value());
    ASSERT_TRUE(skalar.has_value());
    if (f.referenz == f.verzerrt) {
        EXPECT_EQ(*simd, 100.0);
        EXPECT_EQ(*skalar, 100.0);
        return;
    }
    const double rand = f.verzerrt.starts_with("syn_flat_") ? 0.5 : 0.1;
    EXPECT_GE(*simd, f.tief - rand) << f.notiz;
    EXPECT_LE(*simd, f.hoch + rand) << f.notiz;
    EXPECT_GE(*skalar, f.tief - rand) << f.notiz;
    EXPECT_LE(*skalar, f.hoch + rand) << f.notiz;
}

INSTANTIATE_TEST_SUITE_P(Ssimulacra2, Referenzwerte, testing::ValuesIn(faelle_lesen()), fallname);

TEST(Ssimulacra2, AlleFaelleGelesen) {
    EXPECT_EQ(faelle_lesen().size(), 67u);
}

// Deterministic test images: smooth structure plus noise, so every scale has something to see.
Farbbild zufallsbild(std::uint32_t breite, std::uint32_t hoehe, unsigned saat) {
    std::mt19937 gen(saat);
    std::uniform_int_distribution<int> rauschen(-40, 40);
    Farbbild bild{breite, hoehe, {}};
    bild.werte.resize(3 * static_cast<std::size_t>(breite) * hoehe);
    for (std::uint32_t y = 0; y < hoehe; ++y) {
        for (std::uint32_t x = 0; x < breite; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                const double welle = 127 + 90 * std::sin(0.05 * (c + 1) * x + 0.03 * y + c);
                const int v = std::clamp(static_cast<int>(welle) + rauschen(gen), 0, 255);
                bild.werte[(static_cast<std::size_t>(y) * breite + x) * 3 + c] = v / 255.0f;
            }
        }
    }
    return bild;
}

// A milder copy: every sample moved by a small random step, as a lossy codec would.
Farbbild verzerren(const Farbbild& quelle, unsigned saat, unsigned staerke) {
    std::mt19937 gen(saat);
    const int weite = static_cast<int>(staerke);
    std::uniform_int_distribution<int> schritt(-weite, weite);
    Farbbild bild = quelle;
    for (float& w : bild.werte) {
        const int v = std::clamp(static_cast<int>(std::lround(w * 255)) + schritt(gen), 0, 255);
        w = v / 255.0f;
    }
    return bild;
}

Farbbild transponiert(const Farbbild& b) {
    Farbbild t{b.hoehe, b.breite, std::vector<float>(b.werte.size())};
    for (std::uint32_t y = 0; y < b.hoehe; ++y) {
        for (std::uint32_t x = 0; x < b.breite; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                t.werte[(static_cast<std::size_t>(x) * t.breite + y) * 3 + c] =
                    b.werte[(static_cast<std::size_t>(y) * b.breite + x) * 3 + c];
            }
        }
    }
    return t;
}

struct Groesse {
    std::uint32_t breite, hoehe;
};

// Sizes around the edge cases of the pipeline: the smallest input, odd sides, fewer than six
// scales, and widths over one and several 512-column strips with ragged ends.
const Groesse kGroessen[] = {{8, 8},   {9, 13},    {17, 64},  {64, 8},    {63, 64},
                             {113, 9}, {255, 256}, {600, 40}, {1100, 21}, {1029, 33}};

TEST(Ssimulacra2, SimdFolgtDerSkalarenRechnung) {
    fuer_alle_ziele([&] {
        for (const auto [breite, hoehe] : kGroessen) {
            SCOPED_TRACE(std::to_string(breite) + "x" + std::to_string(hoehe));
            const Farbbild a = zufallsbild(breite, hoehe, breite * 31 + hoehe);
            for (const unsigned staerke : {2u, 12u}) {
                const Farbbild b = verzerren(a, breite + hoehe + staerke, staerke);
                const auto simd = ssimulacra2::bewerten(a, b);
                const auto skalar =
                    ssimulacra2::intern::bewerten_mit(ssimulacra2::intern::kerne_skalar(), a, b);
                ASSERT_TRUE(simd && skalar);
                EXPECT_LT(*simd, 100.0);
                EXPECT_NEAR(*simd, *skalar, 0.02);
            }
        }
    });
}

TEST(Ssimulacra2, GleicheBilderErgebenGenau100) {
    fuer_alle_ziele([&] {
        Bewerter bewerter;
        for (const auto [breite, hoehe] : kGroessen) {
            const Farbbild a = zufallsbild(breite, hoehe, 7);
            const Farbbild kopie = a;
            EXPECT_EQ(bewerter.bewerten(a, kopie), 100.0) << breite << "x" << hoehe;
        }
    });
}

// Blur, halving and maps treat rows and columns alike, so transposing both images may move the
// score only by float rounding. A wide image runs through several strips, its transpose through
// one: a seam between strips would show here.
TEST(Ssimulacra2, StreifenUndTransponiertesBildStimmenUeberein) {
    for (const auto [breite, hoehe] : {Groesse{1100, 40}, Groesse{1537, 19}, Groesse{520, 600}}) {
        const Farbbild a = zufallsbild(breite, hoehe, 3);
        const Farbbild b = verzerren(a, 4, 10);
        const auto quer = ssimulacra2::bewerten(a, b);
        const auto hoch = ssimulacra2::bewerten(transponiert(a), transponiert(b));
        ASSERT_TRUE(quer && hoch);
        EXPECT_NEAR(*quer, *hoch, 0.01) << breite << "x" << hoehe;
    }
}

// Every width from the smallest up to past two vectors, and widths where the last 512-column
// strip is only a few columns wide (its halo then reaches far into the strip before).
TEST(Ssimulacra2, GroessenSweep) {
    for (std::uint32_t breite = 8; breite <= 40; ++breite) {
        for (std::uint32_t hoehe : {8u, 11u, 16u, 33u}) {
            SCOPED_TRACE(std::to_string(breite) + "x" + std::to_string(hoehe));
            const Farbbild a = zufallsbild(breite, hoehe, breite * hoehe);
            const Farbbild b = verzerren(a, breite + 7 * hoehe, 6);
            const auto simd = ssimulacra2::bewerten(a, b);
            const auto skalar =
                ssimulacra2::intern::bewerten_mit(ssimulacra2::intern::kerne_skalar(), a, b);
            ASSERT_TRUE(simd && skalar);
            EXPECT_NEAR(*simd, *skalar, 0.02);
            EXPECT_EQ(ssimulacra2::bewerten(a, a), 100.0);
        }
    }
    for (std::uint32_t breite = 508; breite <= 524; ++breite) {
        SCOPED_TRACE(breite);
        const Farbbild a = zufallsbild(breite, 12, breite);
        const Farbbild b = verzerren(a, breite + 1, 10);
        const auto quer = ssimulacra2::bewerten(a, b);
        const auto hoch = ssimulacra2::bewerten(transponiert(a), transponiert(b));
        ASSERT_TRUE(quer && hoch);
        EXPECT_NEAR(*quer, *hoch, 0.01);
    }
}

// Buffers outlive calls: a large image, then a small one, then the large one again must give
// what a fresh scorer gives, so that nothing left in the buffers leaks into a later score.
TEST(Ssimulacra2, WiederverwendeterBewerterRechnetWieEinNeuer) {
    const Farbbild gross_a = zufallsbild(1100, 70, 1);
    const Farbbild gross_b = verzerren(gross_a, 2, 9);
    const Farbbild klein_a = zufallsbild(9, 13, 3);
    const Farbbild klein_b = verzerren(klein_a, 4, 20);
    Bewerter alt;
    const auto g1 = alt.bewerten(gross_a, gross_b);
    const auto k1 = alt.bewerten(klein_a, klein_b);
    const auto g2 = alt.bewerten(gross_a, gross_b);
    Bewerter neu;
    const auto k_neu = neu.bewerten(klein_a, klein_b);
    ASSERT_TRUE(g1 && k1 && g2 && k_neu);
    EXPECT_EQ(*g1, *g2);
    EXPECT_EQ(*k1, *k_neu);

    Bewerter verschoben = std::move(neu);
    EXPECT_EQ(verschoben.bewerten(klein_a, klein_b), k_neu);
    EXPECT_EQ(neu.bewerten(klein_a, klein_b), k_neu); // NOLINT(bugprone-use-after-move)
}

TEST(Ssimulacra2, ArgumentfolgeZaehlt) {
    const Farbbild a = laden("fl_a.png");
    const Farbbild b = laden("fl_a_q40_420.png");
    const auto vorwaerts = ssimulacra2::bewerten(a, b);
    const auto rueckwaerts = ssimulacra2::bewerten(b, a);
    ASSERT_TRUE(vorwaerts && rueckwaerts);
    EXPECT_GT(std::fabs(*vorwaerts - *rueckwaerts), 0.2);
}

TEST(Ssimulacra2, Fehler) {
    const Farbbild a = zufallsbild(16, 16, 1);
    const Farbbild breiter = zufallsbild(17, 16, 1);
    EXPECT_EQ(ssimulacra2::bewerten(a, breiter).error(), Bewertungsfehler::GroesseUngleich);

    // The reference refuses sides below 8 whatever the other side is.
    for (const char* name : {"fl_7x7", "fl_5x100"}) {
        const Farbbild r = laden(std::string(name) + ".png");
        const Farbbild v = laden(std::string(name) + "_q60_420.png");
        EXPECT_EQ(ssimulacra2::bewerten(r, v).error(), Bewertungsfehler::ZuKlein) << name;
    }
    const Farbbild duenn = zufallsbild(100, 7, 1);
    EXPECT_EQ(ssimulacra2::bewerten(duenn, duenn).error(), Bewertungsfehler::ZuKlein);
    EXPECT_EQ(ssimulacra2::bewerten(Farbbild{}, Farbbild{}).error(), Bewertungsfehler::ZuKlein);

    Farbbild kurz = a;
    kurz.werte.pop_back();
    EXPECT_EQ(ssimulacra2::bewerten(a, kurz).error(), Bewertungsfehler::LaengeFalsch);
    EXPECT_EQ(ssimulacra2::bewerten(kurz, a).error(), Bewertungsfehler::LaengeFalsch);
    // A size whose sample count overflows must not be trusted.
    const ssimulacra2::Farbansicht riesig(a.werte, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(ssimulacra2::bewerten(riesig, riesig).error(), Bewertungsfehler::LaengeFalsch);

    for (const float schlecht :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Farbbild b = a;
        b.werte[37] = schlecht;
        EXPECT_EQ(ssimulacra2::bewerten(a, b).error(), Bewertungsfehler::KeineZahl);
        EXPECT_EQ(ssimulacra2::bewerten(b, a).error(), Bewertungsfehler::KeineZahl);
        EXPECT_EQ(
            ssimulacra2::intern::bewerten_mit(ssimulacra2::intern::kerne_skalar(), a, b).error(),
            Bewertungsfehler::KeineZahl);
    }
}

// 8-bit samples from a rectangle of a larger image (in place, rows apart by the image's pitch),
// and the same samples as a packed Farbbild of v / 255: the scores agree to the last bit.
TEST(Ssimulacra2, AnsichtGleichtDemFarbbild) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const bool grau : {false, true}) {
        const std::size_t k = grau ? 1 : 3;
        for (const auto [breite, hoehe] : kGroessen) {
            SCOPED_TRACE(std::to_string(breite) + "x" + std::to_string(hoehe) +
                         (grau ? " gray" : ""));
            // A larger image around the rectangle, so that a wrong pitch or offset reads other
            // bytes.
            const std::size_t rand_links = 5, rand_oben = 3, zeile = (breite + 2 * rand_links) * k;
            std::vector<std::uint8_t> a(zeile * (hoehe + 2 * rand_oben)), b(a.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                a[i] = static_cast<std::uint8_t>(byte(gen));
                b[i] = static_cast<std::uint8_t>(std::clamp(a[i] + byte(gen) / 16 - 8, 0, 255));
            }
            const std::size_t anfang = rand_oben * zeile + rand_links * k;
            const auto ansicht = [&](const std::vector<std::uint8_t>& v) {
                return bild::Ansicht(std::span(v).subspan(anfang), breite, hoehe,
                                     bild::kanaele(grau), zeile);
            };
            const auto farbbild = [&](const std::vector<std::uint8_t>& v) {
                Farbbild f{breite, hoehe, {}};
                for (std::size_t y = 0; y < hoehe; ++y) {
                    for (std::size_t x = 0; x < breite * k; ++x) {
                        const float w = static_cast<float>(v[anfang + y * zeile + x]) / 255.0f;
                        for (std::size_t n = 0; n < 4 - k; ++n) f.werte.push_back(w);
                    }
                }
                return f;
            };
            const auto bytes = ssimulacra2::bewerten(ansicht(a), ansicht(b));
            const auto floats = ssimulacra2::bewerten(farbbild(a), farbbild(b));
            ASSERT_TRUE(bytes && floats);
            EXPECT_EQ(*bytes, *floats);
            EXPECT_EQ(ssimulacra2::bewerten(ansicht(a), ansicht(a)), 100.0);
            const auto skalar = ssimulacra2::intern::bewerten_mit(
                ssimulacra2::intern::kerne_skalar(), ansicht(a), ansicht(b));
            const auto skalar_f = ssimulacra2::intern::bewerten_mit(
                ssimulacra2::intern::kerne_skalar(), farbbild(a), farbbild(b));
            ASSERT_TRUE(skalar && skalar_f);
            EXPECT_EQ(*skalar, *skalar_f);
        }
    }
}

TEST(Ssimulacra2, AnsichtFehler) {
    const std::vector<std::uint8_t> bytes(3 * 16 * 16, 100);
    using bild::Ansicht;
    const bild::Ansicht gut(bytes, 16, 16, bild::Kanaele::rgb);
    EXPECT_EQ(ssimulacra2::bewerten(gut, gut), 100.0);
    EXPECT_EQ(ssimulacra2::bewerten(gut, bild::Ansicht(bytes, 16, 15, bild::Kanaele::rgb)).error(),
              Bewertungsfehler::GroesseUngleich);
    EXPECT_EQ(ssimulacra2::bewerten(bild::Ansicht(bytes, 7, 16, bild::Kanaele::grau),
                                    bild::Ansicht(bytes, 7, 16, bild::Kanaele::grau))
                  .error(),
              Bewertungsfehler::ZuKlein);
    // Rows that run past the bytes, a pitch shorter than a row, and a pitch that overflows.
    const std::span<const std::uint8_t> kurz(bytes.data(), bytes.size() - 1);
    for (const bild::Ansicht& schlecht :
         {bild::Ansicht(kurz, 16, 16, bild::Kanaele::rgb),
          bild::Ansicht(bytes, 16, 16, bild::Kanaele::rgb, 47),
          bild::Ansicht(bytes, 16, 16, bild::Kanaele::grau, 52),
          bild::Ansicht(bytes, 16, 16, bild::Kanaele::grau, SIZE_MAX / 4)}) {
        EXPECT_EQ(ssimulacra2::bewerten(gut, schlecht).error(), Bewertungsfehler::LaengeFalsch);
        EXPECT_EQ(ssimulacra2::bewerten(schlecht, gut).error(), Bewertungsfehler::LaengeFalsch);
    }
    // Gray rows with room to spare are fine.
    EXPECT_EQ(ssimulacra2::bewerten(bild::Ansicht(bytes, 16, 16, bild::Kanaele::grau, 48),
                                    bild::Ansicht(bytes, 16, 16, bild::Kanaele::grau)),
              100.0);
}

// A reference prepared once and scored against several distorted images in turn (as a search's
// trials do) gives, bit for bit, the scores of scoring the reference's bytes each time: every
// size of the sweep, a search patch, gray and colour, in place inside a larger image, and on
// every SIMD target.
TEST(Ssimulacra2, VorbereiteteReferenzRechnetWieDieBytes) {
    std::vector<Groesse> groessen(std::begin(kGroessen), std::end(kGroessen));
    groessen.push_back({256, 256});
    fuer_alle_ziele([&] {
        std::mt19937 gen(23);
        std::uniform_int_distribution<int> byte(0, 255);
        for (const bool grau : {false, true}) {
            const std::size_t k = grau ? 1 : 3;
            for (const auto [breite, hoehe] : groessen) {
                SCOPED_TRACE(std::to_string(breite) + "x" + std::to_string(hoehe) +
                             (grau ? " gray" : ""));
                const std::size_t zeile = (breite + 3) * k;
                std::vector<std::uint8_t> a(zeile * (hoehe + 2));
                for (std::size_t y = 0; y < hoehe + 2; ++y) {
                    for (std::size_t x = 0; x < zeile; ++x) {
                        const double welle = 127 + 90 * std::sin(0.07 * x + 0.04 * y);
                        a[y * zeile + x] = static_cast<std::uint8_t>(
                            std::clamp(static_cast<int>(welle) + byte(gen) / 8, 0, 255));
                    }
                }
                const std::size_t anfang = zeile + 2 * k;
                const bild::Ansicht ref{std::span(a).subspan(anfang), breite, hoehe,
                                        bild::kanaele(grau), zeile};
                auto vorbereitet = ssimulacra2::Referenz::vorbereiten(ref);
                ASSERT_TRUE(vorbereitet);
                ssimulacra2::Bewerter mit, ohne;
                for (const int staerke : {0, 3, 40}) {
                    std::vector<std::uint8_t> b(breite * hoehe * k);
                    for (std::size_t y = 0; y < hoehe; ++y) {
                        for (std::size_t x = 0; x < breite * k; ++x) {
                            const int v =
                                a[anfang + y * zeile + x] + byte(gen) % (2 * staerke + 1) - staerke;
                            b[y * breite * k + x] =
                                static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                        }
                    }
                    const bild::Ansicht ver(b, breite, hoehe, bild::kanaele(grau));
                    const auto erwartet = ohne.bewerten(ref, ver);
                    const auto wert = mit.bewerten(*vorbereitet, ver);
                    ASSERT_TRUE(erwartet && wert);
                    EXPECT_EQ(*wert, *erwartet) << "strength " << staerke;
                }
            }
        }
    });
}

TEST(Ssimulacra2, VorbereiteteReferenzFehler) {
    const std::vector<std::uint8_t> bytes(3 * 16 * 16, 100);
    using bild::Ansicht;
    using ssimulacra2::Referenz;
    EXPECT_EQ(Referenz::vorbereiten(bild::Ansicht(bytes, 7, 16, bild::Kanaele::grau)).error(),
              Bewertungsfehler::ZuKlein);
    EXPECT_EQ(Referenz::vorbereiten(bild::Ansicht(bytes, 16, 16, bild::Kanaele::rgb, 47)).error(),
              Bewertungsfehler::LaengeFalsch);
    auto ref = Referenz::vorbereiten(bild::Ansicht(bytes, 16, 16, bild::Kanaele::rgb));
    ASSERT_TRUE(ref);
    ssimulacra2::Bewerter bewerter;
    EXPECT_EQ(bewerter.bewerten(*ref, bild::Ansicht(bytes, 16, 16, bild::Kanaele::rgb)), 100.0);
    EXPECT_EQ(bewerter.bewerten(*ref, bild::Ansicht(bytes, 16, 15, bild::Kanaele::rgb)).error(),
              Bewertungsfehler::GroesseUngleich);
    EXPECT_EQ(
        bewerter
            .bewerten(*ref, bild::Ansicht(std::span(bytes).first(100), 16, 16, bild::Kanaele::rgb))
            .error(),
        Bewertungsfehler::LaengeFalsch);
    // A moved-from reference holds nothing to score against.
    const Referenz weg = std::move(*ref);
    EXPECT_EQ(bewerter.bewerten(*ref, bild::Ansicht(bytes, 16, 16, bild::Kanaele::rgb)).error(),
              Bewertungsfehler::LaengeFalsch);
    EXPECT_EQ(bewerter.bewerten(weg, bild::Ansicht(bytes, 16, 16, bild::Kanaele::rgb)), 100.0);
}

// References made side by side in one block score exactly like references with memory of their
// own, and never overwrite each other: not when neighbouring rooms are filled, not when a room
// is asked for twice. Sizes without room give the standalone errors.
TEST(Ssimulacra2, ReferenzblockRechnetWieEinzeln) {
    using bild::Ansicht;
    using bild::Masse;
    using ssimulacra2::Referenz;
    const std::vector<Masse> masse = {{64, 48}, {7, 30}, {33, 17}, {64, 48}};
    auto block = ssimulacra2::Referenzblock::anlegen(masse);
    ASSERT_TRUE(block);
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto bild = [&](const Masse& m) {
        std::vector<std::uint8_t> b(3 * std::size_t{m.breite} * m.hoehe);
        for (auto& v : b) v = static_cast<std::uint8_t>(byte(gen));
        return b;
    };
    std::vector<std::vector<std::uint8_t>> bilder;
    for (const Masse& m : masse) bilder.push_back(bild(m));
    const auto ansicht = [&](std::size_t i) {
        return bild::Ansicht(bilder[i], masse[i].breite, masse[i].hoehe, bild::Kanaele::rgb);
    };

    std::vector<Referenz> im_block;
    for (const std::size_t i : {0u, 2u, 3u}) {
        auto r = block->vorbereiten(i, ansicht(i));
        ASSERT_TRUE(r) << i;
        im_block.push_back(std::move(*r));
    }
    EXPECT_EQ(block->vorbereiten(1, ansicht(1)).error(), Bewertungsfehler::ZuKlein);
    EXPECT_EQ(block->vorbereiten(4, ansicht(0)).error(), Bewertungsfehler::GroesseUngleich);
    EXPECT_EQ(block->vorbereiten(2, ansicht(0)).error(), Bewertungsfehler::GroesseUngleich);
    // Room 0 again, from other pixels: the reference already made there must stay as it was.
    auto zweites = block->vorbereiten(0, ansicht(3));
    ASSERT_TRUE(zweites);

    ssimulacra2::Bewerter bewerter;
    const std::size_t nr[] = {0, 2, 3};
    for (std::size_t j = 0; j < im_block.size(); ++j) {
        const std::size_t i = nr[j];
        std::vector<std::uint8_t> verzerrt = bilder[i];
        for (auto& v : verzerrt)
            v = static_cast<std::uint8_t>(std::clamp(v + byte(gen) % 9 - 4, 0, 255));
        const bild::Ansicht ver(verzerrt, masse[i].breite, masse[i].hoehe, bild::Kanaele::rgb);
        const auto erwartet = bewerter.bewerten(ansicht(i), ver);
        ASSERT_TRUE(erwartet);
        EXPECT_EQ(bewerter.bewerten(im_block[j], ver), *erwartet) << i;
        if (i == 3) {
            EXPECT_EQ(bewerter.bewerten(*zweites, ver), *erwartet);
        }
    }
    // The references keep the block alive after it is gone.
    block.reset();
    EXPECT_EQ(bewerter.bewerten(im_block[0], ansicht(0)), 100.0);
}

// Samples that are not multiples of 1/255 leave the table and take the exact curve; a tiny
// shift must then move the score only a little.
TEST(Ssimulacra2, WerteZwischenDenStufen) {
    const Farbbild a = zufallsbild(64, 64, 5);
    const Farbbild b = verzerren(a, 6, 8);
    Farbbild a2 = a;
    for (float& w : a2.werte) w = std::nextafter(w, 2.0f);
    const auto stufen = ssimulacra2::bewerten(a, b);
    const auto zwischen = ssimulacra2::bewerten(a2, b);
    const auto skalar =
        ssimulacra2::intern::bewerten_mit(ssimulacra2::intern::kerne_skalar(), a2, b);
    ASSERT_TRUE(stufen && zwischen && skalar);
    EXPECT_NEAR(*stufen, *zwischen, 0.01);
    EXPECT_NEAR(*zwischen, *skalar, 0.01);
    EXPECT_NE(ssimulacra2::bewerten(a, a2), 100.0);
}

// ---- The kernels one by one, SIMD against scalar ----

using ssimulacra2::intern::Kerne;

std::vector<float> zufallszahlen(std::size_t n, float von, float bis, unsigned saat) {
    std::mt19937 gen(saat);
    std::uniform_real_distribution<float> verteilung(von, bis);
    std::vector<float> v(n);
    for (float& x : v) x = verteilung(gen);
    return v;
}

float groesster_abstand(const std::vector<float>& a, const std::vector<float>& b, std::size_t n) {
    float m = 0;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

constexpr std::size_t kReserve = 128; // room for kernels that run over

// The scalar path looks the curve up (exact for 8-bit levels); the Highway path evaluates a
// fitted ratio of polynomials and must stay within a few float roundings of it.
TEST(Ssimulacra2Kerne, LinearisierenFolgtDerKurve) {
    fuer_alle_ziele([&] {
        const Kerne& s = ssimulacra2::intern::kerne_skalar();
        const Kerne& v = ssimulacra2::intern::kerne_simd();
        for (std::size_t n : {1u, 5u, 16u, 67u, 768u}) {
            // Every 8-bit level, then arbitrary values inside and a little outside 0..1.
            std::vector<float> stufen(3 * n);
            for (std::size_t i = 0; i < stufen.size(); ++i) {
                stufen[i] = static_cast<float>(i % 256) / 255.0f;
            }
            for (const auto& quelle : {stufen, zufallszahlen(3 * n, -1.2f, 1.2f, 9)}) {
                std::vector<float> aus[6];
                for (auto& a : aus) a.assign(n + kReserve, 0.0f);
                EXPECT_TRUE(
                    s.linearisieren(quelle.data(), n, aus[0].data(), aus[1].data(), aus[2].data()));
                EXPECT_TRUE(
                    v.linearisieren(quelle.data(), n, aus[3].data(), aus[4].data(), aus[5].data()));
                for (std::size_t i = 0; i < 3 * n; ++i) {
                    const float genau = aus[i % 3][i / 3];
                    const float simd = aus[3 + i % 3][i / 3];
                    EXPECT_NEAR(simd, genau, 4e-7f * std::fabs(genau)) << quelle[i];
                    EXPECT_FLOAT_EQ(
                        genau, static_cast<float>(ssimulacra2::intern::linear_aus_srgb(quelle[i])));
                }
            }
        }
        EXPECT_FLOAT_EQ(ssimulacra2::intern::tabelle().linear[255], 1.0f);
        EXPECT_FLOAT_EQ(ssimulacra2::intern::tabelle().linear[10],
                        static_cast<float>(10 / 255.0 / 12.92));
        EXPECT_FLOAT_EQ(static_cast<float>(ssimulacra2::intern::linear_aus_srgb(-0.5)),
                        -static_cast<float>(ssimulacra2::intern::linear_aus_srgb(0.5)));

        // Non-finite samples are reported by both paths.
        std::vector<float> schlecht(48, 0.5f), r(48 + kReserve), g(48 + kReserve), b(48 + kReserve);
        schlecht[40] = std::numeric_limits<float>::infinity();
        EXPECT_FALSE(s.linearisieren(schlecht.data(), 16, r.data(), g.data(), b.data()));
        EXPECT_FALSE(v.linearisieren(schlecht.data(), 16, r.data(), g.data(), b.data()));
    });
}

TEST(Ssimulacra2Kerne, XybMitGenauerKubikwurzel) {
    fuer_alle_ziele([&] {
        const Kerne& s = ssimulacra2::intern::kerne_skalar();
        const Kerne& v = ssimulacra2::intern::kerne_simd();
        const std::size_t n = 4099;
        auto r = zufallszahlen(n + kReserve, 0, 1, 1);
        auto g = zufallszahlen(n + kReserve, 0, 1, 2);
        auto b = zufallszahlen(n + kReserve, 0, 1, 3);
        r[0] = g[0] = b[0] = 0; // black: the mix is the bias alone
        r[1] = g[1] = b[1] = 1;
        std::vector<float> aus[6];
        for (auto& a : aus) a.assign(n + kReserve, 0);
        s.xyb(r.data(), g.data(), b.data(), n, aus[0].data(), aus[1].data(), aus[2].data());
        v.xyb(r.data(), g.data(), b.data(), n, aus[3].data(), aus[4].data(), aus[5].data());
        // The std::cbrt of the scalar path against the Highway root: an ulp or two, which X2 (seven
        // times the difference of two roots) magnifies.
        EXPECT_LT(groesster_abstand(aus[0], aus[3], n), 2e-6f);
        EXPECT_LT(groesster_abstand(aus[1], aus[4], n), 2e-7f);
        EXPECT_LT(groesster_abstand(aus[2], aus[5], n), 2e-7f);
        // Black lands on the shifted origin.
        EXPECT_NEAR(aus[0][0], 0.42f, 1e-6f);
        EXPECT_NEAR(aus[1][0], 0.01f, 1e-6f);
        EXPECT_NEAR(aus[2][0], 0.55f, 1e-6f);
    });
}

TEST(Ssimulacra2Kerne, HalbierenGleichtDemSkalaren) {
    fuer_alle_ziele([&] {
        const Kerne& s = ssimulacra2::intern::kerne_skalar();
        const Kerne& v = ssimulacra2::intern::kerne_simd();
        for (std::size_t n : {1u, 2u, 7u, 33u, 64u, 515u}) {
            const auto oben = zufallszahlen(n, 0, 1, 4);
            const auto unten = zufallszahlen(n, 0, 1, 5);
            std::vector<float> as((n + 1) / 2 + 1, -1), av((n + 1) / 2 + 1, -1);
            s.halbieren(oben.data(), unten.data(), n, as.data());
            v.halbieren(oben.data(), unten.data(), n, av.data());
            EXPECT_EQ(as, av) << n;
            EXPECT_EQ(av.back(), -1) << "wrote past the end";
        }
        // An odd last column counts twice.
        const float oben[3] = {0, 1, 2};
        const float unten[3] = {4, 5, 6};
        float aus[2];
        v.halbieren(oben, unten, 3, aus);
        EXPECT_EQ(aus[0], 2.5f);
        EXPECT_EQ(aus[1], 4.0f);
    });
}

TEST(Ssimulacra2Kerne, UnschaerfeUndKartenFolgenDemSkalaren) {
    fuer_alle_ziele([&] {
        const Kerne& s = ssimulacra2::intern::kerne_skalar();
        const Kerne& v = ssimulacra2::intern::kerne_simd();
        const std::size_t n = 301;
        std::vector<std::vector<float>> zeilen_a, zeilen_b;
        for (unsigned k = 0; k < 9; ++k) {
            zeilen_a.push_back(zufallszahlen(n + kReserve, 0.2f, 0.8f, 10 + k));
            zeilen_b.push_back(zufallszahlen(n + kReserve, 0.2f, 0.8f, 20 + k));
        }
        // Both paths blur a block of rows; their block row 0 feeds the horizontal pass below.
        constexpr int kBlock = ssimulacra2::intern::kBlock;
        const float* za[kBlock + 8];
        const float* zb[kBlock + 8];
        for (std::size_t k = 0; k < kBlock + 8; ++k) {
            za[k] = zeilen_a[k % 9].data();
            zb[k] = zeilen_b[(k * 5) % 9].data();
        }
        std::vector<float> senk[2][5 * kBlock];
        float* senk_zeiger[2][5 * kBlock];
        for (int w = 0; w < 2; ++w) {
            for (int q = 0; q < 5 * kBlock; ++q) {
                senk[w][q].assign(n + kReserve + 8, 0.0f);
                senk_zeiger[w][q] = senk[w][q].data() + 4;
            }
            (w == 0 ? s : v).senkrecht(za, zb, n, true, senk_zeiger[w]);
        }
        for (int q = 0; q < 5 * kBlock; ++q) {
            EXPECT_LT(groesster_abstand(senk[0][q], senk[1][q], n + 4), 1e-6f) << q;
            std::fill(senk[1][q].begin() + 4 + n, senk[1][q].end(), 0.0f); // what the scorer does
        }
        // Block row 1 of G(a) by hand.
        for (std::size_t i : {std::size_t{0}, n / 2, n - 1}) {
            float erwartet = 0;
            for (int k = 0; k < 9; ++k)
                erwartet += ssimulacra2::intern::kAbgriffe[std::abs(k - 4)] * za[1 + k][i];
            EXPECT_NEAR(senk[1][1][4 + i], erwartet, 1e-6f);
        }
        // Without sigma only the means are written.
        std::vector<float> leer(n + kReserve + 8, -7.0f);
        float* ohne[5 * kBlock];
        for (int q = 0; q < 5 * kBlock; ++q)
            ohne[q] = q < 2 * kBlock ? senk_zeiger[0][q] : leer.data();
        v.senkrecht(za, zb, n, false, ohne);
        EXPECT_EQ(leer[0], -7.0f);
        EXPECT_LT(groesster_abstand(senk[0][0], senk[1][0], n + 4), 1e-6f);

        // The maps read the vertically blurred rows of block row 0, 4 samples in from the left.
        const float* g[5];
        for (int q = 0; q < 5; ++q) g[q] = senk_zeiger[1][q * kBlock];

        for (bool ssim : {false, true}) {
            float zs[6], zv[6];
            s.karten(za[4], zb[4], g, n, ssim, zs);
            v.karten(za[4], zb[4], g, n, ssim, zv);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(zs[i], zv[i], 1e-4f * std::max(1.0f, zs[i])) << i;
            if (!ssim) {
                EXPECT_EQ(zv[0], 0.0f);
            }
            EXPECT_GT(zv[2], 0.0f);
            EXPECT_GT(zv[4], 0.0f);
        }

        // By hand: flat blurred rows (the taps add up to 1, so the means stay 0.5) with no
        // variance; the distorted samples 0.1 above the mean, the reference on it.
        const std::size_t m = 37;
        std::vector<float> flach[5];
        const float werte[5] = {0.5f, 0.5f, 0.25f, 0.25f, 0.25f};
        const float* gf[5];
        for (int q = 0; q < 5; ++q) {
            flach[q].assign(m + kReserve, werte[q]);
            gf[q] = flach[q].data() + 4;
        }
        std::vector<float> ref(m + kReserve, 0.5f), ver(m + kReserve, 0.6f);
        for (const Kerne* k : {&s, &v}) {
            float z[6];
            k->karten(ref.data(), ver.data(), gf, m, true, z);
            EXPECT_NEAR(z[0], 0.0f, 1e-4f);        // no SSIM error
            EXPECT_NEAR(z[2], m * 0.1f, 1e-4f);    // artifact 0.1 each
            EXPECT_NEAR(z[3], m * 0.0001f, 1e-6f); // its 4th powers
            EXPECT_EQ(z[4], 0.0f);                 // nothing lost
            k->karten(ver.data(), ref.data(), gf, m, true, z);
            EXPECT_NEAR(z[4], m * (1.0f - 1.0f / 1.1f), 1e-4f); // lost when swapped
            EXPECT_EQ(z[2], 0.0f);
        }
    });
}

} // namespace
