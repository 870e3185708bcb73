/*
 * Sorts each source segment by its marker and payload signature and builds the output list from
 * them. JFIF and Adobe segments are always dropped, and mode alle copies the rest unchanged. Other
 * modes filter a copy of each Exif segment in place, rebuild XMP to fit a segment, drop extended
 * XMP, keep ICC, filter Photoshop, and keep unknown segments except under nur_copyright. ergaenzen
 * runs last, so the job's creator and rights text are added after filtering and no mode removes
 * them.
 */
#include "metadaten/metadaten.h"

#include <algorithm>
#include <cstring>

#include "intern.h"

namespace metadaten {

// The size check runs first, so a payload shorter than the signature yields false without reading
// past its end.
bool beginnt_mit(std::span<const std::uint8_t> daten, std::string_view signatur) {
    return daten.size() >= signatur.size() &&
           std::memcmp(daten.data(), signatur.data(), signatur.size()) == 0;
}

bool ist_exif(const jpeg::Segment& s) {
    return s.kennung == jpeg::app(1) && beginnt_mit(s.daten, SIG_EXIF);
}

bool ist_xmp(const jpeg::Segment& s) {
    return s.kennung == jpeg::app(1) && beginnt_mit(s.daten, SIG_XMP);
}

// The result is the signature followed by the text. An empty text gives the bare 29-byte
// signature, and its copy is skipped.
std::vector<std::uint8_t> xmp_nutzlast(std::string_view text) {
    std::vector<std::uint8_t> daten(SIG_XMP.size() + text.size());
    std::memcpy(daten.data(), SIG_XMP.data(), SIG_XMP.size());
    if (!text.empty()) std::memcpy(daten.data() + SIG_XMP.size(), text.data(), text.size());
    return daten;
}

namespace {

enum class Sorte { jfif, adobe, exif, xmp, xmp_erweitert, icc, photoshop, andere };

// A known marker whose payload has none of the expected signatures, such as an APP1 that is
// neither Exif nor XMP, falls through to andere.
Sorte sorte(const jpeg::Segment& s) {
    const auto& d = s.daten;
    if (s.kennung == jpeg::app(0) && beginnt_mit(d, SIG_JFIF)) return Sorte::jfif;
    if (s.kennung == jpeg::app(14) && beginnt_mit(d, SIG_ADOBE)) return Sorte::adobe;
    if (s.kennung == jpeg::app(1)) {
        if (beginnt_mit(d, SIG_EXIF)) return Sorte::exif;
        if (beginnt_mit(d, SIG_XMP)) return Sorte::xmp;
        if (beginnt_mit(d, SIG_XMP_ERWEITERT)) return Sorte::xmp_erweitert;
    }
    if (s.kennung == jpeg::app(2) && beginnt_mit(d, SIG_ICC)) return Sorte::icc;
    if (s.kennung == jpeg::app(13) && beginnt_mit(d, SIG_PHOTOSHOP)) return Sorte::photoshop;
    return Sorte::andere;
}

} // namespace

std::vector<jpeg::Segment> anwenden(std::span<const jpeg::Segment> segmente,
                                    const Einstellung& einstellung, std::int32_t jahr) {
    const Art art = einstellung.art;
    std::vector<jpeg::Segment> ergebnis;
    // One more than the input: the completion may insert a packet.
    ergebnis.reserve(segmente.size() + 1);

    for (const jpeg::Segment& s : segmente) {
        const Sorte k = sorte(s);
        // The encoder writes its own JFIF and Adobe segments; a copied one would contradict them.
        if (k == Sorte::jfif || k == Sorte::adobe) continue;
        if (art == Art::alle) {
            ergebnis.push_back(s);
            continue;
        }
        switch (k) {
            case Sorte::exif: {
                jpeg::Segment kopie = s;
                exif_filtern(kopie.daten, art);
                ergebnis.push_back(std::move(kopie));
                break;
            }
            case Sorte::xmp:
                // An empty packet always fits, so the packet is never lost to the encoder's limit.
                if (auto text =
                        xmp_einpassen(xmp_filtern(std::span(s.daten).subspan(SIG_XMP.size()), art),
                                      NUTZLAST_GRENZE - SIG_XMP.size())) {
                    ergebnis.push_back({s.kennung, xmp_nutzlast(*text)});
                }
                break;
            case Sorte::xmp_erweitert:
                break;
            case Sorte::icc:
                ergebnis.push_back(s);
                break;
            case Sorte::photoshop:
                if (auto neu = photoshop_filtern(s.daten, art)) {
                    ergebnis.push_back({s.kennung, std::move(*neu)});
                }
                break;
            // Unrecognised segments survive both location modes unchanged.
            case Sorte::andere:
                if (art != Art::nur_copyright) ergebnis.push_back(s);
                break;
            case Sorte::jfif:
            case Sorte::adobe:
                break;
        }
    }

    ergaenzen(ergebnis, einstellung, jahr);
    return ergebnis;
}

} // namespace metadaten
