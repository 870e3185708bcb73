// The segment filter: recognition by marker and signature, treatment by kind and mode.
#include <gtest/gtest.h>

#include "kodieren.h"
#include "intern.h"

using namespace metadaten;
using jpeg::Segment;

namespace {

// Builds a segment from a marker and raw bytes. A bare literal ends at its first NUL when it
// becomes a string_view, so "Adobe\0d" gives the five bytes of "Adobe". Cases that need NUL bytes
// pass a std::string built with an explicit length.
Segment seg(std::uint8_t kennung, std::string_view daten) {
    return {kennung, std::vector<std::uint8_t>(daten.begin(), daten.end())};
}

// An APP1 segment whose payload is xmp_nutzlast of the text, so an expected packet can be written
// as its text alone.
Segment xmp(std::string_view text) {
    return {jpeg::app(1), xmp_nutzlast(text)};
}

// The mode alone, with both optional texts unset, so the result never gains a completion packet.
Einstellung art(Art a) {
    return {a, std::nullopt, std::nullopt};
}

constexpr Art ALLE_ARTEN[] = {Art::alle, Art::ohne_ort, Art::ohne_ort_kamera, Art::nur_copyright};

TEST(Anwenden, EmptyInputGivesEmptyResultWithoutNameOrCopyright) {
    for (const Art a : ALLE_ARTEN) EXPECT_TRUE(anwenden({}, art(a), 2026).empty());
    // With only a name set, nur_copyright still emits one XMP segment for an empty list.
    const auto l = anwenden({}, {Art::nur_copyright, "N", std::nullopt}, 2026);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(ist_xmp(l[0]));
}

TEST(Anwenden, AlleDropsOnlyJfifAndAdobe) {
    const std::vector<Segment> ein = {
        seg(jpeg::app(0), std::string("JFIF\0\1\1", 7)),
        seg(jpeg::app(1), std::string("Exif\0\0MM", 8)),
        xmp("<x exif:GPSLatitude=\"1\"/>"),
        seg(jpeg::app(14), "Adobe\0d"),
        seg(jpeg::app(13), std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x25\0\0\0\0\0\0"),
        seg(jpeg::COM, "comment"),
        seg(jpeg::app(0), "JFXX\x10"),
        seg(jpeg::app(14), "Adob")};
    // alle drops ein[0] (JFIF) and ein[3] (Adobe). The APP0 starting "JFXX" and the APP14 starting
    // "Adob" keep their markers but miss the signature, so they stay, as do Exif, XMP, Photoshop
    // and COM.
    const auto aus = anwenden(ein, art(Art::alle), 2026);
    EXPECT_EQ(aus, (std::vector<Segment>{ein[1], ein[2], ein[4], ein[5], ein[6], ein[7]}));
}

// Segment kinds next to their signatures, and what each filtering mode does with them.
struct Artfall {
    const char* name;
    Segment s;
    // One flag serves both ohne_ort and ohne_ort_kamera, because the test checks both modes
    // against it.
    bool ohne_ort,
        nur_copyright; // kept unchanged by ohne_ort (and ohne_ort_kamera) / nur_copyright
};

// Lets gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const Artfall& f, std::ostream* os) {
    *os << f.name;
}

class NachArt : public ::testing::TestWithParam<Artfall> {};

TEST_P(NachArt, KeptOrDropped) {
    const Artfall& f = GetParam();
    const std::vector<Segment> ein = {f.s};
    const auto erwartet = [&](bool behalten) { return behalten ? ein : std::vector<Segment>{}; };
    // alle is checked with every kind and must return the single segment unchanged.
    EXPECT_EQ(anwenden(ein, art(Art::alle), 1), ein);
    EXPECT_EQ(anwenden(ein, art(Art::ohne_ort), 1), erwartet(f.ohne_ort));
    EXPECT_EQ(anwenden(ein, art(Art::ohne_ort_kamera), 1), erwartet(f.ohne_ort));
    EXPECT_EQ(anwenden(ein, art(Art::nur_copyright), 1), erwartet(f.nur_copyright));
}

INSTANTIATE_TEST_SUITE_P(
    Sorten, NachArt,
    ::testing::Values(
        Artfall{"app0_not_jfif", seg(jpeg::app(0), "AVI1xx"), true, false},
        Artfall{"exif_five_bytes", seg(jpeg::app(1), std::string("Exif\0", 5)), true, false},
        Artfall{"exif_short_payload", seg(jpeg::app(1), std::string("Exif\0\0II*\0\x08\0\0", 13)),
                true, true},
        Artfall{"exif_bad_tiff_header",
                seg(jpeg::app(1), std::string("Exif\0\0II\0\x2A\0\0\0\x08\0\0\0\0", 18)), true,
                true},
        Artfall{"xmp_extension", seg(jpeg::app(1), std::string(SIG_XMP_ERWEITERT) + "GUID"), false,
                false},
        Artfall{"app1_30_bytes_not_xmp", seg(jpeg::app(1), "http://ns.adobe.com/xap/1.0/X"), true,
                false},
        Artfall{"icc", seg(jpeg::app(2), std::string(SIG_ICC) + "\1\1data"), true, true},
        Artfall{"mpf", seg(jpeg::app(2), std::string("MPF\0II*\0", 8)), true, false},
        Artfall{"photoshop_25_bytes",
                seg(jpeg::app(13), std::string(SIG_PHOTOSHOP) + "8BIM\x04\x04\0\0\0\0\0"), false,
                false},
        Artfall{"app13_other", seg(jpeg::app(13), "Adobe_CM"), true, false},
        Artfall{"app11_jumbf", seg(jpeg::app(11), "JP\0\0"), true, false},
        Artfall{"app14_not_adobe", seg(jpeg::app(14), "Adob"), true, false},
        Artfall{"com", seg(jpeg::COM, "hello"), true, false},
        Artfall{"app15_empty", seg(jpeg::app(15), ""), true, false}),
    [](const auto& i) { return std::string(i.param.name); });

// An XMP segment that holds only its signature: the removal modes pass it through, but
// nur_copyright rebuilds it into the packet that XMP_PAKET makes of empty text.
TEST(Anwenden, XmpSignatureAloneStaysSignatureAlone) {
    const std::vector<Segment> ein = {xmp("")};
    EXPECT_EQ(anwenden(ein, art(Art::ohne_ort), 1), ein);
    EXPECT_EQ(anwenden(ein, art(Art::ohne_ort_kamera), 1), ein);
    const auto nur = anwenden(ein, art(Art::nur_copyright), 1);
    ASSERT_EQ(nur.size(), 1u);
    EXPECT_EQ(nur[0], xmp(XMP_PAKET("")));
}

// The filtered packets keep their slots between the ICC and COM segments. The second packet holds
// only GPSAltitude, so the removal modes leave it as an empty text. nur_copyright drops the COM
// and keeps only dc:rights from the first packet.
TEST(Anwenden, XmpByModeAndKeepsPlaceAndOrder) {
    const std::string paket =
        "<rdf:RDF><rdf:Description exif:GPSLatitude=\"1\" tiff:Model=\"M\" "
        "dc:rights=\"R\"/></rdf:RDF>";
    const Segment com = seg(jpeg::COM, "c"), icc = seg(jpeg::app(2), std::string(SIG_ICC));
    const std::vector<Segment> ein = {icc, xmp(paket), com,
                                      xmp("<exif:GPSAltitude>1</exif:GPSAltitude>")};
    EXPECT_EQ(
        anwenden(ein, art(Art::ohne_ort), 1),
        (std::vector<Segment>{
            icc, xmp("<rdf:RDF><rdf:Description tiff:Model=\"M\" dc:rights=\"R\"/></rdf:RDF>"), com,
            xmp("")}));
    EXPECT_EQ(
        anwenden(ein, art(Art::ohne_ort_kamera), 1),
        (std::vector<Segment>{icc, xmp("<rdf:RDF><rdf:Description dc:rights=\"R\"/></rdf:RDF>"),
                              com, xmp("")}));
    EXPECT_EQ(anwenden(ein, art(Art::nur_copyright), 1),
              (std::vector<Segment>{icc, xmp(XMP_PAKET("<dc:rights>R</dc:rights>")),
                                    xmp(XMP_PAKET(""))}));
}

TEST(Anwenden, NurCopyrightCompletesTheRebuiltPacket) {
    const std::vector<Segment> mit_creator = {
        xmp("<dc:creator><rdf:Seq><rdf:li>Q</rdf:li></rdf:Seq></dc:creator>")};
    // The packet already names creator Q, so the rebuilt packet keeps Q and the name "A" is not
    // added.
    const auto a = anwenden(mit_creator, {Art::nur_copyright, "A", std::nullopt}, 2026);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0],
              xmp(XMP_PAKET("<dc:creator><rdf:Seq><rdf:li>Q</rdf:li></rdf:Seq></dc:creator>")));

    const std::vector<Segment> nur_x = {xmp("<x/>")};
    const auto b = anwenden(nur_x, {Art::nur_copyright, "A", std::nullopt}, 2026);
    ASSERT_EQ(b.size(), 1u);
    const std::string text(b[0].daten.begin() + 29, b[0].daten.end());
    std::size_t beschreibungen = 0;
    // After each hit, i moves one byte on, so the next search starts past the match and each
    // element is counted once.
    for (std::size_t i = 0; (i = text.find("<rdf:Description ", i)) != std::string::npos; ++i)
        ++beschreibungen;
    // The rebuilt packet from "<x/>" has two rdf:Description elements, and the name A is among
    // them.
    EXPECT_EQ(beschreibungen, 2u);
    EXPECT_NE(text.find("<rdf:li>A</rdf:li>"), std::string::npos);
}

