/*
 * Checks views for overflow-safe row coverage and builds owning images only from exactly packed
 * buffers; `aus` runs `genau` on a view of the buffer before taking it, and `puffer` clears the
 * dimensions as it hands the buffer out.
 */
#include "bild/bild.h"

#include <limits>
#include <utility>

namespace bild {

namespace {

// a x b, or none when it does not fit.
std::optional<std::size_t> mal(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::nullopt;
    return a * b;
}

} // namespace

template <class Byte>
bool Sicht<Byte>::vollstaendig() const {
    const auto zeile = mal(breite, anzahl(kanaele));
    if (!zeile || abstand < *zeile) return false;
    if (breite == 0 || hoehe == 0) return true;
    // Example: 4 RGB pixels per row (12 bytes), abstand 16 and hoehe 3 need 16 × 2 + 12 = 44
    // bytes, since the last row needs no gap after it.
    const auto davor = mal(abstand, hoehe - 1);
    return davor && *davor <= std::numeric_limits<std::size_t>::max() - *zeile &&
           bytes.size() >= *davor + *zeile;
}

template <class Byte>
bool Sicht<Byte>::genau() const {
    const auto zeile = mal(breite, anzahl(kanaele));
    if (!zeile || abstand != *zeile) return false;
    const auto alle = mal(*zeile, hoehe);
    return alle && bytes.size() == *alle;
}

template struct Sicht<const std::uint8_t>;
template struct Sicht<std::uint8_t>;

std::optional<Bild> Bild::aus(std::vector<std::uint8_t> bytes, Masse masse, Kanaele kanaele) {
    if (!Ansicht(bytes, masse.breite, masse.hoehe, kanaele).genau()) return std::nullopt;
    Bild b;
    b.bytes_ = std::move(bytes);
    b.masse_ = masse;
    b.kanaele_ = kanaele;
    return b;
}

std::vector<std::uint8_t> Bild::puffer() && {
    masse_ = {};
    return std::move(bytes_);
}

} // namespace bild
