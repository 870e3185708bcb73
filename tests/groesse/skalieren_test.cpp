// Lanczos3 scaling: invariants, an independent double-precision evaluation of the filter, and the
// SIMD path (on every target this machine runs) against the plain reference.
#include "groesse/groesse.h"
#include "lanczos.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace groesse {
namespace {

using Bild = std::vector<std::uint8_t>;
using bild::Masse;

// The cases compare the scaled pixels as bytes.
std::expected<Bild, Pruefung> bytes(std::expected<bild::Bild, Pruefung> r) {
    // An error is passed on unchanged, so tests can compare `.error()` directly.
    if (!r) return std::unexpected(r.error());
    // The image is moved out, so `puffer()` can hand over its bytes.
    return std::move(*r).puffer();
}

// The filter written out directly: for each target sample the normalised Lanczos3 taps of its
// window, in doubles, applied to the columns and then the rows.
double lanczos3(double x) {
    // The kernel is sinc(x)·sinc(x/3), zero for |x| ≥ 3; x = 0 is handled on its own to avoid 0/0.
    if (std::abs(x) >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double p = std::numbers::pi * x;
    return (std::sin(p) / p) * (std::sin(p / 3.0) / (p / 3.0));
}

// The window of one output sample: the index of its first source sample, and one normalised weight
// for each consecutive source sample from there.
struct Fenster {
    std::size_t von = 0;
    std::vector<double> w;
};

// s is the ratio of source to target size, and k widens the kernel only when shrinking. For
// 300→97, s ≈ 3.09, so the window reaches about 9.3 samples to each side. For 100→150, k = 1 and
// the window reaches 3 samples to each side.
std::vector<Fenster> fenster(std::size_t quelle, std::size_t ziel) {
    std::vector<Fenster> f(ziel);
    const double s = static_cast<double>(quelle) / static_cast<double>(ziel);
    const double k = std::max(s, 1.0);
    for (std::size_t i = 0; i < ziel; ++i) {
        // The centre of target sample i, in source coordinates, measured between pixel centres:
        // with i = 0 and s = 2 it gives c = 1.0.
        const double c = (static_cast<double>(i) + 0.5) * s;
        // The window starts left of the image near its left edge; it is cut at column 0.
        const double links = std::floor(c - 3.0 * k);
        // A negative start is clamped before the cast, because converting a negative double to
        // size_t is undefined.
        const std::size_t von = links > 0.0 ? static_cast<std::size_t>(links) : 0;
        // The end is exclusive and capped at the source size, so windows near the right edge are
        // cut as well.
        const std::size_t bis = std::min(quelle, static_cast<std::size_t>(std::ceil(c + 3.0 * k)));
        Fenster& e = f[i];
        e.von = von;
        double summe = 0.0;
        for (std::size_t j = von; j < bis; ++j) {
            // The distance runs from the centre of source pixel j, at j + 0.5, to c, scaled by k,
            // so a shrinking kernel covers 3k source samples on each side.
            e.w.push_back(lanczos3((static_cast<double>(j) + 0.5 - c) / k));
            summe += e.w.back();
        }
        // Dividing by the sum makes the weights add up to one, even for windows cut at an edge;
        // this is what keeps a uniform area uniform.
        for (double& w : e.w) w /= summe;
    }
    return f;
}

// The filter is separable: the vertical pass fills an nh × b buffer of doubles, and the horizontal
// pass then makes each output byte, so rounding happens only once.
Bild referenz(const Bild& px, std::size_t b, std::size_t h, std::size_t kan, std::size_t nb,
              std::size_t nh) {
    const auto fw = fenster(b, nb);
    const auto fh = fenster(h, nh);
    std::vector<double> spalten(nh * b * kan, 0.0);
    for (std::size_t i = 0; i < nh; ++i)
        for (std::size_t t = 0; t < fh[i].w.size(); ++t)
            for (std::size_t p = 0; p < b * kan; ++p)
                spalten[i * b * kan + p] += fh[i].w[t] * px[(fh[i].von + t) * b * kan + p];
    Bild aus(nb * nh * kan);
    for (std::size_t i = 0; i < nh; ++i)
        for (std::size_t x = 0; x < nb; ++x)
            for (std::size_t c = 0; c < kan; ++c) {
                double s = 0.0;
                for (std::size_t t = 0; t < fw[x].w.size(); ++t)
                    s += fw[x].w[t] * spalten[i * b * kan + (fw[x].von + t) * kan + c];
                aus[(i * nb + x) * kan + c] =
                    static_cast<std::uint8_t>(std::clamp(std::floor(s + 0.5), 0.0, 255.0));
            }
    return aus;
}

enum class Muster { rauschen, schachbrett, verlauf };

// The samples are stored interleaved by channel. Noise comes from the seeded generator;
// checkerboard cells are 3 wide and 2 high; the gradient wraps mod 256.
Bild bild(Muster m, std::size_t b, std::size_t h, std::size_t kan, unsigned saat) {
    Bild px(b * h * kan);
    std::mt19937 zufall(saat);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < b; ++x)
            for (std::size_t c = 0; c < kan; ++c) {
                std::uint8_t& v = px[(y * b + x) * kan + c];
                switch (m) {
                    case Muster::rauschen:
                        v = static_cast<std::uint8_t>(zufall());
                        break;
                    case Muster::schachbrett:
                        // Adding c inverts the checkerboard from one channel to the next, so a
                        // mix-up of channels would show.
                        v = ((x / 3 + y / 2 + c) % 2) ? 255 : 0;
                        break;
                    case Muster::verlauf:
                        v = static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) % 256);
                        break;
                }
            }
    return px;
}

