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
#include <type_traits>
#include <vector>

#include "auftrag/auftrag.h"
#include "pfade.h"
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

// An enumeration's names in the order of its values.
template <class E, std::size_t N>
struct Namen {
    std::array<std::string_view, N> namen;
};

constexpr Namen<ZielArt, 3> NAMEN_ZIELART{{"daneben", "ordner", "ersetzen"}};
constexpr Namen<Originale, 2> NAMEN_ORIGINALE{{"papierkorb", "loeschen"}};
constexpr Namen<Dateidatum, 2> NAMEN_DATEIDATUM{{"original", "heute"}};
constexpr Namen<Umbenennen, 3> NAMEN_UMBENENNEN{{"keine", "vor", "nach"}};
constexpr Namen<Inhaltsnachweis, 2> NAMEN_INHALTSNACHWEIS{{"behalten", "optimieren"}};
constexpr Namen<Grenze, 6> NAMEN_GRENZE{
    {"voll", "lange_kante", "kurze_kante", "breite", "hoehe", "beide_kanten"}};
constexpr Namen<Art, 4> NAMEN_ART{{"alle", "ohne_ort", "ohne_ort_kamera", "nur_copyright"}};
constexpr Namen<Stelle, 9> NAMEN_STELLE{{"oben_links", "oben", "oben_rechts", "links", "mitte",
                                         "rechts", "unten_links", "unten", "unten_rechts"}};

constexpr std::string_view EOF_WERT = "EOF while parsing a value";
constexpr std::string_view EOF_LISTE = "EOF while parsing a list";
constexpr std::string_view EOF_OBJEKT = "EOF while parsing an object";
constexpr std::string_view EOF_TEXT = "EOF while parsing a string";
constexpr std::string_view ERWARTET_WERT = "expected value";
constexpr std::string_view UNGUELTIGE_ZAHL = "invalid number";

// Every step of the reader returns an optional that is empty when the step failed. The error
// itself (text and position) is already in the reader then, so the optional carries nothing
// more; a step that yields no value returns a `Schritt`.
struct Erledigt {};
using Schritt = std::optional<Erledigt>;
constexpr Schritt GUT{Erledigt{}};

// A value that may be written as null: the outer optional is empty after an error, the inner
// one for a null.
template <class T>
using OderNull = std::optional<std::optional<T>>;

// What a reading function `F` yields when it succeeds.
template <class F>
using WertVon = typename std::invoke_result_t<F&>::value_type;

// Stores a value read into its field; the step fails where the reading failed.
template <class Z, class T>
[[nodiscard]] Schritt setzen(Z& feld, std::optional<T>&& wert) {
    if (!wert) return std::nullopt;
    feld = std::move(*wert);
    return GUT;
}

// A number as read: its kind decides the error texts, its text the exact float value.
struct Zahl {
    enum class Art { u64, i64, f64 } art = Art::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::size_t anfang = 0, ende = 0; // the number's text, sign included
};

// Before an element or member: the element (its first byte is next), or the closing bracket.
enum class Naechstes : bool { element, schluss };

class Leser {
public:
    explicit Leser(std::string_view text) : t_(text) {}

    // The first error with its byte position; set exactly once.
    std::string fehler_text;
    std::size_t fehler_pos = 0;

