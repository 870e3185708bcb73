#include "benennung.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <memory>

#include "auftrag/ereignisse.h"
#include "pfade.h"
#include "plattform/dateien.h"
#include "text/text.h"

namespace auftrag {

namespace {

bool vorhanden(const std::string& pfad) {
    struct stat st {};
    return ::stat(pfad.c_str(), &st) == 0;
}

// Stem and extension of a file name; no extension when there is no dot or the only dot is
// the first character, an empty one when the name ends in a dot.
struct Teile {
    std::string_view stamm;
    std::optional<std::string_view> endung;
};

Teile teile(std::string_view name) {
    if (name == "..") return {name, std::nullopt};
    const std::size_t punkt = name.rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return {name, std::nullopt};
    return {name.substr(0, punkt), name.substr(punkt + 1)};
}

// Whether `pfad` is another file than `quelle_st` that holds exactly `quelle`.
bool gleicher_inhalt(const std::string& pfad, std::span<const std::uint8_t> quelle,
                     const struct stat& quelle_st) {
    const auto datei = plattform::regulaer_oeffnen(pfad, true);
    if (!datei || static_cast<std::uint64_t>(datei->st.st_size) != quelle.size()) return false;
    if (datei->st.st_dev == quelle_st.st_dev && datei->st.st_ino == quelle_st.st_ino) return false;
    const auto daten = plattform::lesen(datei->fd.get(), quelle.size());
    return daten && std::equal(daten->begin(), daten->end(), quelle.begin(), quelle.end());
}

// Calls `fertig` with `ziel`, then "stem 2.ext" ... "stem 9999.ext", until it returns true.
template <typename Pruefen>
void namen_durchgehen(const std::string& ziel, const Pruefen& fertig) {
    if (fertig(ziel)) return;
    const Teile t = teile(dateiname_von(ziel));
    const std::string stamm = !t.stamm.empty() ? std::string(t.stamm) : "Foto";
    const std::string endung = t.endung ? std::string(*t.endung) : "jpg";
    for (int n = 2; n <= 9999; ++n)
        if (fertig(mit_dateiname(ziel, stamm + " " + std::to_string(n) + "." + endung))) return;
}

} // namespace

bool Belegung::belegen(const std::string& pfad) {
    const std::string schluessel = pfad_komponenten(pfad);
    std::lock_guard lock(sperre_);
    if (belegt_.contains(schluessel) || vorhanden(pfad)) return false;
    belegt_.insert(schluessel);
    return true;
}

bool Belegung::belegen_ungeprueft(const std::string& pfad) {
    std::lock_guard lock(sperre_);
    return belegt_.insert(pfad_komponenten(pfad)).second;
}

void Belegung::freigeben(const std::string& pfad) {
    const std::string schluessel = pfad_komponenten(pfad);
    std::lock_guard lock(sperre_);
    belegt_.erase(schluessel);
}

bool Belegung::quelle_belegen(const std::string& pfad) {
    const std::string_view name = dateiname_von(pfad);
    const std::string ordner = mit_dateiname(pfad, "");
    std::string schluessel;
    const std::unique_ptr<char, decltype(&std::free)> echt(
        ::realpath(ordner.empty() ? "." : ordner.c_str(), nullptr), &std::free);
    if (echt) {
        schluessel = std::string(echt.get()) + "/" + std::string(name);
    } else {
        schluessel = pfad_komponenten(pfad);
    }
    std::lock_guard lock(sperre_);
    return quellen_.insert(std::move(schluessel)).second;
}

// Names are bytes: a name that is not UTF-8 is still the user's name, and two such names
// must not fall together into one ("Foto") output.
std::string quellname(std::string_view pfad) {
    return std::string(dateiname_von(pfad));
}

std::optional<std::string> umbenennen_fehler(const Auftrag& auftrag) {
    const std::string_view text = text::trimmen_nach_nutzbits(auftrag.umbenennen_text);
    if (auftrag.umbenennen == Umbenennen::keine || text.empty()) return std::nullopt;
    // The text becomes part of a file name; anything that could make it a path would write
    // outside the output folder, or in place dispose of a source for a file elsewhere. Dots are
    // harmless without a slash: the stem and extension always follow, so no whole component can
    // become "." or ".." ("v1..final_" is an ordinary name part).
    if (text.find('/') != std::string_view::npos) return "Umbenennungstext ungültig: enthält \"/\"";
    if (text.find('\0') != std::string_view::npos)
        return "Umbenennungstext ungültig: enthält ein NUL-Zeichen";
    return std::nullopt;
}

std::expected<std::string, std::string> ausgabename(const Auftrag& auftrag, const Eintrag& eintrag,
                                                    bool umgewandelt) {
    if (auto fehler = umbenennen_fehler(auftrag)) return std::unexpected(std::move(*fehler));
    const Teile t = teile(dateiname_von(eintrag.relativ));
    std::string name = !t.stamm.empty() ? std::string(t.stamm) : "Foto";
    const std::string_view text = text::trimmen_nach_nutzbits(auftrag.umbenennen_text);
    if (!text.empty() && auftrag.umbenennen == Umbenennen::vor) name = std::string(text) + name;
    if (!text.empty() && auftrag.umbenennen == Umbenennen::nach) name += text;
    std::string endung = "jpg";
    if (umgewandelt) endung = "jpeg";
    else if (t.endung) endung = *t.endung;
    std::string aus = name + "." + endung;
    if (aus == "." || aus == ".." || aus.find('/') != std::string::npos ||
        aus.find('\0') != std::string::npos)
        return std::unexpected("Umbenennungstext ungültig: ergibt keinen Dateinamen");
    return aus;
}

std::expected<std::string, std::string> ziel_pfad(const Auftrag& auftrag, const Eintrag& eintrag,
                                                  bool umgewandelt, const std::string& groessenname,
                                                  bool mehrere_groessen) {
    auto name_oder_fehler = ausgabename(auftrag, eintrag, umgewandelt);
    if (!name_oder_fehler) return name_oder_fehler;
    const std::string& name = *name_oder_fehler;
    if (auftrag.ziel.art == ZielArt::ersetzen) return mit_dateiname(eintrag.pfad, name);
    std::string wurzel = auftrag.ziel.art == ZielArt::ordner && auftrag.ziel.ordner
                             ? *auftrag.ziel.ordner
                             : pfad_verbinden(eintrag.basis, "QUORVanta");
    if (mehrere_groessen) wurzel = pfad_verbinden(wurzel, groessenname);
    return pfad_verbinden(wurzel, mit_dateiname(eintrag.relativ, name));
}

bool frueheres_ergebnis(const std::string& ziel, std::string_view name, std::uint64_t vorher) {
    const std::string muster =
        "quelle=" + std::string(name) + " bytes=" + std::to_string(vorher) + " ";
    constexpr std::size_t GRENZE = politik::KOMMENTAR_SUCHBEREICH;
    // A FIFO or device at the target is no earlier output; it is not even opened for long.
    const auto datei = plattform::regulaer_oeffnen(ziel, true);
    if (!datei) return false;
    // Only a match starting below the limit counts, so no more than this is ever needed.
    const auto daten = plattform::lesen(datei->fd.get(), GRENZE - 1 + muster.size());
    if (!daten) return false;
    const std::string_view text(reinterpret_cast<const char*>(daten->data()), daten->size());
    return text.find(muster) != std::string_view::npos;
}

bool ausgabe_des_auftrags(const Auftrag& auftrag, const Eintrag& eintrag,
                          std::span<const jpeg::Segment> segmente,
                          std::span<const std::uint8_t> quelle, const struct stat& st) {
    const Ziel& z = auftrag.ziel;
    if (z.art != ZielArt::ordner || !z.ordner) return false;
    const auto echt = [](const std::string& p) {
        const std::unique_ptr<char, decltype(&std::free)> r(
            ::realpath(p.empty() ? "." : p.c_str(), nullptr), &std::free);
        return r ? std::optional<std::string>(r.get()) : std::nullopt;
    };
    const auto wurzel = echt(*z.ordner);
    const auto ordner = echt(mit_dateiname(eintrag.pfad, ""));
    if (!wurzel || !ordner) return false;
    const std::string hier = pfad_verbinden(*ordner, dateiname_von(eintrag.pfad));
    const std::string vorn = *wurzel == "/" ? "/" : *wurzel + "/";
    if (!hier.starts_with(vorn)) return false;
    // The output's place below the target, without and with a size's subfolder in front.
    const std::string unter = hier.substr(vorn.size());
    std::vector<std::string> relativ{unter};
    if (const std::size_t schnitt = unter.find('/'); schnitt != std::string::npos)
        relativ.push_back(unter.substr(schnitt + 1));

    // The source a comment of the program names: "quelle=NAME bytes=N ".
    std::optional<std::pair<std::string, std::uint64_t>> genannt;
    for (const jpeg::Segment& seg : segmente) {
        if (seg.kennung != jpeg::COM) continue;
        const std::string_view text(reinterpret_cast<const char*>(seg.daten.data()),
                                    seg.daten.size());
        const std::size_t a = text.find(" quelle="), b = text.find(" bytes=", a);
        if (!text.starts_with("QUORVanta") || a == std::string_view::npos ||
            b == std::string_view::npos)
            continue;
        const std::string_view zahl = text.substr(b + 7, text.find(' ', b + 7) - (b + 7));
        std::uint64_t n = 0;
        if (zahl.empty() || zahl.find_first_not_of("0123456789") != std::string_view::npos ||
            zahl.size() > 19)
            continue;
        for (const char c : zahl) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        genannt.emplace(std::string(text.substr(a + 8, b - a - 8)), n);
    }
    for (const std::string& r : relativ) {
        const std::string platz = pfad_verbinden(eintrag.basis, r);
        struct stat da {};
        if (genannt) {
            const std::string q = mit_dateiname(platz, genannt->first);
            if (::stat(q.c_str(), &da) == 0 && S_ISREG(da.st_mode) &&
                static_cast<std::uint64_t>(da.st_size) == genannt->second &&
                !(da.st_dev == st.st_dev && da.st_ino == st.st_ino))
                return true;
        } else if (gleicher_inhalt(platz, quelle, st)) {
            return true;
        }
    }
    return false;
}

bool dieselbe_datei(const std::string& pfad, const struct stat& st) {
    struct stat da {};
    return ::stat(pfad.c_str(), &da) == 0 && da.st_dev == st.st_dev && da.st_ino == st.st_ino;
}

std::optional<std::string> fruehere_ausgabe_suchen(const std::string& ziel,
                                                   std::string_view quellname, std::uint64_t vorher,
                                                   std::span<const std::uint8_t> quelle,
                                                   const struct stat& quelle_st) {
    // A name another writer took keeps the outputs of later runs off the first choice: they
    // are found among the numbered names, which are taken in order, up to the first free one.
    std::optional<std::string> aus;
    namen_durchgehen(ziel, [&](const std::string& kandidat) {
        if (!vorhanden(kandidat)) return true;
        if (frueheres_ergebnis(kandidat, quellname, vorher) ||
            (!quelle.empty() && gleicher_inhalt(kandidat, quelle, quelle_st)))
            aus = kandidat;
        return aus.has_value();
    });
    return aus;
}

std::string freier_name(const std::string& ziel, Belegung& belegung) {
    std::string aus;
    namen_durchgehen(ziel, [&](const std::string& kandidat) {
        if (belegung.belegen(kandidat)) aus = kandidat;
        return !aus.empty();
    });
    return aus;
}

} // namespace auftrag
