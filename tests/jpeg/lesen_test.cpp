// jpeg::lesen, jpeg::kopf_lesen and the header walks behind them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hilfen.h"
#include "jpeg/jpeg.h"
#include "marken.h"

namespace {

using pruefung::Bytes;

// The luminance table that the quality scaling starts from, in natural row-by-row order. At
// quality 50 the scale is 100, so (v*100+50)/100 gives back each value unchanged, which is why the
// estimate expects 50 for this table as it stands.
constexpr std::array<int, 64> kAnnexK = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Entry k is the natural index of the k-th value in zigzag order. For example, the third stored
// value comes from natural index 8, which is row 1, column 0. tabelle_bytes walks this list so
// that the bytes it stores are in zigzag order.
constexpr std::array<std::size_t, 64> kZickzack = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

using Tabelle = std::array<int, 64>; // natural order

// A table with one value everywhere, for the edge cases of the estimate: ones give 99, zeros give
// 100 and 255 gives 7.
Tabelle gleich(int wert) {
    Tabelle t{};
    t.fill(wert);
    return t;
}

// The table the standard quality scaling makes from Annex K.
Tabelle skaliert(int q) {
    // Below 50 the scale is 5000/q, otherwise 200-2q. At q=25 the scale is 200, so the first entry
    // 16 becomes (3200+50)/100 = 32. At q=90 the scale is 20, so 16 becomes 3. At q=100 the scale
    // is 0, so every entry would be 0 before the clamp.
    const int skala = q < 50 ? 5000 / q : 200 - 2 * q;
    Tabelle t{};
    // The clamp keeps every entry between 1 and 255. That is why skaliert(100) equals gleich(1)
    // and is estimated as 99, not 100.
    for (std::size_t i = 0; i < 64; ++i) t[i] = std::clamp((kAnnexK[i] * skala + 50) / 100, 1, 255);
    return t;
}

// One table as stored in a DQT segment: the precision/id byte, then values in zigzag order.
Bytes tabelle_bytes(const Tabelle& t, int id, bool breit) {
    // The high nibble marks 16-bit precision (0x10) and the low nibble is the table id. For
    // example, id 2 with wide values gives 0x12.
    Bytes b{static_cast<std::uint8_t>((breit ? 0x10 : 0x00) | id)};
    for (const std::size_t natuerlich : kZickzack) {
        const int wert = t[natuerlich];
        // Wide values are stored high byte first. Narrow ones store only the low byte.
        if (breit) b.push_back(static_cast<std::uint8_t>(wert >> 8));
        b.push_back(static_cast<std::uint8_t>(wert & 0xFF));
    }
    return b;
}

// The length field counts its own two bytes plus the payload, high byte first. A 65-byte payload
// gives 00 43.
Bytes segment(std::uint8_t code, const Bytes& nutzlast) {
    const std::size_t laenge = nutzlast.size() + 2;
    Bytes b{0xFF, code, static_cast<std::uint8_t>(laenge >> 8), static_cast<std::uint8_t>(laenge)};
    b.insert(b.end(), nutzlast.begin(), nutzlast.end());
    return b;
}

// Joins the parts in the order given, to build a file from segments.
Bytes verbinden(std::initializer_list<Bytes> teile) {
    Bytes b;
    for (const Bytes& t : teile) b.insert(b.end(), t.begin(), t.end());
    return b;
}

const Bytes kSoi{0xFF, 0xD8};
// A start-of-scan segment with nothing after it. The header walks take it as the end of the
// header, so tables placed after it must not count.
const Bytes kScan{0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};

// Turns a result into one string so that cases compare with EXPECT_EQ: "Gelesen" on success,
// otherwise the printed error.
std::string ergebnistext(const std::expected<jpeg::Gelesen, jpeg::LeseFehler>& r) {
    return r ? "Gelesen" : jpeg::fehlertext(r.error());
}

// ---- Signature and printed form ---------------------------------------------------------

TEST(JpegLesen, SignaturUndKopfOhneBild) {
    struct Fall {
        Bytes daten;
        std::string erwartet;
    };
    // A bare SOI and EOI, a third byte other than FF, or text are KeinJpeg. The same four bytes
    // plus one trailing byte pass that check, and the codec then reports that there is no image.
    const std::vector<Fall> faelle = {
        {{}, "KeinJpeg"},
        {{0xFF, 0xD8, 0xFF, 0xD9}, "KeinJpeg"},
        {{0xFF, 0xD8, 0xFE, 0xD9, 0x00}, "KeinJpeg"},
        {{'h', 'a', 'l', 'l', 'o', '\n'}, "KeinJpeg"},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0x00}, "Defekt(\"no image in the JPEG file\")"},
    };
    for (const Fall& f : faelle) {
        // The byte count in the message tells the cases apart, since they have no names.
        EXPECT_EQ(ergebnistext(jpeg::lesen(f.daten)), f.erwartet) << f.daten.size() << " bytes";
        const auto kopf = jpeg::kopf_lesen(f.daten);
        // The header-only read must fail with the same error as the full read.
        ASSERT_FALSE(kopf.has_value());
        EXPECT_EQ(jpeg::fehlertext(kopf.error()), f.erwartet);
    }
}

