// libFuzzer target for jpeg::lesen (and the header read beside it) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "jpeg/jpeg.h"

namespace {

// Like the pipeline, decode only frames of a size we mean to keep in memory; the fuzzer's
// memory limit would otherwise report every huge declared frame as a failure.
constexpr std::size_t kHoechstePixel = std::size_t{1} << 20;

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge) {
    const std::span<const std::uint8_t> datei(daten, laenge);
    const auto kopf = jpeg::kopf_lesen(datei);
    if (kopf && kopf->breite * kopf->hoehe > kHoechstePixel) return 0;

    const auto gelesen = jpeg::lesen(datei);
    pruefen(kopf.has_value() || !gelesen.has_value());
    if (!gelesen) {
        pruefen(!jpeg::fehlertext(gelesen.error()).empty());
        return 0;
    }
    pruefen(gelesen->bild.breite() == kopf->breite && gelesen->bild.hoehe() == kopf->hoehe);
    pruefen(gelesen->bild.bytes().size() ==
            gelesen->bild.breite() * gelesen->bild.hoehe() * (gelesen->bild.grau() ? 1 : 3));
    pruefen(gelesen->kopf.qualitaet >= 1 && gelesen->kopf.qualitaet <= 100);
    for (const jpeg::Segment& s : gelesen->segmente) {
        pruefen(s.kennung == jpeg::COM ||
                (s.kennung >= jpeg::app(1) && s.kennung <= jpeg::app(15)));
        pruefen(s.daten.size() <= 65533);
    }
    // What was read can be written again, with its segments, and decoded back to the same size.
    if (gelesen->bild.bytes().size() <= (std::size_t{1} << 14)) {
        const jpeg::Kodierung kodierung{75, gelesen->kopf.abtastung, gelesen->kopf.progressiv};
        const auto neu = jpeg::schreiben(gelesen->bild.ansicht(), kodierung, gelesen->segmente);
        if (neu) {
            const auto zurueck = jpeg::dekodieren(*neu, gelesen->bild.kanaele());
            pruefen(zurueck.has_value() && zurueck->masse() == gelesen->bild.masse());
        }
    }
    return 0;
}
