#pragma once
// Path pieces as the job's folders and file names have them. Paths are bytes and are never
// normalised: they reach the events as the user wrote them. The one rule for ".": trailing
// slashes, and a trailing "." component with the slashes before it, stand for the folder before
// them and are set aside before the last component is looked at ("a/b/." names "b" in "a").
// A last component ".", ".." or "/" names no file. "." inside a path is left as it is.
#include <string>
#include <string_view>
#include <vector>

namespace auftrag {

// The last component, or empty for "/", ".", "..", or an empty path.
[[nodiscard]] std::string_view dateiname_von(std::string_view pfad);

// The folder that holds the last component: "" for a single relative component and for the
// root, "/" for a component of the root; slashes at its end are dropped.
[[nodiscard]] std::string elternpfad(std::string_view pfad);

// `pfad` with its last component replaced by `name`; the folder part keeps its spelling.
[[nodiscard]] std::string mit_dateiname(std::string_view pfad, std::string_view name);

// `b` below `a` with one slash between them; `b` alone when it is absolute or `a` is empty.
[[nodiscard]] std::string pfad_verbinden(std::string_view a, std::string_view b);

// The components of `pfad` in order, empty ones and "." left out (a leading "/" too).
[[nodiscard]] std::vector<std::string> komponenten(std::string_view pfad);

} // namespace auftrag
