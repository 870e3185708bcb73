// Our mozjpeg build carries speed patches that must not change a byte. Every case here encodes
// real photos with the program's encoder and with the same encoder linked against the
// unpatched build (jpeg_referenz, run as a child process) and demands identical files: all
// sampling modes and gray, qualities 40 to 100, sequential and progressive, the whole photo,
// parts of it with odd sides and the 256 x 256 patches the quality search encodes. Our side
// encodes every case twice, on one thread and on four: large images spread their trellis rows
// over the caller's arena, and that must not change a byte either.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <initializer_list>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "hilfen.h"
#include "prozess.h"
#include "referenz.h"

namespace {

using pruefung::Bytes;

struct Fall {
    const char* foto; // under tests/daten/fotos
    jpeg::Abtastung abtastung;
    const char* name;
};

void PrintTo(const Fall& f, std::ostream* os) {
    *os << f.foto;
}

// The part of a decoded photo at (x, y), breite x hoehe pixels, packed.
Bytes ausschnitt(const jpeg::Gelesen& g, std::size_t x, std::size_t y, std::size_t breite,
                 std::size_t hoehe) {
    const std::size_t k = g.bild.grau() ? 1 : 3;
    Bytes teil;
    teil.reserve(breite * hoehe * k);
    for (std::size_t zeile = y; zeile < y + hoehe; ++zeile) {
        const auto anfang =
            g.bild.bytes().begin() + static_cast<std::ptrdiff_t>((zeile * g.bild.breite() + x) * k);
        teil.insert(teil.end(), anfang, anfang + static_cast<std::ptrdiff_t>(breite * k));
    }
    return teil;
}

// The largest side up to n that is odd and spans an odd number of 8-pixel blocks.
std::size_t ungerade_bloecke(std::size_t n) {
    while (n % 2 == 0 || ((n + 7) / 8) % 2 == 0) --n;
    return n;
}

class Differenz : public testing::TestWithParam<Fall> {
protected:
    // Encodes at each quality with both builds and compares; `was` names the case in a failure.
    // The reference process encodes the whole row while this one does the same.
    void vergleichen(const Bytes& pixel, std::size_t breite, std::size_t hoehe, bool grau,
                     std::initializer_list<int> qualitaeten, bool progressiv,
                     const std::string& was) {
        const Fall& fall = GetParam();
        const std::string datei = ordner_ / (std::to_string(++laeufe_) + ".raw");
        testhilfe::schreiben(datei, std::string(pixel.begin(), pixel.end()));
        const std::vector<std::string> aufruf = pruefung::referenz_aufruf(
            datei, breite, hoehe, grau, fall.abtastung, progressiv, qualitaeten);
        auto referenz =
            std::async(std::launch::async, [aufruf] { return testhilfe::starten(aufruf); });

        // Per quality: the file made on one thread, then the one made on four.
        std::vector<Bytes> neu;
        for (const int q : qualitaeten) {
            const jpeg::Kodierung kodierung{static_cast<float>(q), fall.abtastung, progressiv};
            for (tbb::task_arena* arena : {&einer_, &vier_}) {
                arena->execute([&] {
                    const auto b = jpeg::schreiben(
                        bild::Ansicht(pixel, breite, hoehe, bild::kanaele(grau)), kodierung, {});
                    EXPECT_TRUE(b) << was << " Q" << q;
                    neu.push_back(b ? *b : Bytes{});
                });
            }
        }
        const auto lauf = referenz.get();
        ASSERT_EQ(lauf.status, 0) << was << ": " << lauf.fehler;

        const std::vector<Bytes> dateien = pruefung::referenz_dateien(lauf);
        ASSERT_EQ(dateien.size(), qualitaeten.size()) << was;
        for (std::size_t i = 0; i < neu.size(); i += 2) {
            const std::string fall_name = was + " Q" +
                                          std::to_string(*(qualitaeten.begin() + i / 2)) +
                                          (progressiv ? " progressive" : "");
            const Bytes& alt = dateien[i / 2];
            for (const int threads : {1, 4}) {
                const Bytes& n = neu[i + (threads == 1 ? 0 : 1)];
                if (n != alt) {
                    const auto [x, y] = std::mismatch(n.begin(), n.end(), alt.begin(), alt.end());
                    ADD_FAILURE() << fall_name << " on " << threads
                                  << " thread(s): patched codec differs from the released one "
                                     "at byte "
                                  << (x - n.begin()) << " (" << n.size() << " vs " << alt.size()
                                  << " bytes)";
                }
            }
        }
    }

