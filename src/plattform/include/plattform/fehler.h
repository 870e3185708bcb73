#pragma once
// Why a call of this module failed, as facts: the errno value the system gave, or a finding of
// the module itself. Every failing function of the module answers with it; the callers make the
// user's words from it.
#include <cstdint>
#include <string>

namespace plattform {

struct Fehler {
    enum class Art : std::uint8_t {
        system,                   // a system call failed with the errno value `nummer`
        keine_gewoehnliche_datei, // the path names a FIFO, device, socket, folder, or a link
                                  // that was not to be followed
        erweiterte_attribute,     // the extended attributes could not be carried over: `nummer`
        acl,                      // the access ACL could not be carried over: `nummer`
        papierkorb,               // the Trash facility cannot be used or refused: `text` says why
                                  // in its own words (it gives no errno value)
        pfad_veraendert,          // the path `text` no longer leads to the file to be trashed
    };
    Art art = Art::system;
    int nummer = 0;   // the errno value, for `system`, `erweiterte_attribute` and `acl`
    std::string text; // for `papierkorb` and `pfad_veraendert`

    // The failure of a system call with the errno value `nummer`.
    [[nodiscard]] static Fehler system(int nummer) { return {Art::system, nummer, {}}; }
    // Whether this is the system call's failure with the errno value `n` (ENOENT, EEXIST ...).
    [[nodiscard]] bool ist(int n) const { return art == Art::system && nummer == n; }
    bool operator==(const Fehler&) const = default;
};

// The description of `fehler`: the system's for its errno value (for the attributes as well:
// which of them failed is the caller's to say), "keine gewöhnliche Datei", the Trash facility's
// own text, or "Pfad führt nicht mehr zur Datei: " and the path.
[[nodiscard]] std::string fehlertext(const Fehler& fehler);

// The system's description of an errno value.
[[nodiscard]] std::string fehlertext(int nummer);

} // namespace plattform