TEST(JpegLesen, GedruckteFormDerFehler) {
    EXPECT_EQ(jpeg::fehlertext(jpeg::KeinJpeg{}), "KeinJpeg");
    EXPECT_EQ(jpeg::fehlertext(jpeg::Cmyk{}), "Cmyk");
    // The message is quoted. A quote or backslash inside it is escaped, so a"b\c prints as
    // Defekt("a\"b\\c").
    EXPECT_EQ(jpeg::fehlertext(jpeg::Defekt{"JPEG nicht lesbar"}), "Defekt(\"JPEG nicht lesbar\")");
    EXPECT_EQ(jpeg::fehlertext(jpeg::Defekt{"a\"b\\c"}), "Defekt(\"a\\\"b\\\\c\")");
    EXPECT_EQ(jpeg::fehlertext(jpeg::Defekt{""}), "Defekt(\"\")");
}

// ---- Quality estimate -------------------------------------------------------------------

TEST(JpegMarken, QualitaetAusTabelleNull) {
    struct Fall {
        const char* name;
        Tabelle tabelle;
        int erwartet;
    };
    // Only table 0 decides the estimate. Q25 and Q90 must come back as written, while Q100 clamps
    // to all ones and so reads as 99.
    const std::vector<Fall> faelle = {
        {"Annex K", kAnnexK, 50},    {"Einsen", gleich(1), 99}, {"Nullen", gleich(0), 100},
        {"255", gleich(255), 7},     {"Q25", skaliert(25), 25}, {"Q90", skaliert(90), 90},
        {"Q100", skaliert(100), 99},
    };
    for (const Fall& f : faelle) {
        // Each table is stored once with 8-bit and once with 16-bit values; the estimate must not
        // depend on the precision.
        for (const bool breit : {false, true}) {
            const Bytes d =
                verbinden({kSoi, segment(0xDB, tabelle_bytes(f.tabelle, 0, breit)), kScan});
            EXPECT_EQ(jpeg::marken::qualitaet_schaetzen(d), f.erwartet)
                << f.name << (breit ? " 16 bit" : " 8 bit");
        }
    }
}

