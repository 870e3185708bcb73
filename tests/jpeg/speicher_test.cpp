// jpeg::lesen when the pixel buffer cannot be had: the error "out of memory", never a crash.
// A binary of its own: under the address sanitizer a failed operator new ends the process (GCC's
// runtime reports the failure instead of throwing std::bad_alloc), so in that build this binary
// takes new and delete through malloc and free, which the sanitizer lets fail with a null pointer
// above max_allocation_size_mb. The release build limits the address space instead.
#include <cstdlib>
#include <new>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "hilfen.h"
#include "jpeg/jpeg.h"
#include "plattform/sanitizer.h"

#if defined(QK_ADDRESS_SANITIZER)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

namespace {

TEST(JpegLesen, PixelpufferOhneSpeicherGibtOutOfMemory) {
    // 65,500 x 65,500 gray needs 4.3 GB; under a 2 GB limit the buffer cannot be had.
    const pruefung::Bytes d = pruefung::datei("jpeg/riesiger-rahmen.jpg");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto eng_lesen = [&d] {
#if !defined(QK_ADDRESS_SANITIZER)
        const rlimit grenze{rlim_t{2} << 30, rlim_t{2} << 30};
        setrlimit(RLIMIT_AS, &grenze);
#endif
        const auto g = jpeg::lesen(d);
        std::exit(!g && g.error() == jpeg::LeseFehler{jpeg::Defekt{"out of memory"}} ? 0 : 1);
    };
    EXPECT_EXIT(eng_lesen(), testing::ExitedWithCode(0), "");
}

} // namespace
