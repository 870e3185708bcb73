#include "schreiben.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "benennung.h"
#include "pfade.h"
#include "plattform/dateien.h"
#include "plattform/papierkorb.h"
#include "text/text.h"

namespace auftrag {

namespace {

using plattform::Deskriptor;
using plattform::Fehler;
using plattform::fehlertext;

constexpr int ORDNER_OEFFNEN = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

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

// A folder the user named, followed as written ("" is the working folder).
std::expected<Deskriptor, int> nutzerordner_oeffnen(const std::string& ordner) {
    Deskriptor fd(::open(ordner.empty() ? "." : ordner.c_str(), ORDNER_OEFFNEN));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// The folder `name` inside `oben`, opened without following a link; ELOOP or ENOTDIR when a
// link (or anything but a folder) stands there.
std::expected<Deskriptor, int> unterordner_oeffnen(int oben, const std::string& name) {
    Deskriptor fd(::openat(oben, name.c_str(), ORDNER_OEFFNEN | O_NOFOLLOW));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// `ordner` below `oben`: the part after `oben` without its leading slashes, or none when
// `ordner` does not lie below `oben` as `pfad_verbinden` joins them.
std::optional<std::string_view> unterhalb(std::string_view ordner, std::string_view oben) {
    if (oben.empty()) return ordner.starts_with('/') ? std::nullopt : std::optional(ordner);
    if (!ordner.starts_with(oben)) return std::nullopt;
    std::string_view rest = ordner.substr(oben.size());
    if (!rest.empty() && !oben.ends_with('/') && !rest.starts_with('/')) return std::nullopt;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest;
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

// What the temporary file takes over from the original it replaces: its owner and bits, then
// its attributes and ACL from the open original (-1: none).
struct Uebernahme {
    const struct stat& st;
    int fd;
};

// Writes the temporary file `temp` in `ordner`. It is created exclusively and never through a
// symbolic link, so a link planted at its name cannot redirect the write; a stale file of that
// name from an earlier crash of a process with the same id is removed first. A file that could
// not be written completely is removed: a partial file would only keep the disk full. Failure:
// the system's, or the attributes that could not be carried over.
std::expected<void, Fehler> temp_schreiben(int ordner, const std::string& temp,
                                           std::span<const std::uint8_t> daten,
                                           const Uebernahme* original, const struct stat* datum) {
    Deskriptor fd;
    for (int versuch = 0; versuch < 2 && !fd; ++versuch) {
        fd = Deskriptor(::openat(ordner, temp.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && errno == EEXIST && versuch == 0) ::unlinkat(ordner, temp.c_str(), 0);
        else if (!fd) return std::unexpected(Fehler::system(errno));
    }
    auto abbrechen = [&](Fehler fehler) -> std::expected<void, Fehler> {
        (void)fd.schliessen();
        ::unlinkat(ordner, temp.c_str(), 0);
        return std::unexpected(std::move(fehler));
    };
    std::size_t geschrieben = 0;
    while (geschrieben < daten.size()) {
        const ssize_t n = ::write(fd.get(), daten.data() + geschrieben, daten.size() - geschrieben);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abbrechen(Fehler::system(errno));
        }
        geschrieben += static_cast<std::size_t>(n);
    }
    if (original) {
        besitz_uebernehmen(fd.get(), original->st);
        if (original->fd >= 0) {
            if (auto r = plattform::attribute_uebernehmen(original->fd, fd.get()); !r)
                return abbrechen(r.error());
        }
    }
    if (datum) {
        const timespec zeiten[2] = {datum->st_atim, datum->st_mtim};
        (void)::futimens(fd.get(), zeiten);
    }
    // Before an original is given up, its replacement must be on the disk.
    if (original && ::fsync(fd.get()) != 0) return abbrechen(Fehler::system(errno));
    if (auto r = fd.schliessen(); !r) return abbrechen(std::move(r.error()));
    return {};
}

// Moves `alt` to `neu` in `ordner`, replacing what is there. Failure: the system's.
std::expected<void, Fehler> umbenennen_ersetzend(int ordner, const std::string& alt,
                                                 const std::string& neu) {
    if (::renameat(ordner, alt.c_str(), ordner, neu.c_str()) == 0) return {};
    return std::unexpected(Fehler::system(errno));
}

// Moves the temporary file to the file name of `ziel` in `ordner` without replacing anything;
// when another writer took the name, to the next free one, which then is `ziel`. Failure: the
// system's, EEXIST when no free name is left.
std::expected<void, Fehler> ablegen(int ordner, const std::string& temp, std::string& ziel,
                                    const Ausweichen& ausweichen) {
    for (;;) {
        auto r =
            plattform::umbenennen_ohne_ersetzen(ordner, temp, std::string(dateiname_von(ziel)));
        if (r || !r.error().ist(EEXIST) || !ausweichen) return r;
        std::string neu = ausweichen();
        if (neu.empty()) return r;
        ziel = std::move(neu);
    }
}

enum class Original { gleich, anders, weg };

// Whether `name` in `ordner` is still the file that was read; a file that cannot be looked at
// counts as the same, so that its disposal reports the actual error.
Original original_pruefen(int ordner, const std::string& name, const struct stat& gelesen) {
    struct stat jetzt {};
    if (::fstatat(ordner, name.c_str(), &jetzt, 0) != 0)
        return errno == ENOENT ? Original::weg : Original::gleich;
    const bool gleich = jetzt.st_dev == gelesen.st_dev && jetzt.st_ino == gelesen.st_ino &&
                        jetzt.st_size == gelesen.st_size &&
                        jetzt.st_mtim.tv_sec == gelesen.st_mtim.tv_sec &&
                        jetzt.st_mtim.tv_nsec == gelesen.st_mtim.tv_nsec;
    return gleich ? Original::gleich : Original::anders;
}

} // namespace

std::expected<Deskriptor, OrdnerFehler> zielordner_oeffnen(
    const std::string& ordner, const std::optional<std::string>& nutzerordner, bool anlegen) {
    const std::optional<std::string_view> rest =
        nutzerordner ? unterhalb(ordner, *nutzerordner) : std::nullopt;
    const std::string& oben = rest ? *nutzerordner : ordner;
    if (anlegen) {
        if (auto r = ordner_anlegen(oben); !r)
            return std::unexpected(OrdnerFehler{OrdnerFehler::Art::system, r.error(), oben});
    }
    auto fd = nutzerordner_oeffnen(oben);
    if (!fd) return std::unexpected(OrdnerFehler{OrdnerFehler::Art::system, fd.error(), oben});
    std::string pfad = oben;
    for (const std::string& name : komponenten(rest.value_or(""))) {
        pfad = pfad_verbinden(pfad, name);
        if (anlegen && ::mkdirat(fd->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(OrdnerFehler{OrdnerFehler::Art::system, errno, pfad});
        auto unten = unterordner_oeffnen(fd->get(), name);
        if (!unten) {
            struct stat st {};
            const bool link = ::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            if (link) return std::unexpected(OrdnerFehler{OrdnerFehler::Art::link, 0, pfad});
            return std::unexpected(OrdnerFehler{OrdnerFehler::Art::system, unten.error(), pfad});
        }
        fd = std::move(unten);
    }
    return std::move(*fd);
}

std::string ordnerfehler_text(const OrdnerFehler& fehler) {
    if (fehler.art == OrdnerFehler::Art::link)
        return "Ordner ist ein symbolischer Link (wird nicht verfolgt): " + fehler.ordner;
    return fehlertext(fehler.nummer);
}

std::expected<Deskriptor, OrdnerFehler> quellordner_oeffnen(const Eintrag& eintrag) {
    const auto fehler = [&](OrdnerFehler::Art art, int nummer) {
        return std::unexpected(OrdnerFehler{art, nummer, elternpfad(eintrag.pfad)});
    };
    auto oben =
        nutzerordner_oeffnen(eintrag.fundort ? eintrag.pfad.substr(0, eintrag.fundort->listenteil)
                                             : elternpfad(eintrag.pfad));
    if (!oben) return fehler(OrdnerFehler::Art::system, oben.error());
    auto fd = std::move(*oben);
    if (!eintrag.fundort) return fd;
    const Eintrag::Fundort& f = *eintrag.fundort;
    std::vector<std::string> ordner =
        komponenten(std::string_view(eintrag.pfad).substr(f.listenteil));
    if (!ordner.empty()) ordner.pop_back();
    for (const std::string& name : ordner) {
        auto unten = unterordner_oeffnen(fd.get(), name);
        if (!unten) {
            if (unten.error() == ELOOP || unten.error() == ENOTDIR)
                return fehler(OrdnerFehler::Art::getauscht, 0);
            return fehler(OrdnerFehler::Art::system, unten.error());
        }
        fd = std::move(*unten);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fehler(OrdnerFehler::Art::system, errno);
    if (st.st_dev != f.geraet || st.st_ino != f.inode)
        return fehler(OrdnerFehler::Art::getauscht, 0);
    return fd;
}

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

std::expected<std::string, std::string> schreiben_atomar(
    const std::string& ziel, std::span<const std::uint8_t> daten, const Ausweichen& ausweichen,
    const std::optional<std::string>& nutzerordner, const struct stat* datum) {
    auto ordner = zielordner_oeffnen(elternpfad(ziel), nutzerordner, true);
    if (!ordner) return std::unexpected(ordnerfehler_text(ordner.error()));
    const std::string temp(dateiname_von(temp_pfad(ziel, dateiname_von(ziel))));
    if (auto r = temp_schreiben(ordner->get(), temp, daten, nullptr, datum); !r)
        return std::unexpected(fehlertext(r.error()));
    std::string endgueltig = ziel;
    const std::string name(dateiname_von(ziel));
    const auto abgelegt = ausweichen ? ablegen(ordner->get(), temp, endgueltig, ausweichen)
                                     : umbenennen_ersetzend(ordner->get(), temp, name);
    if (!abgelegt) {
        ::unlinkat(ordner->get(), temp.c_str(), 0);
        return std::unexpected(fehlertext(abgelegt.error()));
    }
    return endgueltig;
}

std::expected<std::string, std::string> kopie_unveraendert(
    Dateidatum dateidatum, const std::string& ziel, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, const Ausweichen& ausweichen,
    const std::optional<std::string>& nutzerordner) {
    return schreiben_atomar(ziel, quelle, ausweichen, nutzerordner,
                            dateidatum == Dateidatum::original ? &quelle_stat : nullptr);
}

namespace {

using Schritt = std::expected<void, ErsetzFehler>;

// One replacement in place: the source's folder and name, the file that was read, and where the
// new version is (paths as the user knows them; every call works on names in `ordner`).
struct Ersetzung {
    int ordner;
    const std::string& pfad;
    std::string name;
    const struct stat& quelle_stat;
    const Ausweichen& ausweichen;
    std::string temp;
    std::string ziel;

    std::string temp_name() const { return std::string(dateiname_von(temp)); }
    std::string ziel_name() const { return std::string(dateiname_von(ziel)); }
};

Original original_pruefen(const Ersetzung& z) {
    return original_pruefen(z.ordner, z.name, z.quelle_stat);
}

// A file the user changed or replaced since it was read is newer than this output: the new
// version `neu` goes.
Schritt unveraendert_pruefen(const Ersetzung& z, const std::string& neu) {
    if (original_pruefen(z) != Original::anders) return {};
    ::unlinkat(z.ordner, neu.c_str(), 0);
    return std::unexpected(ErsetzFehler{ErsetzFehler::Art::original_geaendert, {}, {}});
}

// Moves the temporary file to the target, replacing what is there only when `ersetzend`; when
// another writer took the name meanwhile, the target becomes the next free name.
Schritt umbenennen(Ersetzung& z, bool ersetzend) {
    const std::string temp = z.temp_name();
    const auto r = ersetzend ? umbenennen_ersetzend(z.ordner, temp, z.ziel_name())
                             : ablegen(z.ordner, temp, z.ziel, z.ausweichen);
    if (r) return {};
    return std::unexpected(
        ErsetzFehler{ErsetzFehler::Art::umbenennen, fehlertext(r.error()), z.temp});
}

ErsetzFehler entsorgen_fehler(Originale originale, std::string text) {
    return {originale == Originale::loeschen ? ErsetzFehler::Art::loeschen
                                             : ErsetzFehler::Art::papierkorb,
            std::move(text),
            {}};
}

// Deletes the original or moves it to the Trash. When that fails, the new version `neu` goes
// again, but only while the original is still there: a source that vanished meanwhile leaves the
// new version as the one copy the user has.
Schritt original_entsorgen(const Ersetzung& z, Originale originale, const std::string& neu) {
    ErsetzFehler f = entsorgen_fehler(originale, {});
    if (originale == Originale::loeschen) {
        if (::unlinkat(z.ordner, z.name.c_str(), 0) == 0) return {};
        f.text = fehlertext(errno);
    } else {
        const auto r = plattform::in_papierkorb(z.ordner, z.name, z.pfad);
        if (r) return {};
        f.text = fehlertext(r.error());
    }
    struct stat st {};
    if (::fstatat(z.ordner, z.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        ::unlinkat(z.ordner, neu.c_str(), 0);
    return std::unexpected(std::move(f));
}

// Under the source's own name with `loeschen`: the rename itself replaces the original
// atomically, so at no moment is neither version there. A rename refused while the original is
// still there is a failed disposal: the new version goes and the original stays.
Schritt unter_eigenem_namen_loeschen(Ersetzung& z) {
    if (auto r = unveraendert_pruefen(z, z.temp_name()); !r) return r;
    auto r = umbenennen(z, original_pruefen(z) != Original::weg);
    if (r || original_pruefen(z) != Original::gleich) return r;
    ::unlinkat(z.ordner, z.temp_name().c_str(), 0);
    return std::unexpected(entsorgen_fehler(Originale::loeschen, std::move(r.error().text)));
}

// A different name: the new version is in place before the original leaves, so a stop in
// between leaves both.
Schritt unter_neuem_namen(Ersetzung& z, Originale originale) {
    if (auto r = umbenennen(z, false); !r) return r;
    if (auto r = unveraendert_pruefen(z, z.ziel_name()); !r) return r;
    return original_entsorgen(z, originale, z.ziel_name());
}

// The same name into the Trash: the original must leave before the new version can take its
// name; it is then in the Trash, from where it can be put back. One that vanished meanwhile
// leaves its name to the new version.
Schritt unter_eigenem_namen_papierkorb(Ersetzung& z) {
    if (auto r = unveraendert_pruefen(z, z.temp_name()); !r) return r;
    if (original_pruefen(z) != Original::weg) {
        if (auto r = original_entsorgen(z, Originale::papierkorb, z.temp_name()); !r) return r;
    }
    return umbenennen(z, false);
}

// The original, opened to carry its attributes over (none when it has vanished: the new version
// is then all that is left); and whether the file system would refuse to dispose of it
// (immutable or append-only, itself or its folder): then nothing is written.
std::expected<Deskriptor, ErsetzFehler> original_oeffnen(const Ersetzung& z, Originale originale) {
    auto datei = plattform::regulaer_oeffnen(z.ordner, z.name, true);
    if (!datei && datei.error().ist(ENOENT)) return Deskriptor();
    if (!datei)
        return std::unexpected(
            ErsetzFehler{ErsetzFehler::Art::speichern, fehlertext(datei.error()), {}});
    if (plattform::unveraenderlich(datei->fd.get()) || plattform::unveraenderlich(z.ordner))
        return std::unexpected(entsorgen_fehler(originale, fehlertext(EPERM)));
    return std::move(datei->fd);
}

// The reason when the original's attributes could not be carried over; none for another failure.
std::optional<std::string> attributfehler_text(const Fehler& f) {
    if (f.art != Fehler::Art::acl && f.art != Fehler::Art::erweiterte_attribute)
        return std::nullopt;
    const char* was = f.art == Fehler::Art::acl ? "ACL" : "erweiterte Attribute";
    return std::string(was) + " nicht übertragbar: " + fehlertext(f);
}

} // namespace

std::expected<std::optional<std::string>, ErsetzFehler> ersetzen(
    const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
    std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
    const struct stat& quelle_stat, bool umgewandelt, const Ausweichen& ausweichen, int ordner) {
    if (!umgewandelt && std::ranges::equal(daten, quelle)) return std::nullopt;
    Deskriptor eigener;
    if (ordner < 0) {
        auto fd = nutzerordner_oeffnen(elternpfad(pfad));
        if (!fd)
            return std::unexpected(
                ErsetzFehler{ErsetzFehler::Art::speichern, fehlertext(fd.error()), {}});
        eigener = std::move(*fd);
        ordner = eigener.get();
    }
    Ersetzung z{ordner,      pfad,       std::string(dateiname_von(pfad)),
                quelle_stat, ausweichen, temp_pfad(pfad, dateiname_von(pfad)),
                ziel};
    const Originale originale = auftrag.ziel.originale;
    auto original = original_oeffnen(z, originale);
    if (!original) return std::unexpected(std::move(original.error()));
    const Uebernahme uebernahme{quelle_stat, original->get()};
    const struct stat* datum = auftrag.dateidatum == Dateidatum::original ? &quelle_stat : nullptr;
    if (auto r = temp_schreiben(ordner, z.temp_name(), daten, &uebernahme, datum); !r) {
        if (auto text = attributfehler_text(r.error()))
            return std::unexpected(
                ErsetzFehler{ErsetzFehler::Art::attribute, std::move(*text), {}});
        return std::unexpected(
            ErsetzFehler{ErsetzFehler::Art::speichern, fehlertext(r.error()), {}});
    }
    (void)original->schliessen();
    const bool gleicher_name = pfad_komponenten(z.ziel) == pfad_komponenten(pfad);
    const Schritt r = !gleicher_name                     ? unter_neuem_namen(z, originale)
                      : originale == Originale::loeschen ? unter_eigenem_namen_loeschen(z)
                                                         : unter_eigenem_namen_papierkorb(z);
    if (!r) return std::unexpected(r.error());
    return std::move(z.ziel);
}

} // namespace auftrag
