#pragma once
// The per-file pipeline: one source through every requested size.
#include <optional>
#include <string>
#include <vector>

#include "auftrag/auftrag.h"
#include "benennung.h"
#include "auftrag/ereignisse.h"
#include "auftrag/lauf.h"
#include "schreiben.h"

namespace auftrag {

// The result of a source that ends before its sizes: "datei" event named after `groesse`,
// `vorher` and `nachher` both `bytes`, no target, no dimensions, no quality.
[[nodiscard]] Ergebnis ergebnis(const std::string& quelle, const groesse::Groesse& groesse,
                                Status status, std::optional<std::string> grund,
                                std::uint64_t bytes);

// The reason of a result whose replacement in place failed.
[[nodiscard]] std::string ersetz_grund(const ErsetzFehler& fehler);

// Takes one entry through the sizes (`groessen` is never empty); returns its results in size
// order, or one result when the source fails before its sizes. Never fails as a whole.
// `belegung` holds the targets the job has chosen so far (shared by all entries of one job).
[[nodiscard]] std::vector<Ergebnis> datei(const Auftrag& auftrag, const Eintrag& eintrag,
                                          const std::vector<groesse::Groesse>& groessen,
                                          Belegung& belegung);

} // namespace auftrag
