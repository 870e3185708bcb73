#pragma once
// Full-size keep checks, the program's comment segment, the size rule and the re-wrap.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "auftrag/auftrag.h"
#include "jpeg/jpeg.h"

namespace auftrag {

// The reason of the first keep check that applies to a source, or none.
[[nodiscard]] std::optional<std::string> behalten_grund(std::span<const jpeg::Segment> segmente,
                                                        std::span<const std::uint8_t> quelle,
                                                        Inhaltsnachweis nachweis);

// Whether a segment is a comment segment of the program.
[[nodiscard]] bool ist_eigener_kommentar(const jpeg::Segment& s);

// Removes the program's earlier comment segments and appends the one for this source and size.
void kommentar_setzen(std::vector<jpeg::Segment>& segmente, std::string_view quellname,
                      std::uint64_t vorher, std::string_view groessenname);

// True when an encoded output of `laenge` bytes is below `politik::KLEINER_ANTEIL` of the source's
// `vorher`.
[[nodiscard]] bool kleiner_genug(std::uint64_t laenge, std::uint64_t vorher);

// The source's compressed image under a new segment list; none when the source cannot be walked.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> neu_verpacken(
    std::span<const std::uint8_t> quelle, std::span<const jpeg::Segment> segmente);

} // namespace auftrag
