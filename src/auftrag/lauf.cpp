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

#include "budget.h"
#include "datei.h"
#include "pfade.h"
#include "jpeg/jpeg.h"
#include "plattform/deskriptor.h"
#include "plattform/signale.h"
#include "plattform/speicher.h"
#include "text/text.h"
#include "wasserzeichen/wasserzeichen.h"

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
        if (!helfer) return std::unexpected(plattform::fehlertext(helfer.error()) + anzahl);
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

    // The logo is decoded once, before the memory figures are taken: it is held for the whole
    // job, so what it takes is no longer there for the photos.
    const std::string* logo_pfad = auftrag.wasserzeichen && auftrag.wasserzeichen->logo &&
                                           !auftrag.wasserzeichen->logo->empty()
                                       ? &*auftrag.wasserzeichen->logo
                                       : nullptr;
    const std::unique_ptr<wasserzeichen::Logo> logo =
        logo_pfad ? wasserzeichen::Logo::laden(*logo_pfad) : nullptr;
    // A cgroup's limit is hard: what it still leaves now is all the photos may hold. The
    // system's available memory is read again at every admission, with what the photos of this
    // job hold by then counted as theirs.
    const std::optional<std::uint64_t> hart = plattform::cgroup_frei();
    const std::uint64_t grund = plattform::eigener_speicher().value_or(0);
    Speicherbudget budget(hart, [grund]() -> std::optional<std::uint64_t> {
        const auto frei = plattform::verfuegbarer_speicher();
        if (!frei) return std::nullopt;
        const std::uint64_t eigen = plattform::eigener_speicher().value_or(grund);
        return *frei + (eigen > grund ? eigen - grund : 0);
    });
    std::vector<Bedarf> bedarf(liste.size());
    // Runs of entries by decoded size, largest first, so that no large photo starts last; equal
    // ones in listing order.
    std::vector<std::size_t> reihenfolge;
    std::atomic<std::size_t> naechster{0};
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
        const Bedarf& b = bedarf[k];
        if (!budget.belegen(b.bytes)) {
            ergebnisse.push_back(ergebnis(liste[k].pfad, groessen.front(), Status::fehler,
                                          "Speicher reicht nicht", b.vorher));
        } else {
            // Holds the entry's share while it runs, and gives it back on every way out.
            const struct Anteil {
                Speicherbudget& budget;
                std::uint64_t bytes;
                ~Anteil() { budget.freigeben(bytes); }
            } anteil{budget, b.bytes};
            const Vorab vorab{b.kopf, logo_pfad != nullptr, logo.get()};
            // While its own parallel loops run, a worker must not take up another entry: that
            // one could wait for memory which only this one gives back.
            ergebnisse = tbb::this_task_arena::isolate(
                [&] { return datei(auftrag, liste[k], groessen, belegung, vorab); });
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
    // After a failure or a stop signal no photo is started; those in flight finish.
    const auto gestoppt = [&] { return abgebrochen.load() || plattform::abbruch_signal() != 0; };
    const auto jede = [&](std::size_t stueck, const auto& tun) {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, stueck, 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k != r.end(); ++k) {
                    if (gestoppt()) return;
                    try {
                        tun(k);
                    } catch (const std::exception& e) {
                        std::lock_guard lock(fehler_sperre);
                        if (!abgebrochen.exchange(true)) fehler = e.what();
                    }
                }
            },
            tbb::simple_partitioner());
    };
    const auto schleife = [&] {
        // Each entry's headers are read once, here: for its need, its place in the order, and
        // the pipeline, which takes them over.
        jede(liste.size(), [&](std::size_t k) {
            bedarf[k] = speicherbedarf(auftrag, liste[k], groessen, hart.value_or(UINT64_MAX));
        });
        const std::vector<std::vector<std::size_t>> laeufe = nach_datei(liste);
        reihenfolge.resize(laeufe.size());
        for (std::size_t l = 0; l < reihenfolge.size(); ++l) reihenfolge[l] = l;
        std::stable_sort(reihenfolge.begin(), reihenfolge.end(), [&](std::size_t a, std::size_t b) {
            return bedarf[laeufe[a].front()].dekodiert > bedarf[laeufe[b].front()].dekodiert;
        });
        // One task per worker, each taking the next run in that order until none is left: a
        // split range would start some workers in its middle.
        jede(static_cast<std::size_t>(arbeiter), [&](std::size_t) {
            for (std::size_t i; (i = naechster.fetch_add(1)) < laeufe.size();) {
                for (const std::size_t k : laeufe[reihenfolge[i]]) {
                    if (gestoppt()) return;
                    eintrag(k);
                }
            }
        });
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
