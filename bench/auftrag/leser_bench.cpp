// The job reader on job texts of about 100 MiB, each made in memory at start:
//   lange_zeichenkette  one rename text of 100 MiB (the plain-byte loop of a string)
//   viele_quellen       about 2.5 million source paths, some with escapes (strings, lists,
//   allocation) tiefer_wert         an unknown field whose value nests arrays and objects 1 million
//   deep, with
//                       numbers, strings and literals inside (skipping without recursion)
//
//   leser_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "auftrag/auftrag.h"

namespace {

constexpr std::size_t MIB_100 = std::size_t{100} << 20;

std::string lange_zeichenkette() {
    return "{\"umbenennen_text\":\"" + std::string(MIB_100, 'a') + "\"}";
}

std::string viele_quellen() {
    std::string t = "{\"quellen\":[";
    for (std::size_t n = 0; t.size() < MIB_100; ++n) {
        if (n) t += ',';
        t += n % 8 ? "\"/fotos/urlaub/2024/IMG_" : "\"/fotos/\\u00e4rger\\n\\\"x\\\"/IMG_";
        t += std::to_string(n);
        t += ".jpg\"";
    }
    return t + "]}";
}

std::string tiefer_wert() {
    constexpr std::size_t tiefe = 1u << 20;
    std::string t = "{\"unbekannt\":";
    t.reserve(MIB_100 + 64);
    for (std::size_t k = 0; k < tiefe; ++k) t += k % 2 ? "{\"k\":" : "[1.5e3,true,\"s\",";
    // Filled to about 100 MiB with flat members at the innermost level.
    t += "[";
    while (t.size() < MIB_100 - tiefe * 2) t += "-12,null,\"wert\\t\",0.25,";
    t += "0]";
    for (std::size_t k = tiefe; k-- > 0;) t += k % 2 ? "}" : "]";
    return t + "}";
}

double user_sekunden() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec) + static_cast<double>(r.ru_utime.tv_usec) * 1e-6;
}

// CPU time on this machine is mostly user time plus the kernel's page faults for the job's
// 100 MiB of strings; the counter "user_s" gives the user seconds per read alone.
void lesen(benchmark::State& state, std::string (*machen)()) {
    const std::string text = machen();
    const double anfang = user_sekunden();
    for (auto _ : state) {
        auto a = auftrag::lesen(text);
        if (!a) {
            state.SkipWithError(a.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(a);
    }
    state.counters["user_s"] =
        benchmark::Counter(user_sekunden() - anfang, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK_CAPTURE(lesen, lange_zeichenkette, lange_zeichenkette)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lesen, viele_quellen, viele_quellen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lesen, tiefer_wert, tiefer_wert)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
