// The codec's task runner contract, tested on the bare codec: however a runner orders, spreads or
// leaves out the trellis and candidate-scan tasks, the file is the same as without a runner;
// tasks the runner does not run, the codec runs itself. (The differential test compares with the
// released codec.)
#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE and size_t before it
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "hilfen.h"

namespace {

using pruefung::Bytes;

[[noreturn]] void abbrechen(j_common_ptr info) {
    (*info->err->output_message)(info);
    std::abort();
}

struct Runner {
    const char* name;
    // Runs the tasks its way; `alle` runs task i.
    std::function<void(int n, const std::function<void(int)>& alle)> laufen;
};

struct Aufruf {
    const Runner* runner;
    std::vector<int> anzahlen; // num_tasks of every call
};

void runner_rufen(void* kontext, int n, jpeg_task_fn aufgabe, void* aufgabe_kontext) {
    auto& aufruf = *static_cast<Aufruf*>(kontext);
    aufruf.anzahlen.push_back(n);
    aufruf.runner->laufen(n, [&](int i) { aufgabe(aufgabe_kontext, i); });
}

Bytes kodieren(const Bytes& pixel, JDIMENSION breite, JDIMENSION hoehe, bool grau, int h, int v,
               bool progressiv, Aufruf* aufruf) {
    jpeg_compress_struct info{};
    jpeg_error_mgr fehler{};
    info.err = jpeg_std_error(&fehler);
    fehler.error_exit = abbrechen;
    jpeg_create_compress(&info);
    if (aufruf != nullptr) jpeg_c_set_task_runner(&info, runner_rufen, aufruf);
    unsigned char* ausgabe = nullptr;
    unsigned long laenge = 0;
    jpeg_mem_dest(&info, &ausgabe, &laenge);
    info.in_color_space = grau ? JCS_GRAYSCALE : JCS_RGB;
    info.input_components = grau ? 1 : 3;
    jpeg_set_defaults(&info);
    info.image_width = breite;
    info.image_height = hoehe;
    jpeg_set_quality(&info, 80, FALSE);
    if (!grau) {
        info.comp_info[0].h_samp_factor = h;
        info.comp_info[0].v_samp_factor = v;
    }
    info.optimize_coding = TRUE;
    jpeg_c_set_bool_param(&info, JBOOLEAN_OPTIMIZE_SCANS, progressiv ? TRUE : FALSE);
    if (!progressiv) {
        info.scan_info = nullptr;
        info.num_scans = 0;
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t zeile = std::size_t{breite} * (grau ? 1 : 3);
    while (info.next_scanline < info.image_height) {
        JSAMPROW z = const_cast<JSAMPROW>(pixel.data() + zeile * info.next_scanline);
        jpeg_write_scanlines(&info, &z, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes datei(ausgabe, ausgabe + laenge);
    std::free(ausgabe);
    return datei;
}

const Runner kRunner[] = {
    {"in order",
     [](int n, const auto& f) {
         for (int i = 0; i < n; ++i) f(i);
     }},
    {"reversed",
     [](int n, const auto& f) {
         for (int i = n - 1; i >= 0; --i) f(i);
     }},
    {"none", [](int, const auto&) {}},
    {"every other",
     [](int n, const auto& f) {
         for (int i = 1; i < n; i += 2) f(i);
     }},
    {"out of range too",
     [](int n, const auto& f) {
         for (int i = -1; i <= n; ++i) f(i);
     }},
    {"three threads",
     [](int n, const auto& f) {
         std::vector<std::thread> threads;
         for (int t = 0; t < 3; ++t) {
             threads.emplace_back([&, t] {
                 for (int i = t; i < n; i += 3) f(i);
             });
         }
         for (auto& t : threads) t.join();
     }},
};

struct Bildfall {
    const char* name;
    bool grau;
    int h, v;
};

// Odd sides with odd block counts: sampled components get dummy blocks and rows at the edges.
TEST(Aufgaben, JederRunnerGibtDieselbenBytes) {
    constexpr JDIMENSION breite = 203, hoehe = 141;
    for (const Bildfall fall : {Bildfall{"4:2:0", false, 2, 2}, Bildfall{"4:2:2", false, 2, 1},
                                Bildfall{"4:4:0", false, 1, 2}, Bildfall{"4:4:4", false, 1, 1},
                                Bildfall{"gray", true, 1, 1}}) {
        const Bytes pixel = pruefung::bild(breite, hoehe, fall.grau);
        for (const bool progressiv : {false, true}) {
            const std::string was =
                std::string(fall.name) + (progressiv ? " progressive" : " sequential");
            const Bytes ohne =
                kodieren(pixel, breite, hoehe, fall.grau, fall.h, fall.v, progressiv, nullptr);
            for (const Runner& runner : kRunner) {
                Aufruf aufruf{&runner, {}};
                const Bytes mit =
                    kodieren(pixel, breite, hoehe, fall.grau, fall.h, fall.v, progressiv, &aufruf);
                EXPECT_EQ(mit, ohne) << was << ", runner " << runner.name;
                // One call per trellis pass, one task per iMCU row of the pass's component.
                const auto komponenten = static_cast<std::size_t>(fall.grau ? 1 : 3);
                const unsigned zeile = 8u * static_cast<unsigned>(fall.v);
                const int zeilen = static_cast<int>((hoehe + zeile - 1) / zeile);
                ASSERT_GE(aufruf.anzahlen.size(), komponenten) << was;
                for (std::size_t i = 0; i < komponenten; ++i) {
                    EXPECT_EQ(aufruf.anzahlen[i], zeilen) << was;
                }
                // A progressive encode then hands over its candidate scans in a few calls,
                // each scan at most once: the scan search codes no candidate twice and none
                // that its choices pass over (the script has 64 scans in colour, 23 in gray;
                // the first one is coded in order).
                if (!progressiv) {
                    EXPECT_EQ(aufruf.anzahlen.size(), komponenten) << was;
                    continue;
                }
                int scans = 0;
                for (std::size_t i = komponenten; i < aufruf.anzahlen.size(); ++i) {
                    EXPECT_GE(aufruf.anzahlen[i], 1) << was;
                    scans += aufruf.anzahlen[i];
                }
                EXPECT_GT(aufruf.anzahlen.size(), komponenten) << was;
                EXPECT_LE(scans, fall.grau ? 22 : 63) << was;
            }
        }
    }
}

} // namespace
