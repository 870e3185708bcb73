// The per-file pipeline end to end: the real binary on temporary folders with real photos and
// small files made here with the JPEG layer; the naming, keep and re-wrap helpers directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "behalten.h"
#include "benennung.h"
#include "datei.h"
#include "schreiben.h"
#include "jpeg/jpeg.h"
#include "prozess.h"
#include "quorvanta/version.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testhilfe::TempOrdner;

// P is the program under test and DATEN the folder of test files, both taken from the macros
// QK_PROGRAMM and QK_DATEN; every job() call runs P.
const std::string P = QK_PROGRAMM;
const std::string DATEN = QK_DATEN;
// How the program's comment segment in an output begins.
const std::string KOMMENTAR = "QUORVanta " + std::string(quorvanta::VERSION) + " quelle=";
// The photo that is expected to shrink. Tests derive sizes from its 510 x 532 pixels, e.g. 48 x 50
// at a 100 x 50 box in ErzwungeneAusgaben.
const std::string FOTO = DATEN + "/fotos/flower-small-444-noninterleaved.jpg"; // 510 x 532, q85

// ---- files ------------------------------------------------------------------------------------

Bytes lesen(const std::string& pfad) {
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    std::ifstream f(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, so a single call can place a file at a nested path such as
// "Urlaub/Tag 1/a.jpg"; an existing file is truncated.
void schreiben(const std::string& pfad, const Bytes& b) {
    fs::create_directories(fs::path(pfad).parent_path());
    std::ofstream f(pfad, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The view's characters become the bytes as they are, with no terminating NUL added.
void schreiben(const std::string& pfad, std::string_view s) {
    schreiben(pfad, Bytes(s.begin(), s.end()));
}

// Lists the non-folder entries below ordner as paths relative to it. They are sorted so results
// can be compared with fixed lists, and empty folders add nothing.
std::vector<std::string> dateien(const std::string& ordner) {
    std::vector<std::string> aus;
    for (const auto& e : fs::recursive_directory_iterator(ordner))
        if (!e.is_directory()) aus.push_back(fs::relative(e.path(), ordner).string());
    std::sort(aus.begin(), aus.end());
    return aus;
}

// A textured w x h image encoded by the JPEG layer with the given segments after its JFIF.
Bytes bild(std::size_t w, std::size_t h, float qualitaet = 90,
           std::vector<jpeg::Segment> segmente = {}) {
    // Interleaved RGB, three bytes per pixel.
    Bytes pixel(w * h * 3);
    // Fixed seed, so every call with the same arguments produces the same pixels and so the same
    // encoded bytes.
    std::uint32_t z = 12345;
    for (std::size_t i = 0; i < pixel.size(); ++i) {
        // Linear congruential step; the unsigned arithmetic wraps modulo 2^32.
        z = z * 1664525u + 1013904223u;
        const std::size_t x = (i / 3) % w, y = (i / 3) / w;
        // A gradient over x, y and the channel (60 apart per channel), kept below 200, plus the
        // top five bits of z (0 to 31) as noise. The largest value, 199 + 31 = 230, fits a byte.
        // The noise gives the encoder texture, so quality settings change the size.
        pixel[i] = static_cast<std::uint8_t>((x * 3 + y * 2 + (i % 3) * 60) % 200 + (z >> 27));
    }
    // The given segments are handed to the JPEG layer along with the pixels and the quality.
    auto b = jpeg::schreiben(bild::Ansicht(pixel, w, h, bild::Kanaele::rgb),
                             {qualitaet, {2, 2}, false}, segmente);
    // A failed encode yields empty bytes, which the caller then writes as an empty file.
    return b ? *b : Bytes{};
}

// The text's characters become the segment payload; no NUL is appended.
jpeg::Segment seg(std::uint8_t kennung, std::string_view text) {
    return {kennung, Bytes(text.begin(), text.end())};
}

// The length constructor keeps the trailing NUL inside the signature: 28 characters plus NUL give
// 29 bytes, where a plain literal would stop at the NUL. The extension signature is 34 characters
// plus NUL, 35 bytes.
const std::string XMP_SIG("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string XMP_EXT_SIG("http://ns.adobe.com/xmp/extension/\0", 35);

// An APP1 segment with the main XMP signature and the given body wrapped in an xmpmeta element.
// BehaltenPruefungen uses it for markers that count, and the extension signature for the same
// words placed where they do not.
jpeg::Segment xmp(std::string_view inhalt) {
    return seg(jpeg::app(1), XMP_SIG + "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" +
                                 std::string(inhalt) + "</x:xmpmeta>");
}

// The COM payloads of the program in a JPEG file.
std::vector<std::string> eigene_kommentare(const Bytes& datei) {
    // Only COM segments whose first nine bytes are "QUORVanta" are collected. The size check
    // guards the comparison, so the eight-byte "QUORVant" in BehaltenPruefungen is not counted.
    std::vector<std::string> aus;
    auto g = jpeg::lesen(datei);
    // A file the JPEG layer cannot read gives a marker entry, not an empty list, so a comparison
    // with an expected list of comments fails.
    if (!g) return {"<nicht lesbar>"};
    for (const auto& s : g->segmente)
        if (s.kennung == jpeg::COM && s.daten.size() >= 9 &&
            std::string(s.daten.begin(), s.daten.begin() + 9) == "QUORVanta")
            aus.emplace_back(s.daten.begin(), s.daten.end());
    return aus;
}

// The bytes from the first start of scan on.
Bytes ab_scan(const Bytes& b) {
    // Starts at 2 to step over the start-of-image marker and returns everything from the first FF
    // DA pair on; with no such pair the result is empty.
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    return {};
}

// ---- events -----------------------------------------------------------------------------------

// One event line: values as text (strings decoded, numbers as written), null as none.
using Zeile = std::map<std::string, std::optional<std::string>>;

// Parses one flat JSON object line into a key-to-text map. It expects no blanks between tokens and
// no nested values. i starts at 1 to step over the opening brace.
Zeile zeile_lesen(std::string_view s) {
    Zeile z;
    std::size_t i = 1;
    // Reads a quoted string beginning at s[i] (the quote) and leaves i just past the closing
    // quote.
    auto text = [&]() {
        std::string aus;
        ++i; // opening quote
        while (s[i] != '"') {
            if (s[i] == '\\') {
                const char c = s[++i];
                if (c == 'u') {
                    const unsigned cp = static_cast<unsigned>(
                        std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16));
                    // i now stands on the last hex digit; the ++i below steps past it.
                    i += 4;
                    if (cp < 0x80) aus += static_cast<char>(cp);
                    else if (cp < 0x800)
                        aus += {static_cast<char>(0xC0 | (cp >> 6)),
                                static_cast<char>(0x80 | (cp & 0x3F))};
                    else
                        aus += {static_cast<char>(0xE0 | (cp >> 12)),
                                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                                static_cast<char>(0x80 | (cp & 0x3F))};
                } else {
                    // \n and \t become control characters; any other escaped character, such as a
                    // quote, backslash or slash, is taken as written.
                    aus += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
                ++i;
            } else {
                aus += s[i++];
            }
        }
        ++i;
        return aus;
    };
    // One key/value pair per pass, until the closing brace.
    while (i < s.size() && s[i] != '}') {
        const std::string schluessel = text();
        ++i; // colon
        if (s[i] == '"') {
            z[schluessel] = text();
        } else {
            // An unquoted value runs to the next comma or closing brace. Numbers and booleans stay
            // as their written text; only the literal null becomes an empty optional.
            const std::size_t ende = s.find_first_of(",}", i);
            const std::string wert(s.substr(i, ende - i));
            z[schluessel] = wert == "null" ? std::nullopt : std::optional(wert);
            // i now stands on the separator, which the next step consumes.
            i = ende;
        }
        if (s[i] == ',') ++i;
    }
    return z;
}

// The outcome of one program run: the exit status, the helper's fehler text and the parsed "datei"
// events.
struct Lauf {
    // Stays -1 until job() copies the helper's status in.
    int status = -1;
    std::vector<Zeile> dateien; // the "datei" events
    std::string fehler;

    // The events of one source (in size order of the output lines).
    std::vector<Zeile> von(const std::string& quelle) const {
        std::vector<Zeile> aus;
        for (const auto& z : dateien)
            if (z.at("quelle") == quelle) aus.push_back(z);
        return aus;
    }
    // Records a test failure unless exactly one event exists. With none it returns an empty Zeile,
    // which JedesErgebnisEinerQuelle checks before reading fields.
    Zeile eine(const std::string& quelle) const {
        auto v = von(quelle);
        EXPECT_EQ(v.size(), 1u) << quelle;
        return v.empty() ? Zeile{} : v.front();
    }
};

// Starts the program with the arguments "auftrag" and "-" and hands it the job text. It then
// splits standard output into lines and keeps only the datei events.
Lauf job(const std::string& json) {
    const testhilfe::Lauf l = testhilfe::starten({P, "auftrag", "-"}, json);
    Lauf aus;
    aus.status = l.status;
    aus.fehler = l.fehler;
    std::size_t a = 0;
    while (a < l.aus.size()) {
        const std::size_t e = l.aus.find('\n', a);
        // The last line may lack a newline; npos then stands for the end of the output.
        const std::string_view z(l.aus.data() + a, (e == std::string::npos ? l.aus.size() : e) - a);
        // A plain substring test: any line that contains the datei event key/value pair is parsed,
        // and all other events are ignored.
        if (z.find("\"ereignis\":\"datei\"") != std::string_view::npos)
            aus.dateien.push_back(zeile_lesen(z));
        // Past the newline, or to the end when there was none, which ends the loop.
        a = e == std::string::npos ? l.aus.size() : e + 1;
    }
    return aus;
}

// Wraps in quotes without escaping, so the paths put into job texts must not hold quotes or
// backslashes.
std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// Short forms for the expected reason: T(text) for a reason, NIX for none.
std::optional<std::string> T(const char* s) {
    return std::string(s);
}
constexpr std::nullopt_t NIX = std::nullopt;

// ---- the result of each source -----------------------------------------------------------------

// Every result a source can end in (status, reason, target, sizes, quality) that a real disk can
// produce, one job over made and real sources; the target folder is `ordner` so that every target
// is predictable.
TEST(Pipeline, JedesErgebnisEinerQuelle) {
    // Sources are written into the temporary folder and outputs go to its subfolder "aus", so each
    // target is o plus the source's file name.
    TempOrdner t;
    const std::string o = t / "aus";
    const Bytes foto = lesen(FOTO);
    schreiben(t / "kleiner.jpg", foto);
    // Text under a .jpg name: content and extension disagree.
    schreiben(t / "text.jpg", std::string_view("nur ein Text, kein Bild"));
    // HEIC-family names in upper and lower case; per the table, .HEIC and .heif get the
    // "conversion is off" reason, while .heics is treated like any other non-JPEG.
    schreiben(t / "b.HEIC", std::string_view("ftypheic......"));
    schreiben(t / "b2.heif", std::string_view("ftypheif......"));
    schreiben(t / "c.heics", std::string_view("ftypheic......"));
    schreiben(t / "ohne-ersatz.heic", std::string_view("ftypheic......"));
    schreiben(t / "cmyk.jpg", lesen(DATEN + "/jpeg/ycck.jpg"));
    schreiben(t / "defekt.jpg", lesen(DATEN + "/jpeg/dqt-kennung-5.jpg"));
    // Damage that only decoding finds, in an image too small to be processed: damage wins.
    schreiben(t / "defekt-klein.jpg", lesen(DATEN + "/jpeg/progressiv-spektrum-verkehrt.jpg"));
    // 31 pixels wide, one below the 32-pixel floor.
    schreiben(t / "schmal.jpg", bild(31, 64));
    // Exactly 32 x 32 at quality 30, so it is processed but cannot get smaller.
    schreiben(t / "quadrat32.jpg", bild(32, 32, 30));
    schreiben(t / "riesig.jpg", lesen(DATEN + "/jpeg/riesiger-rahmen.jpg"));
    // Stored at quality 30, so no re-encode at the lowest searched quality of 40 is smaller.
    schreiben(t / "q30.jpg", bild(128, 96, 30));
    // A converted source whose converted file is missing.
    schreiben(t / "weg.heic", std::string_view("ftypheic......"));

    const std::vector<std::string> namen = {
        "kleiner.jpg", "text.jpg",   "b.HEIC",           "b2.heif",    "c.heics",
        "cmyk.jpg",    "defekt.jpg", "defekt-klein.jpg", "schmal.jpg", "quadrat32.jpg",
        "riesig.jpg",  "q30.jpg",    "weg.heic"};
    std::string quellen;
    for (const auto& n : namen) quellen += (quellen.empty() ? "" : ",") + q(t / n);
    // Three sources at a time; "ersatz" maps weg.heic to the missing fehlt.jpg.
    const Lauf l = job(R"({"quellen":[)" + quellen + R"(],"ziel":{"art":"ordner","ordner":)" +
                       q(o) + R"(},"gleichzeitig":3,"ersatz":{)" + q(t / "weg.heic") + ":" +
                       q(t / "fehlt.jpg") + "}}");
    // Exit status 1 because the two damaged sources and weg.heic end as "fehler".
    EXPECT_EQ(l.status, 1); // damaged sources are failures
    // Exactly one event per listed source, since the job has only the default size.
    EXPECT_EQ(l.dateien.size(), namen.size());

    // The expected outcome per source: mit_ziel means a target path is reported, even where no
    // file is written (the damaged sources).
    struct Fall {
        std::string name;
        std::string status;
        std::optional<std::string> grund;
        bool mit_ziel;
        bool nachher_ist_vorher;
        bool masse; // breite and hoehe set
        bool qualitaet;
        bool kopie; // a byte-for-byte copy at the target
    };
    // The reason shared by text.jpg and c.heics.
    const std::string kein_jpeg = "kein JPEG (Inhalt passt nicht zur Endung)";
    const std::vector<Fall> faelle = {
        {"kleiner.jpg", "kleiner", NIX, true, false, true, true, false},
        {"text.jpg", "unveraendert", kein_jpeg, false, true, false, false, false},
        {"b.HEIC", "unveraendert", T("HEIC-Umwandlung ist aus"), false, true, false, false, false},
        {"b2.heif", "unveraendert", T("HEIC-Umwandlung ist aus"), false, true, false, false, false},
        {"c.heics", "unveraendert", kein_jpeg, false, true, false, false, false},
        {"cmyk.jpg", "unveraendert", T("CMYK-JPEG (Druckvorstufe) bleibt, wie es ist"), true, true,
         false, false, true},
        {"defekt.jpg", "fehler", T("JPEG beschädigt: Defekt(\"JPEG nicht lesbar\")"), true, true,
         false, false, false},
        {"defekt-klein.jpg", "fehler", T("JPEG beschädigt: Defekt(\"JPEG nicht lesbar\")"), true,
         true, false, false, false},
        {"schmal.jpg", "unveraendert", T("kleiner als 32 Pixel"), true, true, false, false, true},
        // Processed: stored at quality 30, a re-encode (40 at least) is not smaller.
        {"quadrat32.jpg", "unveraendert", T("schon so klein wie möglich"), true, true, true, false,
         true},
        {"riesig.jpg", "unveraendert", T("größer als 512 Megapixel"), true, true, false, false,
         true},
        {"q30.jpg", "unveraendert", T("schon so klein wie möglich"), true, true, true, false, true},
        {"weg.heic", "fehler", T("Datei nicht lesbar"), false, true, false, false, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const Zeile z = l.eine(t / f.name);
        if (z.empty()) continue;
        // The source's length in bytes, as the event text gives it.
        const std::string vorher = std::to_string(fs::file_size(t / f.name));
        EXPECT_EQ(z.at("status"), f.status);
        EXPECT_EQ(z.at("grund"), f.grund);
        EXPECT_EQ(z.at("groesse"), "Volle Größe");
        EXPECT_EQ(z.at("vorher"), vorher);
        if (f.nachher_ist_vorher) {
            EXPECT_EQ(z.at("nachher"), vorher);
        }
        // Sources that were read as JPEG report their target, also on failure; refused non-JPEGs
        // and unreadable sources report none.
        EXPECT_EQ(z.at("ziel"), f.mit_ziel ? std::optional(o + "/" + f.name) : NIX);
        // "0" means no dimensions were taken; both are set only for sources that were decoded and
        // processed.
        EXPECT_EQ(z.at("breite") != "0", f.masse);
        EXPECT_EQ(z.at("hoehe") != "0", f.masse);
        EXPECT_EQ(z.at("qualitaet").has_value(), f.qualitaet);
        if (f.kopie) {
            EXPECT_EQ(lesen(o + "/" + f.name), lesen(t / f.name));
        }
        // For a shrunk output, nachher is the written file's length and the file holds exactly one
        // program comment.
        if (f.status == "kleiner") {
            EXPECT_EQ(z.at("nachher"), std::to_string(fs::file_size(o + "/" + f.name)));
            EXPECT_EQ(eigene_kommentare(lesen(o + "/" + f.name)).size(), 1u);
        }
    }
    // Nothing but the outputs and copies is written: no file for failures and refusals.
    EXPECT_EQ(dateien(o), (std::vector<std::string>{"cmyk.jpg", "kleiner.jpg", "q30.jpg",
                                                    "quadrat32.jpg", "riesig.jpg", "schmal.jpg"}));
    const Zeile k = l.eine(t / "kleiner.jpg");
    EXPECT_EQ(k.at("breite"), "510");
    EXPECT_EQ(k.at("hoehe"), "532");
    // Not forced: searched up to the source's estimate (85) at most.
    EXPECT_LE(std::stoi(k.at("qualitaet").value_or("0")), 85);
    EXPECT_GE(std::stoi(k.at("qualitaet").value_or("0")), 40);
}

// Exits that need a path the folder walk would not hand over: called in-process.
TEST(Pipeline, QuelleNichtLesbar) {
    TempOrdner t;
    // The default job and its list of sizes, run in-process through auftrag::datei without the
    // folder walk.
    const auto a = auftrag::Auftrag::standard();
    const auto groessen = auftrag::groessenliste(a);
    // One Belegung object is passed to both calls below.
    auftrag::Belegung belegung;
    // A source entry whose path does not exist.
    auto r = auftrag::datei(a, {t / "fehlt.jpg", "fehlt.jpg", t.pfad()}, groessen, belegung);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, auftrag::Status::fehler);
    EXPECT_EQ(r[0].grund, "Datei nicht lesbar");
    // Nothing could be read, so vorher is 0 and no target is reported.
    EXPECT_EQ(r[0].vorher, 0u);
    EXPECT_EQ(r[0].ziel, std::nullopt);

    // Metadata readable, content not (a folder): the size is that of the metadata.
    fs::create_directory(t / "ordner.jpg");
    // A second size, long edge 100, is added; the result still names only the first size.
    auto zwei = groessen;
    zwei.push_back({"Klein", groesse::Grenze::lange_kante, 100, std::nullopt});
    r = auftrag::datei(a, {t / "ordner.jpg", "ordner.jpg", t.pfad()}, zwei, belegung);
    ASSERT_EQ(r.size(), 1u); // one result, named after the first size, however many sizes
    EXPECT_EQ(r[0].grund, "Datei nicht lesbar");
    EXPECT_EQ(r[0].groesse, "Volle Größe");
    struct stat st {};
    ASSERT_EQ(::stat((t / "ordner.jpg").c_str(), &st), 0);
    // vorher is the st_size the folder reports, since its metadata is readable.
    EXPECT_EQ(r[0].vorher, static_cast<std::uint64_t>(st.st_size));
    // No output folder is created for a source that could not be read.
    EXPECT_FALSE(fs::exists(t / "QUORVanta"));
}

// Scaled and converted outputs are forced: quality 92, no keep checks, no size rule, also when
// the output is larger than the source.
TEST(Pipeline, ErzwungeneAusgaben) {
    TempOrdner t;
    // A converted source whose JPEG carries a keep reason and was stored at quality 30.
    schreiben(t / "konv.jpg", bild(200, 150, 30, {xmp("<rdf:Description hdrgm:Version='1.0'/>")}));
    // The listed source has non-JPEG content; only its substitute konv.jpg is decoded.
    schreiben(t / "b.heic", std::string_view("ftypheic not a jpeg"));
    schreiben(t / "a.jpg", lesen(FOTO));
    // Two sizes: full, and a 100 x 50 box that both edges must fit.
    const Lauf l = job(
        R"({"quellen":[)" + q(t / "b.heic") + "," + q(t / "a.jpg") +
        R"(],"groessen":[{"grenze":"voll"},{"name":"Klein","grenze":"beide_kanten","px":100,"px2":50}],)"
        R"("ersatz":{)" +
        q(t / "b.heic") + ":" + q(t / "konv.jpg") + "}}");
    ASSERT_EQ(l.status, 0) << l.fehler;
    const auto b = l.von(t / "b.heic");
    ASSERT_EQ(b.size(), 2u);
    // A converted source's outputs get the extension .jpeg and go into one folder per size name.
    EXPECT_EQ(b[0].at("ziel"), t / "QUORVanta/Volle Größe/b.jpeg");
    EXPECT_EQ(b[0].at("status"), "kleiner");
    EXPECT_LE(std::stoi(b[0].at("qualitaet").value_or("0")), 92);
    EXPECT_GE(std::stoi(b[0].at("qualitaet").value_or("0")), 40);
    // The output is far larger than the 19-byte HEIC source and is still reported as "kleiner",
    // because forced outputs skip the size rule.
    EXPECT_GT(std::stoull(*b[0].at("nachher")), fs::file_size(t / "b.heic"));
    EXPECT_EQ(b[1].at("ziel"), t / "QUORVanta/Klein/b.jpeg");
    // Factor min(100/200, 50/150) = 1/3: 200/3 = 66.7 rounds to 67 and 150/3 = 50.
    EXPECT_EQ(b[1].at("breite"), "67"); // 200 x 150 by min(100/200, 50/150)
    EXPECT_EQ(b[1].at("hoehe"), "50");
    // The comment names the source as listed and its own length, not the converted file's.
    const auto k = eigene_kommentare(lesen(t / "QUORVanta/Volle Größe/b.jpeg"));
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0], KOMMENTAR + "b.heic bytes=" + std::to_string(fs::file_size(t / "b.heic")) +
                        " groesse=Volle Größe");
    // The converted file is read, never touched.
    EXPECT_EQ(dateien(t.pfad()).size(), 7u);
    EXPECT_EQ(lesen(t / "b.heic"), Bytes(std::string_view("ftypheic not a jpeg").begin(),
                                         std::string_view("ftypheic not a jpeg").end()));

    const auto a = l.von(t / "a.jpg");
    ASSERT_EQ(a.size(), 2u);
    // Factor min(100/510, 50/532) = 50/532; 510 x 50/532 = 47.9 rounds to 48.
    EXPECT_EQ(a[1].at("breite"), "48"); // 510 x 532: 50/532 is the smaller factor
    EXPECT_EQ(a[1].at("hoehe"), "50");
    EXPECT_LE(std::stoi(a[1].at("qualitaet").value_or("0")), 92);
}

// ---- naming -----------------------------------------------------------------------------------

TEST(Pipeline, Ausgabenamen) {
    TempOrdner t;
    // 48 x 40, above the 32-pixel floor, so each source is processed and shrinks.
    const Bytes klein = bild(48, 40);
    // Names without an extension ("c"), with an empty extension ("d."), consisting only of a dot
    // part (".jpg"), and a HEIC name.
    for (const char* n : {"Urlaub/Tag 1/a.jpg", "IMG_1.JPG", "c", "d.", ".jpg", "b.heic"})
        schreiben(t / n, klein);
    // The folder source Urlaub brings its subfolder path "Tag 1" into every target.
    const std::string quellen = q(t / "Urlaub") + "," + q(t / "IMG_1.JPG") + "," + q(t / "c") +
                                "," + q(t / "d.") + "," + q(t / ".jpg") + "," + q(t / "b.heic");
    // The HEIC name is its own substitute: its JPEG content is read as the converted file.
    const std::string ersatz = R"("ersatz":{)" + q(t / "b.heic") + ":" + q(t / "b.heic") + "}";

    struct Fall {
        std::string optionen;
        std::vector<std::string> erwartet; // files below t, besides the sources
    };
    // With two sizes each gets its own folder, and with one the outputs go directly below
    // QUORVanta. "c" gets .jpg appended, ".jpg" becomes ".jpg.jpg", "d." keeps its dot, upper-case
    // extensions stay, and HEIC sources end in .jpeg.
    const std::vector<Fall> faelle = {
        {R"("groessen":[{"grenze":"voll"},{"grenze":"lange_kante","px":2000}])",
         {"QUORVanta/Lange Kante 2000/.jpg.jpg", "QUORVanta/Lange Kante 2000/IMG_1.JPG",
          "QUORVanta/Lange Kante 2000/Urlaub/Tag 1/a.jpg", "QUORVanta/Lange Kante 2000/b.jpeg",
          "QUORVanta/Lange Kante 2000/c.jpg", "QUORVanta/Lange Kante 2000/d.",
          "QUORVanta/Volle Größe/.jpg.jpg", "QUORVanta/Volle Größe/IMG_1.JPG",
          "QUORVanta/Volle Größe/Urlaub/Tag 1/a.jpg", "QUORVanta/Volle Größe/b.jpeg",
          "QUORVanta/Volle Größe/c.jpg", "QUORVanta/Volle Größe/d."}},
        {R"("umbenennen":"vor","umbenennen_text":"  web_ ","ziel":{"art":"ordner","ordner":)" +
             q(t / "out") + "}",
         {"out/Urlaub/Tag 1/web_a.jpg", "out/web_.jpg.jpg", "out/web_IMG_1.JPG", "out/web_b.jpeg",
          "out/web_c.jpg", "out/web_d."}},
        {R"("umbenennen":"nach","umbenennen_text":"_klein","ziel":{"art":"ordner"})",
         {"QUORVanta/.jpg_klein.jpg", "QUORVanta/IMG_1_klein.JPG",
          "QUORVanta/Urlaub/Tag 1/a_klein.jpg", "QUORVanta/b_klein.jpeg", "QUORVanta/c_klein.jpg",
          "QUORVanta/d_klein."}},
        {R"("umbenennen":"vor","umbenennen_text":" \t\u3000 ")",
         {"QUORVanta/.jpg.jpg", "QUORVanta/IMG_1.JPG", "QUORVanta/Urlaub/Tag 1/a.jpg",
          "QUORVanta/b.jpeg", "QUORVanta/c.jpg", "QUORVanta/d."}},
    };
    const std::vector<std::string> quellen_dateien = {".jpg",   "IMG_1.JPG", "Urlaub/Tag 1/a.jpg",
                                                      "b.heic", "c",         "d."};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.optionen);
        const Lauf l = job(R"({"quellen":[)" + quellen + "]," + ersatz + "," + f.optionen + "}");
        EXPECT_EQ(l.status, 0) << l.fehler;
        // Everything below t that is not one of the sources counts as an output.
        auto alle = dateien(t.pfad());
        std::vector<std::string> ausgaben;
        for (const auto& d : alle)
            if (std::find(quellen_dateien.begin(), quellen_dateien.end(), d) ==
                quellen_dateien.end())
                ausgaben.push_back(d);
        EXPECT_EQ(ausgaben, f.erwartet);
        for (const auto& z : l.dateien) EXPECT_EQ(z.at("status"), "kleiner") << *z.at("quelle");
        // Removed between cases so the next case finds free names and does not number them.
        fs::remove_all(t / "QUORVanta");
        fs::remove_all(t / "out");
    }
}

TEST(Pipeline, FruehereAusgabeUndFreieNamen) {
    TempOrdner t;
    schreiben(t / "p/a.jpg", lesen(FOTO));
    const std::string j = R"({"quellen":[)" + q(t / "p/a.jpg") + "]}";
    // With no target given, outputs go to a QUORVanta folder next to the source.
    const std::string ziel = t / "p/QUORVanta/a.jpg";

    Lauf l = job(j);
    EXPECT_EQ(l.eine(t / "p/a.jpg").at("ziel"), ziel);
    // A second run recognises the output, whatever size or settings made it.
    l = job(j);
    Zeile z = l.eine(t / "p/a.jpg");
    EXPECT_EQ(z.at("status"), "vorhanden");
    EXPECT_EQ(z.at("grund"), "Kopie lag schon da");
    EXPECT_EQ(z.at("ziel"), ziel);
    // Nothing new was written, so nachher repeats vorher.
    EXPECT_EQ(z.at("nachher"), z.at("vorher"));
    EXPECT_EQ(l.status, 0);

    // The same name with another length is some other file: numbered names.
    const Bytes frueher = lesen(ziel);
    // The source grows by one byte, so the output's recorded source length no longer matches and
    // the name counts as taken by another file.
    schreiben(t / "p/a.jpg", [&] {
        Bytes b = lesen(FOTO);
        b.push_back(0);
        return b;
    }());
    EXPECT_EQ(job(j).eine(t / "p/a.jpg").at("ziel"), t / "p/QUORVanta/a 2.jpg");
    // The source is restored and the output replaced by an unrelated image. "a.jpg" and "a 2.jpg"
    // are both taken by other content, so the next free name is "a 3.jpg".
    schreiben(t / "p/a.jpg", lesen(FOTO));
    fs::remove(ziel);
    schreiben(ziel, bild(40, 40));
    EXPECT_EQ(job(j).eine(t / "p/a.jpg").at("ziel"), t / "p/QUORVanta/a 3.jpg");
    EXPECT_EQ(lesen(t / "p/QUORVanta/a 2.jpg").size() > 0, true);

    // The earlier output is found by the first 200,000 bytes only.
    const std::string muster =
        "quelle=a.jpg bytes=" + std::to_string(fs::file_size(t / "p/a.jpg")) + " ";
    // A pattern starting at byte 199,999 is recognised and the name reused. One starting at byte
    // 200,000 is not, so the output gets the numbered name "a 2.jpg".
    for (const std::size_t vor : {199999u, 200000u}) {
        std::string inhalt(vor, 'x');
        inhalt += muster + "groesse=Volle Größe";
        schreiben(t / "q/QUORVanta/a.jpg", inhalt);
        schreiben(t / "q/a.jpg", lesen(FOTO));
        z = job(R"({"quellen":[)" + q(t / "q/a.jpg") + "]}").eine(t / "q/a.jpg");
        EXPECT_EQ(z.at("ziel"),
                  vor == 199999u ? t / "q/QUORVanta/a.jpg" : t / "q/QUORVanta/a 2.jpg")
            << vor;
        fs::remove_all(t / "q");
    }
    (void)frueher;
}

TEST(Pipeline, MusterEinerFrueherenAusgabe) {
    TempOrdner t;
    struct Fall {
        std::string inhalt;
        std::string name;
        std::uint64_t vorher;
        bool erkannt;
    };
    // 199,999 NUL bytes place the following pattern at the last start position that still counts.
    const std::string grosser(199999, '\0');
    // In order: the length must match digit for digit, the blank after the number is required, the
    // name must follow "quelle=" directly, an empty name with a matching length is recognised, a
    // start at byte 199,999 counts and one at 200,000 does not, and an empty file has no pattern.
    const std::vector<Fall> faelle = {
        {KOMMENTAR + "a.jpg bytes=12345 groesse=x", "a.jpg", 1234, false},
        {KOMMENTAR + "a.jpg bytes=1234 groesse=x", "a.jpg", 1234, true},
        {"quelle=a.jpg bytes=1234", "a.jpg", 1234,
         false}, // the blank after the number belongs to it
        {"quelle=ba.jpg bytes=1234 ", "a.jpg", 1234, false},
        {"quelle= bytes=7 ", "", 7, true},
        {grosser + "quelle=a.jpg bytes=1 ", "a.jpg", 1, true},
        {grosser + "!quelle=a.jpg bytes=1 ", "a.jpg", 1, false},
        {"", "a.jpg", 1, false},
    };
    for (const Fall& f : faelle) {
        schreiben(t / "z.jpg", f.inhalt);
        EXPECT_EQ(auftrag::frueheres_ergebnis(t / "z.jpg", f.name, f.vorher), f.erkannt)
            << f.inhalt.substr(f.inhalt.size() > 40 ? f.inhalt.size() - 40 : 0);
    }
    // A file that does not exist is not an earlier output.
    EXPECT_FALSE(auftrag::frueheres_ergebnis(t / "fehlt.jpg", "a.jpg", 1));
}

// Two outputs of one job never replace each other, also when two entries aim at one target.
TEST(Pipeline, ZweiEintraegeEinZiel) {
    TempOrdner t;
    std::string quellen;
    // Six folders x0 to x5 each hold Urlaub/a.jpg at a different width (64 to 104). Each folder
    // source contributes the same relative path Urlaub/a.jpg.
    for (int k = 0; k < 6; ++k) {
        std::string ordner = t / "x";
        ordner += std::to_string(k);
        ordner += "/Urlaub";
        schreiben(ordner + "/a.jpg", bild(64 + static_cast<std::size_t>(k) * 8, 48));
        if (k) quellen += ',';
        quellen += q(ordner);
    }
    // Four workers claim names at the same time, all for out/Urlaub/a.jpg.
    const Lauf l =
        job(R"({"quellen":[)" + quellen + R"(],"gleichzeitig":4,"ziel":{"art":"ordner","ordner":)" +
            q(t / "out") + "}}");
    EXPECT_EQ(l.status, 0);
    std::set<std::string> ziele;
    for (const auto& z : l.dateien) ziele.insert(*z.at("ziel"));
    // Six distinct targets. The file list shows "a.jpg" plus "a 2" to "a 6", without fixing which
    // source got which name.
    EXPECT_EQ(ziele.size(), 6u);
    EXPECT_EQ(dateien(t / "out"),
              (std::vector<std::string>{"Urlaub/a 2.jpg", "Urlaub/a 3.jpg", "Urlaub/a 4.jpg",
                                        "Urlaub/a 5.jpg", "Urlaub/a 6.jpg", "Urlaub/a.jpg"}));
}

// Sizes that share a folder are made in the job's order: the earlier one takes the name, the
// later one finds it taken by this source's own output. With folders of their own, a full size
// listed before a scaled one is made last, and the results still come in the job's order.
TEST(Pipeline, GroessenReihenfolge) {
    TempOrdner t;
    schreiben(t / "a.jpg", lesen(FOTO));
    // Both sizes named "A" share QUORVanta/A, so the scaled one finds a.jpg already taken by the
    // full size. Named "B", it has a folder of its own and is written.
    for (const bool gleicher_ordner : {true, false}) {
        SCOPED_TRACE(gleicher_ordner);
        const std::string zweite = gleicher_ordner ? "A" : "B";
        const Lauf l = job(R"({"quellen":[)" + q(t / "a.jpg") +
                           R"(],"groessen":[{"name":"A","grenze":"voll"},{"name":")" + zweite +
                           R"(","grenze":"lange_kante","px":64}]})");
        ASSERT_EQ(l.status, 0) << l.fehler;
        const auto a = l.von(t / "a.jpg");
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].at("groesse"), "A");
        // 510 confirms the first result is the full size, even when it is made after the scaled
        // one.
        EXPECT_EQ(a[0].at("breite"), "510");
        EXPECT_EQ(a[0].at("ziel"), t / "QUORVanta/A/a.jpg");
        EXPECT_EQ(a[1].at("groesse"), zweite);
        // "vorhanden": the scaled output meets the full size's output, which records the same
        // source and length.
        EXPECT_EQ(a[1].at("status"), gleicher_ordner ? "vorhanden" : "kleiner");
        EXPECT_EQ(a[1].at("ziel"), t / ("QUORVanta/" + zweite + "/a.jpg"));
        fs::remove_all(t / "QUORVanta");
    }
}

