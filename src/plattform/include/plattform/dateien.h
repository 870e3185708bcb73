#pragma once
// Files as the job may touch them: only regular files are read, never without a bound, and a
// final rename never replaces what another writer put there.
#include <cstdint>
#include <expected>
#include <fcntl.h>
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
// The same for `pfad` relative to the open folder `ordner` (AT_FDCWD: the working folder).
[[nodiscard]] std::expected<Deskriptor, int> regulaer_oeffnen(int ordner, const std::string& pfad,
                                                              bool folgen, struct stat& st);

// Reads from `fd` up to end of file, at most `grenze` bytes (a file that grows while it is read
// is cut there). Failure: the errno value.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, int> lesen(int fd, std::uint64_t grenze);

// Moves `alt` to `neu` only when nothing is at `neu`, symbolic links and special files
// included: 0, EEXIST when the name is taken, or another errno value. File systems without an
// atomic form get link and unlink, and where even that is lacking a test just before the
// rename.
[[nodiscard]] int umbenennen_ohne_ersetzen(const std::string& alt, const std::string& neu);
// The same for two names relative to the open folder `ordner`.
[[nodiscard]] int umbenennen_ohne_ersetzen(int ordner, const std::string& alt,
                                           const std::string& neu);

// Whether the file system marks `fd` immutable or append-only (chattr +i, +a): such a file, or
// a file in such a folder, can be neither deleted nor renamed, not even by root. False where
// the file system keeps no such flags.
[[nodiscard]] bool unveraenderlich(int fd);

// What of a file's attributes could not be carried over to its replacement, with the errno value.
struct AttributFehler {
    enum class Art : std::uint8_t { erweiterte_attribute, acl };
    Art art;
    int nummer;
};

// Gives the file `ziel` the extended attributes and the access ACL of the file `quelle` (both
// open), as `cp --preserve=all` does. Attributes the system keeps for itself or manages per
// file (the SELinux label of the new file's folder) are left alone. Set-user and set-group bits
// that `ziel` lacks are not taken over from `quelle`. Where the file system keeps neither,
// there is nothing to carry over and that is no failure.
[[nodiscard]] std::expected<void, AttributFehler> attribute_uebernehmen(int quelle, int ziel);

// The system's description of an errno value; KEINE_GEWOEHNLICHE_DATEI gives "keine gewöhnliche
// Datei".
[[nodiscard]] std::string fehlertext(int nummer);

} // namespace plattform
