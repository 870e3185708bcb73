#pragma once
// The reader behind `auftrag::lesen`, without std::expected in its signature so that the
// fuzzer's compiler (clang 14 on libstdc++ 12) can build it too.
#include <string>
#include <string_view>

#include "auftrag/auftrag.h"

namespace auftrag {

// Reads a whole job text into `aus`; on failure `fehler` holds the error text with position.
bool lesen_in(std::string_view text, Auftrag& aus, std::string& fehler);

} // namespace auftrag
