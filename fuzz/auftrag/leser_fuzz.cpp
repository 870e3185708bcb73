// libFuzzer target: any bytes as a job text. The reader must end with a job or an error text
// that carries a position, never crash, hang or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "leser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t laenge) {
    const std::string_view text(reinterpret_cast<const char*>(daten), laenge);
    const auto gelesen = auftrag::lesen_variante(text);
    const auto* fehler = std::get_if<std::string>(&gelesen);
    if (fehler && fehler->find(" at line ") == std::string::npos) std::abort();
    return 0;
}
