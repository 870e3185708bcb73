// The codec links each saved marker after the last one it saved instead of walking the list
// from its start, so that reading n segments takes time linear in n. The list it hands over must
// stay the same: files with thousands of COM, APP2 (ICC profile chunks) and APP15 segments before
// an ordinary photo are read with the patched codec here and with the unpatched one in a child
// process (jpeg_referenz_marken), with and without cutting long segments short, and the lists
// must agree byte for byte. The program's reader must keep every APP1..APP15 and COM segment of
// them in file order. How the time grows with the count: bench/jpeg/marken_bench.cpp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hilfen.h"
#include "prozess.h"
#include "referenz.h"
#include "referenz_marken.h"

namespace {

using pruefung::Bytes;

// One segment: marker code and payload.
void anhaengen(Bytes& aus, std::uint8_t code, const Bytes& nutzlast) {
    const std::size_t laenge = nutzlast.size() + 2;
    aus.insert(aus.end(), {0xFF, code, static_cast<std::uint8_t>(laenge >> 8),
                           static_cast<std::uint8_t>(laenge & 0xFF)});
    aus.insert(aus.end(), nutzlast.begin(), nutzlast.end());
}

// The photo with `segmente` (already coded) right after its SOI marker.
Bytes davor(const Bytes& foto, const Bytes& segmente) {
    Bytes aus(foto.begin(), foto.begin() + 2);
    aus.insert(aus.end(), segmente.begin(), segmente.end());
    aus.insert(aus.end(), foto.begin() + 2, foto.end());
    return aus;
}

Bytes muster(std::size_t laenge, std::size_t saat) {
    Bytes b(laenge);
    for (std::size_t j = 0; j < laenge; ++j)
        b[j] = static_cast<std::uint8_t>((saat * 31 + j) & 0xFF);
    return b;
}

// 3,000 comments of 0 to 299 bytes, with an ICC profile chunk (APP2) and an APP15 segment,
// empty or not, after every fifth one.
Bytes gemischt() {
    Bytes s;
    for (std::size_t i = 0; i < 3000; ++i) {
        anhaengen(s, 0xFE, muster(i * 37 % 300, i));
        if (i % 5 == 4) {
            Bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
            icc.push_back(static_cast<std::uint8_t>(i / 5 % 255 + 1));
            icc.push_back(255);
            const Bytes rest = muster(i % 97 * 11, i + 1);
            icc.insert(icc.end(), rest.begin(), rest.end());
            anhaengen(s, 0xE2, icc);
            anhaengen(s, 0xEF, muster(i % 2 == 0 ? 0 : i % 113, i + 2));
        }
    }
    return s;
}

Bytes leere_kommentare() {
    Bytes s;
    for (int i = 0; i < 5000; ++i) anhaengen(s, 0xFE, {});
    return s;
}

struct Fall {
    const char* name;
    Bytes (*segmente)(); // nullptr: the photo as it is
};

// The listing shows the case by its name, not as a dump of the struct's bytes.
void PrintTo(const Fall& fall, std::ostream* aus) {
    *aus << fall.name;
}

class DifferenzMarken : public testing::TestWithParam<Fall> {};

TEST_P(DifferenzMarken, GleicheListeWieDerUnveraenderteCodec) {
    const Bytes foto = pruefung::datei("fotos/exiftool-all-segments.jpg");
    ASSERT_GT(foto.size(), 2u);
    const Fall& fall = GetParam();
    const Bytes datei = fall.segmente ? davor(foto, fall.segmente()) : foto;

    testhilfe::TempOrdner ordner;
    const std::string pfad = ordner / "segmente.jpg";
    testhilfe::schreiben(pfad, std::string(datei.begin(), datei.end()));
    // Whole segments, and segments cut to their first 20 bytes (the rest is skipped).
    const std::vector<unsigned> grenzen = {0xFFFF, 20};
    std::vector<std::string> aufruf = {QK_JPEG_REFERENZ_MARKEN, pfad};
    for (const unsigned g : grenzen) aufruf.push_back(std::to_string(g));
    const testhilfe::Lauf lauf = testhilfe::starten(aufruf);
    ASSERT_EQ(lauf.status, 0) << lauf.fehler;
    const std::vector<Bytes> referenz = pruefung::referenz_dateien(lauf);
    ASSERT_EQ(referenz.size(), grenzen.size());

    for (std::size_t i = 0; i < grenzen.size(); ++i) {
        const std::string neu = pruefung::marken_liste(datei.data(), datei.size(), grenzen[i]);
        EXPECT_NE(neu, "unlesbar") << "limit " << grenzen[i];
        EXPECT_TRUE(neu == std::string(referenz[i].begin(), referenz[i].end()))
            << "the patched codec saves another marker list (limit " << grenzen[i] << ", "
            << neu.size() << " vs " << referenz[i].size() << " bytes)";
    }

    const auto gelesen = jpeg::lesen(datei);
    ASSERT_TRUE(gelesen);
    const std::vector<jpeg::Segment> erwartet = pruefung::behaltene_segmente(datei);
    EXPECT_GT(erwartet.size(), 0u);
    EXPECT_EQ(gelesen->segmente.size(), erwartet.size());
    EXPECT_TRUE(gelesen->segmente == erwartet);
}

INSTANTIATE_TEST_SUITE_P(Segmente, DifferenzMarken,
                         testing::Values(Fall{"foto", nullptr}, Fall{"gemischt", gemischt},
                                         Fall{"leere_kommentare", leere_kommentare}),
                         [](const testing::TestParamInfo<Fall>& fall) {
                             return std::string(fall.param.name);
                         });

} // namespace