// ---- keep checks, comment, size rule ----------------------------------------------------------

TEST(Pipeline, BehaltenPruefungen) {
    TempOrdner t;
    const std::string cc = "Content Credentials bleiben gültig";
    const std::string hdr = "HDR-Foto (die HDR-Daten blieben sonst nicht erhalten)";
    const std::string bewegt = "Live-/Bewegungsfoto (das Video bliebe sonst nicht erhalten)";
    const std::string rest = "enthält weitere Daten nach dem Bild (z. B. Video)";
    const std::string eigen = "schon mit QUORVanta verkleinert";
    // An APP11 payload with "c2pa" after 20 bytes, the Content Credentials case.
    const auto app11 = seg(jpeg::app(11), std::string(20, 'J') + "c2pa" + std::string(8, 'x'));
    // 5,000 appended bytes with an FF D9 pair 100 bytes before their end; per the table this tail
    // does not count as trailing data.
    Bytes mit_ffd9(5000, 0x55);
    mit_ffd9[5000 - 100] = 0xFF;
    mit_ffd9[5000 - 99] = 0xD9;
    struct Fall {
        std::string name;
        std::vector<jpeg::Segment> segmente;
        Bytes anhang;
        std::string behalten, optimieren; // empty: not kept
    };
    // Two expected reasons per source: one for "behalten" mode, one for "optimieren". Content
    // Credentials keep a source only in "behalten" mode. Markers in an extended XMP packet or a
    // COM segment do not count. Trailing data counts from 4,097 bytes on.
    const std::vector<Fall> faelle = {
        {"eigen.jpg", {seg(jpeg::COM, KOMMENTAR + "x.jpg bytes=1 groesse=y")}, {}, eigen, eigen},
        {"eigen8.jpg", {seg(jpeg::COM, "QUORVant")}, {}, "", ""},
        {"c2pa.jpg", {app11}, {}, cc, ""},
        {"hdrgm.jpg", {xmp("<rdf:Description hdrgm:Version='1.0'/>")}, {}, hdr, hdr},
        {"gainmap.jpg", {xmp("<Item:Semantic>HDRGainMap</Item:Semantic>")}, {}, hdr, hdr},
        {"iso24.jpg", {seg(jpeg::app(2), "urn:iso:std:iso:ts:21496")}, {}, hdr, hdr},
        {"iso23.jpg", {seg(jpeg::app(2), "urn:iso:std:iso:ts:2149")}, {}, "", ""},
        {"motion.jpg", {xmp("<rdf:Description GCamera:MotionPhoto='1'/>")}, {}, bewegt, bewegt},
        {"micro.jpg", {xmp("<rdf:Description GCamera:MicroVideo='1'/>")}, {}, bewegt, bewegt},
        {"micro-ext.jpg",
         {seg(jpeg::app(1), XMP_EXT_SIG + "GCamera:MicroVideo MotionPhoto hdrgm:")},
         {},
         "",
         ""},
        {"micro-com.jpg", {seg(jpeg::COM, "MicroVideo MotionPhoto hdrgm:")}, {}, "", ""},
        {"rest4096.jpg", {}, Bytes(4096, 0), "", ""},
        {"rest4097.jpg", {}, Bytes(4097, 0), rest, rest},
        {"rest-ffd9.jpg", {}, mit_ffd9, "", ""},
        {"c2pa-bewegt.jpg", {xmp("GCamera:MotionPhoto='1'"), app11}, {}, cc, bewegt},
    };
    std::string quellen;
    for (const Fall& f : faelle) {
        // Each source is a 64 x 48 image at quality 90 with its segments, followed by its appended
        // bytes.
        Bytes b = bild(64, 48, 90, f.segmente);
        b.insert(b.end(), f.anhang.begin(), f.anhang.end());
        schreiben(t / ("q/" + f.name), b);
    }
    for (const char* nachweis : {"behalten", "optimieren"}) {
        SCOPED_TRACE(nachweis);
        const Lauf l =
            job(R"({"quellen":[)" + q(t / "q") + R"(],"inhaltsnachweis":")" + nachweis +
                R"(","groessen":[{"grenze":"voll"},{"name":"K","grenze":"lange_kante","px":32}]})");
        ASSERT_EQ(l.status, 0) << l.fehler;
        for (const Fall& f : faelle) {
            SCOPED_TRACE(f.name);
            const auto z = l.von(t / ("q/" + f.name));
            ASSERT_EQ(z.size(), 2u);
            const std::string& erwartet =
                std::string(nachweis) == "behalten" ? f.behalten : f.optimieren;
            const std::string voll = t / ("QUORVanta/Volle Größe/q/" + f.name);
            if (!erwartet.empty()) {
                EXPECT_EQ(z[0].at("status"), "unveraendert");
                EXPECT_EQ(z[0].at("grund"), erwartet);
                // A kept source is not decoded, so no dimensions are reported, and its full-size
                // target is a byte copy.
                EXPECT_EQ(z[0].at("breite"), "0");
                EXPECT_EQ(lesen(voll), lesen(t / ("q/" + f.name)));
            } else {
                // Not kept: the full size is either shrunk or reported as already minimal, never
                // as an error.
                EXPECT_NE(z[0].at("status"), "fehler");
                EXPECT_TRUE(z[0].at("grund") == NIX ||
                            z[0].at("grund") == "schon so klein wie möglich");
            }
            // Scaled outputs skip the checks; an earlier comment gives way to the new one.
            EXPECT_EQ(z[1].at("status"), "kleiner");
            // Each K output holds exactly one program comment, also for eigen.jpg, whose earlier
            // program comment is dropped. Its bytes= gives the source's length.
            const auto k = eigene_kommentare(lesen(t / ("QUORVanta/K/q/" + f.name)));
            EXPECT_EQ(k, std::vector<std::string>{
                             KOMMENTAR + f.name + " bytes=" +
                             std::to_string(fs::file_size(t / ("q/" + f.name))) + " groesse=K"});
        }
        fs::remove_all(t / "QUORVanta");
    }
}

