#include "plattform/speicher.h"
#include "plattform/deskriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <atomic>
#include <fcntl.h>
#include <limits>
#include <new>
#include <pthread.h>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace plattform {

namespace {

// The whole of a small system file; none when it cannot be read. Files of /proc and of the
// cgroup file systems report no size, so they are read to their end, within a bound.
std::optional<std::string> inhalt(const std::string& pfad) {
    constexpr std::size_t GRENZE = 16u << 20;
    const Deskriptor fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    try {
        std::string text;
        char puffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
            if (n == 0) return text;
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            text.append(puffer, static_cast<std::size_t>(n));
            if (text.size() > GRENZE) return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> zahl(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [ende, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || ende == s.data()) return std::nullopt;
    return n;
}

// The value of the line "<name>: <n> kB" of a /proc status file, in bytes.
std::optional<std::uint64_t> kb_zeile(std::string_view text, std::string_view name) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t ende = std::min(text.find('\n', i), text.size());
        const std::string_view zeile = text.substr(i, ende - i);
        i = ende + 1;
        if (!zeile.starts_with(name) || zeile.size() <= name.size() || zeile[name.size()] != ':')
            continue;
        const auto kb = zahl(zeile.substr(name.size() + 1));
        if (!kb || *kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return *kb * 1024;
    }
    return std::nullopt;
}

std::vector<std::string_view> teile(std::string_view s, char trenner) {
    std::vector<std::string_view> aus;
    for (std::size_t i = 0; i <= s.size();) {
        const std::size_t ende = std::min(s.find(trenner, i), s.size());
        aus.push_back(s.substr(i, ende - i));
        i = ende + 1;
    }
    return aus;
}

// mountinfo writes blanks, tabs, line feeds and backslashes in paths as octal escapes.
std::string entschluesseln(std::string_view s) {
    std::string aus;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            aus +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            aus += s[i];
        }
    }
    return aus;
}

// One cgroup hierarchy that holds the memory controller: where it is mounted, the folder of the
// hierarchy that the mount shows, and the limit file's name.
struct Hierarchie {
    std::string einhaengepunkt, wurzel;
    bool v2 = false;
};

std::vector<Hierarchie> speicher_hierarchien(std::string_view mountinfo) {
    std::vector<Hierarchie> aus;
    for (const std::string_view zeile : teile(mountinfo, '\n')) {
        const std::vector<std::string_view> f = teile(zeile, ' ');
        const auto strich = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || strich == f.end() || f.end() - strich < 4) continue;
        const std::string_view typ = strich[1], optionen = strich[3];
        bool speicher = false;
        if (typ == "cgroup") {
            for (const std::string_view o : teile(optionen, ','))
                if (o == "memory") speicher = true;
        }
        if (typ != "cgroup2" && !speicher) continue;
        aus.push_back({entschluesseln(f[4]), entschluesseln(f[3]), typ == "cgroup2"});
    }
    return aus;
}

// The limit in one cgroup folder; none for "max", the v1 stand-in for no limit, or no file.
std::optional<std::uint64_t> grenze_in(const std::string& ordner, bool v2) {
    const auto text = inhalt(ordner + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!text) return std::nullopt;
    const auto n = zahl(*text);
    // cgroup v1 shows "no limit" as the largest page-aligned signed value.
    if (!n || *n >= (std::uint64_t{1} << 62)) return std::nullopt;
    return n;
}

