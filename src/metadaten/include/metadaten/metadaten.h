#pragma once
// The metadata filter: which marker segments of a source travel into an output.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jpeg/jpeg.h"

namespace metadaten {

// The metadata mode of a job; numbered in this order in memory.
enum class Art : std::uint8_t { alle, ohne_ort, ohne_ort_kamera, nur_copyright };

// The job's metadata rules (the job key `metadaten`).
struct Einstellung {
    Art art = Art::alle;
    std::optional<std::string> name;      // creator; present-but-empty still counts as present
    std::optional<std::string> copyright; // rights text; "{jahr}" is filled in when written

    bool operator==(const Einstellung&) const = default;
};

// The segments an output carries: the source's kept segments (file order, never changed) filtered
// by `einstellung.art`, then completed with the job's creator and rights text (`jahr` fills
// "{jahr}"). Cannot fail: malformed metadata is passed on or dropped, never reported. Thread-safe.
[[nodiscard]] std::vector<jpeg::Segment> anwenden(std::span<const jpeg::Segment> segmente,
                                                  const Einstellung& einstellung,
                                                  std::int32_t jahr);

} // namespace metadaten
