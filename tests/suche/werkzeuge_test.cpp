// The tool commands `probe` and `vergleich` end to end on the built program.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <string_view>
#include <sstream>

#include "bilder.h"
#include "jpeg/jpeg.h"
#include "prozess.h"

namespace {

using testhilfe::starten;

const std::string P = QK_PROGRAMM;
const std::string FOTOS = std::string(QK_DATEN) + "/fotos/";
const std::string BLUME = FOTOS + "flower-small-444-noninterleaved.jpg"; // 510 x 532, q 85, 4:4:4

std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream s(text);
    for (std::string z; std::getline(s, z);) r.push_back(z);
    return r;
}

// Writes a gray JPEG of the given size with a little structure, for size limits.
std::string graues_jpeg(const testhilfe::TempOrdner& t, std::size_t b, std::size_t h) {
    std::vector<std::uint8_t> pixel(b * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < b; ++x)
            pixel[y * b + x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 251);
    const auto daten =
        jpeg::schreiben(bild::Ansicht(pixel, b, h, bild::Kanaele::grau), {90, {1, 1}, false}, {});
    EXPECT_TRUE(daten);
    const std::string pfad = t / (std::to_string(b) + "x" + std::to_string(h) + ".jpg");
    testhilfe::schreiben(pfad, daten ? std::string(daten->begin(), daten->end()) : std::string());
    return pfad;
}

// Cuts `zeile` along the literal parts of `muster`, each "{}" taking the text up to the next
// literal part; the pieces are numbered from 1. Nothing when the line does not fit.
std::optional<std::vector<std::string>> zerlegen(std::string_view zeile, std::string_view muster) {
    std::vector<std::string> teile{""};
    std::size_t pos = 0;
    while (!muster.empty()) {
        const std::size_t platz = muster.find("{}");
        const std::string_view fest = muster.substr(0, platz);
        if (zeile.substr(pos, fest.size()) != fest) return std::nullopt;
        pos += fest.size();
        if (platz == std::string_view::npos) break;
        muster.remove_prefix(platz + 2);
        const std::string_view naechstes = muster.substr(0, muster.find("{}"));
        const std::size_t ende = naechstes.empty() ? zeile.size() : zeile.find(naechstes, pos);
        if (ende == std::string_view::npos) return std::nullopt;
        teile.emplace_back(zeile.substr(pos, ende - pos));
        pos = ende;
    }
    if (pos != zeile.size()) return std::nullopt;
    return teile;
}