// The output must be strictly below 97 % of the source: 969,999 of 1,000,000 passes and 970,000
// fails, 96 of 100 passes and 97 fails, 0 of 0 fails and 0 of 2 passes.
TEST(Groessenregel, Schwelle) {
    EXPECT_TRUE(auftrag::kleiner_genug(969999, 1000000));
    EXPECT_FALSE(auftrag::kleiner_genug(970000, 1000000));
    EXPECT_TRUE(auftrag::kleiner_genug(96, 100));
    EXPECT_FALSE(auftrag::kleiner_genug(97, 100));
    EXPECT_FALSE(auftrag::kleiner_genug(0, 0));
    EXPECT_TRUE(auftrag::kleiner_genug(0, 2));
}

// Builds a JPEG byte string from marker segments given as (marker, payload).
Bytes jpeg_aus(const std::vector<std::pair<std::uint8_t, std::string>>& teile,
               std::string_view scan) {
    // Start of image first; each part then gets FF, its marker and a big-endian length.
    Bytes b{0xFF, 0xD8};
    for (const auto& [m, d] : teile) {
        // The length field counts its own two bytes: "dqt" gives 5, written 00 05.
        const std::size_t l = d.size() + 2;
        b.insert(b.end(),
                 {0xFF, m, static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)});
        b.insert(b.end(), d.begin(), d.end());
    }
    // The scan part is appended raw, with no length added.
    b.insert(b.end(), scan.begin(), scan.end());
    return b;
}

