// The quality search against the encode it serves, on one photo of about 24 megapixels.
//
// The photo is made at start: the 12-megapixel test photo enlarged by 1.41 with `vips resize`
// into a temporary folder (removed again), then decoded once into memory. `suchen` runs
// suche::suchen with the 18 patches of that photo, the targets 80 and 85 and the bounds that a
// full-size output gets (40 up to the source quality clamped to 40..95), inside an arena of four
// workers. `kodieren` then encodes the whole photo once at the chosen quality with
// jpeg::schreiben, as the pipeline does next; its counter `suche_anteil` is the search's mean
// time divided by the encode's (the target is below 1).
//
// `suchen_2048` runs the same search on one worker on the photo scaled to 2048 pixels on its long
// edge (with `vips thumbnail`), the size at which the trial encodes weigh most in a job.
// `waehlen` and `waehlen_2048` run the search as the pipeline does, for its quality alone
// (suche::qualitaet_waehlen: each trial stops scoring patches once it cannot pass); they stop
// with an error if the quality differs from the full search's. `waehlen_2048` also counts the
// patches that its trials score on one worker (which scores them in patch order) beside those
// of the full search, replaying the stopping rule on each patch's own score: a figure that the
// load of a shared machine does not move (valgrind cannot run this binary: the Highway library
// reads the time stamp counter with an instruction valgrind does not know).
// `ganz_*` time probe's whole-image score of the 12-megapixel photo against its encode at the
// chosen quality, decode included: `ganz_bytes` as probe runs it (the scorer reads the 8-bit rows),
// `ganz_als_rgb` the way through two float images that probe took before.
//
//   suche_bench [--foto=photo.jpg] [benchmark flags]
#include "jpeg/jpeg.h"
#include "grossfoto.h"
#include "suche/suche.h"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

jpeg::Gelesen foto;
std::vector<suche::Flaeche> flaechen;
std::uint8_t gewaehlt = 0;
double suche_sekunden = 0.0;

constexpr int ARBEITER = 4;

jpeg::Gelesen foto_2048;
std::vector<suche::Flaeche> flaechen_2048;
jpeg::Gelesen foto_ganz;
std::vector<std::uint8_t> kodiert_ganz;

bool vorbereiten(const std::string& quelle) {
    std::optional<jpeg::Gelesen> g = benchhilfe::vergroessert(quelle, 1.41, 92);
    if (!g) return false;
    foto = std::move(*g);
    flaechen = suche::flaechen_waehlen(foto.bild.ansicht(), 18);

    std::optional<jpeg::Gelesen> original = benchhilfe::lies(quelle);
    if (!original) return false;
    foto_ganz = std::move(*original);
    const auto k =
        jpeg::schreiben(foto_ganz.bild.ansicht(), {80, foto_ganz.kopf.abtastung, false}, {});
    if (!k) return false;
    kodiert_ganz = *k;

    const double faktor =
        2048.0 / static_cast<double>(std::max(foto_ganz.bild.breite(), foto_ganz.bild.hoehe()));
    std::optional<jpeg::Gelesen> klein = benchhilfe::vergroessert(quelle, faktor, 92);
    if (!klein) return false;
    foto_2048 = std::move(*klein);
    flaechen_2048 = suche::flaechen_waehlen(foto_2048.bild.ansicht(), 18);
    return true;
}

suche::Suchergebnis einmal_suchen(tbb::task_arena& pool) {
    suche::Suchergebnis e;
    const std::uint8_t bis = std::clamp<std::uint8_t>(foto.kopf.qualitaet, 40, 95);
    pool.execute([&] {
        e = suche::suchen(foto.bild.ansicht(), flaechen, {80, 85}, 40, bis, foto.kopf.abtastung);
    });
    return e;
}

