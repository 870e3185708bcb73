#pragma once
// The user's Trash (freedesktop.org Trash through GIO): a trashed file leaves its folder and can
// be put back by any Trash client; nothing is ever copied and deleted instead.
#include <expected>
#include <string>

#include "plattform/fehler.h"

namespace plattform {

// Moves the file at `pfad` to the Trash. Failure: `papierkorb` with the Trash facility's text.
[[nodiscard]] std::expected<void, Fehler> in_papierkorb(const std::string& pfad);

// Moves the file `name` of the open folder `ordner`, known to the user as `pfad`, to the Trash.
// The Trash facility works by path only (the Trash keeps it to put the file back), so right
// before the move `pfad` must still lead, without a link as its last component, to that very
// file in that very folder; otherwise nothing is moved and the failure is `pfad_veraendert`.
// What is left is the moment between this check and the facility's own rename. Failure
// otherwise: as above.
[[nodiscard]] std::expected<void, Fehler> in_papierkorb(int ordner, const std::string& name,
                                                        const std::string& pfad);

} // namespace plattform
