#include "ssimulacra2/ssimulacra2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "plattform/seiten.h"
#include "ssimulacra2_kerne.h"

namespace ssimulacra2 {

// The XYB planes of a reference at every scale, each plane followed by room for kernels that
// run over. Made with the scorer's own kernels on whole rows: every kernel works sample by
// sample, so a row computed whole equals the same row computed strip by strip.
struct Referenz::Daten {
    static constexpr int kHoechstSkalen = 6;
    std::size_t w[kHoechstSkalen] = {};
    std::size_t h[kHoechstSkalen] = {};
    std::size_t anfang[kHoechstSkalen] = {}; // first float of scale s's three planes
    int anzahl = 0;
    // The planes, in memory of their own or in a block shared with other references.
    std::shared_ptr<float[]> speicher;
    float* xyb = nullptr;

    static constexpr std::size_t kRaum = 64;
    std::size_t ebene(int s) const { return w[s] * h[s] + kRaum; }
    // Floats of all planes; sets where each scale's planes begin.
    std::size_t planen() {
        std::size_t gesamt = 0;
        for (int s = 0; s < anzahl; ++s) {
            anfang[s] = gesamt;
            gesamt += 3 * ebene(s);
        }
        return gesamt;
    }
    const float* zeile(int s, std::size_t kanal, std::size_t y) const {
        return xyb + anfang[s] + kanal * ebene(s) + y * w[s];
    }
};

namespace intern {
namespace {

constexpr int kSkalen = 6;
static_assert(kSkalen == Referenz::Daten::kHoechstSkalen);
constexpr std::uint32_t kKleinsteSeite = 8;
// Columns owned by one strip: the nine XYB rows of both images and the blurred rows of a strip
// stay in the second-level cache, whatever the image width.
constexpr std::size_t kStreifen = 512;
// Room past the end of every row and plane for kernels that run over (a whole last vector).
constexpr std::size_t kUeberlauf = 64;
static_assert(Referenz::Daten::kRaum == kUeberlauf);
constexpr int kZeilen = 2 * kRand + 1;
// XYB rows kept per image and channel: a block of output rows needs kBlock + 2 kRand of them.
constexpr std::size_t kRing = 16;
static_assert(kRing >= kBlock + 2 * kRand);

// Weight of number (channel, scale, norm, map) at ((channel * S + scale) * 2 + norm) * 3 + map,
// S being the number of scales actually computed: with fewer than six the index still counts on
// without gaps, so small images read the table shifted.
constexpr double kGewichte[108] = {
    0.0,
    0.0007376606707406586,
    0.0,
    0.0,
    0.0007793481682867309,
    0.0,
    0.0,
    0.0004371155730107379,
    0.0,
    1.1041726426657346,
    0.00066284834129271,
    0.00015231632783718752,
    0.0,
    0.0016406437456599754,
    0.0,
    1.8422455520539298,
    11.441172603757666,
    0.0,
    0.0007989109436015163,
    0.000176816438078653,
    0.0,
    1.8787594979546387,
    10.94906990605142,
    0.0,
    0.0007289346991508072,
    0.9677937080626833,
    0.0,
    0.00014003424285435884,
    0.9981766977854967,
    0.00031949755934435053,
    0.0004550992113792063,
    0.0,
    0.0,
    0.0013648766163243398,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    7.466890328078848,
    0.0,
    17.445833984131262,
    0.0006235601634041466,
    0.0,
    0.0,
    6.683678146179332,
    0.00037724407979611296,
    1.027889937768264,
    225.20515300849274,
    0.0,
    0.0,
    19.213238186143016,
    0.0011401524586618361,
    0.001237755635509985,
    176.39317598450694,
    0.0,
    0.0,
    24.43300999870476,
    0.28520802612117757,
    0.0004485436923833408,
    0.0,
    0.0,
    0.0,
    34.77906344483772,
    44.835625328877896,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0008680556573291698,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0005313191874358747,
    0.0,
    0.00016533814161379112,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0004179171803251336,
    0.0017290828234722833,
    0.0,
    0.0020827005846636437,
    0.0,
    0.0,
    8.826982764996862,
    23.19243343998926,
    0.0,
    95.1080498811086,
    0.9863978034400682,
    0.9834382792465353,
    0.0012286405048278493,
    171.2667255897307,
    0.9807858872435379,
    0.0,
    0.0,
    0.0,
    0.0005130064588990679,
    0.0,
    0.00010854057858411537,
};

float linear_skalar(float v, const Tabelle& t) {
    const float s = v * 255.0f;
    if (s >= 0.0f && s <= 255.0f) {
        const int i = static_cast<int>(std::lround(s));
        if (t.kodiert[i] == v) return t.linear[i];
    }
    return static_cast<float>(linear_aus_srgb(v));
}

bool linearisieren_skalar(const float* srgb, std::size_t n, float* r, float* g, float* b) {
    const Tabelle& t = tabelle();
    bool endlich = true;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = linear_skalar(srgb[3 * i], t);
        g[i] = linear_skalar(srgb[3 * i + 1], t);
        b[i] = linear_skalar(srgb[3 * i + 2], t);
        endlich = endlich && std::isfinite(srgb[3 * i]) && std::isfinite(srgb[3 * i + 1]) &&
                  std::isfinite(srgb[3 * i + 2]);
    }
    return endlich;
}

void xyb_skalar(const float* r, const float* g, const float* b, std::size_t n, float* x, float* y,
                float* bb) {
    for (std::size_t i = 0; i < n; ++i) {
        const float l = kMix[0] * r[i] + kMix[1] * g[i] + kMix[2] * b[i] + kBias;
        const float m = kMix[3] * r[i] + kMix[4] * g[i] + kMix[5] * b[i] + kBias;
        const float s = kMix[6] * r[i] + kMix[7] * g[i] + kMix[8] * b[i] + kBias;
        const float lw = std::cbrt(std::max(l, 0.0f)) - kBiasWurzel;
        const float mw = std::cbrt(std::max(m, 0.0f)) - kBiasWurzel;
        const float sw = std::cbrt(std::max(s, 0.0f)) - kBiasWurzel;
        const float gx = 0.5f * (lw - mw);
        const float gy = 0.5f * (lw + mw);
        x[i] = 14.0f * gx + 0.42f;
        y[i] = gy + 0.01f;
        bb[i] = (sw - gy) + 0.55f;
    }
}

void halbieren_skalar(const float* oben, const float* unten, std::size_t n_ein, float* aus) {
    const std::size_t n_aus = (n_ein + 1) / 2;
    for (std::size_t j = 0; j < n_aus; ++j) {
        const std::size_t a = 2 * j;
        const std::size_t b = std::min(2 * j + 1, n_ein - 1);
        aus[j] = (oben[a] + oben[b] + unten[a] + unten[b]) * 0.25f;
    }
}

float abgriff(int k) {
    return kAbgriffe[k < 0 ? -k : k];
}

void senkrecht_skalar(const float* const* a, const float* const* b, std::size_t n, bool sigma,
                      float* const* aus) {
    for (int r = 0; r < kBlock; ++r) {
        for (std::size_t i = 0; i < n; ++i) {
            float m1 = 0, m2 = 0, s11 = 0, s22 = 0, s12 = 0;
            for (int k = 0; k < kZeilen; ++k) {
                const float t = abgriff(k - kRand);
                const float va = a[r + k][i];
                const float vb = b[r + k][i];
                m1 += t * va;
                m2 += t * vb;
                s11 += t * (va * va);
                s22 += t * (vb * vb);
                s12 += t * (va * vb);
            }
            aus[r][i] = m1;
            aus[kBlock + r][i] = m2;
            if (sigma) {
                aus[2 * kBlock + r][i] = s11;
                aus[3 * kBlock + r][i] = s22;
                aus[4 * kBlock + r][i] = s12;
            }
        }
    }
}

float waagrecht_skalar(const float* p) {
    float s = kAbgriffe[0] * p[0];
    for (int k = 1; k <= kRand; ++k) s += kAbgriffe[k] * (p[-k] + p[k]);
    return s;
}

void karten_skalar(const float* a, const float* b, const float* const* g, std::size_t n, bool ssim,
                   float* summen) {
    float z[6] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const float mu1 = waagrecht_skalar(g[0] + i);
        const float mu2 = waagrecht_skalar(g[1] + i);
        if (ssim) {
            const float s11 = waagrecht_skalar(g[2] + i) - mu1 * mu1;
            const float s22 = waagrecht_skalar(g[3] + i) - mu2 * mu2;
            const float s12 = waagrecht_skalar(g[4] + i) - mu1 * mu2;
            const float d = mu1 - mu2;
            const float zaehler = (1.0f - d * d) * (2.0f * s12 + kC2);
            const float nenner = s11 + s22 + kC2;
            const float e = std::max(1.0f - zaehler / nenner, 0.0f);
            const float e2 = e * e;
            z[0] += e;
            z[1] += e2 * e2;
        }
        const float t = (1.0f + std::fabs(b[i] - mu2)) / (1.0f + std::fabs(a[i] - mu1)) - 1.0f;
        const float artefakt = std::max(t, 0.0f);
        const float verlust = std::max(-t, 0.0f);
        const float a2 = artefakt * artefakt;
        const float v2 = verlust * verlust;
        z[2] += artefakt;
        z[3] += a2 * a2;
        z[4] += verlust;
        z[5] += v2 * v2;
    }
    std::memcpy(summen, z, sizeof z);
}

// Which blurred quantities a channel needs at one scale: none, the means only (for the edge
// maps) or all five (for the SSIM map too). Maps whose weights are zero add exactly 0.
enum class Bedarf { Keiner, Mittel, Voll };

Bedarf bedarf(int kanal, int skala, int skalen) {
    auto gewicht = [&](int norm, int karte) {
        return kGewichte[((kanal * skalen + skala) * 2 + norm) * 3 + karte];
    };
    if (gewicht(0, 0) != 0.0 || gewicht(1, 0) != 0.0) return Bedarf::Voll;
    for (int karte = 1; karte < 3; ++karte) {
        if (gewicht(0, karte) != 0.0 || gewicht(1, karte) != 0.0) return Bedarf::Mittel;
    }
    return Bedarf::Keiner;
}

// Linear RGB planes of a halved scale. Every sample is written before it is read, so the planes
// are not cleared: for a whole photo, filling them first would cost as much as the halving
// itself. Only the room past the end, which kernels that run over may read, holds zeros.
struct Ebenen {
    std::unique_ptr<float[]> werte;
    std::size_t groesse = 0;

