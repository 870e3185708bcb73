// Exif filtering in place, on payloads built in both byte orders.
#include <gtest/gtest.h>

#include "intern.h"
#include "tiff_bau.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <tuple>

using namespace metadaten;
using namespace metadaten_test;

namespace {

constexpr std::size_t SIG = 6; // block offsets + SIG = payload offsets

// IFD0 with ten entries (GPS pointer among them), an Exif IFD with a maker note, a serial number
// and an interoperability IFD, a GPS IFD with rationals, and IFD1 with a thumbnail.
Tiff beispiel(bool le) {
    Tiff t;
    t.le = le;
    t.ifds.resize(5); // 0 IFD0, 1 Exif, 2 GPS, 3 Interop, 4 IFD1
    t.ifds[0].felder = {
        ascii(0x010F, "Maker"),    // Make, out of entry
        ascii(0x0110, "Mod"),      // Model, inline
        {0x0112, 3, 1, t.kurz(6)}, // Orientation
        roh(0x011A, 5, 1),         // XResolution
        roh(0x011B, 5, 1),         // YResolution
        {0x0128, 3, 1, t.kurz(2)}, // ResolutionUnit
        ascii(0x013B, "Artist"),   ascii(0x8298, "(c) Someone"),
        {0x8769, 4, 1, {}, 1}, // Exif IFD pointer
        {0x8825, 4, 1, {}, 2}, // GPS IFD pointer
    };
    t.ifds[0].naechstes = 4;
    t.ifds[1].felder = {
        {0x9000, 7, 4, {'0', '2', '3', '2'}},
        ascii(0x9003, "2020:01:02 03:04:05"),
        roh(0x927C, 7, 40), // MakerNote
        ascii(0xA002 /* PixelXDimension, as text to vary */, "X"),
        ascii(0xA431, "SERIAL-123"), // BodySerialNumber
        {0xA005, 4, 1, {}, 3},       // Interoperability pointer
    };
    t.ifds[2].felder = {
        {0x0000, 1, 4, {2, 3, 0, 0}},
        roh(0x0002, 5, 3), // GPSLatitude
        roh(0x0004, 5, 3), // GPSLongitude
    };
    t.ifds[3].felder = {ascii(0x0001, "R98")};
    t.blobs = {std::vector<std::uint8_t>(32, 0xD8)};
    t.ifds[4].felder = {
        {0x0103, 3, 1, t.kurz(6)}, {0x0201, 4, 1, {}, -1, 0}, {0x0202, 4, 1, t.lang(32)}};
    return t;
}

std::size_t ifd_groesse(const Tiff& t, std::size_t i) {
    return 2 + 12 * t.ifds[i].felder.size() + 4;
}

// Tags of the IFD at block offset o, in order.
std::vector<std::uint16_t> tags(const std::vector<std::uint8_t>& p, std::size_t o, bool le) {
    std::vector<std::uint16_t> v;
    const std::size_t n = lies16(&p[SIG + o], le);
    for (std::size_t i = 0; i < n; ++i) v.push_back(lies16(&p[SIG + o + 2 + 12 * i], le));
    return v;
}

bool null(const std::vector<std::uint8_t>& p, std::size_t von, std::size_t n) {
    for (std::size_t i = von; i < von + n; ++i) {
        if (p[SIG + i] != 0) return false;
    }
    return true;
}

bool gleich(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t von,
            std::size_t n) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(SIG + von),
                      a.begin() + static_cast<std::ptrdiff_t>(SIG + von + n),
                      b.begin() + static_cast<std::ptrdiff_t>(SIG + von));
}

// A stretch of the payload, named by the layout of beispiel() so a case can say it before the
// payload is built.
struct Bereich {
    enum Sorte { ifd, wert, ifds_bis, ab_ifd } sorte;
    std::size_t a;     // IFD index, or the tag whose out-of-entry value is meant
    std::size_t b = 0; // wert: length; ifds_bis: the IFD the stretch ends before
};