TEST(Anwenden, ExifIsFilteredOnACopyAndTheInputStaysUnchanged) {
    // Little-endian block: IFD0 with one entry, the GPS pointer, pointing at an empty IFD.
    std::string exif("Exif\0\0II*\0\x08\0\0\0", 14);
    // One IFD0 entry: tag 0x8825, type 4, count 1, value 0x1A. The IFD runs from block offset 8
    // through 25 (count 2, entry 12, next offset 4), so 0x1A = 26 points just past it.
    exif += std::string("\x01\0\x25\x88\x04\0\x01\0\0\0\x1A\0\0\0\0\0\0\0", 18);
    // The empty GPS IFD at block offset 26: a count of zero, then a next offset of zero.
    exif += std::string("\0\0\0\0\0\0", 6);
    const std::vector<Segment> ein = {seg(jpeg::app(1), exif)};
    // anwenden takes its input as const. The copy proves the Exif bytes are changed only in the
    // output.
    const auto kopie = ein;
    const auto aus = anwenden(ein, art(Art::ohne_ort), 1);
    EXPECT_EQ(ein, kopie);
    ASSERT_EQ(aus.size(), 1u);
    EXPECT_EQ(aus[0].daten.size(), exif.size());
    // Payload byte 14 is signature 6 plus block offset 8: the low byte of IFD0's little-endian
    // entry count.
    EXPECT_EQ(aus[0].daten[14], 0); // IFD0 now has no entries
    EXPECT_NE(aus[0], ein[0]);
}