    bool mindestens(std::size_t n) {
        if (groesse >= n) return true;
        werte.reset(new (std::nothrow) float[n + kUeberlauf]);
        groesse = werte ? n : 0;
        if (werte) std::fill_n(werte.get() + n, kUeberlauf, 0.0f);
        return werte != nullptr;
    }
    float* data() { return werte.get(); }
};

} // namespace

double linear_aus_srgb(double v) {
    if (v < 0.0) return -linear_aus_srgb(-v);
    if (v <= 0.04045) return v / 12.92;
    return std::pow((v + 0.055) / 1.055, 2.4);
}

const Tabelle& tabelle() {
    static const Tabelle t = [] {
        Tabelle neu{};
        for (int i = 0; i < 256; ++i) {
            neu.kodiert[i] = static_cast<float>(i) / 255.0f;
            neu.linear[i] = static_cast<float>(linear_aus_srgb(neu.kodiert[i]));
        }
        return neu;
    }();
    return t;
}

const Kerne& kerne_skalar() {
    static const Kerne k{&linearisieren_skalar, &xyb_skalar, &halbieren_skalar, &senkrecht_skalar,
                         &karten_skalar};
    return k;
}

// Work buffers of one scorer. They only grow, so repeated calls allocate nothing.
struct Puffer {
    Ebenen ebenen[2];          // linear RGB of the halved scales, both images, ping-pong
    std::vector<float> ring;   // the last XYB rows per image and channel
    std::vector<float> linear; // scale 0: linear RGB rows (two per image and channel)
    std::vector<float> null;   // a row of zeros standing for rows outside the image
    std::vector<float> senk;   // vertically blurred rows, kRand zeros in front of each
    std::size_t kap = 0;
};