std::pair<std::size_t, std::size_t> stelle(const Tiff& t, const Bereich& r, std::size_t block) {
    switch (r.sorte) {
        case Bereich::ifd:
            return {t.ifd_offset[r.a], ifd_groesse(t, r.a)};
        case Bereich::wert:
            return {t.wert_offset.at(static_cast<std::uint16_t>(r.a)), r.b};
        case Bereich::ifds_bis:
            return {t.ifd_offset[r.a], t.ifd_offset[r.b] - t.ifd_offset[r.a]};
        case Bereich::ab_ifd:
            return {t.ifd_offset[r.a], block - t.ifd_offset[r.a]};
    }
    return {0, 0};
}

// What each mode leaves of beispiel(): the tags of IFD0 and of the Exif IFD, the stretches
// zeroed and the stretches kept byte for byte.
struct Modusfall {
    const char* name;
    Art art;
    std::vector<std::uint16_t> ifd0;
    std::optional<std::vector<std::uint16_t>> exif; // unset: covered by a kept stretch
    std::vector<Bereich> genullt;
    std::vector<Bereich> erhalten;
};

const Modusfall kModi[] = {
    // The GPS IFD and its rationals go; everything from the Exif IFD to the GPS IFD (maker
    // note, serial, interop) is untouched, and so are IFD1 and the thumbnail.
    {"ohne_ort",
     Art::ohne_ort,
     {0x010F, 0x0110, 0x0112, 0x011A, 0x011B, 0x0128, 0x013B, 0x8298, 0x8769},
     std::nullopt,
     {{Bereich::ifd, 2}, {Bereich::wert, 0x0002, 24}, {Bereich::wert, 0x0004, 24}},
     {{Bereich::ifds_bis, 1, 2}, {Bereich::ab_ifd, 3}}},
    // Camera tags go (Make's value too), the interoperability IFD stays.
    {"ohne_ort_kamera",
     Art::ohne_ort_kamera,
     {0x0112, 0x011A, 0x011B, 0x0128, 0x013B, 0x8298, 0x8769},
     std::vector<std::uint16_t>{0x9000, 0x9003, 0xA002, 0xA005},
     {{Bereich::wert, 0x010F, 5},
      {Bereich::wert, 0x927C, 40},
      {Bereich::wert, 0xA431, 10},
      {Bereich::ifd, 2}},
     {{Bereich::wert, 0x9003, 19}, {Bereich::ab_ifd, 3}}},
    // Only the listed tags stay, and the thumbnail.
    {"nur_copyright",
     Art::nur_copyright,
     {0x0112, 0x011A, 0x011B, 0x0128, 0x013B, 0x8298, 0x8769},
     std::vector<std::uint16_t>{0x9000, 0x9003},
     {{Bereich::ifd, 2}, {Bereich::ifd, 3}, {Bereich::wert, 0x927C, 40}},
     {{Bereich::wert, 0x8298, 11}, {Bereich::ab_ifd, 4}}},
};

void PrintTo(const Modusfall& f, std::ostream* os) {
    *os << f.name;
}

class ExifModus : public ::testing::TestWithParam<std::tuple<bool, Modusfall>> {};

TEST_P(ExifModus, EntferntGenauDieTagsDesModus) {
    const auto& [le, fall] = GetParam();
    Tiff t = beispiel(le);
    const auto vorher = t.bauen();
    auto p = vorher;
    exif_filtern(p, fall.art);
    ASSERT_EQ(p.size(), vorher.size());
    const std::size_t block = vorher.size() - SIG;

    EXPECT_EQ(tags(p, t.ifd_offset[0], le), fall.ifd0);
    if (fall.exif) {
        EXPECT_EQ(tags(p, t.ifd_offset[1], le), *fall.exif);
    }
    for (const Bereich& r : fall.genullt) {
        const auto [von, n] = stelle(t, r, block);
        EXPECT_TRUE(null(p, von, n)) << "zeroed: " << r.sorte << " " << r.a;
    }
    for (const Bereich& r : fall.erhalten) {
        const auto [von, n] = stelle(t, r, block);
        EXPECT_TRUE(gleich(p, vorher, von, n)) << "kept: " << r.sorte << " " << r.a;
    }
    // IFD0 is compacted: each kept entry is its old 12 bytes, the next-IFD offset follows them,
    // then zero bytes where the removed entries were.
    const std::size_t ifd0 = t.ifd_offset[0];
    const auto alt = tags(vorher, ifd0, le);
    for (std::size_t j = 0; j < fall.ifd0.size(); ++j) {
        const auto i =
            static_cast<std::size_t>(std::find(alt.begin(), alt.end(), fall.ifd0[j]) - alt.begin());
        ASSERT_LT(i, alt.size());
        EXPECT_TRUE(
            std::equal(p.begin() + static_cast<std::ptrdiff_t>(SIG + ifd0 + 2 + 12 * j),
                       p.begin() + static_cast<std::ptrdiff_t>(SIG + ifd0 + 2 + 12 * j + 12),
                       vorher.begin() + static_cast<std::ptrdiff_t>(SIG + ifd0 + 2 + 12 * i)))
            << std::hex << fall.ifd0[j];
    }
    const std::size_t ende = ifd0 + 2 + 12 * fall.ifd0.size();
    EXPECT_EQ(lies32(&p[SIG + ende], le), t.ifd_offset[4]);
    EXPECT_TRUE(null(p, ende + 4, 12 * (alt.size() - fall.ifd0.size())));
}

