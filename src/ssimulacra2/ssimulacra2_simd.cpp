// The SSIMULACRA 2 row kernels with Highway, compiled for every target and chosen at run time.
// They follow the scalar kernels of ssimulacra2.cpp; the tests hold the two against each other.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ssimulacra2_simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ssimulacra2_kerne.h"

HWY_BEFORE_NAMESPACE();
namespace ssimulacra2::intern {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;
constexpr std::size_t kHoechstSpuren = 64; // more lanes than any target has

// The sRGB curve above its linear part, ((v + 0.055) / 1.055)^2.4 on 0.04045..1, as a ratio of
// two quintics fitted for this range: within 3e-8 of the curve with these float coefficients,
// a few float roundings more when evaluated; a table lookup (gather or permutes) costs more than
// these ten multiply-adds and one division.
constexpr float kZaehler[6] = {8.338678163e-04f, 4.383563995e-02f, 8.029026985e-01f,
                               5.877807140e+00f, 1.514910412e+01f, 9.711189270e+00f};
constexpr float kNenner[6] = {1.000000000e+00f, 8.944139481e+00f,  1.694554901e+01f,
                              5.079073429e+00f, -4.247689843e-01f, 4.168021679e-02f};

HWY_INLINE V Polynom(D d, const float (&k)[6], V x) {
    V p = hn::Set(d, k[5]);
    for (int i = 4; i >= 0; --i) p = hn::MulAdd(p, x, hn::Set(d, k[i]));
    return p;
}

// Samples beyond 1 in magnitude, infinities and NaN take the exact curve one by one.
HWY_INLINE V Linear(D d, V v, bool& endlich) {
    const V betrag = hn::Abs(v);
    const V zaehler = Polynom(d, kZaehler, betrag);
    const V nenner = Polynom(d, kNenner, betrag);
    const V kurve = hn::Div(zaehler, nenner);
    const V gerade = hn::Mul(betrag, hn::Set(d, static_cast<float>(1.0 / 12.92)));
    V linear = hn::IfThenElse(hn::Le(betrag, hn::Set(d, 0.04045f)), gerade, kurve);
    linear = hn::CopySign(linear, v);
    if (HWY_LIKELY(hn::AllTrue(d, hn::Le(betrag, hn::Set(d, 1.0f))))) return linear;
    alignas(64) float ein[kHoechstSpuren];
    alignas(64) float aus[kHoechstSpuren];
    hn::Store(v, d, ein);
    hn::Store(linear, d, aus);
    for (std::size_t i = 0; i < hn::Lanes(d); ++i) {
        if (!(std::fabs(ein[i]) <= 1.0f)) {
            aus[i] = static_cast<float>(linear_aus_srgb(ein[i]));
            endlich = endlich && std::isfinite(ein[i]);
        }
    }
    return hn::Load(d, aus);
}

bool Linearisieren(const float* HWY_RESTRICT srgb, std::size_t n, float* HWY_RESTRICT r,
                   float* HWY_RESTRICT g, float* HWY_RESTRICT b) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    bool endlich = true;
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        V vr, vg, vb;
        hn::LoadInterleaved3(d, srgb + 3 * i, vr, vg, vb);
        hn::StoreU(Linear(d, vr, endlich), d, r + i);
        hn::StoreU(Linear(d, vg, endlich), d, g + i);
        hn::StoreU(Linear(d, vb, endlich), d, b + i);
    }
    if (i < n) {
        // The caller's samples end here: finish on a zero-filled copy.
        alignas(64) float rest[3 * kHoechstSpuren] = {};
        std::memcpy(rest, srgb + 3 * i, 3 * (n - i) * sizeof(float));
        V vr, vg, vb;
        hn::LoadInterleaved3(d, rest, vr, vg, vb);
        hn::StoreU(Linear(d, vr, endlich), d, r + i);
        hn::StoreU(Linear(d, vg, endlich), d, g + i);
        hn::StoreU(Linear(d, vb, endlich), d, b + i);
    }
    return endlich;
}

