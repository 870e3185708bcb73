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
#include "budget.h"
#include "jpeg/jpeg.h"
#include "plattform/speicher.h"
#include "prozess.h"

namespace {

using auftrag::Speicherbudget;
using namespace std::chrono_literals;

// A budget with only the system's available memory to go by, which stays at `frei`.
Speicherbudget weich(std::uint64_t frei) {
    return Speicherbudget(std::nullopt, [frei] { return std::optional<std::uint64_t>(frei); });
}

TEST(Speicherbudget, ZulassungUndAlleinRegel) {
    Speicherbudget b = weich(100);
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

// Under a hard limit a need beyond it is refused at once, even with nothing in flight, and an
// unknown need takes the whole limit; what fits waits for its turn as under the soft one.
TEST(Speicherbudget, HarteGrenzeWeistZurueck) {
    std::atomic<std::uint64_t> frei{1000};
    Speicherbudget b(100, [&] { return std::optional<std::uint64_t>(frei.load()); });
    EXPECT_FALSE(b.belegen(101));
    EXPECT_FALSE(b.versuchen(101));
    EXPECT_EQ(b.belegt(), 0u);
    EXPECT_TRUE(b.belegen(100));
    EXPECT_FALSE(b.versuchen(1));
    b.freigeben(100);
    EXPECT_TRUE(b.belegen(UINT64_MAX));
    EXPECT_EQ(b.belegt(), 100u);
    EXPECT_FALSE(b.versuchen(1));
    b.freigeben(UINT64_MAX);
    // The available memory is read at every admission: when it falls below what is held, only
    // a photo on its own is let in.
    EXPECT_TRUE(b.versuchen(30));
    frei = 50;
    EXPECT_TRUE(b.versuchen(20));
    EXPECT_FALSE(b.versuchen(1));
    frei = 1000;
    EXPECT_TRUE(b.versuchen(50));
    b.freigeben(30);
    b.freigeben(20);
    b.freigeben(50);
    EXPECT_EQ(b.belegt(), 0u);
}

TEST(Speicherbudget, WartetBisFreigegeben) {
    Speicherbudget b = weich(100);
    ASSERT_TRUE(b.belegen(70));
    std::atomic<bool> zugelassen{false};
    std::thread t([&] {
        EXPECT_TRUE(b.belegen(50));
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
    Speicherbudget b = weich(BUDGET);
    std::atomic<std::uint64_t> im_flug{0}, belegt{0};
    std::atomic<int> verstoesse{0}, fertig{0};
    std::vector<std::thread> arbeiter;
    for (int k = 0; k < 8; ++k) {
        arbeiter.emplace_back([&, k] {
            std::mt19937 zufall(static_cast<unsigned>(k));
            for (int i = 0; i < 300; ++i) {
                const std::uint64_t bedarf = zufall() % 10 == 0 ? 1500 : zufall() % 600;
                EXPECT_TRUE(b.belegen(bedarf));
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
    auto klein =
        jpeg::schreiben(bild::Ansicht(pixel, 16, 16, bild::kanaele(grau)), jpeg::Kodierung{}, {});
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

// The need an entry's headers give: decoded size times the factor for the job's sizes and the
// source's sampling, plus the file and the fixed part; the file alone where nothing is decoded.
std::uint64_t erwartet(std::size_t breite, std::size_t hoehe, bool grau, double faktor,
                       std::uint64_t datei) {
    const std::uint64_t dekodiert = std::uint64_t{breite} * hoehe * (grau ? 1 : 3);
    return static_cast<std::uint64_t>(static_cast<long double>(dekodiert) * faktor) + datei +
           (16u << 20);
}

std::uint64_t dateigroesse(const std::string& pfad) {
    struct stat st {};
    EXPECT_EQ(::stat(pfad.c_str(), &st), 0) << pfad;
    return static_cast<std::uint64_t>(st.st_size);
}

TEST(Speicherbedarf, AusDenKoepfen) {
    testhilfe::TempOrdner t;
    auftrag::Auftrag a;
    const std::vector<groesse::Groesse> voll = {{"", groesse::Grenze::voll, 0, {}}};
    const std::vector<groesse::Groesse> klein = {{"", groesse::Grenze::lange_kante, 64, {}}};
    const auto bedarf = [&](const std::string& name, const std::vector<groesse::Groesse>& g = {
                                                         {"", groesse::Grenze::voll, 0, {}}}) {
        return auftrag::speicherbedarf(a, auftrag::Eintrag{t / name, name, t.pfad()}, g);
    };
    datei(t / "farbe.jpg", gross_erklaert(21000, 21000, false));
    datei(t / "grau.jpg", gross_erklaert(3000, 2000, true));
    // Headers beyond the first read: 300 KB of metadata before the frame.
    datei(t / "viel_meta.jpg", gross_erklaert(4000, 3000, false, 300000));
    datei(t / "riesig.jpg", gross_erklaert(30000, 30000, false));
    testhilfe::schreiben(t / "kein.jpg", std::string(5000, 'x'));

    // 4:2:0 colour (the small encode's default): coefficients as large as the pixels.
    const auto farbe = bedarf("farbe.jpg");
    ASSERT_TRUE(farbe.kopf);
    EXPECT_EQ(farbe.kopf->kopf.breite, 21000u);
    EXPECT_EQ(farbe.kopf->laenge, dateigroesse(t / "farbe.jpg"));
    EXPECT_EQ(farbe.dekodiert, 21000ull * 21000 * 3);
    EXPECT_EQ(farbe.bytes, erwartet(21000, 21000, false, 2.25, dateigroesse(t / "farbe.jpg")));
    // Only a small output of a sequential source: the pixels and a little.
    EXPECT_EQ(bedarf("farbe.jpg", klein).bytes,
              erwartet(21000, 21000, false, 1.4, dateigroesse(t / "farbe.jpg")));
    // Gray: two bytes of coefficients per pixel.
    EXPECT_EQ(bedarf("grau.jpg").bytes,
              erwartet(3000, 2000, true, 3.25, dateigroesse(t / "grau.jpg")));
    const auto meta = bedarf("viel_meta.jpg");
    EXPECT_EQ(meta.bytes, erwartet(4000, 3000, false, 2.25, dateigroesse(t / "viel_meta.jpg")));
    EXPECT_GT(meta.kopf->laenge, 300000u);
    // Beyond the pixel bound and no JPEG at all: read whole, never decoded.
    EXPECT_EQ(bedarf("riesig.jpg").bytes, dateigroesse(t / "riesig.jpg"));
    EXPECT_EQ(bedarf("riesig.jpg").dekodiert, 0u);
    EXPECT_EQ(bedarf("kein.jpg").bytes, 5000u);
    EXPECT_FALSE(bedarf("kein.jpg").kopf);
    EXPECT_EQ(bedarf("fehlt.jpg").bytes, 0u);
    // A file larger than what could ever be admitted is not read.
    const auto gross = auftrag::speicherbedarf(
        a, auftrag::Eintrag{t / "farbe.jpg", "farbe.jpg", t.pfad()}, voll, 100);
    EXPECT_EQ(gross.bytes, dateigroesse(t / "farbe.jpg"));
    EXPECT_FALSE(gross.kopf);

    // The converted file is the one read; a FIFO there is not waited for.
    ASSERT_EQ(::mkfifo((t / "fifo.jpg").c_str(), 0600), 0);
    a.ersatz[auftrag::pfad_komponenten(t / "bild.heic")] = t / "grau.jpg";
    a.ersatz[auftrag::pfad_komponenten(t / "rohr.heic")] = t / "fifo.jpg";
    EXPECT_EQ(bedarf("bild.heic").bytes,
              erwartet(3000, 2000, true, 3.25, dateigroesse(t / "grau.jpg")));
    EXPECT_EQ(bedarf("rohr.heic").bytes, 0u);
}

// The pipeline takes over the headers the runner read when the file still starts with the same
// bytes, and reads them itself when it does not.
TEST(Speicherbedarf, PipelineUebernimmtDieKoepfe) {
    const std::vector<std::uint8_t> b = gross_erklaert(640, 480, false);
    auftrag::Kopfbefund befund{jpeg::Kopf{}, b.size(), auftrag::pruefsumme(b)};
    EXPECT_EQ(auftrag::pruefsumme(b), befund.pruefsumme);
    std::vector<std::uint8_t> anders = b;
    anders.back() ^= 1;
    EXPECT_NE(auftrag::pruefsumme(anders), befund.pruefsumme);
    EXPECT_NE(auftrag::pruefsumme({}), auftrag::pruefsumme(std::vector<std::uint8_t>{0}));
}

// The fingerprint reads whole words in lanes and the bytes after the last word on their own: a
// change of any one byte, at every place of the word and lane layout, and a zero byte more at
// the end are all seen.
TEST(Speicherbedarf, PruefsummeSiehtJedesByte) {
    for (const std::size_t n : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 63u, 64u, 65u, 100u}) {
        std::vector<std::uint8_t> b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::uint64_t vorher = auftrag::pruefsumme(b);
        for (std::size_t i = 0; i < n; ++i) {
            for (const std::uint8_t bit : {0x01, 0x80}) {
                b[i] ^= bit;
                EXPECT_NE(auftrag::pruefsumme(b), vorher) << n << " bytes, byte " << i;
                b[i] ^= bit;
            }
        }
        b.push_back(0);
        EXPECT_NE(auftrag::pruefsumme(b), vorher) << n << " bytes and a zero byte";
    }
}

// Photos at full size under a hard limit of 3 GiB, their need read from their headers: how many
// of four the budget lets run at once. 484 megapixels never fit and are refused; 441 run
// alone, 225 two at a time, 144 three, 81 all four.
TEST(Speicherbudget, VierGrosseQuellenUnter3GiB) {
    testhilfe::TempOrdner t;
    const struct {
        std::size_t kante;
        int zugleich;
    } faelle[] = {{22000, 0}, {21000, 1}, {15000, 2}, {12000, 3}, {9000, 4}};
    for (const auto& f : faelle) {
        const std::string name = std::to_string(f.kante) + ".jpg";
        datei(t / name, gross_erklaert(f.kante, f.kante, false));
        const std::uint64_t bedarf =
            auftrag::speicherbedarf(auftrag::Auftrag{}, auftrag::Eintrag{t / name, name, t.pfad()},
                                    {{"", groesse::Grenze::voll, 0, {}}})
                .bytes;
        Speicherbudget b(3ull << 30, {});
        int zugelassen = 0;
        for (int k = 0; k < 4; ++k) zugelassen += b.versuchen(bedarf) ? 1 : 0;
        EXPECT_EQ(zugelassen, f.zugleich) << f.kante;
        if (f.zugleich == 0) {
            EXPECT_FALSE(b.belegen(bedarf)) << "refused, never waits";
        }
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
                                      auftrag::Eintrag{t / "a.jpg", "a.jpg", t.pfad()},
                                      {{"", groesse::Grenze::voll, 0, {}}})
                  .dekodiert,
              640ull * 480 * 3);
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
    // No usage to read: the whole limit is free.
    EXPECT_EQ(plattform::cgroup_frei(s.t.pfad()), 4294967296ull);
    s.datei("/sys/fs/cgroup/user.slice/memory.current", "1073741824\n");
    EXPECT_EQ(plattform::cgroup_frei(s.t.pfad()), 3221225472ull);
    // The tighter room wins, not the tighter limit: 3.5 GiB with 3 GiB used leaves less.
    s.datei("/sys/fs/cgroup/user.slice/job/memory.max", "3758096384\n");
    s.datei("/sys/fs/cgroup/user.slice/job/memory.current", "3221225472\n");
    EXPECT_EQ(plattform::cgroup_speichergrenze(s.t.pfad()), 3758096384ull);
    EXPECT_EQ(plattform::cgroup_frei(s.t.pfad()), 536870912ull);
    // More used than the limit (the kernel reclaims late): nothing is free.
    s.datei("/sys/fs/cgroup/user.slice/job/memory.current", "4000000000\n");
    EXPECT_EQ(plattform::cgroup_frei(s.t.pfad()), 0u);
    s.datei("/proc/self/status", "Name:\tquorvanta-kern\nVmRSS:\t   35840 kB\n");
    EXPECT_EQ(plattform::eigener_speicher(s.t.pfad()), 35840ull * 1024);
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
    s.datei("/sys/fs/cgroup/mem ory/memory.usage_in_bytes", "73741824\n");
    EXPECT_EQ(plattform::cgroup_speichergrenze(s.t.pfad()), 1073741824ull);
    EXPECT_EQ(plattform::cgroup_frei(s.t.pfad()), 1000000000ull);
    s.datei("/sys/fs/cgroup/mem ory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(plattform::cgroup_speichergrenze(s.t.pfad()), std::nullopt);
    EXPECT_EQ(plattform::cgroup_frei(s.t.pfad()), std::nullopt);
    // Nothing readable: no figure at all.
    System leer;
    EXPECT_EQ(plattform::cgroup_frei(leer.t.pfad()), std::nullopt);
    EXPECT_EQ(plattform::verfuegbarer_speicher(leer.t.pfad()), std::nullopt);
    EXPECT_EQ(plattform::eigener_speicher(leer.t.pfad()), std::nullopt);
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
            ASSERT_TRUE(g) << plattform::fehlertext(g.error());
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
    EXPECT_FALSE(plattform::fehlertext(zu_gross.error()).empty());
}

} // namespace