namespace {

// The samples of one image at scale 0: floats, or 8-bit values standing for v / 255.
struct Eingang {
    const float* werte = nullptr;        // 3 floats per pixel, rows packed
    const std::uint8_t* bytes = nullptr; // 1 or 3 bytes per pixel, rows `abstand` bytes apart
    std::size_t abstand = 0;
    bool grau = false;
};

// The linear value the kernels make of each 8-bit sample v (read as v / 255). The curve works
// sample by sample, so an 8-bit row then needs one lookup per sample instead of a float copy and
// the curve, with the very same values. Made afresh for every scoring (256 samples, far below a
// thousandth of it), since the kernel's target can change while a thread's buffers live on.
void bytelinear_fuellen(const Kerne& kerne, float (&aus)[256]) {
    const Tabelle& t = tabelle();
    float srgb[3 * 256];
    for (int i = 0; i < 256; ++i) srgb[3 * i] = srgb[3 * i + 1] = srgb[3 * i + 2] = t.kodiert[i];
    // room for the kernel to run over
    float r[256 + kUeberlauf], g[256 + kUeberlauf], b[256 + kUeberlauf];
    (void)kerne.linearisieren(srgb, 256, r, g, b); // the 256 values are finite
    std::copy_n(r, 256, aus);
}

// n pixels of 8-bit row y from column x0 on as linear RGB planes (`wert` from bytelinear_fuellen).
void bytes_als_linear(const Eingang& e, const float* wert, std::size_t y, std::size_t x0,
                      std::size_t n, float* r, float* g, float* b) {
    if (e.grau) {
        const std::uint8_t* von = e.bytes + y * e.abstand + x0;
        for (std::size_t i = 0; i < n; ++i) r[i] = g[i] = b[i] = wert[von[i]];
    } else {
        const std::uint8_t* von = e.bytes + y * e.abstand + 3 * x0;
        for (std::size_t i = 0; i < n; ++i) {
            r[i] = wert[von[3 * i]];
            g[i] = wert[von[3 * i + 1]];
            b[i] = wert[von[3 * i + 2]];
        }
    }
}

// Sizes of the scales. The reference stops only when the previous scale is below 8, so the last
// scale may be smaller than that (an 8x8 image still gets a 4x4 scale).
struct Skalen {
    std::size_t w[kSkalen] = {};
    std::size_t h[kSkalen] = {};
    int anzahl = 1;
};

Skalen skalen_von(std::size_t breite, std::size_t hoehe) {
    Skalen sk;
    sk.w[0] = breite;
    sk.h[0] = hoehe;
    while (sk.anzahl < kSkalen && sk.w[sk.anzahl - 1] >= kKleinsteSeite &&
           sk.h[sk.anzahl - 1] >= kKleinsteSeite) {
        sk.w[sk.anzahl] = (sk.w[sk.anzahl - 1] + 1) / 2;
        sk.h[sk.anzahl] = (sk.h[sk.anzahl - 1] + 1) / 2;
        ++sk.anzahl;
    }
    return sk;
}

bool puffer_bereitstellen(Puffer& p, std::size_t breite, const Skalen& sk) {
    const std::size_t kap = std::min(breite, kStreifen) + 2 * kRand + kUeberlauf;
    try {
        if (p.kap < kap) {
            p.kap = kap;
            p.ring.assign(2 * 3 * kRing * kap, 0.0f);
            p.linear.assign(2 * 3 * 2 * kap, 0.0f);
            p.null.assign(kap, 0.0f);
            p.senk.assign(5 * kBlock * (kap + kRand), 0.0f);
        }
    } catch (const std::bad_alloc&) {
        p = Puffer{};
        return false;
    }
    if ((sk.anzahl > 1 && !p.ebenen[0].mindestens(6 * sk.w[1] * sk.h[1])) ||
        (sk.anzahl > 2 && !p.ebenen[1].mindestens(6 * sk.w[2] * sk.h[2]))) {
        p = Puffer{};
        return false;
    }
    return true;
}

// Columns x0 .. x0 + anzahl - 1 of a scale, read with a halo of kRand columns on each side
// (cut at the image edges): n columns from e0, the strip's own starting `versatz` into them.
struct Streifen {
    std::size_t x0, e0, n, versatz, anzahl;
};

Streifen streifen_von(std::size_t x0, std::size_t ws) {
    const std::size_t x1 = std::min(ws, x0 + kStreifen);
    const std::size_t e0 = x0 >= kRand ? x0 - kRand : 0;
    const std::size_t e1 = std::min(ws, x1 + kRand);
    return {x0, e0, e1 - e0, x0 - e0, x1 - x0};
}

using Summen = double[3][kSkalen][6];

// One scoring pass over both images: scale by scale, strip by strip. Rows enter one by one
// (linear RGB, XYB, halving for the next scale); the blur and the maps follow in blocks of
// kBlock rows once the rows below a block are in.
class Rechnung {
public:
    // With `referenz`, image 0 is read from its prepared planes and ein[0] is not used.
    Rechnung(const Kerne& kerne, Puffer& p, const Eingang (&ein)[2], const Skalen& sk,
             Summen& summen, const Referenz::Daten* referenz = nullptr)
        : kerne_(kerne),
          p_(p),
          kap_(p.kap),
          ein_(ein),
          sk_(sk),
          summen_(summen),
          referenz_(referenz),
          erstes_(referenz != nullptr ? 1u : 0u) {
        bytelinear_fuellen(kerne_, bytelinear_);
    }

