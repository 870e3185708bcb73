#pragma once
// Output sizes: the size record of a job, its label, and Lanczos3 scaling.
#include <cstdint>
#include <optional>
#include <string>

namespace groesse {

// Which edge or edges the pixel counts limit; numbered in this order in memory.
enum class Grenze : std::uint8_t { voll, lange_kante, kurze_kante, breite, hoehe, beide_kanten };

// One requested output size (an element of the job's `groessen`).
struct Groesse {
    std::string name;             // the size's own label; blank means generated
    Grenze grenze = Grenze::voll; // required in the job file
    std::uint32_t px = 0;         // the limit (the width limit for beide_kanten)
    std::optional<std::uint32_t> px2; // height limit of beide_kanten; none means px

    bool operator==(const Groesse&) const = default;
};

} // namespace groesse
