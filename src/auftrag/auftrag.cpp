#include "auftrag/auftrag.h"
#include "auftrag/leser.h"

namespace auftrag {

const std::string* Auftrag::ersatz_fuer(std::string_view quelle) const {
    const auto it = ersatz.find(pfad_komponenten(quelle));
    return it == ersatz.end() ? nullptr : &it->second;
}

std::expected<Auftrag, std::string> lesen(std::string_view text) {
    Auftrag a;
    std::string fehler;
    if (!lesen_in(text, a, fehler)) return std::unexpected(std::move(fehler));
    return a;
}

} // namespace auftrag
