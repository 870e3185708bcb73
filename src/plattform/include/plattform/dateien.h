#pragma once
// Files as the job may touch them: only regular files are read, never without a bound, and a
// final rename never replaces what another writer put there.
#include <cstdint>
#include <expected>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "plattform/deskriptor.h"

namespace plattform {

// The failure of `regulaer_oeffnen` when the path names a FIFO, device, socket or folder.
inline constexpr int KEINE_GEWOEHNLICHE_DATEI = -1;

// Opens `pfad` for reading when it is a regular file, and fills `st` from the opened
// descriptor. Never blocks on a FIFO or device; with `folgen` false a symbolic link is not
// followed. Failure: the errno value, or KEINE_GEWOEHNLICHE_DATEI.
[[nodiscard]] std::expected<Deskriptor, int> regulaer_oeffnen(const std::string& pfad, bool folgen,
                                                              struct stat& st);

// Reads from `fd` up to end of file, at most `grenze` bytes (a file that grows while it is read
// is cut there). Failure: the errno value.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, int> lesen(int fd, std::uint64_t grenze);

// Moves `alt` to `neu` only when nothing is at `neu`, symbolic links and special files
// included: 0, EEXIST when the name is taken, or another errno value. File systems without an
// atomic form get link and unlink, and where even that is lacking a test just before the
// rename.
[[nodiscard]] int umbenennen_ohne_ersetzen(const std::string& alt, const std::string& neu);

// The system's description of an errno value; KEINE_GEWOEHNLICHE_DATEI gives "keine gewöhnliche
// Datei".
[[nodiscard]] std::string fehlertext(int nummer);

} // namespace plattform