bool ganzzahl(std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A real number with `stellen` decimals as printed: optional minus, digits, point, digits; or NaN.
bool dezimal(std::string_view t, std::size_t stellen, bool nan_erlaubt = false) {
    if (nan_erlaubt && t == "NaN") return true;
    if (t.starts_with('-')) t.remove_prefix(1);
    const std::size_t punkt = t.find('.');
    return punkt != std::string_view::npos && ganzzahl(t.substr(0, punkt)) &&
           t.size() - punkt - 1 == stellen && ganzzahl(t.substr(punkt + 1));
}

// A duration in the largest unit with a whole count: below 1000 in every unit but seconds, the
// rest down to the nanosecond without trailing zeros.
bool dauer_gueltig(std::string_view text) {
    const std::size_t einheit = text.find_first_not_of("0123456789.");
    if (einheit == std::string_view::npos) return false;
    const std::string_view zahl = text.substr(0, einheit);
    const std::string_view name = text.substr(einheit);
    const std::size_t punkt = zahl.find('.');
    const std::string_view vorne = zahl.substr(0, punkt);
    const std::string_view rest =
        punkt == std::string_view::npos ? std::string_view{} : zahl.substr(punkt + 1);
    if (!ganzzahl(vorne) ||
        (punkt != std::string_view::npos && (!ganzzahl(rest) || rest.back() == '0')))
        return false;
    const unsigned long ganz = std::stoul(std::string(vorne));
    if (name == "s") return ganz >= 1 && rest.size() <= 9;
    if (name == "ms") return ganz >= 1 && ganz < 1000 && rest.size() <= 6;
    if (name == "\u00b5s") return ganz >= 1 && ganz < 1000 && rest.size() <= 3;
    return name == "ns" && ganz < 1000 && rest.empty();
}

// The report line of `probe` with every number in its printed form; pieces numbered from 1:
// path, width, height, q_orig, the subsampling pair, prog, q, the two sizes, the saving, ganz,
// the four durations (13, 14, 16, 17) and the number of trials (15).
std::optional<std::vector<std::string>> kopf(const std::string& zeile) {
    auto m =
        zerlegen(zeile,
                 "{}: {}x{} q_orig={} sub=({}, {}) prog={} | q={} {}KB -> {}KB ({}%) | ganz={} | "
                 "lesen {} suche {} ({} Proben) schreiben {} ganz {}");
    if (!m) return std::nullopt;
    const auto& t = *m;
    for (const std::size_t i : {2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 15u})
        if (!ganzzahl(t[i])) return std::nullopt;
    for (const std::size_t i : {13u, 14u, 16u, 17u})
        if (!dauer_gueltig(t[i])) return std::nullopt;
    if ((t[7] != "true" && t[7] != "false") || !dezimal(t[11], 1) || !dezimal(t[12], 1, true))
        return std::nullopt;
    return m;
}

// A trial line: the quality right-aligned in three places, then the two scores with one decimal.
bool probezeile(const std::string& zeile, int& q) {
    const auto m = zerlegen(zeile, "   q={} min={} mittel={}");
    if (!m || (*m)[1].size() != 3) return false;
    const std::string_view feld = (*m)[1];
    const std::string_view zahl = feld.substr(feld.find_first_not_of(' '));
    if (!ganzzahl(zahl) || zahl.starts_with('0') || !dezimal((*m)[2], 1, true) ||
        !dezimal((*m)[3], 1, true))
        return false;
    q = std::stoi(std::string(zahl));
    return true;
}

TEST(Probe, BerichtAufEinemFoto) {
    testhilfe::TempOrdner t;
    const std::string ziel = t / "aus.jpg";
    const auto l = starten({P, "probe", BLUME, "80", "85", ziel});
    ASSERT_EQ(l.status, 0) << l.fehler;
    EXPECT_EQ(l.fehler, "");
    const auto z = zeilen(l.aus);
    ASSERT_GE(z.size(), 2u);
    const auto k = kopf(z[0]);
    ASSERT_TRUE(k) << z[0];
    const auto& m = *k;
    EXPECT_EQ(m[1], BLUME);
    EXPECT_EQ(m[2], "510");
    EXPECT_EQ(m[3], "532");
    EXPECT_EQ(m[4], "85");
    EXPECT_EQ(m[5], "1");
    EXPECT_EQ(m[6], "1");
    EXPECT_EQ(m[7], "false");
    const int q = std::stoi(m[8]);
    EXPECT_GE(q, 40);
    EXPECT_LE(q, 85);
    EXPECT_EQ(m[9], "63"); // 64,780 bytes

    // The output file holds the encoded bytes that the sizes and the score describe.
    const std::string aus = testhilfe::lesen(ziel);
    EXPECT_EQ(std::stoi(m[10]), static_cast<int>(std::lround(aus.size() / 1024.0)));
    char prozent[32];
    std::snprintf(prozent, sizeof prozent, "%.1f", (1.0 - aus.size() / 64780.0) * 100);
    EXPECT_EQ(m[11], prozent);
    const auto v = starten({P, "vergleich", BLUME, ziel});
    ASSERT_EQ(v.status, 0);
    EXPECT_NEAR(std::stod(m[12]), std::stod(v.aus), 0.051);
    const auto gelesen =
        jpeg::lesen(std::span(reinterpret_cast<const std::uint8_t*>(aus.data()), aus.size()));
    ASSERT_TRUE(gelesen);
    EXPECT_FALSE(gelesen->kopf.progressiv);
    EXPECT_EQ(gelesen->kopf.abtastung, (jpeg::Abtastung{1, 1}));

    // One line per trial; the first at the source's quality, and q is one that was tried.
    ASSERT_EQ(std::stoul(m[15]), z.size() - 1);
    EXPECT_LE(z.size() - 1, 7u);
    bool getroffen = false;
    for (std::size_t i = 1; i < z.size(); ++i) {
        int qp = 0;
        ASSERT_TRUE(probezeile(z[i], qp)) << z[i];
        if (i == 1) {
            EXPECT_EQ(z[i].substr(0, 8), "   q= 85");
        }
        if (qp == q) {
            getroffen = true;
            const auto p = zerlegen(z[i], "   q={} min={} mittel={}");
            EXPECT_GE(std::stod((*p)[2]), 80.0);
            EXPECT_GE(std::stod((*p)[3]), 85.0);
        }
    }
    EXPECT_TRUE(getroffen || q == 85);
}

// A 128 x 128 crop of the flower photo saved at quality 85: photo content, so that the default
// targets end the search between its bounds, and small, so that each of the many runs is quick.
std::string kleine_blume(const testhilfe::TempOrdner& t) {
    const std::string daten = testhilfe::lesen(BLUME);
    const auto g =
        jpeg::lesen(std::span(reinterpret_cast<const std::uint8_t*>(daten.data()), daten.size()));
    EXPECT_TRUE(g);
    if (!g) return {};
    std::vector<std::uint8_t> pixel;
    for (std::size_t y = 200; y < 328; ++y) {
        const auto zeile =
            g->bild.bytes().begin() + static_cast<std::ptrdiff_t>((y * g->bild.breite() + 190) * 3);
        pixel.insert(pixel.end(), zeile, zeile + 128 * 3);
    }
    const auto kodiert = jpeg::schreiben(bild::Ansicht(pixel, 128, 128, bild::Kanaele::rgb),
                                         {85, {1, 1}, false}, {});
    EXPECT_TRUE(kodiert);
    const std::string pfad = t / "blume128.jpg";
    testhilfe::schreiben(pfad,
                         kodiert ? std::string(kodiert->begin(), kodiert->end()) : std::string());
    return pfad;
}

TEST(Probe, ZieleAusDenArgumenten) {
    // The trials alone tell which targets were read: "q=40" after an easy pair, one trial
    // after an impossible one, and the defaults 80 and 85 for anything that is not a number.
    testhilfe::TempOrdner t;
    const std::string bild = kleine_blume(t);
    const auto proben = [&](std::vector<std::string> ziele) {
        std::vector<std::string> args{P, "probe", bild};
        args.insert(args.end(), ziele.begin(), ziele.end());
        const auto l = starten(args);
        EXPECT_EQ(l.status, 0) << l.fehler;
        auto z = zeilen(l.aus);
        if (!z.empty()) z.erase(z.begin());
        return z;
    };
    const auto standard = proben({});
    // Neither the easy nor the impossible outcome, so that other defaults would show.
    ASSERT_GT(standard.size(), 1u);
    ASSERT_NE(standard.back().substr(0, 8), "   q= 40");
    EXPECT_EQ(proben({"80", "85"}), standard);
    for (const auto& ungueltig : std::vector<std::vector<std::string>>{{"abc"},
                                                                       {"abc", "x"},
                                                                       {" 80", "85 "},
                                                                       {"0x10", "1e"},
                                                                       {".", "e5"},
                                                                       {"nan(1)", "++1"},
                                                                       {"", "-"}})
        EXPECT_EQ(proben(ungueltig), standard) << ungueltig[0] << "|" << ungueltig[1];

    for (const auto& leicht : std::vector<std::vector<std::string>>{
             {"-inf", "-INFINITY"}, {"-1e400", "-5."}, {"+.5E1", "0"}, {"5.e-1", "-0"}}) {
        const auto z = proben(leicht);
        ASSERT_EQ(z.size(), 7u) << leicht[0];
        EXPECT_EQ(z.back().substr(0, 8), "   q= 40") << leicht[0];
    }
    for (const auto& unmoeglich : std::vector<std::vector<std::string>>{
             {"inf", "0"}, {"NaN", "0"}, {"0", "1e2"}, {"-Inf", "nAn"}}) {
        const auto z = proben(unmoeglich);
        ASSERT_EQ(z.size(), 1u) << unmoeglich[0];
        EXPECT_EQ(z[0], standard[0]); // the trial at the highest quality
    }
}

TEST(Probe, KeinJpegIstNichtBearbeitet) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "text.jpg", "nur Text\n");
    const auto l = starten({P, "probe", t / "text.jpg"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, t / "text.jpg" + ": nicht bearbeitet (KeinJpeg)\n");
    EXPECT_EQ(l.fehler, "");
    // The path is printed as typed, relative as it came.
    const auto r = starten({P, "probe", "./text.jpg"}, {}, -1, t.pfad());
    EXPECT_EQ(r.aus, "./text.jpg: nicht bearbeitet (KeinJpeg)\n");
}