TEST(NeuVerpacken, SegmentfolgeUndScan) {
    // A scan header with length 8, two entropy-coded bytes, end of image and the text "tail". The
    // re-wrapped result keeps all of it, "tail" included.
    const char scan_bytes[] = "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\xFF\xD9tail";
    // sizeof minus one drops the literal's terminating NUL.
    const std::string scan(scan_bytes, sizeof scan_bytes - 1);
    // A JFIF APP0, an Exif APP1, a second APP0 that is not JFIF, DQT, APP14, a COM, an APP2, SOF
    // and DHT, then the scan.
    const Bytes quelle = jpeg_aus({{0xE0, std::string("JFIF\0\1\1", 7)},
                                   {0xE1, "Exif-alt"},
                                   {0xE0, "JFXX-no"},
                                   {0xDB, "dqt"},
                                   {0xEE, "Adobe-1"},
                                   {0xFE, "alter Kommentar"},
                                   {0xE2, "ICC"},
                                   {0xC0, "sof"},
                                   {0xC4, "dht"}},
                                  scan);
    // The third segment has 65,534 payload bytes; with its two length bytes that is 65,536, one
    // more than a 16-bit length field holds.
    const std::vector<jpeg::Segment> liste = {seg(jpeg::app(1), "Exif-neu"),
                                              seg(jpeg::COM, "QUORVanta x"),
                                              {jpeg::app(2), Bytes(65534, 'z')}};
    const auto r = auftrag::neu_verpacken(quelle, liste);
    ASSERT_TRUE(r);
    // Start of image, the list (the over-long segment left out), the source's JFIF, APP14 and
    // header segments in source order, then everything from the scan on.
    const Bytes erwartet = jpeg_aus({{0xE1, "Exif-neu"},
                                     {0xFE, "QUORVanta x"},
                                     {0xE0, std::string("JFIF\0\1\1", 7)},
                                     {0xDB, "dqt"},
                                     {0xEE, "Adobe-1"},
                                     {0xC0, "sof"},
                                     {0xC4, "dht"}},
                                    scan);
    EXPECT_EQ(*r, erwartet);

    // A segment of 65,533 payload bytes still fits.
    const std::vector<jpeg::Segment> gross = {{jpeg::app(2), Bytes(65533, 'z')}};
    ASSERT_TRUE(auftrag::neu_verpacken(quelle, gross));
    // The expected result minus the new Exif segment (4 + 8) and the comment segment (4 + 11),
    // plus the big segment (4 + 65,533).
    EXPECT_EQ(auftrag::neu_verpacken(quelle, gross)->size(),
              erwartet.size() - 4 - 8 - 4 - 11 + 4 + 65533);
}

