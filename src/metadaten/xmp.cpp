// XMP as text: property removal by pattern pairs, the rebuild for `nur_copyright`, and the
// completion with the job's creator and rights statements. XMP is never parsed as XML.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "intern.h"
#include "text/text.h"

namespace metadaten {

namespace {

// The patterns run with the UTF check switched off, so they only ever see valid UTF-8.
std::string_view gueltig(std::string_view text, std::string& speicher) {
    if (text::ist_utf8(text)) return text;
    speicher = text::mit_ersatz(text);
    return speicher;
}

enum class Breite : std::uint8_t { utf8 = 1, utf16 = 2, utf32 = 4 };

struct Form {
    Breite breite;
    bool be;         // big-endian
    std::size_t bom; // bytes of a leading byte-order mark
};

// The XMP toolkit's rule: a packet begins with "<" (or white space) or with a byte-order mark,
// and the zero bytes around that first character tell the width and the byte order. Only starts
// that UTF-8 XML cannot have count (a zero byte, FE FF, FF FE); everything else is read as UTF-8.
Form form_von(std::span<const std::uint8_t> b) {
    if (b.size() < 2) return {Breite::utf8, false, 0};
    const bool dann_null_null = b.size() >= 4 && b[2] == 0 && b[3] == 0;
    if (b[0] == 0) {
        if (b.size() >= 4 && b[1] == 0) {
            return {Breite::utf32, true, b[2] == 0xFE && b[3] == 0xFF ? 4u : 0u};
        }
        return {Breite::utf16, true, 0};
    }
    if (b[0] == 0xFE && b[1] == 0xFF) return {Breite::utf16, true, 2};
    if (b[0] == 0xFF && b[1] == 0xFE) {
        return dann_null_null ? Form{Breite::utf32, false, 4} : Form{Breite::utf16, false, 2};
    }
    if (b[0] < 0x80 && b[1] == 0) {
        return dann_null_null ? Form{Breite::utf32, false, 0} : Form{Breite::utf16, false, 0};
    }
    return {Breite::utf8, false, 0};
}

std::string breit_dekodieren(std::span<const std::uint8_t> b, Form f) {
    const std::size_t w = static_cast<std::size_t>(f.breite);
    const auto einheit = [&](std::size_t i) {
        char32_t z = 0;
        for (std::size_t k = 0; k < w; ++k) {
            z = z << 8 | b[i + (f.be ? k : w - 1 - k)];
        }
        return z;
    };
    std::string aus;
    aus.reserve(b.size());
    std::size_t i = f.bom;
    for (; i + w <= b.size(); i += w) {
        char32_t z = einheit(i);
        if (f.breite == Breite::utf16 && z >= 0xD800 && z <= 0xDBFF && i + 2 * w <= b.size()) {
            const char32_t tief = einheit(i + w);
            if (tief >= 0xDC00 && tief <= 0xDFFF) {
                z = 0x10000 + ((z - 0xD800) << 10) + (tief - 0xDC00);
                i += w;
            }
        }
        const bool ungueltig = z > 0x10FFFF || (z >= 0xD800 && z <= 0xDFFF);
        text::utf8_anhaengen(aus, ungueltig ? text::ERSATZZEICHEN : z);
    }
    if (i < b.size()) text::utf8_anhaengen(aus, text::ERSATZZEICHEN); // a unit cut short at the end
    return aus;
}

bool xml_leer(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An XML declaration that names the old encoding would make a reader decode the UTF-8 text wrongly.
void deklaration_utf8(std::string& t) {
    if (t.size() < 6 || t.compare(0, 5, "<?xml") != 0 || !xml_leer(t[5])) return;
    const std::size_t ende = t.find("?>");
    std::size_t i = t.find("encoding", 5);
    if (ende == std::string::npos || i == std::string::npos || i > ende) return;
    i += 8;
    while (i < ende && xml_leer(t[i])) ++i;
    if (i >= ende || t[i] != '=') return;
    ++i;
    while (i < ende && xml_leer(t[i])) ++i;
    if (i >= ende || (t[i] != '"' && t[i] != '\'')) return;
    const std::size_t zu = t.find(t[i], i + 1);
    if (zu == std::string::npos || zu > ende) return;
    t.replace(i + 1, zu - i - 1, "UTF-8");
}

} // namespace

std::string xmp_text(std::span<const std::uint8_t> bytes) {
    const Form f = form_von(bytes);
    if (f.breite == Breite::utf8) return text::mit_ersatz(bytes);
    std::string text = breit_dekodieren(bytes, f);
    deklaration_utf8(text);
    return text;
}

namespace {

std::size_t finden(std::string_view text, std::string_view nadel, std::size_t ab) {
    if (ab > text.size()) return std::string_view::npos;
    const void* p = memmem(text.data() + ab, text.size() - ab, nadel.data(), nadel.size());
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - text.data())
             : std::string_view::npos;
}

} // namespace

std::string xml_esc(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                aus += "&amp;";
                break;
            case '<':
                aus += "&lt;";
                break;
            case '>':
                aus += "&gt;";
                break;
            case '"':
                aus += "&quot;";
                break;
            default:
                aus += c;
        }
    }
    return aus;
}