// A UTF-16 packet: copied as it is by alle, filtered and written back as UTF-8 by the others.
TEST(Anwenden, Utf16PacketIsCopiedByAlleAndFilteredAsUtf8ByTheOthers) {
    const std::string text =
        "<rdf:RDF><rdf:Description><photoshop:City>K\xC3\xB6ln</photoshop:City>"
        "<dc:title>T</dc:title></rdf:Description></rdf:RDF>";
    auto nutzlast = xmp_nutzlast("");
    // The same text in a UTF-16 form from the test helper, appended after the bare signature.
    const auto utf16 = metadaten_test::breit(text, 2, true, true);
    nutzlast.insert(nutzlast.end(), utf16.begin(), utf16.end());
    const std::vector<Segment> ein = {{jpeg::app(1), nutzlast}};
    EXPECT_EQ(anwenden(ein, art(Art::alle), 1), ein);
    const Segment ohne =
        xmp("<rdf:RDF><rdf:Description><dc:title>T</dc:title></rdf:Description></rdf:RDF>");
    // City is removed, and the packet comes back as plain UTF-8 text in an ordinary xmp segment.
    EXPECT_EQ(anwenden(ein, art(Art::ohne_ort), 1), std::vector<Segment>{ohne});
    EXPECT_EQ(anwenden(ein, art(Art::ohne_ort_kamera), 1), std::vector<Segment>{ohne});
}