TEST(JpegMarken, QualitaetTabellenwahlUndGrenzen) {
    // Only `null` has id 0 and is scaled for quality 25. The others are all ones under ids 1 to 3,
    // with `zwei` stored 16-bit.
    const Bytes null = tabelle_bytes(skaliert(25), 0, false);
    const Bytes eins = tabelle_bytes(gleich(1), 1, false);
    const Bytes zwei = tabelle_bytes(gleich(1), 2, true);
    const Bytes drei = tabelle_bytes(gleich(1), 3, false);
    Bytes abgeschnitten = verbinden({kSoi, segment(0xDB, null)});
    // Dropping the last byte leaves table 0 incomplete at the end of the file.
    abgeschnitten.pop_back();

    struct Fall {
        const char* name;
        Bytes daten;
        int erwartet;
    };
    // The estimate uses the first table 0 met before the scan, wherever it stands among other ids.
    // Every case with no usable table 0 expects 90, even when tables 1 to 3 are all ones, which as
    // table 0 would give 99. Lone markers are passed over, but a single fill byte or a non-FF byte
    // ends the walk.
    const std::vector<Fall> faelle = {
        {"Tabelle 1 vor Tabelle 0 im selben Segment",
         verbinden({kSoi, segment(0xDB, verbinden({eins, null})), kScan}), 25},
        {"Tabelle 1 und 0 in eigenen Segmenten",
         verbinden({kSoi, segment(0xDB, eins), segment(0xDB, null), kScan}), 25},
        {"nur Tabellen 1 bis 3",
         verbinden({kSoi, segment(0xDB, verbinden({eins, zwei, drei})), kScan}), 90},
        {"erste Tabelle 0 zaehlt",
         verbinden({kSoi, segment(0xDB, null), segment(0xDB, tabelle_bytes(gleich(1), 0, false))}),
         25},
        {"Tabelle 0 am Dateiende abgeschnitten", abgeschnitten, 90},
        {"Tabelle 0 erst nach dem Scan", verbinden({kSoi, kScan, segment(0xDB, null)}), 90},
        {"einzelne Marken vor der Tabelle werden uebersprungen",
         verbinden({kSoi, {0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD8}, segment(0xDB, null)}), 25},
        {"Fuellbyte beendet den Gang", verbinden({kSoi, {0xFF}, segment(0xDB, null), kScan}), 90},
        {"kein FF an der Stelle", verbinden({kSoi, {0x00}, segment(0xDB, null)}), 90},
        {"genau fuenf Bytes", {0xFF, 0xD8, 0xFF, 0xDB, 0x00}, 90},
        // The table is read past its segment's declared end, up to the end of the file.
        {"Segmentlaenge zu kurz fuer die Tabelle",
         verbinden({kSoi, {0xFF, 0xDB, 0x00, 0x03}, null}), 25},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(jpeg::marken::qualitaet_schaetzen(f.daten), f.erwartet) << f.name;
}

// ---- Progressive flag -------------------------------------------------------------------

TEST(JpegMarken, ProgressivErkennen) {
    const Bytes app1 = segment(0xE1, {'x', 'y'});
    // A frame header of the given code with nine zero bytes of payload. Its content does not
    // matter, only its marker code.
    const auto rahmen = [](std::uint8_t code) { return segment(code, Bytes(9, 0)); };
    struct Fall {
        const char* name;
        Bytes daten;
        bool erwartet;
    };
    // C2, C6, CA and CE count as progressive; C0 and C1 do not. A scan before the frame ends the
    // walk with false, and a C3 frame is skipped by its length so that the walk reaches C2. A lone
    // D0 without length takes FF C2 as its length and runs past the end.
    const std::vector<Fall> faelle = {
        {"C2", verbinden({kSoi, app1, rahmen(0xC2)}), true},
        {"C6", verbinden({kSoi, rahmen(0xC6)}), true},
        {"CA", verbinden({kSoi, rahmen(0xCA)}), true},
        {"CE", verbinden({kSoi, rahmen(0xCE)}), true},
        {"C0", verbinden({kSoi, rahmen(0xC0)}), false},
        {"C1", verbinden({kSoi, rahmen(0xC1)}), false},
        {"Scan zuerst", verbinden({kSoi, kScan, rahmen(0xC2)}), false},
        {"C3 wird uebersprungen", verbinden({kSoi, rahmen(0xC3), rahmen(0xC2)}), true},
        // A standalone marker is read with a length here: FF D0 00 02 skips just itself.
        {"einzelne Marke mit Laenge", verbinden({kSoi, {0xFF, 0xD0, 0x00, 0x02}, rahmen(0xC2)}),
         true},
        {"einzelne Marke ohne Laenge", verbinden({kSoi, {0xFF, 0xD0}, rahmen(0xC2)}), false},
        {"Gang laeuft ueber das Ende", verbinden({kSoi, {0xFF, 0xE1, 0x40, 0x00}, rahmen(0xC2)}),
         false},
        {"genau fuenf Bytes", {0xFF, 0xD8, 0xFF, 0xC2, 0x00}, false},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(jpeg::marken::progressiv_erkennen(f.daten), f.erwartet) << f.name;
}

// ---- Start of the main scan -----------------------------------------------------------------

// Segments are skipped by their lengths, so an end-of-image or scan marker inside one (an Exif
// thumbnail's) never counts; bytes between segments are passed over as the codec does.
TEST(JpegMarken, ScanBeginn) {
    // An Exif segment holding SOI, SOS and EOI bytes in its payload. Since segments are skipped by
    // length, none of them may be taken for a real marker.
    const Bytes daumen = segment(0xE1, {'E', 'x', 'i', 'f', 0xFF, 0xD8, 0xFF, 0xDA, 0xFF, 0xD9});
    const Bytes tabelle = segment(0xDB, Bytes(65, 0));
    struct Fall {
        const char* name;
        Bytes daten;
        std::optional<std::size_t> erwartet;
    };
    // The expected value is the offset of the FF DA. After the thumbnail it is 2 (SOI) + 14
    // (daumen) + 69 (tabelle) = 85. An end-of-image before the scan, a file with no scan, a length
    // past the end or a cut-off marker give no offset.
    const std::vector<Fall> faelle = {
        {"nach Vorschaubild", verbinden({kSoi, daumen, tabelle, kScan}),
         kSoi.size() + daumen.size() + tabelle.size()},
        {"Fuellbytes", verbinden({kSoi, {0xFF, 0xFF}, kScan}), kSoi.size() + 2},
        {"Streubytes", verbinden({kSoi, {0x00, 0x12}, daumen, kScan}),
         kSoi.size() + 2 + daumen.size()},
        {"Neustartmarke", verbinden({kSoi, {0xFF, 0xD0}, kScan}), kSoi.size() + 2},
        {"Bildende zuerst", verbinden({kSoi, {0xFF, 0xD9}, kScan}), std::nullopt},
        {"nur Vorschaubild", verbinden({kSoi, daumen}), std::nullopt},
        {"Laenge ueber das Ende", verbinden({kSoi, {0xFF, 0xE1, 0x40, 0x00}, kScan}), std::nullopt},
        {"abgeschnittene Marke", verbinden({kSoi, {0xFF}}), std::nullopt},
    };
    for (const Fall& f : faelle) {
        EXPECT_EQ(jpeg::marken::scan_beginn(f.daten), f.erwartet) << f.name;
        // The public function and the marker walk must agree on every case.
        EXPECT_EQ(jpeg::scan_beginn(f.daten), f.erwartet) << f.name;
    }
}

// ---- Real photos ------------------------------------------------------------------------

struct Foto {
    const char* datei;
    std::size_t breite, hoehe;
    jpeg::Abtastung abtastung;
    bool grau, progressiv;
};

// The expected values cover non-interleaved, 4:2:2, 4:2:0, progressive, a 1x1 picture and gray.
const std::vector<Foto> kFotos = {
    {"flower-small-444-noninterleaved.jpg", 510, 532, {1, 1}, false, false},
    {"pillow-iptc-nokia.jpg", 640, 480, {2, 1}, false, false},
    {"exiftool-gps-iptc.jpg", 120, 80, {2, 2}, false, false},
    {"pillow-app13-multiple-progressive.jpg", 256, 160, {2, 2}, false, true},
    {"vips-orientation6.jpg", 308, 231, {1, 1}, false, true},
    {"tiny-1x1-exif-xmp.jpg", 1, 1, {1, 1}, false, true},
    {"c2pa-gray-tampered.jpg", 1024, 683, {1, 1}, true, false},
    {"exiftool-all-segments.jpg", 8, 8, {2, 2}, false, false},
};

TEST(JpegLesen, EchteFotos) {
    for (const Foto& f : kFotos) {
        SCOPED_TRACE(f.datei);
        const Bytes d = pruefung::datei(std::string("fotos/") + f.datei);
        ASSERT_FALSE(d.empty());
        const auto g = jpeg::lesen(d);
        ASSERT_TRUE(g.has_value()) << ergebnistext(g);
        EXPECT_EQ(g->bild.breite(), f.breite);
        EXPECT_EQ(g->bild.hoehe(), f.hoehe);
        EXPECT_EQ(g->kopf.abtastung, f.abtastung);
        EXPECT_EQ(g->bild.grau(), f.grau);
        EXPECT_EQ(g->kopf.progressiv, f.progressiv);
        // Packed pixels have one or three bytes each. For example, 510 x 532 in colour gives
        // 813,960 bytes.
        EXPECT_EQ(g->bild.bytes().size(), f.breite * f.hoehe * (f.grau ? 1 : 3));
        // The kept segments must equal those of the helper's own marker walk, which does not use
        // the codec.
        EXPECT_EQ(g->segmente, pruefung::behaltene_segmente(d));

        // The header-only read agrees with the full one.
        const auto k = jpeg::kopf_lesen(d);
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(k->breite, g->bild.breite());
        EXPECT_EQ(k->hoehe, g->bild.hoehe());
        EXPECT_EQ(k->abtastung, g->kopf.abtastung);
        EXPECT_EQ(k->grau, g->bild.grau());
        EXPECT_EQ(k->progressiv, g->kopf.progressiv);
        // Even the quality estimate must be the same from the header-only read.
        EXPECT_EQ(k->qualitaet, g->kopf.qualitaet);
    }
}

TEST(JpegLesen, QualitaetEchterDateien) {
    // Written with the standard tables at quality 85.
    const auto g = jpeg::lesen(pruefung::datei("fotos/flower-small-444-noninterleaved.jpg"));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->kopf.qualitaet, 85);
}

TEST(JpegLesen, VieleSegmenteEinerEchtenDateiInDateiReihenfolge) {
    const Bytes d = pruefung::datei("fotos/exiftool-all-segments.jpg");
    const auto g = jpeg::lesen(d);
    ASSERT_TRUE(g.has_value());
    const std::vector<jpeg::Segment> erwartet = pruefung::behaltene_segmente(d);
    // The file has at least 15 kept segments, none of them APP0, and at least one APP14.
    ASSERT_GE(erwartet.size(), 15u);
    EXPECT_EQ(g->segmente, erwartet);
    for (const jpeg::Segment& s : g->segmente) EXPECT_NE(s.kennung, jpeg::app(0));
    EXPECT_TRUE(std::any_of(g->segmente.begin(), g->segmente.end(),
                            [](const jpeg::Segment& s) { return s.kennung == jpeg::app(14); }));
}

TEST(JpegLesen, AbgeschnitteneDateienDekodierenInVollerGroesse) {
    for (const char* name : {"vips-truncated.jpg", "pillow-truncated-progressive.jpg"}) {
        const auto g = jpeg::lesen(pruefung::datei(std::string("fotos/") + name));
        ASSERT_TRUE(g.has_value()) << name << ": " << ergebnistext(g);
        // A file cut short still decodes to full width times height times three bytes.
        EXPECT_EQ(g->bild.bytes().size(), g->bild.breite() * g->bild.hoehe() * 3) << name;
    }

    // A baseline file of our own, cut in the middle of its scan data, at many places.
    const Bytes pixel = pruefung::bild(96, 64, false);
    const auto ganz =
        jpeg::schreiben(bild::Ansicht(pixel, 96, 64, bild::Kanaele::rgb), {85, {2, 2}, false}, {});
    ASSERT_TRUE(ganz.has_value());
    const auto liste = pruefung::marken(*ganz);
    const std::size_t scan = std::find_if(liste.begin(), liste.end(), [](const auto& m) {
                                 return m.code == 0xDA;
                             })->anfang;
    // The cut starts 20 bytes into the scan and moves on 37 bytes at a time. It stays below
    // size-2, so the closing FF D9 is always missing.
    for (std::size_t ende = scan + 20; ende < ganz->size() - 2; ende += 37) {
        const Bytes teil(ganz->begin(), ganz->begin() + static_cast<std::ptrdiff_t>(ende));
        const auto g = jpeg::lesen(teil);
        ASSERT_TRUE(g.has_value()) << ende << ": " << ergebnistext(g);
        EXPECT_EQ(g->bild.breite(), 96u);
        EXPECT_EQ(g->bild.hoehe(), 64u);
        EXPECT_EQ(g->bild.bytes().size(), 96u * 64u * 3u);
    }
}

// ---- Hand-made fixtures: damaged, unusual and hostile files -------------------------------

TEST(JpegLesen, GemachteDateien) {
    struct Fall {
        const char* datei;
        std::string erwartet;
    };
    // 500 progressive scans still read, while 501 are refused. CMYK and YCCK files give Cmyk
    // instead of a decode error.
    const std::vector<Fall> faelle = {
        {"klein-grau.jpg", "Gelesen"},
        {"scan-ohne-daten.jpg", "Gelesen"},
        {"fuellbyte-vor-dqt.jpg", "Gelesen"},
        {"nur-tabellen.jpg", "Defekt(\"no image in the JPEG file\")"},
        {"ende-vor-scan.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"app0-laenge-ueber-ende.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"dqt-kennung-5.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"rahmen-ohne-komponenten.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"zwei-komponenten.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"progressiv-spektrum-verkehrt.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"progressiv-500-scans.jpg", "Gelesen"},
        {"progressiv-501-scans.jpg", "Defekt(\"JPEG nicht lesbar\")"},
        {"cmyk.jpg", "Cmyk"},
        {"ycck.jpg", "Cmyk"},
    };
    // Everything the codec might print to stderr while reading is caught here, so that any warning
    // fails the check below.
    testing::internal::CaptureStderr();
    for (const Fall& f : faelle) {
        const Bytes d = pruefung::datei(std::string("jpeg/") + f.datei);
        ASSERT_FALSE(d.empty()) << f.datei;
        EXPECT_EQ(ergebnistext(jpeg::lesen(d)), f.erwartet) << f.datei;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the codec never prints

    const auto klein = jpeg::lesen(pruefung::datei("jpeg/klein-grau.jpg"));
    ASSERT_TRUE(klein.has_value());
    EXPECT_TRUE(klein->bild.grau());
    EXPECT_EQ(klein->kopf.abtastung, (jpeg::Abtastung{1, 1}));
    // A gray 8x8 picture whose DC is 0 decodes to 64 bytes of 128.
    EXPECT_EQ(pruefung::bytes(klein->bild.bytes()), Bytes(64, 128)); // DC 0 is mid gray
    EXPECT_EQ(klein->kopf.qualitaet, 99);                            // a table of ones

    // The codec skips the fill byte; the quality walk stops at it.
    const auto fuell = jpeg::lesen(pruefung::datei("jpeg/fuellbyte-vor-dqt.jpg"));
    ASSERT_TRUE(fuell.has_value());
    // The walk stops at the fill byte, finds no table 0 and so gives 90, while the codec reads the
    // file.
    EXPECT_EQ(fuell->kopf.qualitaet, 90);
}

TEST(JpegLesen, KopfLesenScheitertWieLesenBisZumErstenPixel) {
    // These files fail before the first pixel, so the header-only read must report the same error
    // as the full read.
    for (const char* name : {"nur-tabellen.jpg", "ende-vor-scan.jpg", "app0-laenge-ueber-ende.jpg",
                             "dqt-kennung-5.jpg", "cmyk.jpg", "ycck.jpg"}) {
        const Bytes d = pruefung::datei(std::string("jpeg/") + name);
        const auto k = jpeg::kopf_lesen(d);
        const auto g = jpeg::lesen(d);
        ASSERT_FALSE(k.has_value()) << name;
        ASSERT_FALSE(g.has_value()) << name;
        EXPECT_EQ(k.error(), g.error()) << name;
    }
    // Broken only where decoding starts: the header alone is fine.
    const auto k = jpeg::kopf_lesen(pruefung::datei("jpeg/progressiv-spektrum-verkehrt.jpg"));
    ASSERT_TRUE(k.has_value());
    EXPECT_TRUE(k->progressiv);
}

TEST(JpegLesen, RiesigerRahmenKostetImKopfNichts) {
    const Bytes d = pruefung::datei("jpeg/riesiger-rahmen.jpg");
    // The file is under 200 bytes but declares a 65500 x 65500 gray frame.
    ASSERT_LT(d.size(), 200u);
    const auto beginn = std::chrono::steady_clock::now();
    const auto k = jpeg::kopf_lesen(d);
    const auto dauer = std::chrono::steady_clock::now() - beginn;
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->breite, 65500u);
    EXPECT_EQ(k->hoehe, 65500u);
    EXPECT_TRUE(k->grau);
    // No pixel is touched: far below anything a decode of 4 gigapixels could take.
    EXPECT_LT(dauer, std::chrono::seconds(1));
}

// ---- Kept segments ----------------------------------------------------------------------

TEST(JpegLesen, SegmenteBleibenInDateiReihenfolgeOhneApp0) {
    // The APP0 at index 2 stands between other segments, so that removing it also checks the order
    // of the rest.
    const std::vector<jpeg::Segment> geschrieben = {
        {jpeg::app(1), {'E', 'x', 'i', 'f', 0, 0, 1}},
        {jpeg::app(2), {'I', 'C', 'C'}},
        {jpeg::app(0), {'J', 'F', 'X', 'X', 0}},
        {jpeg::app(13), {'P', 'h', 'o', 't', 'o'}},
        {jpeg::COM, {'h', 'a', 'l', 'l', 'o'}},
        {jpeg::app(14), {'A', 'd', 'o', 'b', 'e'}},
        {jpeg::app(15), {}},
    };
    const Bytes pixel = pruefung::bild(32, 32, false);
    const auto datei = jpeg::schreiben(bild::Ansicht(pixel, 32, 32, bild::Kanaele::rgb),
                                       {80, {2, 2}, false}, geschrieben);
    ASSERT_TRUE(datei.has_value());
    const auto g = jpeg::lesen(*datei);
    ASSERT_TRUE(g.has_value());
    std::vector<jpeg::Segment> erwartet = geschrieben;
    // Removing index 2 drops the APP0 and keeps the others in the order they were written.
    erwartet.erase(erwartet.begin() + 2); // APP0 is never kept
    EXPECT_EQ(g->segmente, erwartet);
}

TEST(JpegLesen, KommentarZwischenDenScansWirdNichtBehalten) {
    const Bytes pixel = pruefung::bild(64, 64, false);
    const std::vector<jpeg::Segment> vorne = {{jpeg::COM, {'v', 'o', 'r', 'n'}}};
    auto datei = jpeg::schreiben(bild::Ansicht(pixel, 64, 64, bild::Kanaele::rgb),
                                 {80, {2, 2}, true}, vorne);
    ASSERT_TRUE(datei.has_value());
    const auto liste = pruefung::marken(*datei);
    std::vector<std::size_t> scans;
    for (const auto& m : liste)
        if (m.code == 0xDA) scans.push_back(m.anfang);
    // At least two scans are needed so that a comment can go before the second one.
    ASSERT_GE(scans.size(), 2u);
    // The length 6 covers the two length bytes and the four bytes of "hint".
    const Bytes kommentar{0xFF, 0xFE, 0x00, 0x06, 'h', 'i', 'n', 't'};
    datei->insert(datei->begin() + static_cast<std::ptrdiff_t>(scans[1]), kommentar.begin(),
                  kommentar.end());

    const auto g = jpeg::lesen(*datei);
    ASSERT_TRUE(g.has_value()) << ergebnistext(g);
    // Only the comment before the first scan is kept, not the one inserted between the scans.
    EXPECT_EQ(g->segmente, vorne);
    EXPECT_TRUE(g->kopf.progressiv);
}

// ---- Sampling pairs, read back from files of our own ---------------------------------------

TEST(JpegLesen, AbtastungsPaare) {
    struct Fall {
        jpeg::Abtastung geschrieben, gelesen;
    };
    // A factor of 0 reads back as 1, so {0,2} becomes {1,2}. Factors 3 and 4 come back unchanged.
    const std::vector<Fall> faelle = {
        {{2, 2}, {2, 2}}, {{2, 1}, {2, 1}}, {{1, 2}, {1, 2}}, {{4, 1}, {4, 1}},
        {{1, 1}, {1, 1}}, {{0, 0}, {1, 1}}, {{0, 2}, {1, 2}}, {{3, 1}, {3, 1}},
    };
    const Bytes pixel = pruefung::bild(48, 40, false);
    for (const Fall& f : faelle) {
        const auto datei = jpeg::schreiben(bild::Ansicht(pixel, 48, 40, bild::Kanaele::rgb),
                                           {75, f.geschrieben, false}, {});
        ASSERT_TRUE(datei.has_value());
        const auto g = jpeg::lesen(*datei);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->kopf.abtastung, f.gelesen)
            << int(f.geschrieben.first) << "x" << int(f.geschrieben.second);
    }
}

} // namespace
