#pragma once
// The JPEG layer on mozjpeg: reading sources, decoding and encoding.
// Every call has its own codec object; all functions may run on many threads at once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bild/bild.h"

namespace jpeg {

// Marker codes of the segments the program keeps and writes.
inline constexpr std::uint8_t COM = 0xFE;
constexpr std::uint8_t app(unsigned n) {
    return static_cast<std::uint8_t>(0xE0 + n);
}

// One JPEG marker segment: `kennung` is the marker code (COM or APPn), `daten` the payload
// without marker and length bytes. Lists of segments keep file order.
struct Segment {
    std::uint8_t kennung = COM;
    std::vector<std::uint8_t> daten;

    bool operator==(const Segment&) const = default;
};

// Chroma subsampling as (horizontal, vertical): luma sampling factors relative to chroma.
using Abtastung = std::pair<std::uint8_t, std::uint8_t>;

// What the headers alone tell, without decoding a pixel (see `kopf_lesen`).
struct Kopf {
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    Abtastung abtastung{1, 1};
    bool grau = false;
    bool progressiv = false;
    std::uint8_t qualitaet = 90; // estimated from the first id-0 quantisation table
};

// A read source: its pixels (RGB, or gray for a gray file), the kept APP1..APP15 and COM segments
// in file order, and what the headers say.
struct Gelesen {
    bild::Bild bild;
    std::vector<Segment> segmente;
    Kopf kopf;
};

// Why a source cannot be read.
struct KeinJpeg {
    bool operator==(const KeinJpeg&) const = default;
};
struct Cmyk {
    bool operator==(const Cmyk&) const = default;
};
struct Defekt {
    std::string text;
    bool operator==(const Defekt&) const = default;
};
using LeseFehler = std::variant<KeinJpeg, Cmyk, Defekt>;

// The fixed printed form: KeinJpeg, Cmyk, or Defekt("text") with " and \ escaped.
[[nodiscard]] std::string fehlertext(const LeseFehler& fehler);

// Encoder settings. `qualitaet` is truncated to an integer (NaN gives 0) and the codec clamps
// it to 1..100; an `abtastung` of 0 on an axis counts as 1 and is ignored for gray images.
struct Kodierung {
    float qualitaet = 90.0f;
    Abtastung abtastung{2, 2};
    bool progressiv = false;
};

// Reads a whole source file: decodes it to 8-bit RGB or gray and keeps its segments.
// Fails with KeinJpeg, Cmyk or Defekt; never prints.
[[nodiscard]] std::expected<Gelesen, LeseFehler> lesen(std::span<const std::uint8_t> datei);

// Offset of the main image's first start-of-scan marker, found by walking the marker segments
// (so a marker inside a segment, such as an Exif thumbnail's, never counts); none when the data
// ends, or an end of image comes, before a scan.
[[nodiscard]] std::optional<std::size_t> scan_beginn(std::span<const std::uint8_t> datei);

// Reads only the headers, with the same checks and failures as `lesen` up to the first pixel:
// lets a caller decide on the dimensions before any pixel buffer is reserved.
[[nodiscard]] std::expected<Kopf, LeseFehler> kopf_lesen(std::span<const std::uint8_t> datei);

// Encodes `bild` (packed rows, as `bild::Ansicht::genau` checks) and writes `segmente` after the
// codec's JFIF segment, in list order; payloads of 65,534 bytes or more are left out. Nothing on
// failure.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> schreiben(bild::Ansicht bild,
                                                                 const Kodierung& kodierung,
                                                                 std::span<const Segment> segmente);

// `schreiben` of an image the caller needs no more: its memory goes back to the system while the
// codec takes the rows, so a large encode holds one copy of the picture less at its peak. The
// output is the same as `schreiben`'s; the image is gone afterwards in every case.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> schreiben_verbrauchend(
    bild::Bild bild, const Kodierung& kodierung, std::span<const Segment> segmente);

// Decodes JPEG bytes to gray or RGB pixels. Nothing on failure.
[[nodiscard]] std::optional<bild::Bild> dekodieren(std::span<const std::uint8_t> daten,
                                                   bild::Kanaele kanaele);

// The memory of a caller that encodes and decodes many small images in a row: handed to every
// `kodieren_dekodieren` call, it lets all calls after the first few at a size run without
// allocating. After a call `kodiert` holds what the encoder wrote (headers only where the scan
// was never coded) and `dekodiert` the decoded pixels; on a failure, anything.
struct Puffer {
    std::vector<std::uint8_t> kodiert;
    bild::Bild dekodiert;
};

// The pixels of `dekodieren` of `schreiben`'s output (no segments, same channels), made without
// coding and decoding the scan where the codec allows (sequential encodes): the decoder takes the
// encoder's coefficients. A view of `puffer.dekodiert`, valid until the buffer's next use;
// nothing where either step would fail.
[[nodiscard]] std::optional<bild::Ansicht> kodieren_dekodieren(Puffer& puffer,
                                                               bild::Ansicht eingabe,
                                                               const Kodierung& kodierung);

} // namespace jpeg
