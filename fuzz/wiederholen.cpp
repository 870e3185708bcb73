// The main of a fuzz target in the normal build: feeds every file under the paths given (files,
// or folders walked recursively in name order) once to LLVMFuzzerTestOneInput, so that the seed
// corpora and the inputs that once crashed run as a test on every change. A crash ends the
// process; the name printed last is the input that caused it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> dateien_unter(const fs::path& pfad, std::error_code& fehler) {
    std::vector<fs::path> liste;
    if (!fs::is_directory(pfad, fehler)) {
        if (!fehler && fs::is_regular_file(pfad, fehler)) liste.push_back(pfad);
        else if (!fehler) fehler = std::make_error_code(std::errc::no_such_file_or_directory);
        return liste;
    }
    for (fs::recursive_directory_iterator it(pfad, fehler), ende; !fehler && it != ende;
         it.increment(fehler))
        if (it->is_regular_file()) liste.push_back(it->path());
    std::sort(liste.begin(), liste.end());
    return liste;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
        return 2;
    }
    std::size_t anzahl = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code fehler;
        const auto liste = dateien_unter(argv[i], fehler);
        if (fehler) {
            std::fprintf(stderr, "%s: %s\n", argv[i], fehler.message().c_str());
            return 1;
        }
        for (const auto& datei : liste) {
            std::printf("%s\n", datei.c_str());
            std::fflush(stdout);
            std::ifstream ein(datei, std::ios::binary);
            const std::vector<std::uint8_t> daten{std::istreambuf_iterator<char>(ein),
                                                  std::istreambuf_iterator<char>()};
            if (!ein.good() && !ein.eof()) {
                std::fprintf(stderr, "%s: cannot be read\n", datei.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(daten.data(), daten.size());
            ++anzahl;
        }
    }
    std::printf("%zu inputs replayed\n", anzahl);
    return anzahl > 0 ? 0 : 1;
}
