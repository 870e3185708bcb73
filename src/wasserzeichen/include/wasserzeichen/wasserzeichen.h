#pragma once
// The watermark drawn on scaled outputs: a text line or a PNG logo.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wasserzeichen {

// Position on a three-by-three grid: value n is column n % 3 and row n / 3.
enum class Stelle : std::uint8_t {
    oben_links,
    oben,
    oben_rechts,
    links,
    mitte,
    rechts,
    unten_links,
    unten,
    unten_rechts
};

// The job's watermark settings (the job key `wasserzeichen`).
struct Wasserzeichen {
    std::string text;                // trimmed before use; empty draws nothing
    std::optional<std::string> logo; // PNG path; when present and not empty it replaces the text
    bool weiss = true;               // text colour white, else black
    float deckkraft = 0.6f;          // opacity, clamped to 0.05..1 when drawn
    Stelle stelle = Stelle::unten_rechts;
    float groesse = 4.0f; // percent of the shorter edge, clamped to 0.5..50 when drawn

    bool operator==(const Wasserzeichen&) const = default;
};

// A layer ready to be blended: per pixel red, green, blue on 0..255 (not premultiplied) and
// alpha (coverage) on 0..1; `breite` × `hoehe` entries, rows from the top.
struct Ebene {
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    std::vector<std::array<float, 4>> pixel;
};

// Draws the watermark into `pixel` in place (`breite` × `hoehe`, RGB or, when `grau`, one byte per
// pixel, rows packed). True when a layer was built, fitted and blended; false leaves the pixels
// untouched (empty text, unusable logo, a layer that does not fit, a buffer of the wrong size).
// Callers may ignore the result: a missing watermark never fails an output.
bool anwenden(std::span<std::uint8_t> pixel, std::size_t breite, std::size_t hoehe, bool grau,
              const Wasserzeichen& wasserzeichen);

// One line of `text` (trimmed) in the built-in bold font, white or black, at the given pixel size
// (font size at least 6). None for an empty text.
[[nodiscard]] std::optional<Ebene> text_ebene(std::string_view text, bool weiss,
                                              float pixelgroesse);

// The PNG at `pfad`, box-filtered with its alpha to a width of four times the pixel size.
// None when the file cannot be read or decoded.
[[nodiscard]] std::optional<Ebene> logo_ebene(const std::string& pfad, float pixelgroesse);

} // namespace wasserzeichen
