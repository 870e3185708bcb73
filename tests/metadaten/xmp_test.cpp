// XMP property removal, the rebuild for nur_copyright, the completion and the text helpers.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "kodieren.h"
#include "intern.h"
#include "text/text.h"

using namespace metadaten;
using metadaten_test::breit;

namespace {

// Returns the packet text after the XMP signature; precondition: the data holds at least
// SIG_XMP.size() bytes.
std::string text_von(const jpeg::Segment& s) {
    return std::string(s.daten.begin() + static_cast<std::ptrdiff_t>(SIG_XMP.size()),
                       s.daten.end());
}

// Wraps a text as an APP1 segment whose data is what xmp_nutzlast builds from it, so tests can
// start from an existing packet.
jpeg::Segment xmp_segment(std::string_view text) {
    return {jpeg::app(1), xmp_nutzlast(text)};
}

// One removal case: the input, the expected text after ORT alone, and the expected text after ORT
// followed by KAMERA.
struct Entfernfall {
    const char* name;
    std::string ein;
    std::string ort;        // after ORT
    std::string ort_kamera; // after ORT, then KAMERA
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const Entfernfall& f, std::ostream* os) {
    *os << f.name;
}

class Entfernen : public ::testing::TestWithParam<Entfernfall> {};

TEST_P(Entfernen, Removes) {
    const Entfernfall& f = GetParam();
    const std::string o = felder_entfernen(f.ein, ORT());
    EXPECT_EQ(o, f.ort);
    // KAMERA runs on the ORT result, not on the input, so each expected ort_kamera reflects both
    // passes in that order.
    EXPECT_EQ(felder_entfernen(o, KAMERA()), f.ort_kamera);
}

// The cases pin the matching rules. Property names are case-sensitive, and only double-quoted
// attribute values match. The one white-space character before an attribute goes with it, Unicode
// spaces included. An element is removed up to the first closing tag with no nesting count, so an
// inner close leaves the outer one behind. A start tag with no closing tag stays. Test names come
// from the case names.
INSTANTIATE_TEST_SUITE_P(
    Faelle, Entfernen,
    ::testing::Values(
        Entfernfall{"attribute_in_empty_description",
                    R"(<rdf:Description rdf:about="" exif:GPSLatitude="1,2N" tiff:Make="X"/>)",
                    R"(<rdf:Description rdf:about="" tiff:Make="X"/>)",
                    R"(<rdf:Description rdf:about=""/>)"},
        Entfernfall{"element_with_content_and_empty_element",
                    "a<exif:GPSAltitude>12/1</exif:GPSAltitude>b<exif:GPSAltitude/>c", "abc",
                    "abc"},
        Entfernfall{"letters_after_gps_only",
                    "<exif:GPSVersionID>2</exif:GPSVersionID><exif:GPS2>x</exif:GPS2>",
                    "<exif:GPS2>x</exif:GPS2>", "<exif:GPS2>x</exif:GPS2>"},
        Entfernfall{"no_nesting_count", "<aux:Lens><aux:Lens>a</aux:Lens>b</aux:Lens>",
                    "<aux:Lens><aux:Lens>a</aux:Lens>b</aux:Lens>", "b</aux:Lens>"},
        Entfernfall{"start_tag_without_closing_tag_stays",
                    "<photoshop:City x=\"1\">Bonn <exif:GPSAltitude>3</exif:GPSAltitude> end",
                    "<photoshop:City x=\"1\">Bonn  end", "<photoshop:City x=\"1\">Bonn  end"},
        Entfernfall{"xmp_location_with_and_without_colon",
                    R"(<d a="1" xmpLocation="here" xmp:Location="there"/>)", R"(<d a="1"/>)",
                    R"(<d a="1"/>)"},
        Entfernfall{"capitals_and_single_quotes_stay",
                    R"(<d EXIF:GPSLatitude="1" exif:GPSLongitude='2'/>)",
                    R"(<d EXIF:GPSLatitude="1" exif:GPSLongitude='2'/>)",
                    R"(<d EXIF:GPSLatitude="1" exif:GPSLongitude='2'/>)"},
        Entfernfall{"one_whitespace_goes_with_the_attribute",
                    "<d\n   exif:GPSLatitude=\"1\" exif:GPSLongitude=\"2\"/>", "<d\n  />",
                    "<d\n  />"},
        Entfernfall{"empty_text", "", "", ""},
        Entfernfall{"quote_gt_in_attribute_and_in_element_tag",
                    R"(<d exif:GPSArea="a>b"/><photoshop:State q="x>y">S</photoshop:State>)",
                    R"(<d/>)", R"(<d/>)"},
        Entfernfall{
            "structured_property_goes_whole",
            "<Iptc4xmpExt:LocationShown>\n <rdf:Bag><rdf:li x=\"1\"/></rdf:Bag>\n"
            "</Iptc4xmpExt:LocationShown>\n<tiff:Model>M</tiff:Model><tiff:Makes>k</tiff:Makes>",
            "\n<tiff:Model>M</tiff:Model><tiff:Makes>k</tiff:Makes>",
            "\n<tiff:Makes>k</tiff:Makes>"},
        Entfernfall{"unicode_whitespace_before_attribute",
                    "<d\u00A0exif:GPSLatitude=\"1\" exifEX:LensModel=\"L\"/>",
                    "<d exifEX:LensModel=\"L\"/>", "<d/>"},
        Entfernfall{"multiline_attribute_value", "<d aux:Lens=\"a\nb\"/>", "<d aux:Lens=\"a\nb\"/>",
                    "<d/>"},
        Entfernfall{
            "exif_make_and_model_go_with_the_camera",
            R"(<d exif:Make="C" exif:Model="M" exif:MakerNotes="n"/><exif:Model>M</exif:Model>)",
            R"(<d exif:Make="C" exif:Model="M" exif:MakerNotes="n"/><exif:Model>M</exif:Model>)",
            R"(<d exif:MakerNotes="n"/>)"}),
    [](const auto& i) { return std::string(i.param.name); });

// Text with none of the listed properties must come back byte for byte from either pattern pair.
TEST(FelderEntfernen, TextWithoutPropertiesComesBackUnchanged) {
    const std::string t =
        "<x:xmpmeta><rdf:RDF><rdf:Description dc:format=\"image/jpeg\"/></rdf:RDF></x:xmpmeta>";
    EXPECT_EQ(felder_entfernen(t, ORT()), t);
    EXPECT_EQ(felder_entfernen(t, KAMERA()), t);
}

// Eight threads call ORT() at once; each must see the same object, and every removal through it
// must give the same result, so the pair is built once even under concurrent first use.
TEST(FelderEntfernen, PairsAreBuiltOnceAndSharedAcrossThreads) {
    std::vector<const Musterpaar*> gesehen(8);
    std::vector<std::thread> faeden;
    for (std::size_t i = 0; i < gesehen.size(); ++i) {
        faeden.emplace_back([&, i] {
            gesehen[i] = &ORT();
            for (int k = 0; k < 200; ++k) {
                EXPECT_EQ(felder_entfernen("<d exif:GPSLatitude=\"1\"/>", ORT()), "<d/>");
            }
        });
    }
    for (auto& f : faeden) f.join();
    for (const auto* p : gesehen) EXPECT_EQ(p, gesehen[0]);
}

TEST(Paket, TemplateHasItsExactSize) {
    // Pins the exact sizes: the namespace list is 342 bytes and the empty packet 606 bytes, whose
    // three-byte BOM counts as one character, hence 604 characters.
    EXPECT_EQ(XMP_NAMENSRAEUME.size(), 342u);
    const std::string leer = XMP_PAKET("");
    EXPECT_EQ(leer.size(), 606u); // bytes: the BOM takes three
    std::size_t zeichen = 0;
    // Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx.
    for (const char c : leer) zeichen += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(zeichen, 604u);
    EXPECT_EQ(felder_behalten(""), leer);
    // A packet with no kept property rebuilds to the empty template, the same as empty input does.
    EXPECT_EQ(felder_behalten("<rdf:Description tiff:Make=\"x\"/>"), leer);
    // In the empty template, the empty rdf:about is followed directly by the dc namespace
    // declaration.
    EXPECT_NE(leer.find("rdf:about=\"\" xmlns:dc="), std::string::npos);
}

TEST(FelderBehalten, CopiesAttributesAsElementsAndElementsExactly) {
    const std::string rechte =
        "<dc:rights>\n <rdf:Alt><rdf:li xml:lang=\"x-default\">(c) "
        "A</rdf:li></rdf:Alt>\n</dc:rights>";
    const std::string ein =
        "<rdf:Description rdf:about=\"\" xmpRights:Marked=\"True\" tiff:Orientation=\"6\">" +
        rechte + "<exif:GPSLatitude>1</exif:GPSLatitude></rdf:Description>";
    // Output order follows the properties, not the input: the rights element comes first, copied
    // exactly with its line breaks, then Marked and Orientation turned from attributes into
    // elements. The GPS element is dropped.
    EXPECT_EQ(
        felder_behalten(ein),
        XMP_PAKET(
            rechte +
            "<xmpRights:Marked>True</xmpRights:Marked><tiff:Orientation>6</tiff:Orientation>"));
}

TEST(FelderBehalten, FirstOccurrenceOfEachFormOnly) {
    const std::string ein =
        "<d photoshop:Credit=\"A &amp; B\"/><dc:rights/><dc:creator "
        "a=\"1\"><rdf:Seq><rdf:li>X</rdf:li></rdf:Seq></dc:creator>"
        "<dc:creator>Y</dc:creator> dc:creator=\"Z\"";
    // Only the first match of each form per property is kept. Creator Z comes from the attribute,
    // even though it stands outside any tag, and is placed before the first creator element, which
    // keeps its attributes and content; Y is dropped. The attribute value is copied without
    // re-escaping, so &amp; stays single. <dc:rights/> has no closing tag and yields nothing.
    EXPECT_EQ(felder_behalten(ein),
              XMP_PAKET("<dc:creator>Z</dc:creator>"
                        "<dc:creator a=\"1\"><rdf:Seq><rdf:li>X</rdf:li></rdf:Seq></dc:creator>"
                        "<photoshop:Credit>A &amp; B</photoshop:Credit>"));
}

// The element form is searched as start tag plus a plain search for the closing tag; on random
// texts it must find what the whole pattern finds.
TEST(FelderBehalten, ElementSearchMatchesTheWholePattern) {
    // Reference pattern: the dc:rights start tag, with optional attributes after white space,
    // matched lazily to the first closing tag, across line breaks.
    const auto ganz = Muster::bauen(R"((?s)<dc:rights(?:\s[^>]*)?>.*?</dc:rights>)");
    ASSERT_TRUE(ganz);
    // The fragments include near misses: a longer name, an unfinished closing tag, a lone '<', a
    // slash and a quote.
    const std::string teile[] = {"<dc:rights",   ">",           " ", "\n",
                                 "</dc:rights>", "a",           "/", "<dc:rightsX>",
                                 "\"",           "</dc:rights", "<"};
    // A fixed seed makes the 3000 random texts the same on every run.
    std::mt19937 zufall(7);
    for (int runde = 0; runde < 3000; ++runde) {
        std::string t = " ";
        const int n = static_cast<int>(zufall() % 12);
        for (int i = 0; i < n; ++i) t += teile[zufall() % std::size(teile)];
        const auto erwartet = ganz->suchen(t, 0, t.size());
        std::string felder;
        // The expected packet holds the first whole-pattern match, or nothing.
        if (erwartet) felder = t.substr(erwartet->anfang, erwartet->ende - erwartet->anfang);
        // The attribute form cannot match these texts (no "=" in them).
        EXPECT_EQ(felder_behalten(t), XMP_PAKET(felder)) << t;
    }
}

// The attribute pattern runs with its white space as a lookbehind; on random texts the removal
// must equal the one with the pattern as written: one white-space character, a name, a quoted
// value.
TEST(FelderEntfernen, AttributePassMatchesTheWrittenPattern) {
    // Reference pattern built from ORT_QUELLE: one white-space character, a listed name, an equals
    // sign and a double-quoted value.
    const auto geschrieben = Muster::bauen("\\s(?:" + std::string(ORT_QUELLE) + ")=\"[^\"]*\"");
    ASSERT_TRUE(geschrieben);
    // The fragments mix ASCII and Unicode white space (U+3000, U+00A0) with a two-byte letter, a
    // prefix of a name and pieces of quoted values, so white space inside multi-byte UTF-8 is
    // exercised.
    const std::string teile[] = {" ",           "\n",  "\u3000",  "\u00A0", "exif:GPSLatitude",
                                 "xmpLocation", "=\"", "\"",      "a",      ">",
                                 "exif:GPS",    "=",   "\xC3\xA4"};
    std::mt19937 zufall(11);
    for (int runde = 0; runde < 5000; ++runde) {
        std::string t;
        const int n = static_cast<int>(zufall() % 14);
        for (int i = 0; i < n; ++i) t += teile[zufall() % std::size(teile)];
        std::string erwartet;
        std::size_t pos = 0;
        // Builds the expected text by deleting successive non-overlapping matches, resuming each
        // search at the end of the previous match.
        while (auto m = geschrieben->suchen(t, pos, t.size())) {
            erwartet.append(t, pos, m->anfang - pos);
            pos = m->ende;
        }
        // Copies the tail after the last match.
        erwartet.append(t, pos);
        // No "<" in these texts, so the element pass changes nothing.
        EXPECT_EQ(felder_entfernen(t, ORT()), erwartet) << t;
    }
}

// Likewise for the rebuild's attribute form: the first value of dc:rights written as an attribute.
TEST(FelderBehalten, AttributeSearchMatchesTheWrittenPattern) {
    // Reference for the attribute form: white space, the name dc:rights, and the quoted value
    // captured as group 0.
    const auto geschrieben = Muster::bauen(R"x(\sdc:rights="([^"]*)")x");
    ASSERT_TRUE(geschrieben);
    // Includes a tab, U+2003, and dc:rightsX, which must not count as dc:rights.
    const std::string teile[] = {" ", "\t", "\u2003", "dc:rights", "=\"", "\"", "x", "dc:rightsX"};
    std::mt19937 zufall(5);
    for (int runde = 0; runde < 3000; ++runde) {
        std::string t;
        const int n = static_cast<int>(zufall() % 10);
        for (int i = 0; i < n; ++i) t += teile[zufall() % std::size(teile)];
        std::string felder;
        if (auto m = geschrieben->suchen(t, 0, t.size())) {
            // Expected: the captured value wrapped as an element; gruppe[0] holds the start and
            // end offsets of the capture.
            felder = "<dc:rights>" + t.substr(m->gruppe[0][0], m->gruppe[0][1] - m->gruppe[0][0]) +
                     "</dc:rights>";
        }
        EXPECT_EQ(felder_behalten(t), XMP_PAKET(felder)) << t;
    }
}

TEST(XmlEsc, EscapesInOrder) {
    // Ampersand, less-than, greater-than and the double quote are escaped, while the apostrophe
    // stays. The single ampersand in each new entity shows that & is replaced before the others.
    // An existing &amp; is escaped again, so escaping twice is not the same as escaping once.
    EXPECT_EQ(xml_esc("a&b<c>d\"e'f&amp;"), "a&amp;b&lt;c&gt;d&quot;e'f&amp;amp;");
}

// Each maximal invalid part of a byte sequence becomes one U+FFFD (EF BF BD); valid multi-byte
// sequences pass through unchanged.
TEST(MitErsatz, EachMaximalInvalidSubpartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    const auto t = [](std::initializer_list<std::uint8_t> b) {
        return text::mit_ersatz(std::vector<std::uint8_t>(b));
    };
    EXPECT_EQ(t({'a', 0xC3, 0xA4, 'b'}),
              "a\xC3\xA4"
              "b");
    EXPECT_EQ(t({0x80}), r);
    // C0 can never start a valid sequence, so it and the continuation byte after it are replaced
    // separately.
    EXPECT_EQ(t({0xC0, 0xAF}), r + r);           // overlong lead: two subparts
    EXPECT_EQ(t({0xE2, 0x82, 'x'}), r + "x");    // truncated sequence: one
    EXPECT_EQ(t({0xF0, 0x9F, 0x98}), r);         // truncated at the end: one
    // After ED only 80..9F are allowed, so A0 ends the part at ED alone and each following
    // continuation byte is replaced on its own.
    EXPECT_EQ(t({0xED, 0xA0, 0x80}), r + r + r); // surrogate: second byte out of range
    // After F4 only 80..8F are allowed, so 90 breaks the sequence into four replacements.
    EXPECT_EQ(t({0xF4, 0x90, 0x80, 0x80}), r + r + r + r);
    EXPECT_EQ(t({0xF0, 0x9F, 0x98, 0x80}), "\xF0\x9F\x98\x80");
    // F1 80 80 is a truncated four-byte prefix (one replacement), E1 80 is cut off by C2 (one),
    // and C2 is cut off by 'b' (one).
    EXPECT_EQ(t({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62}), "a" + r + r + r + "b");
}

// ---- Packet encodings and sizes
// -------------------------------------------------------------------

struct Kodierfall {
    const char* name;
    std::vector<std::uint8_t> ein;
    std::string text;
};

void PrintTo(const Kodierfall& f, std::ostream* os) {
    *os << f.name;
}

class XmpText : public ::testing::TestWithParam<Kodierfall> {};

TEST_P(XmpText, DecodesToUtf8) {
    EXPECT_EQ(xmp_text(GetParam().ein), GetParam().text);
}

// The probe mixes one-, two-, three- and four-byte UTF-8 with a BOM inside the xpacket begin
// attribute, so the UTF-16 forms need a surrogate pair.
const std::string PROBE =
    "<?xpacket begin=\"\xEF\xBB\xBF\"?><photoshop:City>K\xC3\xB6ln \xE2\x82\xAC "
    "\xF0\x9F\x98\x80</photoshop:City>";
// U+FFFD in UTF-8.
const std::string R = "\xEF\xBF\xBD";

std::vector<std::uint8_t> b(std::string_view s) {
    return {s.begin(), s.end()};
}

// Appends raw bytes to an encoded prefix to build malformed tails.
std::vector<std::uint8_t> plus(std::vector<std::uint8_t> a,
                               std::initializer_list<std::uint8_t> rest) {
    a.insert(a.end(), rest);
    return a;
}

// The zero_bytes cases carry no mark, so xmp_text must tell width and byte order from the text
// itself. In the surrogate case, D800 followed by 'b', the lone DC00 and the odd trailing byte
// each become one replacement. In the UTF-32 case, 0x110000 lies past Unicode, and the single
// trailing byte is replaced too. The encoding declaration is rewritten to UTF-8 with its spacing
// kept, while a UTF-8 mark stays.
INSTANTIATE_TEST_SUITE_P(
    Formen, XmpText,
    ::testing::Values(
        Kodierfall{"utf16be_mark", breit(PROBE, 2, true, true), PROBE},
        Kodierfall{"utf16le_mark", breit(PROBE, 2, false, true), PROBE},
        Kodierfall{"utf16be_zero_bytes", breit(PROBE, 2, true, false), PROBE},
        Kodierfall{"utf16le_zero_bytes", breit(PROBE, 2, false, false), PROBE},
        Kodierfall{"utf32be_mark", breit(PROBE, 4, true, true), PROBE},
        Kodierfall{"utf32le_mark", breit(PROBE, 4, false, true), PROBE},
        Kodierfall{"utf32be_zero_bytes", breit(PROBE, 4, true, false), PROBE},
        Kodierfall{"utf32le_zero_bytes", breit(PROBE, 4, false, false), PROBE},
        Kodierfall{"utf16_lone_surrogates_and_odd_tail",
                   plus(breit("<a", 2, true, true), {0xD8, 0x00, 0x00, 'b', 0xDC, 0x00, 0x00}),
                   "<a" + R + "b" + R + R},
        Kodierfall{"utf32_past_unicode",
                   plus(breit("<", 4, false, false), {0x00, 0x00, 0x11, 0x00, 'x'}), "<" + R + R},
        Kodierfall{"xml_declaration_says_utf8",
                   breit("<?xml version='1.0' encoding = 'UTF-16'?><x/>", 2, false, true),
                   "<?xml version='1.0' encoding = 'UTF-8'?><x/>"},
        Kodierfall{"utf8_mark_stays", b("\xEF\xBB\xBF<x/>"), "\xEF\xBB\xBF<x/>"},
        Kodierfall{"utf8_invalid_bytes_replaced", b("<x>\xFE\xFF</x>"), "<x>" + R + R + "</x>"},
        Kodierfall{"one_byte", b("<"), "<"}, Kodierfall{"empty", {}, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// A UTF-16LE packet with a mark is decoded before filtering, so the results are UTF-8 text, as for
// a plain packet.
TEST(XmpFiltern, Utf16PacketIsFilteredLikeAnyOther) {
    const std::string paket =
        "<rdf:RDF><rdf:Description exif:Make=\"C\" dc:rights=\"R\">"
        "<photoshop:City>K\xC3\xB6ln</photoshop:City><dc:title>T</dc:title></rdf:Description></"
        "rdf:RDF>";
    const auto ein = breit(paket, 2, false, true);
    EXPECT_EQ(xmp_filtern(ein, Art::ohne_ort),
              "<rdf:RDF><rdf:Description exif:Make=\"C\" "
              "dc:rights=\"R\"><dc:title>T</dc:title></rdf:Description></rdf:RDF>");
    EXPECT_EQ(xmp_filtern(ein, Art::ohne_ort_kamera),
              "<rdf:RDF><rdf:Description "
              "dc:rights=\"R\"><dc:title>T</dc:title></rdf:Description></rdf:RDF>");
    // nur_copyright rebuilds a new packet: the dc:rights attribute becomes an element, and
    // everything else goes.
    EXPECT_EQ(xmp_filtern(ein, Art::nur_copyright), XMP_PAKET("<dc:rights>R</dc:rights>"));
}

TEST(XmpEinpassen, FirstFormThatFits) {
    const std::string fuellung(2000, ' ');
    const std::string kern =
        "<?xpacket begin=\"\"?><x:xmpmeta><rdf:RDF><rdf:Description>"
        "<dc:rights>R</dc:rights><dc:description>" +
        std::string(3000, 'd') + "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string ende = "<?xpacket end=\"w\"?>";
    const std::string text = kern + "\n" + fuellung + "\n" + ende;
    const std::string ohne = kern + ende;
    const std::string neu = XMP_PAKET("<dc:rights>R</dc:rights>");
    EXPECT_EQ(xmp_einpassen(text, text.size()), text);
    // One byte short of the full text: the padding and the two newlines go, and nothing else
    // changes.
    EXPECT_EQ(xmp_einpassen(text, text.size() - 1), ohne);
    EXPECT_EQ(xmp_einpassen(text, ohne.size()), ohne);
    EXPECT_EQ(xmp_einpassen(text, ohne.size() - 1), neu);
    EXPECT_EQ(xmp_einpassen(text, neu.size() - 1), XMP_PAKET(""));
    // Below the empty template's size nothing fits, so the result is nullopt.
    EXPECT_EQ(xmp_einpassen(text, XMP_PAKET("").size() - 1), std::nullopt);
    // No padding: straight to the rebuild.
    EXPECT_EQ(xmp_einpassen(kern, kern.size() - 1), neu);
}

// Unicode white space such as U+00A0, U+3000, U+2003, U+2028 and U+0085 is stripped from both
// ends, while inner spaces stay; all white space gives an empty string.
TEST(Trimmen, UnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(text::trimmen(" \t\u00A0\u3000A B\u2003\n"), "A B");
    EXPECT_EQ(text::trimmen("\u2028 \u0085"), "");
    EXPECT_EQ(text::trimmen("x"), "x");
}

// ---- Completion ---------------------------------------------------------------------------------

Einstellung mit(std::optional<std::string> name, std::optional<std::string> copyright) {
    return {Art::alle, std::move(name), std::move(copyright)};
}

// Expected creator element: the name trimmed and XML-escaped inside an rdf:Seq.
const std::string CREATOR_A =
    "<dc:creator><rdf:Seq><rdf:li>A &amp; B</rdf:li></rdf:Seq></dc:creator>";

// Expected rights block: the text as the x-default alternative, followed by xmpRights:Marked True.
std::string rechte(const std::string& text) {
    return "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">" + text +
           "</rdf:li></rdf:Alt></dc:rights><xmpRights:Marked>True</xmpRights:Marked>";
}

// With no segments the new packet becomes the only one; otherwise it goes right after the first
// Exif APP1, here at index 3, and the segments after it shift back.
TEST(Ergaenzen, NewPacketAtTheFrontOrAfterTheFirstExif) {
    std::vector<jpeg::Segment> leer;
    ergaenzen(leer, mit(" A & B ", std::nullopt), 2026);
    ASSERT_EQ(leer.size(), 1u);
    EXPECT_EQ(text_von(leer[0]), XMP_PAKET(CREATOR_A));

    const jpeg::Segment com{jpeg::COM, {'x'}}, exif{jpeg::app(1), {'E', 'x', 'i', 'f', 0, 0, 1}};
    std::vector<jpeg::Segment> liste = {com, com, exif, com, exif};
    ergaenzen(liste, mit("A & B", std::nullopt), 2026);
    ASSERT_EQ(liste.size(), 6u);
    EXPECT_TRUE(ist_xmp(liste[3]));
    EXPECT_EQ(liste[2], exif);
    EXPECT_EQ(liste[4], com);
}

// {jahr} is replaced by the year at each occurrence, the text is trimmed and then escaped, and a
// negative year is written as it is.
TEST(Ergaenzen, YearIsFilledInAndBlankTextsAddNothing) {
    struct Fall {
        std::string ein, rechte_text;
    };
    for (const Fall& f : {Fall{"(c) {jahr} X", "(c) 2026 X"}, Fall{"{jahr}{jahr}", "20262026"},
                          Fall{"  plain \"q\" ", "plain &quot;q&quot;"}}) {
        std::vector<jpeg::Segment> l;
        ergaenzen(l, mit(std::nullopt, f.ein), 2026);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(text_von(l[0]), XMP_PAKET(rechte(f.rechte_text)));
    }
    std::vector<jpeg::Segment> l;
    ergaenzen(l, mit(std::nullopt, "{jahr}"), -45);
    EXPECT_EQ(text_von(l[0]), XMP_PAKET(rechte("-45")));

    std::vector<jpeg::Segment> unveraendert = {{jpeg::COM, {'c'}}};
    ergaenzen(unveraendert, mit("", "   "), 2026);
    EXPECT_EQ(unveraendert.size(), 1u);
}

// An existing dc:creator attribute suppresses the creator, so only the rights are added, as a new
// rdf:Description just before </rdf:RDF>.
TEST(Ergaenzen, ExistingCreatorOrRightsAreNotRepeated) {
    const std::string x = "<x><rdf:RDF><rdf:Description dc:creator=\"Q\"/></rdf:RDF></x>";
    std::vector<jpeg::Segment> l = {xmp_segment(x)};
    ergaenzen(l, mit("A", "R"), 2026);
    ASSERT_EQ(l.size(), 1u);
    const std::string block = std::string("<rdf:Description rdf:about=\"\" ") +
                              std::string(XMP_NAMENSRAEUME) + ">" + rechte("R") +
                              "</rdf:Description></rdf:RDF>";
    EXPECT_EQ(text_von(l[0]), "<x><rdf:RDF><rdf:Description dc:creator=\"Q\"/>" + block + "</x>");

    // Bare start tags are enough for both properties to count as present, so the segment stays
    // unchanged.
    std::vector<jpeg::Segment> beide = {xmp_segment("<dc:creator><dc:rights>")};
    const auto vorher = beide;
    ergaenzen(beide, mit("A", "R"), 2026);
    EXPECT_EQ(beide, vorher);
}

// Only the first XMP packet counts. It has no </rdf:RDF>, so a new packet is placed after the Exif
// segment at index 2, and the later packet, which does have an RDF end, is left alone.
TEST(Ergaenzen, PacketWithoutRdfEndGetsASecondPacketAndOnlyTheFirstCounts) {
    const jpeg::Segment exif{jpeg::app(1), {'E', 'x', 'i', 'f', 0, 0}};
    std::vector<jpeg::Segment> l = {xmp_segment("<broken>"), exif,
                                    xmp_segment("<rdf:RDF></rdf:RDF>")};
    const auto vorher = l;
    ergaenzen(l, mit("A & B", std::nullopt), 1);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], vorher[0]);
    EXPECT_EQ(text_von(l[2]), XMP_PAKET(CREATOR_A));
    EXPECT_EQ(l[3], vorher[2]);
}

// With nothing to add, the invalid byte stays. Once a creator is added, the packet is rewritten
// from its decoded text, so FF becomes U+FFFD.
TEST(Ergaenzen, InvalidUtf8IsWrittenBackDecodedOnlyWhenSomethingIsAdded) {
    std::vector<std::uint8_t> p(SIG_XMP.begin(), SIG_XMP.end());
    const std::string_view rest("<rdf:RDF>\xFF</rdf:RDF>");
    p.insert(p.end(), rest.begin(), rest.end());
    std::vector<jpeg::Segment> l = {{jpeg::app(1), p}};
    ergaenzen(l, mit(std::nullopt, std::nullopt), 2026);
    EXPECT_EQ(l[0].daten, p);
    ergaenzen(l, mit("A", std::nullopt), 2026);
    EXPECT_EQ(text_von(l[0]).substr(0, 12), "<rdf:RDF>\xEF\xBF\xBD");
}

// A packet the completion would make too long for its segment stays as it was: the encoder would
// leave it out whole, with the source's own properties.
TEST(Ergaenzen, CompletionThatWouldNotFitLeavesThePacketAsItWas) {
    // Packets are filled with 'x' inside dc:description to an exact byte size.
    const std::string kopf =
        "<x:xmpmeta><rdf:RDF><rdf:Description><dc:title>T</dc:title><dc:description>";
    const std::string fuss = "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    const auto paket = [&](std::size_t groesse) {
        return kopf + std::string(groesse - kopf.size() - fuss.size(), 'x') + fuss;
    };
    // The largest packet that still takes the statements, and one byte more.
    std::vector<jpeg::Segment> passt = {xmp_segment(paket(1000))};
    ergaenzen(passt, mit("A", "R"), 2026);
    // zusatz is the growth the completion adds, measured on a 1000-byte packet; the largest packet
    // that still fits is the limit minus the signature minus that growth.
    const std::size_t zusatz = passt[0].daten.size() - SIG_XMP.size() - 1000;
    const std::size_t groesste = NUTZLAST_GRENZE - SIG_XMP.size() - zusatz;

    std::vector<jpeg::Segment> gerade = {xmp_segment(paket(groesste))};
    ergaenzen(gerade, mit("A", "R"), 2026);
    // At exactly groesste the completed segment data reaches NUTZLAST_GRENZE.
    EXPECT_EQ(gerade[0].daten.size(), NUTZLAST_GRENZE);

    const std::vector<jpeg::Segment> vorher = {xmp_segment(paket(groesste + 1))};
    auto zu_gross = vorher;
    ergaenzen(zu_gross, mit("A", "R"), 2026);
    // One byte more and the segment is left unchanged.
    EXPECT_EQ(zu_gross, vorher);

    // A new packet that could not be written is not made.
    std::vector<jpeg::Segment> leer;
    // A name as long as the limit cannot fit in a new packet, so no packet is added.
    ergaenzen(leer, mit(std::string(NUTZLAST_GRENZE, 'n'), std::nullopt), 2026);
    EXPECT_TRUE(leer.empty());
}

// The element pass as a plain search for the closing tag from every start tag: slow on hostile
// packets, but plainly what the pattern means. Texts without '"' give the attribute pass nothing.
std::string elemente_einfach(std::string_view sv, const Musterpaar& paar) {
    std::string aus;
    std::size_t r = 0;
    // Each element-pattern match from r is a start tag, and the text before it is kept.
    while (const auto t = paar.element.suchen(sv, r, sv.size())) {
        aus.append(sv.substr(r, t->anfang - r));
        // A non-empty group 1 means the match is removed as it stands, without any search for a
        // closing tag.
        if (t->gruppe[1][1] > t->gruppe[1][0]) {
            r = t->ende;
            continue;
        }
        // Group 0 is the property name; its closing tag is searched for plainly, starting at the
        // end of the start tag.
        const std::string ende =
            "</" + std::string(sv.substr(t->gruppe[0][0], t->gruppe[0][1] - t->gruppe[0][0])) + ">";
        const std::size_t zu = sv.find(ende, t->ende);
        // With no closing tag the start tag is kept and the walk resumes after it; otherwise
        // everything through the closing tag is dropped.
        if (zu == std::string_view::npos) aus.append(sv.substr(t->anfang, t->ende - t->anfang));
        r = zu == std::string_view::npos ? t->ende : zu + ende.size();
    }
    // Appends the rest after the last match.
    return aus.append(sv.substr(r));
}

// Random texts of tags that close, never close, nest, break off, or share name prefixes; the third
// pair has names holding "<" and ">", which the closing-tag list cannot hold.
TEST(FelderEntfernen, ElementPassMatchesThePlainSearch) {
    // felder_regex builds a pair from an alternation of names; [a-c]+ allows names of any length.
    const Musterpaar seltsam = felder_regex("x<y|c>d|[a-c]+");
    const std::pair<const Musterpaar*, std::vector<std::string_view>> faelle[] = {
        {&ORT(),
         {"<exif:GPSA>", "</exif:GPSA>", "<exif:GPSAb>", "</exif:GPSAb>", "<exif:GPSA x>",
          "<exif:GPSA/>", "<exif:GPS", "</exif:GPS", "</", "<", ">", "/>", " ", "x",
          "</</exif:GPSA>", "<xmpLocation>", "</xmpLocation>", "\xC3\xA9"}},
        {&KAMERA(),
         {"<aux:L>", "</aux:L>", "<aux:Lx>", "</aux:Lx", "<tiff:Make a>", "</tiff:Make>",
          "</tiff:Make", "<", "</", ">", " ", "y"}},
        {&seltsam,
         {"<x<y>", "</x<y>", "<c>d>", "</c>d>", "<ab>", "</ab>", "<a>", "</a>", "</", "<", ">",
          " "}},
    };
    std::mt19937 zufall(21);
    for (const auto& [paar, teile] : faelle) {
        std::uniform_int_distribution<std::size_t> teil(0, teile.size() - 1);
        // Each pair gets 4000 texts of 0 to 39 random fragments; ASSERT stops at the first
        // mismatch and prints the text.
        for (int n = 0; n < 4000; ++n) {
            std::string t;
            for (std::size_t k = zufall() % 40; k > 0; --k) t += teile[teil(zufall)];
            ASSERT_EQ(felder_entfernen(t, *paar), elemente_einfach(t, *paar)) << t;
        }
    }
}

// Hostile packets: starts of properties that never end, each repeated to 64 KB. Their timing is
// measured in the benchmark; here they must come back with the text intact where nothing matched.
TEST(Feindlich, LargePacketsComeBack) {
    // Repeats a fragment until the text reaches at least 64 KiB.
    const auto wiederholt = [](const std::string& teil) {
        std::string t;
        while (t.size() < 64 * 1024) t += teil;
        return t;
    };
    const std::string faelle[] = {
        wiederholt("<exif:GPSA "),
        wiederholt(" exif:GPSA=\""),
        wiederholt("<dc:rights "),
        wiederholt("<dc:rights>"),
        wiederholt("<aux:Lens>"),
        wiederholt(" dc:rights=\"") + "\"",
        wiederholt("<exif:GPS") + ">",
        wiederholt("<dc:rights ") + "</dc:rights>",
        wiederholt("<tiff:Make x=\"") + ">",
        wiederholt("\xE2\x80\x83"),
    };
    // Removal must not grow the text, and the rebuild must be at least as long as the empty
    // template.
    for (const std::string& t : faelle) {
        const std::string ohne = felder_entfernen(felder_entfernen(t, ORT()), KAMERA());
        EXPECT_LE(ohne.size(), t.size());
        EXPECT_GE(felder_behalten(t).size(), XMP_PAKET("").size());
    }
    // Neither text holds a complete property, so both come back unchanged.
    EXPECT_EQ(felder_entfernen(faelle[0], ORT()), faelle[0]);
    EXPECT_EQ(felder_entfernen(faelle[4], KAMERA()), faelle[4]);
}

} // namespace
