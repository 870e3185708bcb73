// SSIMULACRA 2 on one thread: a 256x256 patch pair (the quality search's case, also as 8-bit
// rows with and without a prepared reference) and a 12-megapixel pair (a whole photo for probe and
// vergleich). The thread's scorer is reused across iterations, as a worker thread reuses it, so
// steady-state calls allocate nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssimulacra2/ssimulacra2.h"
#include "farbbild.h"

namespace {

const std::string kOrdner = std::string(QK_DATEN) + "/ssimulacra2/";

ssimulacra2::Farbbild laden(const char* datei) {
    auto bild = qk_test::farbbild_lesen(kOrdner + datei);
    if (!bild) {
        std::fprintf(stderr, "cannot read %s\n", datei);
        std::exit(1);
    }
    return *bild;
}

// 4000x3000 from a 3000x2000 fixture, mirrored at its right and bottom edges so that the
// content stays photo-like without seams.
ssimulacra2::Farbbild vergroessert(const ssimulacra2::Farbbild& q, std::uint32_t breite,
                                   std::uint32_t hoehe) {
    ssimulacra2::Farbbild z{breite, hoehe, std::vector<float>(3 * std::size_t{breite} * hoehe)};
    auto spiegeln = [](std::uint32_t i, std::uint32_t n) {
        const std::uint32_t p = i % (2 * n);
        return p < n ? p : 2 * n - 1 - p;
    };
    for (std::uint32_t y = 0; y < hoehe; ++y) {
        const std::uint32_t qy = spiegeln(y, q.hoehe);
        for (std::uint32_t x = 0; x < breite; ++x) {
            const std::uint32_t qx = spiegeln(x, q.breite);
            for (std::size_t c = 0; c < 3; ++c) {
                z.werte[(std::size_t{y} * breite + x) * 3 + c] =
                    q.werte[(std::size_t{qy} * q.breite + qx) * 3 + c];
            }
        }
    }
    return z;
}

// Times one scoring call per iteration and reports the last score; false when a call failed.
template <class Bewerten>
bool punktzahl_messen(benchmark::State& state, Bewerten&& bewerten) {
    double wert = 0.0;
    for (auto _ : state) {
        const auto s = bewerten();
        if (!s) {
            state.SkipWithError("scorer failed");
            return false;
        }
        wert = *s;
        benchmark::DoNotOptimize(wert);
    }
    state.counters["score"] = wert;
    return true;
}

void messen(benchmark::State& state, const ssimulacra2::Farbbild& a,
            const ssimulacra2::Farbbild& b) {
    // The thread's own scorer, as callers use it; one call first so that its buffers exist.
    (void)ssimulacra2::bewerten(a, b);
    if (!punktzahl_messen(state, [&] { return ssimulacra2::bewerten(a, b); })) return;
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(a.breite) * a.hoehe * 1e-6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_Ssimulacra2_256(benchmark::State& state) {
    static const ssimulacra2::Farbbild a = laden("fl_a.png");
    static const ssimulacra2::Farbbild b = laden("fl_a_q60_420.png");
    messen(state, a, b);
}
// The machine is shared: the smallest of several repetitions shows the scorer's own cost best.
double kleinster(const std::vector<double>& werte) {
    return werte.empty() ? 0.0 : *std::min_element(werte.begin(), werte.end());
}

// Five repetitions in milliseconds, with their minimum.
void fuenfmal(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", kleinster);
}

BENCHMARK(BM_Ssimulacra2_256)->Apply(fuenfmal);

// The search's trial: 8-bit patches, scored from the bytes each time or against the reference
// side prepared once per patch (what the search does; same score).
std::vector<std::uint8_t> als_bytes(const ssimulacra2::Farbbild& f) {
    std::vector<std::uint8_t> b(f.werte.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f.werte[i] * 255.0f), 0L, 255L));
    }
    return b;
}

void BM_Ssimulacra2_256_Bytes(benchmark::State& state, bool vorbereitet) {
    static const std::vector<std::uint8_t> a = als_bytes(laden("fl_a.png"));
    static const std::vector<std::uint8_t> b = als_bytes(laden("fl_a_q60_420.png"));
    const bild::Ansicht ref(a, 256, 256, bild::Kanaele::rgb);
    const bild::Ansicht ver(b, 256, 256, bild::Kanaele::rgb);
    auto referenz = ssimulacra2::Referenz::vorbereiten(ref);
    ssimulacra2::Bewerter bewerter;
    punktzahl_messen(state, [&] {
        return vorbereitet ? bewerter.bewerten(*referenz, ver) : bewerter.bewerten(ref, ver);
    });
}
BENCHMARK_CAPTURE(BM_Ssimulacra2_256_Bytes, jedes_mal, false)->Apply(fuenfmal);
BENCHMARK_CAPTURE(BM_Ssimulacra2_256_Bytes, vorbereitet, true)->Apply(fuenfmal);

void BM_Ssimulacra2_12MP(benchmark::State& state) {
    static const ssimulacra2::Farbbild a = vergroessert(laden("big3000.png"), 4000, 3000);
    static const ssimulacra2::Farbbild b = vergroessert(laden("big3000_q70_420.png"), 4000, 3000);
    messen(state, a, b);
}
BENCHMARK(BM_Ssimulacra2_12MP)->Apply(fuenfmal)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
