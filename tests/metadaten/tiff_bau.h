#pragma once
// Builds Exif payloads (signature and TIFF block) in either byte order for the filter tests,
// and remembers where each IFD and each out-of-entry value went.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace metadaten_test {

struct Feld {
    std::uint16_t tag = 0, typ = 0;
    std::uint32_t anzahl = 0;
    std::vector<std::uint8_t> wert; // value bytes in the block's byte order
    int ziel = -1;                  // index of the IFD this entry points to (value = its offset)
    int blob = -1;                  // index of a blob this entry points to
    std::int64_t offset = -1;       // fixed value, stored as is (for offsets outside the block)
};

struct Ifd {
    std::vector<Feld> felder;
    int naechstes = -1; // index of the next IFD in the chain, or none
};

struct Tiff {
    bool le = true;
    std::vector<Ifd> ifds;                        // ifds[0] is IFD0
    std::vector<std::vector<std::uint8_t>> blobs; // placed after all IFDs

    // Layout after bauen(): block offsets.
    std::vector<std::size_t> ifd_offset;
    std::map<std::uint16_t, std::size_t> wert_offset; // tag -> out-of-entry value offset
    std::vector<std::size_t> blob_offset;

    std::vector<std::uint8_t> bauen();

    std::vector<std::uint8_t> kurz(std::uint16_t v) const;
    std::vector<std::uint8_t> lang(std::uint32_t v) const;
};

// Type sizes of the TIFF types the tests use.
std::size_t typ_groesse(std::uint16_t typ);
Feld ascii(std::uint16_t tag, const std::string& text); // count = text size (no terminator added)
Feld roh(std::uint16_t tag, std::uint16_t typ, std::uint32_t anzahl); // patterned bytes
std::uint16_t lies16(const std::uint8_t* p, bool le);
std::uint32_t lies32(const std::uint8_t* p, bool le);

} // namespace metadaten_test
