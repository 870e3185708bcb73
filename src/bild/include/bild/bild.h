#pragma once
// 8-bit images as the modules hand them to each other: one owning image and views of its pixels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bild {

// Width and height in pixels.
struct Masse {
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    bool operator==(const Masse&) const = default;
};

// Bytes per pixel: one gray value, or red, green, blue.
enum class Kanaele : std::uint8_t { grau = 1, rgb = 3 };

constexpr std::size_t anzahl(Kanaele k) {
    return static_cast<std::size_t>(k);
}
constexpr Kanaele kanaele(bool grau) {
    return grau ? Kanaele::grau : Kanaele::rgb;
}

// Pixels of `kanaele` bytes each, rows top first and `abstand` bytes apart (packed: breite times
// the bytes per pixel). A view checks nothing; `vollstaendig` and `genau` tell whether its bytes
// hold the rows it names. Shared by the read-only and the writable view.
template <class Byte>
struct Sicht {
    std::span<Byte> bytes;
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    Kanaele kanaele = Kanaele::rgb;
    std::size_t abstand = 0;

    Sicht() = default;
    // Packed rows.
    Sicht(std::span<Byte> b, std::size_t w, std::size_t h, Kanaele k)
        : Sicht(b, w, h, k, w * anzahl(k)) {}
    Sicht(std::span<Byte> b, std::size_t w, std::size_t h, Kanaele k, std::size_t zeilenabstand)
        : bytes(b), breite(w), hoehe(h), kanaele(k), abstand(zeilenabstand) {}

    [[nodiscard]] bool grau() const { return kanaele == Kanaele::grau; }
    [[nodiscard]] Masse masse() const { return {breite, hoehe}; }
    // Bytes of the pixels of one row.
    [[nodiscard]] std::size_t zeilenlaenge() const { return breite * anzahl(kanaele); }
    [[nodiscard]] Byte* zeile(std::size_t y) const { return bytes.data() + y * abstand; }
    // Whether the bytes hold every row: at least abstand x (hoehe - 1) + one row, rows not
    // overlapping, without overflow. An image without pixels holds all of its none.
    [[nodiscard]] bool vollstaendig() const;
    // Whether the bytes are exactly the packed image.
    [[nodiscard]] bool genau() const;
};

// A read-only view; the caller keeps the pixels alive while it is used.
using Ansicht = Sicht<const std::uint8_t>;
// A view whose pixels a step writes in place.
using Schreibansicht = Sicht<std::uint8_t>;

// An image that owns its pixels: breite x hoehe pixels, rows packed in one buffer.
class Bild {
public:
    Bild() = default; // no pixels, 0 x 0

    // `bytes` as the packed pixels of `masse`; none when their count differs.
    [[nodiscard]] static std::optional<Bild> aus(std::vector<std::uint8_t> bytes, Masse masse,
                                                 Kanaele kanaele);

    [[nodiscard]] Ansicht ansicht() const {
        return {bytes_, masse_.breite, masse_.hoehe, kanaele_};
    }
    [[nodiscard]] Schreibansicht schreibansicht() {
        return {bytes_, masse_.breite, masse_.hoehe, kanaele_};
    }
    [[nodiscard]] Masse masse() const { return masse_; }
    [[nodiscard]] std::size_t breite() const { return masse_.breite; }
    [[nodiscard]] std::size_t hoehe() const { return masse_.hoehe; }
    [[nodiscard]] Kanaele kanaele() const { return kanaele_; }
    [[nodiscard]] bool grau() const { return kanaele_ == Kanaele::grau; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
    // The memory the buffer holds, filled or not.
    [[nodiscard]] std::size_t kapazitaet() const { return bytes_.capacity(); }

    // Gives the buffer up (to fill it anew and so reuse its memory); the image is then empty.
    [[nodiscard]] std::vector<std::uint8_t> puffer() &&;

    bool operator==(const Bild&) const = default;

private:
    std::vector<std::uint8_t> bytes_;
    Masse masse_;
    Kanaele kanaele_ = Kanaele::rgb;
};

extern template struct Sicht<const std::uint8_t>;
extern template struct Sicht<std::uint8_t>;

} // namespace bild
