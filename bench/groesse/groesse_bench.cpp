// Scaling a real photo of about 24 megapixels to 2048 px on the long edge, one thread.
//
// The photo is made at start: the 12-megapixel test photo enlarged by 1.42 with `vips resize`
// into a temporary folder (removed again), then decoded once into memory. Without the vips tool
// the decoded photo is enlarged with groesse::skalieren itself. With libvips linked, the benchmark
// vips_reduce runs libvips' Lanczos3 reduce (no box pre-shrink) on the same pixels in memory with
// one worker thread, and reports how far its bytes are from ours.
//
//   groesse_bench [--foto=photo.jpg] [benchmark flags]
#include "groesse/groesse.h"
#include "jpeg/jpeg.h"
#include "grossfoto.h"

#include <benchmark/benchmark.h>

#ifdef QK_MIT_VIPS
#include <vips/vips.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Shared by both benchmarks: the source pixels and the target size, filled once by vorbereiten
// before any benchmark runs.
struct Foto {
    bild::Bild bild;
    bild::Masse ziel;
};

Foto foto;

// Enlarges the source by 1.42 with vips at quality 95. Without vips, the decoded photo is enlarged
// by groesse::skalieren instead. Grey photos are rejected on both paths, because vips_reduzieren
// hands the bytes to libvips as three bands.
bool vorbereiten(const std::string& quelle) {
    std::optional<jpeg::Gelesen> g = benchhilfe::vergroessert(quelle, 1.42, 95);
    if (!g) {
        std::fprintf(stderr, "vips resize not available: enlarging with groesse::skalieren\n");
        auto klein = benchhilfe::lies(quelle);
        if (!klein || klein->bild.grau()) return false;
        // Rounds to the nearest pixel: a width of 4032 gives 4032 * 1.42 + 0.5 = 5725.94,
        // truncated to 5725.
        const auto b =
            static_cast<std::size_t>(static_cast<double>(klein->bild.breite()) * 1.42 + 0.5);
        const auto h =
            static_cast<std::size_t>(static_cast<double>(klein->bild.hoehe()) * 1.42 + 0.5);
        auto p = groesse::skalieren(klein->bild.ansicht(), {b, h});
        if (!p) return false;
        klein->bild = std::move(*p);
        g = std::move(klein);
    }
    if (g->bild.grau()) return false;
    foto.bild = std::move(g->bild);
    // The target keeps the long edge at 2048 px. If zielmasse finds no size, preparation fails and
    // main exits with 1.
    const auto z = groesse::zielmasse(groesse::Groesse{"", groesse::Grenze::lange_kante, 2048, {}},
                                      foto.bild.masse());
    if (!z) return false;
    foto.ziel = *z;
    return true;
}

void setze_groessen(benchmark::State& state) {
    // Bytes processed counts the full source buffer once per iteration, so the reported rate is
    // source bytes read per second.
    state.counters["quelle_mp"] = static_cast<double>(foto.bild.breite() * foto.bild.hoehe()) / 1e6;
    state.counters["ziel_breite"] = static_cast<double>(foto.ziel.breite);
    state.counters["ziel_hoehe"] = static_cast<double>(foto.ziel.hoehe);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(foto.bild.bytes().size()));
}

void skalieren(benchmark::State& state) {
    for (auto _ : state) {
        auto aus = groesse::skalieren(foto.bild.ansicht(), foto.ziel);
        if (!aus) {
            state.SkipWithError("skalieren failed");
            break;
        }
        // Passing the output's data pointer keeps the compiler from dropping the scaling call.
        benchmark::DoNotOptimize(aus->bytes().data());
    }
    setze_groessen(state);
}
// Measured by wall time over at least 3 seconds.
BENCHMARK(skalieren)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

#ifdef QK_MIT_VIPS
// Returns an empty vector if any libvips step fails. The caller treats empty as failure.
std::vector<std::uint8_t> vips_reduzieren() {
    VipsImage* ein = vips_image_new_from_memory(
        foto.bild.bytes().data(), foto.bild.bytes().size(), static_cast<int>(foto.bild.breite()),
        static_cast<int>(foto.bild.hoehe()), 3, VIPS_FORMAT_UCHAR);
    if (!ein) return {};
    VipsImage* aus = nullptr;
    std::vector<std::uint8_t> ergebnis;
    // Shrink factors per axis are source size over target size, e.g. 5725 / 2048 ≈ 2.795
    // horizontally.
    const double h =
        static_cast<double>(foto.bild.breite()) / static_cast<double>(foto.ziel.breite);
    const double v = static_cast<double>(foto.bild.hoehe()) / static_cast<double>(foto.ziel.hoehe);
    if (vips_reduce(ein, &aus, h, v, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) == 0) {
        std::size_t n = 0;
        // Copies libvips' output buffer into the vector, then frees it with g_free. Both images
        // are unreferenced on every path that created them.
        if (void* daten = vips_image_write_to_memory(aus, &n)) {
            const auto* b = static_cast<const std::uint8_t*>(daten);
            ergebnis.assign(b, b + n);
            g_free(daten);
        }
        g_object_unref(aus);
    }
    g_object_unref(ein);
    return ergebnis;
}

void vips_reduce(benchmark::State& state) {
    std::vector<std::uint8_t> aus;
    for (auto _ : state) {
        aus = vips_reduzieren();
        if (aus.empty()) {
            state.SkipWithError("vips_reduce failed");
            break;
        }
        benchmark::DoNotOptimize(aus.data());
    }
    setze_groessen(state);
    // Runs after timing. Bytes are compared only when both outputs have the same length, giving
    // the largest and the mean absolute difference per byte.
    const auto unsere = groesse::skalieren(foto.bild.ansicht(), foto.ziel);
    if (unsere && unsere->bytes().size() == aus.size()) {
        int groesste = 0;
        double summe = 0.0;
        for (std::size_t i = 0; i < aus.size(); ++i) {
            const int d = std::abs(int(unsere->bytes()[i]) - int(aus[i]));
            groesste = std::max(groesste, d);
            summe += d;
        }
        state.counters["abweichung_max"] = groesste;
        state.counters["abweichung_mittel"] = summe / static_cast<double>(aus.size());
    }
}
BENCHMARK(vips_reduce)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef QK_MIT_VIPS
    // Single-threaded libvips is set twice: through the environment before VIPS_INIT and through
    // vips_concurrency_set after it.
    setenv("VIPS_CONCURRENCY", "1", 1);
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0); // every iteration computes
#endif
    benchmark::Initialize(&argc, argv);
    // A "--foto=" argument overrides the built-in photo. The photo must be prepared before
    // RunSpecifiedBenchmarks, since every benchmark reads foto.
    const std::string quelle = benchhilfe::foto_argument(argc, argv, QK_BENCH_FOTO);
    if (!vorbereiten(quelle)) {
        std::fprintf(stderr, "cannot make the test photo from %s\n", quelle.c_str());
        return 1;
    }
    std::fprintf(stderr, "photo %zux%zu -> %zux%zu\n", foto.bild.breite(), foto.bild.hoehe(),
                 foto.ziel.breite, foto.ziel.hoehe);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