    void skala(int s) {
        s_ = s;
        ws_ = sk_.w[s];
        hs_ = sk_.h[s];
        quelle_ = s == 0 ? nullptr : p_.ebenen[(s - 1) % 2].data();
        halbe_ = s + 1 < sk_.anzahl;
        ziel_ = halbe_ ? p_.ebenen[s % 2].data() : nullptr;
        w1_ = halbe_ ? sk_.w[s + 1] : 0;
        h1_ = halbe_ ? sk_.h[s + 1] : 0;
        for (int c = 0; c < 3; ++c) bedarfe_[c] = bedarf(c, s, sk_.anzahl);
        for (std::size_t x0 = 0; x0 < ws_; x0 += kStreifen) streifen(streifen_von(x0, ws_));
    }

    // False once a sample of either image was not finite.
    bool endlich() const { return endlich_; }

private:
    float* ring(std::size_t bild, std::size_t kanal, std::size_t zeile) {
        return p_.ring.data() + ((bild * 3 + kanal) * kRing + zeile % kRing) * kap_;
    }
    // The XYB samples of a strip's row, from the ring or the prepared reference.
    const float* xyb_zeile(std::size_t bild, std::size_t kanal, std::size_t zeile,
                           const Streifen& st) {
        if (bild == 0 && referenz_ != nullptr) return referenz_->zeile(s_, kanal, zeile) + st.e0;
        return ring(bild, kanal, zeile);
    }
    float* linear(std::size_t bild, std::size_t kanal, std::size_t slot) {
        return p_.linear.data() + ((bild * 3 + kanal) * 2 + slot) * kap_;
    }
    // Vertically blurred rows, quantity q of block row r, with kRand zeros in front.
    float* senk(std::size_t q, std::size_t r) {
        return p_.senk.data() + (q * kBlock + r) * (kap_ + kRand) + kRand;
    }

    void streifen(const Streifen& st) {
        std::size_t eingelesen = 0;
        for (std::size_t y0 = 0; y0 < hs_; y0 += kBlock) {
            while (eingelesen < std::min(hs_, y0 + kBlock + kRand)) einlesen(st, eingelesen++);
            const std::size_t block = std::min<std::size_t>(kBlock, hs_ - y0);
            for (std::size_t c = 0; c < 3; ++c) {
                if (bedarfe_[c] != Bedarf::Keiner) block_auswerten(st, c, y0, block);
            }
        }
    }

    // Scale 0: the strip's samples of row yi, given as float sRGB, for the linearising kernel.
    const float* srgb_zeile(const Eingang& e, const Streifen& st, std::size_t yi) {
        if (yi + 1 < hs_) {
            // The row segments of a strip are short runs in a large image: ask for the next one
            // early so that its memory latency overlaps this row's work.
            const char* naechste =
                reinterpret_cast<const char*>(e.werte + 3 * ((yi + 1) * ws_ + st.e0));
            for (std::size_t b = 0; b < 3 * st.n * sizeof(float); b += 64) {
                __builtin_prefetch(naechste + b);
            }
        }
        return e.werte + 3 * (yi * ws_ + st.e0);
    }

