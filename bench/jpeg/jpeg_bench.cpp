// jpeg::lesen and jpeg::schreiben beside mozjpeg's djpeg and cjpeg of the same build, on a real
// 12-megapixel photo and on a 256 x 256 patch of it (the size the quality search encodes).
// The tools run as processes on files in a temporary folder and are timed by wall clock;
// `werkzeugstart` times a tool that only starts and ends, so its cost can be taken off.
// Run: jpeg_bench [--benchmark_repetitions=5]   (QK_MOZJPEG_BIN or MOZJPEG_ROOT/bin for the tools)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"

#include <jpeglib.h>

#include <oneapi/tbb/task_arena.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr float kQualitaet = 75.0f;

Bytes laden(const fs::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
}

void speichern(const fs::path& pfad, const Bytes& daten) {
    std::ofstream aus(pfad, std::ios::binary);
    aus.write(reinterpret_cast<const char*>(daten.data()),
              static_cast<std::streamsize>(daten.size()));
}

fs::path werkzeuge() {
    if (const char* wurzel = std::getenv("MOZJPEG_ROOT")) return fs::path(wurzel) / "bin";
    return QK_MOZJPEG_BIN;
}

// CPU time (user and system) of the last tool run, in seconds.
thread_local double letzte_cpu = 0;

