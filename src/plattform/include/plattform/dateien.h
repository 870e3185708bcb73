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
#include "plattform/fehler.h"

namespace plattform {

// An opened regular file and its status, taken from the descriptor (so it is the status of the
// very file that will be read).
struct OffeneDatei {
    Deskriptor fd;
    struct stat st;
};

// Opens `pfad` for reading when it is a regular file. Never blocks on a FIFO or device; with
// `folgen` false a symbolic link is not followed. Failure: the system's, or
// `keine_gewoehnliche_datei` for anything but a regular file (a link not to be followed included).
[[nodiscard]] std::expected<OffeneDatei, Fehler> regulaer_oeffnen(const std::string& pfad,
                                                                  bool folgen);
// The same for `pfad` relative to the open folder `ordner` (AT_FDCWD: the working folder).
[[nodiscard]] std::expected<OffeneDatei, Fehler> regulaer_oeffnen(int ordner,
                                                                  const std::string& pfad,
                                                                  bool folgen);

// Reads from `fd` up to end of file, at most `grenze` bytes (a file that grows while it is read
// is cut there). Failure: the system's.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Fehler> lesen(int fd, std::uint64_t grenze);

// Moves `alt` to `neu` only when nothing is at `neu`, symbolic links and special files
// included. Failure: the system's, EEXIST when the name is taken. File systems without an
// atomic form get link and unlink, and where even that is lacking a test just before the
// rename.
[[nodiscard]] std::expected<void, Fehler> umbenennen_ohne_ersetzen(const std::string& alt,
                                                                   const std::string& neu);
// The same for two names relative to the open folder `ordner`.
[[nodiscard]] std::expected<void, Fehler> umbenennen_ohne_ersetzen(int ordner,
                                                                   const std::string& alt,
                                                                   const std::string& neu);

// Whether the file system marks `fd` immutable or append-only (chattr +i, +a): such a file, or
// a file in such a folder, can be neither deleted nor renamed, not even by root. False where
// the file system keeps no such flags.
[[nodiscard]] bool unveraenderlich(int fd);

// Gives the file `ziel` the extended attributes and the access ACL of the file `quelle` (both
// open), as `cp --preserve=all` does. Attributes the system keeps for itself or manages per
// file (the SELinux label of the new file's folder) are left alone. Set-user and set-group bits
// that `ziel` lacks are not taken over from `quelle`. Where the file system keeps neither,
// there is nothing to carry over and that is no failure. Failure: `erweiterte_attribute` or
// `acl`, with the errno value.
[[nodiscard]] std::expected<void, Fehler> attribute_uebernehmen(int quelle, int ziel);

} // namespace plattform