    [[nodiscard]] std::optional<Auftrag> auftrag();
    [[nodiscard]] Schritt ende() {
        if (leer() >= 0) return peek_fehler("trailing characters");
        return GUT;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
    std::string puffer_; // the last string read that had escapes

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
    // Each error returns the empty optional that its step hands back, whatever the step's type.
    [[nodiscard]] std::nullopt_t fehler_bei(std::string text, std::size_t pos) {
        fehler_text = std::move(text);
        fehler_pos = pos;
        return std::nullopt;
    }
    // An error noticed after the offending byte was taken: the position is where reading stands.
    [[nodiscard]] std::nullopt_t fehler(std::string_view text) {
        return fehler_bei(std::string(text), i_);
    }
    // An error noticed on the byte not yet taken: the position lies just past it.
    [[nodiscard]] std::nullopt_t peek_fehler(std::string_view text) {
        return fehler_bei(std::string(text), std::min(t_.size(), i_ + 1));
    }

    // A literal whose first byte is next and is known to match.
    [[nodiscard]] Schritt wort(std::string_view w) {
        ++i_;
        for (const char c : w.substr(1)) {
            if (i_ >= t_.size()) return fehler(EOF_WERT);
            if (t_[i_++] != c) return fehler("expected ident");
        }
        return GUT;
    }

    // ---- strings ----------------------------------------------------------------------
    [[nodiscard]] std::optional<std::uint16_t> hex4() {
        if (t_.size() - i_ < 4) {
            i_ = t_.size();
            return fehler(EOF_TEXT);
        }
        unsigned wert = 0;
        bool gut = true;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = t_[i_ + k];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else {
                gut = false;
                d = 0;
            }
            wert = wert * 16 + static_cast<unsigned>(d);
        }
        i_ += 4;
        if (!gut) return fehler("invalid escape");
        return static_cast<std::uint16_t>(wert);
    }

