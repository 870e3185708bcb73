#include "auftrag/datei.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <numeric>
#include <sys/stat.h>

#include "auftrag/behalten.h"
#include "auftrag/schreiben.h"
#include "jpeg/jpeg.h"
#include "metadaten/metadaten.h"
#include "plattform/dateien.h"
#include "suche/suche.h"
#include "wasserzeichen/wasserzeichen.h"

namespace auftrag {

namespace {

// Reads a source or converted file whole. Only a regular file is read (a FIFO would block the
// job, a device never end), and no more than it held when it was opened. `st` describes the
// file that was actually read.
std::expected<std::vector<std::uint8_t>, int> ganz_lesen(const std::string& pfad, struct stat& st) {
    const auto fd = plattform::regulaer_oeffnen(pfad, true, st);
    if (!fd) return std::unexpected(fd.error());
    return plattform::lesen(fd->get(), static_cast<std::uint64_t>(st.st_size));
}

// The reason for a source or converted file that cannot be read. A source that is no regular
// file reads as a folder does; a converted file named by the application is told apart, as the
// user never chose it.
std::string nicht_lesbar(int fehler, bool umgewandelt) {
    if (fehler != plattform::KEINE_GEWOEHNLICHE_DATEI || !umgewandelt) return "Datei nicht lesbar";
    return "Datei nicht lesbar: umgewandelte Datei ist keine gewöhnliche Datei";
}

// The names this size reserved: given up again when nothing was stored under them, so a later
// output of the job may take the name.
class Reservierungen {
public:
    explicit Reservierungen(Belegung& belegung) : belegung_(belegung) {}
    ~Reservierungen() {
        for (const std::string& n : namen_) {
            struct stat st{};
            if (::lstat(n.c_str(), &st) != 0) belegung_.freigeben(n);
        }
    }
    Reservierungen(const Reservierungen&) = delete;
    Reservierungen& operator=(const Reservierungen&) = delete;