TEST(NeuVerpacken, FuellbyteUndFehler) {
    // The shortest scan: FF DA, length 2, one data byte.
    const std::string scan("\xFF\xDA\x00\x02\x99", 5);
    // A fill byte FF before a marker is skipped and not copied.
    Bytes mit_fuell = jpeg_aus({{0xDB, "dqt"}}, "");
    // An extra FF before the FF C0 marker, which is taken as a fill byte.
    mit_fuell.push_back(0xFF);
    // rest.begin() + 2 below skips this part's own start-of-image marker.
    const Bytes rest = jpeg_aus({{0xC0, "sof"}}, scan);
    mit_fuell.insert(mit_fuell.end(), rest.begin() + 2, rest.end());
    const auto r = auftrag::neu_verpacken(mit_fuell, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, jpeg_aus({{0xDB, "dqt"}, {0xC0, "sof"}}, scan));

    // A stray byte before the scan, or no scan at all: nothing.
    Bytes streu = jpeg_aus({{0xDB, "dqt"}}, "");
    // A 00 where a marker should start makes the whole input fail.
    streu.push_back(0x00);
    streu.insert(streu.end(), rest.begin() + 2, rest.end());
    EXPECT_FALSE(auftrag::neu_verpacken(streu, {}));
    EXPECT_FALSE(auftrag::neu_verpacken(jpeg_aus({{0xDB, "dqt"}}, "\xFF\xD9"), {}));
    // A segment whose length runs past the end is copied up to the end, and no scan follows.
    EXPECT_FALSE(auftrag::neu_verpacken(Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x10, 0x00, 1, 2}, {}));
}

