#pragma once
// The job: its record, the job file reader, and running a job.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auftrag/politik.h"
#include "groesse/groesse.h"
#include "metadaten/metadaten.h"
#include "quorvanta/version.h"
#include "wasserzeichen/wasserzeichen.h"

namespace auftrag {

inline constexpr std::string_view VERSION = quorvanta::VERSION;

// The job file's enumerations; each is numbered from 0 in declared order.
enum class ZielArt : std::uint8_t { daneben, ordner, ersetzen };
enum class Originale : std::uint8_t { papierkorb, loeschen };
enum class Dateidatum : std::uint8_t { original, heute };
enum class Umbenennen : std::uint8_t { keine, vor, nach };
enum class Inhaltsnachweis : std::uint8_t { behalten, optimieren };

// Where outputs go and what happens to sources replaced in place.
struct Ziel {
    ZielArt art = ZielArt::daneben;
    std::optional<std::string> ordner;
    Originale originale = Originale::papierkorb;

    bool operator==(const Ziel&) const = default;
};

// A path's component form: "d//a", "d/a/" and "d/./a" are all "d/a"; a leading "./" stays.
// Two paths are the same `ersatz` key exactly when their component forms are equal.
[[nodiscard]] std::string pfad_komponenten(std::string_view pfad);

// One job. Every field has a default; `standard()` gives the default job.
struct Auftrag {
    std::vector<std::string> quellen;
    Ziel ziel;
    std::vector<groesse::Groesse> groessen;
    metadaten::Einstellung metadaten;
    Dateidatum dateidatum = Dateidatum::original;
    Umbenennen umbenennen = Umbenennen::keine;
    std::string umbenennen_text;
    std::optional<wasserzeichen::Wasserzeichen> wasserzeichen;
    Inhaltsnachweis inhaltsnachweis = Inhaltsnachweis::behalten;
    // Keyed by the component form of the source path; values are the paths as read.
    std::map<std::string, std::string> ersatz;
    std::uint64_t gleichzeitig = 0;
    double ziel_minimum = politik::ZIEL_MINIMUM;
    double ziel_mittel = politik::ZIEL_MITTEL;

    [[nodiscard]] static Auftrag standard();
    // The converted JPEG to read instead of `quelle`, compared as paths.
    [[nodiscard]] const std::string* ersatz_fuer(std::string_view quelle) const;

    bool operator==(const Auftrag&) const = default;
};

// Reads a whole job text. Failure is the reader's error text with its position
// ("... at line L column C"); nothing of a failed job is used.
[[nodiscard]] std::expected<Auftrag, std::string> lesen(std::string_view text);

} // namespace auftrag
