#pragma once
// Internal to groesse: Lanczos3 weight tables and the two convolution paths behind skalieren
// (Highway SIMD, and the plain reference the tests hold it against).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "groesse/groesse.h"

namespace groesse::lanczos {

// Normalised taps of one axis: target index i reads anzahl[i] source samples from anfang[i] with
// the weights gewicht[i * abstand ...]; each row is padded with zero weights up to `abstand`.
struct Achse {
    std::size_t quelle = 0;
    std::size_t ziel = 0;
    std::size_t abstand = 0;
    std::vector<std::uint32_t> anfang;
    std::vector<std::uint32_t> anzahl;
    std::vector<float> gewicht;

    [[nodiscard]] bool unveraendert() const { return quelle == ziel; }
};

// The table for `quelle` → `ziel` samples (both at least 1); rows padded to a multiple of
// `vielfaches`. An unchanged length gives the identity (one tap of weight 1).
[[nodiscard]] Achse achse(std::size_t quelle, std::size_t ziel, std::size_t vielfaches);

enum class Weg : std::uint8_t { simd, skalar };

// Resamples packed 8-bit pixels with `kanaele` samples each (1 or 3) into `ziel`, which holds
// neue_breite × neue_hoehe pixels. Sizes are checked by the caller; allocation may throw.
void falten(Weg weg, const std::uint8_t* pixel, std::size_t breite, std::size_t hoehe,
            std::size_t kanaele, std::uint8_t* ziel, std::size_t neue_breite,
            std::size_t neue_hoehe);

// groesse::skalieren on the chosen path.
[[nodiscard]] std::expected<bild::Bild, Pruefung> skalieren_mit(Weg weg, bild::Ansicht quelle,
                                                                bild::Masse neu);

// What one call works on; shared by both paths so that they differ only in their row kernels.
struct Plan {
    const std::uint8_t* pixel = nullptr;
    std::size_t kanaele = 0;
    std::size_t zeilenlaenge = 0; // source samples per row
    const Achse* waagrecht = nullptr;
    const Achse* senkrecht = nullptr;
    float* zeile = nullptr;       // one vertically filtered row, channels interleaved
    float* ebenen = nullptr;      // the same row split into planes, each `ebenenlaenge` long
    std::size_t ebenenlaenge = 0; // source width plus zeroed room for the padded taps
    std::uint8_t* ziel = nullptr;
};

} // namespace groesse::lanczos
