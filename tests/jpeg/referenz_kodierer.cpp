// The encoder of the jpeg module, linked against the unpatched mozjpeg build: the reference
// that differenz_test.cpp compares the program's own encoder with.
// Usage: jpeg_referenz <pixel file> <width> <height> <gray 0|1> <quality> <h> <v> <progressive 0|1>
// Writes the JPEG file to standard output; exit status 1 when the encoder gives nothing.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "jpeg/jpeg.h"

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fputs("usage: jpeg_referenz pixels width height gray quality h v progressive\n",
                   stderr);
        return 2;
    }
    std::ifstream ein(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> pixel(std::istreambuf_iterator<char>(ein),
                                          std::istreambuf_iterator<char>{});
    const auto zahl = [&](int i) { return std::strtoul(argv[i], nullptr, 10); };
    jpeg::Kodierung kodierung;
    kodierung.qualitaet = static_cast<float>(zahl(5));
    kodierung.abtastung = {static_cast<std::uint8_t>(zahl(6)), static_cast<std::uint8_t>(zahl(7))};
    kodierung.progressiv = zahl(8) != 0;
    const auto jpeg = jpeg::schreiben(pixel, zahl(2), zahl(3), zahl(4) != 0, kodierung, {});
    if (!jpeg) return 1;
    return std::fwrite(jpeg->data(), 1, jpeg->size(), stdout) == jpeg->size() ? 0 : 1;
}