// Packets near the size limit: the filtered packet is fitted into its segment, and the completion
// is left out where it would not fit, so no packet is left for the encoder to drop.
TEST(Anwenden, NoPacketOutgrowsItsSegment) {
    const std::string kopf =
        "<x:xmpmeta><rdf:RDF><rdf:Description "
        "dc:rights=\"R\"><photoshop:City>Bonn</photoshop:City><dc:description>";
    const std::string fuss = "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    std::string chinesisch;
    // 25000 characters take 50000 bytes in UTF-16 but 75000 in UTF-8, so the payload fits (checked
    // below) while its decoded packet would not.
    for (int i = 0; i < 25000; ++i)
        chinesisch += "\xE4\xB8\xAD"; // two bytes in UTF-16, three in UTF-8
    auto nutzlast = xmp_nutzlast("");
    const auto utf16 = metadaten_test::breit(kopf + chinesisch + fuss, 2, false, true);
    nutzlast.insert(nutzlast.end(), utf16.begin(), utf16.end());
    ASSERT_LE(nutzlast.size(), NUTZLAST_GRENZE);
    const std::vector<Segment> gewachsen = {{jpeg::app(1), nutzlast}};

    // The UTF-8 text is exactly 65300 bytes. Removing City makes it a little shorter, but it
    // leaves no room for the creator and rights statements.
    const std::string gross = kopf + std::string(65300 - kopf.size() - fuss.size(), 'x') + fuss;
    const std::vector<Segment> voll = {xmp(gross)};
    // The expected result is the same text with the location fields taken out by felder_entfernen.
    const std::string ohne_ort = felder_entfernen(gross, ORT());

    for (const Art a : {Art::ohne_ort, Art::ohne_ort_kamera}) {
        SCOPED_TRACE(static_cast<int>(a));
        // Grown past the limit: rebuilt from its rights; the completion then fits.
        EXPECT_EQ(anwenden(gewachsen, art(a), 1),
                  std::vector<Segment>{xmp(XMP_PAKET("<dc:rights>R</dc:rights>"))});
        const auto mit = anwenden(gewachsen, {a, "A", std::nullopt}, 1);
        ASSERT_EQ(mit.size(), 1u);
        EXPECT_NE(std::string(mit[0].daten.begin(), mit[0].daten.end()).find("<rdf:li>A</rdf:li>"),
                  std::string::npos);
        // Filtered but still too long for the statements: kept without them.
        EXPECT_EQ(anwenden(voll, {a, "A", "(c) {jahr}"}, 1), std::vector<Segment>{xmp(ohne_ort)});
    }
    EXPECT_EQ(anwenden(voll, {Art::alle, "A", "(c) {jahr}"}, 1), voll);
}

} // namespace
