#pragma once
// Benchmarks on a photo of about 24 megapixels: the bundled 12-megapixel photo enlarged with
// `vips resize` into a temporary folder (removed again) and decoded once into memory.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jpeg/jpeg.h"

namespace benchhilfe {

inline std::optional<jpeg::Gelesen> lies(const std::filesystem::path& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    auto g = jpeg::lesen(bytes);
    if (!g) return std::nullopt;
    return std::move(*g);
}

// `quelle` enlarged by `faktor` and saved at `qualitaet` by vips; none when vips is missing.
inline std::optional<jpeg::Gelesen> vergroessert(const std::string& quelle, double faktor,
                                                 int qualitaet) {
    namespace fs = std::filesystem;
    std::string vorlage = (fs::temp_directory_path() / "qk-bench-XXXXXX").string();
    if (!mkdtemp(vorlage.data())) return std::nullopt;
    const fs::path ordner = vorlage;
    const fs::path gross = ordner / "gross.jpg";
    const std::string befehl = "vips resize '" + quelle + "' '" + gross.string() +
                               "[Q=" + std::to_string(qualitaet) + "]' " + std::to_string(faktor) +
                               " >/dev/null 2>&1";
    std::optional<jpeg::Gelesen> g;
    if (std::system(befehl.c_str()) == 0) g = lies(gross);
    std::error_code fehler;
    fs::remove_all(ordner, fehler);
    return g;
}

// The photo named by a "--foto=PATH" argument, else `vorgabe`.
inline std::string foto_argument(int argc, char** argv, std::string vorgabe) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--foto=")) vorgabe = std::string(a.substr(7));
    }
    return vorgabe;
}

} // namespace benchhilfe
