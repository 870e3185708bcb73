// Reading the headers of a small photo preceded by N empty COM segments (FF FE 00 02), through
// the bare codec with every APPn and COM marker saved, and through jpeg::kopf_lesen. The codec
// links each saved marker after the last one it saved, so the time per segment stays flat as N
// grows; the fitted complexity (the _BigO line) says the same. A list walked from its start for
// every new marker grows by N per segment instead.
// Run: jpeg_marken_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg/jpeg.h"
#include "referenz_marken.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 64 x 64 photo-like JPEG with `anzahl` empty comments right after its SOI marker.
Bytes mit_kommentaren(std::size_t anzahl) {
    Bytes pixel(64 * 64 * 3);
    for (std::size_t i = 0; i < pixel.size(); ++i) {
        pixel[i] = static_cast<std::uint8_t>((i * 7 + i / 192 * 13) & 0xFF);
    }
    const Bytes foto =
        jpeg::schreiben(bild::Ansicht(pixel, 64, 64, bild::Kanaele::rgb), {}, {}).value();
    Bytes aus(foto.begin(), foto.begin() + 2);
    for (std::size_t i = 0; i < anzahl; ++i) aus.insert(aus.end(), {0xFF, 0xFE, 0x00, 0x02});
    aus.insert(aus.end(), foto.begin() + 2, foto.end());
    return aus;
}

void zaehlen(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.counters["s_pro_segment"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_codec_marken(benchmark::State& state) {
    const Bytes datei = mit_kommentaren(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pruefung::marken_liste(datei.data(), datei.size(), 0xFFFF));
    }
    zaehlen(state);
}

void BM_kopf_lesen(benchmark::State& state) {
    const Bytes datei = mit_kommentaren(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(jpeg::kopf_lesen(datei));
    zaehlen(state);
}

BENCHMARK(BM_codec_marken)
    ->RangeMultiplier(4)
    ->Range(1250, 80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kopf_lesen)
    ->RangeMultiplier(4)
    ->Range(1250, 80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