// Not smaller: the source unchanged with untouched metadata, else its scans under the filtered
// segments and the program's comment.
TEST(Pipeline, GroessenregelSpeichert) {
    TempOrdner t;
    // Quality 30, so it cannot shrink, with a damaged Exif APP1 and a foreign comment.
    const Bytes quelle =
        bild(160, 120, 30, {seg(jpeg::app(1), "Exif\0\0kaputt"), seg(jpeg::COM, "Hallo")});
    schreiben(t / "p/a.jpg", quelle);
    // Default metadata: the output is the source byte for byte, foreign comment included.
    Lauf l = job(R"({"quellen":[)" + q(t / "p/a.jpg") + "]}");
    Zeile z = l.eine(t / "p/a.jpg");
    EXPECT_EQ(z.at("grund"), "schon so klein wie möglich");
    EXPECT_EQ(z.at("breite"), "160");
    EXPECT_EQ(lesen(t / "p/QUORVanta/a.jpg"), quelle);
    // The byte copy carries no comment; holding exactly the source, it is still found again.
    EXPECT_EQ(job(R"({"quellen":[)" + q(t / "p/a.jpg") + "]}").eine(t / "p/a.jpg").at("status"),
              "vorhanden");
    fs::remove(t / "p/QUORVanta/a.jpg");

    // "ohne_ort" changes the metadata, so the source's scan is re-wrapped under new segments
    // instead of copied.
    l = job(R"({"quellen":[)" + q(t / "p/a.jpg") + R"(],"metadaten":{"art":"ohne_ort"}})");
    z = l.eine(t / "p/a.jpg");
    EXPECT_EQ(z.at("grund"), "schon so klein wie möglich");
    EXPECT_EQ(z.at("ziel"), t / "p/QUORVanta/a.jpg");
    const Bytes neu = lesen(t / "p/QUORVanta/a.jpg");
    EXPECT_EQ(z.at("nachher"), std::to_string(neu.size()));
    // The scan bytes are identical: the image is re-wrapped, not re-encoded.
    EXPECT_EQ(ab_scan(neu), ab_scan(quelle));
    // Exactly one program comment, with the source's length; the source's "Hallo" comment is gone.
    EXPECT_EQ(eigene_kommentare(neu),
              std::vector<std::string>{KOMMENTAR + "a.jpg bytes=" + std::to_string(quelle.size()) +
                                       " groesse=Volle Größe"});
    // The comment right after the start of image, then the source's JFIF segment.
    ASSERT_GT(neu.size(), 8u);
    // A marker follows right after start of image.
    EXPECT_EQ(neu[2], 0xFF);
    // The comment's marker comes before the JFIF text, matching the order in
    // NeuVerpacken.SegmentfolgeUndScan.
    const std::size_t com = std::string(neu.begin(), neu.end()).find("\xFF\xFE");
    const std::size_t jfif = std::string(neu.begin(), neu.end()).find("JFIF");
    EXPECT_LT(com, jfif);
    // The re-wrapped output is recognised by its comment.
    EXPECT_EQ(job(R"({"quellen":[)" + q(t / "p/a.jpg") + R"(],"metadaten":{"art":"ohne_ort"}})")
                  .eine(t / "p/a.jpg")
                  .at("status"),
              "vorhanden");
}

// ---- writing ----------------------------------------------------------------------------------

std::int64_t ns(const timespec& z) {
    // Nanoseconds in 64 bits; 1,600,000,000 seconds give 1.6e18, well within range.
    return static_cast<std::int64_t>(z.tv_sec) * 1000000000 + z.tv_nsec;
}

TEST(Pipeline, Dateidatum) {
    TempOrdner t;
    schreiben(t / "p/a.jpg", lesen(FOTO));
    schreiben(t / "p/cmyk.jpg", lesen(DATEN + "/jpeg/ycck.jpg"));
    // Access time first, modification time second, the order utimensat expects; nanoseconds are
    // set so the comparison below is exact.
    const timespec zeiten[2] = {{1500000000, 987654321}, {1600000000, 123456789}};
    for (const char* n : {"p/a.jpg", "p/cmyk.jpg"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (t / n).c_str(), zeiten, 0), 0);
    const Lauf l = job(R"({"quellen":[)" + q(t / "p") +
                       R"(],"groessen":[{"grenze":"voll"},{"grenze":"breite","px":100}]})");
    ASSERT_EQ(l.dateien.size(), 4u);
    for (const auto& z : l.dateien) {
        struct stat st {};
        ASSERT_EQ(::stat(z.at("ziel")->c_str(), &st), 0);
        // Outputs and byte copies both carry the source's times to the nanosecond.
        EXPECT_EQ(ns(st.st_mtim), ns(zeiten[1])) << *z.at("ziel");
        EXPECT_EQ(ns(st.st_atim), ns(zeiten[0])) << *z.at("ziel");
    }
    fs::remove_all(t / "QUORVanta");
    // With "heute" the modification time is the time of writing; one second of slack covers a
    // second boundary.
    const std::time_t vorher = std::time(nullptr);
    (void)job(R"({"quellen":[)" + q(t / "p") + R"(],"dateidatum":"heute"})");
    for (const char* n : {"QUORVanta/p/a.jpg", "QUORVanta/p/cmyk.jpg"}) {
        struct stat st {};
        ASSERT_EQ(::stat((t / n).c_str(), &st), 0);
        EXPECT_GE(st.st_mtim.tv_sec, vorher - 1) << n;
    }
}

TEST(Pipeline, AusgabeordnerNichtBeschreibbar) {
    TempOrdner t;
    schreiben(t / "p/a.jpg", lesen(FOTO));
    schreiben(t / "p/cmyk.jpg", lesen(DATEN + "/jpeg/ycck.jpg"));
    // A file stands where the output folder should be.
    schreiben(t / "p/QUORVanta", std::string_view("keine Mappe"));
    Lauf l = job(R"({"quellen":[)" + q(t / "p/a.jpg") + "," + q(t / "p/cmyk.jpg") + "]}");
    EXPECT_EQ(l.status, 1);
    Zeile a = l.eine(t / "p/a.jpg");
    EXPECT_EQ(a.at("status"), "fehler");
    // The reason ends with the system's error text for ENOTDIR.
    EXPECT_EQ(a.at("grund"), "Speichern fehlgeschlagen: Not a directory");
    EXPECT_EQ(a.at("ziel"), t / "p/QUORVanta/a.jpg");
    EXPECT_EQ(a.at("nachher"), a.at("vorher"));
    // Width and quality come from the encode, which finished before saving failed.
    EXPECT_EQ(a.at("breite"), "510"); // stays as before the failure
    EXPECT_TRUE(a.at("qualitaet"));
    Zeile c = l.eine(t / "p/cmyk.jpg");
    EXPECT_EQ(c.at("status"), "fehler");
    // The CMYK source is copied, not encoded, so the same failure reads "Kopie fehlgeschlagen".
    EXPECT_EQ(c.at("grund"), "Kopie fehlgeschlagen: Not a directory");
    // Nothing new in p: no output and no temporary file.
    EXPECT_EQ(dateien(t / "p"), (std::vector<std::string>{"QUORVanta", "a.jpg", "cmyk.jpg"}));

    // Missing folders below an existing one are made.
    const std::string tief = t / "neu/x/y";
    l = job(R"({"quellen":[)" + q(t / "p/a.jpg") + R"(],"ziel":{"art":"ordner","ordner":)" +
            q(tief) + "}}");
    EXPECT_EQ(l.eine(t / "p/a.jpg").at("status"), "kleiner");
    EXPECT_TRUE(fs::exists(tief + "/a.jpg"));
}

