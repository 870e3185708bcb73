#include "auftrag/ereignisse.h"

#include <cerrno>
#include <cstdio>

namespace auftrag {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8_laenge(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) min2 = 0xA0;
        if (c == 0xED) max2 = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) min2 = 0x90;
        if (c == 0xF4) max2 = 0x8F;
    } else return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < min2 || b(i + 1) > max2) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

} // namespace

bool ist_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_laenge(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void json_text(std::string& aus, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    aus += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_laenge(s, i);
            if (n == 0) {
                aus += "\xEF\xBF\xBD";
                ++i;
            } else {
                aus.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': aus += "\\\""; break;
        case '\\': aus += "\\\\"; break;
        case '\b': aus += "\\b"; break;
        case '\t': aus += "\\t"; break;
        case '\n': aus += "\\n"; break;
        case '\f': aus += "\\f"; break;
        case '\r': aus += "\\r"; break;
        default:
            if (c < 0x20) {
                aus += "\\u00";
                aus += hex[c >> 4];
                aus += hex[c & 15];
            } else {
                aus += static_cast<char>(c);
            }
        }
        ++i;
    }
    aus += '"';
}

std::string zeile(const Karte& karte) {
    std::string aus = "{";
    for (const auto& [schluessel, wert] : karte) {
        if (aus.size() > 1) aus += ',';
        json_text(aus, schluessel);
        aus += ':';
        if (const auto* t = std::get_if<std::string>(&wert)) json_text(aus, *t);
        else if (const auto* n = std::get_if<std::uint64_t>(&wert)) aus += std::to_string(*n);
        else aus += "null";
    }
    return aus + "}";
}

std::string zeile(const Ergebnis& e) {
    static constexpr std::string_view status[] = {"kleiner", "unveraendert", "vorhanden", "fehler"};
    std::string aus = R"({"ereignis":)";
    auto text = [&](std::string_view name, const std::optional<std::string>& wert) {
        aus += ",\"";
        aus += name;
        aus += "\":";
        if (wert) json_text(aus, *wert);
        else aus += "null";
    };
    auto zahl = [&](std::string_view name, std::uint64_t wert) {
        aus += ",\"";
        aus += name;
        aus += "\":";
        aus += std::to_string(wert);
    };
    json_text(aus, e.ereignis);
    text("quelle", e.quelle);
    text("ziel", e.ziel);
    text("groesse", e.groesse);
    text("status", std::string(status[static_cast<std::size_t>(e.status)]));
    text("grund", e.grund);
    zahl("vorher", e.vorher);
    zahl("nachher", e.nachher);
    zahl("breite", e.breite);
    zahl("hoehe", e.hoehe);
    if (e.qualitaet) zahl("qualitaet", *e.qualitaet);
    else aus += R"(,"qualitaet":null)";
    zahl("nr", e.nr);
    zahl("gesamt", e.gesamt);
    return aus + "}";
}

std::expected<void, int> zeile_schreiben(std::string_view objekt) {
    // The stdio lock of standard output keeps lines of different threads whole.
    flockfile(stdout);
    // The first failure's errno is the one worth reporting; later calls may overwrite it.
    int grund = 0;
    const bool gut = fwrite_unlocked(objekt.data(), 1, objekt.size(), stdout) == objekt.size();
    if (!gut) grund = errno;
    if (gut) {
        if (fputc_unlocked('\n', stdout) == EOF) grund = errno;
        if (fflush_unlocked(stdout) != 0 && grund == 0) grund = errno;
    }
    const bool ok = gut && !ferror_unlocked(stdout);
    clearerr_unlocked(stdout);
    funlockfile(stdout);
    if (!ok) return std::unexpected(grund != 0 ? grund : EIO);
    return {};
}

void ausgeben(const Karte& karte) { (void)zeile_schreiben(zeile(karte)); }

} // namespace auftrag