    void einlesen(const Streifen& st, std::size_t yi) {
        for (std::size_t bild = erstes_; bild < 2; ++bild) {
            const float* l[3];
            if (s_ == 0) {
                float* z[3] = {linear(bild, 0, yi % 2), linear(bild, 1, yi % 2),
                               linear(bild, 2, yi % 2)};
                if (ein_[bild].werte != nullptr) {
                    endlich_ = kerne_.linearisieren(srgb_zeile(ein_[bild], st, yi), st.n, z[0],
                                                    z[1], z[2]) &&
                               endlich_;
                } else {
                    bytes_als_linear(ein_[bild], bytelinear_, yi, st.e0, st.n, z[0], z[1], z[2]);
                }
                l[0] = z[0], l[1] = z[1], l[2] = z[2];
            } else {
                const std::size_t ebene = ws_ * hs_;
                const float* basis = quelle_ + bild * 3 * ebene + yi * ws_ + st.e0;
                l[0] = basis, l[1] = basis + ebene, l[2] = basis + 2 * ebene;
            }
            kerne_.xyb(l[0], l[1], l[2], st.n, ring(bild, 0, yi), ring(bild, 1, yi),
                       ring(bild, 2, yi));
        }
        // The next scale halves linear RGB (never XYB): rows 2k and 2k + 1, the last row counting
        // twice when the height is odd.
        if (!halbe_ || (yi % 2 == 0 && yi + 1 != hs_)) return;
        halbieren(st, yi % 2 == 1 ? yi - 1 : yi, yi);
    }

    void halbieren(const Streifen& st, std::size_t oben, std::size_t unten) {
        for (std::size_t bild = erstes_; bild < 2; ++bild) {
            for (std::size_t c = 0; c < 3; ++c) {
                const float* zo;
                const float* zu;
                if (s_ == 0) {
                    zo = linear(bild, c, oben % 2) + st.versatz;
                    zu = linear(bild, c, unten % 2) + st.versatz;
                } else {
                    const float* ebene = quelle_ + (bild * 3 + c) * ws_ * hs_;
                    zo = ebene + oben * ws_ + st.x0;
                    zu = ebene + unten * ws_ + st.x0;
                }
                float* aus = ziel_ + (bild * 3 + c) * w1_ * h1_ + (unten / 2) * w1_ + st.x0 / 2;
                kerne_.halbieren(zo, zu, st.anzahl, aus);
            }
        }
    }

    // Blur and maps of channel c for the rows y0 .. y0 + block - 1 of the strip.
    void block_auswerten(const Streifen& st, std::size_t c, std::size_t y0, std::size_t block) {
        const bool voll = bedarfe_[c] == Bedarf::Voll;
        const float* za[kBlock + 2 * kRand];
        const float* zb[kBlock + 2 * kRand];
        for (std::size_t j = 0; j < kBlock + 2 * kRand; ++j) {
            const std::size_t yy = y0 + j; // row y0 - kRand + j, shifted to stay unsigned
            const bool drin = yy >= kRand && yy - kRand < hs_;
            za[j] = drin ? xyb_zeile(0, c, yy - kRand, st) : p_.null.data();
            zb[j] = drin ? xyb_zeile(1, c, yy - kRand, st) : p_.null.data();
        }
        float* senkrecht[5 * kBlock];
        for (std::size_t q = 0; q < 5; ++q) {
            for (std::size_t b = 0; b < kBlock; ++b) senkrecht[q * kBlock + b] = senk(q, b);
        }
        kerne_.senkrecht(za, zb, st.n, voll, senkrecht);
        const std::size_t mengen = voll ? 5 : 2;
        for (std::size_t b = 0; b < block; ++b) {
            const float* zeilen[5];
            for (std::size_t q = 0; q < mengen; ++q) {
                float* zeile = senkrecht[q * kBlock + b];
                // Zero padding past the right image edge (the kernel may have run over).
                std::fill_n(zeile + st.n, kRand, 0.0f);
                zeilen[q] = zeile + st.versatz;
            }
            const std::size_t y = y0 + b;
            float z[6];
            kerne_.karten(xyb_zeile(0, c, y, st) + st.versatz, xyb_zeile(1, c, y, st) + st.versatz,
                          zeilen, st.anzahl, voll, z);
            for (int i = 0; i < 6; ++i) summen_[c][s_][i] += z[i];
        }
    }

    const Kerne& kerne_;
    Puffer& p_;
    const std::size_t kap_;
    const Eingang (&ein_)[2];
    const Skalen& sk_;
    Summen& summen_;
    const Referenz::Daten* referenz_;
    const std::size_t erstes_; // the first image read row by row
    bool endlich_ = true;
    float bytelinear_[256]; // see bytelinear_fuellen

    // The scale being computed.
    int s_ = 0;
    std::size_t ws_ = 0, hs_ = 0;
    const float* quelle_ = nullptr; // its linear RGB planes (scales after the first)
    bool halbe_ = false;            // whether a next scale is made from it
    float* ziel_ = nullptr;         // the next scale's planes
    std::size_t w1_ = 0, h1_ = 0;
    Bedarf bedarfe_[3] = {};
};

// The weighted norms of the maps, mapped to the final score.
std::expected<double, Bewertungsfehler> punktzahl(const Summen& summen, const Skalen& sk) {
    double roh = 0.0;
    for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < sk.anzahl; ++s) {
            const double pixel = static_cast<double>(sk.w[s]) * static_cast<double>(sk.h[s]);
            for (int norm = 0; norm < 2; ++norm) {
                for (int karte = 0; karte < 3; ++karte) {
                    const double gewicht = kGewichte[((c * sk.anzahl + s) * 2 + norm) * 3 + karte];
                    if (gewicht == 0.0) continue;
                    const double summe = summen[c][s][karte * 2 + norm];
                    const double wert = norm == 0 ? summe / pixel : std::pow(summe / pixel, 0.25);
                    roh += gewicht * std::fabs(wert);
                }
            }
        }
    }
    if (!std::isfinite(roh)) return std::unexpected(Bewertungsfehler::KeineZahl);

    const double x = 0.9562382616834844 * roh;
    const double y =
        2.326765642916932 * x - 0.020884521182843837 * x * x + 6.248496625763138e-05 * x * x * x;
    if (!(y > 0.0)) return 100.0;
    return 100.0 - 10.0 * std::pow(y, 0.6276336467831387);
}

