// Draws the watermark on a photo in all nine positions (white text, black text and the logo in
// turn) and writes the result as PNG, for looking at by eye.
// Usage: wasserzeichen_ansicht <photo.ppm> <logo.png> <out.png> [groesse]
#include "hilfen.h"
#include "png_datei.h"
#include "wasserzeichen/wasserzeichen.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <photo.ppm> <logo.png> <out.png> [groesse]\n", argv[0]);
        return 2;
    }
    auto foto = wz_test::ppm_lesen(argv[1]);
    if (!foto) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const float groesse = argc > 4 ? std::strtof(argv[4], nullptr) : 5.0f;
    for (int s = 0; s < 9; ++s) {
        wasserzeichen::Wasserzeichen wz;
        wz.stelle = static_cast<wasserzeichen::Stelle>(s);
        wz.groesse = groesse;
        wz.deckkraft = 0.8f;
        switch (s % 3) {
            case 0:
                wz.text = "QUORVanta";
                wz.weiss = true;
                break;
            case 1:
                wz.text = "Foto \xc2\xa9 2026";
                wz.weiss = false;
                break;
            default:
                wz.logo = argv[2];
                wz.groesse = groesse * 1.5f;
                break;
        }
        if (!wasserzeichen::anwenden({foto->pixel, foto->breite, foto->hoehe, bild::Kanaele::rgb},
                                     wz))
            std::fprintf(stderr, "position %d: nothing drawn\n", s);
    }
    testhilfe::PngBild bild;
    bild.breite = static_cast<std::uint32_t>(foto->breite);
    bild.hoehe = static_cast<std::uint32_t>(foto->hoehe);
    bild.farbtyp = PNG_COLOR_TYPE_RGB;
    bild.zeilen = foto->pixel;
    return testhilfe::png_schreiben(argv[3], bild) ? 0 : 1;
}
