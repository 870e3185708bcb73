// The job file reader: a small recursive-descent JSON reader bound directly to the job's
// records. The application shows its error texts to the user, so texts and positions are
// fixed exactly; every step below keeps the position rules of those texts.
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "auftrag/auftrag.h"
#include "leser.h"
#include "maskieren.h"
#include "text/text.h"

namespace auftrag {
namespace {

using groesse::Grenze;
using groesse::Groesse;
using metadaten::Art;
using metadaten::Einstellung;
using wasserzeichen::Stelle;
using wasserzeichen::Wasserzeichen;

constexpr std::array<std::string_view, 3> NAMEN_ZIELART{"daneben", "ordner", "ersetzen"};
constexpr std::array<std::string_view, 2> NAMEN_ORIGINALE{"papierkorb", "loeschen"};
constexpr std::array<std::string_view, 2> NAMEN_DATEIDATUM{"original", "heute"};
constexpr std::array<std::string_view, 3> NAMEN_UMBENENNEN{"keine", "vor", "nach"};
constexpr std::array<std::string_view, 2> NAMEN_INHALTSNACHWEIS{"behalten", "optimieren"};
constexpr std::array<std::string_view, 6> NAMEN_GRENZE{"voll",   "lange_kante", "kurze_kante",
                                                       "breite", "hoehe",       "beide_kanten"};
constexpr std::array<std::string_view, 4> NAMEN_ART{"alle", "ohne_ort", "ohne_ort_kamera",
                                                    "nur_copyright"};
constexpr std::array<std::string_view, 9> NAMEN_STELLE{"oben_links",  "oben",  "oben_rechts",
                                                       "links",       "mitte", "rechts",
                                                       "unten_links", "unten", "unten_rechts"};

constexpr std::string_view EOF_WERT = "EOF while parsing a value";
constexpr std::string_view EOF_LISTE = "EOF while parsing a list";
constexpr std::string_view EOF_OBJEKT = "EOF while parsing an object";
constexpr std::string_view EOF_TEXT = "EOF while parsing a string";
constexpr std::string_view ERWARTET_WERT = "expected value";
constexpr std::string_view UNGUELTIGE_ZAHL = "invalid number";

// A number as read: its kind decides the error texts, its text the exact float value.
struct Zahl {
    enum class Art { u64, i64, f64 } art = Art::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::size_t anfang = 0, ende = 0; // the number's text, sign included
};

class Leser {
public:
    explicit Leser(std::string_view text) : t_(text) {}

    // The first error with its byte position; set exactly once.
    std::string fehler_text;
    std::size_t fehler_pos = 0;

    [[nodiscard]] bool auftrag(Auftrag& a);
    [[nodiscard]] bool ende() {
        if (leer() >= 0) return peek_fehler("trailing characters");
        return true;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;

    // ---- characters and errors -------------------------------------------------------
    [[nodiscard]] int peek() const {
        return i_ < t_.size() ? static_cast<unsigned char>(t_[i_]) : -1;
    }
    [[nodiscard]] int leer() { // skips JSON white space, returns the next byte or -1
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                return static_cast<unsigned char>(c);
            ++i_;
        }
        return -1;
    }
    bool fehler_bei(std::string text, std::size_t pos) {
        fehler_text = std::move(text);
        fehler_pos = pos;
        return false;
    }
    // An error noticed after the offending byte was taken: the position is where reading stands.
    bool fehler(std::string_view text) { return fehler_bei(std::string(text), i_); }
    // An error noticed on the byte not yet taken: the position lies just past it.
    bool peek_fehler(std::string_view text) {
        return fehler_bei(std::string(text), std::min(t_.size(), i_ + 1));
    }

    [[nodiscard]] bool ident(std::string_view rest) {
        for (const char c : rest) {
            if (i_ >= t_.size()) return fehler(EOF_WERT);
            if (t_[i_++] != c) return fehler("expected ident");
        }
        return true;
    }

    // ---- strings ----------------------------------------------------------------------
    [[nodiscard]] bool hex4(std::uint16_t& n) {
        if (t_.size() - i_ < 4) {
            i_ = t_.size();
            return fehler(EOF_TEXT);
        }
        unsigned wert = 0;
        bool gut = true;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[i_ + k];
            unsigned d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else {
                gut = false;
                d = 0;
            }
            wert = wert * 16 + d;
        }
        i_ += 4;
        if (!gut) return fehler("invalid escape");
        n = static_cast<std::uint16_t>(wert);
        return true;
    }

