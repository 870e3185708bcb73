// The encoder of the jpeg module, linked against the unpatched mozjpeg build: the reference
// that differenz_test.cpp compares the program's own encoder with.
// Usage: jpeg_referenz <pixel file> <width> <height> <gray 0|1> <h> <v> <progressive 0|1>
// <quality>... Encodes the pixels once per quality (one process for a whole row of cases) and
// writes each JPEG file to standard output as its size in decimal, a newline and its bytes; exit
// status 1 when the encoder gives nothing.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "jpeg/jpeg.h"

int main(int argc, char** argv) {
    if (argc < 9) {
        std::fputs("usage: jpeg_referenz pixels width height gray h v progressive quality...\n",
                   stderr);
        return 2;
    }
    std::ifstream ein(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> pixel(std::istreambuf_iterator<char>(ein),
                                          std::istreambuf_iterator<char>{});
    const auto zahl = [&](int i) { return std::strtoul(argv[i], nullptr, 10); };
    jpeg::Kodierung kodierung;
    kodierung.abtastung = {static_cast<std::uint8_t>(zahl(5)), static_cast<std::uint8_t>(zahl(6))};
    kodierung.progressiv = zahl(7) != 0;
    for (int i = 8; i < argc; ++i) {
        kodierung.qualitaet = static_cast<float>(zahl(i));
        const auto jpeg = jpeg::schreiben(
            bild::Ansicht(pixel, zahl(2), zahl(3), bild::kanaele(zahl(4) != 0)), kodierung, {});
        if (!jpeg) return 1;
        std::printf("%zu\n", jpeg->size());
        if (std::fwrite(jpeg->data(), 1, jpeg->size(), stdout) != jpeg->size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
