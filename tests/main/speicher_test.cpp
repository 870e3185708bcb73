// The program's operator new: large buffers on huge-page boundaries, the usual contract otherwise.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "plattform/sanitizer.h"

namespace {

#if defined(QK_ADDRESS_SANITIZER)
TEST(Speicher, OperatorNew) {
    GTEST_SKIP() << "AddressSanitizer keeps its own operator new";
}
#else
int aufrufe = 0;
// Counts its call and uninstalls itself, so the next failed attempt in operator new throws
// std::bad_alloc instead of calling it again.
void einmal_aufgeben() {
    ++aufrufe;
    std::set_new_handler(nullptr);
}

TEST(Speicher, GrossePufferBeginnenAufGrosserSeite) {
    constexpr std::uintptr_t kGrosseSeite = std::uintptr_t{2} << 20;
    // 4 MiB and 37 MiB plus 123 bytes: an exact multiple and an odd size must both start on a 2
    // MiB boundary, and front and back show the whole length is usable.
    for (const std::size_t n : {std::size_t{4} << 20, (std::size_t{37} << 20) + 123}) {
        std::vector<std::uint8_t> puffer(n, 0x5a);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(puffer.data()) % kGrosseSeite, 0u) << n;
        EXPECT_EQ(puffer.front(), 0x5a);
        EXPECT_EQ(puffer.back(), 0x5a);
    }
    const auto klein = std::make_unique<std::uint8_t[]>(1000);
    EXPECT_NE(klein.get(), nullptr);
}

TEST(Speicher, ZuGrossRuftDenHandlerUndWirftDann) {
    aufrufe = 0;
    std::set_new_handler(einmal_aufgeben);
    const std::size_t riesig = SIZE_MAX / 2;
    // SIZE_MAX / 2 cannot be satisfied, so the handler runs once before the throw.
    EXPECT_THROW((void)::operator new(riesig), std::bad_alloc);
    EXPECT_EQ(aufrufe, 1);
    std::set_new_handler(nullptr);
    EXPECT_EQ(::operator new(riesig, std::nothrow), nullptr);
    // Zero bytes still gives a non-null pointer, which must be deleted.
    void* null_bytes = ::operator new(0);
    EXPECT_NE(null_bytes, nullptr);
    ::operator delete(null_bytes);
}
#endif

} // namespace
