// Exif filtering in place: entries leave their IFD, their values become zero bytes, and the
// payload keeps its length, so every offset that stays keeps pointing at its value.
#include <algorithm>
#include <cstring>

#include "intern.h"

namespace metadaten {

namespace {

constexpr std::uint16_t TAG_EXIF_IFD = 0x8769;
constexpr std::uint16_t TAG_GPS_IFD = 0x8825;
constexpr std::uint16_t TAG_INTEROP_IFD = 0xA005;
constexpr std::uint8_t MAX_TIEFE = 4;
constexpr std::size_t EINTRAG = 12;
constexpr std::size_t KETTE_MAX = 4; // IFDs followed after IFD0 through next-IFD offsets

bool ist_unter_ifd(std::uint16_t tag) {
    return tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD || tag == TAG_INTEROP_IFD;
}

std::uint16_t lies16(const std::uint8_t* p, bool le) {
    return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
              : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t lies32(const std::uint8_t* p, bool le) {
    const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
    return le ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
}

void schreib16(std::uint8_t* p, std::uint16_t wert, bool le) {
    const auto hoch = static_cast<std::uint8_t>(wert >> 8);
    const auto tief = static_cast<std::uint8_t>(wert & 0xFF);
    p[0] = le ? tief : hoch;
    p[1] = le ? hoch : tief;
}

// Types without a size of their own (BYTE, ASCII, unknown) count one byte per value.
std::uint64_t typ_groesse(std::uint16_t typ) {
    switch (typ) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 1;
    }
}

struct Eintrag {
    std::uint16_t tag, typ;
    std::uint32_t anzahl, wert;
};

Eintrag lies_eintrag(const TiffSicht& s, std::size_t stelle) {
    const std::uint8_t* p = s.daten + stelle;
    return {lies16(p, s.le), lies16(p + 2, s.le), lies32(p + 4, s.le), lies32(p + 8, s.le)};
}

// Zeroes a value that lies outside its entry, clipped to the block.
void wert_nullen(TiffSicht& s, const Eintrag& e) {
    const std::uint64_t groesse = std::uint64_t{e.anzahl} * typ_groesse(e.typ);
    if (groesse < 5 || e.wert >= s.laenge) return;
    const std::size_t ende = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{e.wert} + groesse, s.laenge));
    std::fill(s.daten + e.wert, s.daten + ende, std::uint8_t{0});
}

bool ifd0_ohne_ort(std::uint16_t tag) {
    return tag != TAG_GPS_IFD;
}

bool ifd0_ohne_ort_kamera(std::uint16_t tag) {
    // The camera set also takes the GPS pointer, so location goes too.
    return EXIF_OHNE_KAMERA(tag);
}

bool ifd0_nur_copyright(std::uint16_t tag) {
    switch (tag) {
        case 0x0112:
        case 0x011A:
        case 0x011B:
        case 0x0128:
        case 0x013B:
        case 0x0213:
        case 0x8298:
        case TAG_EXIF_IFD:
            return true;
        default:
            return false;
    }
}

Behalten kein_filter(std::uint16_t) {
    return nullptr;
}

Behalten auswahl_ohne_kamera(std::uint16_t tag) {
    return tag == TAG_EXIF_IFD ? &EXIF_OHNE_KAMERA : nullptr;
}

Behalten auswahl_nur_copyright(std::uint16_t tag) {
    return tag == TAG_EXIF_IFD ? &EXIF_NUR_COPYRIGHT : nullptr;
}

} // namespace

bool EXIF_OHNE_KAMERA(std::uint16_t tag) {
    switch (tag) {
        case 0x010F:
        case 0x0110:
        case TAG_GPS_IFD:
        case 0x927C:
        case 0xA430:
        case 0xA431:
        case 0xA432:
        case 0xA433:
        case 0xA434:
        case 0xA435:
        case 0xC614:
        case 0xC62F:
            return false;
        default:
            return true;
    }
}

bool EXIF_NUR_COPYRIGHT(std::uint16_t tag) {
    switch (tag) {
        case 0x9000:
        case 0x9003:
        case 0x9004:
        case 0x9011:
        case 0x9012:
        case 0xA001:
            return true;
        default:
            return false;
    }
}

void ifd_loeschen(TiffSicht& s, std::size_t o, std::uint8_t tiefe) {
    if (tiefe > MAX_TIEFE || o + 2 > s.laenge) return;
    const std::size_t n = lies16(s.daten + o, s.le);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t stelle = o + 2 + EINTRAG * i;
        if (stelle + EINTRAG > s.laenge) break; // later entries lie further out
        const Eintrag e = lies_eintrag(s, stelle);
        if (ist_unter_ifd(e.tag)) ifd_loeschen(s, e.wert, static_cast<std::uint8_t>(tiefe + 1));
        wert_nullen(s, e);
    }
    const std::size_t ende = std::min(o + EINTRAG * n + 6, s.laenge);
    std::fill(s.daten + o, s.daten + ende, std::uint8_t{0});
}

