#include "plattform/dateien.h"
#include "plattform/seiten.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace plattform {

std::expected<Deskriptor, int> regulaer_oeffnen(const std::string& pfad, bool folgen,
                                                struct stat& st) {
    if (pfad.find('\0') != std::string::npos) return std::unexpected(ENOENT);
    // Non-blocking, so that opening a FIFO without a writer returns at once instead of waiting.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (folgen ? 0 : O_NOFOLLOW);
    Deskriptor fd(::open(pfad.c_str(), flags));
    if (!fd) return std::unexpected(errno == ELOOP && !folgen ? KEINE_GEWOEHNLICHE_DATEI : errno);
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(KEINE_GEWOEHNLICHE_DATEI);
    // From here on reads may wait as usual (some network file systems honour the flag).
    const int jetzt = ::fcntl(fd.get(), F_GETFL);
    if (jetzt >= 0) (void)::fcntl(fd.get(), F_SETFL, jetzt & ~O_NONBLOCK);
    return fd;
}

std::expected<std::vector<std::uint8_t>, int> lesen(int fd, std::uint64_t grenze) {
    std::vector<std::uint8_t> daten;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        daten.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(grenze, static_cast<std::uint64_t>(st.st_size))));
        grosse_seiten_erbitten(daten.data(), daten.capacity());
    }
    std::uint8_t puffer[1 << 16];
    while (daten.size() < grenze) {
        const std::size_t wunsch =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof puffer, grenze - daten.size()));
        const ssize_t n = ::read(fd, puffer, wunsch);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        daten.insert(daten.end(), puffer, puffer + n);
    }
    return daten;
}

int umbenennen_ohne_ersetzen(const std::string& alt, const std::string& neu) {
    if (::renameat2(AT_FDCWD, alt.c_str(), AT_FDCWD, neu.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // No atomic rename here: a hard link fails just as well when the name is taken.
    if (::link(alt.c_str(), neu.c_str()) == 0) {
        (void)::unlink(alt.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return errno;
    // Neither (file systems without hard links): the narrowest window left.
    struct stat st {};
    if (::lstat(neu.c_str(), &st) == 0) return EEXIST;
    return ::rename(alt.c_str(), neu.c_str()) == 0 ? 0 : errno;
}

std::string fehlertext(int nummer) {
    if (nummer == KEINE_GEWOEHNLICHE_DATEI) return "keine gewöhnliche Datei";
    return std::strerror(nummer);
}

} // namespace plattform
