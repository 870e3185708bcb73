#pragma once
// The reader behind `auftrag::lesen`, without std::expected in its signature so that the
// fuzzer's compiler (clang 14 on libstdc++ 12) can build it too.
#include <string>
#include <string_view>
#include <variant>

#include "auftrag/auftrag.h"

namespace auftrag {

// Reads a whole job text: the job, or the error text with its position.
[[nodiscard]] std::variant<Auftrag, std::string> lesen_variante(std::string_view text);

} // namespace auftrag
