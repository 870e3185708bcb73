// The unpatched codec's list of saved markers, which differenz_marken_test.cpp compares the
// patched codec's with. Usage: jpeg_referenz_marken <jpeg file> <length limit>...
// Reads the headers once per limit and writes each serialised list (see referenz_marken.h) to
// standard output as its size in decimal, a newline and its bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "referenz_marken.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: jpeg_referenz_marken file limit...\n", stderr);
        return 2;
    }
    std::ifstream ein(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> datei(std::istreambuf_iterator<char>(ein),
                                          std::istreambuf_iterator<char>{});
    for (int i = 2; i < argc; ++i) {
        const auto grenze = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10));
        const std::string liste = pruefung::marken_liste(datei.data(), datei.size(), grenze);
        std::printf("%zu\n", liste.size());
        if (std::fwrite(liste.data(), 1, liste.size(), stdout) != liste.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
