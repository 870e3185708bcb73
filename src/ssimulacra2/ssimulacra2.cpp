#include "ssimulacra2/ssimulacra2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ssimulacra2_kerne.h"

namespace ssimulacra2 {
namespace intern {
namespace {

constexpr int kSkalen = 6;
constexpr std::uint32_t kKleinsteSeite = 8;
// Columns owned by one strip: the nine XYB rows of both images and the blurred rows of a strip
// stay in the second-level cache, whatever the image width.
constexpr std::size_t kStreifen = 512;
// Room past the end of every row and plane for kernels that run over (a whole last vector).
constexpr std::size_t kUeberlauf = 64;
constexpr int kZeilen = 2 * kRand + 1;
// XYB rows kept per image and channel: a block of output rows needs kBlock + 2 kRand of them.
constexpr std::size_t kRing = 16;
static_assert(kRing >= kBlock + 2 * kRand);

// Weight of number (channel, scale, norm, map) at ((channel * S + scale) * 2 + norm) * 3 + map,
// S being the number of scales actually computed: with fewer than six the index still counts on
// without gaps, so small images read the table shifted.
constexpr double kGewichte[108] = {
    0.0, 0.0007376606707406586, 0.0,
    0.0, 0.0007793481682867309, 0.0,
    0.0, 0.0004371155730107379, 0.0,
    1.1041726426657346, 0.00066284834129271, 0.00015231632783718752,
    0.0, 0.0016406437456599754, 0.0,
    1.8422455520539298, 11.441172603757666, 0.0,
    0.0007989109436015163, 0.000176816438078653, 0.0,
    1.8787594979546387, 10.94906990605142, 0.0,
    0.0007289346991508072, 0.9677937080626833, 0.0,
    0.00014003424285435884, 0.9981766977854967, 0.00031949755934435053,
    0.0004550992113792063, 0.0, 0.0,
    0.0013648766163243398, 0.0, 0.0,
    0.0, 0.0, 0.0,
    7.466890328078848, 0.0, 17.445833984131262,
    0.0006235601634041466, 0.0, 0.0,
    6.683678146179332, 0.00037724407979611296, 1.027889937768264,
    225.20515300849274, 0.0, 0.0,
    19.213238186143016, 0.0011401524586618361, 0.001237755635509985,
    176.39317598450694, 0.0, 0.0,
    24.43300999870476, 0.28520802612117757, 0.0004485436923833408,
    0.0, 0.0, 0.0,
    34.77906344483772, 44.835625328877896, 0.0,
    0.0, 0.0, 0.0,
    0.0, 0.0, 0.0,
    0.0, 0.0008680556573291698, 0.0,
    0.0, 0.0, 0.0,
    0.0, 0.0005313191874358747, 0.0,
    0.00016533814161379112, 0.0, 0.0,
    0.0, 0.0, 0.0,
    0.0004179171803251336, 0.0017290828234722833, 0.0,
    0.0020827005846636437, 0.0, 0.0,
    8.826982764996862, 23.19243343998926, 0.0,
    95.1080498811086, 0.9863978034400682, 0.9834382792465353,
    0.0012286405048278493, 171.2667255897307, 0.9807858872435379,
    0.0, 0.0, 0.0,
    0.0005130064588990679, 0.0, 0.00010854057858411537,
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

void xyb_skalar(const float* r, const float* g, const float* b, std::size_t n, float* x,
                float* y, float* bb) {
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

float abgriff(int k) { return kAbgriffe[k < 0 ? -k : k]; }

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

void karten_skalar(const float* a, const float* b, const float* const* g, std::size_t n,
                   bool ssim, float* summen) {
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

template <typename T>
void mindestens(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

}  // namespace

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
  static const Kerne k{&linearisieren_skalar, &xyb_skalar,       &halbieren_skalar,
                       &senkrecht_skalar,     &karten_skalar};
  return k;
}

// Work buffers of one scorer. They only grow, so repeated calls allocate nothing.
struct Puffer {
  std::vector<float> ebenen[2];  // linear RGB of the halved scales, both images, ping-pong
  std::vector<float> ring;       // the last XYB rows per image and channel
  std::vector<float> linear;     // scale 0: linear RGB rows (two per image and channel)
  std::vector<float> null;       // a row of zeros standing for rows outside the image
  std::vector<float> senk;       // vertically blurred rows, kRand zeros in front of each
  std::size_t kap = 0;
};

namespace {

struct Rechnung {
  Puffer& p;
  std::size_t kap;

  float* ring(int bild, int kanal, std::size_t zeile) {
    return p.ring.data() + ((bild * 3 + kanal) * kRing + zeile % kRing) * kap;
  }
  float* linear(int bild, int kanal, std::size_t slot) {
    return p.linear.data() + ((bild * 3 + kanal) * 2 + slot) * kap;
  }
  // Vertically blurred rows, quantity q of block row r, with kRand zeros in front.
  float* senk(int q, int r) { return p.senk.data() + (q * kBlock + r) * (kap + kRand) + kRand; }
};

std::expected<double, Bewertungsfehler> rechnen(const Kerne& kerne, Puffer& p,
                                                Farbansicht ref, Farbansicht ver) {
  if (ref.breite != ver.breite || ref.hoehe != ver.hoehe) {
    return std::unexpected(Bewertungsfehler::GroesseUngleich);
  }
  const std::size_t breite = ref.breite;
  const std::size_t hoehe = ref.hoehe;
  if (breite < kKleinsteSeite || hoehe < kKleinsteSeite) {
    return std::unexpected(Bewertungsfehler::ZuKlein);
  }
  if (breite * hoehe > std::numeric_limits<std::size_t>::max() / 3 ||
      ref.werte.size() != 3 * breite * hoehe || ver.werte.size() != 3 * breite * hoehe) {
    return std::unexpected(Bewertungsfehler::LaengeFalsch);
  }

  std::size_t w[kSkalen] = {breite};
  std::size_t h[kSkalen] = {hoehe};
  int skalen = 1;
  // The reference stops only when the previous scale is below 8, so the last scale may be
  // smaller than that (an 8x8 image still gets a 4x4 scale).
  while (skalen < kSkalen && w[skalen - 1] >= kKleinsteSeite && h[skalen - 1] >= kKleinsteSeite) {
    w[skalen] = (w[skalen - 1] + 1) / 2;
    h[skalen] = (h[skalen - 1] + 1) / 2;
    ++skalen;
  }

  const std::size_t kap = std::min(breite, kStreifen) + 2 * kRand + kUeberlauf;
  try {
    if (p.kap < kap) {
      p.kap = kap;
      p.ring.assign(2 * 3 * kRing * kap, 0.0f);
      p.linear.assign(2 * 3 * 2 * kap, 0.0f);
      p.null.assign(kap, 0.0f);
      p.senk.assign(5 * kBlock * (kap + kRand), 0.0f);
    }
    if (skalen > 1) mindestens(p.ebenen[0], 6 * w[1] * h[1] + kUeberlauf);
    if (skalen > 2) mindestens(p.ebenen[1], 6 * w[2] * h[2] + kUeberlauf);
  } catch (const std::bad_alloc&) {
    p = Puffer{};
    return std::unexpected(Bewertungsfehler::KeinSpeicher);
  }

  Rechnung r{p, p.kap};
  double summen[3][kSkalen][6] = {};
  bool endlich = true;

  for (int s = 0; s < skalen; ++s) {
    const std::size_t ws = w[s];
    const std::size_t hs = h[s];
    const float* quelle = s == 0 ? nullptr : p.ebenen[(s - 1) % 2].data();
    const bool halbe = s + 1 < skalen;
    float* ziel = halbe ? p.ebenen[s % 2].data() : nullptr;
    const std::size_t w1 = halbe ? w[s + 1] : 0;
    const std::size_t h1 = halbe ? h[s + 1] : 0;
    Bedarf bedarfe[3];
    for (int c = 0; c < 3; ++c) bedarfe[c] = bedarf(c, s, skalen);

    for (std::size_t x0 = 0; x0 < ws; x0 += kStreifen) {
      const std::size_t x1 = std::min(ws, x0 + kStreifen);
      const std::size_t e0 = x0 >= kRand ? x0 - kRand : 0;
      const std::size_t e1 = std::min(ws, x1 + kRand);
      const std::size_t n = e1 - e0;
      const std::size_t versatz = x0 - e0;
      const std::size_t anzahl = x1 - x0;

      // Rows enter one by one (linear RGB, XYB, halving for the next scale); the blur and the
      // maps follow in blocks of kBlock rows once the rows below a block are in.
      std::size_t eingelesen = 0;
      auto einlesen = [&](std::size_t yi) {
        for (int bild = 0; bild < 2; ++bild) {
          const float* lr;
          const float* lg;
          const float* lb;
          if (s == 0) {
            const Farbansicht& v = bild == 0 ? ref : ver;
            if (yi + 1 < hs) {
              // The row segments of a strip are short runs in a large image: ask for the next
              // one early so that its memory latency overlaps this row's work.
              const char* naechste =
                  reinterpret_cast<const char*>(v.werte.data() + 3 * ((yi + 1) * ws + e0));
              for (std::size_t b = 0; b < 3 * n * sizeof(float); b += 64) {
                __builtin_prefetch(naechste + b);
              }
            }
            float* zr = r.linear(bild, 0, yi % 2);
            float* zg = r.linear(bild, 1, yi % 2);
            float* zb = r.linear(bild, 2, yi % 2);
            endlich =
                kerne.linearisieren(v.werte.data() + 3 * (yi * ws + e0), n, zr, zg, zb) && endlich;
            lr = zr, lg = zg, lb = zb;
          } else {
            const std::size_t ebene = ws * hs;
            const float* basis = quelle + bild * 3 * ebene + yi * ws + e0;
            lr = basis, lg = basis + ebene, lb = basis + 2 * ebene;
          }
          kerne.xyb(lr, lg, lb, n, r.ring(bild, 0, yi), r.ring(bild, 1, yi), r.ring(bild, 2, yi));
        }
        // The next scale halves linear RGB (never XYB): rows 2k and 2k + 1, the last row
        // counting twice when the height is odd.
        if (!halbe || (yi % 2 == 0 && yi + 1 != hs)) return;
        const std::size_t oben = yi % 2 == 1 ? yi - 1 : yi;
        for (int bild = 0; bild < 2; ++bild) {
          for (int c = 0; c < 3; ++c) {
            const float* zo;
            const float* zu;
            if (s == 0) {
              zo = r.linear(bild, c, oben % 2) + versatz;
              zu = r.linear(bild, c, yi % 2) + versatz;
            } else {
              const float* ebene = quelle + (bild * 3 + c) * ws * hs;
              zo = ebene + oben * ws + x0;
              zu = ebene + yi * ws + x0;
            }
            float* aus = ziel + (bild * 3 + c) * w1 * h1 + (yi / 2) * w1 + x0 / 2;
            kerne.halbieren(zo, zu, anzahl, aus);
          }
        }
      };

      for (std::size_t y0 = 0; y0 < hs; y0 += kBlock) {
        while (eingelesen < std::min(hs, y0 + kBlock + kRand)) einlesen(eingelesen++);
        const int block = static_cast<int>(std::min<std::size_t>(kBlock, hs - y0));
        for (int c = 0; c < 3; ++c) {
          if (bedarfe[c] == Bedarf::Keiner) continue;
          const bool voll = bedarfe[c] == Bedarf::Voll;
          const float* za[kBlock + 2 * kRand];
          const float* zb[kBlock + 2 * kRand];
          for (int j = 0; j < kBlock + 2 * kRand; ++j) {
            const std::size_t yy = y0 + j;  // row y0 - kRand + j, shifted to stay unsigned
            const bool drin = yy >= kRand && yy - kRand < hs;
            za[j] = drin ? r.ring(0, c, yy - kRand) : p.null.data();
            zb[j] = drin ? r.ring(1, c, yy - kRand) : p.null.data();
          }
          float* senk[5 * kBlock];
          for (int q = 0; q < 5; ++q) {
            for (int b = 0; b < kBlock; ++b) senk[q * kBlock + b] = r.senk(q, b);
          }
          kerne.senkrecht(za, zb, n, voll, senk);
          const int mengen = voll ? 5 : 2;
          for (int b = 0; b < block; ++b) {
            const float* zeilen[5];
            for (int q = 0; q < mengen; ++q) {
              float* zeile = senk[q * kBlock + b];
              // Zero padding past the right image edge (the kernel may have run over).
              std::fill_n(zeile + n, kRand, 0.0f);
              zeilen[q] = zeile + versatz;
            }
            const std::size_t y = y0 + b;
            float z[6];
            kerne.karten(r.ring(0, c, y) + versatz, r.ring(1, c, y) + versatz, zeilen, anzahl,
                         voll, z);
            for (int i = 0; i < 6; ++i) summen[c][s][i] += z[i];
          }
        }
      }
    }
  }
  if (!endlich) return std::unexpected(Bewertungsfehler::KeineZahl);

  double roh = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < skalen; ++s) {
      const double pixel = static_cast<double>(w[s]) * static_cast<double>(h[s]);
      for (int norm = 0; norm < 2; ++norm) {
        for (int karte = 0; karte < 3; ++karte) {
          const double gewicht = kGewichte[((c * skalen + s) * 2 + norm) * 3 + karte];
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
  const double y = 2.326765642916932 * x - 0.020884521182843837 * x * x +
                   6.248496625763138e-05 * x * x * x;
  if (!(y > 0.0)) return 100.0;
  return 100.0 - 10.0 * std::pow(y, 0.6276336467831387);
}

}  // namespace

std::expected<double, Bewertungsfehler> bewerten_mit(const Kerne& kerne, Farbansicht referenz,
                                                      Farbansicht verzerrt) {
  thread_local Puffer puffer;
  return rechnen(kerne, puffer, referenz, verzerrt);
}

}  // namespace intern

struct Bewerter::Zustand {
  intern::Puffer puffer;
};

Bewerter::Bewerter() = default;
Bewerter::~Bewerter() = default;
Bewerter::Bewerter(Bewerter&&) noexcept = default;
Bewerter& Bewerter::operator=(Bewerter&&) noexcept = default;

std::expected<double, Bewertungsfehler> Bewerter::bewerten(Farbansicht referenz,
                                                           Farbansicht verzerrt) {
  if (!zustand_) {
    // Allocated on first use, so that a moved-from scorer works again.
    zustand_ = std::unique_ptr<Zustand>(new (std::nothrow) Zustand);
    if (!zustand_) return std::unexpected(Bewertungsfehler::KeinSpeicher);
  }
  return intern::rechnen(intern::kerne_simd(), zustand_->puffer, referenz, verzerrt);
}

std::expected<double, Bewertungsfehler> bewerten(Farbansicht referenz, Farbansicht verzerrt) {
  thread_local Bewerter bewerter;
  return bewerter.bewerten(referenz, verzerrt);
}

}  // namespace ssimulacra2
