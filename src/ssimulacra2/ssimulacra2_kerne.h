#pragma once
// Internal to the SSIMULACRA 2 scorer: the row kernels it is built from, in a plain scalar form
// (the reference) and a Highway form chosen at run time. Tests reach both through this header.

#include <cstddef>
#include <expected>

#include "ssimulacra2/ssimulacra2.h"

namespace ssimulacra2::intern {

// The blur: a symmetric 9-tap filter (centre, then offsets 1..4) equal to the recursive
// Gaussian of sigma 1.5 that the metric is defined with. Samples outside the image count as 0.
inline constexpr int kRand = 4;
inline constexpr float kAbgriffe[kRand + 1] = {0.26462110548819856f, 0.21292859201042219f,
                                               0.10933537277746032f, 0.036011114658364374f,
                                               0.0094143678096536999f};

inline constexpr float kC2 = 0.0009f;

// Rows blurred vertically in one go: each row read then serves several output rows.
inline constexpr int kBlock = 4;

// Opsin mix of linear RGB and its bias; the rows add up to 1 apart from the bias.
inline constexpr float kMix[9] = {0.30f,
                                  0.622f,
                                  0.078f,
                                  0.23f,
                                  0.692f,
                                  0.078f,
                                  0.24342268924547819f,
                                  0.20476744424496821f,
                                  0.55180986650955366f};
inline constexpr float kBias = 0.0037930732552754493f;
inline constexpr float kBiasWurzel = 0.15595420054924863f; // cube root of kBias

// The sRGB curve of one sample in double, extended as an odd function below 0.
double linear_aus_srgb(double v);

// 256 encoded values i / 255 (as float) and their linear values, for the exact fast path.
struct Tabelle {
    float kodiert[256];
    float linear[256];
};
const Tabelle& tabelle();

// Row kernels. Rows are float arrays; "n" counts pixels. Kernels marked "may run over" may read
// and write up to 64 floats past n in buffers the scorer sized for that.
struct Kerne {
    // Interleaved sRGB samples (exactly 3n readable) to planar linear RGB; false when a sample
    // is not finite. May run over on the outputs.
    bool (*linearisieren)(const float* srgb, std::size_t n, float* r, float* g, float* b);
    // Linear RGB to the shifted XYB channels (X2, Y2, B2). May run over.
    void (*xyb)(const float* r, const float* g, const float* b, std::size_t n, float* x, float* y,
                float* bb);
    // 2x2 average of two rows of n_ein samples into ceil(n_ein / 2); the last odd column counts
    // twice. Writes exactly that many.
    void (*halbieren)(const float* oben, const float* unten, std::size_t n_ein, float* aus);
    // Vertical blur of a block of kBlock rows. a and b hold kBlock + 8 rows of each image, from 4
    // above the block to 4 below (rows outside the image point at zeros). Block row r goes to
    // aus[q * kBlock + r] for the quantities q = G(a), G(b) and, with `sigma`, G(a a), G(b b),
    // G(a b). May run over.
    void (*senkrecht)(const float* const* a, const float* const* b, std::size_t n, bool sigma,
                      float* const* aus);
    // Horizontal blur and the error maps of one row, reduced to sums: summen = {ssim, ssim^4,
    // artifact, artifact^4, detail lost, detail lost^4}. a, b are the samples; g[q] are the
    // vertically blurred rows of the quantities as `senkrecht` orders them, g[q][-4] .. g[q][n + 3]
    // readable (zeros outside the image). Without `ssim` only g[0], g[1] are read and the first two
    // sums stay 0. May read over; only the n pixels count.
    void (*karten)(const float* a, const float* b, const float* const* g, std::size_t n, bool ssim,
                   float* summen);
};

const Kerne& kerne_skalar();
const Kerne& kerne_simd(); // Highway, best target of this machine

// The whole metric on the given kernels, with a scorer state that is reused between calls.
std::expected<double, Bewertungsfehler> bewerten_mit(const Kerne& kerne, Farbansicht referenz,
                                                     Farbansicht verzerrt);
std::expected<double, Bewertungsfehler> bewerten_mit(const Kerne& kerne, bild::Ansicht referenz,
                                                     bild::Ansicht verzerrt);

} // namespace ssimulacra2::intern