// ---- Property removal ---------------------------------------------------------------------------

// The attribute pattern is \s(?:A)="[^"]*" with its white-space character moved into a lookbehind:
// the same matches, each starting one character later, but the engine can start its search at the
// property names instead of testing every character for white space (metadaten_bench times the
// patterns on large packets).
// `felder_entfernen` takes that one character away with the match.
Musterpaar felder_regex(std::string_view alternation) {
    const std::string a(alternation);
    auto attribut = Muster::bauen("(?<=\\s)(?:" + a + ")=\"[^\"]*\"");
    auto element = Muster::bauen("<((?:" + a + "))(?:\\s[^>]*?)?(/?)>");
    if (!attribut || !element) std::abort(); // only ever built from the constant sources
    return {std::move(*attribut), std::move(*element)};
}

const Musterpaar& ORT() {
    static const Musterpaar paar = felder_regex(ORT_QUELLE);
    return paar;
}

const Musterpaar& KAMERA() {
    static const Musterpaar paar = felder_regex(KAMERA_QUELLE);
    return paar;
}

namespace {

// A match can only end on its last character, so cutting the text after the last such character
// in it changes no result; it spares the engine from rescanning to the end from every hopeless
// start in a hostile packet.
std::size_t grenze_nach(std::string_view text, char letztes) {
    const std::size_t i = text.rfind(letztes);
    return i == std::string_view::npos ? 0 : i + 1;
}

// The closing tags "</name>" of a text, listed in one pass, so that finding an element's end is a
// lookup instead of a search through the rest of the text for every element: with many distinct
// elements that never close, those searches alone grow with the square of the packet.
class Endtags {
public:
    explicit Endtags(std::string_view text) : text_(text) {
        // A name runs from "</" to the next ">"; a "<" before that ends the candidate, and a
        // "</" can only start at a "<", so skipping to the stop visits every one.
        std::size_t i = 0;
        while (i + 1 < text.size()) {
            const void* p = std::memchr(text.data() + i, '<', text.size() - i);
            if (!p) break;
            i = static_cast<std::size_t>(static_cast<const char*>(p) - text.data());
            if (i + 1 >= text.size() || text[i + 1] != '/') {
                ++i;
                continue;
            }
            std::size_t j = i + 2;
            while (j < text.size() && text[j] != '>' && text[j] != '<') ++j;
            if (j < text.size() && text[j] == '>')
                tags_.push_back({text.substr(i + 2, j - i - 2), i});
            i = j;
        }
        // Stable, so each name's positions stay in text order.
        std::stable_sort(tags_.begin(), tags_.end(), nach_name);
    }

    // Where the first "</name>" at or after `ab` begins, or npos.
    [[nodiscard]] std::size_t erstes(std::string_view name, std::size_t ab) const {
        if (name.find_first_of("<>") != std::string_view::npos) {
            // Not listed (no element pattern of the filter produces such a name).
            return finden(text_, "</" + std::string(name) + ">", ab);
        }
        const auto [von, bis] =
            std::equal_range(tags_.begin(), tags_.end(), Tag{name, 0}, nach_name);
        const auto it = std::lower_bound(von, bis, ab,
                                         [](const Tag& a, std::size_t p) { return a.stelle < p; });
        return it == bis ? std::string_view::npos : it->stelle;
    }

private:
    struct Tag {
        std::string_view name;
        std::size_t stelle; // of its "<"
    };
    static bool nach_name(const Tag& a, const Tag& b) { return a.name < b.name; }

    std::string_view text_;
    std::vector<Tag> tags_;
};

} // namespace

