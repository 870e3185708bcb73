#pragma once
// The user's Trash (freedesktop.org Trash through GIO): a trashed file leaves its folder and can
// be put back by any Trash client; nothing is ever copied and deleted instead.
#include <expected>
#include <string>

namespace plattform {

// Moves the file at `pfad` to the Trash. Fails with the Trash facility's error text.
[[nodiscard]] std::expected<void, std::string> in_papierkorb(const std::string& pfad);

} // namespace plattform
