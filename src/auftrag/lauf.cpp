#include "auftrag/lauf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "datei.h"
#include "pfade.h"
#include "jpeg/jpeg.h"
#include "plattform/deskriptor.h"
#include "plattform/signale.h"
#include "plattform/speicher.h"
#include "text/text.h"

namespace auftrag {

namespace {

constexpr std::string_view AUSGABEORDNER = "QUORVanta";

bool hat_ausgabeordner(std::string_view p) {
    std::size_t i = 0;
    while (i <= p.size()) {
        const std::size_t ende = std::min(p.find('/', i), p.size());
        if (p.substr(i, ende - i) == AUSGABEORDNER) return true;
        i = ende + 1;
    }
    return false;
}

bool jpeg_oder_heic_name(std::string_view name) {
    if (text::ist_utf8(name) && name.starts_with('.')) return false;
    const std::size_t punkt = name.rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return false;
    const std::string_view endung = name.substr(punkt + 1);
    if (!text::ist_utf8(endung)) return false;
    std::string klein(endung);
    std::transform(klein.begin(), klein.end(), klein.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return klein == "jpg" || klein == "jpe" || klein == "jpeg" || klein == "jfif" ||
           klein == "heic" || klein == "heif";
}

// Names in a folder in ascending byte order; an unreadable folder has none.
std::vector<std::string> ordnerinhalt(const std::string& ordner) {
    std::vector<std::string> namen;
    // Owned at once: a failed allocation below must not leave the handle open.
    const plattform::Ordnerstrom d(::opendir(ordner.empty() ? "." : ordner.c_str()));
    if (!d) return namen;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") namen.emplace_back(n);
    }
    std::sort(namen.begin(), namen.end());
    return namen;
}

// Walks a listed folder depth first, a sub-folder's contents right after it. An explicit stack
// keeps arbitrarily deep trees off the call stack.
void ordner_gehen(const std::string& ordner, const std::string& basis, bool ohne_ausgabeordner,
                  std::vector<Eintrag>& aus) {
    struct Ebene {
        std::string pfad, relativ;
        std::vector<std::string> namen;
        std::size_t naechster = 0;
        struct stat st {};
    };
    std::vector<Ebene> stapel;
    struct stat wurzel {};
    if (::stat(ordner.c_str(), &wurzel) != 0) return;
    stapel.push_back({ordner, std::string(dateiname_von(ordner)), ordnerinhalt(ordner), 0, wurzel});
    while (!stapel.empty()) {
        Ebene& oben = stapel.back();
        if (oben.naechster == oben.namen.size()) {
            stapel.pop_back();
            continue;
        }
        const std::string& name = oben.namen[oben.naechster++];
        std::string pfad = pfad_verbinden(oben.pfad, name);
        std::string relativ = oben.relativ.empty() ? name : pfad_verbinden(oben.relativ, name);
        struct stat st {};
        if (::lstat(pfad.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            auto namen = ordnerinhalt(pfad);
            stapel.push_back({std::move(pfad), std::move(relativ), std::move(namen), 0, st});
            continue;
        }
        // A link is taken when it leads to a regular file, never followed into a folder.
        if (S_ISLNK(st.st_mode) && ::stat(pfad.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (ohne_ausgabeordner && hat_ausgabeordner(pfad)) continue;
        if (!jpeg_oder_heic_name(name)) continue;
        aus.push_back({std::move(pfad), std::move(relativ), basis,
                       Eintrag::Fundort{ordner.size(), oben.st.st_dev, oben.st.st_ino}});
    }
}

// Holds an entry's share of the budget while the entry runs, and gives it back on every way out.
class Anteil {
public:
    Anteil(Speicherbudget& budget, std::uint64_t bedarf) : budget_(budget), bedarf_(bedarf) {
        budget_.belegen(bedarf_);
    }
    ~Anteil() { budget_.freigeben(bedarf_); }
    Anteil(const Anteil&) = delete;
    Anteil& operator=(const Anteil&) = delete;

private:
    Speicherbudget& budget_;
    const std::uint64_t bedarf_;
};

// The entries in runs that share a source file (by device and inode, so every spelling and
// link counts): each run in list order, runs ordered by their first entry. A run is worked
// off by one worker, one entry after the other, so a later listing of a file meets the earlier
// one's outputs as it would in a serial job, and outputs do not depend on the worker count.
std::vector<std::vector<std::size_t>> nach_datei(const std::vector<Eintrag>& liste) {
    std::vector<std::vector<std::size_t>> laeufe;
    std::map<std::pair<dev_t, ino_t>, std::size_t> erster;
    for (std::size_t k = 0; k < liste.size(); ++k) {
        struct stat st {};
        if (::stat(liste[k].pfad.c_str(), &st) == 0) {
            const auto [it, neu] = erster.try_emplace({st.st_dev, st.st_ino}, laeufe.size());
            if (!neu) {
                laeufe[it->second].push_back(k);
                continue;
            }
        }
        laeufe.push_back({k});
    }
    return laeufe;
}

std::uint64_t mal(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return p > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(p);
}

} // namespace

std::vector<Eintrag> eintraege(const Auftrag& auftrag) {
    std::vector<Eintrag> aus;
    const bool ohne_ausgabeordner = auftrag.ziel.art == ZielArt::daneben;
    for (const std::string& pfad : auftrag.quellen) {
        struct stat st {};
        if (::stat(pfad.empty() ? "" : pfad.c_str(), &st) != 0) continue;
        std::string basis = elternpfad(pfad);
        if (S_ISDIR(st.st_mode)) ordner_gehen(pfad, basis, ohne_ausgabeordner, aus);
        else if (S_ISREG(st.st_mode))
            aus.push_back({pfad, std::string(dateiname_von(pfad)), std::move(basis)});
    }
    return aus;
}

bool Speicherbudget::passt(std::uint64_t bedarf) const {
    return im_flug_ == 0 || (belegt_ <= budget_ && bedarf <= budget_ - belegt_);
}

void Speicherbudget::belegen(std::uint64_t bedarf) {
    std::unique_lock lock(sperre_);
    frei_.wait(lock, [&] { return passt(bedarf); });
    belegt_ += bedarf;
    ++im_flug_;
}

bool Speicherbudget::versuchen(std::uint64_t bedarf) {
    std::lock_guard lock(sperre_);
    if (!passt(bedarf)) return false;
    belegt_ += bedarf;
    ++im_flug_;
    return true;
}

void Speicherbudget::freigeben(std::uint64_t bedarf) {
    {
        std::lock_guard lock(sperre_);
        belegt_ -= bedarf;
        --im_flug_;
    }
    // Waiters need different amounts: each checks whether its own now fits.
    frei_.notify_all();
}

std::uint64_t Speicherbudget::belegt() const {
    std::lock_guard lock(sperre_);
    return belegt_;
}

std::uint64_t speicherbedarf(const Auftrag& auftrag, const Eintrag& eintrag) {
    const std::string* ersatz = auftrag.ersatz_fuer(eintrag.pfad);
    const char* pfad = (ersatz ? *ersatz : eintrag.pfad).c_str();
    // Never blocks on a FIFO or device: only a regular file is read, and only its headers. The
    // read leaves the access time alone: the pipeline gives it to the outputs. Where the system
    // refuses that, a source whose times the outputs take is not read; its need is unknown,
    // and it runs alone.
    constexpr int ART = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    plattform::Deskriptor fd(::open(pfad, ART | O_NOATIME));
    if (!fd && errno == EPERM) {
        if (!ersatz && auftrag.dateidatum == Dateidatum::original) return UINT64_MAX;
        fd = plattform::Deskriptor(::open(pfad, ART));
    }
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    const auto groesse = static_cast<std::uint64_t>(st.st_size);
    try {
        // The headers end at the first scan, mostly within the first few kilobytes; a file with
        // large metadata is read further until they are whole, at most the whole file.
        std::vector<std::uint8_t> kopf;
        for (std::uint64_t laenge = 1 << 16;; laenge *= 8) {
            const std::size_t soll = static_cast<std::size_t>(std::min(laenge, groesse));
            const std::size_t alt = kopf.size();
            kopf.resize(soll);
            std::size_t da = alt;
            while (da < soll) {
                const ssize_t n =
                    ::pread(fd.get(), kopf.data() + da, soll - da, static_cast<off_t>(da));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                da += static_cast<std::size_t>(n);
            }
            kopf.resize(da);
            if (const auto k = jpeg::kopf_lesen(kopf))
                return mal(mal(k->breite, k->hoehe), (k->grau ? 1 : 3) * SPITZENFAKTOR);
            if (da < soll || soll == groesse) return groesse;
        }
    } catch (const std::bad_alloc&) {
        return groesse;
    }
}

std::vector<groesse::Groesse> groessenliste(const Auftrag& auftrag) {
    if (!auftrag.groessen.empty()) return auftrag.groessen;
    return Auftrag::standard().groessen;
}

std::uint64_t poolgroesse(std::uint64_t gleichzeitig, unsigned prozessoren) {
    if (gleichzeitig > 0) return gleichzeitig;
    if (prozessoren == 0) return 2;
    return std::clamp<std::uint64_t>(prozessoren / 2, 1, 4);
}

void zaehlen(Summen& summen, const Ergebnis& e) {
    switch (e.status) {
        case Status::kleiner:
            ++summen.kleiner;
            summen.vorher += e.vorher;
            summen.nachher += e.nachher;
            break;
        case Status::unveraendert:
            ++summen.unveraendert;
            summen.vorher += e.vorher;
            summen.nachher += e.nachher;
            break;
        case Status::vorhanden:
            ++summen.unveraendert;
            break;
        case Status::fehler:
            ++summen.fehler;
            break;
    }
}

// Runs `schleife` on `arbeiter` threads: the calling one and `arbeiter - 1` started here, by us
// and all before any work, since the thread library cannot report a thread it fails to start.
// Fails with the system's text and `anzahl` when a thread cannot be started, or with the text
// of what the library threw.
template <typename Schleife>
std::expected<void, std::string> im_pool(std::uint64_t arbeiter, std::size_t stapel,
                                         const std::string& anzahl, const Schleife& schleife) {
    try {
        // Every slot of the arena is kept for our own threads, so the library starts none of
        // its own: the calling thread and the started ones are the pool. Each joins the arena
        // and waits for the loop, taking over entries and the search's patches meanwhile.
        const int n = static_cast<int>(arbeiter);
        tbb::task_arena pool(n, static_cast<unsigned>(n));
        tbb::task_group gruppe;
        // Each thread makes itself known to the library as soon as it runs, while the next ones
        // are still being started: thousands doing that at the same moment contend for its
        // allocator's locks for many seconds.
        auto helfer = plattform::Threadgruppe::starten(arbeiter - 1, stapel, [&]() noexcept {
            try {
                pool.execute([] {});
            } catch (const std::exception&) {
                // Then it joins at its work, or the calling thread runs the loop without it.
            }
        });
        if (!helfer) return std::unexpected(helfer.error() + anzahl);
        // The started threads end before the arena and the group they wait in, on every way out.
        const struct Einsammeln {
            std::unique_ptr<plattform::Threadgruppe>& g;
            ~Einsammeln() { g.reset(); }
        } einsammeln{*helfer};
        // The loop is in the group before any started thread waits on it (a wait on an empty
        // group returns at once), and the calling thread holds its slot and takes the loop up
        // itself: left in a slot of no thread, it would have to be found among all of them.
        pool.execute([&] {
            gruppe.run(schleife);
            (*helfer)->arbeiten([&]() noexcept {
                try {
                    pool.execute([&] { gruppe.wait(); });
                } catch (const std::exception&) {
                    // Only joining the arena can fail here; the others still run the loop.
                }
            });
            gruppe.wait();
        });
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

std::expected<Summen, std::string> ausfuehren(const Auftrag& auftrag) {
    const std::vector<Eintrag> liste = eintraege(auftrag);
    const std::vector<groesse::Groesse> groessen = groessenliste(auftrag);
    const std::uint64_t gesamt =
        auftrag.ziel.art == ZielArt::ersetzen ? liste.size() : liste.size() * groessen.size();
    ausgeben({{"ereignis", std::string("start")},
              {"gesamt", gesamt},
              {"version", std::string(VERSION)}});

    const std::uint64_t arbeiter =
        poolgroesse(auftrag.gleichzeitig, std::thread::hardware_concurrency());
    // The calling thread is one of the workers. A count the kernel's limits refuse stops before
    // any thread is started. The others are started here, by us and all before any work: the
    // thread library cannot report a thread it fails to start, it aborts.
    const std::size_t stapel =
        tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    const std::string anzahl = " (" + std::to_string(arbeiter) + " Threads)";
    if (arbeiter - 1 > std::min<std::uint64_t>(plattform::threads_moeglich(stapel), INT_MAX - 1))
        return std::unexpected(std::string(std::strerror(EAGAIN)) + anzahl);

    Speicherbudget budget(plattform::speicherbudget().value_or(UINT64_MAX));
    Belegung belegung;
    std::atomic<std::uint64_t> zaehler{0};
    std::mutex summen_sperre;
    Summen summen;
    // Nothing may leave a task: every worker waits on the same group, and an exception stored
    // in it would be rethrown on all of them at once. The first one ends the run instead.
    std::atomic<bool> abgebrochen{false};
    std::mutex fehler_sperre;
    std::string fehler;
    const auto eintrag = [&](std::size_t k) {
        std::vector<Ergebnis> ergebnisse;
        {
            const Anteil anteil(budget, speicherbedarf(auftrag, liste[k]));
            // While its own parallel loops run, a worker must not take up another entry: that
            // one could wait for memory which only this one gives back.
            ergebnisse = tbb::this_task_arena::isolate(
                [&] { return datei(auftrag, liste[k], groessen, belegung); });
        }
        for (Ergebnis& e : ergebnisse) {
            e.nr = zaehler.fetch_add(1) + 1;
            e.gesamt = gesamt;
            {
                std::lock_guard lock(summen_sperre);
                zaehlen(summen, e);
            }
            (void)zeile_schreiben(zeile(e));
        }
    };
    const std::vector<std::vector<std::size_t>> laeufe = nach_datei(liste);
    const auto schleife = [&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, laeufe.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t l = r.begin(); l != r.end(); ++l) {
                    for (const std::size_t k : laeufe[l]) {
                        // After a stop signal no photo is started; those in flight finish.
                        if (abgebrochen.load() || plattform::abbruch_signal()) return;
                        try {
                            eintrag(k);
                        } catch (const std::exception& e) {
                            std::lock_guard lock(fehler_sperre);
                            if (!abgebrochen.exchange(true)) fehler = e.what();
                        }
                    }
                }
            },
            tbb::simple_partitioner());
    };
    if (auto r = im_pool(arbeiter, stapel, anzahl, schleife); !r) return std::unexpected(r.error());
    if (abgebrochen) return std::unexpected(fehler);

    ausgeben({{"ereignis", std::string("ende")},
              {"fehler", summen.fehler},
              {"kleiner", summen.kleiner},
              {"nachher", summen.nachher},
              {"unveraendert", summen.unveraendert},
              {"vorher", summen.vorher}});
    return summen;
}

} // namespace auftrag
