#pragma once
// Internals of the watermark module shared by its sources, its tests, benchmark and fuzzers.
#include "wasserzeichen/wasserzeichen.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wasserzeichen::intern {

// The bytes of the built-in font (DejaVu Sans Bold 2.37), compiled into the program.
std::span<const unsigned char> schrift_daten();

// Exclusive upper bounds for a layer's size. A layer that would reach them cannot pass the fit
// test, so the builders stop before allocating or drawing it.
struct Rahmen {
    std::size_t breite = std::numeric_limits<std::size_t>::max();
    std::size_t hoehe = std::numeric_limits<std::size_t>::max();
};

[[nodiscard]] std::optional<Ebene> text_ebene(std::string_view text, bool weiss, float pixelgroesse,
                                              Rahmen rahmen);
// The logo from PNG bytes already read from its file.
[[nodiscard]] std::optional<Ebene> logo_ebene(std::span<const std::uint8_t> png, float pixelgroesse,
                                              Rahmen rahmen);

// The logo from the file at `pfad`, read whole and closed before decoding.
[[nodiscard]] std::optional<Ebene> logo_ebene_aus_datei(const std::string& pfad, float pixelgroesse,
                                                        Rahmen rahmen);

// The layer of a logo decoded once; built on first use for its width and kept where the bound
// allows. None when it does not fit `rahmen`.
[[nodiscard]] std::shared_ptr<const Ebene> logo_ebene(const Logo& logo, float pixelgroesse,
                                                      Rahmen rahmen);

// Real-number roundings shared by the builders: half away from zero, saturating at 0 and at the
// largest machine word (NaN counts as 0).
std::size_t runden(float wert);
std::size_t aufrunden(float wert);

} // namespace wasserzeichen::intern
