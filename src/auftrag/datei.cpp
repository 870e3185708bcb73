#include "auftrag/datei.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace auftrag {

namespace {

std::optional<std::vector<std::uint8_t>> ganz_lesen(const std::string& pfad) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> daten;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) daten.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t puffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        daten.insert(daten.end(), puffer, puffer + n);
    }
    ::close(fd);
    return daten;
}

// "heic" or "heif" in any ASCII case as the whole extension of the file name.
bool heic_endung(std::string_view pfad) {
    const std::size_t schraeg = pfad.rfind('/');
    const std::string_view name = schraeg == std::string_view::npos ? pfad : pfad.substr(schraeg + 1);
    const std::size_t punkt = name.rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return false;
    std::string e(name.substr(punkt + 1));
    if (e.size() != 4) return false;
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e == "heic" || e == "heif";
}

} // namespace

Ergebnis ergebnis(const std::string& quelle, const groesse::Groesse& groesse, Status status,
                  std::optional<std::string> grund, std::uint64_t bytes) {
    Ergebnis e;
    e.quelle = quelle;
    e.groesse = groesse.ordnername();
    e.status = status;
    e.grund = std::move(grund);
    e.vorher = bytes;
    e.nachher = bytes;
    return e;
}

std::vector<Ergebnis> datei(const Auftrag& auftrag, const Eintrag& eintrag,
                            const std::vector<groesse::Groesse>& groessen) {
    const groesse::Groesse& erste = groessen.front();
    struct stat st{};
    if (::stat(eintrag.pfad.c_str(), &st) != 0)
        return {ergebnis(eintrag.pfad, erste, Status::fehler, "Datei nicht lesbar", 0)};
    const auto vorher = static_cast<std::uint64_t>(st.st_size);

    const std::string* ersatz = auftrag.ersatz_fuer(eintrag.pfad);
    const auto quelle = ganz_lesen(ersatz ? *ersatz : eintrag.pfad);
    if (!quelle) return {ergebnis(eintrag.pfad, erste, Status::fehler, "Datei nicht lesbar", vorher)};

    const auto& b = *quelle;
    if (b.size() < 5 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) {
        return {ergebnis(eintrag.pfad, erste, Status::unveraendert,
                         heic_endung(eintrag.pfad) ? "HEIC-Umwandlung ist aus"
                                                   : "kein JPEG (Inhalt passt nicht zur Endung)",
                         vorher)};
    }

    // The per-size stages (naming, encoding, writing) are not built yet: say so per size.
    const std::size_t anzahl = auftrag.ziel.art == ZielArt::ersetzen ? 1 : groessen.size();
    std::vector<Ergebnis> aus;
    for (std::size_t k = 0; k < anzahl; ++k)
        aus.push_back(ergebnis(eintrag.pfad, groessen[k], Status::fehler,
                               "Ausgabe noch nicht unterstützt", vorher));
    return aus;
}

} // namespace auftrag
