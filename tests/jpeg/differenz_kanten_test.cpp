// Our mozjpeg build holds one whole-image coefficient array where the released codec holds
// two: it forms the plain quantisation again from the saved DCT output and fills the dummy
// blocks past the right and bottom edges itself. Pictures of a few blocks, whose last MCU
// column and row are partly dummy in every sampling mode, and hard black-and-white edges, whose
// deringing pushes coefficients into the codec's clamp at quality 100, must still come out byte
// for byte as from the unpatched build (jpeg_referenz, run as a child process).
// The patched decoder gives back the coefficient rows of a progressive file it has output; its
// djpeg must write the pixels of the unpatched build's djpeg.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "hilfen.h"
#include "prozess.h"
#include "referenz.h"

namespace {

using pruefung::Bytes;

// Black and white stripes, mostly white, with saturated colour between them.
Bytes kanten(std::size_t breite, std::size_t hoehe, bool grau) {
    const std::size_t k = grau ? 1 : 3;
    Bytes pixel(breite * hoehe * k);
    for (std::size_t y = 0; y < hoehe; ++y) {
        for (std::size_t x = 0; x < breite; ++x) {
            const bool schwarz = (x + 2 * y) % 11 < 2;
            for (std::size_t c = 0; c < k; ++c) {
                const bool voll = !schwarz && ((x / 5 + c) % 3 != 0 || (y / 7) % 2 == 0);
                pixel[(y * breite + x) * k + c] = voll ? 255 : 0;
            }
        }
    }
    return pixel;
}

// The files the unpatched build writes for these qualities, in order.
std::vector<Bytes> referenz(const std::string& datei, std::size_t breite, std::size_t hoehe,
                            bool grau, const jpeg::Kodierung& kodierung,
                            const std::vector<int>& qualitaeten) {
    const testhilfe::Lauf lauf = testhilfe::starten(pruefung::referenz_aufruf(
        datei, breite, hoehe, grau, kodierung.abtastung, kodierung.progressiv, qualitaeten));
    EXPECT_EQ(lauf.status, 0) << lauf.fehler;
    return pruefung::referenz_dateien(lauf);
}

// One size per test, so that none takes long.
class DifferenzKanten : public testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(DifferenzKanten, KleineBilderUndHarteKantenGleichenDemUnveraendertenCodec) {
    testhilfe::TempOrdner ordner;
    const jpeg::Abtastung abtastungen[] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}};
    const std::vector<int> qualitaeten = {75, 100};
    int lauf = 0;
    const auto [breite, hoehe] = GetParam();
    {
        for (const bool grau : {false, true}) {
            for (const bool hart : {false, true}) {
                const Bytes pixel =
                    hart ? kanten(breite, hoehe, grau) : pruefung::bild(breite, hoehe, grau);
                const std::string datei = ordner / (std::to_string(++lauf) + ".raw");
                testhilfe::schreiben(datei, std::string(pixel.begin(), pixel.end()));
                for (const jpeg::Abtastung& abtastung : abtastungen) {
                    if (grau && abtastung != abtastungen[0]) continue; // ignored for gray
                    for (const bool progressiv : {false, true}) {
                        jpeg::Kodierung kodierung{0.0f, abtastung, progressiv};
                        SCOPED_TRACE(std::to_string(breite) + "x" + std::to_string(hoehe) +
                                     (grau ? " gray" : "") + (hart ? " edges" : " smooth") +
                                     " sampling " + std::to_string(abtastung.first) + "x" +
                                     std::to_string(abtastung.second) +
                                     (progressiv ? " progressive" : ""));
                        const auto alt =
                            referenz(datei, breite, hoehe, grau, kodierung, qualitaeten);
                        ASSERT_EQ(alt.size(), qualitaeten.size());
                        for (std::size_t i = 0; i < qualitaeten.size(); ++i) {
                            kodierung.qualitaet = static_cast<float>(qualitaeten[i]);
                            const auto neu = jpeg::schreiben(
                                bild::Ansicht(pixel, breite, hoehe, bild::kanaele(grau)), kodierung,
                                {});
                            ASSERT_TRUE(neu) << "Q" << qualitaeten[i];
                            EXPECT_TRUE(*neu == alt[i])
                                << "Q" << qualitaeten[i] << ": " << neu->size() << " vs "
                                << alt[i].size() << " bytes";
                        }
                    }
                }
            }
        }
    }
}

// Fewer pixels than one block, one block, and sides that leave the last MCU of every sampling
// partly empty; one block row or column only.
INSTANTIATE_TEST_SUITE_P(
    Groessen, DifferenzKanten,
    testing::Values(
        std::pair<std::size_t, std::size_t>{1, 1}, std::pair<std::size_t, std::size_t>{8, 8},
        std::pair<std::size_t, std::size_t>{9, 17}, std::pair<std::size_t, std::size_t>{17, 9},
        std::pair<std::size_t, std::size_t>{1, 300}, std::pair<std::size_t, std::size_t>{300, 1},
        std::pair<std::size_t, std::size_t>{33, 47}),
    [](const testing::TestParamInfo<std::pair<std::size_t, std::size_t>>& groesse) {
        return std::to_string(groesse.param.first) + "x" + std::to_string(groesse.param.second);
    });

TEST(DifferenzKantenDekodieren, ProgressiveDateienDekodierenWieDerUnveraenderteCodec) {
    testhilfe::TempOrdner ordner;
    // Large enough that the decoder gives back memory many times during its output pass. Cut
    // short, a file lacks its later AC scans and the decoder smooths blocks with the rows
    // above and below them, so a row given back too early shows.
    const std::size_t breite = 1203, hoehe = 1001;
    const jpeg::Abtastung abtastungen[] = {{2, 2}, {1, 1}, {2, 1}};
    for (const bool grau : {false, true}) {
        const Bytes pixel = pruefung::bild(breite, hoehe, grau);
        for (const jpeg::Abtastung& abtastung : abtastungen) {
            if (grau && abtastung != abtastungen[0]) continue;
            const auto ganz =
                jpeg::schreiben(bild::Ansicht(pixel, breite, hoehe, bild::kanaele(grau)),
                                {80.0f, abtastung, true}, {});
            ASSERT_TRUE(ganz);
            for (const std::size_t teil : {std::size_t{1}, std::size_t{5}}) {
                SCOPED_TRACE(std::string(grau ? "gray" : "colour") + " sampling " +
                             std::to_string(abtastung.first) + "x" +
                             std::to_string(abtastung.second) + " first 1/" + std::to_string(teil) +
                             " of the file");
                const std::string pfad = ordner / "p.jpg";
                testhilfe::schreiben(
                    pfad, std::string(ganz->begin(), ganz->begin() + static_cast<std::ptrdiff_t>(
                                                                         ganz->size() / teil)));
                // Status 2: decoded with a warning (the file ends early).
                const testhilfe::Lauf alt = testhilfe::starten({QK_DJPEG_REFERENZ, "-pnm", pfad});
                const testhilfe::Lauf neu = testhilfe::starten({QK_DJPEG, "-pnm", pfad});
                ASSERT_EQ(alt.status, teil == 1 ? 0 : 2) << alt.fehler;
                EXPECT_EQ(neu.status, alt.status) << neu.fehler;
                EXPECT_GT(alt.aus.size(), breite * hoehe);
                EXPECT_TRUE(neu.aus == alt.aus);
            }
        }
    }
}

} // namespace
