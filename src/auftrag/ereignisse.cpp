#include "auftrag/ereignisse.h"

#include "maskieren.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace auftrag {

void json_text(std::string& aus, std::string_view s) {
    maskiert_anhaengen(aus, s, JSON);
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
    // The program's own lock keeps lines of different threads whole and orders their writes
    // for every checker of data races (ThreadSanitizer does not model stdio's lock); the stdio
    // lock still keeps out any other writer of standard output.
    static std::mutex sperre;
    const std::lock_guard ausgabe(sperre);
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

void ausgeben(const Karte& karte) {
    (void)zeile_schreiben(zeile(karte));
}

} // namespace auftrag
