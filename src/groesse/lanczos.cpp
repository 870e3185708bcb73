// Separable Lanczos3 resampling. Each output row is filtered vertically first (straight from the
// source rows, every sample weighted alike, so it vectorises without shuffles), then that one row
// is split into planes and filtered horizontally as short dot products over contiguous floats.
// Only one row of intermediate values exists at a time.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target includes this file again once per compiled SIMD target, so everything
// outside HWY_NAMESPACE sits behind GROESSE_LANCZOS_EINMAL or HWY_ONCE to be defined a single
// time.
#define HWY_TARGET_INCLUDE "lanczos.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#ifndef GROESSE_LANCZOS_EINMAL
#define GROESSE_LANCZOS_EINMAL
namespace groesse::lanczos {
namespace {

// Halves go up (away from zero for the only sign that survives the clamp).
inline std::uint8_t runden(float v) {
    // Lanczos lobes go negative, so sums can fall below 0 or pass 255 and are clamped. Examples:
    // 254.5 gives 255, -0.3 gives floor(0.2) = 0, and NaN fails the r > 0 test and gives 0.
    const float r = std::floor(v + 0.5f);
    if (!(r > 0.0f)) return 0;
    if (r >= 255.0f) return 255;
    return static_cast<std::uint8_t>(r);
}

void zeile_runden(const float* zeile, std::size_t n, std::uint8_t* ziel) {
    for (std::size_t p = 0; p < n; ++p) ziel[p] = runden(zeile[p]);
}

} // namespace
} // namespace groesse::lanczos
#endif

HWY_BEFORE_NAMESPACE();
namespace groesse::lanczos::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// aus[p] = Σ_k w[k] · zeile k of the source, for the `laenge` samples of one row.
void Senkrecht(const std::uint8_t* erste, std::size_t abstand, const float* w, std::size_t n,
               std::size_t laenge, float* HWY_RESTRICT aus) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<std::int32_t, decltype(df)> di;
    const hn::Rebind<std::uint8_t, decltype(df)> du;
    const std::size_t l = hn::Lanes(df);
    // Loads as many bytes as a float vector has lanes and widens them through int32 to float.
    const auto lade = [&](const std::uint8_t* q) {
        return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(du, q)));
    };
    std::size_t p = 0;
    // Four vectors per pass with separate accumulators, so consecutive multiply-adds do not depend
    // on each other; whole vectors, then single lanes, finish the rest.
    for (; p + 4 * l <= laenge; p += 4 * l) {
        auto a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
        // Every lane of a source row takes the same weight w[k], which is why one Set per row
        // suffices and the interleaved channels need no regrouping.
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* q = erste + k * abstand + p;
            const auto g = hn::Set(df, w[k]);
            a0 = hn::MulAdd(g, lade(q), a0);
            a1 = hn::MulAdd(g, lade(q + l), a1);
            a2 = hn::MulAdd(g, lade(q + 2 * l), a2);
            a3 = hn::MulAdd(g, lade(q + 3 * l), a3);
        }
        hn::StoreU(a0, df, aus + p);
        hn::StoreU(a1, df, aus + p + l);
        hn::StoreU(a2, df, aus + p + 2 * l);
        hn::StoreU(a3, df, aus + p + 3 * l);
    }
    for (; p + l <= laenge; p += l) {
        auto a = hn::Zero(df);
        for (std::size_t k = 0; k < n; ++k)
            a = hn::MulAdd(hn::Set(df, w[k]), lade(erste + k * abstand + p), a);
        hn::StoreU(a, df, aus + p);
    }
    // The tail in single lanes, with the same fused arithmetic as the full vectors.
    const hn::CappedTag<float, 1> d1;
    const hn::Rebind<std::int32_t, decltype(d1)> di1;
    const hn::Rebind<std::uint8_t, decltype(d1)> du1;
    for (; p < laenge; ++p) {
        auto a = hn::Zero(d1);
        for (std::size_t k = 0; k < n; ++k) {
            const auto v =
                hn::ConvertTo(d1, hn::PromoteTo(di1, hn::LoadU(du1, erste + k * abstand + p)));
            a = hn::MulAdd(hn::Set(d1, w[k]), v, a);
        }
        hn::StoreU(a, d1, aus + p);
    }
}