// Cube root for x >= 0 to about one ulp: a third of the exponent from the bit pattern (within
// about 3 %), then two Halley steps written as corrections. The corrections are small, so an
// approximate reciprocal (12 bits or better) in them costs no accuracy and spares two divisions.
HWY_INLINE V Kubikwurzel(D d, V x) {
    const hn::RebindToSigned<D> di;
    const auto bits = hn::BitCast(di, x);
    const auto drittel = hn::ConvertTo(di, hn::Mul(hn::ConvertTo(d, bits), hn::Set(d, 1.0f / 3)));
    V y = hn::BitCast(d, hn::Add(drittel, hn::Set(di, 709958130)));
    for (int schritt = 0; schritt < 2; ++schritt) {
        const V y2 = hn::Mul(y, y);
        const V rest = hn::MulSub(y2, y, x);                              // y^3 - x
        const V nenner = hn::MulAdd(hn::Set(d, 2.0f), hn::Mul(y2, y), x); // 2 y^3 + x
        y = hn::NegMulAdd(hn::Mul(y, rest), hn::ApproximateReciprocal(nenner), y);
    }
    // Far below any value the mix can give (its bias is 0.0038), including 0.
    return hn::IfThenZeroElse(hn::Lt(x, hn::Set(d, 1e-30f)), y);
}

void Xyb(const float* HWY_RESTRICT r, const float* HWY_RESTRICT g, const float* HWY_RESTRICT b,
         std::size_t n, float* HWY_RESTRICT x, float* HWY_RESTRICT y, float* HWY_RESTRICT bb) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    const V m[9] = {hn::Set(d, kMix[0]), hn::Set(d, kMix[1]), hn::Set(d, kMix[2]),
                    hn::Set(d, kMix[3]), hn::Set(d, kMix[4]), hn::Set(d, kMix[5]),
                    hn::Set(d, kMix[6]), hn::Set(d, kMix[7]), hn::Set(d, kMix[8])};
    const V bias = hn::Set(d, kBias);
    const V wurzel = hn::Set(d, kBiasWurzel);
    const V null = hn::Zero(d);
    const V halb = hn::Set(d, 0.5f);
    for (std::size_t i = 0; i < n; i += N) {
        const V vr = hn::LoadU(d, r + i);
        const V vg = hn::LoadU(d, g + i);
        const V vb = hn::LoadU(d, b + i);
        const V l = hn::MulAdd(m[0], vr, hn::MulAdd(m[1], vg, hn::MulAdd(m[2], vb, bias)));
        const V mm = hn::MulAdd(m[3], vr, hn::MulAdd(m[4], vg, hn::MulAdd(m[5], vb, bias)));
        const V s = hn::MulAdd(m[6], vr, hn::MulAdd(m[7], vg, hn::MulAdd(m[8], vb, bias)));
        const V lw = hn::Sub(Kubikwurzel(d, hn::Max(l, null)), wurzel);
        const V mw = hn::Sub(Kubikwurzel(d, hn::Max(mm, null)), wurzel);
        const V sw = hn::Sub(Kubikwurzel(d, hn::Max(s, null)), wurzel);
        const V gx = hn::Mul(halb, hn::Sub(lw, mw));
        const V gy = hn::Mul(halb, hn::Add(lw, mw));
        hn::StoreU(hn::MulAdd(hn::Set(d, 14.0f), gx, hn::Set(d, 0.42f)), d, x + i);
        hn::StoreU(hn::Add(gy, hn::Set(d, 0.01f)), d, y + i);
        hn::StoreU(hn::Add(hn::Sub(sw, gy), hn::Set(d, 0.55f)), d, bb + i);
    }
}

void Halbieren(const float* HWY_RESTRICT oben, const float* HWY_RESTRICT unten, std::size_t n_ein,
               float* HWY_RESTRICT aus) {
    const std::size_t n_aus = (n_ein + 1) / 2;
    std::size_t j = 0;
#if HWY_TARGET != HWY_SCALAR
    const D d;
    const std::size_t N = hn::Lanes(d);
    const V viertel = hn::Set(d, 0.25f);
    for (; 2 * (j + N) <= n_ein; j += N) {
        const V o0 = hn::LoadU(d, oben + 2 * j);
        const V o1 = hn::LoadU(d, oben + 2 * j + N);
        const V u0 = hn::LoadU(d, unten + 2 * j);
        const V u1 = hn::LoadU(d, unten + 2 * j + N);
        const V summe =
            hn::Add(hn::Add(hn::Add(hn::ConcatEven(d, o1, o0), hn::ConcatOdd(d, o1, o0)),
                            hn::ConcatEven(d, u1, u0)),
                    hn::ConcatOdd(d, u1, u0));
        hn::StoreU(hn::Mul(summe, viertel), d, aus + j);
    }
#endif
    for (; j < n_aus; ++j) {
        const std::size_t a = 2 * j;
        const std::size_t b = std::min(2 * j + 1, n_ein - 1);
        aus[j] = (oben[a] + oben[b] + unten[a] + unten[b]) * 0.25f;
    }
}

