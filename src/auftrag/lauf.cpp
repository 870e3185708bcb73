#include "auftrag/lauf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "auftrag/datei.h"

namespace auftrag {

namespace {

constexpr std::string_view AUSGABEORDNER = "QUORVanta";

// The last component of a path, as a file name: none for "/", ".", ".." or an empty path.
std::string dateiname(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // A trailing "." component does not name anything of its own.
    while (p.size() >= 2 && p.ends_with("/.")) {
        p.remove_suffix(2);
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    }
    const std::size_t s = p.rfind('/');
    const std::string_view name = s == std::string_view::npos ? p : p.substr(s + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return std::string(name);
}

// The parent of a path: "" for a single relative component, none (also "") for the root.
std::string elternpfad(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    while (p.size() >= 2 && p.ends_with("/.")) {
        p.remove_suffix(2);
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    }
    if (p.empty() || p == "/" || p == ".") return {};
    const std::size_t s = p.rfind('/');
    if (s == std::string_view::npos) return {};
    std::string_view eltern = p.substr(0, s);
    while (eltern.size() > 1 && eltern.back() == '/') eltern.remove_suffix(1);
    return std::string(eltern.empty() ? "/" : eltern);
}

std::string verbinden(std::string_view a, std::string_view b) {
    std::string aus(a);
    if (!aus.empty() && aus.back() != '/') aus += '/';
    aus += b;
    return aus;
}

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
    if (ist_utf8(name) && name.starts_with('.')) return false;
    const std::size_t punkt = name.rfind('.');
    if (punkt == std::string_view::npos || punkt == 0) return false;
    const std::string_view endung = name.substr(punkt + 1);
    if (!ist_utf8(endung)) return false;
    std::string klein(endung);
    std::transform(klein.begin(), klein.end(), klein.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return klein == "jpg" || klein == "jpe" || klein == "jpeg" || klein == "jfif" || klein == "heic" ||
           klein == "heif";
}

// Names in a folder in ascending byte order; an unreadable folder has none.
std::vector<std::string> ordnerinhalt(const std::string& ordner) {
    std::vector<std::string> namen;
    DIR* d = ::opendir(ordner.empty() ? "." : ordner.c_str());
    if (!d) return namen;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") namen.emplace_back(n);
    }
    ::closedir(d);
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
    };
    std::vector<Ebene> stapel;
    stapel.push_back({ordner, dateiname(ordner), ordnerinhalt(ordner), 0});
    while (!stapel.empty()) {
        Ebene& oben = stapel.back();
        if (oben.naechster == oben.namen.size()) {
            stapel.pop_back();
            continue;
        }
        const std::string& name = oben.namen[oben.naechster++];
        std::string pfad = verbinden(oben.pfad, name);
        std::string relativ = oben.relativ.empty() ? name : verbinden(oben.relativ, name);
        struct stat st{};
        if (::lstat(pfad.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            auto namen = ordnerinhalt(pfad);
            stapel.push_back({std::move(pfad), std::move(relativ), std::move(namen), 0});
            continue;
        }
        // A link is taken when it leads to a regular file, never followed into a folder.
        if (S_ISLNK(st.st_mode) && ::stat(pfad.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (ohne_ausgabeordner && hat_ausgabeordner(pfad)) continue;
        if (!jpeg_oder_heic_name(name)) continue;
        aus.push_back({std::move(pfad), std::move(relativ), basis});
    }
}

// How many threads this process can really have: the system's limits on threads, and the
// physical memory their stacks would take. A pool beyond that cannot be built; asking the thread
// library for it anyway exhausts memory or crashes instead of failing.
std::uint64_t thread_grenze() {
    std::uint64_t grenze = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    const long seiten = ::sysconf(_SC_PHYS_PAGES), seite = ::sysconf(_SC_PAGESIZE);
    const std::size_t stapel = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
    if (seiten > 0 && seite > 0 && stapel > 0)
        grenze = std::min<std::uint64_t>(grenze, static_cast<std::uint64_t>(seiten) * static_cast<std::uint64_t>(seite) / stapel);
    rlimit r{};
    if (::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        grenze = std::min<std::uint64_t>(grenze, r.rlim_cur);
    if (std::FILE* f = std::fopen("/proc/sys/kernel/threads-max", "r")) {
        unsigned long long n = 0;
        if (std::fscanf(f, "%llu", &n) == 1 && n > 0) grenze = std::min<std::uint64_t>(grenze, n);
        std::fclose(f);
    }
    return grenze;
}

} // namespace

std::vector<Eintrag> eintraege(const Auftrag& auftrag) {
    std::vector<Eintrag> aus;
    const bool ohne_ausgabeordner = auftrag.ziel.art == ZielArt::daneben;
    for (const std::string& pfad : auftrag.quellen) {
        struct stat st{};
        if (::stat(pfad.empty() ? "" : pfad.c_str(), &st) != 0) continue;
        std::string basis = elternpfad(pfad);
        if (S_ISDIR(st.st_mode)) ordner_gehen(pfad, basis, ohne_ausgabeordner, aus);
        else if (S_ISREG(st.st_mode)) aus.push_back({pfad, dateiname(pfad), std::move(basis)});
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
    case Status::vorhanden: ++summen.unveraendert; break;
    case Status::fehler: ++summen.fehler; break;
    }
}

std::expected<Summen, std::string> ausfuehren(const Auftrag& auftrag) {
    const std::vector<Eintrag> liste = eintraege(auftrag);
    const std::vector<groesse::Groesse> groessen = groessenliste(auftrag);
    const std::uint64_t gesamt =
        auftrag.ziel.art == ZielArt::ersetzen ? liste.size() : liste.size() * groessen.size();
    ausgeben({{"ereignis", std::string("start")}, {"gesamt", gesamt}, {"version", std::string(VERSION)}});

    const std::uint64_t arbeiter = poolgroesse(auftrag.gleichzeitig, std::thread::hardware_concurrency());
    if (arbeiter > thread_grenze())
        return std::unexpected(std::string(std::strerror(EAGAIN)) + " (" + std::to_string(arbeiter) + " Threads)");

    Belegung belegung;
    std::atomic<std::uint64_t> zaehler{0};
    std::mutex summen_sperre;
    Summen summen;
    try {
        // The arena holds exactly `arbeiter` threads, the calling one included; the global
        // limit lets TBB start that many even beyond the processor count.
        const int n = static_cast<int>(arbeiter);
        tbb::global_control grenze(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n));
        tbb::task_arena pool(n);
        pool.initialize();
        pool.execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, liste.size(), 1),
                [&](const tbb::blocked_range<std::size_t>& r) {
                    for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        for (Ergebnis& e : datei(auftrag, liste[k], groessen, belegung)) {
                            e.nr = zaehler.fetch_add(1) + 1;
                            e.gesamt = gesamt;
                            {
                                std::lock_guard lock(summen_sperre);
                                zaehlen(summen, e);
                            }
                            (void)zeile_schreiben(zeile(e));
                        }
                    }
                },
                tbb::simple_partitioner());
        });
    } catch (const std::exception& fehler) {
        return std::unexpected(std::string(fehler.what()));
    }

    ausgeben({{"ereignis", std::string("ende")},
              {"fehler", summen.fehler},
              {"kleiner", summen.kleiner},
              {"nachher", summen.nachher},
              {"unveraendert", summen.unveraendert},
              {"vorher", summen.vorher}});
    return summen;
}

} // namespace auftrag
