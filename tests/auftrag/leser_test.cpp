// The job reader against the conformance corpus (tests/daten/auftrag/cases.jsonl): every job
// text with the exact error text and position, or a dump of every field read.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "auftrag/auftrag.h"
#include "auftrag/ereignisse.h"

namespace {

using auftrag::Auftrag;

// ---- a minimal reader for the corpus lines: {"id": "...", "job": "...", "expect": "..."} ----
void utf8(std::string& aus, std::uint32_t cp) {
    if (cp < 0x80) {
        aus += static_cast<char>(cp);
    } else if (cp < 0x800) {
        aus += static_cast<char>(0xC0 | (cp >> 6));
        aus += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        aus += static_cast<char>(0xE0 | (cp >> 12));
        aus += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        aus += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        aus += static_cast<char>(0xF0 | (cp >> 18));
        aus += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        aus += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        aus += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string feld(const std::string& zeile, const std::string& name) {
    std::size_t i = zeile.find("\"" + name + "\": \"");
    if (i == std::string::npos) return {};
    i += name.size() + 5;
    std::string aus;
    auto hex = [&](std::size_t at) {
        return static_cast<std::uint32_t>(std::stoul(zeile.substr(at, 4), nullptr, 16));
    };
    while (zeile[i] != '"') {
        if (zeile[i] != '\\') {
            aus += zeile[i++];
            continue;
        }
        const char e = zeile[i + 1];
        i += 2;
        switch (e) {
            case 'n':
                aus += '\n';
                break;
            case 't':
                aus += '\t';
                break;
            case 'r':
                aus += '\r';
                break;
            case 'b':
                aus += '\b';
                break;
            case 'f':
                aus += '\f';
                break;
            case 'u': {
                std::uint32_t cp = hex(i);
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && zeile.compare(i, 2, "\\u") == 0) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex(i + 2) - 0xDC00);
                    i += 6;
                }
                utf8(aus, cp);
                break;
            }
            default:
                aus += e;
        }
    }
    return aus;
}

// ---- the dump of a read job ----------------------------------------------------------------
std::string text(std::string_view s) {
    std::string aus = "\"";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"') aus += "\\\"";
        else if (c == '\\') aus += "\\\\";
        else if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            aus += buf;
        } else aus += c;
    }
    return aus + "\"";
}

