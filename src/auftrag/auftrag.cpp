#include "auftrag/auftrag.h"

namespace auftrag {

Auftrag Auftrag::standard() {
    Auftrag a;
    a.groessen.push_back(groesse::Groesse{"Volle Größe", groesse::Grenze::voll, 0, std::nullopt});
    return a;
}

std::string pfad_komponenten(std::string_view pfad) {
    std::string aus;
    const bool absolut = !pfad.empty() && pfad.front() == '/';
    // A "." that begins a relative path is kept; every other "." and empty part is dropped.
    const bool punkt_vorn = !absolut && (pfad == "." || pfad.starts_with("./"));
    if (absolut) aus = "/";
    else if (punkt_vorn) aus = ".";
    std::size_t i = 0;
    while (i <= pfad.size()) {
        const std::size_t ende = std::min(pfad.find('/', i), pfad.size());
        const std::string_view teil = pfad.substr(i, ende - i);
        if (!teil.empty() && teil != ".") {
            if (!aus.empty() && aus.back() != '/') aus += '/';
            aus += teil;
        }
        i = ende + 1;
    }
    return aus;
}

const std::string* Auftrag::ersatz_fuer(std::string_view quelle) const {
    const auto it = ersatz.find(pfad_komponenten(quelle));
    return it == ersatz.end() ? nullptr : &it->second;
}

} // namespace auftrag
