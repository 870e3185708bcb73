// Where the program's large buffers start in memory.
#include <cstdlib>
#include <new>

#include "plattform/sanitizer.h"
#include "speicher.h"

// A decoded photo, the search's reference planes or a source read whole are buffers of
// megabytes that are written once from end to end. Huge pages can back only the 2 MiB stretches
// that lie wholly inside one mapping, and the C library places such a buffer a few bytes past a
// 4 KiB boundary, which would leave the stretch at its start on 4 KiB pages: about 250 page
// faults on average, each as costly on a virtual machine as filling the page. So the buffers the
// C library maps on their own anyway (speicher.h) start on a 2 MiB boundary. The library still
// allocates and frees them, so its `operator delete` (`free`) stays the counterpart.
//
// Under AddressSanitizer its own operators stay in place: they check every allocation, and its
// operator delete would report a block from this operator new as a mismatch.
#if !defined(QK_ADDRESS_SANITIZER)
namespace {
constexpr std::size_t kGrosseSeite = std::size_t{2} << 20;
} // namespace

void* operator new(std::size_t n) {
    for (;;) {
        void* p = nullptr;
        if (n >= speicher::kEigeneAbbildungAb) {
            if (posix_memalign(&p, kGrosseSeite, n) != 0) p = nullptr;
        } else {
            p = std::malloc(n != 0 ? n : 1);
        }
        if (p != nullptr) return p;
        const std::new_handler h = std::get_new_handler();
        if (h == nullptr) throw std::bad_alloc();
        h();
    }
}
#endif
