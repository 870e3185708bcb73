#pragma once
// Memory pages for large buffers that are written once from front to back.
#include <cstddef>

namespace plattform {

// Asks the kernel for transparent huge pages for the whole pages of [anfang, anfang + n) before
// anything touches them, when n is large enough to gain from it. A hint only: where huge pages
// are not offered nothing changes, and the contents are the same either way.
void grosse_seiten_erbitten(void* anfang, std::size_t n) noexcept;

// Gives the memory that freed small and mid-sized blocks still hold back to the kernel, e.g.
// after many short-lived buffers and before one large allocation, so the two never add up.
void freien_speicher_zurueckgeben() noexcept;

} // namespace plattform