std::string felder_entfernen(std::string_view eingabe, const Musterpaar& paar) {
    std::string speicher;
    const std::string_view text = gueltig(eingabe, speicher);

    // Attribute pass.
    std::string s;
    s.reserve(text.size());
    {
        const std::size_t grenze = grenze_nach(text, '"');
        std::size_t pos = 0;
        while (auto t = paar.attribut.suchen(text, pos, grenze)) {
            // The white-space character in front (the lookbehind saw it, so it is there and
            // begins at or after `pos`: a match ends with a quote, never with white space).
            std::size_t leer = t->anfang - 1;
            while (leer > pos && (static_cast<unsigned char>(text[leer]) & 0xC0) == 0x80) --leer;
            s.append(text.substr(pos, leer - pos));
            pos = t->ende;
        }
        s.append(text.substr(pos));
    }

    // Element pass: an element ends at the first closing tag of its name, without nesting.
    std::string aus;
    aus.reserve(s.size());
    const std::string_view sv = s;
    const std::size_t grenze = grenze_nach(sv, '>');
    std::optional<Endtags> endtags; // listed once, at the first element that needs its end
    std::size_t r = 0;
    while (true) {
        const auto t = paar.element.suchen(sv, r, grenze);
        if (!t) break;
        aus.append(sv.substr(r, t->anfang - r));
        if (t->gruppe[1][1] > t->gruppe[1][0]) { // "/>": an empty element
            r = t->ende;
            continue;
        }
        if (!endtags) endtags.emplace(sv);
        const std::string_view name = sv.substr(t->gruppe[0][0], t->gruppe[0][1] - t->gruppe[0][0]);
        const std::size_t zu = endtags->erstes(name, t->ende);
        if (zu != std::string_view::npos) {
            r = zu + name.size() + 3; // "</" name ">"
        } else {
            aus.append(sv.substr(t->anfang, t->ende - t->anfang));
            r = t->ende;
        }
    }
    aus.append(sv.substr(r));
    return aus;
}

// ---- Rebuild and completion -----------------------------------------------------------------

std::string XMP_PAKET(std::string_view felder) {
    std::string p;
    p.reserve(XMP_PAKET_VOR.size() + XMP_NAMENSRAEUME.size() + 1 + felder.size() +
              XMP_PAKET_NACH.size());
    p.append(XMP_PAKET_VOR)
        .append(XMP_NAMENSRAEUME)
        .append(">")
        .append(felder)
        .append(XMP_PAKET_NACH);
    return p;
}

namespace {

std::string escape_muster(std::string_view name) {
    std::string e;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool wort =
            u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!wort) e += '\\';
        e += c;
    }
    return e;
}

struct Behaltmuster {
    std::string_view name;
    Muster attribut; // \s{E}="([^"]*)", the white space as a lookbehind
    // The element form (?s)<{E}(?:\s[^>]*)?>.*?</{E}> is searched as its start tag followed by a
    // plain search for the closing tag: a start tag ends at the first ">" after it, so a later
    // start tag never ends earlier, and when the leftmost start tag has no closing tag after it no
    // other one has either. Same matches, without rescanning the rest of the text from every start
    // tag.
    Muster start;
    std::string ende;
};

const std::vector<Behaltmuster>& behaltmuster() {
    static const std::vector<Behaltmuster> muster = [] {
        std::vector<Behaltmuster> v;
        for (const std::string_view name : XMP_NUR_COPYRIGHT) {
            const std::string e = escape_muster(name);
            auto attribut = Muster::bauen("(?<=\\s)" + e + "=\"([^\"]*)\""); // see felder_regex
            auto start = Muster::bauen("<" + e + "(?:\\s[^>]*)?>");
            if (!attribut || !start) std::abort(); // built from constant names only
            v.push_back(
                {name, std::move(*attribut), std::move(*start), "</" + std::string(name) + ">"});
        }
        return v;
    }();
    return muster;
}

} // namespace

std::string felder_behalten(std::string_view eingabe) {
    std::string speicher;
    const std::string_view text = gueltig(eingabe, speicher);
    const std::size_t grenze_attribut = grenze_nach(text, '"');
    const std::size_t grenze_element = grenze_nach(text, '>');
    std::string felder;
    for (const Behaltmuster& m : behaltmuster()) {
        if (auto t = m.attribut.suchen(text, 0, grenze_attribut)) {
            felder.append("<").append(m.name).append(">");
            felder.append(text.substr(t->gruppe[0][0], t->gruppe[0][1] - t->gruppe[0][0]));
            felder.append("</").append(m.name).append(">");
        }
        if (auto t = m.start.suchen(text, 0, grenze_element)) {
            const std::size_t zu = finden(text, m.ende, t->ende);
            if (zu != std::string_view::npos) {
                felder.append(text.substr(t->anfang, zu + m.ende.size() - t->anfang));
            }
        }
    }
    return XMP_PAKET(felder);
}

namespace {

// The white space before the packet's trailer is padding for editing in place; it holds nothing.
std::string ohne_fuellung(std::string_view t) {
    const std::size_t trailer = t.rfind("<?xpacket end=");
    if (trailer == std::string_view::npos) return std::string(t);
    std::size_t anfang = trailer;
    while (anfang > 0 && xml_leer(t[anfang - 1])) --anfang;
    return std::string(t.substr(0, anfang)).append(t.substr(trailer));
}

} // namespace

