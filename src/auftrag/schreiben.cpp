#include "auftrag/schreiben.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "auftrag/benennung.h"
#include "plattform/papierkorb.h"

namespace auftrag {

namespace {

std::string fehlertext(int nummer) { return std::strerror(nummer); }

// Creates `ordner` and every missing folder above it (mode 777 less the umask).
bool ordner_anlegen(const std::string& ordner, int& fehler) {
    struct stat st{};
    if (ordner.empty() || ::stat(ordner.c_str(), &st) == 0) {
        if (!ordner.empty() && !S_ISDIR(st.st_mode)) {
            fehler = ENOTDIR;
            return false;
        }
        return true;
    }
    std::size_t i = ordner.front() == '/' ? 1 : 0;
    while (i <= ordner.size()) {
        const std::size_t ende = std::min(ordner.find('/', i), ordner.size());
        const std::string teil = ordner.substr(0, ende);
        if (!teil.empty() && ::mkdir(teil.c_str(), 0777) != 0 && errno != EEXIST) {
            fehler = errno;
            return false;
        }
        i = ende + 1;
    }
    if (::stat(ordner.c_str(), &st) != 0) {
        fehler = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fehler = ENOTDIR;
        return false;
    }
    return true;
}

// Writes the temporary file. It is created exclusively and never through a symbolic link, so a
// link planted at its name cannot redirect the write; a stale file of that name from an earlier
// crash of a process with the same id is removed first.
bool temp_schreiben(const std::string& temp, std::span<const std::uint8_t> daten, bool sichern, int& fehler) {
    int fd = -1;
    for (int versuch = 0; versuch < 2 && fd < 0; ++versuch) {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && versuch == 0) ::unlink(temp.c_str());
        else if (fd < 0) {
            fehler = errno;
            return false;
        }
    }
    std::size_t geschrieben = 0;
    while (geschrieben < daten.size()) {
        const ssize_t n = ::write(fd, daten.data() + geschrieben, daten.size() - geschrieben);
        if (n < 0) {
            if (errno == EINTR) continue;
            fehler = errno;
            ::close(fd);
            return false;
        }
        geschrieben += static_cast<std::size_t>(n);
    }
    // Before an original is given up, its replacement must be on the disk.
    if (sichern && ::fsync(fd) != 0) {
        fehler = errno;
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        fehler = errno;
        return false;
    }
    return true;
}

std::string elternordner(const std::string& pfad) {
    const std::size_t s = pfad.rfind('/');
    if (s == std::string::npos) return {};
    return s == 0 ? "/" : pfad.substr(0, s);
}

} // namespace

std::string temp_pfad(const std::string& pfad, std::string_view name) {
    const std::string teil = !name.empty() && ist_utf8(name) ? std::string(name) : "x";
    return mit_dateiname(pfad, ".quorvanta-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" +
                                   teil + ".tmp");
}

std::expected<void, std::string> schreiben_atomar(const std::string& ziel, std::span<const std::uint8_t> daten) {
    int fehler = 0;
    if (!ordner_anlegen(elternordner(ziel), fehler)) return std::unexpected(fehlertext(fehler));
    const std::string temp = temp_pfad(ziel, dateiname_von(ziel));
    if (!temp_schreiben(temp, daten, false, fehler)) return std::unexpected(fehlertext(fehler));
    if (::rename(temp.c_str(), ziel.c_str()) != 0) {
        fehler = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fehlertext(fehler));
    }
    return {};
}

void datum_uebernehmen(const std::string& ziel, const struct stat& q) {
    const timespec zeiten[2] = {q.st_atim, q.st_mtim};
    (void)::utimensat(AT_FDCWD, ziel.c_str(), zeiten, 0);
}

void kopie_unveraendert(ZielArt art, Dateidatum dateidatum, const std::string& ziel,
                        std::span<const std::uint8_t> quelle, const struct stat& quelle_stat, Ergebnis& e,
                        bool umgewandelt) {
    if (umgewandelt || art == ZielArt::ersetzen) return;
    const auto r = schreiben_atomar(ziel, quelle);
    if (!r) {
        e.status = Status::fehler;
        e.grund = "Kopie fehlgeschlagen: " + r.error();
        return;
    }
    if (dateidatum == Dateidatum::original) datum_uebernehmen(ziel, quelle_stat);
}

void ersetzen(const Auftrag& auftrag, const std::string& pfad, const std::string& ziel,
              std::span<const std::uint8_t> daten, std::span<const std::uint8_t> quelle,
              const struct stat& quelle_stat, bool umgewandelt, Ergebnis& e) {
    if (!umgewandelt && std::ranges::equal(daten, quelle)) return;
    const std::string temp = temp_pfad(pfad, dateiname_von(pfad));
    int fehler = 0;
    if (!temp_schreiben(temp, daten, true, fehler)) {
        e.status = Status::fehler;
        e.grund = "Speichern fehlgeschlagen: " + fehlertext(fehler);
        return;
    }
    const bool gleicher_name = pfad_komponenten(ziel) == pfad_komponenten(pfad);
    // When the original could not be disposed of, the new version goes again, but only while
    // the original is still there: a source that vanished meanwhile leaves the new version as
    // the one copy the user has.
    auto neue_fassung_zuruecknehmen = [&](const std::string& neu) {
        struct stat st{};
        if (::lstat(pfad.c_str(), &st) == 0) ::unlink(neu.c_str());
    };
    auto umbenennen = [&]() -> bool {
        if (::rename(temp.c_str(), ziel.c_str()) == 0) return true;
        e.status = Status::fehler;
        e.grund = "Umbenennen fehlgeschlagen: " + fehlertext(errno) + " (neue Fassung liegt unter " + temp + ")";
        return false;
    };
    if (auftrag.ziel.originale == Originale::loeschen) {
        // The new version takes its final name first: at no moment is neither version there.
        // Under the source's own name the rename itself replaces the original atomically.
        if (!umbenennen()) return;
        if (!gleicher_name && ::unlink(pfad.c_str()) != 0) {
            fehler = errno;
            neue_fassung_zuruecknehmen(ziel);
            e.status = Status::fehler;
            e.grund = "Original nicht gelöscht: " + fehlertext(fehler);
            return;
        }
    } else if (!gleicher_name) {
        // A different name: the new version is in place before the original leaves, so a stop
        // in between leaves both.
        if (!umbenennen()) return;
        if (auto r = plattform::in_papierkorb(pfad); !r) {
            neue_fassung_zuruecknehmen(ziel);
            e.status = Status::fehler;
            e.grund = "Original nicht in den Papierkorb: " + r.error();
            return;
        }
    } else {
        // The same name: the original must leave before the new version can take its name; it
        // is then in the Trash, from where it can be put back.
        if (auto r = plattform::in_papierkorb(pfad); !r) {
            neue_fassung_zuruecknehmen(temp);
            e.status = Status::fehler;
            e.grund = "Original nicht in den Papierkorb: " + r.error();
            return;
        }
        if (!umbenennen()) return;
    }
    e.nachher = daten.size();
    if (auftrag.dateidatum == Dateidatum::original) datum_uebernehmen(ziel, quelle_stat);
}

} // namespace auftrag
