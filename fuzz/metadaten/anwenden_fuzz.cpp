// libFuzzer target for metadaten::anwenden: the input is a mode byte and a list of segments.
//   byte 0: bits 0-1 the mode, bit 2 a creator name, bit 3 a copyright text
//   then repeated: marker selector (n % 17: APPn, 16: COM), length (16-bit big-endian), payload
//   (cut short at the end of the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "metadaten/metadaten.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    metadaten::Einstellung e;
    e.art = static_cast<metadaten::Art>(daten[0] & 3);
    if (daten[0] & 4) e.name = " A & <B> ";
    if (daten[0] & 8) e.copyright = "(c) {jahr} \"X\"";

    std::vector<jpeg::Segment> segmente;
    std::size_t i = 1;
    while (i + 3 <= groesse) {
        const unsigned wahl = daten[i] % 17;
        const std::size_t laenge = std::size_t{daten[i + 1]} << 8 | daten[i + 2];
        i += 3;
        const std::size_t n = laenge < groesse - i ? laenge : groesse - i;
        jpeg::Segment s;
        s.kennung = wahl == 16 ? jpeg::COM : jpeg::app(wahl);
        // Each payload gets its own allocation, so a read past it is caught.
        s.daten.assign(daten + i, daten + i + n);
        segmente.push_back(std::move(s));
        i += n;
    }

    const std::vector<jpeg::Segment> kopie = segmente;
    const std::vector<jpeg::Segment> aus = metadaten::anwenden(segmente, e, 2026);
    if (segmente != kopie) std::abort(); // the input is never changed
    if (aus.size() > segmente.size() + 1) std::abort();
    // Decoding and rebuilding may make XMP longer, but nothing that came from segments a file can
    // hold may grow past what a segment holds (one byte of slack: a cut-short IPTC resource of odd
    // length gains its pad byte).
    bool klein = true;
    for (const auto& s : segmente) klein = klein && s.daten.size() < 65533;
    for (const auto& s : aus) {
        if (klein && s.daten.size() > 65533) std::abort();
    }
    return 0;
}