// One column vector of a block: each of the kBlock + 8 rows is loaded (and multiplied) once and
// added into every output row it reaches.
template <bool kSigma>
HWY_INLINE void SenkrechtSpalte(D d, const float* const* a, const float* const* b, std::size_t i,
                                float* const* aus) {
    constexpr int kEin = kBlock + 2 * kRand;
    V m1[kBlock], m2[kBlock], s11[kBlock], s22[kBlock], s12[kBlock];
    for (int r = 0; r < kBlock; ++r) {
        m1[r] = m2[r] = s11[r] = s22[r] = s12[r] = hn::Zero(d);
    }
    HWY_UNROLL(16)
    for (int j = 0; j < kEin; ++j) {
        const V va = hn::LoadU(d, a[j] + i);
        const V vb = hn::LoadU(d, b[j] + i);
        const V aa = hn::Mul(va, va);
        const V bb = hn::Mul(vb, vb);
        const V ab = hn::Mul(va, vb);
        HWY_UNROLL(16)
        for (int r = 0; r < kBlock; ++r) {
            const int k = j - r; // tap index of row j for output row r
            if (k < 0 || k > 2 * kRand) continue;
            const V t = hn::Set(d, kAbgriffe[k < kRand ? kRand - k : k - kRand]);
            m1[r] = hn::MulAdd(t, va, m1[r]);
            m2[r] = hn::MulAdd(t, vb, m2[r]);
            if (kSigma) {
                s11[r] = hn::MulAdd(t, aa, s11[r]);
                s22[r] = hn::MulAdd(t, bb, s22[r]);
                s12[r] = hn::MulAdd(t, ab, s12[r]);
            }
        }
    }
    for (int r = 0; r < kBlock; ++r) {
        hn::StoreU(m1[r], d, aus[r] + i);
        hn::StoreU(m2[r], d, aus[kBlock + r] + i);
        if (kSigma) {
            hn::StoreU(s11[r], d, aus[2 * kBlock + r] + i);
            hn::StoreU(s22[r], d, aus[3 * kBlock + r] + i);
            hn::StoreU(s12[r], d, aus[4 * kBlock + r] + i);
        }
    }
}

void Senkrecht(const float* const* a, const float* const* b, std::size_t n, bool sigma,
               float* const* aus) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    if (sigma) {
        for (std::size_t i = 0; i < n; i += N) SenkrechtSpalte<true>(d, a, b, i, aus);
    } else {
        for (std::size_t i = 0; i < n; i += N) SenkrechtSpalte<false>(d, a, b, i, aus);
    }
}

// Horizontal blur at p[0 .. N-1]; the taps come as vectors, centre first.
HWY_INLINE V Waagrecht(D d, const float* p, const V* t) {
    V s = hn::Mul(t[0], hn::LoadU(d, p));
    s = hn::MulAdd(t[1], hn::Add(hn::LoadU(d, p - 1), hn::LoadU(d, p + 1)), s);
    s = hn::MulAdd(t[2], hn::Add(hn::LoadU(d, p - 2), hn::LoadU(d, p + 2)), s);
    s = hn::MulAdd(t[3], hn::Add(hn::LoadU(d, p - 3), hn::LoadU(d, p + 3)), s);
    return hn::MulAdd(t[4], hn::Add(hn::LoadU(d, p - 4), hn::LoadU(d, p + 4)), s);
}

