#include "datei.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <variant>

#include "behalten.h"
#include "auftrag/politik.h"
#include "bild/bild.h"
#include "schreiben.h"
#include "jpeg/jpeg.h"
#include "metadaten/metadaten.h"
#include "plattform/dateien.h"
#include "plattform/seiten.h"
#include "plattform/signale.h"
#include "suche/suche.h"
#include "wasserzeichen/wasserzeichen.h"

namespace auftrag {

namespace {

// Reads a source or converted file whole. Only a regular file is read (a FIFO would block the
// job, a device never end), and no more than it held when it was opened. `st` describes the
// file that was actually read. Failure: as `plattform::regulaer_oeffnen`.
struct Inhalt {
    std::vector<std::uint8_t> bytes;
    struct stat st;
};
std::expected<Inhalt, plattform::Fehler> ganz_lesen(const std::string& pfad,
                                                    int ordner = AT_FDCWD) {
    const auto datei = plattform::regulaer_oeffnen(ordner, pfad, true);
    if (!datei) return std::unexpected(datei.error());
    auto bytes = plattform::lesen(datei->fd.get(), static_cast<std::uint64_t>(datei->st.st_size));
    if (!bytes) return std::unexpected(bytes.error());
    return Inhalt{std::move(*bytes), datei->st};
}

// The reason for a source or converted file that cannot be read. A source that is no regular
// file reads as a folder does; a converted file named by the application is told apart, as the
// user never chose it. Running out of descriptors says nothing about the file: the user must
// learn that the limit, not the photo, is at fault.
std::string nicht_lesbar(const plattform::Fehler& fehler, bool umgewandelt) {
    if (fehler.ist(EMFILE) || fehler.ist(ENFILE))
        return "Datei nicht geöffnet: " + plattform::fehlertext(fehler);
    if (fehler.art != plattform::Fehler::Art::keine_gewoehnliche_datei || !umgewandelt)
        return "Datei nicht lesbar";
    return "Datei nicht lesbar: umgewandelte Datei ist keine gewöhnliche Datei";
}

// The same for a source whose folder cannot be opened again (see `quellordner_oeffnen`).
std::string ordner_nicht_lesbar(const OrdnerFehler& fehler) {
    if (fehler.art == OrdnerFehler::Art::getauscht)
        return "Datei nicht lesbar: Ordner seit dem Durchsuchen ausgetauscht";
    return nicht_lesbar(plattform::Fehler::system(fehler.nummer), false);
}

// The names this size reserved: given up again when nothing was stored under them, so a later
// output of the job may take the name.
class Reservierungen {
public:
    explicit Reservierungen(Belegung& belegung) : belegung_(belegung) {}
    ~Reservierungen() {
        for (const std::string& n : namen_) {
            struct stat st {};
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

// A frame this large is never decoded, so a small file that declares a huge one costs no buffer.
bool zu_viele_pixel(std::size_t breite, std::size_t hoehe) {
    return static_cast<unsigned __int128>(breite) * hoehe > politik::GROESSTE_PIXELZAHL;
}

// What reading the pixels gave: the decoded source, only the headers of a source with too many
// pixels to decode, or why the source cannot be read.
using Bild = std::variant<jpeg::Gelesen, jpeg::Kopf, jpeg::LeseFehler>;

// The decoded pixels as one size receives them: borrowed from the source while a later size still
// needs them; owned by the last size, which gives them up as soon as it can (once scaled, or to
// the encoder as it takes the rows), so a photo's peak never holds a copy no step needs.
using Vorlage = std::variant<bild::Ansicht, bild::Bild>;

bild::Ansicht ansicht(const Vorlage& v) {
    if (const auto* eigen = std::get_if<bild::Bild>(&v)) return eigen->ansicht();
    return std::get<bild::Ansicht>(v);
}

// Everything one source shares across its sizes.
struct Quelle {
    const Auftrag& auftrag;
    const Eintrag& eintrag;
    const Vorab& vorab;
    struct stat st; // the source as read; for a converted source, the file at its own path
    std::uint64_t vorher;
    bool umgewandelt;
    std::vector<std::uint8_t> bytes;
    Bild bild; // a decoded source's pixels go to the sizes (see `Vorlage`)
    std::int32_t jahr;
    // In place, the source's folder as the walk found it: reading, writing and disposal all
    // happen in it, whatever its path leads to meanwhile.
    plattform::Deskriptor ordner = {};
};

// The headers decide first (those the runner read, when the bytes still start as they did);
// damage in a source too small to re-encode is still found by decoding it, so it is reported
// as such.
Bild dekodieren(std::span<const std::uint8_t> bytes, const std::optional<Kopfbefund>& befund) {
    const bool bekannt = befund && befund->laenge <= bytes.size() &&
                         pruefsumme(bytes.first(befund->laenge)) == befund->pruefsumme;
    auto kopf = bekannt ? std::expected<jpeg::Kopf, jpeg::LeseFehler>(befund->kopf)
                        : jpeg::kopf_lesen(bytes);
    if (!kopf) return kopf.error();
    if (zu_viele_pixel(kopf->breite, kopf->hoehe)) return *kopf;
    auto gelesen = jpeg::lesen(bytes);
    if (!gelesen) return gelesen.error();
    return std::move(*gelesen);
}

// Why the source bytes are no JPEG at all (judged by their signature), or none.
std::optional<std::string> kein_jpeg(const Eintrag& eintrag, std::span<const std::uint8_t> b) {
    if (b.size() >= 5 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return std::nullopt;
    return heic_endung(eintrag.pfad) ? "HEIC-Umwandlung ist aus"
                                     : "kein JPEG (Inhalt passt nicht zur Endung)";
}

// Reads the source once for all its sizes, or gives the one result that ends it before them.
std::expected<Quelle, Ergebnis> quelle_lesen(const Auftrag& auftrag, const Eintrag& eintrag,
                                             const groesse::Groesse& erste, Belegung& belegung,
                                             const Vorab& vorab) {
    const std::string& pfad = eintrag.pfad;
    std::uint64_t vorher = 0;
    try {
        struct stat st {};
        if (::stat(pfad.c_str(), &st) != 0)
            return std::unexpected(ergebnis(pfad, erste, Status::fehler, "Datei nicht lesbar", 0));
        vorher = static_cast<std::uint64_t>(st.st_size);

        // A source that this job already replaces in place (listed twice, or under another
        // spelling of its path) is left to that entry: two replacements of one file at once would
        // share the temporary file and dispose of each other's new version.
        if (auftrag.ziel.art == ZielArt::ersetzen && !belegung.quelle_belegen(pfad)) {
            Ergebnis e = ergebnis(pfad, erste, Status::vorhanden, "Kopie lag schon da", vorher);
            e.ziel = pfad;
            return std::unexpected(std::move(e));
        }

        const std::string* ersatz = auftrag.ersatz_fuer(pfad);
        const bool umgewandelt = ersatz != nullptr;
        plattform::Deskriptor ordner;
        if (auftrag.ziel.art == ZielArt::ersetzen) {
            auto fd = quellordner_oeffnen(eintrag);
            if (!fd)
                return std::unexpected(
                    ergebnis(pfad, erste, Status::fehler, ordner_nicht_lesbar(fd.error()), vorher));
            ordner = std::move(*fd);
        }
        auto inhalt = ersatz   ? ganz_lesen(*ersatz)
                      : ordner ? ganz_lesen(std::string(dateiname_von(pfad)), ordner.get())
                               : ganz_lesen(pfad);
        if (!inhalt)
            return std::unexpected(ergebnis(pfad, erste, Status::fehler,
                                            nicht_lesbar(inhalt.error(), umgewandelt), vorher));
        // In place, the original is later compared with the file that was read, not with what
        // stood at its path a moment earlier.
        if (!umgewandelt) {
            st = inhalt->st;
            vorher = static_cast<std::uint64_t>(st.st_size);
        }
        if (auto grund = kein_jpeg(eintrag, inhalt->bytes))
            return std::unexpected(
                ergebnis(pfad, erste, Status::unveraendert, std::move(grund), vorher));

        Bild bild = dekodieren(inhalt->bytes, vorab.kopf);
        return Quelle{auftrag,
                      eintrag,
                      vorab,
                      st,
                      vorher,
                      umgewandelt,
                      std::move(inhalt->bytes),
                      std::move(bild),
                      aktuelles_jahr(),
                      std::move(ordner)};
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            ergebnis(pfad, erste, Status::fehler, "Speicher reicht nicht", vorher));
    }
}

// How a size ends before anything is encoded: its status and reason, whether the source is
// copied unchanged to the target, and the file the result names when that is not the target.
struct Ende {
    Status status;
    std::string grund;
    bool kopieren = false;
    std::optional<std::string> ziel;
};

Ende unveraendert_kopieren(std::string grund) {
    return {Status::unveraendert, std::move(grund), true, std::nullopt};
}
Ende fehlgeschlagen(std::string grund) {
    return {Status::fehler, std::move(grund), false, std::nullopt};
}

// The target of one size, with the names it reserved (given up again when nothing is stored),
// and the user's folder below which the program names the folders (none in place).
struct Ausgabeziel {
    std::string pfad;
    Ausweichen ausweichen;
    std::optional<std::string> nutzerordner;
    // The first-choice target is the source file itself: an unchanged copy is already there.
    bool ist_quelle = false;
};

// The folder the user named for the outputs: the job's target folder, or the one that holds the
// listed source, where the program's own "QUORVanta" goes.
std::string nutzerordner(const Auftrag& a, const Eintrag& eintrag) {
    if (a.ziel.art == ZielArt::ordner && a.ziel.ordner) return *a.ziel.ordner;
    return eintrag.basis;
}

// Names the output and finds its target, reserved for this size; ends the size when the target
// already holds an earlier output of this source or no name is left.
std::expected<Ausgabeziel, Ende> benennen(const Quelle& q, const std::string& groessenname,
                                          bool mehrere_groessen, Reservierungen& reserviert) {
    const Auftrag& a = q.auftrag;
    auto benannt = ziel_pfad(a, q.eintrag, q.umgewandelt, groessenname, mehrere_groessen);
    if (!benannt) return std::unexpected(fehlgeschlagen(std::move(benannt.error())));
    const std::string gewaehlt = std::move(*benannt);
    Ausgabeziel ziel{gewaehlt, {}, {}};
    // Another writer may take the name before the output is stored; it then takes the next one.
    ziel.ausweichen = [&reserviert, gewaehlt] { return reserviert.frei(gewaehlt); };
    if (a.ziel.art != ZielArt::ersetzen) {
        ziel.nutzerordner = nutzerordner(a, q.eintrag);
        // An output folder of the program's that is a link is never written through, nor is an
        // earlier output looked for behind it.
        if (auto o = zielordner_oeffnen(elternpfad(gewaehlt), ziel.nutzerordner, false);
            !o && o.error().art == OrdnerFehler::Art::link)
            return std::unexpected(fehlgeschlagen(ordnerfehler_text(o.error())));
        const auto vorhanden = [](std::string pfad) {
            return Ende{Status::vorhanden, "Kopie lag schon da", false, std::move(pfad)};
        };
        const std::span<const std::uint8_t> quelle =
            q.umgewandelt ? std::span<const std::uint8_t>() : q.bytes;
        const auto* gelesen = std::get_if<jpeg::Gelesen>(&q.bild);
        if (!q.umgewandelt &&
            ausgabe_des_auftrags(a, q.eintrag,
                                 gelesen ? std::span<const jpeg::Segment>(gelesen->segmente)
                                         : std::span<const jpeg::Segment>(),
                                 quelle, q.st))
            return std::unexpected(vorhanden(q.eintrag.pfad));
        if (auto frueher = fruehere_ausgabe_suchen(gewaehlt, quellname(q.eintrag.pfad), q.vorher,
                                                   quelle, q.st))
            return std::unexpected(vorhanden(std::move(*frueher)));
        ziel.ist_quelle = !q.umgewandelt && dieselbe_datei(gewaehlt, q.st);
        ziel.pfad = reserviert.frei(gewaehlt);
    } else if (pfad_komponenten(gewaehlt) != pfad_komponenten(q.eintrag.pfad)) {
        // A new name in place must never replace an unrelated file that already has it.
        ziel.pfad = reserviert.frei(gewaehlt);
    }
    if (ziel.pfad.empty()) return std::unexpected(fehlgeschlagen("kein freier Name"));
    return ziel;
}

// Sources that are not re-encoded: unreadable ones, and those outside the size bounds.
std::optional<Ende> nicht_kodierbar(const Bild& bild) {
    if (const auto* fehler = std::get_if<jpeg::LeseFehler>(&bild)) {
        if (std::holds_alternative<jpeg::Cmyk>(*fehler))
            return unveraendert_kopieren("CMYK-JPEG (Druckvorstufe) bleibt, wie es ist");
        return fehlgeschlagen("JPEG beschädigt: " + jpeg::fehlertext(*fehler));
    }
    const auto* gelesen = std::get_if<jpeg::Gelesen>(&bild);
    const jpeg::Kopf& kopf = gelesen ? gelesen->kopf : std::get<jpeg::Kopf>(bild);
    const std::size_t w = kopf.breite;
    const std::size_t h = kopf.hoehe;
    if (w < politik::KLEINSTE_KANTE || h < politik::KLEINSTE_KANTE)
        return unveraendert_kopieren("kleiner als 32 Pixel");
    if (zu_viele_pixel(w, h)) return unveraendert_kopieren("größer als 512 Megapixel");
    return std::nullopt;
}

// The full-size keep checks, for outputs that need not be written.
std::optional<Ende> behalten(const Quelle& q, const jpeg::Gelesen& gl, bool erzwungen) {
    if (erzwungen) return std::nullopt;
    auto grund = behalten_grund(gl.segmente, q.bytes, q.auftrag.inhaltsnachweis);
    if (!grund) return std::nullopt;
    return unveraendert_kopieren(std::move(*grund));
}

// The highest quality the search may choose.
std::uint8_t hoechste_qualitaet(bool erzwungen, std::uint8_t geschaetzt) {
    return erzwungen ? politik::HOECHSTE_ERZWUNGEN
                     : std::clamp(geschaetzt, politik::NIEDRIGSTE_QUALITAET,
                                  politik::HOECHSTE_GESCHAETZT);
}

// An encoded output: its bytes, size and quality.
struct Kodiert {
    std::vector<std::uint8_t> bytes;
    bild::Masse masse;
    std::uint8_t qualitaet;
};

// The scaled pixels, with the job's watermark drawn into them.
std::expected<bild::Bild, std::string> skalieren(const Quelle& q, bild::Ansicht quelle,
                                                 bild::Masse neu) {
    auto r = groesse::skalieren(quelle, neu);
    if (!r)
        return std::unexpected("Skalieren fehlgeschlagen: " +
                               std::string(groesse::text(r.error())));
    if (q.auftrag.wasserzeichen) {
        const wasserzeichen::Wasserzeichen& wz = *q.auftrag.wasserzeichen;
        (void)(q.vorab.logo_geladen ? wasserzeichen::anwenden(r->schreibansicht(), wz, q.vorab.logo)
                                    : wasserzeichen::anwenden(r->schreibansicht(), wz));
    }
    return std::move(*r);
}

// The quality for `ansicht`: the search judges exactly the pixels encoded next (on scaled
// outputs the watermark too). Only the quality is kept, so its trials stop once they cannot pass.
std::uint8_t qualitaet_suchen(const Quelle& q, const jpeg::Kopf& kopf, bild::Ansicht ansicht,
                              bool erzwungen) {
    const std::vector<suche::Flaeche> flaechen =
        suche::flaechen_waehlen(ansicht, politik::FLAECHEN);
    const suche::Suchziel ziel{q.auftrag.ziel_minimum, q.auftrag.ziel_mittel};
    return suche::qualitaet_waehlen(ansicht, flaechen, ziel, politik::NIEDRIGSTE_QUALITAET,
                                    hoechste_qualitaet(erzwungen, kopf.qualitaet), kopf.abtastung);
}

// Scales when the size asks for it, searches the quality and encodes; the scaled pixels are
// released before the output is stored. The failure is the size's reason.
std::expected<Kodiert, std::string> kodieren(const Quelle& q, const jpeg::Kopf& kopf,
                                             Vorlage quelle, const std::optional<bild::Masse>& neu,
                                             bool erzwungen,
                                             const std::vector<jpeg::Segment>& segmente) {
    std::optional<bild::Bild> skaliert;
    if (neu) {
        auto r = skalieren(q, ansicht(quelle), *neu);
        if (!r) return std::unexpected(std::move(r.error()));
        skaliert = std::move(*r);
        quelle = bild::Ansicht{}; // pixels this size owned are given up here
    }
    const bild::Ansicht pixel = skaliert ? skaliert->ansicht() : ansicht(quelle);
    const bild::Masse masse = pixel.masse();
    const std::uint8_t qualitaet = qualitaet_suchen(q, kopf, pixel, erzwungen);
    const jpeg::Kodierung kodierung{static_cast<float>(qualitaet), kopf.abtastung, kopf.progressiv};
    // The search's trial buffers stay with the allocator for reuse; the encoder's coefficients
    // are the peak of a photo, and what the trials held must not sit beside them.
    plattform::freien_speicher_zurueckgeben();
    // Encoding straight from the decode, the last size gives the picture's pages back as the
    // encoder takes its rows, so the encoder's coefficients never sit beside a full copy.
    auto* eigen = std::get_if<bild::Bild>(&quelle);
    auto bytes = eigen ? jpeg::schreiben_verbrauchend(std::move(*eigen), kodierung, segmente)
                       : jpeg::schreiben(pixel, kodierung, segmente);
    if (!bytes) return std::unexpected("Kodieren fehlgeschlagen");
    return Kodiert{std::move(*bytes), masse, qualitaet};
}

bool metadaten_unberuehrt(const metadaten::Einstellung& m) {
    return m.art == metadaten::Art::alle && !m.name && !m.copyright;
}

// What an output that is not smaller stores in place of its encoded bytes, when not the source
// bytes themselves: the source's compressed image re-wrapped with the output's segments, for a
// job that changes metadata (and a source that can be walked).
std::optional<std::vector<std::uint8_t>> neu_verpackt(const Quelle& q,
                                                      std::span<const jpeg::Segment> segmente) {
    if (metadaten_unberuehrt(q.auftrag.metadaten)) return std::nullopt;
    return neu_verpacken(q.bytes, segmente);
}

// Stores the output at its target, or in place of the source. Returns the path stored at, none
// when nothing had to be written in place, or the reason of the failure.
std::expected<std::optional<std::string>, std::string> speichern(
    const Quelle& q, const Ausgabeziel& ziel, std::span<const std::uint8_t> bytes) {
    const Auftrag& a = q.auftrag;
    if (a.ziel.art == ZielArt::ersetzen) {
        auto r = ersetzen(a, q.eintrag.pfad, ziel.pfad, bytes, q.bytes, q.st, q.umgewandelt,
                          ziel.ausweichen, q.ordner.get());
        if (!r) return std::unexpected(ersetz_grund(r.error()));
        return std::move(*r);
    }
    auto r = schreiben_atomar(ziel.pfad, bytes, ziel.ausweichen, ziel.nutzerordner,
                              a.dateidatum == Dateidatum::original ? &q.st : nullptr);
    if (!r) return std::unexpected("Speichern fehlgeschlagen: " + r.error());
    return std::optional<std::string>(std::move(*r));
}

// Ends a size early; a source left unchanged is copied to the target, except in place and for a
// converted source, where it stays where it is.
void beenden(const Quelle& q, const Ausgabeziel& ziel, Ende ende, Ergebnis& e) {
    e.status = ende.status;
    e.grund = std::move(ende.grund);
    if (ende.ziel) e.ziel = std::move(ende.ziel);
    if (!ende.kopieren || q.umgewandelt || q.auftrag.ziel.art == ZielArt::ersetzen) return;
    // The source stands at its own target (a target folder that holds the source folder): a copy
    // beside it would only double it, once more on every run.
    if (ziel.ist_quelle) {
        e.ziel = q.eintrag.pfad;
        return;
    }
    auto r = kopie_unveraendert(q.auftrag.dateidatum, ziel.pfad, q.bytes, q.st, ziel.ausweichen,
                                ziel.nutzerordner);
    if (!r) {
        e.status = Status::fehler;
        e.grund = "Kopie fehlgeschlagen: " + r.error();
        return;
    }
    e.ziel = std::move(*r);
}

// One size of a source, from its name to its stored bytes; `e` comes in as started. `pixel` are
// the decoded source's (none for a source that was not decoded).
void groesse_bearbeiten(const Quelle& q, Vorlage pixel, const groesse::Groesse& g,
                        bool mehrere_groessen, Belegung& belegung, Ergebnis& e) {
    Reservierungen reserviert(belegung);
    auto benannt = benennen(q, e.groesse, mehrere_groessen, reserviert);
    if (!benannt) return beenden(q, Ausgabeziel{}, std::move(benannt.error()), e);
    const Ausgabeziel& ziel = *benannt;
    e.ziel = ziel.pfad;
    if (auto ende = nicht_kodierbar(q.bild)) return beenden(q, ziel, std::move(*ende), e);
    const jpeg::Gelesen& gl = std::get<jpeg::Gelesen>(q.bild);

    std::vector<jpeg::Segment> segmente =
        metadaten::anwenden(gl.segmente, q.auftrag.metadaten, q.jahr);
    const std::optional<bild::Masse> neu = groesse::zielmasse(g, {gl.kopf.breite, gl.kopf.hoehe});
    const bool erzwungen = neu.has_value() || q.umgewandelt;
    if (auto ende = behalten(q, gl, erzwungen)) return beenden(q, ziel, std::move(*ende), e);
    kommentar_setzen(segmente, quellname(q.eintrag.pfad), q.vorher, e.groesse);

    auto kodiert = kodieren(q, gl.kopf, std::move(pixel), neu, erzwungen, segmente);
    if (!kodiert) return beenden(q, ziel, fehlgeschlagen(std::move(kodiert.error())), e);
    e.breite = kodiert->masse.breite;
    e.hoehe = kodiert->masse.hoehe;

    // The size rule: an output that need not be written is stored only when clearly smaller;
    // otherwise the source's own compressed image is.
    std::span<const std::uint8_t> bytes = kodiert->bytes;
    if (erzwungen || kleiner_genug(kodiert->bytes.size(), q.vorher)) {
        e.status = Status::kleiner;
        e.qualitaet = kodiert->qualitaet;
    } else {
        e.status = Status::unveraendert;
        e.grund = "schon so klein wie möglich";
        bytes = q.bytes;
        if (auto verpackt = neu_verpackt(q, segmente)) {
            kodiert->bytes = std::move(*verpackt);
            bytes = kodiert->bytes;
        }
    }

    // As in `beenden`: the source unchanged at its own target is stored already.
    if (ziel.ist_quelle && bytes.data() == q.bytes.data()) {
        e.ziel = q.eintrag.pfad;
        e.nachher = bytes.size();
        return;
    }
    const auto gespeichert = speichern(q, ziel, bytes);
    if (!gespeichert) {
        e.status = Status::fehler;
        e.grund = gespeichert.error();
    } else if (*gespeichert) {
        e.ziel = **gespeichert;
        e.nachher = bytes.size();
    }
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

std::string ersetz_grund(const ErsetzFehler& f) {
    switch (f.art) {
        case ErsetzFehler::Art::speichern:
        case ErsetzFehler::Art::attribute:
            return "Speichern fehlgeschlagen: " + f.text;
        case ErsetzFehler::Art::original_geaendert:
            return "Original inzwischen geändert (es bleibt, die neue Fassung wird verworfen)";
        case ErsetzFehler::Art::umbenennen:
            return "Umbenennen fehlgeschlagen: " + f.text + " (neue Fassung liegt unter " + f.temp +
                   ")";
        case ErsetzFehler::Art::loeschen:
            return "Original nicht gelöscht: " + f.text;
        case ErsetzFehler::Art::papierkorb:
            return "Original nicht in den Papierkorb: " + f.text;
    }
    return "Speichern fehlgeschlagen: " + f.text;
}

// Word by word in four independent lanes: byte by byte, each step waits for the multiply
// before it, and a source with a few megabytes of metadata ahead of its first scan is
// fingerprinted twice (by the runner and by the pipeline). Every step is a bijection of its
// lane for a given word, and of the word for a given lane, so a single changed word always
// changes the result; the length is folded in so that trailing zero bytes count.
std::uint64_t pruefsumme(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t kMal = 0x9E3779B97F4A7C15ull; // odd, so multiplying is invertible
    const auto schritt = [](std::uint64_t h, std::uint64_t w) {
        return std::rotl((h ^ w) * kMal, 29);
    };
    const auto wort = [&](std::size_t i) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, sizeof w);
        return w;
    };
    std::uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                             0x082EFA98EC4E6C89ull};
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t k = 0; k < 4; ++k) lane[k] = schritt(lane[k], wort(i + 8 * k));
    }
    for (; i + 8 <= n; i += 8) lane[0] = schritt(lane[0], wort(i));
    if (i < n) {
        std::uint64_t rest = 0;
        std::memcpy(&rest, bytes.data() + i, n - i);
        lane[1] = schritt(lane[1], rest);
    }
    // The lanes folded into one, then mixed so that every input bit reaches every output bit.
    std::uint64_t h = n;
    for (const std::uint64_t l : lane) h = schritt(h, l);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

std::vector<Ergebnis> datei(const Auftrag& auftrag, const Eintrag& eintrag,
                            const std::vector<groesse::Groesse>& groessen, Belegung& belegung,
                            const Vorab& vorab) {
    auto q = quelle_lesen(auftrag, eintrag, groessen.front(), belegung, vorab);
    if (!q) return {std::move(q.error())};

    const std::size_t anzahl = auftrag.ziel.art == ZielArt::ersetzen ? 1 : groessen.size();
    std::vector<Ergebnis> aus;
    aus.reserve(anzahl);
    for (std::size_t k = 0; k < anzahl; ++k) {
        // On a stop signal the sizes done are reported and the rest given up; a size under way
        // is finished, so no temporary file is left and no original is half replaced.
        if (plattform::abbruch_signal()) break;
        Ergebnis e = ergebnis(eintrag.pfad, groessen[k], Status::fehler, std::nullopt, q->vorher);
        // The last size takes the decoded pixels over; the earlier ones see them.
        auto* gelesen = std::get_if<jpeg::Gelesen>(&q->bild);
        Vorlage pixel = bild::Ansicht{};
        if (gelesen && k + 1 == anzahl) pixel = std::move(gelesen->bild);
        else if (gelesen) pixel = gelesen->bild.ansicht();
        try {
            groesse_bearbeiten(*q, std::move(pixel), groessen[k], anzahl >= 2, belegung, e);
        } catch (const std::bad_alloc&) {
            e.status = Status::fehler;
            e.grund = "Speicher reicht nicht";
        }
        aus.push_back(std::move(e));
    }
    return aus;
}

} // namespace auftrag