// Makes `ordner` read-only for this process and the programs it starts. Folder permissions do not
// stop root, so root gets a read-only bind mount in a mount namespace of its own; the mount is gone
// with the namespace, and `freigeben` takes it away before the folder is removed. Returns why the
// folder could not be made read-only.
class NurLesbar {
public:
    // Non-root: owner read and execute only (0500), so entries can be listed but not created.
    // Root: a read-only bind mount, whose failure is kept as hindernis_.
    explicit NurLesbar(std::string ordner) : ordner_(std::move(ordner)) {
        if (::geteuid() == 0) hindernis_ = binden();
        else fs::permissions(ordner_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~NurLesbar() { freigeben(); }
    NurLesbar(const NurLesbar&) = delete;
    NurLesbar& operator=(const NurLesbar&) = delete;

    const std::optional<std::string>& hindernis() const { return hindernis_; }
    // Can be called twice, explicitly and then from the destructor, because gebunden_ is cleared.
    // Restoring owner_all lets the temporary folder be removed.
    void freigeben() {
        if (gebunden_) ::umount2(ordner_.c_str(), MNT_DETACH);
        gebunden_ = false;
        if (::geteuid() != 0) fs::permissions(ordner_, fs::perms::owner_all);
    }

private:
    // Unshares the mount namespace for this process; programs started afterwards inherit it.
    std::optional<std::string> binden() {
        const auto fehler = [](const char* schritt) {
            // Formats errno right after the failing call, before anything else can change it.
            return std::string(schritt) + ": " + std::strerror(errno);
        };
        if (::unshare(CLONE_NEWNS) != 0) return fehler("unshare");
        // Makes all mounts private, so the bind below does not reach the namespace the process
        // came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fehler("mount --make-rprivate");
        // Binds the folder onto itself, giving it a mount of its own to remount.
        if (::mount(ordner_.c_str(), ordner_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return fehler("mount --bind");
        // Set before the remount, so freigeben detaches the bind even if the remount fails.
        gebunden_ = true;
        // A bind mount becomes read-only only through this remount, not through the first bind
        // call.
        if (::mount(nullptr, ordner_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0)
            return fehler("mount -o remount,ro,bind");
        return std::nullopt;
    }

    std::string ordner_;
    bool gebunden_ = false;
    std::optional<std::string> hindernis_;
};

TEST(Pipeline, AusgabeordnerNurLesbar) {
    TempOrdner t;
    schreiben(t / "p/a.jpg", lesen(FOTO));
    fs::create_directory(t / "nur-lesen");
    NurLesbar nur_lesbar(t / "nur-lesen");
    // Skipped when root could not set up the mount namespace.
    if (nur_lesbar.hindernis())
        GTEST_SKIP() << "cannot make a read-only folder as root: " << *nur_lesbar.hindernis();
    const Lauf l = job(R"({"quellen":[)" + q(t / "p/a.jpg") +
                       R"(],"ziel":{"art":"ordner","ordner":)" + q(t / "nur-lesen") + "}}");
    // Released before the checks, so the temporary folder can be cleaned up whatever they find.
    nur_lesbar.freigeben();
    // Permissions stop everyone but root, the read-only mount stops root.
    EXPECT_EQ(l.eine(t / "p/a.jpg").at("grund"),
              std::string("Speichern fehlgeschlagen: ") +
                  (::geteuid() == 0 ? "Read-only file system" : "Permission denied"));
    // Empty: not even a temporary file was left behind.
    EXPECT_EQ(dateien(t / "nur-lesen"), std::vector<std::string>{});
}

TEST(SchreibenAtomar, VerknuepfungAmTempNamen) {
    TempOrdner t;
    schreiben(t / "opfer", std::string_view("bleibt"));
    const std::string ziel = t / "d/a.jpg";
    fs::create_directories(t / "d");
    // The temporary name sits in the target's folder: ".quorvanta-", the process id, "-", the name
    // and ".tmp".
    const std::string temp = auftrag::temp_pfad(ziel, "a.jpg");
    EXPECT_EQ(fs::path(temp).filename().string(),
              ".quorvanta-" + std::to_string(::getpid()) + "-a.jpg.tmp");
    // A symbolic link placed at the temporary name, pointing at an unrelated file.
    fs::create_symlink(t / "opfer", temp);
    const Bytes daten = {1, 2, 3};
    // The write succeeds without going through the link: opfer keeps its text, the target gets the
    // data and the link is gone.
    ASSERT_TRUE(auftrag::schreiben_atomar(ziel, daten));
    EXPECT_EQ(lesen(t / "opfer"), Bytes({'b', 'l', 'e', 'i', 'b', 't'}));
    EXPECT_EQ(lesen(ziel), daten);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    // A stale file of that name from an earlier run is replaced as well.
    schreiben(temp, std::string_view("alt"));
    ASSERT_TRUE(auftrag::schreiben_atomar(ziel, Bytes{9}));
    EXPECT_EQ(lesen(ziel), Bytes{9});
    EXPECT_EQ(dateien(t / "d"), std::vector<std::string>{"a.jpg"});
    // A name byte that is not valid UTF-8 passes into the temporary name unchanged.
    EXPECT_EQ(auftrag::temp_pfad(ziel, "\xff"),
              t / "d/.quorvanta-" + std::to_string(::getpid()) + "-\xff.tmp");
}

// ---- in place ---------------------------------------------------------------------------------

// Runs the child with the Trash in the test's own folder.
class Ersetzen : public ::testing::Test {
protected:
    // Keeps the previous XDG_DATA_HOME so TearDown can restore it. The Trash lives below
    // XDG_DATA_HOME, and the child inherits the variable because it is set before the job starts.
    void SetUp() override {
        alt_ = std::getenv("XDG_DATA_HOME")
                   ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                   : std::nullopt;
        ::setenv("XDG_DATA_HOME", (t / "xdg").c_str(), 1);
        fs::create_directories(t / "xdg");
    }
    void TearDown() override {
        if (alt_) ::setenv("XDG_DATA_HOME", alt_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // Files in the Trash, or an empty list when the Trash folder was never created.
    std::vector<std::string> papierkorb() const {
        return fs::exists(t / "xdg/Trash/files") ? dateien(t / "xdg/Trash/files")
                                                 : std::vector<std::string>{};
    }
    // Both tools must be executable for the restore check to run.
    static bool trash_cli() {
        return ::access("/usr/bin/trash-list", X_OK) == 0 &&
               ::access("/usr/bin/trash-restore", X_OK) == 0;
    }

    TempOrdner t;
    std::optional<std::string> alt_;
};

TEST_F(Ersetzen, PapierkorbUndZuruecklegen) {
    const Bytes original = lesen(FOTO);
    schreiben(t / "p/a.jpg", original);
    const Lauf l = job(R"({"quellen":[)" + q(t / "p") +
                       R"(],"ziel":{"art":"ersetzen"},)"
                       R"("groessen":[{"grenze":"voll"},{"grenze":"breite","px":10}]})");
    // Replacing in place makes only the first size; the 10-pixel width is not made.
    ASSERT_EQ(l.dateien.size(), 1u); // only the first size in place
    const Zeile z = l.dateien[0];
    EXPECT_EQ(z.at("status"), "kleiner");
    EXPECT_EQ(z.at("ziel"), t / "p/a.jpg");
    const Bytes neu = lesen(t / "p/a.jpg");
    EXPECT_EQ(z.at("nachher"), std::to_string(neu.size()));
    EXPECT_EQ(eigene_kommentare(neu).size(), 1u);
    EXPECT_EQ(dateien(t / "p"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(papierkorb(), std::vector<std::string>{"a.jpg"});
    // The original's bytes are in the Trash under their own name.
    EXPECT_EQ(lesen(t / "xdg/Trash/files/a.jpg"), original);

    if (!trash_cli()) GTEST_SKIP() << "trash-cli is not installed";
    // trash-list reads the same XDG_DATA_HOME and reports the original path.
    const auto liste = testhilfe::starten({"/usr/bin/trash-list"});
    EXPECT_NE(liste.aus.find(t / "p/a.jpg"), std::string::npos) << liste.aus << liste.fehler;
    // Moves the new version away so the restore can put the original back under its old name.
    fs::rename(t / "p/a.jpg", t / "p/neu.jpg");
    const auto zurueck =
        testhilfe::starten({"/usr/bin/trash-restore", t / "p"}, "0\n", -1, t / "p");
    EXPECT_EQ(zurueck.status, 0) << zurueck.aus << zurueck.fehler;
    EXPECT_EQ(lesen(t / "p/a.jpg"), original);
    EXPECT_EQ(papierkorb(), std::vector<std::string>{});
}

TEST_F(Ersetzen, UmbenennenUndUmgewandelt) {
    schreiben(t / "p/a.jpg", lesen(FOTO));
    schreiben(t / "p/b.heic", std::string_view("ftypheic"));
    schreiben(t / "konv/b.jpg", bild(64, 48));
    // An unrelated file holds the new name of b: it must stay.
    schreiben(t / "p/web_b.jpeg", std::string_view("fremd"));
    const Lauf l = job(R"({"quellen":[)" + q(t / "p") +
                       R"(],"ziel":{"art":"ersetzen"},"umbenennen":"vor",)"
                       R"("umbenennen_text":"web_","ersatz":{)" +
                       q(t / "p/b.heic") + ":" + q(t / "konv/b.jpg") + "}}");
    EXPECT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.eine(t / "p/a.jpg").at("ziel"), t / "p/web_a.jpg");
    // The converted source gets .jpeg, and " 2" because web_b.jpeg is taken.
    EXPECT_EQ(l.eine(t / "p/b.heic").at("ziel"), t / "p/web_b 2.jpeg");
    EXPECT_EQ(dateien(t / "p"),
              (std::vector<std::string>{"web_a.jpg", "web_b 2.jpeg", "web_b.jpeg"}));
    EXPECT_EQ(lesen(t / "p/web_b.jpeg"), Bytes({'f', 'r', 'e', 'm', 'd'}));
    // Both originals go to the Trash, the HEIC source included; the converted file stays where it
    // is.
    EXPECT_EQ(papierkorb(), (std::vector<std::string>{"a.jpg", "b.heic"}));
    EXPECT_TRUE(fs::exists(t / "konv/b.jpg")); // the converted file is never touched
}

TEST_F(Ersetzen, Loeschen) {
    schreiben(t / "p/a.jpg", lesen(FOTO));
    schreiben(t / "p/c.jpg", lesen(FOTO));
    schreiben(t / "p/web_c.jpg", std::string_view("fremd"));
    // Distinct times, so the check below shows they were carried over.
    const timespec zeiten[2] = {{1500000000, 1}, {1600000000, 2}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "p/a.jpg").c_str(), zeiten, 0), 0);
    Lauf l = job(R"({"quellen":[)" + q(t / "p/a.jpg") +
                 R"(],"ziel":{"art":"ersetzen","originale":"loeschen"}})");
    EXPECT_EQ(l.eine(t / "p/a.jpg").at("status"), "kleiner");
    struct stat st {};
    ASSERT_EQ(::stat((t / "p/a.jpg").c_str(), &st), 0);
    // The file that replaced the source carries the source's modification time.
    EXPECT_EQ(ns(st.st_mtim), ns(zeiten[1]));
    EXPECT_EQ(eigene_kommentare(lesen(t / "p/a.jpg")).size(), 1u);

    l = job(R"({"quellen":[)" + q(t / "p/c.jpg") +
            R"(],"ziel":{"art":"ersetzen","originale":"loeschen"},)"
            R"("umbenennen":"vor","umbenennen_text":"web_"})");
    // With "loeschen", c.jpg is deleted, and its new version is numbered because web_c.jpg is
    // taken.
    EXPECT_EQ(l.eine(t / "p/c.jpg").at("ziel"), t / "p/web_c 2.jpg");
    EXPECT_EQ(dateien(t / "p"), (std::vector<std::string>{"a.jpg", "web_c 2.jpg", "web_c.jpg"}));
    // Nothing goes to the Trash when originals are deleted.
    EXPECT_EQ(papierkorb(), std::vector<std::string>{});
}

// One source listed several times (also under other spellings of its path) is replaced once;
// the other entries leave it to the first, so no worker disposes of another's new version.
TEST_F(Ersetzen, DieselbeQuelleMehrfach) {
    const Bytes original = lesen(FOTO);
    for (const char* originale : {"papierkorb", "loeschen"}) {
        SCOPED_TRACE(originale);
        // Cleared on each pass, so the Trash checks only see this pass.
        fs::remove_all(t / "xdg/Trash");
        schreiben(t / "p/a.jpg", original);
        // The folder, the file, and two other spellings of the same file; four workers run at
        // once.
        const Lauf l =
            job(R"({"quellen":[)" + q(t / "p") + "," + q(t / "p/a.jpg") + "," + q(t / "p/./a.jpg") +
                "," + q(t / "p/../p/a.jpg") + R"(],"ziel":{"art":"ersetzen","originale":")" +
                originale + R"("},"gleichzeitig":4})");
        EXPECT_EQ(l.status, 0);
        ASSERT_EQ(l.dateien.size(), 4u);
        int kleiner = 0, vorhanden = 0;
        for (const auto& z : l.dateien) {
            kleiner += z.at("status") == "kleiner";
            // A skipped entry counts only if it reports "Kopie lag schon da" and unchanged sizes.
            vorhanden += z.at("status") == "vorhanden" && z.at("grund") == "Kopie lag schon da" &&
                         z.at("nachher") == z.at("vorher");
        }
        EXPECT_EQ(kleiner, 1);
        EXPECT_EQ(vorhanden, 3);
        EXPECT_EQ(dateien(t / "p"), std::vector<std::string>{"a.jpg"});
        EXPECT_EQ(eigene_kommentare(lesen(t / "p/a.jpg")).size(), 1u);
        if (std::string(originale) == "papierkorb") {
            EXPECT_EQ(papierkorb(), std::vector<std::string>{"a.jpg"});
            EXPECT_EQ(lesen(t / "xdg/Trash/files/a.jpg"), original);
        } else {
            EXPECT_EQ(papierkorb(), std::vector<std::string>{});
        }
    }
}

// A source that vanished before it could be disposed of: the new version is all that is left,
// so it stays under its new name. (A refusal while the original is there takes the new version
// back: Ersetzen.PapierkorbVerweigert.)
TEST_F(Ersetzen, QuelleVerschwunden) {
    fs::create_directories(t / "p");
    // The new bytes are only start and end of image; the source does not exist.
    const Bytes neu = {0xFF, 0xD8, 0xFF, 0xD9};
    const Bytes alt = {1, 2, 3};
    // A zeroed stat record passed in for the missing source.
    struct stat st {};
    for (const auto originale : {auftrag::Originale::loeschen, auftrag::Originale::papierkorb}) {
        auto a = auftrag::Auftrag::standard();
        a.ziel.art = auftrag::ZielArt::ersetzen;
        a.ziel.originale = originale;
        const auto r =
            auftrag::ersetzen(a, t / "p/weg.jpg", t / "p/web_weg.jpg", neu, alt, st, false);
        ASSERT_FALSE(r);
        // The error kind follows the chosen disposal: "loeschen" or "papierkorb".
        EXPECT_EQ(r.error().art, originale == auftrag::Originale::loeschen
                                     ? auftrag::ErsetzFehler::Art::loeschen
                                     : auftrag::ErsetzFehler::Art::papierkorb)
            << r.error().text;
        // The readable reason starts with the matching prefix for each kind.
        EXPECT_TRUE(auftrag::ersetz_grund(r.error()).starts_with(
            originale == auftrag::Originale::loeschen ? "Original nicht gelöscht: "
                                                      : "Original nicht in den Papierkorb: "))
            << auftrag::ersetz_grund(r.error());
        // The new version stays at the target name, since nothing else of the source is left.
        EXPECT_EQ(lesen(t / "p/web_weg.jpg"), neu);
        fs::remove(t / "p/web_weg.jpg");
    }
}

// Bytes to store equal to the source's: nothing happens, not even new dates.
TEST_F(Ersetzen, UnveraendertBleibtLiegen) {
    // Quality 30, so the bytes to store equal the source's.
    const Bytes quelle = bild(160, 120, 30);
    schreiben(t / "p/a.jpg", quelle);
    // Content Credentials keep this source, so it too stays in place.
    schreiben(t / "p/c2pa.jpg", bild(64, 48, 90, {seg(jpeg::app(11), "c2pa")}));
    const timespec zeiten[2] = {{1500000000, 5}, {1600000000, 6}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "p/a.jpg").c_str(), zeiten, 0), 0);
    const Lauf l = job(R"({"quellen":[)" + q(t / "p") +
                       R"(],"ziel":{"art":"ersetzen"},"dateidatum":"heute"})");
    EXPECT_EQ(l.status, 0);
    const Zeile z = l.eine(t / "p/a.jpg");
    EXPECT_EQ(z.at("grund"), "schon so klein wie möglich");
    EXPECT_EQ(z.at("nachher"), z.at("vorher"));
    EXPECT_EQ(l.eine(t / "p/c2pa.jpg").at("grund"), "Content Credentials bleiben gültig");
    EXPECT_EQ(lesen(t / "p/a.jpg"), quelle);
    struct stat st {};
    ASSERT_EQ(::stat((t / "p/a.jpg").c_str(), &st), 0);
    // The modification time is untouched even though "heute" was set, because nothing was written.
    EXPECT_EQ(ns(st.st_mtim), ns(zeiten[1]));
    EXPECT_EQ(papierkorb(), std::vector<std::string>{});
    EXPECT_EQ(dateien(t / "p"), (std::vector<std::string>{"a.jpg", "c2pa.jpg"}));
}

// The Trash refuses files on system-internal mounts: the source stays, no temporary file is left.
TEST_F(Ersetzen, PapierkorbVerweigert) {
    // A fresh folder below /dev/shm; the test is skipped if it cannot be made.
    char muster[] = "/dev/shm/qk-pipeline-XXXXXX";
    if (!::mkdtemp(muster)) GTEST_SKIP() << "no /dev/shm";
    const std::string d = muster;
    const Bytes original = lesen(FOTO);
    schreiben(d + "/a.jpg", original);
    schreiben(d + "/b.jpg", original);
    // One worker, so a.jpg and b.jpg are handled in turn; the renaming suffix gives each new
    // version a name of its own.
    const Lauf l = job(
        R"({"quellen":[)" + q(d + "/a.jpg") + "," + q(d + "/b.jpg") +
        R"(],"ziel":{"art":"ersetzen"},"umbenennen":"nach","umbenennen_text":"_x","gleichzeitig":1})" +
        std::string());
    // A second job replacing a.jpg under its own name.
    const Lauf gleich =
        job(R"({"quellen":[)" + q(d + "/a.jpg") + R"(],"ziel":{"art":"ersetzen"}})");
    // Read before the folder is removed, which happens before the checks so a failed check leaves
    // nothing behind.
    const auto rest = dateien(d);
    const Bytes a = lesen(d + "/a.jpg");
    fs::remove_all(d);
    // Both jobs fail on a.jpg with status 1, a Trash reason and unchanged sizes.
    for (const Lauf* lauf : {&l, &gleich}) {
        EXPECT_EQ(lauf->status, 1);
        const Zeile z = lauf->eine(d + "/a.jpg");
        EXPECT_EQ(z.at("status"), "fehler");
        ASSERT_TRUE(z.at("grund"));
        EXPECT_TRUE(z.at("grund")->starts_with("Original nicht in den Papierkorb: "))
            << *z.at("grund");
        EXPECT_EQ(z.at("nachher"), z.at("vorher"));
    }
    // Only the sources remain: no renamed versions and no temporary files.
    EXPECT_EQ(rest, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // a.jpg still holds the original bytes.
    EXPECT_EQ(a, original);
}

} // namespace
