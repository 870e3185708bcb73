#pragma once
// Output sizes: the size record of a job, its label, and Lanczos3 scaling.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bild/bild.h"

namespace groesse {

// Which edge or edges the pixel counts limit; numbered in this order in memory.
enum class Grenze : std::uint8_t { voll, lange_kante, kurze_kante, breite, hoehe, beide_kanten };

// One requested output size (an element of the job's `groessen`).
struct Groesse {
    std::string name;                 // the size's own label; blank means generated
    Grenze grenze = Grenze::voll;     // required in the job file
    std::uint32_t px = 0;             // the limit (the width limit for beide_kanten)
    std::optional<std::uint32_t> px2; // height limit of beide_kanten; none means px

    bool operator==(const Groesse&) const = default;

    // The size's label (subfolder name, event value, comment segment): `name` made safe as one
    // file-name component, or a text generated from `grenze` and the pixel counts when `name` is
    // blank. Never empty; the same size always gives the same label.
    [[nodiscard]] std::string ordnername() const;
};

// The output size that `g` asks for from a source of `quelle`, when its scale factor lies strictly
// between 0 and 1; none when the output keeps the source's size (`voll`, a limit at or above the
// edge, a limit of 0). Each new edge is rounded half away from zero and at least 1.
[[nodiscard]] std::optional<bild::Masse> zielmasse(const Groesse& g, bild::Masse quelle);

// The check that stopped a scaling.
enum class Pruefung : std::uint8_t { puffer_passt, skalierbar };

// The check's name as reported: "Puffer passt" or "skalierbar".
[[nodiscard]] std::string_view text(Pruefung p);

// Resamples `quelle` to the size `neu` with separable Lanczos3 on the calling thread; the result
// has the source's channels. Fails with puffer_passt when the view's bytes are not exactly its
// packed rows (`bild::Ansicht::genau`), with skalierbar when a size is 0, does not fit in 32 bits,
// or the result cannot be held in memory.
[[nodiscard]] std::expected<bild::Bild, Pruefung> skalieren(bild::Ansicht quelle, bild::Masse neu);

} // namespace groesse