INSTANTIATE_TEST_SUITE_P(LeUndBe, ExifModus,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kModi)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param) ? "II_" : "MM_") +
                                    std::get<1>(i.param).name;
                         });

// A removed entry zeroes exactly the bytes of its value that lie outside the entry and inside
// the block.
struct Groessenfall {
    const char* name;
    std::uint16_t typ;
    std::uint32_t anzahl;
    std::size_t genullt;
};

void PrintTo(const Groessenfall& f, std::ostream* os) {
    *os << f.name;
}

class WertGroesse : public ::testing::TestWithParam<Groessenfall> {};

TEST_P(WertGroesse, ZeroesTheValueBytes) {
    const Groessenfall& f = GetParam();
    Tiff t;
    t.ifds.resize(1);
    t.ifds[0].felder = {{0x0112, 3, 1, t.kurz(1)}, roh(0x010E, f.typ, f.anzahl)};
    t.blobs = {std::vector<std::uint8_t>(16, 0x77)}; // guard bytes right after the value
    const auto vorher = t.bauen();
    auto p = vorher;
    exif_filtern(p, Art::nur_copyright);
    EXPECT_EQ(tags(p, t.ifd_offset[0], true), (std::vector<std::uint16_t>{0x0112}));
    const std::size_t ifd_ende = t.ifd_offset[0] + ifd_groesse(t, 0);
    std::size_t geaendert = 0;
    for (std::size_t i = SIG + ifd_ende; i < p.size(); ++i) geaendert += p[i] != vorher[i];
    EXPECT_EQ(geaendert, f.genullt);
    if (f.genullt > 0) {
        EXPECT_TRUE(null(p, t.wert_offset[0x010E], f.genullt));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typen, WertGroesse,
    ::testing::Values(Groessenfall{"ascii4", 2, 4, 0}, Groessenfall{"ascii5", 2, 5, 5},
                      Groessenfall{"double1", 12, 1, 8}, Groessenfall{"typ0_10", 0, 10, 10},
                      Groessenfall{"short2", 3, 2, 0}, Groessenfall{"short3", 3, 3, 6},
                      Groessenfall{"srational2", 10, 2, 16}, Groessenfall{"typ14_5", 14, 5, 5}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ExifFiltern, ValueOffsetsAtOrPastTheEndAreClipped) {
    Tiff t;
    t.ifds.resize(1);
    t.ifds[0].felder = {
        {0x0112, 3, 1, t.kurz(1)}, {0x010E, 2, 100, {}, -1, -1, 0}, {0x010F, 2, 9, {}, -1, -1, 0}};
    auto probe = t.bauen();
    const std::size_t laenge = probe.size() - SIG;
    // 0x010E points 4 bytes before the end and claims 100 bytes; 0x010F points at the end.
    t.ifds[0].felder[1].offset = static_cast<std::int64_t>(laenge + 16 - 4);
    t.ifds[0].felder[2].offset = static_cast<std::int64_t>(laenge + 16);
    t.blobs = {std::vector<std::uint8_t>(16, 0x55)};
    const auto vorher = t.bauen();
    ASSERT_EQ(vorher.size() - SIG, laenge + 16);
    auto p = vorher;
    exif_filtern(p, Art::nur_copyright);
    EXPECT_EQ(tags(p, t.ifd_offset[0], true), (std::vector<std::uint16_t>{0x0112}));
    EXPECT_TRUE(gleich(p, vorher, laenge, 12));
    EXPECT_TRUE(null(p, laenge + 12, 4));
}

TEST(ExifFiltern, MalformedHeadersAndOversizedIfdsStayUnchanged) {
    Tiff t = beispiel(true);
    const auto gut = t.bauen();

    auto kurz = std::vector<std::uint8_t>(gut.begin(), gut.begin() + 13);
    auto p = kurz;
    exif_filtern(p, Art::nur_copyright);
    EXPECT_EQ(p, kurz);

    auto falsch = gut; // "II" with 42 stored big-endian
    falsch[8] = 0;
    falsch[9] = 42;
    p = falsch;
    exif_filtern(p, Art::nur_copyright);
    EXPECT_EQ(p, falsch);

    auto zu_viele = gut; // IFD0's count carries its entries past the block
    const std::size_t o = SIG + t.ifd_offset[0];
    const std::size_t n = (gut.size() - o) / 12;
    zu_viele[o] = static_cast<std::uint8_t>(n);
    zu_viele[o + 1] = static_cast<std::uint8_t>(n >> 8);
    p = zu_viele;
    exif_filtern(p, Art::ohne_ort);
    EXPECT_EQ(p, zu_viele);
}

TEST(ExifFiltern, IfdWhoseEntriesAllStayIsNotRewritten) {
    Tiff t = beispiel(true);
    t.ifds[0].felder.erase(t.ifds[0].felder.begin(), t.ifds[0].felder.begin() + 2); // no Make/Model
    t.ifds[0].felder.pop_back();                                                    // no GPS
    const auto vorher = t.bauen();
    auto p = vorher;
    exif_filtern(p, Art::ohne_ort_kamera);
    EXPECT_TRUE(gleich(p, vorher, t.ifd_offset[0], ifd_groesse(t, 0)));
    EXPECT_NE(tags(p, t.ifd_offset[1], true), tags(vorher, t.ifd_offset[1], true));
}

TEST(ExifFiltern, SelfReferencingPointersEndAtTheDepthLimit) {
    for (const Art art : {Art::ohne_ort, Art::ohne_ort_kamera, Art::nur_copyright}) {
        Tiff t;
        t.ifds.resize(2);
        // GPS points back to IFD0; the Exif IFD points to itself through Exif and GPS pointers.
        t.ifds[0].felder = {{0x0112, 3, 1, t.kurz(1)},
                            {0x8769, 4, 1, {}, 1},
                            {0x8825, 4, 1, {}, 0},
                            ascii(0x8298, "copyright text")};
        t.ifds[1].felder = {{0x8769, 4, 1, {}, 1},
                            {0x8825, 4, 1, {}, 1},
                            {0xA005, 4, 1, {}, 0},
                            roh(0x927C, 7, 20)};
        const auto vorher = t.bauen();
        auto p = vorher;
        exif_filtern(p, art);
        EXPECT_EQ(p.size(), vorher.size());
    }
}

// The thumbnail's IFD: the GPS pointer goes in every mode, make and model with the camera; the
// thumbnail and the entries that locate it stay.
class ExifByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ExifByteOrder, ThumbnailIfdLosesLocationAndCamera) {
    const bool le = GetParam();
    Tiff t;
    t.le = le;
    t.ifds.resize(4); // 0 IFD0, 1 IFD1, 2 GPS of IFD0, 3 GPS of IFD1
    t.ifds[0].felder = {{0x0112, 3, 1, t.kurz(6)}, {0x8825, 4, 1, {}, 2}};
    t.ifds[0].naechstes = 1;
    t.blobs = {std::vector<std::uint8_t>(40, 0xD8)};
    t.ifds[1].felder = {{0x0103, 3, 1, t.kurz(6)},  ascii(0x010F, "ThumbMaker"),
                        ascii(0x0110, "T1"),        {0x0201, 4, 1, {}, -1, 0},
                        {0x0202, 4, 1, t.lang(40)}, {0x8825, 4, 1, {}, 3}};
    t.ifds[2].felder = {roh(0x0002, 5, 3)};
    t.ifds[3].felder = {roh(0x0004, 5, 3)};
    const auto vorher = t.bauen();
    const std::size_t ifd1 = t.ifd_offset[1];
    for (const Art art : {Art::ohne_ort, Art::ohne_ort_kamera, Art::nur_copyright}) {
        auto p = vorher;
        exif_filtern(p, art);
        EXPECT_EQ(tags(p, t.ifd_offset[0], le), (std::vector<std::uint16_t>{0x0112}));
        // IFD0 still leads to IFD1.
        EXPECT_EQ(lies32(&p[SIG + t.ifd_offset[0] + 2 + 12], le), ifd1);
        EXPECT_TRUE(null(p, t.ifd_offset[3], ifd_groesse(t, 3)));
        EXPECT_TRUE(null(p, t.wert_offset[0x0004], 24));
        EXPECT_TRUE(gleich(p, vorher, t.blob_offset[0], 40));
        if (art == Art::ohne_ort) {
            EXPECT_EQ(tags(p, ifd1, le),
                      (std::vector<std::uint16_t>{0x0103, 0x010F, 0x0110, 0x0201, 0x0202}));
            EXPECT_TRUE(gleich(p, vorher, t.wert_offset[0x010F], 10));
        } else {
            EXPECT_EQ(tags(p, ifd1, le), (std::vector<std::uint16_t>{0x0103, 0x0201, 0x0202}));
            EXPECT_TRUE(null(p, t.wert_offset[0x010F], 10));
        }
        // The thumbnail's offset and length entries are the old 12 bytes each.
        const auto eintrag = [](const std::vector<std::uint8_t>& q, std::size_t stelle) {
            return std::vector<std::uint8_t>(
                q.begin() + static_cast<std::ptrdiff_t>(SIG + stelle),
                q.begin() + static_cast<std::ptrdiff_t>(SIG + stelle + 12));
        };
        const std::size_t k = tags(p, ifd1, le).size();
        EXPECT_EQ(eintrag(p, ifd1 + 2 + 12 * (k - 2)), eintrag(vorher, ifd1 + 2 + 12 * 3));
        EXPECT_EQ(eintrag(p, ifd1 + 2 + 12 * (k - 1)), eintrag(vorher, ifd1 + 2 + 12 * 4));
    }
}

INSTANTIATE_TEST_SUITE_P(LeUndBe, ExifByteOrder, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "II" : "MM"; });