    // The character of a `\u` escape whose `u` has been taken; a high surrogate takes the
    // escape of its low one with it.
    [[nodiscard]] std::optional<char32_t> unicode_escape() {
        const auto n = hex4();
        if (!n) return std::nullopt;
        if (*n >= 0xDC00 && *n <= 0xDFFF) return fehler("lone leading surrogate in hex escape");
        if (*n < 0xD800 || *n > 0xDBFF) return *n;
        for (const char erwartet : {'\\', 'u'}) {
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            if (t_[i_++] != erwartet) return fehler("unexpected end of hex escape");
        }
        const auto n2 = hex4();
        if (!n2) return std::nullopt;
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fehler("lone leading surrogate in hex escape");
        return ((static_cast<char32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
    }

    // Reads a string whose opening quote has been taken. A string without escapes is viewed
    // in the job text itself, one with escapes in `puffer_`; either view holds only until the
    // next string is read, and most strings cost no copy of their own here.
    [[nodiscard]] std::optional<std::string_view> text() {
        const std::size_t anfang = i_;
        bool maskiert = false; // an escape was met, so the text is built in `puffer_`
        for (;;) {
            std::size_t j = i_;
            while (j < t_.size() && t_[j] != '"' && t_[j] != '\\' &&
                   static_cast<unsigned char>(t_[j]) >= 0x20)
                ++j;
            if (maskiert) puffer_.append(t_.substr(i_, j - i_));
            i_ = j;
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            const char c = t_[i_++];
            if (c == '"')
                return maskiert ? std::string_view(puffer_) : t_.substr(anfang, j - anfang);
            if (c != '\\')
                return fehler("control character (\\u0000-\\u001F) found while parsing a string");
            if (!maskiert) {
                puffer_.assign(t_.substr(anfang, j - anfang));
                maskiert = true;
            }
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            switch (t_[i_++]) {
                case '"':
                    puffer_ += '"';
                    break;
                case '\\':
                    puffer_ += '\\';
                    break;
                case '/':
                    puffer_ += '/';
                    break;
                case 'b':
                    puffer_ += '\b';
                    break;
                case 'f':
                    puffer_ += '\f';
                    break;
                case 'n':
                    puffer_ += '\n';
                    break;
                case 'r':
                    puffer_ += '\r';
                    break;
                case 't':
                    puffer_ += '\t';
                    break;
                case 'u': {
                    const auto z = unicode_escape();
                    if (!z) return std::nullopt;
                    text::utf8_anhaengen(puffer_, *z);
                    break;
                }
                default:
                    return fehler("invalid escape");
            }
        }
    }

    // Skips a string whose opening quote has been taken; its escapes need not form valid
    // characters, and a raw control character is reported at itself.
    [[nodiscard]] Schritt text_ueberspringen() {
        for (;;) {
            while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' &&
                   static_cast<unsigned char>(t_[i_]) >= 0x20)
                ++i_;
            if (i_ >= t_.size()) return fehler(EOF_TEXT);
            const char c = t_[i_];
            if (c == '"') {
                ++i_;
                return GUT;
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
                case 'u':
                    if (!hex4()) return std::nullopt;
                    break;
                default:
                    return fehler("invalid escape");
            }
        }
    }

    // An object member's name, its opening quote next.
    [[nodiscard]] std::optional<std::string_view> name() {
        if (peek() != '"') return peek_fehler("key must be a string");
        ++i_;
        return text();
    }

    // ---- numbers ----------------------------------------------------------------------
    static bool ziffer(int c) { return c >= '0' && c <= '9'; }

    // Reads a number whose first byte (`-` or a digit) is next.
    [[nodiscard]] std::optional<Zahl> zahl() {
        Zahl z;
        z.anfang = i_;
        const bool positiv = peek() != '-';
        if (!positiv) ++i_;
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
                    return z;
                }
                exp = exp * 10 + d;
            }
        }
        z.ende = i_;
        if (ganz && passt) {
            if (positiv) {
                z.art = Zahl::Art::u64;
                z.u = s;
                return z;
            }
            // -0 and magnitudes beyond the signed range are floating-point numbers.
            if (s != 0 && s <= (std::uint64_t{1} << 63)) {
                z.art = Zahl::Art::i64;
                z.i = s == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(s);
                return z;
            }
        }
        z.art = Zahl::Art::f64;
        // strtod rounds correctly; the job text never depends on the locale (none is set).
        const std::string kopie(t_.substr(z.anfang, i_ - z.anfang));
        z.f = std::strtod(kopie.c_str(), nullptr);
        if (std::isinf(z.f)) return fehler("number out of range");
        return z;
    }

    // The number in the field's width; a float is rounded once from the decimal text, not
    // twice through a double.
    template <class F>
    [[nodiscard]] F als(const Zahl& z) const {
        switch (z.art) {
            case Zahl::Art::u64:
                return static_cast<F>(z.u);
            case Zahl::Art::i64:
                return static_cast<F>(z.i);
            case Zahl::Art::f64:
                break;
        }
        if constexpr (std::is_same_v<F, double>) {
            return z.f;
        } else {
            if (z.f == 0.0) return static_cast<F>(z.f);
            const std::string kopie(t_.substr(z.anfang, z.ende - z.anfang));
            return std::strtof(kopie.c_str(), nullptr);
        }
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

    [[nodiscard]] std::nullopt_t typfehler(const std::string& gefunden, std::string_view erwartet,
                                           std::size_t pos) {
        return fehler_bei("invalid type: " + gefunden + ", expected " + std::string(erwartet), pos);
    }

    // A value of the wrong kind stands here: read it (arrays and objects are not entered) and
    // report what was found. This step always fails.
    [[nodiscard]] std::nullopt_t falscher_typ(std::string_view erwartet) {
        std::string gefunden;
        switch (peek()) {
            case 'n':
                if (!wort("null")) return std::nullopt;
                gefunden = "null";
                break;
            case 't':
                if (!wort("true")) return std::nullopt;
                gefunden = "boolean `true`";
                break;
            case 'f':
                if (!wort("false")) return std::nullopt;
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
                const auto z = zahl();
                if (!z) return std::nullopt;
                gefunden = zahl_gefunden(*z);
                break;
            }
            case '"': {
                ++i_;
                const auto s = text();
                if (!s) return std::nullopt;
                gefunden = text_gefunden(*s);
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
    [[nodiscard]] Schritt ueberspringen() {
        std::string rahmen; // the open brackets
        for (;;) {
            int c = leer();
            if (c < 0) return peek_fehler(EOF_WERT);
            bool neu = false;
            switch (c) {
                case 'n':
                    if (!wort("null")) return std::nullopt;
                    break;
                case 't':
                    if (!wort("true")) return std::nullopt;
                    break;
                case 'f':
                    if (!wort("false")) return std::nullopt;
                    break;
                case '"':
                    ++i_;
                    if (!text_ueberspringen()) return std::nullopt;
                    break;
                case '[':
                case '{':
                    rahmen += static_cast<char>(c);
                    ++i_;
                    neu = true;
                    break;
                default:
                    if (c != '-' && !ziffer(c)) return peek_fehler(ERWARTET_WERT);
                    if (!zahl_ueberspringen()) return std::nullopt;
            }
            if (rahmen.empty()) return GUT;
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
                    if (rahmen.empty()) return GUT;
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
                if (!text_ueberspringen()) return std::nullopt;
                c = leer();
                if (c < 0) return peek_fehler(EOF_OBJEKT);
                if (c != ':') return peek_fehler("expected `:`");
                ++i_;
            }
        }
    }

    // Skips a number whose first byte (`-` or a digit) is next. Its errors differ from those
    // of `zahl` where the text ends early.
    [[nodiscard]] Schritt zahl_ueberspringen() {
        if (peek() == '-') ++i_;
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
        return GUT;
    }

    // ---- kinds of values ----------------------------------------------------------------
    [[nodiscard]] std::optional<std::string> kind_text(std::string_view erwartet) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != '"') return falscher_typ(erwartet);
        ++i_;
        const auto s = text();
        if (!s) return std::nullopt;
        return std::optional<std::string>(std::in_place, *s);
    }

    // Null, or the value that `lies` reads.
    template <class F>
    [[nodiscard]] OderNull<WertVon<F>> oder_null(F&& lies) {
        if (leer() == 'n') {
            if (!wort("null")) return std::nullopt;
            return OderNull<WertVon<F>>{std::in_place};
        }
        auto wert = lies();
        if (!wert) return std::nullopt;
        return OderNull<WertVon<F>>{std::in_place, std::move(*wert)};
    }

    [[nodiscard]] std::optional<Zahl> kind_zahl(std::string_view erwartet) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c == '-' || ziffer(c)) return zahl();
        return falscher_typ(erwartet);
    }

    [[nodiscard]] std::optional<std::uint64_t> kind_ganz(std::uint64_t max,
                                                         std::string_view erwartet) {
        const auto z = kind_zahl(erwartet);
        if (!z) return std::nullopt;
        if (z->art == Zahl::Art::f64) return typfehler(zahl_gefunden(*z), erwartet, i_);
        if (z->art == Zahl::Art::i64 || z->u > max)
            return fehler_bei(
                "invalid value: " + zahl_gefunden(*z) + ", expected " + std::string(erwartet), i_);
        return z->u;
    }

    [[nodiscard]] std::optional<std::uint32_t> kind_u32() {
        return kind_ganz(UINT32_MAX, "u32").transform([](std::uint64_t v) {
            return static_cast<std::uint32_t>(v);
        });
    }

    [[nodiscard]] std::optional<double> kind_f64() {
        return kind_zahl("f64").transform([this](const Zahl& z) { return als<double>(z); });
    }

    [[nodiscard]] std::optional<float> kind_f32() {
        return kind_zahl("f32").transform([this](const Zahl& z) { return als<float>(z); });
    }

    [[nodiscard]] std::optional<bool> kind_bool() {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != 't' && c != 'f') return falscher_typ("a boolean");
        const bool wert = c == 't';
        if (!wort(wert ? "true" : "false")) return std::nullopt;
        return wert;
    }

    // The value named `s`.
    template <class E, std::size_t N>
    [[nodiscard]] std::optional<E> variante(const Namen<E, N>& namen, std::string_view s) {
        for (std::size_t k = 0; k < N; ++k)
            if (namen.namen[k] == s) return static_cast<E>(k);
        std::string liste;
        if (N == 2) {
            liste =
                "`" + std::string(namen.namen[0]) + "` or `" + std::string(namen.namen[1]) + "`";
        } else {
            liste = "one of ";
            for (std::size_t k = 0; k < N; ++k)
                liste += (k ? ", `" : "`") + std::string(namen.namen[k]) + "`";
        }
        return fehler("unknown variant `" + std::string(s) + "`, expected " + liste);
    }

    // One rule for all eight enumerations: a name as a string, or {"name": null}.
    template <class E, std::size_t N>
    [[nodiscard]] std::optional<E> kind_enum(const Namen<E, N>& namen) {
        int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c == '"') {
            ++i_;
            const auto s = text();
            if (!s) return std::nullopt;
            return variante(namen, *s);
        }
        if (c != '{') return peek_fehler(ERWARTET_WERT);
        ++i_;
        c = leer();
        if (c < 0) return peek_fehler(EOF_OBJEKT);
        if (c == '}') return peek_fehler(ERWARTET_WERT);
        const auto s = name();
        if (!s) return std::nullopt;
        const auto wert = variante(namen, *s);
        if (!wert) return std::nullopt;
        c = leer();
        if (c < 0) return peek_fehler(EOF_OBJEKT);
        if (c != ':') return peek_fehler("expected `:`");
        ++i_;
        c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != 'n') return falscher_typ("unit");
        if (!wort("null")) return std::nullopt;
        c = leer();
        if (c == '}') {
            ++i_;
            return wert;
        }
        // Reported before the offending byte, unlike every other syntax error.
        return fehler(c < 0 ? EOF_OBJEKT : ERWARTET_WERT);
    }

    // ---- containers -----------------------------------------------------------------------
    // Before each element or member of the container that `zu` closes; `erstes` before the
    // first one.
    [[nodiscard]] std::optional<Naechstes> naechstes(bool erstes, char zu) {
        int c = leer();
        if (c == zu) return Naechstes::schluss;
        if (c < 0) return peek_fehler(zu == ']' ? EOF_LISTE : EOF_OBJEKT);
        if (!erstes) {
            if (c != ',')
                return peek_fehler(zu == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            ++i_;
            c = leer();
        }
        if (c == zu) return peek_fehler("trailing comma");
        if (c < 0) return peek_fehler(EOF_WERT);
        return Naechstes::element;
    }

    // The entries of a container whose opening bracket has been taken, through the closing
    // bracket `zu`; `eins()` reads each from its first byte.
    template <class F>
    [[nodiscard]] Schritt eintraege(char zu, F&& eins) {
        for (bool erstes = true;; erstes = false) {
            const auto n = naechstes(erstes, zu);
            if (!n) return std::nullopt;
            if (*n == Naechstes::schluss) break;
            if (!eins()) return std::nullopt;
        }
        ++i_;
        return GUT;
    }

    // The members of an object whose `{` has been taken, through its `}`; `eins(name)` reads
    // each after its name, whose view ends when the member's value is read.
    template <class F>
    [[nodiscard]] Schritt members(F&& eins) {
        return eintraege('}', [&]() -> Schritt {
            const auto s = name();
            if (!s) return std::nullopt;
            return eins(*s);
        });
    }

    [[nodiscard]] Schritt doppelpunkt() {
        const int c = leer();
        if (c == ':') {
            ++i_;
            return GUT;
        }
        return peek_fehler(c < 0 ? EOF_OBJEKT : "expected `:`");
    }

    [[nodiscard]] Schritt liste_ende() {
        const int c = leer();
        if (c == ']') {
            ++i_;
            return GUT;
        }
        if (c == ',') {
            ++i_;
            return peek_fehler(leer() == ']' ? "trailing comma" : "trailing characters");
        }
        return peek_fehler(c < 0 ? EOF_LISTE : "trailing characters");
    }

    template <class F>
    [[nodiscard]] std::optional<std::vector<WertVon<F>>> kind_liste(F&& lies) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != '[') return falscher_typ("a sequence");
        ++i_;
        std::vector<WertVon<F>> aus;
        const Schritt s = eintraege(']', [&]() -> Schritt {
            auto wert = lies();
            if (!wert) return std::nullopt;
            aus.push_back(std::move(*wert));
            return GUT;
        });
        if (!s) return std::nullopt;
        return aus;
    }

    [[nodiscard]] std::optional<std::map<std::string, std::string>> kind_ersatz() {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c != '{') return falscher_typ("a map");
        ++i_;
        std::map<std::string, std::string> aus;
        const Schritt s = members([&](std::string_view pfad) -> Schritt {
            // Taken before the value is read, which ends the name's view.
            std::string schluessel = pfad_komponenten(pfad);
            if (!doppelpunkt()) return std::nullopt;
            auto wert = kind_text("path string");
            if (!wert) return std::nullopt;
            aus[std::move(schluessel)] = std::move(*wert); // the last of equal paths counts
            return GUT;
        });
        if (!s) return std::nullopt;
        return aus;
    }

    // A record in object or array form, starting from `r`. `feld(r, k)` reads field k;
    // `pflicht` is the index of the one required field, if any.
    template <class R, class F>
    [[nodiscard]] std::optional<R> record(R r, std::string_view name,
                                          std::span<const std::string_view> schluessel, F&& feld,
                                          std::optional<std::size_t> pflicht = std::nullopt,
                                          std::string_view laenge_text = {}) {
        const int c = leer();
        if (c < 0) return peek_fehler(EOF_WERT);
        if (c == '[') {
            ++i_;
            for (std::size_t k = 0; k < schluessel.size(); ++k) {
                const auto n = naechstes(k == 0, ']');
                if (!n) return std::nullopt;
                if (*n == Naechstes::schluss) {
                    ++i_;
                    if (pflicht && *pflicht >= k)
                        return fehler("invalid length " + std::to_string(*pflicht) + ", expected " +
                                      std::string(laenge_text));
                    return r;
                }
                if (!feld(r, k)) return std::nullopt;
            }
            if (!liste_ende()) return std::nullopt;
            return r;
        }
        if (c != '{') return falscher_typ("struct " + std::string(name));
        ++i_;
        std::array<bool, 16> gesehen{};
        const Schritt s = members([&](std::string_view key) -> Schritt {
            std::size_t k = 0;
            while (k < schluessel.size() && schluessel[k] != key) ++k;
            if (k < schluessel.size() && gesehen[k]) {
                // Noticed after the name and the white space behind it (and a closing brace).
                if (leer() == '}') ++i_;
                return fehler("duplicate field `" + std::string(key) + "`");
            }
            if (!doppelpunkt()) return std::nullopt;
            if (k == schluessel.size()) return ueberspringen();
            gesehen[k] = true;
            return feld(r, k);
        });
        if (!s) return std::nullopt;
        if (pflicht && !gesehen[*pflicht])
            return fehler("missing field `" + std::string(schluessel[*pflicht]) + "`");
        return r;
    }

    // ---- the job's records ------------------------------------------------------------
    [[nodiscard]] std::optional<Ziel> ziel() {
        static constexpr std::array<std::string_view, 3> keys{"art", "ordner", "originale"};
        return record(Ziel{}, "Ziel", keys, [&](Ziel& z, std::size_t k) {
            switch (k) {
                case 0:
                    return setzen(z.art, kind_enum(NAMEN_ZIELART));
                case 1:
                    return setzen(z.ordner, oder_null([&] { return kind_text("path string"); }));
                default:
                    return setzen(z.originale, kind_enum(NAMEN_ORIGINALE));
            }
        });
    }

    [[nodiscard]] std::optional<Groesse> groesse() {
        static constexpr std::array<std::string_view, 4> keys{"name", "grenze", "px", "px2"};
        return record(
            Groesse{}, "Groesse", keys,
            [&](Groesse& g, std::size_t k) {
                switch (k) {
                    case 0:
                        return setzen(g.name, kind_text("a string"));
                    case 1:
                        return setzen(g.grenze, kind_enum(NAMEN_GRENZE));
                    case 2:
                        return setzen(g.px, kind_u32());
                    default:
                        return setzen(g.px2, oder_null([&] { return kind_u32(); }));
                }
            },
            1, "struct Groesse with 4 elements");
    }

    [[nodiscard]] std::optional<Einstellung> einstellung() {
        static constexpr std::array<std::string_view, 3> keys{"art", "name", "copyright"};
        return record(Einstellung{}, "Einstellung", keys, [&](Einstellung& e, std::size_t k) {
            switch (k) {
                case 0:
                    return setzen(e.art, kind_enum(NAMEN_ART));
                case 1:
                    return setzen(e.name, oder_null([&] { return kind_text("a string"); }));
                default:
                    return setzen(e.copyright, oder_null([&] { return kind_text("a string"); }));
            }
        });
    }

    [[nodiscard]] std::optional<Wasserzeichen> wasserzeichen() {
        static constexpr std::array<std::string_view, 6> keys{"text",      "logo",   "weiss",
                                                              "deckkraft", "stelle", "groesse"};
        return record(Wasserzeichen{}, "Wasserzeichen", keys, [&](Wasserzeichen& w, std::size_t k) {
            switch (k) {
                case 0:
                    return setzen(w.text, kind_text("a string"));
                case 1:
                    return setzen(w.logo, oder_null([&] { return kind_text("a string"); }));
                case 2:
                    return setzen(w.weiss, kind_bool());
                case 3:
                    return setzen(w.deckkraft, kind_f32());
                case 4:
                    return setzen(w.stelle, kind_enum(NAMEN_STELLE));
                default:
                    return setzen(w.groesse, kind_f32());
            }
        });
    }
};