std::expected<double, Bewertungsfehler> rechnen(const Kerne& kerne, Puffer& p,
                                                const Eingang (&ein)[2], std::size_t breite,
                                                std::size_t hoehe) {
    const Skalen sk = skalen_von(breite, hoehe);
    if (!puffer_bereitstellen(p, breite, sk))
        return std::unexpected(Bewertungsfehler::KeinSpeicher);
    Summen summen = {};
    Rechnung rechnung(kerne, p, ein, sk, summen);
    for (int s = 0; s < sk.anzahl; ++s) rechnung.skala(s);
    if (!rechnung.endlich()) return std::unexpected(Bewertungsfehler::KeineZahl);
    return punktzahl(summen, sk);
}

std::expected<double, Bewertungsfehler> rechnen(const Kerne& kerne, Puffer& p,
                                                const Referenz::Daten& ref, const Eingang& ver) {
    const Skalen sk = skalen_von(ref.w[0], ref.h[0]);
    if (!puffer_bereitstellen(p, ref.w[0], sk)) {
        return std::unexpected(Bewertungsfehler::KeinSpeicher);
    }
    const Eingang ein[2] = {Eingang{}, ver};
    Summen summen = {};
    Rechnung rechnung(kerne, p, ein, sk, summen, &ref);
    for (int s = 0; s < sk.anzahl; ++s) rechnung.skala(s);
    if (!rechnung.endlich()) return std::unexpected(Bewertungsfehler::KeineZahl);
    return punktzahl(summen, sk);
}

// The planes of a reference given as 8-bit rows, made as `Rechnung` makes them (linear RGB, XYB,
// the halving into the next scale's linear planes) but on whole rows. False without memory.
bool vorbereiten(const Kerne& kerne, const Eingang& ein, Referenz::Daten& d) {
    const std::size_t gesamt = d.planen();
    const std::size_t w0 = d.w[0];
    const std::size_t z0 = w0 + kUeberlauf;
    std::unique_ptr<float[]> linear(new (std::nothrow) float[3 * 2 * z0]);
    // Linear RGB planes of two scales in turn, each plane with room behind it.
    const std::size_t ebene1 = d.anzahl > 1 ? d.ebene(1) : 0;
    std::unique_ptr<float[]> lin[2] = {
        std::unique_ptr<float[]>(new (std::nothrow) float[3 * ebene1 + 1]),
        std::unique_ptr<float[]>(new (std::nothrow) float[3 * ebene1 + 1])};
    if (!d.xyb) {
        d.speicher = std::shared_ptr<float[]>(new (std::nothrow) float[gesamt]);
        d.xyb = d.speicher.get();
    }
    if (!linear || !lin[0] || !lin[1] || !d.xyb) return false;
    // The XYB kernel runs over a row's end into this room: finite values, never read as samples.
    std::fill_n(linear.get(), 3 * 2 * z0, 0.0f);
    std::fill_n(lin[0].get(), 3 * ebene1 + 1, 0.0f);
    std::fill_n(lin[1].get(), 3 * ebene1 + 1, 0.0f);
    for (int s = 0; s < d.anzahl; ++s) {
        for (std::size_t c = 1; c <= 3; ++c) {
            std::fill_n(d.xyb + d.anfang[s] + c * d.ebene(s) - kUeberlauf, kUeberlauf, 0.0f);
        }
    }

    float bytelinear[256];
    bytelinear_fuellen(kerne, bytelinear);
    for (int s = 0; s < d.anzahl; ++s) {
        const std::size_t ws = d.w[s], hs = d.h[s];
        const bool halbe = s + 1 < d.anzahl;
        const std::size_t w1 = halbe ? d.w[s + 1] : 0;
        float* ziel = halbe ? lin[s % 2].get() : nullptr;
        const float* quelle = s == 0 ? nullptr : lin[(s - 1) % 2].get();
        const std::size_t eq = s == 0 ? 0 : d.ebene(s), ez = halbe ? d.ebene(s + 1) : 0;
        for (std::size_t y = 0; y < hs; ++y) {
            const float* l[3];
            if (s == 0) {
                float* z[3] = {linear.get() + (0 * 2 + y % 2) * z0,
                               linear.get() + (1 * 2 + y % 2) * z0,
                               linear.get() + (2 * 2 + y % 2) * z0};
                bytes_als_linear(ein, bytelinear, y, 0, ws, z[0], z[1], z[2]);
                l[0] = z[0], l[1] = z[1], l[2] = z[2];
            } else {
                for (std::size_t c = 0; c < 3; ++c) l[c] = quelle + c * eq + y * ws;
            }
            // Rows are made top to bottom, so what the kernel writes past a row's end is
            // overwritten by the next row; the room behind each plane takes the last row's.
            float* x = d.xyb + d.anfang[s] + y * ws;
            kerne.xyb(l[0], l[1], l[2], ws, x, x + d.ebene(s), x + 2 * d.ebene(s));
            if (!halbe || (y % 2 == 0 && y + 1 != hs)) continue;
            const std::size_t oben = y % 2 == 1 ? y - 1 : y;
            for (std::size_t c = 0; c < 3; ++c) {
                const float* zo =
                    s == 0 ? linear.get() + (c * 2 + oben % 2) * z0 : quelle + c * eq + oben * ws;
                const float* zu =
                    s == 0 ? linear.get() + (c * 2 + y % 2) * z0 : quelle + c * eq + y * ws;
                kerne.halbieren(zo, zu, ws, ziel + c * ez + (y / 2) * w1);
            }
        }
    }
    return true;
}

