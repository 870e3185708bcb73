#pragma once
// The watermark drawn on scaled outputs: a text line or a PNG logo.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bild/bild.h"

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

// Draws the watermark into `leinwand` in place (rows packed, as `bild::Ansicht::genau` checks).
// True when a layer was built, fitted and blended; false leaves the pixels untouched (empty text,
// unusable logo, a layer that does not fit, a buffer of the wrong size). Callers may ignore the
// result: a missing watermark never fails an output.
bool anwenden(bild::Schreibansicht leinwand, const Wasserzeichen& wasserzeichen);

// A logo decoded once for many outputs: its decoded image is held whole, and the layer for each
// width is built once and kept (while the kept layers stay within the bound of the image).
// Outputs of a job take the logo as it was when the job read it. Several threads may use one.
class Logo {
public:
    // The most bytes a decoded logo may take (as 8-bit samples after the transformations): the
    // decoder's working-memory limit. A larger logo cannot be used and gives no layer.
    static constexpr std::uint64_t HOECHSTBYTES = std::uint64_t{64} << 20;

    // The PNG at `pfad`, decoded; none when it gives no layer (see `logo_ebene`).
    [[nodiscard]] static std::unique_ptr<Logo> laden(const std::string& pfad);
    // The bytes the decoded image holds.
    [[nodiscard]] std::uint64_t bytes() const;
    ~Logo();
    Logo(const Logo&) = delete;
    Logo& operator=(const Logo&) = delete;

    struct Daten;
    // Opaque outside the module.
    [[nodiscard]] Daten& daten() const { return *daten_; }

private:
    explicit Logo(std::unique_ptr<Daten> daten);
    std::unique_ptr<Daten> daten_;
};

// `anwenden` for a job whose logo was read once: where the watermark is a logo, `logo` is its
// decoded image (none: the logo cannot be used, nothing is drawn). A text watermark ignores it.
bool anwenden(bild::Schreibansicht leinwand, const Wasserzeichen& wasserzeichen, const Logo* logo);

// One line of `text` (trimmed) in the built-in bold font, white or black, at the given pixel size
// (font size at least 6). None for an empty text.
[[nodiscard]] std::optional<Ebene> text_ebene(std::string_view text, bool weiss,
                                              float pixelgroesse);

// The PNG at `pfad`, box-filtered with its alpha to a width of four times the pixel size.
// None when the file cannot be read or decoded.
[[nodiscard]] std::optional<Ebene> logo_ebene(const std::string& pfad, float pixelgroesse);

} // namespace wasserzeichen