// Runs a tool and returns its wall time in seconds, or a negative value when it failed.
double ausfuehren(const std::vector<std::string>& argumente) {
    std::vector<char*> argv;
    for (const std::string& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto beginn = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t umleitung;
    posix_spawn_file_actions_init(&umleitung);
    posix_spawn_file_actions_addopen(&umleitung, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&umleitung, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int fehler = posix_spawn(&pid, argv[0], &umleitung, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&umleitung);
    if (fehler != 0) return -1;
    int status = 0;
    rusage verbrauch{};
    wait4(pid, &status, 0, &verbrauch);
    letzte_cpu =
        static_cast<double>(verbrauch.ru_utime.tv_sec + verbrauch.ru_stime.tv_sec) +
        static_cast<double>(verbrauch.ru_utime.tv_usec + verbrauch.ru_stime.tv_usec) * 1e-6;
    const double sekunden =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? sekunden : -1;
}

// Times one tool process per iteration by its wall clock, with its CPU time as a counter.
void werkzeug_messen(benchmark::State& state, const std::vector<std::string>& aufruf,
                     const char* fehler) {
    double cpu = 0;
    for (auto _ : state) {
        const double s = ausfuehren(aufruf);
        if (s < 0) {
            state.SkipWithError(fehler);
            break;
        }
        cpu += letzte_cpu;
        state.SetIterationTime(s);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

// Wall time of one call in this process, in seconds.
template <class Aufgabe>
double sekunden(Aufgabe&& aufgabe) {
    const auto beginn = std::chrono::steady_clock::now();
    aufgabe();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
}

Bytes als_ppm(std::span<const std::uint8_t> pixel, std::size_t breite, std::size_t hoehe,
              bool grau) {
    const std::string kopf = std::string(grau ? "P5\n" : "P6\n") + std::to_string(breite) + " " +
                             std::to_string(hoehe) + "\n255\n";
    Bytes ppm(kopf.begin(), kopf.end());
    ppm.insert(ppm.end(), pixel.begin(), pixel.end());
    return ppm;
}

// One test image: the source file, its decoded pixels and the files the tools read.
struct Bild {
    std::string name;
    Bytes jpeg;
    jpeg::Gelesen gelesen;
    fs::path jpeg_datei, ppm_datei;
};

struct Daten {
    fs::path ordner;
    Bild gross, patch;

    Daten() {
        char muster[] = "/tmp/qk-jpeg-bench-XXXXXX";
        ordner = mkdtemp(muster);

        gross.name = "gross";
        gross.jpeg = laden(fs::path(QK_DATEN) / "fotos/olympus-ep3-12mp.jpg");
        gross.gelesen = jpeg::lesen(gross.jpeg).value();

        // The patch: 256 x 256 from the middle of the photo, stored as the search would.
        patch.name = "patch";
        const auto& g = gross.gelesen;
        Bytes pixel(256 * 256 * 3);
        for (std::size_t y = 0; y < 256; ++y) {
            const std::size_t zeile =
                (g.bild.hoehe() / 2 + y) * g.bild.breite() + g.bild.breite() / 2;
            std::copy_n(g.bild.bytes().begin() + static_cast<std::ptrdiff_t>(zeile * 3), 256 * 3,
                        pixel.begin() + static_cast<std::ptrdiff_t>(y * 256 * 3));
        }
        patch.jpeg = jpeg::schreiben(bild::Ansicht(pixel, 256, 256, bild::Kanaele::rgb),
                                     {kQualitaet, g.kopf.abtastung, false}, {})
                         .value();
        patch.gelesen = jpeg::lesen(patch.jpeg).value();

        for (Bild* b : {&gross, &patch}) {
            b->jpeg_datei = ordner / (b->name + ".jpg");
            b->ppm_datei = ordner / (b->name + ".ppm");
            speichern(b->jpeg_datei, b->jpeg);
            speichern(b->ppm_datei, als_ppm(b->gelesen.bild.bytes(), b->gelesen.bild.breite(),
                                            b->gelesen.bild.hoehe(), b->gelesen.bild.grau()));
        }
    }
    ~Daten() { fs::remove_all(ordner); }
};

Daten& daten() {
    static Daten d;
    return d;
}

Bild& bild(int nr) {
    return nr == 0 ? daten().gross : daten().patch;
}

std::string abtastung_text(const jpeg::Abtastung& a) {
    return std::to_string(a.first) + "x" + std::to_string(a.second);
}

// cjpeg with the settings of `schreiben`: quality, luma sampling, optimised Huffman tables
// (its default), and one sequential scan (-baseline) or mozjpeg's optimised progressive scans.
std::vector<std::string> cjpeg_aufruf(const Bild& b, bool progressiv, const fs::path& ausgabe) {
    std::vector<std::string> a = {(werkzeuge() / "cjpeg").string(), "-quality",
                                  std::to_string(static_cast<int>(kQualitaet)), "-sample",
                                  abtastung_text(b.gelesen.kopf.abtastung)};
    if (!progressiv) a.push_back("-baseline");
    if (ausgabe.empty()) {
        a.insert(a.end(), {"-memdst", "-outfile", "/dev/null"});
    } else {
        a.insert(a.end(), {"-outfile", ausgabe.string()});
    }
    a.push_back(b.ppm_datei.string());
    return a;
}

void BM_lesen(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto g = jpeg::lesen(b.jpeg);
        benchmark::DoNotOptimize(g);
    }
    state.SetLabel(b.name);
}

// djpeg writing its PPM to /dev/null (range 1 = 0) or to a file in the temporary folder.
void BM_djpeg(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const bool datei = state.range(1) != 0;
    const std::string ziel = datei ? (daten().ordner / "aus.ppm").string() : "/dev/null";
    const std::vector<std::string> aufruf = {(werkzeuge() / "djpeg").string(), "-ppm", "-outfile",
                                             ziel, b.jpeg_datei.string()};
    werkzeug_messen(state, aufruf, "djpeg failed");
    state.SetLabel(b.name + (datei ? " in Datei" : " nach /dev/null"));
}

void BM_schreiben(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const bool progressiv = state.range(1) != 0;
    const jpeg::Kodierung k{kQualitaet, b.gelesen.kopf.abtastung, progressiv};
    std::size_t groesse = 0;
    for (auto _ : state) {
        auto neu = jpeg::schreiben(b.gelesen.bild.ansicht(), k, {});
        groesse = neu ? neu->size() : 0;
        benchmark::DoNotOptimize(neu);
    }
    state.counters["bytes"] = static_cast<double>(groesse);
    state.SetLabel(b.name + (progressiv ? " progressiv" : " sequentiell"));
}

// `schreiben` of the large photo inside an arena of `range(1)` threads, as a job's idle workers
// would be: the wall time shows what the codec's parallel trellis passes gain.
void BM_schreiben_arena(benchmark::State& state) {
    const Bild& b = bild(0);
    const bool progressiv = state.range(0) != 0;
    const int threads = static_cast<int>(state.range(1));
    const jpeg::Kodierung k{kQualitaet, b.gelesen.kopf.abtastung, progressiv};
    tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute(
            [&] { benchmark::DoNotOptimize(jpeg::schreiben(b.gelesen.bild.ansicht(), k, {})); });
    }
    state.SetLabel(b.name + (progressiv ? " progressiv, " : " sequentiell, ") +
                   std::to_string(threads) + " Threads");
}

void BM_cjpeg(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const bool progressiv = state.range(1) != 0;

    // Same settings, same bytes: the tool's file must equal ours, or the comparison is void.
    const fs::path probe = daten().ordner / "probe.jpg";
    if (ausfuehren(cjpeg_aufruf(b, progressiv, probe)) < 0) {
        state.SkipWithError("cjpeg failed");
        return;
    }
    const auto unsere = jpeg::schreiben(b.gelesen.bild.ansicht(),
                                        {kQualitaet, b.gelesen.kopf.abtastung, progressiv}, {});
    state.counters["gleiche_bytes"] = unsere && *unsere == laden(probe) ? 1 : 0;

    werkzeug_messen(state, cjpeg_aufruf(b, progressiv, {}), "cjpeg failed");
    state.SetLabel(b.name + (progressiv ? " progressiv" : " sequentiell"));
}

// The bare codec in this process with its own memory source and destination, the same calls
// and settings, and no layer around it: what the layer costs shows against these.
void roh_fehler(j_common_ptr info) {
    (*info->err->output_message)(info);
    std::abort();
}

void roh_dekodieren(const Bild& b, std::vector<std::uint8_t>& zeile) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr fehler{};
    info.err = jpeg_std_error(&fehler);
    fehler.error_exit = roh_fehler;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, b.jpeg.data(), static_cast<unsigned long>(b.jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    zeile.resize(std::size_t{info.output_width} * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW z = zeile.data();
        jpeg_read_scanlines(&info, &z, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void BM_codec_dekodieren(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> zeile;
    for (auto _ : state) {
        roh_dekodieren(b, zeile);
        benchmark::DoNotOptimize(zeile.data());
    }
    state.SetLabel(b.name + " (eine Zeile, wie djpeg)");
}

unsigned long roh_kodieren(const Bild& b, bool progressiv) {
    const auto& g = b.gelesen;
    jpeg_compress_struct info{};
    jpeg_error_mgr fehler{};
    info.err = jpeg_std_error(&fehler);
    fehler.error_exit = roh_fehler;
    jpeg_create_compress(&info);
    unsigned char* ausgabe = nullptr;
    unsigned long laenge = 0;
    jpeg_mem_dest(&info, &ausgabe, &laenge);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    info.image_width = static_cast<JDIMENSION>(g.bild.breite());
    info.image_height = static_cast<JDIMENSION>(g.bild.hoehe());
    jpeg_set_quality(&info, static_cast<int>(kQualitaet), FALSE);
    info.comp_info[0].h_samp_factor = g.kopf.abtastung.first;
    info.comp_info[0].v_samp_factor = g.kopf.abtastung.second;
    info.optimize_coding = TRUE;
    jpeg_c_set_bool_param(&info, JBOOLEAN_OPTIMIZE_SCANS, progressiv ? TRUE : FALSE);
    if (!progressiv) {
        info.scan_info = nullptr;
        info.num_scans = 0;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW z = const_cast<JSAMPROW>(g.bild.bytes().data() +
                                          std::size_t{info.next_scanline} * g.bild.breite() * 3);
        jpeg_write_scanlines(&info, &z, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(ausgabe);
    return laenge;
}

void BM_codec_kodieren(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const bool progressiv = state.range(1) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(roh_kodieren(b, progressiv));
    }
    state.SetLabel(b.name + (progressiv ? " progressiv" : " sequentiell"));
}

// Pairs measured in turns, round by round, so that the load of a shared machine hits both sides
// alike: the layer in this process, the tool as a process, and a tool process that only starts.
// Counters: median wall times and the ratios layer / tool, also with the start cost taken off.
double median(std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    return werte.empty() ? 0 : werte[werte.size() / 2];
}

template <class Schicht>
void paarweise(benchmark::State& state, Schicht&& schicht,
               const std::vector<std::string>& werkzeug) {
    const std::vector<std::string> start = {(werkzeuge() / "cjpeg").string(), "-version"};
    std::vector<double> eigen, fremd, leer;
    for (auto _ : state) {
        eigen.push_back(sekunden(schicht));
        const double t = ausfuehren(werkzeug);
        const double l = ausfuehren(start);
        if (t < 0 || l < 0) {
            state.SkipWithError("tool failed");
            return;
        }
        fremd.push_back(t);
        leer.push_back(l);
        state.SetIterationTime(eigen.back() + t + l);
    }
    const double e = median(eigen), f = median(fremd), l = median(leer);
    state.counters["schicht_ms"] = e * 1e3;
    state.counters["werkzeug_ms"] = f * 1e3;
    state.counters["start_ms"] = l * 1e3;
    state.counters["verhaeltnis"] = e / f;
    state.counters["verhaeltnis_ohne_start"] = f > l ? e / (f - l) : 0;
}

void BM_paar_lesen(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const std::vector<std::string> djpeg = {(werkzeuge() / "djpeg").string(), "-ppm", "-outfile",
                                            (daten().ordner / "aus.ppm").string(),
                                            b.jpeg_datei.string()};
    paarweise(
        state, [&] { benchmark::DoNotOptimize(jpeg::lesen(b.jpeg)); }, djpeg);
    state.SetLabel(b.name + ", djpeg in eine PPM-Datei");
}

void BM_paar_schreiben(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const bool progressiv = state.range(1) != 0;
    const auto& g = b.gelesen;
    const jpeg::Kodierung k{kQualitaet, g.kopf.abtastung, progressiv};
    paarweise(
        state, [&] { benchmark::DoNotOptimize(jpeg::schreiben(g.bild.ansicht(), k, {})); },
        cjpeg_aufruf(b, progressiv, {}));
    state.SetLabel(b.name + (progressiv ? " progressiv" : " sequentiell"));
}

// The layer against the bare codec in the same process, in turns: what the layer itself adds.
template <class Schicht, class Codec>
void gegen_codec(benchmark::State& state, Schicht&& schicht, Codec&& codec) {
    std::vector<double> eigen, roh;
    for (auto _ : state) {
        eigen.push_back(sekunden(schicht));
        roh.push_back(sekunden(codec));
        state.SetIterationTime(eigen.back() + roh.back());
    }
    state.counters["schicht_ms"] = median(eigen) * 1e3;
    state.counters["codec_ms"] = median(roh) * 1e3;
    state.counters["verhaeltnis"] = median(eigen) / median(roh);
}

void BM_codec_paar_lesen(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> zeile;
    gegen_codec(
        state, [&] { benchmark::DoNotOptimize(jpeg::lesen(b.jpeg)); },
        [&] { roh_dekodieren(b, zeile); });
    state.SetLabel(b.name);
}

void BM_codec_paar_schreiben(benchmark::State& state) {
    const Bild& b = bild(static_cast<int>(state.range(0)));
    const bool progressiv = state.range(1) != 0;
    const auto& g = b.gelesen;
    const jpeg::Kodierung k{kQualitaet, g.kopf.abtastung, progressiv};
    gegen_codec(
        state, [&] { benchmark::DoNotOptimize(jpeg::schreiben(g.bild.ansicht(), k, {})); },
        [&] { benchmark::DoNotOptimize(roh_kodieren(b, progressiv)); });
    state.SetLabel(b.name + (progressiv ? " progressiv" : " sequentiell"));
}

// A process of the tool that starts, prints its version and ends.
void BM_werkzeugstart(benchmark::State& state) {
    werkzeug_messen(state, {(werkzeuge() / "cjpeg").string(), "-version"}, "cjpeg -version failed");
}

BENCHMARK(BM_lesen)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_djpeg)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_schreiben)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_schreiben_arena)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cjpeg)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_codec_dekodieren)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_codec_kodieren)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paar_lesen)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paar_schreiben)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paar_schreiben)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_codec_paar_lesen)
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_codec_paar_lesen)
    ->Arg(1)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_codec_paar_schreiben)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_werkzeugstart)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