std::expected<void, Bewertungsfehler> masse_pruefen(std::size_t b1, std::size_t h1, std::size_t b2,
                                                    std::size_t h2) {
    if (b1 != b2 || h1 != h2) return std::unexpected(Bewertungsfehler::GroesseUngleich);
    if (b1 < kKleinsteSeite || h1 < kKleinsteSeite) {
        return std::unexpected(Bewertungsfehler::ZuKlein);
    }
    return {};
}

std::expected<double, Bewertungsfehler> rechnen(const Kerne& kerne, Puffer& p, Farbansicht ref,
                                                Farbansicht ver) {
    if (auto gut = masse_pruefen(ref.breite, ref.hoehe, ver.breite, ver.hoehe); !gut) {
        return std::unexpected(gut.error());
    }
    const std::size_t breite = ref.breite;
    const std::size_t hoehe = ref.hoehe;
    if (breite * hoehe > std::numeric_limits<std::size_t>::max() / 3 ||
        ref.werte.size() != 3 * breite * hoehe || ver.werte.size() != 3 * breite * hoehe) {
        return std::unexpected(Bewertungsfehler::LaengeFalsch);
    }
    const Eingang ein[2] = {{ref.werte.data(), nullptr, 0, false},
                            {ver.werte.data(), nullptr, 0, false}};
    return rechnen(kerne, p, ein, breite, hoehe);
}

// The row pitch of an 8-bit view, or nothing when its bytes do not hold every row.
std::optional<std::size_t> abstand_von(const bild::Ansicht& v) {
    if (!v.vollstaendig()) return std::nullopt;
    return v.abstand;
}

std::expected<double, Bewertungsfehler> rechnen(const Kerne& kerne, Puffer& p, bild::Ansicht ref,
                                                bild::Ansicht ver) {
    if (auto gut = masse_pruefen(ref.breite, ref.hoehe, ver.breite, ver.hoehe); !gut) {
        return std::unexpected(gut.error());
    }
    const auto abstand_ref = abstand_von(ref);
    const auto abstand_ver = abstand_von(ver);
    if (!abstand_ref || !abstand_ver) return std::unexpected(Bewertungsfehler::LaengeFalsch);
    const Eingang ein[2] = {{nullptr, ref.bytes.data(), *abstand_ref, ref.grau()},
                            {nullptr, ver.bytes.data(), *abstand_ver, ver.grau()}};
    return rechnen(kerne, p, ein, ref.breite, ref.hoehe);
}

} // namespace

std::expected<double, Bewertungsfehler> bewerten_mit(const Kerne& kerne, Farbansicht referenz,
                                                     Farbansicht verzerrt) {
    thread_local Puffer puffer;
    return rechnen(kerne, puffer, referenz, verzerrt);
}

std::expected<double, Bewertungsfehler> bewerten_mit(const Kerne& kerne, bild::Ansicht referenz,
                                                     bild::Ansicht verzerrt) {
    thread_local Puffer puffer;
    return rechnen(kerne, puffer, referenz, verzerrt);
}

} // namespace intern

struct Bewerter::Zustand {
    intern::Puffer puffer;
};

Bewerter::Bewerter() = default;
Bewerter::~Bewerter() = default;
Bewerter::Bewerter(Bewerter&&) noexcept = default;
Bewerter& Bewerter::operator=(Bewerter&&) noexcept = default;

Referenz::Referenz() = default;
Referenz::~Referenz() = default;
Referenz::Referenz(Referenz&&) noexcept = default;
Referenz& Referenz::operator=(Referenz&&) noexcept = default;

namespace {

// The scales of a reference of breite x hoehe, without its planes.
void skalen_setzen(Referenz::Daten& d, std::size_t breite, std::size_t hoehe) {
    const intern::Skalen sk = intern::skalen_von(breite, hoehe);
    d.anzahl = sk.anzahl;
    for (int s = 0; s < sk.anzahl; ++s) {
        d.w[s] = sk.w[s];
        d.h[s] = sk.h[s];
    }
}

} // namespace

std::expected<Referenz, Bewertungsfehler> Referenz::vorbereiten(bild::Ansicht referenz) {
    return machen(referenz, nullptr, nullptr);
}

