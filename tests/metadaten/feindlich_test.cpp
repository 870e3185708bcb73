// Replays the hostile segment lists of tests/daten/metadaten in every mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "intern.h"

namespace fs = std::filesystem;
using metadaten::Art;

namespace {

// Decodes a fixture file. Byte 0 is skipped. Each record is a selector byte, a big-endian 16-bit
// length and that many payload bytes. The selector modulo 17 picks APP0 to APP15, or COM for 16.
// For example, 0x11 0x00 0x05 gives 17 % 17 = 0, so APP0 with five bytes. A length past the end is
// clipped to what remains, and fewer than three bytes left end the list.
std::vector<jpeg::Segment> liste_lesen(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<std::uint8_t> d(std::istreambuf_iterator<char>(f), {});
    std::vector<jpeg::Segment> segmente;
    for (std::size_t i = 1; i + 3 <= d.size();) {
        const unsigned wahl = d[i] % 17;
        const std::size_t n =
            std::min<std::size_t>(std::size_t{d[i + 1]} << 8 | d[i + 2], d.size() - i - 3);
        i += 3;
        segmente.push_back(
            {wahl == 16 ? jpeg::COM : jpeg::app(wahl),
             std::vector<std::uint8_t>(d.begin() + static_cast<std::ptrdiff_t>(i),
                                       d.begin() + static_cast<std::ptrdiff_t>(i + n))});
        i += n;
    }
    return segmente;
}

// The names are sorted so that the instantiated tests keep a stable order across directory
// listings.
std::vector<std::string> fixtures() {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(fs::path(QK_DATEN) / "metadaten")) {
        if (e.path().extension() == ".seg") namen.push_back(e.path().filename().string());
    }
    std::sort(namen.begin(), namen.end());
    return namen;
}

class Feindlich : public ::testing::TestWithParam<std::string> {};

TEST_P(Feindlich, EveryModeSurvives) {
    const auto ein = liste_lesen(fs::path(QK_DATEN) / "metadaten" / GetParam());
    ASSERT_FALSE(ein.empty());
    const auto kopie = ein;
    for (const Art art : {Art::alle, Art::ohne_ort, Art::ohne_ort_kamera, Art::nur_copyright}) {
        const metadaten::Einstellung e{art, "A", "(c) {jahr}"};
        const auto aus = metadaten::anwenden(ein, e, 2026);
        EXPECT_EQ(ein, kopie);
        // The completion may add at most one packet, never more.
        EXPECT_LE(aus.size(), ein.size() + 1);
        // Exif segments come out in place and keep their length.
        std::vector<std::size_t> laengen_ein, laengen_aus;
        for (const auto& s : ein) {
            if (metadaten::ist_exif(s)) laengen_ein.push_back(s.daten.size());
        }
        for (const auto& s : aus) {
            if (metadaten::ist_exif(s)) laengen_aus.push_back(s.daten.size());
        }
        EXPECT_EQ(laengen_aus, laengen_ein);
        // Nothing outgrows what a segment can hold, so the encoder leaves nothing out.
        const auto passt = [](const jpeg::Segment& s) {
            return s.daten.size() <= metadaten::NUTZLAST_GRENZE;
        };
        // The size promise holds only when every input segment already fits.
        if (std::all_of(ein.begin(), ein.end(), passt)) {
            EXPECT_TRUE(std::all_of(aus.begin(), aus.end(), passt));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dateien, Feindlich, ::testing::ValuesIn(fixtures()), [](const auto& i) {
    // Drops the four-character ".seg" extension and replaces dashes, since gtest parameter names
    // allow only letters, digits and underscores.
    std::string n = i.param.substr(0, i.param.size() - 4);
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

// An IFD that cannot fit is left as it was, GPS pointer included, in every mode.
TEST(FeindlichExif, OversizedIfdStaysUnchanged) {
    // A fixture whose IFD0 entry count reaches past the end of its block. The single Exif segment
    // must come back byte for byte in every removal mode.
    const auto ein = liste_lesen(fs::path(QK_DATEN) / "metadaten" / "exif-zaehler-ueber-ende.seg");
    ASSERT_EQ(ein.size(), 1u);
    for (const Art art : {Art::ohne_ort, Art::ohne_ort_kamera, Art::nur_copyright}) {
        EXPECT_EQ(metadaten::anwenden(ein, {art, std::nullopt, std::nullopt}, 2026), ein);
    }
}

} // namespace
