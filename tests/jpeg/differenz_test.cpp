// Our mozjpeg build carries speed patches that must not change a byte. Every case here encodes
// real photos with the program's encoder and with the same encoder linked against the
// unpatched build (jpeg_referenz, run as a child process) and demands identical files: all
// sampling modes and gray, qualities 40 to 100, sequential and progressive, whole pictures of
// odd sizes and the 256 x 256 patches the quality search encodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hilfen.h"
#include "prozess.h"

namespace {

using pruefung::Bytes;

struct Fall {
    const char* foto;       // under tests/daten/fotos
    jpeg::Abtastung abtastung;
    const char* name;
};

// The part of a decoded photo at (x, y), breite x hoehe pixels, packed.
Bytes ausschnitt(const jpeg::Gelesen& g, std::size_t x, std::size_t y, std::size_t breite,
                 std::size_t hoehe) {
    const std::size_t k = g.grau ? 1 : 3;
    Bytes teil;
    teil.reserve(breite * hoehe * k);
    for (std::size_t zeile = y; zeile < y + hoehe; ++zeile) {
        const auto anfang = g.pixel.begin() + static_cast<std::ptrdiff_t>((zeile * g.breite + x) * k);
        teil.insert(teil.end(), anfang, anfang + static_cast<std::ptrdiff_t>(breite * k));
    }
    return teil;
}

class Differenz : public testing::TestWithParam<Fall> {
protected:
    // Encodes with both builds and compares; `was` names the case in a failure.
    void vergleichen(const Bytes& pixel, std::size_t breite, std::size_t hoehe, bool grau,
                     int qualitaet, bool progressiv, const std::string& was) {
        const Fall& fall = GetParam();
        const jpeg::Kodierung kodierung{static_cast<float>(qualitaet), fall.abtastung, progressiv};
        const auto neu = jpeg::schreiben(pixel, breite, hoehe, grau, kodierung, {});
        ASSERT_TRUE(neu) << was;

        const std::string datei = ordner_ / "pixel.raw";
        testhilfe::schreiben(datei, std::string(pixel.begin(), pixel.end()));
        const auto lauf = testhilfe::starten(
            {QK_JPEG_REFERENZ, datei, std::to_string(breite), std::to_string(hoehe),
             grau ? "1" : "0", std::to_string(qualitaet), std::to_string(fall.abtastung.first),
             std::to_string(fall.abtastung.second), progressiv ? "1" : "0"});
        ASSERT_EQ(lauf.status, 0) << was << ": " << lauf.fehler;
        const Bytes alt(lauf.aus.begin(), lauf.aus.end());

        if (*neu != alt) {
            const auto [a, b] = std::mismatch(neu->begin(), neu->end(), alt.begin(), alt.end());
            ADD_FAILURE() << was << ": patched codec differs from the released one at byte "
                          << (a - neu->begin()) << " (" << neu->size() << " vs " << alt.size()
                          << " bytes)";
        }
    }

    testhilfe::TempOrdner ordner_;
};

TEST_P(Differenz, GleicheBytesWieDerUnveraenderteCodec) {
    const Fall& fall = GetParam();
    const auto g = jpeg::lesen(pruefung::datei(std::string("fotos/") + fall.foto));
    ASSERT_TRUE(g) << fall.foto;
    ASSERT_GE(g->breite, 512u);
    ASSERT_GE(g->hoehe, 512u);

    for (const int q : {40, 75, 95}) {
        for (const bool progressiv : {false, true}) {
            vergleichen(g->pixel, g->breite, g->hoehe, g->grau, q, progressiv,
                        "whole photo Q" + std::to_string(q) + (progressiv ? " progressive" : ""));
        }
    }
    // Patches as the search cuts them: corner, middle and the far corner of the photo.
    const std::size_t seite = 256;
    const std::size_t orte[][2] = {{0, 0},
                                   {(g->breite - seite) / 2, (g->hoehe - seite) / 2},
                                   {g->breite - seite, g->hoehe - seite}};
    for (const auto& ort : orte) {
        const Bytes teil = ausschnitt(*g, ort[0], ort[1], seite, seite);
        // 100 as well: there the codec clamps the largest DC candidates.
        for (const int q : {40, 52, 63, 70, 80, 86, 90, 95, 100}) {
            for (const bool progressiv : {false, true}) {
                vergleichen(teil, seite, seite, g->grau, q, progressiv,
                            "patch at " + std::to_string(ort[0]) + "," + std::to_string(ort[1]) +
                                " Q" + std::to_string(q) + (progressiv ? " progressive" : ""));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fotos, Differenz,
    testing::Values(Fall{"sunrise-gps-xmp-location.jpg", {2, 2}, "s420"},
                    Fall{"c2pa-ribbons.jpg", {2, 1}, "s422"},
                    Fall{"panasonic-iptc-icc.jpg", {1, 1}, "s444"},
                    Fall{"c2pa-ribbons.jpg", {1, 2}, "s440"},
                    Fall{"c2pa-gray-tampered.jpg", {2, 2}, "grau"}),
    [](const testing::TestParamInfo<Fall>& fall) { return std::string(fall.param.name); });

} // namespace