// What one cgroup folder with a limit still lets its members take: the limit less what the
// group already uses; none without a limit. A usage that cannot be read counts as none used.
std::optional<std::uint64_t> frei_in(const std::string& ordner, bool v2) {
    const auto grenze = grenze_in(ordner, v2);
    if (!grenze) return std::nullopt;
    const auto text = inhalt(ordner + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    const std::uint64_t belegt = text ? zahl(*text).value_or(0) : 0;
    return *grenze > belegt ? *grenze - belegt : 0;
}

// The least of `wert` on the way from a cgroup up to the top of its hierarchy's mount.
template <typename Wert>
std::optional<std::uint64_t> kleinster_aufwaerts(const std::string& wurzel, const Hierarchie& h,
                                                 std::string_view pfad, const Wert& wert) {
    // The mount shows the hierarchy from `h.wurzel` down; the path is relative to its top.
    if (h.wurzel != "/") {
        if (!pfad.starts_with(h.wurzel) ||
            (pfad.size() > h.wurzel.size() && pfad[h.wurzel.size()] != '/'))
            return std::nullopt;
        pfad.remove_prefix(h.wurzel.size());
    }
    std::optional<std::uint64_t> beste;
    for (;;) {
        while (!pfad.empty() && pfad.back() == '/') pfad.remove_suffix(1);
        if (const auto g = wert(wurzel + h.einhaengepunkt + std::string(pfad), h.v2))
            beste = beste ? std::min(*beste, *g) : *g;
        if (pfad.empty()) return beste;
        pfad = pfad.substr(0, pfad.rfind('/'));
    }
}

// The least of `wert` over the process's own memory cgroups and their ancestors.
template <typename Wert>
std::optional<std::uint64_t> kleinster_in_cgroups(const std::string& wurzel, const Wert& wert) {
    const auto gruppen = inhalt(wurzel + "/proc/self/cgroup");
    const auto mountinfo = inhalt(wurzel + "/proc/self/mountinfo");
    if (!gruppen || !mountinfo) return std::nullopt;
    const std::vector<Hierarchie> hierarchien = speicher_hierarchien(*mountinfo);
    std::optional<std::uint64_t> beste;
    // Lines are "<id>:<controllers>:<path>"; v2 has id 0 and no controllers, v1 names them.
    for (const std::string_view zeile : teile(*gruppen, '\n')) {
        const std::size_t a = zeile.find(':');
        const std::size_t b = a == std::string_view::npos ? a : zeile.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view id = zeile.substr(0, a), controller = zeile.substr(a + 1, b - a - 1);
        const std::string_view pfad = zeile.substr(b + 1);
        bool v1_speicher = false;
        for (const std::string_view c : teile(controller, ','))
            if (c == "memory") v1_speicher = true;
        const bool v2 = id == "0" && controller.empty();
        if (!v2 && !v1_speicher) continue;
        for (const Hierarchie& h : hierarchien) {
            if (h.v2 != v2) continue;
            if (const auto g = kleinster_aufwaerts(wurzel, h, pfad, wert)) {
                beste = beste ? std::min(*beste, *g) : *g;
                break;
            }
        }
    }
    return beste;
}

} // namespace

std::optional<std::uint64_t> verfuegbarer_speicher(const std::string& wurzel) {
    const auto text = inhalt(wurzel + "/proc/meminfo");
    if (!text) return std::nullopt;
    return kb_zeile(*text, "MemAvailable");
}

std::optional<std::uint64_t> cgroup_speichergrenze(const std::string& wurzel) {
    return kleinster_in_cgroups(wurzel, grenze_in);
}

std::optional<std::uint64_t> cgroup_frei(const std::string& wurzel) {
    return kleinster_in_cgroups(wurzel, frei_in);
}

std::optional<std::uint64_t> eigener_speicher(const std::string& wurzel) {
    const auto text = inhalt(wurzel + "/proc/self/status");
    if (!text) return std::nullopt;
    return kb_zeile(*text, "VmRSS");
}