    [[nodiscard]] bool unicode_escape(std::string& aus) {
        std::uint16_t n = 0;
        if (!hex4(n)) return false;
        if (n >= 0xDC00 && n <= 0xDFFF) return fehler("lone leading surrogate in hex escape");
        if (n < 0xD800 || n > 0xDBFF) {
            text::utf8_anhaengen(aus, n);
            return true;
        }
        // A high surrogate must be followed by the escape of a low one.
        for (const char erwartet : {'\\', 'u'}) {
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            if (t_[i_++] != erwartet) return fehler("unexpected end of hex escape");
        }
        std::uint16_t n2 = 0;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fehler("lone leading surrogate in hex escape");
        text::utf8_anhaengen(aus,
                             ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        return true;
    }

    // Reads a string whose opening quote has been taken.
    [[nodiscard]] bool text(std::string& aus) {
        aus.clear();
        for (;;) {
            std::size_t j = i_;
            while (j < t_.size() && t_[j] != '"' && t_[j] != '\\' &&
                   static_cast<unsigned char>(t_[j]) >= 0x20)
                ++j;
            aus.append(t_.substr(i_, j - i_));
            i_ = j;
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            const char c = t_[i_++];
            if (c == '"') return true;
            if (c != '\\')
                return fehler("control character (\\u0000-\\u001F) found while parsing a string");
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            switch (t_[i_++]) {
                case '"':
                    aus += '"';
                    break;
                case '\\':
                    aus += '\\';
                    break;
                case '/':
                    aus += '/';
                    break;
                case 'b':
                    aus += '\b';
                    break;
                case 'f':
                    aus += '\f';
                    break;
                case 'n':
                    aus += '\n';
                    break;
                case 'r':
                    aus += '\r';
                    break;
                case 't':
                    aus += '\t';
                    break;
                case 'u':
                    if (!unicode_escape(aus)) return false;
                    break;
                default:
                    return fehler("invalid escape");
            }
        }
    }

    // Skips a string whose opening quote has been taken; its escapes need not form valid
    // characters, and a raw control character is reported at itself.
    [[nodiscard]] bool text_ueberspringen() {
        for (;;) {
            while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' &&
                   static_cast<unsigned char>(t_[i_]) >= 0x20)
                ++i_;
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            const char c = t_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c != '\\')
                return fehler("control character (\\u0000-\\u001F) found while parsing a string");
            ++i_;
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            switch (t_[i_++]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    std::uint16_t n = 0;
                    if (!hex4(n)) return false;
                    break;
                }
                default:
                    return fehler("invalid escape");
            }
        }
    }

    // ---- numbers ----------------------------------------------------------------------
    static bool ziffer(int c) { return c >= '0' && c <= '9'; }

    // Reads a number after its sign (taken when `positiv` is false); `anfang` is where the
    // number's text begins.
    [[nodiscard]] bool zahl(bool positiv, std::size_t anfang, Zahl& z) {
        z.anfang = anfang;
        if (i_ >= t_.size()) return fehler(EOF_WERT);
        const int erste = static_cast<unsigned char>(t_[i_++]);
        bool ganz = true;  // no fraction, no exponent
        bool passt = true; // the digits fit in 64 bits
        bool null_mantisse = erste == '0';
        std::uint64_t s = 0;
        if (erste == '0') {
            if (ziffer(peek())) return peek_fehler(UNGUELTIGE_ZAHL);
        } else if (erste >= '1' && erste <= '9') {
            s = static_cast<std::uint64_t>(erste - '0');
            while (ziffer(peek())) {
                const unsigned d = static_cast<unsigned>(peek() - '0');
                if (passt && (s > UINT64_MAX / 10 || (s == UINT64_MAX / 10 && d > UINT64_MAX % 10)))
                    passt = false;
                if (passt) s = s * 10 + d;
                ++i_;
            }
        } else {
            return fehler(UNGUELTIGE_ZAHL);
        }
        if (peek() == '.') {
            ganz = false;
            ++i_;
            if (!ziffer(peek())) return peek_fehler(peek() < 0 ? EOF_WERT : UNGUELTIGE_ZAHL);
            while (ziffer(peek())) {
                if (peek() != '0') null_mantisse = false;
                ++i_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ganz = false;
            ++i_;
            bool positiver_exp = true;
            if (peek() == '+') ++i_;
            else if (peek() == '-') {
                positiver_exp = false;
                ++i_;
            }
            if (i_ >= t_.size()) return fehler(EOF_WERT);
            const int e0 = static_cast<unsigned char>(t_[i_++]);
            if (!ziffer(e0)) return fehler(UNGUELTIGE_ZAHL);
            std::int32_t exp = e0 - '0';
            while (ziffer(peek())) {
                const int d = peek() - '0';
                ++i_;
                if (exp > INT32_MAX / 10 || (exp == INT32_MAX / 10 && d > INT32_MAX % 10)) {
                    // An exponent beyond 32 bits: infinity is refused, everything else is zero.
                    if (!null_mantisse && positiver_exp) return fehler("number out of range");
                    while (ziffer(peek())) ++i_;
                    z.ende = i_;
                    z.art = Zahl::Art::f64;
                    z.f = positiv ? 0.0 : -0.0;
                    return true;
                }
                exp = exp * 10 + d;
            }
        }
        z.ende = i_;
        if (ganz && passt) {
            if (positiv) {
                z.art = Zahl::Art::u64;
                z.u = s;
                return true;
            }
            // -0 and magnitudes beyond the signed range are floating-point numbers.
            if (s != 0 && s <= (std::uint64_t{1} << 63)) {
                z.art = Zahl::Art::i64;
                z.i = s == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(s);
                return true;
            }
        }
        z.art = Zahl::Art::f64;
        // strtod rounds correctly; the job text never depends on the locale (none is set).
        const std::string kopie(t_.substr(anfang, i_ - anfang));
        z.f = std::strtod(kopie.c_str(), nullptr);
        if (std::isinf(z.f)) return fehler("number out of range");
        return true;
    }

    float als_f32(const Zahl& z) const {
        switch (z.art) {
            case Zahl::Art::u64:
                return static_cast<float>(z.u);
            case Zahl::Art::i64:
                return static_cast<float>(z.i);
            case Zahl::Art::f64:
                break;
        }
        // Rounded once from the decimal text, not twice through a double.
        const std::string kopie(t_.substr(z.anfang, z.ende - z.anfang));
        if (z.f == 0.0) return static_cast<float>(z.f);
        return std::strtof(kopie.c_str(), nullptr);
    }

    // ---- what was found, for type errors -----------------------------------------------
    static std::string gleitkomma(double f) {
        if (f == 0.0) return std::signbit(f) ? "-0.0" : "0.0";
        char buf[64];
        auto [ende, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
        (void)ec;
        std::string_view sci(buf, static_cast<std::size_t>(ende - buf));
        const bool negativ = sci.front() == '-';
        if (negativ) sci.remove_prefix(1);
        const std::size_t epos = sci.find('e');
        std::string ziffern;
        for (const char c : sci.substr(0, epos))
            if (c != '.') ziffern += c;
        int exp10 = 0;
        std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(),
                        exp10);
        std::string aus = negativ ? "-" : "";
        const int stellen = static_cast<int>(ziffern.size());
        const int kk = exp10 + 1; // the value lies in [10^(kk-1), 10^kk)
        if (kk > 0 && kk <= 16) {
            if (stellen <= kk) {
                aus += ziffern + std::string(static_cast<std::size_t>(kk - stellen), '0') + ".0";
            } else {
                aus += ziffern.substr(0, static_cast<std::size_t>(kk)) + "." +
                       ziffern.substr(static_cast<std::size_t>(kk));
            }
        } else if (kk > -5 && kk <= 0) {
            aus += "0." + std::string(static_cast<std::size_t>(-kk), '0') + ziffern;
        } else {
            aus += ziffern.substr(0, 1);
            if (stellen > 1) aus += "." + ziffern.substr(1);
            aus += exp10 < 0 ? "e-" : "e+";
            aus += std::to_string(exp10 < 0 ? -exp10 : exp10);
        }
        return aus;
    }

    static std::string zahl_gefunden(const Zahl& z) {
        switch (z.art) {
            case Zahl::Art::u64:
                return "integer `" + std::to_string(z.u) + "`";
            case Zahl::Art::i64:
                return "integer `" + std::to_string(z.i) + "`";
            case Zahl::Art::f64:
                break;
        }
        return "floating point `" + gleitkomma(z.f) + "`";
    }

    static std::string text_gefunden(std::string_view s) {
        std::string aus = "string ";
        maskiert_anhaengen(aus, s, FEHLERTEXT);
        return aus;
    }

    bool typfehler(const std::string& gefunden, std::string_view erwartet, std::size_t pos) {
        return fehler_bei("invalid type: " + gefunden + ", expected " + std::string(erwartet), pos);
    }

    // A value of the wrong kind stands here: read it (arrays and objects are not entered)
    // and report what was found.
    bool falscher_typ(std::string_view erwartet) {
        std::string gefunden;
        switch (peek()) {
            case 'n':
                ++i_;
                if (!ident("ull")) return false;
                gefunden = "null";
                break;
            case 't':
                ++i_;
                if (!ident("rue")) return false;
                gefunden = "boolean `true`";
                break;
            case 'f':
                ++i_;
                if (!ident("alse")) return false;
                gefunden = "boolean `false`";
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                const std::size_t anfang = i_;
                const bool positiv = peek() != '-';
                if (!positiv) ++i_;
                Zahl z;
                if (!zahl(positiv, anfang, z)) return false;
                gefunden = zahl_gefunden(z);
                break;
            }
            case '"': {
                ++i_;
                std::string s;
                if (!text(s)) return false;
                gefunden = text_gefunden(s);
                break;
            }
            case '[':
                gefunden = "sequence";
                break;
            case '{':
                gefunden = "map";
                break;
            default:
                return peek_fehler(ERWARTET_WERT);
        }
        return typfehler(gefunden, erwartet, i_);
    }

    // ---- skipped values -----------------------------------------------------------------
    // Reads and drops any well-formed value, at any depth, without recursion.
    [[nodiscard]] bool ueberspringen() {
        std::string rahmen; // the open brackets
        for (;;) {
            int c = leer();
            if (c < 0) return peek_fehler(EOF_WERT);
            bool neu = false;
            switch (c) {
                case 'n':
                    ++i_;
                    if (!ident("ull")) return false;
                    break;
                case 't':
                    ++i_;
                    if (!ident("rue")) return false;
                    break;
                case 'f':
                    ++i_;
                    if (!ident("alse")) return false;
                    break;
                case '-':
                    ++i_;
                    if (!zahl_ueberspringen()) return false;
                    break;
                case '"':
                    ++i_;
                    if (!text_ueberspringen()) return false;
                    break;
                case '[':
                case '{':
                    rahmen += static_cast<char>(c);
                    ++i_;
                    neu = true;
                    break;
                default:
                    if (ziffer(c)) {
                        if (!zahl_ueberspringen()) return false;
                        break;
                    }
                    return peek_fehler(ERWARTET_WERT);
            }
            if (rahmen.empty()) return true;
            bool komma_erlaubt = !neu;
            // Close every container that ends here; stop at the next element or member.
            for (;;) {
                c = leer();
                const char r = rahmen.back();
                if (c == ',' && komma_erlaubt) {
                    ++i_;
                    break;
                }
                if ((c == ']' && r == '[') || (c == '}' && r == '{')) {
                    ++i_;
                    rahmen.pop_back();
                    if (rahmen.empty()) return true;
                    komma_erlaubt = true;
                    continue;
                }
                if (c < 0) return peek_fehler(r == '[' ? EOF_LISTE : EOF_OBJEKT);
                if (komma_erlaubt)
                    return peek_fehler(r == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                break;
            }
            if (rahmen.back() == '{') {
                c = leer();
                if (c < 0) return peek_fehler(EOF_OBJEKT);
                if (c != '"') return peek_fehler("key must be a string");
                ++i_;
                if (!text_ueberspringen()) return false;
                c = leer();
                if (c < 0) return peek_fehler(EOF_OBJEKT);
                if (c != ':') return peek_fehler("expected `:`");
                ++i_;
            }
        }
    }

    [[nodiscard]] bool zahl_ueberspringen() {
        const int c = i_ < t_.size() ? static_cast<unsigned char>(t_[i_++]) : -1;
        if (c == '0') {
            if (ziffer(peek())) return peek_fehler(UNGUELTIGE_ZAHL);
        } else if (c >= '1' && c <= '9') {
            while (ziffer(peek())) ++i_;
        } else {
            return fehler(UNGUELTIGE_ZAHL);
        }
        if (peek() == '.') {
            ++i_;
            if (!ziffer(peek())) return peek_fehler(UNGUELTIGE_ZAHL);
            while (ziffer(peek())) ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            const int e = i_ < t_.size() ? static_cast<unsigned char>(t_[i_++]) : -1;
            if (!ziffer(e)) return fehler(UNGUELTIGE_ZAHL);
            while (ziffer(peek())) ++i_;
        }
        return true;
    }

    // ---- kinds of values ----------------------------------------------------------------
    [[nodiscard]] bool kind_text(std::string& aus, std::string_view erwartet) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != '"') return falscher_typ(erwartet);
        ++i_;
        return text(aus);
    }

    // A null where an optional value stands: 1 when it was read (and `aus` emptied), 0 when
    // another value stands there, -1 after an error.
    template <class T>
    [[nodiscard]] int null_statt(std::optional<T>& aus) {
        if (leer() != 'n') return 0;
        ++i_;
        if (!ident("ull")) return -1;
        aus.reset();
        return 1;
    }

    [[nodiscard]] bool kind_optional_text(std::optional<std::string>& aus,
                                          std::string_view erwartet) {
        if (const int n = null_statt(aus)) return n > 0;
        std::string s;
        if (!kind_text(s, erwartet)) return false;
        aus = std::move(s);
        return true;
    }

    [[nodiscard]] bool kind_zahl(Zahl& z, std::string_view erwartet) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        const std::size_t anfang = i_;
        if (c == '-') {
            ++i_;
            return zahl(false, anfang, z);
        }
        if (ziffer(c)) return zahl(true, anfang, z);
        return falscher_typ(erwartet);
    }

    [[nodiscard]] bool kind_ganz(std::uint64_t& aus, std::uint64_t max, std::string_view erwartet) {
        Zahl z;
        if (!kind_zahl(z, erwartet)) return false;
        if (z.art == Zahl::Art::f64) return typfehler(zahl_gefunden(z), erwartet, i_);
        if (z.art == Zahl::Art::i64 || z.u > max)
            return fehler_bei(
                "invalid value: " + zahl_gefunden(z) + ", expected " + std::string(erwartet), i_);
        aus = z.u;
        return true;
    }

    [[nodiscard]] bool kind_u32(std::uint32_t& aus) {
        std::uint64_t v;
        if (!kind_ganz(v, UINT32_MAX, "u32")) return false;
        aus = static_cast<std::uint32_t>(v);
        return true;
    }

    [[nodiscard]] bool kind_optional_u32(std::optional<std::uint32_t>& aus) {
        if (const int n = null_statt(aus)) return n > 0;
        std::uint32_t v;
        if (!kind_u32(v)) return false;
        aus = v;
        return true;
    }

    [[nodiscard]] bool kind_f64(double& aus) {
        Zahl z;
        if (!kind_zahl(z, "f64")) return false;
        aus = z.art == Zahl::Art::u64   ? static_cast<double>(z.u)
              : z.art == Zahl::Art::i64 ? static_cast<double>(z.i)
                                        : z.f;
        return true;
    }

    [[nodiscard]] bool kind_f32(float& aus) {
        Zahl z;
        if (!kind_zahl(z, "f32")) return false;
        aus = als_f32(z);
        return true;
    }

    [[nodiscard]] bool kind_bool(bool& aus) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c == 't') {
            ++i_;
            aus = true;
            return ident("rue");
        }
        if (c == 'f') {
            ++i_;
            aus = false;
            return ident("alse");
        }
        return falscher_typ("a boolean");
    }

    // One rule for all eight enumerations: a name as a string, or {"name": null}.
    template <class E, std::size_t N>
    [[nodiscard]] bool kind_enum(E& aus, const std::array<std::string_view, N>& namen) {
        auto variante = [&](std::string_view s) -> bool {
            for (std::size_t k = 0; k < N; ++k) {
                if (namen[k] == s) {
                    aus = static_cast<E>(k);
                    return true;
                }
            }
            std::string liste;
            if (N == 2) {
                liste = "`" + std::string(namen[0]) + "` or `" + std::string(namen[1]) + "`";
            } else {
                liste = "one of ";
                for (std::size_t k = 0; k < N; ++k)
                    liste += (k ? ", `" : "`") + std::string(namen[k]) + "`";
            }
            return fehler("unknown variant `" + std::string(s) + "`, expected " + liste);
        };
        int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        std::string s;
        if (c == '"') {
            ++i_;
            return text(s) && variante(s);
        }
        if (c != '{') return peek_fehler(ERWARTET_WERT);
        ++i_;
        c = leer();
        if (c < 0) return peek_fehler(EOF_OBJEKT);
        if (c == '}') return peek_fehler(ERWARTET_WERT);
        if (c != '"') return peek_fehler("key must be a string");
        ++i_;
        if (!text(s) || !variante(s)) return false;
        c = leer();
        if (c < 0) return peek_fehler(EOF_OBJEKT);
        if (c != ':') return peek_fehler("expected `:`");
        ++i_;
        c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c == 'n') {
            ++i_;
            if (!ident("ull")) return false;
        } else {
            return falscher_typ("unit");
        }
        c = leer();
        if (c == '}') {
            ++i_;
            return true;
        }
        // Reported before the offending byte, unlike every other syntax error.
        return fehler(c < 0 ? EOF_OBJEKT : ERWARTET_WERT);
    }

    // ---- containers -----------------------------------------------------------------------
    // Before each element or member: 1 when one follows (its first byte is next), 0 at the
    // closing bracket `zu`, -1 after an error. The result is never a byte of the text: a NUL
    // there is a byte like any other and must not pass for the closing bracket.
    [[nodiscard]] int naechstes(bool& erstes, char zu) {
        int c = leer();
        if (c == zu) return 0;
        if (c < 0) return peek_fehler(zu == ']' ? EOF_LISTE : EOF_OBJEKT), -1;
        if (c == ',' && !erstes) {
            ++i_;
            c = leer();
        } else if (erstes) {
            erstes = false;
        } else {
            return peek_fehler(zu == ']' ? "expected `,` or `]`" : "expected `,` or `}`"), -1;
        }
        if (c == zu) return peek_fehler("trailing comma"), -1;
        if (c < 0) return peek_fehler(EOF_WERT), -1;
        return 1;
    }

    // Before each array element: 1 when an element follows, 0 at the closing bracket.
    [[nodiscard]] int element(bool& erstes) { return naechstes(erstes, ']'); }

    // Before each object member: 1 with the member's name read, 0 at the closing brace.
    [[nodiscard]] int member(bool& erstes, std::string& name) {
        const int r = naechstes(erstes, '}');
        if (r <= 0) return r;
        if (peek() != '"') return peek_fehler("key must be a string"), -1;
        ++i_;
        return text(name) ? 1 : -1;
    }

    [[nodiscard]] bool doppelpunkt() {
        const int c = leer();
        if (c == ':') {
            ++i_;
            return true;
        }
        return peek_fehler(c < 0 ? EOF_OBJEKT : "expected `:`");
    }

    [[nodiscard]] bool liste_ende() {
        const int c = leer();
        if (c == ']') {
            ++i_;
            return true;
        }
        if (c == ',') {
            ++i_;
            return peek_fehler(leer() == ']' ? "trailing comma" : "trailing characters");
        }
        return peek_fehler(c < 0 ? EOF_LISTE : "trailing characters");
    }

    template <class F>
    [[nodiscard]] bool kind_liste(F&& lies_element) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != '[') return falscher_typ("a sequence");
        ++i_;
        bool erstes = true;
        for (;;) {
            const int r = element(erstes);
            if (r < 0) return false;
            if (r == 0) break;
            if (!lies_element()) return false;
        }
        ++i_;
        return true;
    }

    [[nodiscard]] bool kind_ersatz(std::map<std::string, std::string>& aus) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != '{') return falscher_typ("a map");
        ++i_;
        bool erstes = true;
        std::string name, wert;
        for (;;) {
            const int r = member(erstes, name);
            if (r < 0) return false;
            if (r == 0) break;
            if (!doppelpunkt() || !kind_text(wert, "path string")) return false;
            aus[pfad_komponenten(name)] = wert; // the last of equal paths counts
        }
        ++i_;
        return true;
    }

    // A record in object or array form. `feld(k)` reads field k; `pflicht` is the index of
    // the one required field, if any.
    template <class F>
    [[nodiscard]] bool record(std::string_view name, std::span<const std::string_view> schluessel,
                              F&& feld, int pflicht = -1, std::string_view laenge_text = {}) {
        int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        const std::string erwartet = "struct " + std::string(name);
        if (c == '[') {
            ++i_;
            bool erstes = true;
            for (std::size_t k = 0; k < schluessel.size(); ++k) {
                const int r = element(erstes);
                if (r < 0) return false;
                if (r == 0) {
                    ++i_;
                    if (pflicht >= static_cast<int>(k))
                        return fehler("invalid length " + std::to_string(pflicht) + ", expected " +
                                      std::string(laenge_text));
                    return true;
                }
                if (!feld(k)) return false;
            }
            return liste_ende();
        }
        if (c != '{') return falscher_typ(erwartet);
        ++i_;
        std::array<bool, 16> gesehen{};
        bool erstes = true;
        std::string key;
        for (;;) {
            const int r = member(erstes, key);
            if (r < 0) return false;
            if (r == 0) break;
            std::size_t k = 0;
            while (k < schluessel.size() && schluessel[k] != key) ++k;
            if (k < schluessel.size() && gesehen[k]) {
                // Noticed after the name and the white space behind it (and a closing brace).
                if (leer() == '}') ++i_;
                return fehler("duplicate field `" + key + "`");
            }
            if (!doppelpunkt()) return false;
            if (k == schluessel.size()) {
                if (!ueberspringen()) return false;
                continue;
            }
            gesehen[k] = true;
            if (!feld(k)) return false;
        }
        ++i_;
        if (pflicht >= 0 && !gesehen[static_cast<std::size_t>(pflicht)])
            return fehler("missing field `" +
                          std::string(schluessel[static_cast<std::size_t>(pflicht)]) + "`");
        return true;
    }

    // ---- the job's records ------------------------------------------------------------
    [[nodiscard]] bool ziel(Ziel& z) {
        static constexpr std::array<std::string_view, 3> keys{"art", "ordner", "originale"};
        z = Ziel{};
        return record("Ziel", keys, [&](std::size_t k) {
            switch (k) {
                case 0:
                    return kind_enum(z.art, NAMEN_ZIELART);
                case 1:
                    return kind_optional_text(z.ordner, "path string");
                default:
                    return kind_enum(z.originale, NAMEN_ORIGINALE);
            }
        });
    }

    [[nodiscard]] bool groesse(Groesse& g) {
        static constexpr std::array<std::string_view, 4> keys{"name", "grenze", "px", "px2"};
        g = Groesse{};
        return record(
            "Groesse", keys,
            [&](std::size_t k) {
                switch (k) {
                    case 0:
                        return kind_text(g.name, "a string");
                    case 1:
                        return kind_enum(g.grenze, NAMEN_GRENZE);
                    case 2:
                        return kind_u32(g.px);
                    default:
                        return kind_optional_u32(g.px2);
                }
            },
            1, "struct Groesse with 4 elements");
    }

    [[nodiscard]] bool einstellung(Einstellung& e) {
        static constexpr std::array<std::string_view, 3> keys{"art", "name", "copyright"};
        e = Einstellung{};
        return record("Einstellung", keys, [&](std::size_t k) {
            switch (k) {
                case 0:
                    return kind_enum(e.art, NAMEN_ART);
                case 1:
                    return kind_optional_text(e.name, "a string");
                default:
                    return kind_optional_text(e.copyright, "a string");
            }
        });
    }

    [[nodiscard]] bool wasserzeichen(std::optional<Wasserzeichen>& aus) {
        if (const int n = null_statt(aus)) return n > 0;
        static constexpr std::array<std::string_view, 6> keys{"text",      "logo",   "weiss",
                                                              "deckkraft", "stelle", "groesse"};
        Wasserzeichen w;
        const bool gut = record("Wasserzeichen", keys, [&](std::size_t k) {
            switch (k) {
                case 0:
                    return kind_text(w.text, "a string");
                case 1:
                    return kind_optional_text(w.logo, "a string");
                case 2:
                    return kind_bool(w.weiss);
                case 3:
                    return kind_f32(w.deckkraft);
                case 4:
                    return kind_enum(w.stelle, NAMEN_STELLE);
                default:
                    return kind_f32(w.groesse);
            }
        });
        if (gut) aus = std::move(w);
        return gut;
    }
};

