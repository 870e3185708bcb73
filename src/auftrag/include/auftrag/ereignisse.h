#pragma once
// Event lines: one compact JSON object per line on standard output, written whole under the
// standard-output lock and flushed at once.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace auftrag {

// The outcome of one output.
enum class Status : std::uint8_t { kleiner, unveraendert, vorhanden, fehler };

// The outcome of one source and one size, printed as the "datei" event (keys in field order).
struct Ergebnis {
    std::string ereignis = "datei";
    std::string quelle;
    std::optional<std::string> ziel;
    std::string groesse;
    Status status = Status::fehler;
    std::optional<std::string> grund;
    std::uint64_t vorher = 0;
    std::uint64_t nachher = 0;
    std::uint64_t breite = 0;
    std::uint64_t hoehe = 0;
    std::optional<std::uint8_t> qualitaet; // only when encoded bytes were to be stored
    std::uint64_t nr = 0;                  // set by the runner
    std::uint64_t gesamt = 0;              // set by the runner

    bool operator==(const Ergebnis&) const = default;
};

// A value of a map event: a text, an unsigned number, or null.
using Wert = std::variant<std::string, std::uint64_t, std::nullopt_t>;
// A map event; its keys are written in ascending byte order.
using Karte = std::map<std::string, Wert, std::less<>>;

// Appends `s` as a JSON string; bytes that are not UTF-8 become U+FFFD.
void json_text(std::string& aus, std::string_view s);
// The whole line of a map event, without the line feed.
[[nodiscard]] std::string zeile(const Karte& karte);

// The whole "datei" line of a result, without the line feed.
[[nodiscard]] std::string zeile(const Ergebnis& e);

// Writes one line (the object, then a line feed) and flushes. Fails with the errno value of the
// write when the line did not reach the stream's file.
[[nodiscard]] std::expected<void, int> zeile_schreiben(std::string_view objekt);
// Writes a map event as one line; a failed write is ignored, so a job goes on without a reader.
void ausgeben(const Karte& karte);

} // namespace auftrag