// The largest absolute byte difference; it reads b at every index of a, so callers check the sizes
// first.
int groesste_abweichung(const Bild& a, const Bild& b) {
    int m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

struct Fall {
    std::size_t b, h, nb, nh;
};

// Reductions by awkward factors, a single changed axis either way, thin results, one enlarged axis.
const Fall faelle[] = {
    {37, 41, 13, 17},   {300, 200, 97, 61}, {211, 67, 200, 67}, {64, 48, 64, 20},
    {64, 48, 20, 48},   {33, 35, 1, 1},     {500, 40, 7, 1},    {40, 40, 39, 39},
    {100, 90, 150, 70}, {3, 200, 2, 11},    {1, 1, 1, 1},       {17, 1, 5, 1},
};

// The parameter is one Highway target; SetUp restricts dispatch to it, and TearDown passes 0 to
// lift the restriction so later tests see every target again.
class Pfade : public testing::TestWithParam<std::int64_t> {
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(Pfade, stimmenMitDerDoppeltGenauenRechnungUeberein) {
    // Each image takes the next seed, so every combination gets different noise, and the sequence
    // is the same on every run.
    unsigned saat = 1;
    for (const Fall& f : faelle) {
        for (bool grau : {false, true}) {
            for (Muster m : {Muster::rauschen, Muster::schachbrett, Muster::verlauf}) {
                const std::size_t kan = grau ? 1 : 3;
                const Bild px = bild(m, f.b, f.h, kan, saat++);
                SCOPED_TRACE(testing::Message()
                             << f.b << "x" << f.h << " -> " << f.nb << "x" << f.nh
                             << (grau ? " grau" : " rgb") << " muster " << int(m));
                const Bild ref = referenz(px, f.b, f.h, kan, f.nb, f.nh);
                const auto simd = bytes(lanczos::skalieren_mit(
                    lanczos::Weg::simd, bild::Ansicht(px, f.b, f.h, bild::kanaele(grau)),
                    {f.nb, f.nh}));
                const auto skalar = bytes(lanczos::skalieren_mit(
                    lanczos::Weg::skalar, bild::Ansicht(px, f.b, f.h, bild::kanaele(grau)),
                    {f.nb, f.nh}));
                ASSERT_TRUE(simd && skalar);
                ASSERT_EQ(simd->size(), ref.size());
                ASSERT_EQ(skalar->size(), ref.size());
                // A difference of 1 is allowed because the paths under test are compared with a
                // reference computed in doubles.
                EXPECT_LE(groesste_abweichung(*simd, ref), 1);
                EXPECT_LE(groesste_abweichung(*skalar, ref), 1);
                // Both paths sum the same float products, only in another order: they may part only
                // where a sum lies within rounding noise of a half. Patterns hit exact halves often
                // (a symmetric window over a hard edge); noise almost never does.
                if (m != Muster::rauschen) continue;
                // inner_product with plus and not_equal_to counts the positions where the two
                // results differ.
                const auto verschieden =
                    std::inner_product(simd->begin(), simd->end(), skalar->begin(), std::size_t{0},
                                       std::plus<>(), std::not_equal_to<>());
                // At most one byte in 500 may differ: 97x61 RGB is 17751 bytes, which allows 35.
                EXPECT_LE(verschieden, simd->size() / 500);
            }
        }
    }
}

// Each instance is named after its Highway target instead of an index.
std::string zielname(const testing::TestParamInfo<std::int64_t>& ziel) {
    return hwy::TargetName(ziel.param);
}

INSTANTIATE_TEST_SUITE_P(Ziele, Pfade, testing::ValuesIn(hwy::SupportedAndGeneratedTargets()),
                         zielname);

TEST(Skalieren, gleichmaessigeFlaecheBleibtGleichmaessig) {
    // The cases include one output column, 257→256, and a single output row, where any weights
    // that do not add up to one would show.
    const Fall faelle_gross[] = {
        {1000, 750, 512, 384}, {33, 4000, 1, 91}, {257, 31, 256, 31}, {40, 900, 40, 1}};
    for (const Fall& f : faelle_gross) {
        for (std::uint8_t v : {0, 1, 128, 254, 255}) {
            // The three channels hold different values, so mixing channels would break uniformity;
            // v and 255 - v together cover both ends of the range.
            const std::uint8_t rgb[3] = {v, static_cast<std::uint8_t>(255 - v), 77};
            Bild px(f.b * f.h * 3);
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = rgb[i % 3];
            const auto aus =
                bytes(skalieren(bild::Ansicht(px, f.b, f.h, bild::Kanaele::rgb), {f.nb, f.nh}));
            ASSERT_TRUE(aus);
            ASSERT_EQ(aus->size(), f.nb * f.nh * 3);
            for (std::size_t i = 0; i < aus->size(); ++i)
                ASSERT_EQ((*aus)[i], rgb[i % 3])
                    << f.b << "x" << f.h << " -> " << f.nb << "x" << f.nh << " at " << i;
            // The same check in gray, with the whole buffer at v.
            const Bild grau(f.b * f.h, v);
            const auto g =
                bytes(skalieren(bild::Ansicht(grau, f.b, f.h, bild::Kanaele::grau), {f.nb, f.nh}));
            ASSERT_TRUE(g);
            EXPECT_EQ(*g, Bild(f.nb * f.nh, v));
        }
    }
}

TEST(Skalieren, fotoformatGibtDieVerlangteLaenge) {
    // A photo-sized input where only the output length is checked.
    const Bild rgb = bild(Muster::verlauf, 4000, 3000, 3, 7);
    const auto aus =
        bytes(skalieren(bild::Ansicht(rgb, 4000, 3000, bild::Kanaele::rgb), {2048, 1536}));
    ASSERT_TRUE(aus);
    EXPECT_EQ(aus->size(), 2048u * 1536u * 3u);
    const Bild grau = bild(Muster::verlauf, 4000, 3000, 1, 7);
    const auto g =
        bytes(skalieren(bild::Ansicht(grau, 4000, 3000, bild::Kanaele::grau), {2048, 1536}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), 2048u * 1536u);
}

// Only the width changes: every output row is the resampling of its own source row, so a row
// scaled alone gives the same bytes. The same for columns when only the height changes.
TEST(Skalieren, zeilenUndSpaltenMischenSichNicht) {
    // Each source row is 4000 · 3 = 12000 bytes.
    const Bild px = bild(Muster::rauschen, 4000, 32, 3, 11);
    const auto aus = bytes(skalieren(bild::Ansicht(px, 4000, 32, bild::Kanaele::rgb), {3999, 32}));
    ASSERT_TRUE(aus);
    for (std::size_t y = 0; y < 32; ++y) {
        const Bild zeile(px.data() + y * 12000, px.data() + (y + 1) * 12000);
        const auto allein =
            bytes(skalieren(bild::Ansicht(zeile, 4000, 1, bild::Kanaele::rgb), {3999, 1}));
        ASSERT_TRUE(allein);
        // Output row y starts at y · 3999 · 3, since the output is 3999 pixels wide.
        ASSERT_TRUE(std::equal(allein->begin(), allein->end(), aus->data() + y * 3999 * 3))
            << "row " << y;
    }
    const Bild hoch = bild(Muster::rauschen, 32, 4000, 1, 12);
    const auto h = bytes(skalieren(bild::Ansicht(hoch, 32, 4000, bild::Kanaele::grau), {32, 3999}));
    ASSERT_TRUE(h);
    for (std::size_t x = 0; x < 32; ++x) {
        Bild spalte(4000);
        for (std::size_t y = 0; y < 4000; ++y) spalte[y] = hoch[y * 32 + x];
        const auto allein =
            bytes(skalieren(bild::Ansicht(spalte, 1, 4000, bild::Kanaele::grau), {1, 3999}));
        ASSERT_TRUE(allein);
        for (std::size_t y = 0; y < 3999; ++y)
            ASSERT_EQ((*allein)[y], (*h)[y * 32 + x]) << x << "," << y;
    }
}

// A limit that takes the short edge below one half leaves it one pixel high: the whole height
// then feeds one row.
TEST(Skalieren, duenneKante) {
    // 4000x32 with a long edge of 100: the factor is 0.025, and 32 · 0.025 = 0.8 becomes 1.
    const auto masse = zielmasse(Groesse{"", Grenze::lange_kante, 100, {}}, Masse{4000, 32});
    ASSERT_EQ(masse, (Masse{100, 1}));
    for (bool grau : {false, true}) {
        const std::size_t kan = grau ? 1 : 3;
        const Bild px = bild(Muster::rauschen, 4000, 32, kan, 13);
        const auto aus = bytes(skalieren(bild::Ansicht(px, 4000, 32, bild::kanaele(grau)),
                                         {masse->breite, masse->hoehe}));
        ASSERT_TRUE(aus);
        // With nh = 1, s = k = 32 and c = 16, so the window runs from 0 (clamped) to 32 and covers
        // every source row.
        EXPECT_LE(groesste_abweichung(*aus, referenz(px, 4000, 32, kan, 100, 1)), 1);
    }
}

// At the same size the bytes must match exactly, not just within 1.
TEST(Skalieren, unveraenderteGroesseKopiert) {
    const Bild px = bild(Muster::rauschen, 45, 33, 3, 14);
    const auto aus = bytes(skalieren(bild::Ansicht(px, 45, 33, bild::Kanaele::rgb), {45, 33}));
    ASSERT_TRUE(aus);
    EXPECT_EQ(*aus, px);
}

TEST(Skalieren, pruefungenScheitern) {
    // 40 · 30 · 3 = 3600 bytes, all of value 9.
    const Bild px(40 * 30 * 3, 9);
    const std::span<const std::uint8_t> alle(px);
    // A buffer one byte short of 3600 is rejected.
    EXPECT_EQ(
        bytes(skalieren(bild::Ansicht(alle.first(alle.size() - 1), 40, 30, bild::Kanaele::rgb),
                        {20, 15}))
            .error(),
        Pruefung::puffer_passt);
    // A gray view needs 1200 bytes but gets 3600; the case expects a rejection here too, so the
    // size must match exactly.
    EXPECT_EQ(bytes(skalieren(bild::Ansicht(alle, 40, 30, bild::Kanaele::grau), {20, 15})).error(),
              Pruefung::puffer_passt);
    // 2^62 · 8 · 3 overflows 64 bits; the case expects this to count as a buffer mismatch rather
    // than wrap to a small size.
    EXPECT_EQ(
        bytes(skalieren(bild::Ansicht(alle, std::size_t{1} << 62, 8, bild::Kanaele::rgb), {20, 15}))
            .error(),
        Pruefung::puffer_passt);
    // A zero target width or height is rejected as not scalable.
    EXPECT_EQ(bytes(skalieren(bild::Ansicht(alle, 40, 30, bild::Kanaele::rgb), {0, 15})).error(),
              Pruefung::skalierbar);
    EXPECT_EQ(bytes(skalieren(bild::Ansicht(alle, 40, 30, bild::Kanaele::rgb), {20, 0})).error(),
              Pruefung::skalierbar);
    // A target width of 2^32 is rejected as well.
    EXPECT_EQ(
        bytes(skalieren(bild::Ansicht(alle, 40, 30, bild::Kanaele::rgb), {std::size_t{1} << 32, 1}))
            .error(),
        Pruefung::skalierbar);
    // An empty 0x0 source cannot be scaled either.
    EXPECT_EQ(bytes(skalieren(bild::Ansicht({}, 0, 0, bild::Kanaele::rgb), {1, 1})).error(),
              Pruefung::skalierbar);
    // text() gives each check's label.
    EXPECT_EQ(text(Pruefung::puffer_passt), "Puffer passt");
    EXPECT_EQ(text(Pruefung::skalierbar), "skalierbar");
}

} // namespace
} // namespace groesse
