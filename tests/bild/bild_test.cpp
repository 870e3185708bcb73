// The image type's size checks, on which every module's buffer checks rest.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "bild/bild.h"

namespace {

using bild::Ansicht;
using bild::Kanaele;

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

TEST(Ansicht, VollstaendigUndGenau) {
    const std::vector<std::uint8_t> b(100);
    struct Fall {
        Ansicht ansicht;
        bool vollstaendig, genau;
    };
    const Fall faelle[] = {
        {{b, 10, 10, Kanaele::grau}, true, true},
        {{std::span(b).first(99), 10, 10, Kanaele::grau}, false, false},
        {{b, 10, 9, Kanaele::grau}, true, false},     // bytes for a row more
        {{b, 3, 10, Kanaele::rgb, 10}, true, false},  // rows 10 bytes apart: 9 x 10 + 9
        {{b, 4, 10, Kanaele::rgb, 10}, false, false}, // a row longer than its pitch
        {{b, 3, 12, Kanaele::rgb, 9}, false, false},  // 11 x 9 + 9 bytes
        {{{}, 0, 0, Kanaele::rgb}, true, true},
        {{b, kMax / 2, 1, Kanaele::rgb}, false, false}, // the row length overflows
        {{b, 1, kMax, Kanaele::grau}, false, false},    // the pitch times the rows overflows
        {{b, 2, 2, Kanaele::grau, kMax - 1}, false, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(::testing::Message() << f.ansicht.breite << "x" << f.ansicht.hoehe << " pitch "
                                          << f.ansicht.abstand);
        EXPECT_EQ(f.ansicht.vollstaendig(), f.vollstaendig);
        EXPECT_EQ(f.ansicht.genau(), f.genau);
    }
}

TEST(Bild, NurMitPassendenBytesUndMitWiederverwendbaremPuffer) {
    EXPECT_FALSE(bild::Bild::aus(std::vector<std::uint8_t>(11), {2, 2}, Kanaele::rgb));
    EXPECT_FALSE(bild::Bild::aus(std::vector<std::uint8_t>(13), {2, 2}, Kanaele::rgb));

    std::vector<std::uint8_t> bytes(12, 7);
    bytes.reserve(4096);
    auto b = bild::Bild::aus(std::move(bytes), {2, 2}, Kanaele::rgb);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->masse(), (bild::Masse{2, 2}));
    EXPECT_TRUE(b->ansicht().genau());
    b->schreibansicht().zeile(1)[5] = 9;
    EXPECT_EQ(b->bytes()[11], 9);

    // The buffer comes back with its memory; the image is then empty.
    const std::vector<std::uint8_t> puffer = std::move(*b).puffer();
    EXPECT_GE(puffer.capacity(), 4096u);
    EXPECT_EQ(puffer.size(), 12u);
    EXPECT_EQ(b->masse(), bild::Masse{});
}

} // namespace
