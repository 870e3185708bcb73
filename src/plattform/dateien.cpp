#include "plattform/dateien.h"
#include "plattform/seiten.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <type_traits>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plattform {

namespace {

// The failure of the system call just made.
std::unexpected<Fehler> systemfehler() {
    return std::unexpected(Fehler::system(errno));
}

Fehler keine_gewoehnliche_datei() {
    return {Fehler::Art::keine_gewoehnliche_datei, 0, {}};
}

} // namespace

std::expected<OffeneDatei, Fehler> regulaer_oeffnen(const std::string& pfad, bool folgen) {
    return regulaer_oeffnen(AT_FDCWD, pfad, folgen);
}

std::expected<OffeneDatei, Fehler> regulaer_oeffnen(int ordner, const std::string& pfad,
                                                    bool folgen) {
    if (pfad.find('\0') != std::string::npos) return std::unexpected(Fehler::system(ENOENT));
    // Non-blocking, so that opening a FIFO without a writer returns at once instead of waiting.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (folgen ? 0 : O_NOFOLLOW);
    Deskriptor fd(::openat(ordner, pfad.c_str(), flags));
    if (!fd)
        return std::unexpected(errno == ELOOP && !folgen ? keine_gewoehnliche_datei()
                                                         : Fehler::system(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return systemfehler();
    if (!S_ISREG(st.st_mode)) return std::unexpected(keine_gewoehnliche_datei());
    // From here on reads may wait as usual (some network file systems honour the flag).
    const int jetzt = ::fcntl(fd.get(), F_GETFL);
    if (jetzt >= 0) (void)::fcntl(fd.get(), F_SETFL, jetzt & ~O_NONBLOCK);
    return OffeneDatei{std::move(fd), st};
}

std::expected<std::vector<std::uint8_t>, Fehler> lesen(int fd, std::uint64_t grenze) {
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
            return systemfehler();
        }
        daten.insert(daten.end(), puffer, puffer + n);
    }
    return daten;
}

std::expected<void, Fehler> umbenennen_ohne_ersetzen(const std::string& alt,
                                                     const std::string& neu) {
    return umbenennen_ohne_ersetzen(AT_FDCWD, alt, neu);
}

std::expected<void, Fehler> umbenennen_ohne_ersetzen(int ordner, const std::string& alt,
                                                     const std::string& neu) {
    if (::renameat2(ordner, alt.c_str(), ordner, neu.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return systemfehler();
    // No atomic rename here: a hard link fails just as well when the name is taken.
    if (::linkat(ordner, alt.c_str(), ordner, neu.c_str(), 0) == 0) {
        (void)::unlinkat(ordner, alt.c_str(), 0);
        return {};
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return systemfehler();
    // Neither (file systems without hard links): the narrowest window left.
    struct stat st {};
    if (::fstatat(ordner, neu.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(Fehler::system(EEXIST));
    if (::renameat(ordner, alt.c_str(), ordner, neu.c_str()) != 0) return systemfehler();
    return {};
}

bool unveraenderlich(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

namespace {

// The libraries report failures through this context; it keeps the first one's errno value,
// and nothing is printed.
struct Fehlerfang {
    error_context kontext{&Fehlerfang::merken, nullptr, nullptr};
    int nummer = 0;

    static void merken(error_context* k, const char*, ...) {
        auto* f = reinterpret_cast<Fehlerfang*>(k);
        if (f->nummer == 0) f->nummer = errno != 0 ? errno : EIO;
    }
};
static_assert(std::is_standard_layout_v<Fehlerfang>);

// The ACL entries go with `perm_copy_fd`; the new file takes the SELinux label of its folder.
int attribut_waehlen(const char* name, error_context* k) {
    return std::strcmp(name, "security.selinux") != 0 && attr_copy_check_permissions(name, k);
}

} // namespace

std::expected<void, Fehler> attribute_uebernehmen(int quelle, int ziel) {
    struct stat vorher {};
    if (::fstat(ziel, &vorher) != 0) return std::unexpected(Fehler{Fehler::Art::acl, errno, {}});
    Fehlerfang attribute;
    if (attr_copy_fd("", quelle, "", ziel, attribut_waehlen, &attribute.kontext) != 0)
        return std::unexpected(Fehler{
            Fehler::Art::erweiterte_attribute, attribute.nummer != 0 ? attribute.nummer : EIO, {}});
    Fehlerfang acl;
    if (perm_copy_fd("", quelle, "", ziel, &acl.kontext) != 0)
        return std::unexpected(Fehler{Fehler::Art::acl, acl.nummer != 0 ? acl.nummer : EIO, {}});
    // Without ACL support the library sets the source's whole mode, special bits included.
    struct stat nachher {};
    constexpr mode_t BESONDERE = S_ISUID | S_ISGID;
    if (::fstat(ziel, &nachher) == 0 && (nachher.st_mode & BESONDERE & ~vorher.st_mode) != 0)
        (void)::fchmod(ziel, nachher.st_mode & 07777 & ~(BESONDERE & ~vorher.st_mode));
    return {};
}

} // namespace plattform
