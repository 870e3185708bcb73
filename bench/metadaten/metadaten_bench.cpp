// The filter beside the decode of the same photo; the ratio is printed as the counter "anteil"
// (filter time / decode time) on each filter run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "jpeg/jpeg.h"
#include "intern.h"
#include "metadaten/metadaten.h"

namespace {

using metadaten::Art;

// The last one, the photo with the most segment bytes of the set (12 MP, 697 KB of segments:
// Exif with GPS, XMP with extended parts, C2PA, MPF), is read from the shared photo collection.
const char* const FOTOS[] = {"panasonic-iptc-icc.jpg", "sunrise-gps-xmp-location.jpg",
                             "pillow-flower2-allmeta.jpg", "c2pa-pixel-hdr-motionflag.jpg"};

std::vector<std::uint8_t> datei(const std::string& name) {
    std::ifstream f(std::string(QK_DATEN) + "/fotos/" + name, std::ios::binary);
    if (!f) f.open(std::string(QK_FOTOS_GETEILT) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Seconds per jpeg::lesen of each photo, measured once and shared by the filter runs.
double dekodierzeit(const std::string& name) {
    static std::map<std::string, double> zeiten;
    if (auto i = zeiten.find(name); i != zeiten.end()) return i->second;
    const auto bytes = datei(name);
    double beste = 1e9;
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto g = jpeg::lesen(bytes);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(g);
        beste = std::min(beste, d.count());
    }
    return zeiten[name] = beste;
}

void BM_lesen(benchmark::State& state, const char* name) {
    const auto bytes = datei(name);
    for (auto _ : state) {
        auto g = jpeg::lesen(bytes);
        benchmark::DoNotOptimize(g);
    }
}

void BM_anwenden(benchmark::State& state, const char* name, Art art) {
    const auto g = jpeg::lesen(datei(name));
    if (!g) {
        state.SkipWithError("photo not readable");
        return;
    }
    const metadaten::Einstellung e{art, "Erika Muster", "(c) {jahr} Erika Muster"};
    (void)metadaten::anwenden(g->segmente, e, 2026); // patterns built before timing
    for (auto _ : state) {
        auto aus = metadaten::anwenden(g->segmente, e, 2026);
        benchmark::DoNotOptimize(aus);
    }
    std::size_t bytes = 0;
    for (const auto& s : g->segmente) bytes += s.daten.size();
    state.counters["segment_bytes"] = static_cast<double>(bytes);
    // Rate and invert: measured seconds / (iterations * decode seconds), the filter's share.
    state.counters["anteil"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * dekodierzeit(name),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Hostile XMP: starts of properties that never end, repeated to 64 KB.
void BM_feindlich(benchmark::State& state, const char* teil, const char* ende) {
    std::string t;
    while (t.size() < 64 * 1024) t += teil;
    t += ende;
    for (auto _ : state) {
        auto a = metadaten::felder_entfernen(metadaten::felder_entfernen(t, metadaten::ORT()),
                                             metadaten::KAMERA());
        auto b = metadaten::felder_behalten(t);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

// `n` distinct location elements that never close ("<exif:GPSAbcd>"), the packet of the
// quadratic case: each element's end was searched through the rest of the text. The time per
// element should stay flat as `n` grows; "alle" passes the same packet through unfiltered.
void BM_orte_ohne_ende(benchmark::State& state, Art art) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string t = "<x:xmpmeta><rdf:RDF><rdf:Description>";
    for (std::size_t i = 0; i < n; ++i) {
        std::string name;
        for (std::size_t k = i; name.empty() || k > 0; k /= 26) {
            name += static_cast<char>('a' + k % 26);
        }
        t += "<exif:GPS" + name + ">";
    }
    t += "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(t.data()),
                                              t.size());
    for (auto _ : state) {
        auto aus = metadaten::xmp_filtern(bytes, art);
        benchmark::DoNotOptimize(aus);
    }
    state.SetComplexityN(state.range(0));
    state.counters["packet_bytes"] = static_cast<double>(t.size());
    state.counters["per_element"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void registrieren() {
    const std::pair<Art, const char*> arten[] = {{Art::alle, "alle"},
                                                 {Art::ohne_ort, "ohne_ort"},
                                                 {Art::ohne_ort_kamera, "ohne_ort_kamera"},
                                                 {Art::nur_copyright, "nur_copyright"}};
    for (const char* foto : FOTOS) {
        benchmark::RegisterBenchmark((std::string("lesen/") + foto).c_str(), BM_lesen, foto)
            ->Unit(benchmark::kMillisecond);
        for (const auto& [art, name] : arten) {
            benchmark::RegisterBenchmark((std::string("anwenden/") + foto + "/" + name).c_str(),
                                         BM_anwenden, foto, art)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    const std::pair<const char*, const char*> feindlich[] = {
        {"<exif:GPSA ", ""}, {" exif:GPSA=\"", ""}, {"<dc:rights ", "</dc:rights>"},
        {"<dc:rights>", ""}, {"<aux:Lens>", ""},    {"<tiff:Make x=\"", ">"},
        {"<exif:GPS", ">"},  {"\xE2\x80\x83", ""}};
    int i = 0;
    for (const auto& [teil, ende] : feindlich) {
        benchmark::RegisterBenchmark(("feindlich_64k/" + std::to_string(i++)).c_str(), BM_feindlich,
                                     teil, ende)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& [art, name] : {arten[0], arten[1]}) {
        benchmark::RegisterBenchmark((std::string("orte_ohne_ende/") + name).c_str(),
                                     BM_orte_ohne_ende, art)
            ->RangeMultiplier(2)
            ->Range(512, 32768)
            ->Complexity()
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    registrieren();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
