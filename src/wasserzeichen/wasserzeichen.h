#pragma once
// The watermark drawn on scaled outputs: a text line or a PNG logo.
#include <cstdint>
#include <optional>
#include <string>

namespace wasserzeichen {

// Position on a three-by-three grid: value n is column n % 3 and row n / 3.
enum class Stelle : std::uint8_t {
    oben_links, oben, oben_rechts, links, mitte, rechts, unten_links, unten, unten_rechts
};

// The job's watermark settings (the job key `wasserzeichen`).
struct Wasserzeichen {
    std::string text;                // trimmed before use; empty draws nothing
    std::optional<std::string> logo; // PNG path; when present and not empty it replaces the text
    bool weiss = true;               // text colour white, else black
    float deckkraft = 0.6f;          // opacity, clamped to 0.05..1 when drawn
    Stelle stelle = Stelle::unten_rechts;
    float groesse = 4.0f;            // percent of the shorter edge, clamped to 0.5..50 when drawn

    bool operator==(const Wasserzeichen&) const = default;
};

} // namespace wasserzeichen
