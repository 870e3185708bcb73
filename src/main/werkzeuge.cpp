// The tool commands `probe` and `vergleich`.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>

#include "auftrag/politik.h"
#include "bild/bild.h"
#include "jpeg/jpeg.h"
#include "plattform/speicher.h"
#include "befehle.h"
#include "ssimulacra2/ssimulacra2.h"
#include "suche/suche.h"

namespace befehle {

namespace {

using Uhr = std::chrono::steady_clock;

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool gleich_ohne_fall(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
           });
}

// A decimal number in the plain text form: sign, digits with an optional point (digits on at
// least one side), optional exponent; or a word for infinity or NaN. Nothing else, no blanks.
std::optional<double> zahl_lesen(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    const bool wort = gleich_ohne_fall(rest, "inf") || gleich_ohne_fall(rest, "infinity") ||
                      gleich_ohne_fall(rest, "nan");
    if (!wort) {
        const auto ziffern = [&] {
            std::size_t n = 0;
            while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
            rest.remove_prefix(n);
            return n;
        };
        std::size_t stellen = ziffern();
        if (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            stellen += ziffern();
        }
        if (stellen == 0) return std::nullopt;
        if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
            rest.remove_prefix(1);
            if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
                rest.remove_prefix(1);
            if (ziffern() == 0) return std::nullopt;
        }
        if (!rest.empty()) return std::nullopt;
    }
    // The form is checked above; strtod (in the C locale the program never leaves) gives the
    // value, overflowing to infinity and underflowing to zero.
    const std::string kopie(text);
    return std::strtod(kopie.c_str(), nullptr);
}

// Fixed decimals, ties to even; NaN spelled as "NaN".
std::string dezimal(double wert, int stellen) {
    if (std::isnan(wert)) return "NaN";
    char puffer[512];
    std::snprintf(puffer, sizeof puffer, "%.*f", stellen, wert);
    return puffer;
}