template <class F>
std::string gleit(F f) {
    using Bits = std::conditional_t<sizeof(F) == 8, std::uint64_t, std::uint32_t>;
    std::string wert;
    if (std::isinf(f)) {
        wert = f < 0 ? "-inf" : "inf";
    } else {
        char buf[64];
        auto [ende, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
        std::string s(buf, ende);
        const auto e = s.find('e');
        int exp = std::stoi(s.substr(e + 1));
        wert = s.substr(0, e) + "e" + std::to_string(exp);
    }
    char bits[32];
    std::snprintf(bits, sizeof bits, sizeof(F) == 8 ? "0x%016llx" : "0x%08llx",
                  static_cast<unsigned long long>(std::bit_cast<Bits>(f)));
    return wert + " (" + bits + ")";
}

template <std::size_t N, class E>
std::string name(const std::array<const char*, N>& namen, E e) {
    return namen[static_cast<std::size_t>(e)];
}

std::string dump(const Auftrag& a) {
    static constexpr std::array<const char*, 3> zielart{"daneben", "ordner", "ersetzen"};
    static constexpr std::array<const char*, 2> originale{"papierkorb", "loeschen"};
    static constexpr std::array<const char*, 6> grenze{"voll",   "lange_kante", "kurze_kante",
                                                       "breite", "hoehe",       "beide_kanten"};
    static constexpr std::array<const char*, 4> art{"alle", "ohne_ort", "ohne_ort_kamera",
                                                    "nur_copyright"};
    static constexpr std::array<const char*, 2> dateidatum{"original", "heute"};
    static constexpr std::array<const char*, 3> umbenennen{"keine", "vor", "nach"};
    static constexpr std::array<const char*, 2> nachweis{"behalten", "optimieren"};
    static constexpr std::array<const char*, 9> stelle{"oben_links",  "oben",  "oben_rechts",
                                                       "links",       "mitte", "rechts",
                                                       "unten_links", "unten", "unten_rechts"};
    auto opt = [](const std::optional<std::string>& s) {
        return s ? text(*s) : std::string("none");
    };
    std::ostringstream o;
    o << "OK\nquellen.len=" << a.quellen.size();
    for (std::size_t i = 0; i < a.quellen.size(); ++i)
        o << "\nquellen[" << i << "]=" << text(a.quellen[i]);
    o << "\nziel.art=" << name(zielart, a.ziel.art) << "\nziel.ordner=" << opt(a.ziel.ordner)
      << "\nziel.originale=" << name(originale, a.ziel.originale)
      << "\ngroessen.len=" << a.groessen.size();
    for (std::size_t i = 0; i < a.groessen.size(); ++i) {
        const auto& g = a.groessen[i];
        o << "\ngroessen[" << i << "].name=" << text(g.name) << "\ngroessen[" << i
          << "].grenze=" << name(grenze, g.grenze) << "\ngroessen[" << i << "].px=" << g.px
          << "\ngroessen[" << i << "].px2=" << (g.px2 ? std::to_string(*g.px2) : "none");
    }
    o << "\nmetadaten.art=" << name(art, a.metadaten.art)
      << "\nmetadaten.name=" << opt(a.metadaten.name)
      << "\nmetadaten.copyright=" << opt(a.metadaten.copyright)
      << "\ndateidatum=" << name(dateidatum, a.dateidatum)
      << "\numbenennen=" << name(umbenennen, a.umbenennen)
      << "\numbenennen_text=" << text(a.umbenennen_text);
    if (!a.wasserzeichen) {
        o << "\nwasserzeichen=none";
    } else {
        const auto& w = *a.wasserzeichen;
        o << "\nwasserzeichen.text=" << text(w.text) << "\nwasserzeichen.logo=" << opt(w.logo)
          << "\nwasserzeichen.weiss=" << (w.weiss ? "true" : "false")
          << "\nwasserzeichen.deckkraft=" << gleit(w.deckkraft)
          << "\nwasserzeichen.stelle=" << name(stelle, w.stelle)
          << "\nwasserzeichen.groesse=" << gleit(w.groesse);
    }
    o << "\ninhaltsnachweis=" << name(nachweis, a.inhaltsnachweis)
      << "\nersatz.len=" << a.ersatz.size();
    for (const auto& [k, v] : a.ersatz) o << "\nersatz[" << text(k) << "]=" << text(v);
    o << "\ngleichzeitig=" << a.gleichzeitig << "\nziel_minimum=" << gleit(a.ziel_minimum)
      << "\nziel_mittel=" << gleit(a.ziel_mittel);
    return o.str();
}

// The notations a reader may choose freely: the sign of a positive exponent inside
// "floating point `...`", and escapes other than \" and \\ inside a found string.
std::string frei(std::string s) {
    for (std::size_t i = s.find("floating point `"); i != std::string::npos;
         i = s.find("floating point `", i + 1)) {
        const std::size_t ende = s.find('`', i + 16);
        const std::size_t plus = s.find("e+", i);
        if (plus != std::string::npos && plus < ende) s.erase(plus + 1, 1);
    }
    if (s.starts_with("invalid type: string \"")) {
        std::string aus;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '"' && s[i + 1] != '\\') {
                aus += '?';
                i += s[i + 1] == 'u' ? s.find('}', i) - i : 1;
            } else {
                if (s[i] == '\\') aus += s[i++];
                aus += s[i];
            }
        }
        s = aus;
    }
    return s;
}

struct Fall {
    std::string id, job, erwartet;
};