    void alles_vergleichen(bool progressiv);

    testhilfe::TempOrdner ordner_;
    int laeufe_ = 0;
    tbb::task_arena einer_{1};
    tbb::task_arena vier_{4};
};

// Every comparison of one photo in one scan mode: the two modes are tests of their own, so that
// neither takes long.
void Differenz::alles_vergleichen(bool progressiv) {
    const Fall& fall = GetParam();
    const auto g = jpeg::lesen(pruefung::datei(std::string("fotos/") + fall.foto));
    ASSERT_TRUE(g) << fall.foto;
    ASSERT_GE(g->bild.breite(), 512u);
    ASSERT_GE(g->bild.hoehe(), 512u);

    // The whole photo; the spread of qualities on a part of it whose sides are both odd (no
    // whole MCU at the right and bottom edges) and larger than a patch; and a part large enough
    // for the rows to be spread, whose sides are odd numbers of blocks, so that sampled
    // components get dummy blocks at the right and dummy rows at the bottom.
    vergleichen(pruefung::bytes(g->bild.bytes()), g->bild.breite(), g->bild.hoehe(), g->bild.grau(),
                {75}, progressiv, "whole photo");
    const std::size_t breite = (g->bild.breite() / 2) | 1, hoehe = (g->bild.hoehe() / 2) | 1;
    vergleichen(ausschnitt(*g, 37, 21, breite, hoehe), breite, hoehe, g->bild.grau(), {40, 75, 95},
                progressiv, "part " + std::to_string(breite) + "x" + std::to_string(hoehe));
    const std::size_t b2 = ungerade_bloecke(g->bild.breite() - 7),
                      h2 = ungerade_bloecke(g->bild.hoehe() - 5);
    vergleichen(ausschnitt(*g, 7, 5, b2, h2), b2, h2, g->bild.grau(), {60, 100}, progressiv,
                "part " + std::to_string(b2) + "x" + std::to_string(h2));
    // Patches as the search cuts them: corner, middle and the far corner of the photo.
    const std::size_t seite = 256;
    const std::size_t orte[][2] = {{0, 0},
                                   {(g->bild.breite() - seite) / 2, (g->bild.hoehe() - seite) / 2},
                                   {g->bild.breite() - seite, g->bild.hoehe() - seite}};
    for (const auto& ort : orte) {
        const Bytes teil = ausschnitt(*g, ort[0], ort[1], seite, seite);
        // 100 as well: there the codec clamps the largest DC candidates.
        vergleichen(teil, seite, seite, g->bild.grau(), {40, 52, 63, 70, 80, 86, 90, 95, 100},
                    progressiv,
                    "patch at " + std::to_string(ort[0]) + "," + std::to_string(ort[1]));
    }
}

TEST_P(Differenz, GleicheBytesWieDerUnveraenderteCodecSequentiell) {
    alles_vergleichen(false);
}

TEST_P(Differenz, GleicheBytesWieDerUnveraenderteCodecProgressiv) {
    alles_vergleichen(true);
}

INSTANTIATE_TEST_SUITE_P(Fotos, Differenz,
                         testing::Values(Fall{"sunrise-gps-xmp-location.jpg", {2, 2}, "s420"},
                                         Fall{"c2pa-ribbons.jpg", {2, 1}, "s422"},
                                         Fall{"panasonic-iptc-icc.jpg", {1, 1}, "s444"},
                                         Fall{"c2pa-ribbons.jpg", {1, 2}, "s440"},
                                         Fall{"c2pa-gray-tampered.jpg", {2, 2}, "grau"}),
                         [](const testing::TestParamInfo<Fall>& fall) {
                             return std::string(fall.param.name);
                         });

} // namespace