std::expected<Referenz, Bewertungsfehler> Referenz::machen(bild::Ansicht referenz,
                                                           std::shared_ptr<float[]> block,
                                                           float* platz) {
    if (auto gut =
            intern::masse_pruefen(referenz.breite, referenz.hoehe, referenz.breite, referenz.hoehe);
        !gut) {
        return std::unexpected(gut.error());
    }
    const auto abstand = intern::abstand_von(referenz);
    if (!abstand) return std::unexpected(Bewertungsfehler::LaengeFalsch);
    Referenz r;
    r.daten_ = std::unique_ptr<Daten>(new (std::nothrow) Daten);
    if (!r.daten_) return std::unexpected(Bewertungsfehler::KeinSpeicher);
    skalen_setzen(*r.daten_, referenz.breite, referenz.hoehe);
    r.daten_->speicher = std::move(block);
    r.daten_->xyb = platz;
    const intern::Eingang ein{nullptr, referenz.bytes.data(), *abstand, referenz.grau()};
    if (!intern::vorbereiten(intern::kerne_simd(), ein, *r.daten_)) {
        return std::unexpected(Bewertungsfehler::KeinSpeicher);
    }
    return r;
}

std::optional<Referenzblock> Referenzblock::anlegen(std::span<const bild::Masse> groessen) {
    // Sizes beyond any image that fits in memory get no room rather than an overflowing sum.
    constexpr std::size_t kHoechstens = std::size_t{1} << 36;
    Referenzblock b;
    std::size_t gesamt = 0;
    try {
        b.groessen_.assign(groessen.begin(), groessen.end());
        b.anfang_.reserve(groessen.size());
        for (const bild::Masse& m : groessen) {
            if (!intern::masse_pruefen(m.breite, m.hoehe, m.breite, m.hoehe) ||
                m.hoehe > kHoechstens / m.breite) {
                b.anfang_.push_back(kKeinPlatz);
                continue;
            }
            Referenz::Daten d;
            skalen_setzen(d, m.breite, m.hoehe);
            b.anfang_.push_back(gesamt);
            // Every room starts a multiple of 64 bytes into the block, so it is aligned at
            // least as memory of its own would be.
            gesamt += (d.planen() + 15) / 16 * 16;
        }
        b.belegt_ = std::make_unique<std::atomic<bool>[]>(groessen.size());
        b.speicher_ =
            std::shared_ptr<float[]>(new (std::nothrow) float[std::max<std::size_t>(gesamt, 1)]);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!b.speicher_) return std::nullopt;
    plattform::grosse_seiten_erbitten(b.speicher_.get(), gesamt * sizeof(float));
    return b;
}

std::expected<Referenz, Bewertungsfehler> Referenzblock::vorbereiten(std::size_t nr,
                                                                     bild::Ansicht referenz) const {
    if (nr >= groessen_.size() || groessen_[nr].breite != referenz.breite ||
        groessen_[nr].hoehe != referenz.hoehe) {
        return std::unexpected(Bewertungsfehler::GroesseUngleich);
    }
    // A room already taken would overwrite a reference still in use: the second one of the
    // same number gets memory of its own.
    if (anfang_[nr] == kKeinPlatz || belegt_[nr].exchange(true))
        return Referenz::vorbereiten(referenz);
    return Referenz::machen(referenz, speicher_, speicher_.get() + anfang_[nr]);
}

bool Bewerter::bereit() {
    if (!zustand_) {
        // Allocated on first use, so that a moved-from scorer works again.
        zustand_ = std::unique_ptr<Zustand>(new (std::nothrow) Zustand);
    }
    return zustand_ != nullptr;
}

std::expected<double, Bewertungsfehler> Bewerter::bewerten(Farbansicht referenz,
                                                           Farbansicht verzerrt) {
    if (!bereit()) return std::unexpected(Bewertungsfehler::KeinSpeicher);
    return intern::rechnen(intern::kerne_simd(), zustand_->puffer, referenz, verzerrt);
}

std::expected<double, Bewertungsfehler> Bewerter::bewerten(bild::Ansicht referenz,
                                                           bild::Ansicht verzerrt) {
    if (!bereit()) return std::unexpected(Bewertungsfehler::KeinSpeicher);
    return intern::rechnen(intern::kerne_simd(), zustand_->puffer, referenz, verzerrt);
}

std::expected<double, Bewertungsfehler> Bewerter::bewerten(const Referenz& referenz,
                                                           bild::Ansicht verzerrt) {
    if (!referenz.daten_) return std::unexpected(Bewertungsfehler::LaengeFalsch);
    const Referenz::Daten& d = *referenz.daten_;
    if (auto gut = intern::masse_pruefen(d.w[0], d.h[0], verzerrt.breite, verzerrt.hoehe); !gut) {
        return std::unexpected(gut.error());
    }
    const auto abstand = intern::abstand_von(verzerrt);
    if (!abstand) return std::unexpected(Bewertungsfehler::LaengeFalsch);
    if (!bereit()) return std::unexpected(Bewertungsfehler::KeinSpeicher);
    const intern::Eingang ein{nullptr, verzerrt.bytes.data(), *abstand, verzerrt.grau()};
    return intern::rechnen(intern::kerne_simd(), zustand_->puffer, d, ein);
}

std::expected<double, Bewertungsfehler> bewerten(Farbansicht referenz, Farbansicht verzerrt) {
    thread_local Bewerter bewerter;
    return bewerter.bewerten(referenz, verzerrt);
}

std::expected<double, Bewertungsfehler> bewerten(bild::Ansicht referenz, bild::Ansicht verzerrt) {
    thread_local Bewerter bewerter;
    return bewerter.bewerten(referenz, verzerrt);
}

} // namespace ssimulacra2