std::vector<Fall> faelle() {
    std::ifstream ein(std::string(QK_DATEN) + "/auftrag/cases.jsonl");
    std::vector<Fall> aus;
    for (std::string zeile; std::getline(ein, zeile);)
        if (!zeile.empty())
            aus.push_back({feld(zeile, "id"), feld(zeile, "job"), feld(zeile, "expect")});
    return aus;
}

std::string ergebnis(const std::string& job) {
    auto r = auftrag::lesen(job);
    return r ? dump(*r) : r.error();
}

TEST(Leser, Konformitaetskorpus) {
    const auto alle = faelle();
    ASSERT_EQ(alle.size(), 1176u);
    int falsch = 0;
    for (const auto& f : alle) {
        // The float-reading group records the reference's rounding; we round correctly and
        // check those values separately below.
        if (f.id.starts_with("float-reading/")) continue;
        const std::string ist = ergebnis(f.job);
        if (ist != f.erwartet && frei(ist) != frei(f.erwartet)) {
            ++falsch;
            ADD_FAILURE() << f.id << "\n  job:      " << f.job << "\n  erwartet: " << f.erwartet
                          << "\n  ist:      " << ist;
        }
    }
    EXPECT_EQ(falsch, 0);
}

} // namespace

namespace {

using namespace std::string_literals;

std::uint64_t bits(double d) {
    return std::bit_cast<std::uint64_t>(d);
}
std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Numbers are rounded correctly from their decimal text, once, to the field's width.
TEST(Leser, ZahlenKorrektGerundet) {
    struct F64 {
        const char* zahl;
        std::uint64_t erwartet;
    };
    for (const auto& f : std::initializer_list<F64>{
             {"9007199254740993.0", 0x4340000000000000},
             {"9007199254740993", 0x4340000000000000},
             {"1.7562418690621321e-16", 0x3ca94f638c3311fe},
             {"8.9748e-182", 0x1a57d593c94996d5},
             {"2.2250738585072011e-308", 0x000fffffffffffff},
             {"1.7976931348623158e308", 0x7fefffffffffffff},
         }) {
        auto a = auftrag::lesen(std::string("{\"ziel_minimum\":") + f.zahl + "}");
        ASSERT_TRUE(a) << f.zahl << ": " << a.error();
        EXPECT_EQ(bits(a->ziel_minimum), f.erwartet) << f.zahl;
    }
    // The largest double written out as a 309-digit integer still rounds to it.
    auto gross = auftrag::lesen(
        "{\"ziel_mittel\":"
        "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
        "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
        "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
        "738177180919299881250404026184124858368}");
    ASSERT_TRUE(gross) << gross.error();
    EXPECT_EQ(bits(gross->ziel_mittel), 0x7fefffffffffffffu);

    auto f32 = [](const char* zahl) {
        auto a = auftrag::lesen(std::string("{\"wasserzeichen\":{\"deckkraft\":") + zahl + "}}");
        EXPECT_TRUE(a) << zahl;
        return a ? bits(a->wasserzeichen->deckkraft) : 0u;
    };
    EXPECT_EQ(f32("1.000000059604644775390625000001"), 0x3f800001u);
    EXPECT_EQ(f32("3.4028235677973366e38"), 0x7f7fffffu);
    EXPECT_EQ(f32("0.6"), bits(0.6f));
    EXPECT_EQ(f32("1e39"), bits(std::numeric_limits<float>::infinity()));

    EXPECT_EQ(
        auftrag::lesen("{\"gleichzeitig\":9007199254740993.0}").error(),
        "invalid type: floating point `9007199254740992.0`, expected usize at line 1 column 34");
}

// Event lines and the strings quoted in reader errors escape the same bytes differently: JSON
// for the events, the error texts' own form there. Each byte below is one where they differ.
TEST(Leser, GefundenerTextUndEreignisMaskiertJeNachForm) {
    const std::string roh = "\"\\\b\f\t\n\r\0\x01\x1f\x7f \xc3\xa4\xff"s;
    std::string json;
    auftrag::json_text(json, roh);
    EXPECT_EQ(json, R"("\"\\\b\f\t\n\r\u0000\u0001\u001f)"
                    "\x7f \xc3\xa4\xef\xbf\xbd\"");
    // The same bytes as a job string where a number belongs.
    const auto fehler = auftrag::lesen(
        "{\"gleichzeitig\":\"\\\"\\\\\\b\\f\\t\\n\\r\\u0000\\u0001\\u001f\\u007f \xc3\xa4\xff\"}");
    ASSERT_FALSE(fehler);
    EXPECT_EQ(fehler.error(), R"(invalid type: string "\"\\\u{8}\u{c}\t\n\r\0\u{1}\u{1f}\u{7f} )"
                              "\xc3\xa4\xff\", expected usize at line 1 column 60");
}

TEST(Leser, ErsatzVergleichtPfadeNachKomponenten) {
    auto a =
        auftrag::lesen(R"({"ersatz":{"d//a.heic":"1.jpg","d/./a.heic/":"2.jpg","./x":"3.jpg"}})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->ersatz.size(), 2u);
    ASSERT_NE(a->ersatz_fuer("d/a.heic"), nullptr);
    EXPECT_EQ(*a->ersatz_fuer("d/a.heic"), "2.jpg");
    EXPECT_EQ(a->ersatz_fuer("x"), nullptr); // a leading "./" is a component of its own
    ASSERT_NE(a->ersatz_fuer(".//x"), nullptr);
    // Name and value both with escapes: the name is not the value read after it.
    auto maskiert = auftrag::lesen(R"({"ersatz":{"d/\u00e4.heic":"x\n.jpg"}})");
    ASSERT_TRUE(maskiert) << maskiert.error();
    ASSERT_NE(maskiert->ersatz_fuer("d/\xc3\xa4.heic"), nullptr);
    EXPECT_EQ(*maskiert->ersatz_fuer("d/\xc3\xa4.heic"), "x\n.jpg");
    EXPECT_EQ(auftrag::pfad_komponenten("/."), "/");
    EXPECT_EQ(auftrag::pfad_komponenten("./"), ".");
    EXPECT_EQ(auftrag::pfad_komponenten("a/../b"), "a/../b");
}

// Hostile job texts end with an error text, never a crash or a deep recursion. Long texts are
// read in linear time: a step quadratic in the length would not finish at these sizes (the
// reader's speed on 100 MiB is measured by bench/auftrag/leser_bench).
TEST(Leser, FeindlicheTexte) {
    const std::string tief = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_TRUE(auftrag::lesen(tief));
    const std::string offen = "{\"x\":" + std::string(200000, '{');
    EXPECT_EQ(auftrag::lesen(offen).error(), "key must be a string at line 1 column 7");

    constexpr std::size_t lang = 4u << 20;
    const std::string anfang = "{\"umbenennen_text\":\"";
    std::string riesig = anfang + std::string(lang, 'a') + "\"}";
    auto a = auftrag::lesen(riesig);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->umbenennen_text.size(), lang);
    // Escapes only, so every character takes the slow path.
    std::string maskiert = anfang;
    for (std::size_t k = 0; k < lang / 6; ++k) maskiert += "\\u00e4";
    a = auftrag::lesen(maskiert + "\"}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->umbenennen_text.size(), lang / 6 * 2);
    // Cut off: the error's column counts the whole line.
    riesig.resize(riesig.size() - 2);
    EXPECT_EQ(auftrag::lesen(riesig).error(),
              "EOF while parsing a string at line 1 column " + std::to_string(riesig.size()));

    const std::string mit_null("{\"quellen\":[\"a\0b\"]}", 19);
    EXPECT_EQ(
        auftrag::lesen(mit_null).error(),
        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15");
    EXPECT_FALSE(auftrag::lesen("\xff\xfe{}"));
}

} // namespace

namespace {

// A NUL byte can begin no token, so wherever it stands outside a string the reader stops at it
// with the error of that place, never later.
TEST(Leser, NulStattEinesTokens) {
    struct F {
        std::string_view job, erwartet;
    };
    using namespace std::string_view_literals;
    for (const F& f : std::initializer_list<F>{
             {"{\"quellen\":[\"a\",\0]}"sv, "expected value at line 1 column 17"},
             {"{\"quellen\":[\0]}"sv, "expected value at line 1 column 13"},
             {"{\"ziel\":{\"art\":\"ordner\",\0}}"sv, "key must be a string at line 1 column 25"},
             {"{\"ziel\":{\0}}"sv, "key must be a string at line 1 column 10"},
             {"{\"quellen\":[],\0}"sv, "key must be a string at line 1 column 15"},
             {"{\0}"sv, "key must be a string at line 1 column 2"},
             {"[\0]"sv, "expected value at line 1 column 2"},
             {"[[],\0]"sv, "expected value at line 1 column 5"},
             {"[[],{},\0]"sv, "expected value at line 1 column 8"},
             {"{\"ziel\":[\"ordner\",\0]}"sv, "expected value at line 1 column 19"},
             {"{\"groessen\":[{\"grenze\":\"voll\"},\0]}"sv, "expected value at line 1 column 32"},
             {"{\"groessen\":[[\"Web\",\0]]}"sv, "expected value at line 1 column 21"},
             {"{\"ersatz\":{\"a\":\"b\",\0}}"sv, "key must be a string at line 1 column 20"},
             {"{\"x\":[1,\0]}"sv, "expected value at line 1 column 9"},
             {"{\"x\":{\"a\":1,\0}}"sv, "key must be a string at line 1 column 13"},
             {"{\"quellen\":[]\0}"sv, "expected `,` or `}` at line 1 column 14"},
             {"{\"quellen\":[\"a\"\0]}"sv, "expected `,` or `]` at line 1 column 16"},
             {"{\"gleichzeitig\":\0}"sv, "expected value at line 1 column 17"},
             {"{\"dateidatum\":\0}"sv, "expected value at line 1 column 15"},
             {"{\"quellen\"\0:[]}"sv, "expected `:` at line 1 column 11"},
             {"{}\0"sv, "trailing characters at line 1 column 3"},
         }) {
        auto a = auftrag::lesen(f.job);
        ASSERT_FALSE(a) << "job of " << f.job.size() << " bytes read";
        EXPECT_EQ(a.error(), f.erwartet);
    }
}

// The position of the byte at `pos` as the reader writes it: " at line L column C".
std::string position(std::string_view text, std::size_t pos) {
    std::size_t zeile = 1, anfang = 0;
    for (std::size_t k = 0; k < pos; ++k)
        if (text[k] == '\n') {
            ++zeile;
            anfang = k + 1;
        }
    return " at line " + std::to_string(zeile) + " column " + std::to_string(pos - anfang);
}

// Every job text of the corpus that reads, with a NUL byte put in at every place: the text up to
// the NUL is a valid beginning, so the error lies at the NUL (just past it, or at it where the
// reader reports before the byte), whatever the place. Inside a Unicode escape the error lies
// just past the escape's four characters.
TEST(Leser, NulUeberallBeimNul) {
    int geprueft = 0;
    for (const auto& f : faelle()) {
        if (!f.erwartet.starts_with("OK") || f.job.size() > 2000) continue;
        for (std::size_t p = 0; p <= f.job.size(); ++p) {
            std::string job = f.job;
            job.insert(p, 1, '\0');
            auto a = auftrag::lesen(job);
            ASSERT_FALSE(a) << f.id << " with NUL at " << p;
            const std::string& e = a.error();
            bool beim_nul = e.ends_with(position(job, p + 1)) || e.ends_with(position(job, p));
            for (std::size_t k = 2; k <= 4 && e.starts_with("invalid escape"); ++k)
                beim_nul = beim_nul || e.ends_with(position(job, p + k));
            EXPECT_TRUE(beim_nul) << f.id << " with NUL at " << p << ": " << e;
            ++geprueft;
        }
    }
    EXPECT_GT(geprueft, 10000);
}

} // namespace
