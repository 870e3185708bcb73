/*
 * Splits and joins paths purely as strings, without looking at the file system. The functions that
 * ask for the last component first strip trailing slashes and trailing "/." pieces, while
 * `komponenten` splits the whole path on slashes.
 */
#include "pfade.h"

#include <algorithm>

namespace auftrag {

namespace {

// Keeps at least one character, so "/" and "//" both stay "/" and still name the root.
std::string_view ohne_schraegstriche(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// Without trailing slashes and trailing "." components.
std::string_view ohne_ende(std::string_view p) {
    p = ohne_schraegstriche(p);
    while (p.size() >= 2 && p.ends_with("/.")) p = ohne_schraegstriche(p.substr(0, p.size() - 2));
    // Example: "a/b/./" first becomes "a/b/." and then "a/b".
    return p;
}

} // namespace

std::string_view dateiname_von(std::string_view pfad) {
    pfad = ohne_ende(pfad);
    const std::size_t s = pfad.rfind('/');
    const std::string_view name = s == std::string_view::npos ? pfad : pfad.substr(s + 1);
    // Example: "a/.." ends in "..", so it names no file and the result is empty.
    if (name == "." || name == ".." || name == "/") return {};
    return name;
}

std::string elternpfad(std::string_view pfad) {
    pfad = ohne_ende(pfad);
    if (pfad.empty() || pfad == "/" || pfad == ".") return {};
    const std::size_t s = pfad.rfind('/');
    if (s == std::string_view::npos) return {};
    // Example: "/a" splits at 0, so its parent is empty and becomes "/"; "a//b" yields "a".
    const std::string_view eltern = ohne_schraegstriche(pfad.substr(0, s));
    return std::string(eltern.empty() ? "/" : eltern);
}

std::string mit_dateiname(std::string_view pfad, std::string_view name) {
    pfad = ohne_ende(pfad);
    const std::size_t s = pfad.rfind('/');
    if (s == std::string_view::npos) return std::string(name);
    // Example: "x//y/." with name "n" gives "x//n", keeping the doubled slash.
    return std::string(pfad.substr(0, s + 1)) + std::string(name);
}

std::string pfad_verbinden(std::string_view a, std::string_view b) {
    if (b.starts_with('/') || a.empty()) return std::string(b);
    std::string aus(a);
    if (aus.back() != '/') aus += '/';
    aus += b;
    return aus;
}

std::vector<std::string> komponenten(std::string_view pfad) {
    std::vector<std::string> aus;
    std::size_t i = 0;
    // The `<=` also takes the piece after the last slash, because `find` returning npos is clamped
    // to the size. Example: "/a//b/" yields "a" and "b".
    while (i <= pfad.size()) {
        const std::size_t ende = std::min(pfad.find('/', i), pfad.size());
        const std::string_view teil = pfad.substr(i, ende - i);
        if (!teil.empty() && teil != ".") aus.emplace_back(teil);
        i = ende + 1;
    }
    return aus;
}

} // namespace auftrag