bool Leser::auftrag(Auftrag& a) {
    static constexpr std::array<std::string_view, 13> keys{
        "quellen",         "ziel",       "groessen",        "metadaten",
        "dateidatum",      "umbenennen", "umbenennen_text", "wasserzeichen",
        "inhaltsnachweis", "ersatz",     "gleichzeitig",    "ziel_minimum",
        "ziel_mittel"};
    a = Auftrag::standard();
    const bool gut = record("Auftrag", keys, [&](std::size_t k) {
        switch (k) {
            case 0:
                return kind_liste([&] {
                    std::string p;
                    if (!kind_text(p, "path string")) return false;
                    a.quellen.push_back(std::move(p));
                    return true;
                });
            case 1:
                return ziel(a.ziel);
            case 2:
                a.groessen.clear();
                return kind_liste([&] {
                    Groesse g;
                    if (!groesse(g)) return false;
                    a.groessen.push_back(std::move(g));
                    return true;
                });
            case 3:
                return einstellung(a.metadaten);
            case 4:
                return kind_enum(a.dateidatum, NAMEN_DATEIDATUM);
            case 5:
                return kind_enum(a.umbenennen, NAMEN_UMBENENNEN);
            case 6:
                return kind_text(a.umbenennen_text, "a string");
            case 7:
                return wasserzeichen(a.wasserzeichen);
            case 8:
                return kind_enum(a.inhaltsnachweis, NAMEN_INHALTSNACHWEIS);
            case 9:
                return kind_ersatz(a.ersatz);
            case 10:
                return kind_ganz(a.gleichzeitig, UINT64_MAX, "usize");
            case 11:
                return kind_f64(a.ziel_minimum);
            default:
                return kind_f64(a.ziel_mittel);
        }
    });
    return gut;
}