TEST(ExifFiltern, IfdChainsThatLoopEnd) {
    for (const int ziel : {0, 1, 2}) {
        Tiff t;
        t.ifds.resize(3);
        t.ifds[0].felder = {{0x0112, 3, 1, t.kurz(1)}, ascii(0x010F, "Make")};
        t.ifds[0].naechstes = 1;
        t.ifds[1].felder = {ascii(0x0110, "Model one")};
        t.ifds[1].naechstes = 2;
        t.ifds[2].felder = {ascii(0x0110, "Model two"), {0x0201, 4, 1, t.lang(0)}};
        t.ifds[2].naechstes = ziel; // back to IFD0, IFD1 or itself
        const auto vorher = t.bauen();
        auto p = vorher;
        exif_filtern(p, Art::ohne_ort_kamera);
        EXPECT_EQ(tags(p, t.ifd_offset[0], true), (std::vector<std::uint16_t>{0x0112}));
        EXPECT_TRUE(tags(p, t.ifd_offset[1], true).empty());
        EXPECT_EQ(tags(p, t.ifd_offset[2], true), (std::vector<std::uint16_t>{0x0201}));
    }
}

TEST(ExifFiltern, SubIfdOffsetOutsideTheBlockDoesNothing) {
    Tiff t;
    t.ifds.resize(1);
    t.ifds[0].felder = {{0x0112, 3, 1, t.kurz(1)},
                        {0x8825, 4, 1, {}, -1, -1, 0xFFFFFFF0},
                        {0x8769, 4, 1, {}, -1, -1, 0xFFFFFFFF}};
    const auto vorher = t.bauen();
    auto p = vorher;
    exif_filtern(p, Art::nur_copyright);
    EXPECT_EQ(tags(p, t.ifd_offset[0], true), (std::vector<std::uint16_t>{0x0112, 0x8769}));
    EXPECT_EQ(p.size(), vorher.size());
}

} // namespace