void suchen(benchmark::State& state) {
    tbb::task_arena pool(ARBEITER);
    suche::Suchergebnis e;
    double summe = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        e = einmal_suchen(pool);
        summe += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(e.proben.data());
    }
    gewaehlt = e.qualitaet;
    suche_sekunden = summe / static_cast<double>(state.iterations());
    state.counters["megapixel"] = static_cast<double>(foto.bild.breite() * foto.bild.hoehe()) / 1e6;
    state.counters["flaechen"] = static_cast<double>(flaechen.size());
    state.counters["proben"] = static_cast<double>(e.proben.size());
    state.counters["qualitaet"] = e.qualitaet;
}
BENCHMARK(suchen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void suchen_2048(benchmark::State& state) {
    tbb::task_arena pool(1);
    const jpeg::Gelesen& f = foto_2048;
    const std::uint8_t bis = std::clamp<std::uint8_t>(f.kopf.qualitaet, 40, 95);
    suche::Suchergebnis e;
    for (auto _ : state) {
        pool.execute([&] {
            e = suche::suchen(f.bild.ansicht(), flaechen_2048, {80, 85}, 40, bis, f.kopf.abtastung);
        });
        benchmark::DoNotOptimize(e.proben.data());
    }
    state.counters["proben"] = static_cast<double>(e.proben.size());
    state.counters["qualitaet"] = e.qualitaet;
    state.counters["mittel_letzte"] = e.proben.empty() ? 0.0 : e.proben.back().mittel;
}
BENCHMARK(suchen_2048)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The search for its quality alone, at the targets and bounds of `suchen`; `voll` is the quality
// the full search chose.
void waehlen_mit(benchmark::State& state, int arbeiter, const jpeg::Gelesen& f,
                 const std::vector<suche::Flaeche>& fl, std::uint8_t voll) {
    tbb::task_arena pool(arbeiter);
    const std::uint8_t bis = std::clamp<std::uint8_t>(f.kopf.qualitaet, 40, 95);
    std::uint8_t q = 0;
    for (auto _ : state) {
        pool.execute([&] {
            q = suche::qualitaet_waehlen(f.bild.ansicht(), fl, {80, 85}, 40, bis, f.kopf.abtastung);
        });
        benchmark::DoNotOptimize(q);
    }
    if (q != voll) state.SkipWithError("the quality differs from the full search's");
    state.counters["qualitaet"] = q;
}

void waehlen(benchmark::State& state) {
    tbb::task_arena pool(ARBEITER);
    const std::uint8_t voll = einmal_suchen(pool).qualitaet;
    waehlen_mit(state, ARBEITER, foto, flaechen, voll);
}
BENCHMARK(waehlen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Patches scored by the trials of `e` when each stops once it cannot pass, in patch order.
std::size_t frueh_bewertet(const bild::Ansicht& bild, const std::vector<suche::Flaeche>& fl,
                           jpeg::Abtastung abtastung, const suche::Suchergebnis& e,
                           const suche::Suchziel& ziel) {
    std::size_t n = 0;
    for (const suche::Probe& p : e.proben) {
        suche::Zwischenstand stand(ziel, fl.size());
        for (const suche::Flaeche& fla : fl) {
            ++n;
            if (!stand.melden(suche::pruefen(bild, {&fla, 1}, abtastung, p.qualitaet).mittel))
                break;
        }
    }
    return n;
}

void waehlen_2048(benchmark::State& state) {
    const jpeg::Gelesen& f = foto_2048;
    const bild::Ansicht ansicht = f.bild.ansicht();
    suche::Suchergebnis voll;
    std::size_t frueh = 0;
    tbb::task_arena(1).execute([&] {
        voll = suche::suchen(ansicht, flaechen_2048, {80, 85}, 40,
                             std::clamp<std::uint8_t>(f.kopf.qualitaet, 40, 95), f.kopf.abtastung);
        frueh = frueh_bewertet(ansicht, flaechen_2048, f.kopf.abtastung, voll, {80, 85});
    });
    waehlen_mit(state, 1, f, flaechen_2048, voll.qualitaet);
    state.counters["proben"] = static_cast<double>(voll.proben.size());
    state.counters["flaechen_voll"] =
        static_cast<double>(voll.proben.size() * flaechen_2048.size());
    state.counters["flaechen_frueh"] = static_cast<double>(frueh);
}
BENCHMARK(waehlen_2048)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void ganz_bytes(benchmark::State& state) {
    const jpeg::Gelesen& f = foto_ganz;
    double wert = 0.0;
    for (auto _ : state) {
        wert = suche::ganz_bewerten(f.bild.ansicht(), kodiert_ganz).value_or(-1.0);
        benchmark::DoNotOptimize(wert);
    }
    state.counters["ganz"] = wert;
}
BENCHMARK(ganz_bytes)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void ganz_als_rgb(benchmark::State& state) {
    const jpeg::Gelesen& f = foto_ganz;
    double wert = 0.0;
    for (auto _ : state) {
        const auto dekodiert = jpeg::dekodieren(kodiert_ganz, f.bild.kanaele());
        const auto a = suche::als_rgb(f.bild.ansicht());
        const auto b = suche::als_rgb(dekodiert->ansicht());
        ssimulacra2::Bewerter bewerter;
        wert = bewerter.bewerten(*a, *b).value_or(-1.0);
        benchmark::DoNotOptimize(wert);
    }
    state.counters["ganz"] = wert;
}
BENCHMARK(ganz_als_rgb)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void kodieren(benchmark::State& state) {
    if (gewaehlt == 0) {
        tbb::task_arena pool(ARBEITER);
        gewaehlt = einmal_suchen(pool).qualitaet;
    }
    const jpeg::Kodierung k{static_cast<float>(gewaehlt), foto.kopf.abtastung, false};
    std::size_t bytes = 0;
    double summe = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto aus = jpeg::schreiben(foto.bild.ansicht(), k, {});
        summe += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!aus) {
            state.SkipWithError("schreiben failed");
            break;
        }
        bytes = aus->size();
    }
    const double kodier_sekunden = summe / static_cast<double>(state.iterations());
    state.counters["qualitaet"] = gewaehlt;
    state.counters["kilobytes"] = static_cast<double>(bytes) / 1024.0;
    if (suche_sekunden > 0) state.counters["suche_anteil"] = suche_sekunden / kodier_sekunden;
}
BENCHMARK(kodieren)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string quelle = benchhilfe::foto_argument(argc, argv, QK_BENCH_FOTO);
    if (!vorbereiten(quelle)) {
        std::fprintf(stderr, "cannot make the test photo from %s (needs the vips tool)\n",
                     quelle.c_str());
        return 1;
    }
    std::fprintf(stderr, "photo %zux%zu, source quality %u, %zu patches, %d workers\n",
                 foto.bild.breite(), foto.bild.hoehe(), static_cast<unsigned>(foto.kopf.qualitaet),
                 flaechen.size(), ARBEITER);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
