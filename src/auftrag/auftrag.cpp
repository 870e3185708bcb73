/*
 * Finds a source's replacement by its normalized path components, and turns the parser's variant
 * result into an expected holding either the job or its error text.
 */
#include "auftrag/auftrag.h"
#include "leser.h"

namespace auftrag {

const std::string* Auftrag::ersatz_fuer(std::string_view quelle) const {
    const auto it = ersatz.find(pfad_komponenten(quelle));
    return it == ersatz.end() ? nullptr : &it->second;
}

std::expected<Auftrag, std::string> lesen(std::string_view text) {
    auto gelesen = lesen_variante(text);
    if (auto* fehler = std::get_if<std::string>(&gelesen))
        return std::unexpected(std::move(*fehler));
    return std::move(std::get<Auftrag>(gelesen));
}

} // namespace auftrag