std::string mit_position(std::string_view text, std::string fehler, std::size_t pos) {
    std::size_t zeile = 1, zeilenanfang = 0;
    for (std::size_t k = 0; k < pos; ++k) {
        if (text[k] == '\n') {
            ++zeile;
            zeilenanfang = k + 1;
        }
    }
    return std::move(fehler) + " at line " + std::to_string(zeile) + " column " +
           std::to_string(pos - zeilenanfang);
}

} // namespace

Auftrag Auftrag::standard() {
    Auftrag a;
    a.groessen.push_back(groesse::Groesse{"Volle Größe", groesse::Grenze::voll, 0, std::nullopt});
    return a;
}

std::string pfad_komponenten(std::string_view pfad) {
    std::string aus;
    const bool absolut = !pfad.empty() && pfad.front() == '/';
    // A "." that begins a relative path is kept; every other "." and empty part is dropped.
    const bool punkt_vorn = !absolut && (pfad == "." || pfad.starts_with("./"));
    if (absolut) aus = "/";
    else if (punkt_vorn) aus = ".";
    std::size_t i = 0;
    while (i <= pfad.size()) {
        const std::size_t ende = std::min(pfad.find('/', i), pfad.size());
        const std::string_view teil = pfad.substr(i, ende - i);
        if (!teil.empty() && teil != ".") {
            if (!aus.empty() && aus.back() != '/') aus += '/';
            aus += teil;
        }
        i = ende + 1;
    }
    return aus;
}

std::variant<Auftrag, std::string> lesen_variante(std::string_view text) {
    Leser leser(text);
    Auftrag aus;
    if (leser.auftrag(aus) && leser.ende()) return aus;
    return mit_position(text, std::move(leser.fehler_text), leser.fehler_pos);
}

} // namespace auftrag
