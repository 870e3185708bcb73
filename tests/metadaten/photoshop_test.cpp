// Photoshop resources and IPTC datasets by mode.
#include <gtest/gtest.h>

#include <string>

#include "intern.h"
#include "tiff_bau.h"

using namespace metadaten;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes sig() {
    return Bytes(SIG_PHOTOSHOP.begin(), SIG_PHOTOSHOP.end());
}

void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// One resource: name field padded to even size, data padded to even size.
Bytes ressource(std::uint16_t id, const std::string& name, const Bytes& daten,
                std::optional<std::uint32_t> groesse = {}) {
    Bytes r = {
        '8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    r.push_back(static_cast<std::uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    if (name.size() % 2 == 0) r.push_back(0);
    be32(r, groesse.value_or(static_cast<std::uint32_t>(daten.size())));
    r.insert(r.end(), daten.begin(), daten.end());
    if (daten.size() % 2 == 1) r.push_back(0);
    return r;
}

Bytes datensatz(std::uint8_t satz, std::uint8_t feld, const std::string& text) {
    Bytes d = {0x1C, satz, feld, static_cast<std::uint8_t>(text.size() >> 8),
               static_cast<std::uint8_t>(text.size())};
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

Bytes verbinden(std::initializer_list<Bytes> teile) {
    Bytes b;
    for (const Bytes& t : teile) b.insert(b.end(), t.begin(), t.end());
    return b;
}

constexpr Art FILTERNDE[] = {Art::ohne_ort, Art::ohne_ort_kamera, Art::nur_copyright};

TEST(PhotoshopFiltern, ShortPayloadsAndEmptyResultsAreDropped) {
    const Bytes kurz = verbinden({sig(), Bytes(11, 0)});
    ASSERT_EQ(kurz.size(), 25u);
    const Bytes nur_digest = verbinden({sig(), ressource(0x0425, "", Bytes(16, 7))});
    for (const Art art : FILTERNDE) {
        EXPECT_FALSE(photoshop_filtern(kurz, art));
        EXPECT_FALSE(photoshop_filtern(nur_digest, art));
    }
}

TEST(PhotoshopFiltern, SmallestResourceKeptOrDroppedByMode) {
    const Bytes p = verbinden({sig(), ressource(0x03ED, "", {})});
    ASSERT_EQ(p.size(), 26u);
    EXPECT_EQ(photoshop_filtern(p, Art::ohne_ort), p);
    EXPECT_FALSE(photoshop_filtern(p, Art::nur_copyright));
}

TEST(PhotoshopFiltern, NamePaddingAndOddSizesComeThroughByteForByte) {
    // Odd name (3 letters: 4-byte name field), even name (2 letters: 4 bytes with a pad), odd data.
    const Bytes a = ressource(0x03ED, "abc", Bytes{1, 2, 3});
    const Bytes b = ressource(0x0406, "xy", Bytes{9, 9, 9, 9, 9});
    ASSERT_EQ(a.size(), 6u + 4 + 4 + 3 + 1);
    const Bytes p = verbinden({sig(), a, b});
    EXPECT_EQ(photoshop_filtern(p, Art::ohne_ort), p);
    EXPECT_EQ(photoshop_filtern(p, Art::ohne_ort_kamera), p);
}

TEST(PhotoshopFiltern, IptcIsRebuiltWithNewSizeAndPad) {
    const Bytes stadt = datensatz(2, 90, "Berlin");
    const Bytes recht = datensatz(2, 116, "(c) A");  // 10 bytes
    const Bytes stichwort = datensatz(2, 25, "xy");  // 7 bytes
    const Bytes huelle = datensatz(1, 90, "\x1B%G"); // 8 bytes
    const Bytes iptc = verbinden({huelle, stadt, recht, stichwort});
    const Bytes andere = ressource(0x040C, "", Bytes(6, 3));
    const Bytes p = verbinden(
        {sig(), ressource(0x0404, "IPTC", iptc), ressource(0x0425, "", Bytes(16, 1)), andere});

    // ohne_ort: city goes, the rest stays in order; 25 bytes of data, so one pad byte follows.
    EXPECT_EQ(photoshop_filtern(p, Art::ohne_ort),
              verbinden({sig(), ressource(0x0404, "IPTC", verbinden({huelle, recht, stichwort})),
                         andere}));
    // nur_copyright: the envelope and the copyright notice; 18 bytes, no pad; other ids go.
    EXPECT_EQ(photoshop_filtern(p, Art::nur_copyright),
              verbinden({sig(), ressource(0x0404, "IPTC", verbinden({huelle, recht}))}));
}

TEST(IptcFiltern, LocationDatasetsByMode) {
    Bytes alle_orte;
    for (const std::uint8_t f : {26, 27, 90, 92, 95, 100, 101}) {
        const Bytes d = datensatz(2, f, "o");
        alle_orte.insert(alle_orte.end(), d.begin(), d.end());
    }
    const Bytes rest =
        verbinden({datensatz(2, 80, "by"), datensatz(2, 5, "title"), datensatz(3, 10, "x")});
    const Bytes iptc = verbinden({alle_orte, rest});
    EXPECT_EQ(iptc_filtern(iptc, Art::ohne_ort), rest);
    EXPECT_EQ(iptc_filtern(iptc, Art::ohne_ort_kamera), rest);
    EXPECT_EQ(iptc_filtern(iptc, Art::nur_copyright), datensatz(2, 80, "by"));

    Bytes behalten;
    for (const std::uint8_t f : {0, 55, 60, 80, 85, 110, 115, 116, 118}) {
        const Bytes d = datensatz(2, f, "k");
        behalten.insert(behalten.end(), d.begin(), d.end());
    }
    EXPECT_EQ(iptc_filtern(verbinden({behalten, datensatz(2, 25, "kw")}), Art::nur_copyright),
              behalten);
}

TEST(IptcFiltern, MalformedDataEndsTheWalk) {
    EXPECT_TRUE(iptc_filtern(Bytes{0x1C, 2, 116, 0}, Art::ohne_ort).empty());
    EXPECT_TRUE(iptc_filtern(Bytes{0x1D, 2, 116, 0, 0, 0x1C}, Art::ohne_ort).empty());
    // A dataset claiming more than there is is copied to the end.
    const Bytes lang = {0x1C, 2, 116, 0, 50, 'a', 'b'};
    EXPECT_EQ(iptc_filtern(lang, Art::nur_copyright), lang);
    // Garbage after a good dataset is not carried over.
    const Bytes gut = datensatz(2, 116, "c");
    EXPECT_EQ(iptc_filtern(verbinden({gut, Bytes{0x00, 0x1C, 2}}), Art::ohne_ort), gut);
    EXPECT_EQ(iptc_filtern(verbinden({gut, Bytes{0x1C, 2, 5, 0}}), Art::ohne_ort), gut);
}

TEST(PhotoshopFiltern, EmptyIptcResourceStillKeepsTheSegment) {
    const Bytes p = verbinden({sig(), ressource(0x0404, "", Bytes{1, 2, 3})});
    EXPECT_EQ(photoshop_filtern(p, Art::nur_copyright),
              verbinden({sig(), ressource(0x0404, "", {})}));
}

TEST(PhotoshopFiltern, OversizedResourcesAndTailsAreCut) {
    const Bytes gut = ressource(0x03ED, "", Bytes(4, 1));
    // Size claims 1000 bytes, only 6 are there: copied up to the end, size field as it was.
    const Bytes luegt = ressource(0x03F3, "", Bytes(6, 2), 1000);
    EXPECT_EQ(photoshop_filtern(verbinden({sig(), gut, luegt}), Art::ohne_ort),
              verbinden({sig(), gut, luegt}));
    // IPTC whose size runs past the payload is read up to the end.
    const Bytes recht = datensatz(2, 116, "(c)");
    const Bytes iptc_luegt = ressource(0x0404, "", recht, 500);
    EXPECT_EQ(photoshop_filtern(verbinden({sig(), iptc_luegt}), Art::nur_copyright),
              verbinden({sig(), ressource(0x0404, "", recht)}));
    // A foreign signature or a tail of fewer than 12 bytes is dropped.
    EXPECT_EQ(photoshop_filtern(verbinden({sig(), gut, Bytes{'8', 'B', 'I', 'X'}, Bytes(20, 0)}),
                                Art::ohne_ort),
              verbinden({sig(), gut}));
    EXPECT_EQ(photoshop_filtern(verbinden({sig(), gut, Bytes(11, '8')}), Art::ohne_ort),
              verbinden({sig(), gut}));
    // A name field running past the end stops the walk.
    Bytes kopf = {'8', 'B', 'I', 'M', 0x03, 0xED, 200};
    kopf.resize(20, 'n');
    EXPECT_EQ(photoshop_filtern(verbinden({sig(), gut, kopf}), Art::ohne_ort),
              verbinden({sig(), gut}));
}

// Exif data (0x0422) and XMP (0x0424) carry what their segments carry, and are filtered as those
// are; the Exif block keeps its length, the XMP gets its new size and pad byte.
TEST(PhotoshopFiltern, ExifAndXmpResourcesAreFilteredLikeTheirSegments) {
    metadaten_test::Tiff t;
    t.ifds.resize(2);
    t.ifds[0].felder = {
        metadaten_test::ascii(0x010F, "Maker"), {0x0112, 3, 1, t.kurz(6)}, {0x8825, 4, 1, {}, 1}};
    t.ifds[1].felder = {metadaten_test::roh(0x0002, 5, 3)};
    const Bytes exif = t.bauen(); // with the Exif segment's signature
    const Bytes tiff(exif.begin() + 6, exif.end());
    const auto gefiltert = [](Bytes b, Art art, bool mit_signatur) {
        if (mit_signatur) {
            exif_filtern(b, art);
        } else {
            tiff_filtern(b, art);
        }
        return b;
    };
    const std::string xmp =
        R"(<rdf:Description photoshop:City="Bonn" tiff:Make="C" exif:Model="M" dc:title="T"/>)";
    const Bytes recht = datensatz(2, 116, "(c)");
    const Bytes iptc = verbinden({datensatz(2, 90, "Bonn"), recht});
    const Bytes andere = ressource(0x03ED, "", Bytes{1, 2});
    const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };

    for (const bool mit_signatur : {false, true}) {
        const Bytes block = mit_signatur ? exif : tiff;
        const Bytes p =
            verbinden({sig(), ressource(0x0404, "", iptc), ressource(0x0422, "Exif", block),
                       ressource(0x0424, "", bytes(xmp)), andere});
        EXPECT_EQ(
            photoshop_filtern(p, Art::ohne_ort),
            verbinden(
                {sig(), ressource(0x0404, "", recht),
                 ressource(0x0422, "Exif", gefiltert(block, Art::ohne_ort, mit_signatur)),
                 ressource(
                     0x0424, "",
                     bytes(R"(<rdf:Description tiff:Make="C" exif:Model="M" dc:title="T"/>)")),
                 andere}));
        const Bytes ohne_kamera = gefiltert(block, Art::ohne_ort_kamera, mit_signatur);
        EXPECT_NE(ohne_kamera, gefiltert(block, Art::ohne_ort, mit_signatur));
        EXPECT_EQ(
            photoshop_filtern(p, Art::ohne_ort_kamera),
            verbinden({sig(), ressource(0x0404, "", recht), ressource(0x0422, "Exif", ohne_kamera),
                       ressource(0x0424, "", bytes(R"(<rdf:Description dc:title="T"/>)")),
                       andere}));
        // nur_copyright keeps nothing of either.
        EXPECT_EQ(photoshop_filtern(p, Art::nur_copyright),
                  verbinden({sig(), ressource(0x0404, "", recht)}));
    }
}

TEST(PhotoshopFiltern, XmpResourceThatWouldOutgrowTheSegmentIsFitted) {
    // 30,000 invalid bytes become 90,000 bytes of replacement characters.
    const std::string kopf =
        "<x:xmpmeta><rdf:RDF><rdf:Description><dc:rights>R</dc:rights>"
        "<photoshop:City>Bonn</photoshop:City><dc:description>";
    const std::string xmp = kopf + std::string(30000, '\xFF') +
                            "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    const Bytes recht = ressource(0x0404, "", datensatz(2, 116, "(c)"));
    const Bytes p = verbinden({sig(), recht, ressource(0x0424, "", Bytes(xmp.begin(), xmp.end()))});
    const std::string neu = XMP_PAKET("<dc:rights>R</dc:rights>");
    for (const Art art : {Art::ohne_ort, Art::ohne_ort_kamera}) {
        EXPECT_EQ(photoshop_filtern(p, art),
                  verbinden({sig(), recht, ressource(0x0424, "", Bytes(neu.begin(), neu.end()))}));
    }
    // A resource cut short by the payload's end gets its true size.
    const std::string klein = "<d photoshop:City=\"Bo\" a=\"1\"/>"; // even: no pad byte
    const Bytes kurz =
        verbinden({sig(), ressource(0x0424, "", Bytes(klein.begin(), klein.end()), 900)});
    const std::string rest = "<d a=\"1\"/>";
    EXPECT_EQ(photoshop_filtern(kurz, Art::ohne_ort),
              verbinden({sig(), ressource(0x0424, "", Bytes(rest.begin(), rest.end()))}));
}

} // namespace