std::uint64_t threads_moeglich(std::size_t stapel, const std::string& wurzel) {
    std::uint64_t n = std::numeric_limits<std::uint64_t>::max();
    // threads-max counts every thread of the system; /proc/loadavg tells how many there are.
    if (const auto text = inhalt(wurzel + "/proc/sys/kernel/threads-max")) {
        if (const auto max = zahl(*text)) {
            std::uint64_t laufend = 0;
            if (const auto last = inhalt(wurzel + "/proc/loadavg")) {
                const std::size_t s = last->find('/');
                if (s != std::string::npos)
                    laufend = zahl(std::string_view(*last).substr(s + 1)).value_or(0);
            }
            n = std::min(n, *max > laufend ? *max - laufend : 0);
        }
    }
    // The kernel does not hold root to RLIMIT_NPROC.
    rlimit r{};
    if (::getuid() != 0 && ::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        n = std::min<std::uint64_t>(n, r.rlim_cur);
    if (const auto text = inhalt(wurzel + "/proc/sys/vm/max_map_count")) {
        if (const auto max = zahl(*text)) {
            std::uint64_t karten = 0;
            if (const auto maps = inhalt(wurzel + "/proc/self/maps"))
                karten = static_cast<std::uint64_t>(std::count(maps->begin(), maps->end(), '\n'));
            n = std::min(n, *max > karten ? (*max - karten) / 2 : 0);
        }
    }
    if (::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY && stapel > 0) {
        std::uint64_t belegt = 0;
        if (const auto status = inhalt(wurzel + "/proc/self/status"))
            belegt = kb_zeile(*status, "VmSize").value_or(0);
        const std::uint64_t frei = r.rlim_cur > belegt ? r.rlim_cur - belegt : 0;
        n = std::min<std::uint64_t>(
            n, frei / (stapel + static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))));
    }
    return n;
}

struct Threadgruppe::Tor {
    enum : int { warten, arbeiten, enden };
    std::atomic<int> zustand{warten};
    std::function<void()> vorbereitung, arbeit;
};

Threadgruppe::Threadgruppe() : tor_(std::make_unique<Tor>()) {}

std::expected<std::unique_ptr<Threadgruppe>, Fehler> Threadgruppe::starten(
    std::uint64_t anzahl, std::size_t stapel, std::function<void()> vorbereitung) {
    int fehler = 0;
    try {
        auto gruppe = std::unique_ptr<Threadgruppe>(new Threadgruppe());
        gruppe->tor_->vorbereitung = std::move(vorbereitung);
        gruppe->threads_.reserve(static_cast<std::size_t>(anzahl));
        pthread_attr_t attr;
        if ((fehler = ::pthread_attr_init(&attr)) == 0) {
            if (stapel > 0) fehler = ::pthread_attr_setstacksize(&attr, stapel);
            const auto lauf = [](void* t) -> void* {
                Tor& tor = *static_cast<Tor*>(t);
                if (tor.vorbereitung) tor.vorbereitung();
                int z = tor.zustand.load(std::memory_order_acquire);
                for (; z == Tor::warten; z = tor.zustand.load(std::memory_order_acquire))
                    tor.zustand.wait(Tor::warten, std::memory_order_acquire);
                if (z == Tor::arbeiten) tor.arbeit();
                return nullptr;
            };
            while (fehler == 0 && gruppe->threads_.size() < anzahl) {
                pthread_t t;
                fehler = ::pthread_create(&t, &attr, lauf, gruppe->tor_.get());
                if (fehler == 0) gruppe->threads_.push_back(t);
            }
            ::pthread_attr_destroy(&attr);
        }
        if (fehler == 0) return gruppe;
    } catch (const std::bad_alloc&) {
        fehler = ENOMEM;
    }
    return std::unexpected(Fehler::system(fehler));
}

void Threadgruppe::arbeiten(std::function<void()> arbeit) {
    tor_->arbeit = std::move(arbeit);
    tor_->zustand.store(Tor::arbeiten, std::memory_order_release);
    tor_->zustand.notify_all();
}

Threadgruppe::~Threadgruppe() {
    int erwartet = Tor::warten;
    if (tor_->zustand.compare_exchange_strong(erwartet, Tor::enden, std::memory_order_release))
        tor_->zustand.notify_all();
    for (const pthread_t t : threads_) ::pthread_join(t, nullptr);
}

} // namespace plattform
