/*
 * Decides whether a JPEG source must stay at full size by scanning its segments and raw bytes, and
 * reports the first matching check's reason. It also writes the program's comment segment, applies
 * the size threshold, and builds a new file. That file holds a new segment list followed by those
 * of the source's own headers that are kept, and then everything from the source's first scan on.
 */
#include "behalten.h"

#include <algorithm>
#include <string_view>

#include "auftrag/politik.h"

namespace auftrag {

namespace {

// The explicit length 29 keeps the trailing NUL inside the view, so a match needs that zero byte
// as well as the text.
constexpr std::string_view XMP_SIGNATUR("http://ns.adobe.com/xap/1.0/\0", 29);

std::string_view bytes_als_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool beginnt_mit(const jpeg::Segment& s, std::string_view vorn) {
    return bytes_als_text(s.daten).starts_with(vorn);
}

// The XMP text of the source: every main-packet APP1 payload, signature included, joined in
// segment order. Invalid UTF-8 would become U+FFFD; the searched words are ASCII, and a
// replacement character never forms or breaks an ASCII word, so the bytes are searched as they are.
std::string xmp_text(std::span<const jpeg::Segment> segmente) {
    std::string aus;
    for (const auto& s : segmente)
        if (s.kennung == jpeg::app(1) && beginnt_mit(s, XMP_SIGNATUR))
            aus += bytes_als_text(s.daten);
    return aus;
}

} // namespace

bool ist_eigener_kommentar(const jpeg::Segment& s) {
    return s.kennung == jpeg::COM && beginnt_mit(s, "QUORVanta");
}

std::optional<std::string> behalten_grund(std::span<const jpeg::Segment> segmente,
                                          std::span<const std::uint8_t> quelle,
                                          Inhaltsnachweis nachweis) {
    // The checks run in a fixed order, and the first one that matches decides the returned text.
    if (std::any_of(segmente.begin(), segmente.end(), ist_eigener_kommentar))
        return "schon mit QUORVanta verkleinert";
    if (nachweis == Inhaltsnachweis::behalten &&
        std::any_of(segmente.begin(), segmente.end(), [](const jpeg::Segment& s) {
            return s.kennung == jpeg::app(11) &&
                   bytes_als_text(s.daten).find("c2pa") != std::string_view::npos;
        }))
        return "Content Credentials bleiben gültig";
    const std::string xmp = xmp_text(segmente);
    const std::string hdr = "HDR-Foto (die HDR-Daten blieben sonst nicht erhalten)";
    if (xmp.find("hdrgm:") != std::string::npos || xmp.find("HDRGainMap") != std::string::npos)
        return hdr;
    if (std::any_of(segmente.begin(), segmente.end(), [](const jpeg::Segment& s) {
            return s.kennung == jpeg::app(2) && beginnt_mit(s, "urn:iso:std:iso:ts:21496");
        }))
        return hdr;
    if (xmp.find("MotionPhoto") != std::string::npos || xmp.find("MicroVideo") != std::string::npos)
        return "Live-/Bewegungsfoto (das Video bliebe sonst nicht erhalten)";
    // Only an end of image after the main scan has begun ends the image: in a file cut off
    // inside its scan, the last FF D9 is the Exif thumbnail's, and what follows it is the image
    // itself, not data a re-encode would lose.
    const std::optional<std::size_t> scan = jpeg::scan_beginn(quelle);
    // Walks back from the end to the last FF D9 lying wholly after the scan start; without a scan
    // start the loop never runs.
    for (std::size_t i = quelle.size(); scan && i >= 2 && i - 2 > *scan; --i) {
        if (quelle[i - 2] == 0xFF && quelle[i - 1] == 0xD9) {
            // Counts the bytes after the marker: in a 1000-byte file whose last FF D9 sits at
            // 900–901, i is 902 and 98 bytes follow.
            if (quelle.size() - i > politik::DATEN_NACH_DEM_BILD)
                return "enthält weitere Daten nach dem Bild (z. B. Video)";
            // Only the last end of image after the scan is weighed; earlier ones are never looked
            // at.
            break;
        }
    }
    return std::nullopt;
}

void kommentar_setzen(std::vector<jpeg::Segment>& segmente, std::string_view quellname,
                      std::uint64_t vorher, std::string_view groessenname) {
    // Dropping older comments first leaves exactly one after repeated runs.
    std::erase_if(segmente, ist_eigener_kommentar);
    const std::string text =
        "QUORVanta " + std::string(VERSION) + " quelle=" + std::string(quellname) +
        " bytes=" + std::to_string(vorher) + " groesse=" + std::string(groessenname);
    segmente.push_back({jpeg::COM, std::vector<std::uint8_t>(text.begin(), text.end())});
}

bool kleiner_genug(std::uint64_t laenge, std::uint64_t vorher) {
    // With a share of 0.9, for example, a 1000-byte source needs fewer than 900 bytes; exactly 900
    // fails.
    const double schwelle = static_cast<double>(vorher) * politik::KLEINER_ANTEIL;
    return static_cast<double>(laenge) < schwelle;
}

std::optional<std::vector<std::uint8_t>> neu_verpacken(std::span<const std::uint8_t> q,
                                                       std::span<const jpeg::Segment> segmente) {
    std::vector<std::uint8_t> aus{0xFF, 0xD8};
    for (const auto& s : segmente) {
        // The length field counts the payload plus 2 and must fit 16 bits: 65533 + 2 = 65535 fits,
        // but 65534 + 2 does not, so such segments are skipped.
        if (s.daten.size() >= 65534) continue;
        const std::size_t l = s.daten.size() + 2;
        aus.insert(aus.end(), {0xFF, s.kennung, static_cast<std::uint8_t>(l >> 8),
                               static_cast<std::uint8_t>(l)});
        aus.insert(aus.end(), s.daten.begin(), s.daten.end());
    }
    // Walks the source's own headers from just past its first two bytes.
    std::size_t p = 2;
    while (p + 4 <= q.size()) {
        // Any byte other than FF where a marker should start ends the walk without output.
        if (q[p] != 0xFF) return std::nullopt;
        const std::uint8_t m = q[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        // Everything from the first scan on, including its end and any trailing bytes, is copied
        // unchanged.
        if (m == 0xDA) {
            aus.insert(aus.end(), q.begin() + static_cast<std::ptrdiff_t>(p), q.end());
            return aus;
        }
        const std::size_t l = (static_cast<std::size_t>(q[p + 2]) << 8) | q[p + 3];
        bool kopieren = true;
        // APP0 is kept only when it is JFIF and APP14 is always kept; other APPn and comment
        // segments are dropped, and all other segments are copied.
        if (m == 0xE0)
            kopieren = p + 8 <= q.size() && bytes_als_text(q.subspan(p + 4, 4)) == "JFIF";
        else if (m == 0xEE) kopieren = true;
        else if (m >= 0xE1 && m <= 0xEF) kopieren = false;
        else if (m == 0xFE) kopieren = false;
        if (kopieren) {
            // A length that runs past the end is clipped to the source's end.
            const std::size_t ende = std::min(q.size(), p + 2 + l);
            aus.insert(aus.end(), q.begin() + static_cast<std::ptrdiff_t>(p),
                       q.begin() + static_cast<std::ptrdiff_t>(ende));
        }
        p += 2 + l;
    }
    // Reached when no scan marker lies within the source.
    return std::nullopt;
}

} // namespace auftrag
