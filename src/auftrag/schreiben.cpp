#include "schreiben.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "benennung.h"
#include "pfade.h"
#include "plattform/dateien.h"
#include "plattform/papierkorb.h"
#include "text/text.h"

namespace auftrag {

namespace {

using plattform::fehlertext;

// Creates `ordner` and every missing folder above it (mode 777 less the umask). Failure: the
// errno value.
std::expected<void, int> ordner_anlegen(const std::string& ordner) {
    struct stat st {};
    if (ordner.empty() || ::stat(ordner.c_str(), &st) == 0) {
        if (!ordner.empty() && !S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
        return {};
    }
    std::size_t i = ordner.front() == '/' ? 1 : 0;
    while (i <= ordner.size()) {
        const std::size_t ende = std::min(ordner.find('/', i), ordner.size());
        const std::string teil = ordner.substr(0, ende);
        if (!teil.empty() && ::mkdir(teil.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(errno);
        i = ende + 1;
    }
    if (::stat(ordner.c_str(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    return {};
}

// The original's owner, group and permission bits for its replacement. Only the owner may be
// refused (to a process that is not privileged); the group and the bits are then still kept,
// without set-user and set-group bits, which must never pass to a file of another owner.
void besitz_uebernehmen(int fd, const struct stat& original) {
    mode_t bits = original.st_mode & 07777;
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
        bits &= 0777;
    }
    (void)::fchmod(fd, bits);
}

// Writes the temporary file. It is created exclusively and never through a symbolic link, so a
// link planted at its name cannot redirect the write; a stale file of that name from an earlier
// crash of a process with the same id is removed first. A file that could not be written
// completely is removed: a partial file would only keep the disk full. Failure: the errno value.
std::expected<void, int> temp_schreiben(const std::string& temp,
                                        std::span<const std::uint8_t> daten,
                                        const struct stat* original) {
    plattform::Deskriptor fd;
    for (int versuch = 0; versuch < 2 && !fd; ++versuch) {
        fd = plattform::Deskriptor(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && errno == EEXIST && versuch == 0) ::unlink(temp.c_str());
        else if (!fd) return std::unexpected(errno);
    }
    auto abbrechen = [&](int nummer) -> std::expected<void, int> {
        (void)fd.schliessen();
        ::unlink(temp.c_str());
        return std::unexpected(nummer);
    };
    std::size_t geschrieben = 0;
    while (geschrieben < daten.size()) {
        const ssize_t n = ::write(fd.get(), daten.data() + geschrieben, daten.size() - geschrieben);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abbrechen(errno);
        }
        geschrieben += static_cast<std::size_t>(n);
    }
    if (original) {
        besitz_uebernehmen(fd.get(), *original);
        // Before an original is given up, its replacement must be on the disk.
        if (::fsync(fd.get()) != 0) return abbrechen(errno);
    }
    if (const int r = fd.schliessen(); r != 0) return abbrechen(r);
    return {};
}

// Moves the temporary file to `ziel` without replacing anything; when another writer took the
// name, to the next free one, which then is `ziel`. 0 or the errno value.
int ablegen(const std::string& temp, std::string& ziel, const Ausweichen& ausweichen) {
    for (;;) {
        const int r = plattform::umbenennen_ohne_ersetzen(temp, ziel);
        if (r != EEXIST) return r;
        std::string neu = ausweichen();
        if (neu.empty()) return EEXIST;
        ziel = std::move(neu);
    }
}

enum class Original { gleich, anders, weg };

// Whether `pfad` is still the file that was read; a file that cannot be looked at counts as the
// same, so that its disposal reports the actual error.
Original original_pruefen(const std::string& pfad, const struct stat& gelesen) {
    struct stat jetzt {};
    if (::stat(pfad.c_str(), &jetzt) != 0)
        return errno == ENOENT ? Original::weg : Original::gleich;
    const bool gleich = jetzt.st_dev == gelesen.st_dev && jetzt.st_ino == gelesen.st_ino &&
                        jetzt.st_size == gelesen.st_size &&
                        jetzt.st_mtim.tv_sec == gelesen.st_mtim.tv_sec &&
                        jetzt.st_mtim.tv_nsec == gelesen.st_mtim.tv_nsec;
    return gleich ? Original::gleich : Original::anders;
}

} // namespace

std::string temp_pfad(const std::string& pfad, std::string_view name) {
    const std::string vorn =
        ".quorvanta-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-";
    std::string teil = name.empty() ? "x" : std::string(name);
    const std::string ordner = elternpfad(pfad);
    const long grenze_gemeldet = ::pathconf(ordner.empty() ? "." : ordner.c_str(), _PC_NAME_MAX);
    const std::size_t grenze =
        grenze_gemeldet > 0 ? static_cast<std::size_t>(grenze_gemeldet) : 255;
    if (vorn.size() + teil.size() + 4 > grenze) {
        // Shortened names of one folder may share their beginning; a number drawn once per
        // process keeps them apart.
        static std::atomic<std::uint64_t> zaehler{0};
        const std::string nummer = "~" + std::to_string(++zaehler);
        std::size_t laenge = grenze - std::min(grenze, vorn.size() + nummer.size() + 4);
        // A name that is UTF-8 stays UTF-8: the cut never splits a character.
        if (text::ist_utf8(teil))
            while (laenge > 0 && (static_cast<unsigned char>(teil[laenge]) & 0xC0) == 0x80)
                --laenge;
        teil = teil.substr(0, laenge) + nummer;
    }
    return mit_dateiname(pfad, vorn + teil + ".tmp");
}

std::expected<std::string, std::string> schreiben_atomar(const std::string& ziel,
                                                         std::span<const std::uint8_t> daten,
                                                         const Ausweichen& ausweichen) {
    if (auto r = ordner_anlegen(elternpfad(ziel)); !r)
        return std::unexpected(fehlertext(r.error()));
    const std::string temp = temp_pfad(ziel, dateiname_von(ziel));
    if (auto r = temp_schreiben(temp, daten, nullptr); !r)
        return std::unexpected(fehlertext(r.error()));
    std::string endgueltig = ziel;
    const int fehler = ausweichen ? ablegen(temp, endgueltig, ausweichen)
                                  : (::rename(temp.c_str(), ziel.c_str()) == 0 ? 0 : errno);
    if (fehler != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(fehlertext(fehler));
    }
    return endgueltig;
}

void datum_uebernehmen(const std::string& ziel, const struct stat& q) {
    const timespec zeiten[2] = {q.st_atim, q.st_mtim};
    (void)::utimensat(AT_FDCWD, ziel.c_str(), zeiten, 0);
}

std::expected<std::string, std::string> kopie_unveraendert(Dateidatum dateidatum,
                                                           const std::string& ziel,
                                                           std::span<const std::uint8_t> quelle,
                                                           const struct stat& quelle_stat,
                                                           const Ausweichen& ausweichen) {
    auto r = schreiben_atomar(ziel, quelle, ausweichen);
    if (r && dateidatum == Dateidatum::original) datum_uebernehmen(*r, quelle_stat);
    return r;
}

namespace {

using Schritt = std::expected<void, ErsetzFehler>;

// One replacement in place: the source, the file that was read, and where the new version is.
struct Ersetzung {
    const std::string& pfad;
    const struct stat& quelle_stat;
    const Ausweichen& ausweichen;
    std::string temp;
    std::string ziel;
};

// A file the user changed or replaced since it was read is newer than this output: the new
// version at `neu` goes.
Schritt unveraendert_pruefen(const Ersetzung& z, const std::string& neu) {
    if (original_pruefen(z.pfad, z.quelle_stat) != Original::anders) return {};
    ::unlink(neu.c_str());
    return std::unexpected(ErsetzFehler{ErsetzFehler::Art::original_geaendert, {}, {}});
}

// Moves the temporary file to the target, replacing what is there only when `ersetzend`; when
// another writer took the name meanwhile, the target becomes the next free name.
Schritt umbenennen(Ersetzung& z, bool ersetzend) {
    const int fehler = ersetzend
                           ? (::rename(z.temp.c_str(), z.ziel.c_str()) == 0 ? 0 : errno)
                           : (z.ausweichen ? ablegen(z.temp, z.ziel, z.ausweichen)
                                           : plattform::umbenennen_ohne_ersetzen(z.temp, z.ziel));
    if (fehler == 0) return {};
    return std::unexpected(ErsetzFehler{ErsetzFehler::Art::umbenennen, fehlertext(fehler), z.temp});
}

// Deletes the original or moves it to the Trash. When that fails, the new version at `neu` goes
// again, but only while the original is still there: a source that vanished meanwhile leaves the
// new version as the one copy the user has.
Schritt original_entsorgen(const Ersetzung& z, Originale originale, const std::string& neu) {
    ErsetzFehler f{ErsetzFehler::Art::loeschen, {}, {}};
    if (originale == Originale::loeschen) {
        if (::unlink(z.pfad.c_str()) == 0) return {};
        f.text = fehlertext(errno);
    } else {
        auto r = plattform::in_papierkorb(z.pfad);
        if (r) return {};
        f = {ErsetzFehler::Art::papierkorb, std::move(r.error()), {}};
    }
    struct stat st {};
    if (::lstat(z.pfad.c_str(), &st) == 0) ::unlink(neu.c_str());
    return std::unexpected(std::move(f));
}

// Under the source's own name with `loeschen`: the rename itself replaces the original
// atomically, so at no moment is neither version there.
Schritt unter_eigenem_namen_loeschen(Ersetzung& z) {
    if (auto r = unveraendert_pruefen(z, z.temp); !r) return r;
    return umbenennen(z, original_pruefen(z.pfad, z.quelle_stat) != Original::weg);
}

// A different name: the new version is in place before the original leaves, so a stop in
// between leaves both.
Schritt unter_neuem_namen(Ersetzung& z, Originale originale) {
    if (auto r = umbenennen(z, false); !r) return r;
    if (auto r = unveraendert_pruefen(z, z.ziel); !r) return r;
    return original_entsorgen(z, originale, z.ziel);
}

// The same name into the Trash: the original must leave before the new version can take its
// name; it is then in the Trash, from where it can be put back. One that vanished meanwhile
// leaves its name to the new version.
Schritt unter_eigenem_namen_papierkorb(Ersetzung& z) {
    if (auto r = unveraendert_pruefen(z, z.temp); !r) return r;
    if (original_pruefen(z.pfad, z.quelle_stat) != Original::weg) {
        if (auto r = original_entsorgen(z, Originale::papierkorb, z.temp); !r) return r;
    }
    return umbenennen(z, false);
}

} // namespace

std::expected<std::optional<std::string>, ErsetzFehler> ersetzen(
    const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
    std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, bool umgewandelt, const Ausweichen& ausweichen) {
    if (!umgewandelt && std::ranges::equal(daten, quelle)) return std::nullopt;
    Ersetzung z{pfad, quelle_stat, ausweichen, temp_pfad(pfad, dateiname_von(pfad)), ziel};
    if (auto r = temp_schreiben(z.temp, daten, &quelle_stat); !r)
        return std::unexpected(
            ErsetzFehler{ErsetzFehler::Art::speichern, fehlertext(r.error()), {}});
    const bool gleicher_name = pfad_komponenten(z.ziel) == pfad_komponenten(pfad);
    const Originale originale = auftrag.ziel.originale;
    const Schritt r = !gleicher_name                     ? unter_neuem_namen(z, originale)
                      : originale == Originale::loeschen ? unter_eigenem_namen_loeschen(z)
                                                         : unter_eigenem_namen_papierkorb(z);
    if (!r) return std::unexpected(r.error());
    if (auftrag.dateidatum == Dateidatum::original) datum_uebernehmen(z.ziel, quelle_stat);
    return std::move(z.ziel);
}

} // namespace auftrag
