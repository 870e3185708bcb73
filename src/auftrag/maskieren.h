#pragma once
// Strings written between double quotes. Event lines and the job reader's error texts share one
// loop; they differ only in the choices of `Maskierung`.
#include <string>
#include <string_view>

namespace auftrag {

struct Maskierung {
    // How a control character without a short escape is written: `\u00XX` as JSON has it, or
    // `\u{X}` in lower-case hex without leading zeros (and NUL as `\0`) as the error texts do.
    enum class Steuerzeichen : bool { json, geschweift };
    Steuerzeichen steuerzeichen;
    bool kurz_b_f;      // backspace and form feed as `\b` and `\f`
    bool del_maskiert;  // DEL (0x7F) written like a control character
    bool utf8_ersetzen; // each byte that is not UTF-8 replaced by its own U+FFFD, else kept as is
};

// JSON strings of event lines: their reader gets well-formed UTF-8 whatever the bytes were.
inline constexpr Maskierung JSON{.steuerzeichen = Maskierung::Steuerzeichen::json,
                                 .kurz_b_f = true,
                                 .del_maskiert = false,
                                 .utf8_ersetzen = true};
// A string quoted inside a job reader error; the text is passed on by the event writer, which
// makes it well-formed then.
inline constexpr Maskierung FEHLERTEXT{.steuerzeichen = Maskierung::Steuerzeichen::geschweift,
                                       .kurz_b_f = false,
                                       .del_maskiert = true,
                                       .utf8_ersetzen = false};

// Appends `s` between double quotes, escaped as `m` says. `"`, `\`, tab, line feed and carriage
// return always take their short escapes.
void maskiert_anhaengen(std::string& aus, std::string_view s, Maskierung m);

} // namespace auftrag
