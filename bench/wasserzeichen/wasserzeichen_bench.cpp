// Times wasserzeichen::anwenden on a 2048 × 1536 output (RGB and gray) with a text at the default
// size (61 pixels) and with logos of 64 × 64, 512 × 512 and 2000 × 1000 pixels, and the libpng
// decode of each logo alone, so that the logo figures can be read as decode plus our own work.
#include "png_datei.h"
#include "wasserzeichen/wasserzeichen.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr std::size_t breite = 2048, hoehe = 1536;

std::vector<std::uint8_t> foto(bool grau) {
    std::vector<std::uint8_t> pixel(breite * hoehe * (grau ? 1 : 3));
    std::mt19937 zufall(1);
    for (auto& b : pixel) b = static_cast<std::uint8_t>(zufall());
    return pixel;
}

// A logo with soft alpha edges and a colour gradient, written once into the temporary folder.
std::string logo(std::uint32_t w, std::uint32_t h) {
    const fs::path pfad = fs::temp_directory_path() /
                          ("wz_bench_logo_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    if (fs::exists(pfad)) return pfad.string();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double r =
                std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) / (std::min(w, h) / 2.0);
            const double a = std::clamp((1.0 - r) * 4.0, 0.0, 1.0);
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(x * 255 / w),
                                       static_cast<std::uint8_t>(y * 255 / h), 90,
                                       static_cast<std::uint8_t>(std::lround(a * 255))});
        }
    (void)testhilfe::png_schreiben(pfad, testhilfe::rgba(w, h, bytes));
    return pfad.string();
}

void text(benchmark::State& state) {
    const bool grau = state.range(0) != 0;
    const auto vorlage = foto(grau);
    auto pixel = vorlage;
    wasserzeichen::Wasserzeichen wz;
    wz.text = "QUORVanta \xc2\xa9 2026 Mustermann";
    for (auto _ : state) {
        const bool gezeichnet = wasserzeichen::anwenden(
            bild::Schreibansicht(pixel, breite, hoehe, bild::kanaele(grau)), wz);
        benchmark::DoNotOptimize(gezeichnet);
    }
}
BENCHMARK(text)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void text_ebene_allein(benchmark::State& state) {
    for (auto _ : state) {
        auto ebene = wasserzeichen::text_ebene("QUORVanta \xc2\xa9 2026 Mustermann", true, 61.44f);
        benchmark::DoNotOptimize(ebene);
    }
}
BENCHMARK(text_ebene_allein)->Unit(benchmark::kMillisecond);

std::string logo_nach_arg(std::int64_t arg) {
    switch (arg) {
        case 0:
            return logo(64, 64);
        case 1:
            return logo(512, 512);
        default:
            return logo(2000, 1000);
    }
}

void mit_logo(benchmark::State& state) {
    const auto vorlage = foto(false);
    auto pixel = vorlage;
    wasserzeichen::Wasserzeichen wz;
    wz.logo = logo_nach_arg(state.range(0));
    for (auto _ : state) {
        const bool gezeichnet = wasserzeichen::anwenden(
            bild::Schreibansicht(pixel, breite, hoehe, bild::Kanaele::rgb), wz);
        benchmark::DoNotOptimize(gezeichnet);
    }
}
BENCHMARK(mit_logo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same PNG decoded by libpng with the same transformations, nothing else.
void nur_png_dekodieren(benchmark::State& state) {
    const std::string pfad = logo_nach_arg(state.range(0));
    for (auto _ : state) {
        const auto bild = testhilfe::png_lesen(pfad, testhilfe::PngAusgabe::Rgba);
        if (!bild) {
            state.SkipWithError("decode");
            break;
        }
        benchmark::DoNotOptimize(bild->bytes.data());
    }
}
BENCHMARK(nur_png_dekodieren)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