TEST(Probe, GeordneteHalte) {
    testhilfe::TempOrdner t;
    const auto fehlt = starten({P, "probe", t / "fehlt.jpg"});
    EXPECT_EQ(fehlt.status, 101);
    EXPECT_EQ(fehlt.aus, "");
    EXPECT_EQ(fehlt.fehler, "lesbar: No such file or directory\n");

    // An output file in a missing folder stops before any report line.
    const auto ordner = starten({P, "probe", BLUME, "80", "85", t / "nicht/da.jpg"});
    EXPECT_EQ(ordner.status, 101);
    EXPECT_EQ(ordner.aus, "");
    EXPECT_NE(ordner.fehler.find("No such file or directory"), std::string::npos) << ordner.fehler;
    EXPECT_FALSE(std::filesystem::exists(t / "nicht"));

    // A report that cannot be written is a stop too (the output file is still written).
    const auto voll = starten({"/bin/sh", "-c", "exec \"$0\" probe \"$1\" 80 85 \"$2\" >/dev/full",
                               P, BLUME, t / "voll.jpg"});
    EXPECT_EQ(voll.status, 101);
    EXPECT_NE(voll.fehler, "");
    EXPECT_TRUE(std::filesystem::exists(t / "voll.jpg"));
    const auto vergleich =
        starten({"/bin/sh", "-c", "exec \"$0\" vergleich \"$1\" \"$1\" >/dev/full", P, BLUME});
    EXPECT_EQ(vergleich.status, 101);
    EXPECT_NE(vergleich.fehler, "");
}