void ifd_filtern(TiffSicht& s, std::size_t o, Behalten behalten, Auswahl auswahl,
                 std::uint8_t tiefe) {
    if (tiefe > MAX_TIEFE || o + 2 > s.laenge) return;
    const std::size_t n = lies16(s.daten + o, s.le);
    // An IFD that does not fit wholly into the block keeps all its tags.
    if (o + 2 + EINTRAG * n + 4 > s.laenge) return;
    std::uint8_t naechstes[4];
    std::memcpy(naechstes, s.daten + o + 2 + EINTRAG * n, 4);
    if (n == 0) return;

    std::vector<std::uint8_t> behaltene;
    behaltene.reserve(EINTRAG * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t stelle = o + 2 + EINTRAG * i;
        const Eintrag e = lies_eintrag(s, stelle);
        if (behalten(e.tag)) {
            if (const Behalten unter = auswahl(e.tag)) {
                ifd_filtern(s, e.wert, unter, &kein_filter, static_cast<std::uint8_t>(tiefe + 1));
            }
            // As the entry stands now: a sub-IFD that overlaps this one may have changed it.
            behaltene.insert(behaltene.end(), s.daten + stelle, s.daten + stelle + EINTRAG);
        } else {
            if (ist_unter_ifd(e.tag)) ifd_loeschen(s, e.wert, static_cast<std::uint8_t>(tiefe + 1));
            wert_nullen(s, e);
        }
    }
    const std::size_t k = behaltene.size() / EINTRAG;
    if (k == n) return;

    std::fill(s.daten + o, s.daten + o + EINTRAG * n + 6, std::uint8_t{0});
    schreib16(s.daten + o, static_cast<std::uint16_t>(k), s.le);
    std::copy(behaltene.begin(), behaltene.end(), s.daten + o + 2);
    std::memcpy(s.daten + o + 2 + EINTRAG * k, naechstes, 4);
}

void tiff_filtern(std::span<std::uint8_t> block, Art art) {
    if (block.size() < 8) return;
    const bool le = block[0] == 'I' && block[1] == 'I';
    if (lies16(block.data() + 2, le) != 42) return;
    const std::uint32_t ifd0 = lies32(block.data() + 4, le);
    TiffSicht sicht{block.data(), block.size(), le};
    Behalten ifd0_test = nullptr, kette_test = nullptr;
    Auswahl auswahl = &kein_filter;
    switch (art) {
        case Art::ohne_ort:
            ifd0_test = kette_test = &ifd0_ohne_ort;
            break;
        case Art::ohne_ort_kamera:
            ifd0_test = kette_test = &ifd0_ohne_ort_kamera;
            auswahl = &auswahl_ohne_kamera;
            break;
        case Art::nur_copyright:
            // The thumbnail's directory keeps what describes the thumbnail; only camera and
            // location go from it.
            ifd0_test = &ifd0_nur_copyright;
            kette_test = &EXIF_OHNE_KAMERA;
            auswahl = &auswahl_nur_copyright;
            break;
        case Art::alle:
            return;
    }
    ifd_filtern(sicht, ifd0, ifd0_test, auswahl, 0);

    // Cameras also write make, model and a GPS pointer into the thumbnail's directory (IFD1) and
    // any IFD after it. The chain is read after IFD0 was filtered (IFD0 keeps its next-IFD
    // offset), and a chain that loops back or runs long ends after a few steps.
    std::size_t besucht[1 + KETTE_MAX] = {ifd0};
    std::size_t o = ifd0;
    for (std::size_t schritt = 1; schritt <= KETTE_MAX; ++schritt) {
        if (o > sicht.laenge || sicht.laenge - o < 2) return;
        const std::size_t n = lies16(sicht.daten + o, le);
        if (o + 2 + EINTRAG * n + 4 > sicht.laenge) return;
        o = lies32(sicht.daten + o + 2 + EINTRAG * n, le);
        if (o == 0 || std::find(besucht, besucht + schritt, o) != besucht + schritt) return;
        besucht[schritt] = o;
        ifd_filtern(sicht, o, kette_test, auswahl, 0);
    }
}

void exif_filtern(std::span<std::uint8_t> daten, Art art) {
    if (daten.size() < 14) return;
    tiff_filtern(daten.subspan(SIG_EXIF.size()), art);
}

} // namespace metadaten
