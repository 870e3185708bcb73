/*
 * Lays out a TIFF block in two passes: the first gives offsets to each IFD, to each out-of-entry
 * value and to each blob, and the second writes the header, entries and values at those offsets.
 * kurz and lang encode according to the le flag, so it must be set before bauen runs. ifd_offset,
 * wert_offset and blob_offset hold valid positions only afterwards.
 */
#include "tiff_bau.h"

namespace metadaten_test {

// Unit size per TIFF type code; any unlisted code counts as one byte, which is also how roh sizes
// its pattern.
std::size_t typ_groesse(std::uint16_t typ) {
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

std::vector<std::uint8_t> Tiff::kurz(std::uint16_t v) const {
    const auto h = static_cast<std::uint8_t>(v >> 8), t = static_cast<std::uint8_t>(v);
    return le ? std::vector<std::uint8_t>{t, h} : std::vector<std::uint8_t>{h, t};
}

// Byte i of the value goes to slot i in little-endian and to slot 3-i in big-endian, so 0x01020304
// gives 04 03 02 01 or 01 02 03 04.
std::vector<std::uint8_t> Tiff::lang(std::uint32_t v) const {
    std::vector<std::uint8_t> b(4);
    for (int i = 0; i < 4; ++i) {
        b[static_cast<std::size_t>(le ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return b;
}

Feld ascii(std::uint16_t tag, const std::string& text) {
    return {tag, 2, static_cast<std::uint32_t>(text.size()),
            std::vector<std::uint8_t>(text.begin(), text.end())};
}

Feld roh(std::uint16_t tag, std::uint16_t typ, std::uint32_t anzahl) {
    std::vector<std::uint8_t> w(anzahl * typ_groesse(typ));
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>(0xA0 + i % 32);
    return {tag, typ, anzahl, w};
}

std::uint16_t lies16(const std::uint8_t* p, bool le) {
    return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
              : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t lies32(const std::uint8_t* p, bool le) {
    const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
    return le ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
}

std::vector<std::uint8_t> Tiff::bauen() {
    // Layout: header, then each IFD followed by its out-of-entry values, then the blobs.
    ifd_offset.assign(ifds.size(), 0);
    wert_offset.clear();
    std::size_t pos = 8;
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        ifd_offset[i] = pos;
        // IFD size is a 2-byte count, 12 bytes per entry and a 4-byte next offset; for example, 3
        // entries take 2+36+4 = 42 bytes.
        pos += 2 + 12 * ifds[i].felder.size() + 4;
        for (const Feld& f : ifds[i].felder) {
            // Only entries with no IFD, blob or fixed target whose bytes exceed four get their own
            // area, padded to an even size right after their IFD.
            if (f.ziel < 0 && f.blob < 0 && f.offset < 0 && f.wert.size() > 4) {
                wert_offset[f.tag] = pos;
                pos += f.wert.size() + f.wert.size() % 2;
            }
        }
    }
    blob_offset.clear();
    for (const auto& b : blobs) {
        blob_offset.push_back(pos);
        pos += b.size();
    }

    std::vector<std::uint8_t> t(pos, 0);
    const auto setzen = [&](std::size_t at, const std::vector<std::uint8_t>& b) {
        std::copy(b.begin(), b.end(), t.begin() + static_cast<std::ptrdiff_t>(at));
    };
    t[0] = t[1] = le ? 'I' : 'M';
    setzen(2, kurz(42));
    // With no IFDs the first-IFD offset is written as 0.
    setzen(4, lang(static_cast<std::uint32_t>(ifd_offset.empty() ? 0 : ifd_offset[0])));
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        std::size_t o = ifd_offset[i];
        setzen(o, kurz(static_cast<std::uint16_t>(ifds[i].felder.size())));
        for (const Feld& f : ifds[i].felder) {
            const std::size_t e = o + 2;
            setzen(e, kurz(f.tag));
            setzen(e + 2, kurz(f.typ));
            setzen(e + 4, lang(f.anzahl));
            // The value field is, in this order of precedence, an IFD offset, a blob offset, a
            // fixed offset, an out-of-entry offset whose bytes are written there, or the value
            // itself.
            if (f.ziel >= 0) {
                setzen(
                    e + 8,
                    lang(static_cast<std::uint32_t>(ifd_offset[static_cast<std::size_t>(f.ziel)])));
            } else if (f.blob >= 0) {
                setzen(e + 8, lang(static_cast<std::uint32_t>(
                                  blob_offset[static_cast<std::size_t>(f.blob)])));
            } else if (f.offset >= 0) {
                setzen(e + 8, lang(static_cast<std::uint32_t>(f.offset)));
            } else if (f.wert.size() > 4) {
                setzen(e + 8, lang(static_cast<std::uint32_t>(wert_offset[f.tag])));
                setzen(wert_offset[f.tag], f.wert);
            } else {
                setzen(e + 8, f.wert);
            }
            o += 12;
        }
        const int n = ifds[i].naechstes;
        // The next-IFD offset follows the last entry, at o+2, because o started at the count field
        // rather than at the first entry.
        setzen(
            o + 2,
            lang(n < 0 ? 0 : static_cast<std::uint32_t>(ifd_offset[static_cast<std::size_t>(n)])));
    }
    for (std::size_t i = 0; i < blobs.size(); ++i) setzen(blob_offset[i], blobs[i]);

    // The block is returned behind the six-byte Exif signature, while all offsets stay relative to
    // the TIFF header rather than to the signature.
    std::vector<std::uint8_t> nutzlast(6 + t.size());
    const std::uint8_t sig[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::copy(sig, sig + 6, nutzlast.begin());
    std::copy(t.begin(), t.end(), nutzlast.begin() + 6);
    return nutzlast;
}

} // namespace metadaten_test
