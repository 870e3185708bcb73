#pragma once
// The per-file pipeline: one source through every requested size.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "auftrag/auftrag.h"
#include "benennung.h"
#include "auftrag/ereignisse.h"
#include "auftrag/lauf.h"
#include "schreiben.h"
#include "jpeg/jpeg.h"
#include "wasserzeichen/wasserzeichen.h"

namespace auftrag {

// The result of a source that ends before its sizes: "datei" event named after `groesse`,
// `vorher` and `nachher` both `bytes`, no target, no dimensions, no quality.
[[nodiscard]] Ergebnis ergebnis(const std::string& quelle, const groesse::Groesse& groesse,
                                Status status, std::optional<std::string> grund,
                                std::uint64_t bytes);

// The reason of a result whose replacement in place failed.
[[nodiscard]] std::string ersetz_grund(const ErsetzFehler& fehler);

// A 64-bit fingerprint of bytes: tells whether a file still starts as it did.
[[nodiscard]] std::uint64_t pruefsumme(std::span<const std::uint8_t> bytes);

// The headers of a file as the runner read them, and the bytes they were read from: the first
// `laenge` bytes of the file, with their `pruefsumme`.
struct Kopfbefund {
    jpeg::Kopf kopf;
    std::size_t laenge = 0;
    std::uint64_t pruefsumme = 0;
};

// What the runner learnt of an entry before its pipeline: the headers (taken over when the file
// the pipeline reads starts with the same bytes, so they are not read again) and the job's
// logo decoded once. With `logo_geladen` false each output reads the logo itself.
struct Vorab {
    std::optional<Kopfbefund> kopf;
    bool logo_geladen = false;
    const wasserzeichen::Logo* logo = nullptr; // none: the logo cannot be used
};

// Takes one entry through the sizes (`groessen` is never empty); returns its results in size
// order, or one result when the source fails before its sizes. Never fails as a whole.
// `belegung` holds the targets the job has chosen so far (shared by all entries of one job).
[[nodiscard]] std::vector<Ergebnis> datei(const Auftrag& auftrag, const Eintrag& eintrag,
                                          const std::vector<groesse::Groesse>& groessen,
                                          Belegung& belegung, const Vorab& vorab = {});

} // namespace auftrag
