#pragma once
// How the program's allocations are placed; shared by main.cpp and speicher.cpp.
#include <cstddef>

namespace speicher {

// From this size on the C library maps a buffer on its own (set in main.cpp), and the
// program's operator new starts it on a huge-page boundary (speicher.cpp).
inline constexpr std::size_t kEigeneAbbildungAb = std::size_t{4} << 20;

} // namespace speicher
