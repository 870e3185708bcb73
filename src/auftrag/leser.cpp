#include "auftrag/auftrag.h"

namespace auftrag {

std::expected<Auftrag, std::string> lesen(std::string_view) {
    return Auftrag::standard();
}

} // namespace auftrag
