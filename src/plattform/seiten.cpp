#include "plattform/seiten.h"

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>

#include "plattform/sanitizer.h"

namespace plattform {

// A buffer of tens of megabytes faulted in 4 KiB pages costs one fault per page on first touch,
// which on a virtual machine can take longer than filling it; huge pages cut the faults by a
// factor of 512. Below a few megabytes the buffer rarely spans a whole huge page.
void grosse_seiten_erbitten([[maybe_unused]] void* anfang,
                            [[maybe_unused]] std::size_t n) noexcept {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kSeite = 4096;
    constexpr std::size_t kLohnend = std::size_t{4} << 20;
    if (anfang == nullptr || n < kLohnend) return;
    const auto a = reinterpret_cast<std::uintptr_t>(anfang);
    const std::uintptr_t von = (a + kSeite - 1) & ~(kSeite - 1);
    const std::uintptr_t bis = (a + n) & ~(kSeite - 1);
    if (bis > von) madvise(reinterpret_cast<void*>(von), bis - von, MADV_HUGEPAGE);
#endif
}

// Under AddressSanitizer the C library's allocator is not the one in use: it was never set up,
// and two threads trimming it at once would each set it up (a crash). There is nothing of it to
// give back then.
void freien_speicher_zurueckgeben() noexcept {
#if !defined(QK_ADDRESS_SANITIZER)
    malloc_trim(0);
#endif
}

} // namespace plattform