    // `freier_name` for `ziel`, remembered; empty when no name is left.
    std::string frei(const std::string& ziel) {
        std::string n = freier_name(ziel, belegung_);
        if (!n.empty()) namen_.push_back(n);
        return n;
    }

private:
    Belegung& belegung_;
    std::vector<std::string> namen_;
};

// "heic" or "heif" in any ASCII case as the whole extension of the file name.
bool heic_endung(std::string_view pfad) {
    const std::string_view name = dateiname_von(pfad);
    const std::size_t punkt = name.rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return false;
    std::string e(name.substr(punkt + 1));
    if (e.size() != 4) return false;
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e == "heic" || e == "heif";
}

std::int32_t aktuelles_jahr() {
    const std::time_t jetzt = std::time(nullptr);
    std::tm lokal{};
    if (!::localtime_r(&jetzt, &lokal)) return 1970;
    return lokal.tm_year + 1900;
}

// The highest quality the search may choose: 92 for outputs that must be written, else the
// source's estimate within 40..95.
std::uint8_t hoechste_qualitaet(bool erzwungen, std::uint8_t geschaetzt) {
    return erzwungen ? 92 : std::clamp<std::uint8_t>(geschaetzt, 40, 95);
}

// Everything one source shares across its sizes.
struct Quelle {
    const Auftrag& auftrag;
    const Eintrag& eintrag;
    struct stat st;
    std::uint64_t vorher;
    bool umgewandelt;
    std::vector<std::uint8_t> bytes;
    std::optional<jpeg::Kopf> kopf;
    std::optional<jpeg::Gelesen> gelesen;
    std::optional<jpeg::LeseFehler> fehler;
    std::int32_t jahr;
    bool mehrere_groessen;
    // The decoded pixels when the size at work is the last to need them: it may give them up.
    std::vector<std::uint8_t>* letzte_pixel = nullptr;
};

bool metadaten_unberuehrt(const metadaten::Einstellung& m) {
    return m.art == metadaten::Art::alle && !m.name && !m.copyright;
}

void kopieren(const Quelle& q, Ergebnis& e, const Ausweichen& ausweichen) {
    kopie_unveraendert(q.auftrag.ziel.art, q.auftrag.dateidatum, *e.ziel, q.bytes, q.st, e, q.umgewandelt,
                       ausweichen);
}

// Steps B2 to B15 for one size; `e` comes in as started by B1.
void groesse_bearbeiten(const Quelle& q, const groesse::Groesse& g, Belegung& belegung, Ergebnis& e) {
    const Auftrag& a = q.auftrag;
    // B2: name and target.
    auto benannt = ziel_pfad(a, q.eintrag, q.umgewandelt, e.groesse, q.mehrere_groessen);
    if (!benannt) {
        e.grund = std::move(benannt.error());
        return;
    }
    const std::string gewaehlt = std::move(*benannt);
    std::string ziel = gewaehlt;
    Reservierungen reserviert(belegung);
    // Another writer may take the name before the output is stored; it then takes the next one.
    const Ausweichen ausweichen = [&] { return reserviert.frei(gewaehlt); };
    if (a.ziel.art != ZielArt::ersetzen) {
        struct stat st{};
        if (::stat(ziel.c_str(), &st) == 0 && frueheres_ergebnis(ziel, quellname(q.eintrag.pfad), q.vorher)) {
            e.status = Status::vorhanden;
            e.grund = "Kopie lag schon da";
            e.ziel = ziel;
            return;
        }
        ziel = reserviert.frei(ziel);
    } else if (pfad_komponenten(ziel) != pfad_komponenten(q.eintrag.pfad)) {
        // A new name in place must never replace an unrelated file that already has it.
        ziel = reserviert.frei(ziel);
    }
    if (ziel.empty()) {
        e.grund = "kein freier Name";
        return;
    }
    e.ziel = ziel;

    // B3, B4: sources that are not decoded or not re-encoded.
    if (q.fehler) {
        if (std::holds_alternative<jpeg::Cmyk>(*q.fehler)) {
            e.status = Status::unveraendert;
            e.grund = "CMYK-JPEG (Druckvorstufe) bleibt, wie es ist";
            kopieren(q, e, ausweichen);
        } else {
            e.grund = "JPEG beschädigt: " + jpeg::als_text(*q.fehler);
        }
        return;
    }
    const std::size_t w = q.kopf->breite, h = q.kopf->hoehe;
    if (w < 32 || h < 32 || static_cast<unsigned __int128>(w) * h > 512000000u) {
        e.status = Status::unveraendert;
        e.grund = w < 32 || h < 32 ? "kleiner als 32 Pixel" : "größer als 512 Megapixel";
        kopieren(q, e, ausweichen);
        return;
    }
    const jpeg::Gelesen& gl = *q.gelesen;

    // B5 to B8: metadata, scale, keep checks, the program's comment.
    std::vector<jpeg::Segment> segmente = metadaten::anwenden(gl.segmente, a.metadaten, q.jahr);
    const std::optional<groesse::Masse> neu = groesse::zielmasse(g, {w, h});
    const bool erzwungen = neu.has_value() || q.umgewandelt;
    if (!erzwungen) {
        if (auto grund = behalten_grund(gl.segmente, q.bytes, a.inhaltsnachweis)) {
            e.status = Status::unveraendert;
            e.grund = std::move(*grund);
            kopieren(q, e, ausweichen);
            return;
        }
    }
    kommentar_setzen(segmente, quellname(q.eintrag.pfad), q.vorher, e.groesse);

    // B9: the pixels to encode.
    std::vector<std::uint8_t> skaliert;
    std::span<const std::uint8_t> pixel = gl.pixel;
    std::size_t bw = w, bh = h;
    if (neu) {
        auto r = groesse::skalieren(gl.pixel, w, h, gl.grau, neu->breite, neu->hoehe);
        if (!r) {
            e.grund = "Skalieren fehlgeschlagen: " + std::string(groesse::text(r.error()));
            return;
        }
        skaliert = std::move(*r);
        if (q.letzte_pixel) *q.letzte_pixel = {};
        bw = neu->breite;
        bh = neu->hoehe;
        if (a.wasserzeichen) (void)wasserzeichen::anwenden(skaliert, bw, bh, gl.grau, *a.wasserzeichen);
        pixel = skaliert;
    }

    // B10, B11: quality and encoding.
    // The search judges exactly the pixels encoded next (on scaled outputs the watermark too).
    const suche::Bildansicht ansicht{pixel, bw, bh, gl.grau};
    const std::vector<suche::Flaeche> flaechen = suche::flaechen_waehlen(ansicht, 18);
    const std::uint8_t qualitaet =
        suche::suchen(ansicht, flaechen, suche::Suchziel{a.ziel_minimum, a.ziel_mittel}, 40,
                      hoechste_qualitaet(erzwungen, gl.qualitaet), gl.abtastung)
            .qualitaet;
    const jpeg::Kodierung kodierung{static_cast<float>(qualitaet), gl.abtastung, gl.progressiv};
    std::optional<std::vector<std::uint8_t>> kodiert =
        !neu && q.letzte_pixel
            ? jpeg::schreiben_verbrauchend(std::move(*q.letzte_pixel), bw, bh, gl.grau, kodierung, segmente)
            : jpeg::schreiben(pixel, bw, bh, gl.grau, kodierung, segmente);
    skaliert = {};
    if (!kodiert) {
        e.grund = "Kodieren fehlgeschlagen";
        return;
    }
    e.breite = bw;
    e.hoehe = bh;

    // B13: the size rule for outputs that need not be written.
    std::span<const std::uint8_t> speichern = *kodiert;
    std::optional<std::vector<std::uint8_t>> verpackt;
    if (!erzwungen && !kleiner_genug(kodiert->size(), q.vorher)) {
        e.status = Status::unveraendert;
        e.grund = "schon so klein wie möglich";
        speichern = q.bytes;
        if (!metadaten_unberuehrt(a.metadaten)) {
            verpackt = neu_verpacken(q.bytes, segmente);
            if (verpackt) speichern = *verpackt;
        }
    } else {
        e.status = Status::kleiner;
        e.qualitaet = qualitaet;
    }

    // B14: store.
    const Status status = e.status;
    if (a.ziel.art == ZielArt::ersetzen) {
        ersetzen(a, q.eintrag.pfad, ziel, speichern, q.bytes, q.st, q.umgewandelt, e, ausweichen);
        return;
    }
    const auto r = schreiben_atomar(ziel, speichern, ausweichen);
    if (!r) {
        e.status = Status::fehler;
        e.grund = "Speichern fehlgeschlagen: " + r.error();
        return;
    }
    e.status = status;
    e.ziel = *r;
    e.nachher = speichern.size();
    if (a.dateidatum == Dateidatum::original) datum_uebernehmen(*r, q.st);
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
                            const std::vector<groesse::Groesse>& groessen, Belegung& belegung) {
    const groesse::Groesse& erste = groessen.front();
    Quelle q{auftrag, eintrag, {}, 0, false, {}, {}, {}, {}, 0, false};
    try {
        // A: the source stage, once per source.
        if (::stat(eintrag.pfad.c_str(), &q.st) != 0)
            return {ergebnis(eintrag.pfad, erste, Status::fehler, "Datei nicht lesbar", 0)};
        q.vorher = static_cast<std::uint64_t>(q.st.st_size);

        // A source that this job already replaces in place (listed twice, or under another
        // spelling of its path) is left to that entry: two replacements of one file at once would
        // share the temporary file and dispose of each other's new version.
        if (auftrag.ziel.art == ZielArt::ersetzen && !belegung.quelle_belegen(eintrag.pfad)) {
            Ergebnis e = ergebnis(eintrag.pfad, erste, Status::vorhanden, "Kopie lag schon da", q.vorher);
            e.ziel = eintrag.pfad;
            return {e};
        }

        const std::string* ersatz = auftrag.ersatz_fuer(eintrag.pfad);
        q.umgewandelt = ersatz != nullptr;
        struct stat gelesen_st{};
        auto bytes = ganz_lesen(ersatz ? *ersatz : eintrag.pfad, gelesen_st);
        if (!bytes)
            return {ergebnis(eintrag.pfad, erste, Status::fehler, nicht_lesbar(bytes.error(), q.umgewandelt), q.vorher)};
        q.bytes = std::move(*bytes);
        // In place, the original is later compared with the file that was read, not with what
        // stood at its path a moment earlier.
        if (!q.umgewandelt) {
            q.st = gelesen_st;
            q.vorher = static_cast<std::uint64_t>(gelesen_st.st_size);
        }

        const auto& b = q.bytes;
        if (b.size() < 5 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) {
            return {ergebnis(eintrag.pfad, erste, Status::unveraendert,
                             heic_endung(eintrag.pfad) ? "HEIC-Umwandlung ist aus"
                                                       : "kein JPEG (Inhalt passt nicht zur Endung)",
                             q.vorher)};
        }

        // The headers decide first: a source too large to be processed is only copied and never
        // decoded, so a tiny file that declares a huge frame costs no pixel buffer. A source too
        // small is decoded like any other, so damage in it is reported as such.
        auto kopf = jpeg::kopf_lesen(b);
        if (!kopf) {
            q.fehler = kopf.error();
        } else {
            q.kopf = *kopf;
            if (static_cast<unsigned __int128>(kopf->breite) * kopf->hoehe <= 512000000u) {
                auto gelesen = jpeg::lesen(b);
                if (gelesen) q.gelesen = std::move(*gelesen);
                else q.fehler = gelesen.error();
            }
        }
        q.jahr = aktuelles_jahr();
    } catch (const std::bad_alloc&) {
        return {ergebnis(eintrag.pfad, erste, Status::fehler, "Speicher reicht nicht", q.vorher)};
    }

    const std::size_t anzahl = auftrag.ziel.art == ZielArt::ersetzen ? 1 : groessen.size();
    q.mehrere_groessen = anzahl >= 2;
    std::vector<Ergebnis> aus;
    aus.reserve(anzahl);
    for (std::size_t k = 0; k < anzahl; ++k)
        aus.push_back(ergebnis(eintrag.pfad, groessen[k], Status::fehler, std::nullopt, q.vorher));
    // The last size to use the decode may give it up while it encodes, which saves a copy of the
    // picture when that size is encoded from the decode itself: such sizes go last, the scaled
    // ones first. Results keep the job's order. Only when every size has a folder of its own, as
    // the order decides which of two outputs in one folder gets which name.
    std::vector<std::size_t> reihe(anzahl);
    std::iota(reihe.begin(), reihe.end(), std::size_t{0});
    try {
        std::vector<std::string> ordner;
        for (std::size_t k = 0; k < anzahl; ++k) ordner.push_back(groessen[k].ordnername());
        std::sort(ordner.begin(), ordner.end());
        if (q.kopf && std::adjacent_find(ordner.begin(), ordner.end()) == ordner.end()) {
            std::stable_partition(reihe.begin(), reihe.end(), [&](std::size_t k) {
                return groesse::zielmasse(groessen[k], {q.kopf->breite, q.kopf->hoehe}).has_value();
            });
        }
    } catch (const std::bad_alloc&) {
        std::iota(reihe.begin(), reihe.end(), std::size_t{0}); // the job's order serves as well
    }
    for (std::size_t i = 0; i < anzahl; ++i) {
        Ergebnis& e = aus[reihe[i]];
        q.letzte_pixel = i + 1 == anzahl && q.gelesen ? &q.gelesen->pixel : nullptr;
        try {
            groesse_bearbeiten(q, groessen[reihe[i]], belegung, e);
        } catch (const std::bad_alloc&) {
            e.status = Status::fehler;
            e.grund = "Speicher reicht nicht";
        }
    }
    return aus;
}

} // namespace auftrag