// Splits n interleaved RGB floats into three planes.
void Entflechten(const float* HWY_RESTRICT zeile, std::size_t n, float* HWY_RESTRICT r,
                 float* HWY_RESTRICT g, float* HWY_RESTRICT b) {
    const hn::ScalableTag<float> df;
    const std::size_t l = hn::Lanes(df);
    std::size_t x = 0;
    // LoadInterleaved3 reads 3 × l floats from pixel x on and deals them out by channel; the
    // scalar loop finishes the last pixels.
    for (; x + l <= n; x += l) {
        hn::Vec<decltype(df)> vr, vg, vb;
        hn::LoadInterleaved3(df, zeile + 3 * x, vr, vg, vb);
        hn::StoreU(vr, df, r + x);
        hn::StoreU(vg, df, g + x);
        hn::StoreU(vb, df, b + x);
    }
    for (; x < n; ++x) {
        r[x] = zeile[3 * x];
        g[x] = zeile[3 * x + 1];
        b[x] = zeile[3 * x + 2];
    }
}

// One row, horizontally: each target sample is a dot product over the padded taps. The planes have
// zeroed room behind their samples, so the padding reads finite values and adds nothing. With
// three planes, the weights of a target pixel are loaded once for all three channels.
void Waagrecht1(const float* HWY_RESTRICT ebene, const Achse& a, std::uint8_t* aus) {
    const hn::ScalableTag<float> df;
    const std::size_t l = hn::Lanes(df);
    const float* w = a.gewicht.data();
    for (std::size_t x = 0; x < a.ziel; ++x, w += a.abstand) {
        // A target's taps start at anfang[x], which is below breite, so its abstand floats of
        // reads end within breite + abstand = ebenenlaenge.
        const float* e = ebene + a.anfang[x];
        auto s = hn::Zero(df);
        for (std::size_t m = 0; m < a.abstand; m += l)
            s = hn::MulAdd(hn::LoadU(df, w + m), hn::LoadU(df, e + m), s);
        aus[x] = runden(hn::GetLane(hn::SumOfLanes(df, s)));
    }
}

void Waagrecht3(const float* HWY_RESTRICT ebenen, std::size_t ebenenlaenge, const Achse& a,
                std::uint8_t* aus) {
    const hn::ScalableTag<float> df;
    const std::size_t l = hn::Lanes(df);
    const float* w = a.gewicht.data();
    for (std::size_t x = 0; x < a.ziel; ++x, w += a.abstand) {
        // The three planes lie ebenenlaenge floats apart in one buffer, so the same offset
        // addresses each channel of pixel anfang[x].
        const float* r = ebenen + a.anfang[x];
        const float* g = r + ebenenlaenge;
        const float* b = g + ebenenlaenge;
        auto sr = hn::Zero(df), sg = hn::Zero(df), sb = hn::Zero(df);
        for (std::size_t m = 0; m < a.abstand; m += l) {
            const auto gewicht = hn::LoadU(df, w + m);
            sr = hn::MulAdd(gewicht, hn::LoadU(df, r + m), sr);
            sg = hn::MulAdd(gewicht, hn::LoadU(df, g + m), sg);
            sb = hn::MulAdd(gewicht, hn::LoadU(df, b + m), sb);
        }
        aus[3 * x] = runden(hn::GetLane(hn::SumOfLanes(df, sr)));
        aus[3 * x + 1] = runden(hn::GetLane(hn::SumOfLanes(df, sg)));
        aus[3 * x + 2] = runden(hn::GetLane(hn::SumOfLanes(df, sb)));
    }
}