std::optional<Auftrag> Leser::auftrag() {
    static constexpr std::array<std::string_view, 13> keys{
        "quellen",         "ziel",       "groessen",        "metadaten",
        "dateidatum",      "umbenennen", "umbenennen_text", "wasserzeichen",
        "inhaltsnachweis", "ersatz",     "gleichzeitig",    "ziel_minimum",
        "ziel_mittel"};
    return record(Auftrag::standard(), "Auftrag", keys, [&](Auftrag& a, std::size_t k) {
        switch (k) {
            case 0:
                return setzen(a.quellen, kind_liste([&] { return kind_text("path string"); }));
            case 1:
                return setzen(a.ziel, ziel());
            case 2:
                return setzen(a.groessen, kind_liste([&] { return groesse(); }));
            case 3:
                return setzen(a.metadaten, einstellung());
            case 4:
                return setzen(a.dateidatum, kind_enum(NAMEN_DATEIDATUM));
            case 5:
                return setzen(a.umbenennen, kind_enum(NAMEN_UMBENENNEN));
            case 6:
                return setzen(a.umbenennen_text, kind_text("a string"));
            case 7:
                return setzen(a.wasserzeichen, oder_null([&] { return wasserzeichen(); }));
            case 8:
                return setzen(a.inhaltsnachweis, kind_enum(NAMEN_INHALTSNACHWEIS));
            case 9:
                return setzen(a.ersatz, kind_ersatz());
            case 10:
                return setzen(a.gleichzeitig, kind_ganz(UINT64_MAX, "usize"));
            case 11:
                return setzen(a.ziel_minimum, kind_f64());
            default:
                return setzen(a.ziel_mittel, kind_f64());
        }
    });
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
    for (const std::string& teil : komponenten(pfad)) {
        if (!aus.empty() && aus.back() != '/') aus += '/';
        aus += teil;
    }
    return aus;
}

std::variant<Auftrag, std::string> lesen_variante(std::string_view text) {
    Leser leser(text);
    auto aus = leser.auftrag();
    if (aus && leser.ende()) return std::move(*aus);
    return mit_position(text, std::move(leser.fehler_text), leser.fehler_pos);
}

} // namespace auftrag