// The 16-megapixel limit itself is a unit test of suche::ganz_bewerten (an image that large
// takes seconds to encode); here the report shows 100 for sides below 8 pixels and a real score.
TEST(Probe, GanzesBildNurBis16Megapixel) {
    testhilfe::TempOrdner t;
    struct Fall {
        std::size_t b, h;
        std::string ganz;
    };
    for (const Fall& f : {Fall{7, 100, "100.0"}, Fall{100, 7, "100.0"}, Fall{300, 200, ""}}) {
        const std::string pfad = graues_jpeg(t, f.b, f.h);
        const auto l = starten({P, "probe", pfad});
        ASSERT_EQ(l.status, 0) << l.fehler;
        const auto z = zeilen(l.aus);
        ASSERT_FALSE(z.empty());
        const auto k = kopf(z[0]);
        ASSERT_TRUE(k) << z[0];
        const auto& m = *k;
        if (f.ganz.empty()) {
            EXPECT_NE(m[12], "NaN") << f.b << "x" << f.h;
            EXPECT_GT(std::stod(m[12]), 50.0);
        } else {
            EXPECT_EQ(m[12], f.ganz) << f.b << "x" << f.h;
        }
        EXPECT_EQ(m[5], "1"); // gray: the codec reports no subsampling
    }
}

TEST(Vergleich, Werte) {
    const std::string grau = FOTOS + "c2pa-gray-tampered.jpg"; // 1024 x 683, gray
    const std::string farbe = FOTOS + "c2pa-ribbons.jpg";      // 1024 x 683, colour

    EXPECT_EQ(starten({P, "vergleich", BLUME, BLUME}).aus, "100.00\n");
    EXPECT_EQ(
        starten({P, "vergleich", FOTOS + "tiny-1x1-exif-xmp.jpg", FOTOS + "tiny-1x1-exif-xmp.jpg"})
            .aus,
        "100.00\n");
    for (const auto& [a, b] : {std::pair{grau, farbe}, std::pair{farbe, grau}}) {
        const auto l = starten({P, "vergleich", a, b});
        EXPECT_EQ(l.status, 0) << l.fehler;
        ASSERT_TRUE(l.aus.ends_with('\n')) << l.aus;
        EXPECT_TRUE(dezimal(std::string_view(l.aus).substr(0, l.aus.size() - 1), 2)) << l.aus;
        EXPECT_LT(std::stod(l.aus), 100.0);
    }
    // The first file is the reference: the score is not symmetric.
    EXPECT_NE(starten({P, "vergleich", grau, farbe}).aus,
              starten({P, "vergleich", farbe, grau}).aus);
}

TEST(Vergleich, GeordneteHalte) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "text.jpg", "kein Bild");
    struct Fall {
        std::vector<std::string> args;
        int status;
        std::string fehler;
    };
    for (const Fall& f : std::initializer_list<Fall>{
             {{P, "vergleich", BLUME, FOTOS + "vips-orientation6.jpg"},
              101,
              "gleiche Größe: 510x532 und 308x231\n"},
             {{P, "vergleich", BLUME, t / "text.jpg"}, 101, "JPEG\n"},
             {{P, "vergleich", t / "text.jpg", BLUME}, 101, "JPEG\n"},
             {{P, "vergleich", BLUME, t / "fehlt.jpg"}, 101, "lesbar: No such file or directory\n"},
             {{P, "vergleich", t / "fehlt.jpg", BLUME}, 101, "lesbar: No such file or directory\n"},
             // The first file is read before the second name is looked for.
             {{P, "vergleich", t / "fehlt.jpg"}, 101, "lesbar: No such file or directory\n"},
             {{P, "vergleich", BLUME}, 2, ""},
             {{P, "vergleich"}, 2, ""},
         }) {
        const auto l = starten(f.args);
        EXPECT_EQ(l.status, f.status) << f.args.size() << " " << f.fehler;
        EXPECT_EQ(l.aus, "");
        if (f.status == 2) {
            EXPECT_EQ(l.fehler.rfind("Aufruf: quorvanta-kern", 0), 0u);
        } else {
            EXPECT_EQ(l.fehler, f.fehler);
        }
    }
}

} // namespace