void Falten(const Plan& plan) {
    const Achse& h = *plan.waagrecht;
    const Achse& v = *plan.senkrecht;
    const std::size_t k = plan.kanaele;
    const std::size_t breite = h.quelle;
    // Gray rows need no splitting, so the vertical pass writes straight into the first plane,
    // whose zero padding behind breite floats it never touches.
    float* zeile = k == 1 ? plan.ebenen : plan.zeile;
    for (std::size_t i = 0; i < v.ziel; ++i) {
        // Target row i sums anzahl[i] source rows starting at row anfang[i], with that row's
        // weights at i × abstand.
        Senkrecht(plan.pixel + v.anfang[i] * plan.zeilenlaenge, plan.zeilenlaenge,
                  v.gewicht.data() + i * v.abstand, v.anzahl[i], plan.zeilenlaenge, zeile);
        std::uint8_t* ziel = plan.ziel + i * h.ziel * k;
        // When the horizontal axis reports unveraendert, the interleaved vertical row is already
        // the target row and only needs rounding.
        if (h.unveraendert()) {
            zeile_runden(zeile, plan.zeilenlaenge, ziel);
            continue;
        }
        if (k == 3) {
            Entflechten(zeile, breite, plan.ebenen, plan.ebenen + plan.ebenenlaenge,
                        plan.ebenen + 2 * plan.ebenenlaenge);
            Waagrecht3(plan.ebenen, plan.ebenenlaenge, h, ziel);
        } else {
            Waagrecht1(plan.ebenen, h, ziel);
        }
    }
}

// The float lane count of the chosen target; falten pads horizontal tap counts to a multiple of
// it.
std::size_t Spuren() {
    return hn::Lanes(hn::ScalableTag<float>());
}

} // namespace groesse::lanczos::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace groesse::lanczos {

// Builds per-target tables for these functions; HWY_DYNAMIC_DISPATCH then calls the version for
// the running CPU.
HWY_EXPORT(Falten);
HWY_EXPORT(Spuren);