void Karten(const float* HWY_RESTRICT a, const float* HWY_RESTRICT b, const float* const* g,
            std::size_t n, bool ssim, float* HWY_RESTRICT summen) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    const V eins = hn::Set(d, 1.0f);
    const V null = hn::Zero(d);
    const V c2 = hn::Set(d, kC2);
    V abgriffe[kRand + 1];
    for (int k = 0; k <= kRand; ++k) abgriffe[k] = hn::Set(d, kAbgriffe[k]);
    V z[6] = {null, null, null, null, null, null};
    for (std::size_t i = 0; i < n; i += N) {
        const auto gilt = hn::FirstN(d, n - i);
        const V mu1 = Waagrecht(d, g[0] + i, abgriffe);
        const V mu2 = Waagrecht(d, g[1] + i, abgriffe);
        if (ssim) {
            // Computed alike for both images, so that identical inputs give exactly 0.
            const V s11 = hn::NegMulAdd(mu1, mu1, Waagrecht(d, g[2] + i, abgriffe));
            const V s22 = hn::NegMulAdd(mu2, mu2, Waagrecht(d, g[3] + i, abgriffe));
            const V s12 = hn::NegMulAdd(mu1, mu2, Waagrecht(d, g[4] + i, abgriffe));
            const V dm = hn::Sub(mu1, mu2);
            const V zaehler =
                hn::Mul(hn::NegMulAdd(dm, dm, eins), hn::MulAdd(hn::Set(d, 2.0f), s12, c2));
            const V nenner = hn::Add(hn::Add(s11, s22), c2);
            const V e =
                hn::IfThenElseZero(gilt, hn::Max(hn::Sub(eins, hn::Div(zaehler, nenner)), null));
            const V e2 = hn::Mul(e, e);
            z[0] = hn::Add(z[0], e);
            z[1] = hn::MulAdd(e2, e2, z[1]);
        }
        const V zu = hn::Add(eins, hn::Abs(hn::Sub(hn::LoadU(d, b + i), mu2)));
        const V von = hn::Add(eins, hn::Abs(hn::Sub(hn::LoadU(d, a + i), mu1)));
        const V t = hn::Sub(hn::Div(zu, von), eins);
        const V artefakt = hn::IfThenElseZero(gilt, hn::Max(t, null));
        const V verlust = hn::IfThenElseZero(gilt, hn::Max(hn::Neg(t), null));
        const V a2 = hn::Mul(artefakt, artefakt);
        const V v2 = hn::Mul(verlust, verlust);
        z[2] = hn::Add(z[2], artefakt);
        z[3] = hn::MulAdd(a2, a2, z[3]);
        z[4] = hn::Add(z[4], verlust);
        z[5] = hn::MulAdd(v2, v2, z[5]);
    }
    for (int k = 0; k < 6; ++k) summen[k] = hn::GetLane(hn::SumOfLanes(d, z[k]));
}

} // namespace HWY_NAMESPACE
} // namespace ssimulacra2::intern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ssimulacra2::intern {
namespace {

HWY_EXPORT(Linearisieren);
HWY_EXPORT(Xyb);
HWY_EXPORT(Halbieren);
HWY_EXPORT(Senkrecht);
HWY_EXPORT(Karten);

bool linearisieren(const float* srgb, std::size_t n, float* r, float* g, float* b) {
    return HWY_DYNAMIC_DISPATCH(Linearisieren)(srgb, n, r, g, b);
}
void xyb(const float* r, const float* g, const float* b, std::size_t n, float* x, float* y,
         float* bb) {
    HWY_DYNAMIC_DISPATCH(Xyb)(r, g, b, n, x, y, bb);
}
void halbieren(const float* oben, const float* unten, std::size_t n_ein, float* aus) {
    HWY_DYNAMIC_DISPATCH(Halbieren)(oben, unten, n_ein, aus);
}
void senkrecht(const float* const* a, const float* const* b, std::size_t n, bool sigma,
               float* const* aus) {
    HWY_DYNAMIC_DISPATCH(Senkrecht)(a, b, n, sigma, aus);
}
void karten(const float* a, const float* b, const float* const* g, std::size_t n, bool ssim,
            float* summen) {
    HWY_DYNAMIC_DISPATCH(Karten)(a, b, g, n, ssim, summen);
}

} // namespace

const Kerne& kerne_simd() {
    static const Kerne k{&linearisieren, &xyb, &halbieren, &senkrecht, &karten};
    return k;
}

} // namespace ssimulacra2::intern
#endif // HWY_ONCE
