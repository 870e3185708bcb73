#pragma once
// The numbers that decide what the program does with a photo, in one place. Changing one changes
// the program's behaviour, so each is named after what it decides.
#include <cstddef>
#include <cstdint>

namespace auftrag::politik {

// The quality the search chooses from: never below the lowest; for an output that must be
// written (scaled or converted) never above `HOECHSTE_ERZWUNGEN`, else never above the source's
// own estimate, taken within `NIEDRIGSTE_QUALITAET` .. `HOECHSTE_GESCHAETZT`.
inline constexpr std::uint8_t NIEDRIGSTE_QUALITAET = 40;
inline constexpr std::uint8_t HOECHSTE_ERZWUNGEN = 92;
inline constexpr std::uint8_t HOECHSTE_GESCHAETZT = 95;

// Sample patches the search judges per output.
inline constexpr std::size_t FLAECHEN = 18;

// The job's default quality targets (SSIMULACRA 2 scores): the worst patch and the mean.
inline constexpr double ZIEL_MINIMUM = 80.0;
inline constexpr double ZIEL_MITTEL = 86.0;

// Sources outside these bounds are copied, never re-encoded. Sources above the pixel limit are
// not even decoded, so a small file that declares a huge frame costs no pixel buffer.
inline constexpr std::size_t KLEINSTE_KANTE = 32;
inline constexpr std::uint64_t GROESSTE_PIXELZAHL = 512'000'000;

// A re-encoded full-size output is stored only below this share of the source's length.
inline constexpr double KLEINER_ANTEIL = 0.97;

// More than this many bytes after the image's last end marker are data a re-encode would lose.
inline constexpr std::size_t DATEN_NACH_DEM_BILD = 4096;

// An earlier output is recognised only by a comment that starts within this many first bytes.
inline constexpr std::size_t KOMMENTAR_SUCHBEREICH = 200'000;

} // namespace auftrag::politik