namespace {

// Lanczos3: sinc(x) · sinc(x/3) within |x| < 3, zero beyond; x = 0 is answered directly because
// the formula would divide 0 by 0. Example: x = 0.5 gives 0.637 × 0.955 ≈ 0.608.
double kern(double x) {
    x = std::abs(x);
    if (x >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double a = std::numbers::pi * x;
    return std::sin(a) / a * (std::sin(a / 3.0) / (a / 3.0));
}

// The reference: the same passes as plain loops.
void falten_skalar(const Plan& plan) {
    const Achse& h = *plan.waagrecht;
    const Achse& v = *plan.senkrecht;
    const std::size_t k = plan.kanaele;
    for (std::size_t i = 0; i < v.ziel; ++i) {
        std::fill_n(plan.zeile, plan.zeilenlaenge, 0.0f);
        for (std::size_t t = 0; t < v.anzahl[i]; ++t) {
            const float w = v.gewicht[i * v.abstand + t];
            const std::uint8_t* q = plan.pixel + (v.anfang[i] + t) * plan.zeilenlaenge;
            for (std::size_t p = 0; p < plan.zeilenlaenge; ++p)
                plan.zeile[p] += w * static_cast<float>(q[p]);
        }
        std::uint8_t* ziel = plan.ziel + i * h.ziel * k;
        for (std::size_t x = 0; x < h.ziel; ++x) {
            for (std::size_t c = 0; c < k; ++c) {
                float s = 0.0f;
                for (std::size_t t = 0; t < h.anzahl[x]; ++t)
                    s += h.gewicht[x * h.abstand + t] * plan.zeile[(h.anfang[x] + t) * k + c];
                ziel[x * k + c] = runden(s);
            }
        }
    }
}

} // namespace

// For each target sample: the first source sample anfang, the tap count anzahl and the weights,
// laid out at a stride abstand that is the largest count rounded up to a multiple of vielfaches;
// unused slots stay 0.
Achse achse(std::size_t quelle, std::size_t ziel, std::size_t vielfaches) {
    Achse a;
    a.quelle = quelle;
    a.ziel = ziel;
    a.anfang.resize(ziel);
    a.anzahl.resize(ziel);
    const auto auffuellen = [&](std::size_t n) {
        return (n + vielfaches - 1) / vielfaches * vielfaches;
    };
    // Equal sizes: each sample copies its source sample with one weight of 1, padded like any
    // other axis.
    if (quelle == ziel) {
        a.abstand = auffuellen(1);
        a.gewicht.assign(ziel * a.abstand, 0.0f);
        for (std::size_t i = 0; i < ziel; ++i) {
            a.anfang[i] = static_cast<std::uint32_t>(i);
            a.anzahl[i] = 1;
            a.gewicht[i * a.abstand] = 1.0f;
        }
        return a;
    }
    const double s = static_cast<double>(quelle) / static_cast<double>(ziel);
    // Shrinking stretches the kernel by the scale so it covers every source sample behind a target
    // sample. Example: 1000 to 250 gives s = 4, radius 12; sample 100 centres at c = 402 and takes
    // sources 390 to 413, 24 taps.
    const double k = std::max(s, 1.0);
    const double r = 3.0 * k;
    std::size_t meiste = 1;
    for (std::size_t i = 0; i < ziel; ++i) {
        const double c = (static_cast<double>(i) + 0.5) * s;
        const double von = std::max(0.0, std::floor(c - r));
        const double bis = std::min(static_cast<double>(quelle), std::ceil(c + r));
        a.anfang[i] = static_cast<std::uint32_t>(von);
        a.anzahl[i] = static_cast<std::uint32_t>(bis - von);
        meiste = std::max<std::size_t>(meiste, a.anzahl[i]);
    }
    a.abstand = auffuellen(meiste);
    a.gewicht.assign(ziel * a.abstand, 0.0f);
    std::vector<double> w(meiste);
    for (std::size_t i = 0; i < ziel; ++i) {
        const double c = (static_cast<double>(i) + 0.5) * s;
        double summe = 0.0;
        for (std::size_t t = 0; t < a.anzahl[i]; ++t) {
            // Distance from the source sample's centre to c, measured in units of the stretched
            // kernel.
            w[t] = kern((static_cast<double>(a.anfang[i] + t) + 0.5 - c) / k);
            summe += w[t];
        }
        for (std::size_t t = 0; t < a.anzahl[i]; ++t)
            a.gewicht[i * a.abstand + t] = static_cast<float>(w[t] / summe);
    }
    return a;
}

void falten(Weg weg, const std::uint8_t* pixel, std::size_t breite, std::size_t hoehe,
            std::size_t kanaele, std::uint8_t* ziel, std::size_t neue_breite,
            std::size_t neue_hoehe) {
    // The vertical axis always uses stride 1: Senkrecht walks the exact counts anzahl, not padded
    // taps.
    const std::size_t vielfaches = weg == Weg::simd ? HWY_DYNAMIC_DISPATCH(Spuren)() : 1;
    const Achse waagrecht = achse(breite, neue_breite, vielfaches);
    const Achse senkrecht = achse(hoehe, neue_hoehe, 1);
    Plan plan;
    plan.pixel = pixel;
    plan.kanaele = kanaele;
    plan.zeilenlaenge = breite * kanaele;
    plan.waagrecht = &waagrecht;
    plan.senkrecht = &senkrecht;
    plan.ziel = ziel;
    // Each plane holds breite samples plus abstand zeroed floats, room for the padded horizontal
    // reads.
    plan.ebenenlaenge = breite + waagrecht.abstand;
    std::vector<float> zeile(plan.zeilenlaenge);
    std::vector<float> ebenen(plan.ebenenlaenge * kanaele, 0.0f);
    plan.zeile = zeile.data();
    plan.ebenen = ebenen.data();
    if (weg == Weg::simd) {
        HWY_DYNAMIC_DISPATCH(Falten)(plan);
    } else {
        falten_skalar(plan);
    }
}

} // namespace groesse::lanczos
#endif