// The largest unit with a whole count, the rest down to the nanosecond without trailing zeros.
std::string dauer(std::chrono::nanoseconds zeit) {
    const std::uint64_t ns = static_cast<std::uint64_t>(std::max<std::int64_t>(zeit.count(), 0));
    struct Einheit {
        std::uint64_t ns;
        int stellen;
        const char* name;
    };
    static constexpr Einheit einheiten[] = {
        {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
    for (const Einheit& e : einheiten) {
        if (ns < e.ns && e.ns != 1) continue;
        std::string text = std::to_string(ns / e.ns);
        if (const std::uint64_t rest = ns % e.ns; rest != 0) {
            std::string bruch = std::to_string(rest);
            bruch.insert(0, static_cast<std::size_t>(e.stellen) - bruch.size(), '0');
            bruch.erase(bruch.find_last_not_of('0') + 1);
            text += '.' + bruch;
        }
        return text + e.name;
    }
    return "0ns";
}

std::string masse(std::size_t breite, std::size_t hoehe) {
    return std::to_string(breite) + "x" + std::to_string(hoehe);
}
std::string masse(const jpeg::Kopf& k) {
    return masse(k.breite, k.hoehe);
}
std::string masse(bild::Masse m) {
    return masse(m.breite, m.hoehe);
}

std::uint64_t mal(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The peak memory of a tool command per pixel of the frame it reads: the decoded pixels, the
// codec's coefficients of a progressive frame while it is decoded, and the command's own work on
// the whole picture (`probe`: the encode and, up to suche::kGanzHoechstens pixels, the score of the
// whole picture; `vergleich`: both pictures and the scorer's planes). The most that
// bench/main/werkzeuge_spitze.sh measures, rounded up with a third in reserve, which also covers
// the program's fixed memory from a few megapixels up.
constexpr std::uint64_t PROBE_JE_PIXEL = 20;
constexpr std::uint64_t VERGLEICH_JE_PIXEL = 20;

// Why a command that needs `je_pixel` bytes per pixel of this frame besides the `gehalten` bytes
// it already holds cannot decode it within the memory the process may use; nothing when it can,
// or when no limit is known. Asked before any pixel buffer is reserved: in a memory cgroup an
// allocation beyond the limit is granted and then ends the process when it is touched.
std::optional<std::string> speicher_reicht_nicht(const jpeg::Kopf& k, std::uint64_t je_pixel,
                                                 std::uint64_t gehalten) {
    // What a cgroup still leaves is a hard limit; the system's available memory bounds it too.
    const std::optional<std::uint64_t> hart = plattform::cgroup_frei();
    const std::optional<std::uint64_t> frei = plattform::verfuegbarer_speicher();
    const std::optional<std::uint64_t> budget =
        hart && frei ? std::min(*hart, *frei) : (hart ? hart : frei);
    const std::uint64_t bedarf = plus(mal(mal(k.breite, k.hoehe), je_pixel), gehalten);
    if (!budget || bedarf <= *budget) return std::nullopt;
    constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
    return "Speicher reicht nicht (" + masse(k) + " braucht " + std::to_string(bedarf / MIB) +
           " MiB, verfügbar sind " + std::to_string(*budget / MIB) + " MiB)";
}

// The SSIMULACRA 2 score of two decoded images of equal size; images narrower or lower than 8
// pixels are not defined for the metric and count as identical, a failed score counts 0.
double bewerten(bild::Ansicht a, bild::Ansicht b) {
    if (a.breite < 8 || a.hoehe < 8) return 100.0;
    if (a.breite > UINT32_MAX || a.hoehe > UINT32_MAX) return 0.0;
    // The scorer reads the 8-bit rows as they are, with the values suche::als_rgb would give.
    ssimulacra2::Bewerter bewerter;
    const auto wert = bewerter.bewerten(a, b);
    return wert ? *wert : 0.0;
}

// Creates or replaces the file directly; the system's description of the error on failure.
std::optional<std::string> datei_schreiben(const char* pfad, std::span<const std::uint8_t> daten) {
    const int fd = ::open(pfad, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t fertig = 0;
    while (fertig < daten.size()) {
        const ssize_t n = ::write(fd, daten.data() + fertig, daten.size() - fertig);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string fehler = std::strerror(errno);
            ::close(fd);
            return fehler;
        }
        fertig += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

int schreiben_oder_halt(const std::string& text) {
    if (!ausgabe(text)) return halt("Ausgabe", std::strerror(errno ? errno : EIO));
    return 0;
}

int probe_ausfuehren(int argc, char** argv) {
    const std::string_view name = argv[2];
    suche::Suchziel ziel{80.0, 85.0};
    if (argc > 3) ziel.minimum = zahl_lesen(argv[3]).value_or(80.0);
    if (argc > 4) ziel.mittel = zahl_lesen(argv[4]).value_or(85.0);
    const char* ausgabedatei = argc > 5 ? argv[5] : nullptr;

    const auto datei = datei_lesen(argv[2]);
    if (!datei) return halt("lesbar", datei.error());
    // Headers that cannot be read fail `jpeg::lesen` the same way, which reports them below.
    if (const auto k = jpeg::kopf_lesen(bytes(*datei))) {
        if (const auto grund = speicher_reicht_nicht(*k, PROBE_JE_PIXEL, datei->size()))
            return halt("JPEG", *grund);
    }

    auto start = Uhr::now();
    auto gelesen = jpeg::lesen(bytes(*datei));
    const auto t1 = Uhr::now() - start;
    if (!gelesen)
        return schreiben_oder_halt(std::string(name) + ": nicht bearbeitet (" +
                                   jpeg::fehlertext(gelesen.error()) + ")\n");
    const jpeg::Gelesen& g = *gelesen;

    const bild::Ansicht ansicht = g.bild.ansicht();
    const auto flaechen = suche::flaechen_waehlen(ansicht, auftrag::politik::FLAECHEN);
    const std::uint8_t hoechste =
        std::clamp(g.kopf.qualitaet, auftrag::politik::NIEDRIGSTE_QUALITAET,
                   auftrag::politik::HOECHSTE_GESCHAETZT);

    start = Uhr::now();
    const auto suche =
        suche::suchen(ansicht, flaechen, ziel, auftrag::politik::NIEDRIGSTE_QUALITAET, hoechste,
                      g.kopf.abtastung);
    const auto t2 = Uhr::now() - start;

    start = Uhr::now();
    const jpeg::Kodierung kodierung{static_cast<float>(suche.qualitaet), g.kopf.abtastung, false};
    const auto kodiert = jpeg::schreiben(ansicht, kodierung, g.segmente);
    const auto t3 = Uhr::now() - start;
    if (!kodiert) return halt("kodiert");

    start = Uhr::now();
    const auto ganz = suche::ganz_bewerten(ansicht, *kodiert);
    const auto t4 = Uhr::now() - start;
    if (!ganz) return halt("dekodiert");

    if (ausgabedatei) {
        if (const auto fehler = datei_schreiben(ausgabedatei, *kodiert))
            return halt("geschrieben", *fehler);
    }

    const double vorher = static_cast<double>(datei->size());
    const double nachher = static_cast<double>(kodiert->size());
    std::string text(name);
    text += ": " + masse(g.bild.masse());
    text += " q_orig=" + std::to_string(g.kopf.qualitaet);
    text += " sub=(" + std::to_string(g.kopf.abtastung.first) + ", " +
            std::to_string(g.kopf.abtastung.second) + ")";
    text += g.kopf.progressiv ? " prog=true" : " prog=false";
    text += " | q=" + std::to_string(suche.qualitaet);
    text += " " + dezimal(vorher / 1024.0, 0) + "KB -> ";
    text += dezimal(nachher / 1024.0, 0) + "KB (";
    text += dezimal((1.0 - nachher / vorher) * 100.0, 1) + "%) | ganz=";
    text += dezimal(*ganz, 1);
    text += " | lesen " + dauer(t1) + " suche " + dauer(t2);
    text += " (" + std::to_string(suche.proben.size()) + " Proben) schreiben " + dauer(t3);
    text += " ganz " + dauer(t4) + "\n";
    for (const suche::Probe& p : suche.proben) {
        char q[16];
        std::snprintf(q, sizeof q, "%3d", static_cast<int>(p.qualitaet));
        text += std::string("   q=") + q + " min=" + dezimal(p.minimum, 1) +
                " mittel=" + dezimal(p.mittel, 1) + "\n";
    }
    return schreiben_oder_halt(text);
}

int vergleich_ausfuehren(char** argv) {
    const auto a = datei_lesen(argv[2]);
    if (!a) return halt("lesbar", a.error());
    const auto b = datei_lesen(argv[3]);
    if (!b) return halt("lesbar", b.error());
    // Sizes from the headers, so that two pictures of different sizes stop before either is
    // decoded.
    const auto ka = jpeg::kopf_lesen(bytes(*a));
    if (!ka) return halt("JPEG");
    const auto kb = jpeg::kopf_lesen(bytes(*b));
    if (!kb) return halt("JPEG");
    if (ka->breite != kb->breite || ka->hoehe != kb->hoehe)
        return halt("gleiche Größe", masse(*ka) + " und " + masse(*kb));
    if (const auto grund =
            speicher_reicht_nicht(*ka, VERGLEICH_JE_PIXEL, plus(a->size(), b->size())))
        return halt("JPEG", *grund);
    const auto ga = jpeg::lesen(bytes(*a));
    if (!ga) return halt("JPEG");
    const auto gb = jpeg::lesen(bytes(*b));
    if (!gb) return halt("JPEG");
    if (ga->bild.masse() != gb->bild.masse()) // the scorer reads both by one size
        return halt("gleiche Größe", masse(ga->bild.masse()) + " und " + masse(gb->bild.masse()));
    const double wert = bewerten(ga->bild.ansicht(), gb->bild.ansicht());
    return schreiben_oder_halt(dezimal(wert, 2) + "\n");
}

} // namespace

int probe(int argc, char** argv) {
    if (argc < 3) {
        aufruf();
        return 2;
    }
    try {
        return probe_ausfuehren(argc, argv);
    } catch (const std::exception& fehler) {
        return halt("Speicher", fehler.what());
    }
}

int vergleich(int argc, char** argv) {
    if (argc < 3) {
        aufruf();
        return 2;
    }
    // Each file is read before the next argument is looked at, so an unreadable first file
    // stops with "lesbar" even when the second name is missing.
    if (argc < 4) {
        const auto a = datei_lesen(argv[2]);
        if (!a) return halt("lesbar", a.error());
        aufruf();
        return 2;
    }
    try {
        return vergleich_ausfuehren(argv);
    } catch (const std::exception& fehler) {
        return halt("Speicher", fehler.what());
    }
}

} // namespace befehle