std::string xmp_filtern(std::span<const std::uint8_t> bytes, Art art) {
    const std::string text = xmp_text(bytes);
    switch (art) {
        case Art::ohne_ort:
            return felder_entfernen(text, ORT());
        case Art::ohne_ort_kamera:
            return felder_entfernen(felder_entfernen(text, ORT()), KAMERA());
        case Art::nur_copyright:
            return felder_behalten(text);
        case Art::alle:
            break;
    }
    return text;
}

// Decoding can make a packet longer (a replacement character for a single byte, three bytes of
// UTF-8 for two of UTF-16), and so can the rebuild when the properties it copies overlap.
std::optional<std::string> xmp_einpassen(std::string text, std::size_t grenze) {
    if (text.size() <= grenze) return text;
    text = ohne_fuellung(text);
    if (text.size() <= grenze) return text;
    text = felder_behalten(text);
    if (text.size() <= grenze) return text;
    text = XMP_PAKET("");
    if (text.size() <= grenze) return text;
    return std::nullopt;
}

namespace {

// The needles are ASCII, and decoding replaces only runs of bytes from 0x80 up, so the raw packet
// bytes answer the same as the decoded text.
bool nennt(std::string_view x, std::string_view name) {
    const std::string tag = "<" + std::string(name);
    const std::string attribut = " " + std::string(name) + "=";
    return finden(x, tag, 0) != std::string_view::npos ||
           finden(x, attribut, 0) != std::string_view::npos;
}

std::string jahr_einsetzen(std::string_view text, std::int32_t jahr) {
    constexpr std::string_view MARKE = "{jahr}";
    const std::string zahl = std::to_string(jahr);
    std::string aus;
    std::size_t pos = 0;
    for (std::size_t i; (i = text.find(MARKE, pos)) != std::string_view::npos;
         pos = i + MARKE.size()) {
        aus.append(text.substr(pos, i - pos)).append(zahl);
    }
    aus.append(text.substr(pos));
    return aus;
}

} // namespace

void ergaenzen(std::vector<jpeg::Segment>& liste, const Einstellung& einstellung,
               std::int32_t jahr) {
    if (!einstellung.name && !einstellung.copyright) return;

    const auto paket = std::find_if(liste.begin(), liste.end(), ist_xmp);
    std::optional<std::string_view> x; // the packet's raw bytes after the signature
    if (paket != liste.end()) {
        x = std::string_view(reinterpret_cast<const char*>(paket->daten.data()),
                             paket->daten.size())
                .substr(SIG_XMP.size());
    }

    std::string felder;
    if (einstellung.name) {
        const std::string_view name = text::trimmen(*einstellung.name);
        if (!name.empty() && !(x && nennt(*x, "dc:creator"))) {
            felder.append("<dc:creator><rdf:Seq><rdf:li>")
                .append(xml_esc(name))
                .append("</rdf:li></rdf:Seq></dc:creator>");
        }
    }
    if (einstellung.copyright) {
        if (!text::trimmen(*einstellung.copyright).empty() && !(x && nennt(*x, "dc:rights"))) {
            const std::string text = jahr_einsetzen(*einstellung.copyright, jahr);
            felder.append("<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">")
                .append(xml_esc(text::trimmen(text)))
                .append("</rdf:li></rdf:Alt></dc:rights><xmpRights:Marked>True</xmpRights:Marked>");
        }
    }
    if (felder.empty()) return;

    constexpr std::string_view RDF_ENDE = "</rdf:RDF>";
    if (x && finden(*x, RDF_ENDE, 0) != std::string_view::npos) {
        std::string text = text::mit_ersatz(*x);
        const std::size_t i = finden(text, RDF_ENDE, 0);
        std::string block = "<rdf:Description rdf:about=\"\" ";
        block.append(XMP_NAMENSRAEUME)
            .append(">")
            .append(felder)
            .append("</rdf:Description></rdf:RDF>");
        text.replace(i, RDF_ENDE.size(), block);
        // A packet too long for its segment would be left out of the file, and the source's
        // properties with it: then the packet stays as it was, without the statements.
        if (SIG_XMP.size() + text.size() > NUTZLAST_GRENZE) return;
        paket->daten = xmp_nutzlast(text);
        return;
    }
    const std::string neu = XMP_PAKET(felder);
    if (SIG_XMP.size() + neu.size() > NUTZLAST_GRENZE) return; // could not be written
    const auto exif = std::find_if(liste.begin(), liste.end(), ist_exif);
    const auto stelle = exif == liste.end() ? liste.begin() : exif + 1;
    liste.insert(stelle, jpeg::Segment{jpeg::app(1), xmp_nutzlast(neu)});
}

} // namespace metadaten
