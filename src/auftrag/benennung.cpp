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
    // outside the output folder, or in place dispose of a source for a file elsewhere.
    if (text.find('/') != std::string_view::npos) return "Umbenennungstext ungültig: enthält \"/\"";
    if (text.find("..") != std::string_view::npos)
        return "Umbenennungstext ungültig: enthält \"..\"";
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
    struct stat st {};
    const auto fd = plattform::regulaer_oeffnen(ziel, true, st);
    if (!fd) return false;
    // Only a match starting below the limit counts, so no more than this is ever needed.
    const auto daten = plattform::lesen(fd->get(), GRENZE - 1 + muster.size());
    if (!daten) return false;
    const std::string_view text(reinterpret_cast<const char*>(daten->data()), daten->size());
    return text.find(muster) != std::string_view::npos;
}

std::string freier_name(const std::string& ziel, Belegung& belegung) {
    if (belegung.belegen(ziel)) return ziel;
    const Teile t = teile(dateiname_von(ziel));
    const std::string stamm = !t.stamm.empty() ? std::string(t.stamm) : "Foto";
    const std::string endung = t.endung ? std::string(*t.endung) : "jpg";
    for (int n = 2; n <= 9999; ++n) {
        std::string kandidat = mit_dateiname(ziel, stamm + " " + std::to_string(n) + "." + endung);
        if (belegung.belegen(kandidat)) return kandidat;
    }
    return {};
}

} // namespace auftrag
