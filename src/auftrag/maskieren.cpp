/*
 * Appends `s` to `aus` between double quotes, walking it byte by byte and escaping each one as the
 * `Maskierung` says. Bytes from 0x80 up are only checked as UTF-8 when `utf8_ersetzen` is set;
 * otherwise they pass through the switch like any other printable byte and are copied raw.
 */
#include "maskieren.h"

#include "text/text.h"

namespace auftrag {

void maskiert_anhaengen(std::string& aus, std::string_view s, Maskierung m) {
    static constexpr char hex[] = "0123456789abcdef";
    aus += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A valid multi-byte sequence is copied whole, so its continuation bytes never reach the
        // escape switch below.
        if (c >= 0x80 && m.utf8_ersetzen) {
            const text::Folge f = text::folge(s, i);
            if (!f.gueltig) {
                aus += text::ERSATZ;
                ++i; // a stray byte stands for itself, so each one is replaced on its own
            } else {
                aus.append(s.substr(i, f.laenge));
                i += f.laenge;
            }
            continue;
        }
        // The index moves on before the switch, so each `continue` there already points at the
        // next byte.
        ++i;
        switch (c) {
            case '"':
                aus += "\\\"";
                continue;
            case '\\':
                aus += "\\\\";
                continue;
            case '\t':
                aus += "\\t";
                continue;
            case '\n':
                aus += "\\n";
                continue;
            case '\r':
                aus += "\\r";
                continue;
            case '\b':
                if (!m.kurz_b_f) break;
                aus += "\\b";
                continue;
            case '\f':
                if (!m.kurz_b_f) break;
                aus += "\\f";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && (c != 0x7F || !m.del_maskiert)) {
            aus += static_cast<char>(c);
        } else if (m.steuerzeichen == Maskierung::Steuerzeichen::json) {
            aus += "\\u00";
            aus += hex[c >> 4];
            aus += hex[c & 15];
        } else if (c == 0) {
            aus += "\\0";
        } else {
            aus += "\\u{";
            if (c >= 0x10) aus += hex[c >> 4];
            aus += hex[c & 15];
            aus += '}';
        }
    }
    aus += '"';
}

} // namespace auftrag
