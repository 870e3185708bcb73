// The job's memory budget: admission with plain numbers, the need read from a photo's headers,
// and the limits read from /proc and the cgroup files (laid out in a test folder).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "auftrag/lauf.h"
#include "jpeg/jpeg.h"
#include "plattform/speicher.h"
#include "prozess.h"

namespace {

using auftrag::Speicherbudget;
using namespace std::chrono_literals;

TEST(Speicherbudget, ZulassungUndAlleinRegel) {
    Speicherbudget b(100);
    EXPECT_TRUE(b.versuchen(60));
    EXPECT_TRUE(b.versuchen(40)); // exactly the budget
    EXPECT_FALSE(b.versuchen(1));
    b.freigeben(60);
    EXPECT_FALSE(b.versuchen(61));
    EXPECT_TRUE(b.versuchen(60));
    b.freigeben(60);
    b.freigeben(40);
    EXPECT_EQ(b.belegt(), 0u);

    // Larger than the whole budget: admitted only when nothing is in flight, then alone.
    EXPECT_TRUE(b.versuchen(500));
    EXPECT_FALSE(b.versuchen(0));
    EXPECT_FALSE(b.versuchen(1));
    b.freigeben(500);
    EXPECT_TRUE(b.versuchen(1));
    EXPECT_FALSE(b.versuchen(UINT64_MAX));
    b.freigeben(1);
    EXPECT_TRUE(b.versuchen(UINT64_MAX));
    b.freigeben(UINT64_MAX);
}

TEST(Speicherbudget, WartetBisFreigegeben) {
    Speicherbudget b(100);
    b.belegen(70);
    std::atomic<bool> zugelassen{false};
    std::thread t([&] {
        b.belegen(50);
        zugelassen = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(zugelassen);
    b.freigeben(70);
    t.join();
    EXPECT_TRUE(zugelassen);
    EXPECT_EQ(b.belegt(), 50u);
    b.freigeben(50);
}

// Many workers with needs of every size, some beyond the budget: all finish, and the budget is
// exceeded only by a photo running alone.
TEST(Speicherbudget, VieleArbeiterOhneVerklemmung) {
    constexpr std::uint64_t BUDGET = 1000;
    Speicherbudget b(BUDGET);
    std::atomic<std::uint64_t> im_flug{0}, belegt{0};
    std::atomic<int> verstoesse{0}, fertig{0};
    std::vector<std::thread> arbeiter;
    for (int k = 0; k < 8; ++k) {
        arbeiter.emplace_back([&, k] {
            std::mt19937 zufall(static_cast<unsigned>(k));
            for (int i = 0; i < 300; ++i) {
                const std::uint64_t bedarf = zufall() % 10 == 0 ? 1500 : zufall() % 600;
                b.belegen(bedarf);
                const std::uint64_t n = ++im_flug;
                const std::uint64_t summe = belegt += bedarf;
                if (summe > BUDGET && n > 1) ++verstoesse;
                std::this_thread::yield();
                belegt -= bedarf;
                --im_flug;
                b.freigeben(bedarf);
            }
            ++fertig;
        });
    }
    for (auto& t : arbeiter) t.join();
    EXPECT_EQ(fertig, 8);
    EXPECT_EQ(verstoesse, 0);
    EXPECT_EQ(b.belegt(), 0u);
}

// A small JPEG whose frame header declares `breite` x `hoehe`: its one encoded block row decodes,
// the rest is filled in by the decoder. `vorne` adds an APP segment of that many bytes before
// the frame.
std::vector<std::uint8_t> gross_erklaert(std::size_t breite, std::size_t hoehe, bool grau,
                                         std::size_t vorne = 0) {
    const std::vector<std::uint8_t> pixel(16 * 16 * (grau ? 1 : 3), 128);
    auto klein = jpeg::schreiben(pixel, 16, 16, grau, jpeg::Kodierung{}, {});
    EXPECT_TRUE(klein);
    std::vector<std::uint8_t> b = klein.value_or(std::vector<std::uint8_t>{});
    for (std::size_t i = 2; i + 9 < b.size();) {
        const std::uint8_t m = b[i + 1];
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            b[i + 5] = static_cast<std::uint8_t>(hoehe >> 8);
            b[i + 6] = static_cast<std::uint8_t>(hoehe);
            b[i + 7] = static_cast<std::uint8_t>(breite >> 8);
            b[i + 8] = static_cast<std::uint8_t>(breite);
            break;
        }
        i += 2 + (static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3]);
    }
    std::vector<std::uint8_t> aus(b.begin(), b.begin() + 2);
    for (std::size_t rest = vorne; rest > 0;) {
        const std::size_t n = std::min<std::size_t>(rest, 65533);
        aus.insert(aus.end(), {0xFF, 0xE9, static_cast<std::uint8_t>((n + 2) >> 8),
                               static_cast<std::uint8_t>(n + 2)});
        aus.insert(aus.end(), n, 'x');
        rest -= n;
    }
    aus.insert(aus.end(), b.begin() + 2, b.end());
    return aus;
}

void datei(const std::string& pfad, const std::vector<std::uint8_t>& b) {
    testhilfe::schreiben(pfad, std::string(b.begin(), b.end()));
}

TEST(Speicherbedarf, AusDenKoepfen) {
    testhilfe::TempOrdner t;
    auftrag::Auftrag a;
    const auto bedarf = [&](const std::string& name) {
        return auftrag::speicherbedarf(a, auftrag::Eintrag{t / name, name, t.pfad()});
    };
    datei(t / "farbe.jpg", gross_erklaert(21000, 21000, false));
    datei(t / "grau.jpg", gross_erklaert(3000, 2000, true));
    // Headers beyond the first read: 300 KB of metadata before the frame.
    datei(t / "viel_meta.jpg", gross_erklaert(4000, 3000, false, 300000));
    testhilfe::schreiben(t / "kein.jpg", std::string(5000, 'x'));
    EXPECT_EQ(bedarf("farbe.jpg"), 21000ull * 21000 * 3 * auftrag::SPITZENFAKTOR);
    EXPECT_EQ(bedarf("grau.jpg"), 3000ull * 2000 * auftrag::SPITZENFAKTOR);
    EXPECT_EQ(bedarf("viel_meta.jpg"), 4000ull * 3000 * 3 * auftrag::SPITZENFAKTOR);
    EXPECT_EQ(bedarf("kein.jpg"), 5000u); // read whole, never decoded
    EXPECT_EQ(bedarf("fehlt.jpg"), 0u);

    // The converted file is the one read; a FIFO there is not waited for.
    ASSERT_EQ(::mkfifo((t / "fifo.jpg").c_str(), 0600), 0);
    a.ersatz[auftrag::pfad_komponenten(t / "bild.heic")] = t / "grau.jpg";
    a.ersatz[auftrag::pfad_komponenten(t / "rohr.heic")] = t / "fifo.jpg";
    EXPECT_EQ(bedarf("bild.heic"), 3000ull * 2000 * auftrag::SPITZENFAKTOR);
    EXPECT_EQ(bedarf("rohr.heic"), 0u);
}

// Photos at full scale under a 3 GiB limit, their need read from their headers: how many of
// four the budget lets run at once. 441 megapixels need 5.3 GB each and run alone; so do 144
// megapixels (1.7 GB, two would pass the limit); 81 megapixels run three at a time.
TEST(Speicherbudget, VierGrosseQuellenUnter3GiB) {
    static_assert(auftrag::SPITZENFAKTOR == 4, "the sizes below sit at this factor's boundaries");
    testhilfe::TempOrdner t;
    const struct {
        std::size_t kante;
        int zugleich;
    } faelle[] = {{21000, 1}, {12000, 1}, {9000, 3}, {4000, 4}};
    for (const auto& f : faelle) {
        const std::string name = std::to_string(f.kante) + ".jpg";
        datei(t / name, gross_erklaert(f.kante, f.kante, false));
        const std::uint64_t bedarf =
            auftrag::speicherbedarf(auftrag::Auftrag{}, auftrag::Eintrag{t / name, name, t.pfad()});
        EXPECT_EQ(bedarf, std::uint64_t{f.kante} * f.kante * 3 * auftrag::SPITZENFAKTOR);
        Speicherbudget b(3ull << 30);
        int zugelassen = 0;
        for (int k = 0; k < 4; ++k) zugelassen += b.versuchen(bedarf) ? 1 : 0;
        EXPECT_EQ(zugelassen, f.zugleich) << f.kante;
        for (int k = 0; k < zugelassen; ++k) b.freigeben(bedarf);
        EXPECT_EQ(b.belegt(), 0u);
    }
}

TEST(Speicherbedarf, LaesstZugriffszeitStehen) {
    testhilfe::TempOrdner t;
    datei(t / "a.jpg", gross_erklaert(640, 480, false));
    const timespec zeiten[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "a.jpg").c_str(), zeiten, 0), 0);
    EXPECT_EQ(auftrag::speicherbedarf(auftrag::Auftrag{},
                                      auftrag::Eintrag{t / "a.jpg", "a.jpg", t.pfad()}),
              640ull * 480 * 3 * auftrag::SPITZENFAKTOR);
    struct stat st {};
    ASSERT_EQ(::stat((t / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
}

// ---- the system's limits, from files laid out as the kernel shows them ---------------------

struct System {
    testhilfe::TempOrdner t;
    void datei(const std::string& pfad, const std::string& inhalt) {
        testhilfe::schreiben(t.pfad() + pfad, inhalt);
    }
};

TEST(Speichergrenzen, MeminfoUndCgroupV2MitVorfahren) {
    System s;
    s.datei("/proc/meminfo",
            "MemTotal:       24681472 kB\nMemFree:  100 kB\nMemAvailable:   8388608 kB\n");
    s.datei("/proc/self/cgroup", "0::/user.slice/job\n");
    s.datei("/proc/self/mountinfo",
            "22 1 0:21 / /proc rw - proc proc rw\n"
            "31 22 0:28 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
    s.datei("/sys/fs/cgroup/user.slice/job/memory.max", "max\n");
    s.datei("/sys/fs/cgroup/user.slice/memory.max", "4294967296\n");
    EXPECT_EQ(plattform::verfuegbarer_speicher(s.t.pfad()), 8388608ull * 1024);
    EXPECT_EQ(plattform::cgroup_speichergrenze(s.t.pfad()), 4294967296ull);
    EXPECT_EQ(plattform::speicherbudget(s.t.pfad()), 4294967296ull);
    s.datei("/sys/fs/cgroup/user.slice/job/memory.max", "3221225472\n");
    EXPECT_EQ(plattform::speicherbudget(s.t.pfad()), 3221225472ull);
    s.datei("/proc/meminfo", "MemAvailable:   1048576 kB\n");
    EXPECT_EQ(plattform::speicherbudget(s.t.pfad()), 1073741824ull);
}

TEST(Speichergrenzen, CgroupV1UndEingehaengteTeilbaeume) {
    System s;
    s.datei("/proc/meminfo", "MemAvailable:   8388608 kB\n");
    s.datei("/proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/api/job\n0::/\n");
    // The memory hierarchy is mounted from its folder /api down, under a name with a blank.
    s.datei("/proc/self/mountinfo",
            "35 31 0:32 /api /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n"
            "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
    s.datei("/sys/fs/cgroup/mem ory/job/memory.limit_in_bytes", "9223372036854771712\n");
    s.datei("/sys/fs/cgroup/mem ory/memory.limit_in_bytes", "1073741824\n");
    EXPECT_EQ(plattform::cgroup_speichergrenze(s.t.pfad()), 1073741824ull);
    s.datei("/sys/fs/cgroup/mem ory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(plattform::cgroup_speichergrenze(s.t.pfad()), std::nullopt);
    EXPECT_EQ(plattform::speicherbudget(s.t.pfad()), 8388608ull * 1024);
    // Nothing readable: no budget at all.
    System leer;
    EXPECT_EQ(plattform::speicherbudget(leer.t.pfad()), std::nullopt);
}

TEST(Threadgrenzen, AusDenKernelgrenzen) {
    // RLIMIT_NPROC, which holds for other users, is the process's own and would count too.
    if (::getuid() != 0) GTEST_SKIP() << "needs root, whom RLIMIT_NPROC does not hold";
    System s;
    s.datei("/proc/sys/kernel/threads-max", "192694\n");
    s.datei("/proc/loadavg", "0.50 0.40 0.30 2/694 12345\n");
    s.datei("/proc/sys/vm/max_map_count", "65530\n");
    s.datei("/proc/self/maps", std::string(530, '\n'));
    EXPECT_EQ(plattform::threads_moeglich(8u << 20, s.t.pfad()), (65530u - 530u) / 2);
    s.datei("/proc/sys/kernel/threads-max", "20694\n");
    EXPECT_EQ(plattform::threads_moeglich(8u << 20, s.t.pfad()), 20000u);
    // On this machine: far beyond physical memory divided by the stack size, which the kernel
    // does not hold threads to (their stacks are reserved, not used).
    const auto speicher = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                          static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GT(plattform::threads_moeglich(8u << 20), speicher / (8u << 20));
    EXPECT_GE(plattform::threads_moeglich(8u << 20), 8000u);
}

// The started threads all wait until given work, run it once each, and are ended by the
// group's end whether they were given work or not.
TEST(Threadgrenzen, GruppeHaeltStartetUndBeendet) {
    for (const bool mit_arbeit : {true, false}) {
        std::atomic<int> gelaufen{0};
        {
            auto g = plattform::Threadgruppe::starten(64, 1u << 20);
            ASSERT_TRUE(g) << g.error();
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(gelaufen, 0);
            if (mit_arbeit) (*g)->arbeiten([&] { ++gelaufen; });
        }
        EXPECT_EQ(gelaufen, mit_arbeit ? 64 : 0);
    }
    auto leer = plattform::Threadgruppe::starten(0, 0);
    ASSERT_TRUE(leer);
    (*leer)->arbeiten([] { FAIL(); });

    // A stack no machine can map: the start fails with the system's text, and nothing is left.
    const auto zu_gross = plattform::Threadgruppe::starten(3, std::size_t{1} << 46);
    ASSERT_FALSE(zu_gross);
    EXPECT_FALSE(zu_gross.error().empty());
}

} // namespace
