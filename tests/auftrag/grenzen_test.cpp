// End to end on the real program at the machine's limits: huge declared sources in a
// memory-limited cgroup, worker counts the kernel can or cannot run, a full output device.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "jpeg/jpeg.h"
#include "plattform/sanitizer.h"
#include "prozess.h"

namespace {

namespace fs = std::filesystem;

std::string datei_text(const std::string& pfad) {
    std::ifstream ein(pfad);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
}

bool schreiben_in(const std::string& pfad, const std::string& wert) {
    const int fd = ::open(pfad.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool gut = ::write(fd, wert.data(), wert.size()) == static_cast<ssize_t>(wert.size());
    ::close(fd);
    return gut;
}

// A child of this process's own cgroup for one controller, with one limit set (cgroup v2 where
// the controller is enabled there, else v1); removed again at the end.
class Cgroup {
public:
    static std::unique_ptr<Cgroup> machen(const std::string& controller,
                                          const std::string& datei_v2, const std::string& datei_v1,
                                          const std::string& wert) {
        const std::string gruppen = datei_text("/proc/self/cgroup");
        const std::string mounts = datei_text("/proc/self/mountinfo");
        for (const bool v2 : {true, false}) {
            std::string eigen;
            std::istringstream g(gruppen);
            for (std::string zeile; std::getline(g, zeile);) {
                const auto a = zeile.find(':'), b = zeile.find(':', a + 1);
                const std::string liste = "," + zeile.substr(a + 1, b - a - 1) + ",";
                if (v2 ? zeile.starts_with("0::")
                       : liste.find("," + controller + ",") != std::string::npos)
                    eigen = zeile.substr(b + 1);
            }
            if (eigen.empty()) continue;
            std::istringstream m(mounts);
            for (std::string zeile; std::getline(m, zeile);) {
                const auto strich = zeile.find(" - ");
                if (strich == std::string::npos) continue;
                std::istringstream vorn(zeile.substr(0, strich)), hinten(zeile.substr(strich + 3));
                std::string id, eltern, geraet, wurzel, punkt, typ, quelle, optionen;
                vorn >> id >> eltern >> geraet >> wurzel >> punkt;
                hinten >> typ >> quelle >> optionen;
                if (wurzel != "/" || punkt.find('\\') != std::string::npos) continue;
                if (v2 ? typ != "cgroup2"
                       : (typ != "cgroup" ||
                          ("," + optionen + ",").find("," + controller + ",") == std::string::npos))
                    continue;
                const std::string pfad =
                    punkt + (eigen == "/" ? "" : eigen) + "/qk-test-" + std::to_string(::getpid());
                if (::mkdir(pfad.c_str(), 0755) != 0) continue;
                auto c = std::unique_ptr<Cgroup>(new Cgroup(pfad));
                if (schreiben_in(pfad + "/" + (v2 ? datei_v2 : datei_v1), wert)) return c;
            }
        }
        return nullptr;
    }
    ~Cgroup() { ::rmdir(pfad_.c_str()); }
    Cgroup(const Cgroup&) = delete;
    Cgroup& operator=(const Cgroup&) = delete;

    // The program inside the cgroup: a shell moves itself in, then becomes the program.
    testhilfe::Lauf starten(const std::vector<std::string>& argumente,
                            const std::string& eingabe = {}) const {
        std::vector<std::string> aufruf = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"",
                                           pfad_ + "/cgroup.procs"};
        aufruf.insert(aufruf.end(), argumente.begin(), argumente.end());
        return testhilfe::starten(aufruf, eingabe);
    }

private:
    explicit Cgroup(std::string pfad) : pfad_(std::move(pfad)) {}
    std::string pfad_;
};

// A small JPEG whose frame declares breite x hoehe: one block row is encoded, the decoder fills
// in the rest, so the whole frame is decoded into memory.
std::string gross_erklaert(std::size_t breite, std::size_t hoehe) {
    const std::vector<std::uint8_t> pixel(16 * 16 * 3, 128);
    const auto b = jpeg::schreiben(pixel, 16, 16, false, jpeg::Kodierung{}, {});
    EXPECT_TRUE(b);
    std::string s = b ? std::string(b->begin(), b->end()) : std::string();
    for (std::size_t i = 2; i + 9 < s.size();) {
        const auto m = static_cast<std::uint8_t>(s[i + 1]);
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            s[i + 5] = static_cast<char>(hoehe >> 8);
            s[i + 6] = static_cast<char>(hoehe & 0xFF);
            s[i + 7] = static_cast<char>(breite >> 8);
            s[i + 8] = static_cast<char>(breite & 0xFF);
            break;
        }
        i += 2 + (static_cast<std::size_t>(static_cast<std::uint8_t>(s[i + 2])) << 8 |
                  static_cast<std::uint8_t>(s[i + 3]));
    }
    return s;
}

std::size_t zaehlen(const std::string& text, const std::string& teil) {
    std::size_t n = 0;
    for (std::size_t i = text.find(teil); i != std::string::npos; i = text.find(teil, i + 1)) ++n;
    return n;
}

// Four sources that each decode to more than half of the cgroup's limit, at four workers:
// without the budget they are decoded at once and the kernel kills the job.
void vier_riesige_quellen(std::size_t kante, std::uint64_t grenze) {
    const auto cgroup =
        Cgroup::machen("memory", "memory.max", "memory.limit_in_bytes", std::to_string(grenze));
    if (!cgroup) GTEST_SKIP() << "no memory cgroup can be made here";
    testhilfe::TempOrdner t;
    const std::string quelle = gross_erklaert(kante, kante);
    for (int k = 1; k <= 4; ++k)
        testhilfe::schreiben(t / ("p/gross" + std::to_string(k) + ".jpg"), quelle);
    const std::string job = R"({"quellen":[")" + (t / "p") +
                            R"("],"ziel":{"art":"ordner","ordner":")" + (t / "aus") +
                            R"("},"groessen":[{"grenze":"lange_kante","px":64}],"gleichzeitig":4})";
    std::vector<std::string> aufruf = {QK_PROGRAMM, "auftrag", "-"};
#if defined(QK_ADDRESS_SANITIZER)
    // ASan holds freed memory back to catch late uses, 256 MB by default; under this limit it
    // would count against the job, so the program keeps a small quarantine here.
    const char* optionen = std::getenv("ASAN_OPTIONS");
    aufruf.insert(aufruf.begin(),
                  {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (optionen ? optionen : "") +
                                       ":quarantine_size_mb=16"});
#endif
    const auto lauf = cgroup->starten(aufruf, job);
    EXPECT_EQ(lauf.status, 0) << lauf.fehler;
    EXPECT_EQ(zaehlen(lauf.aus, R"("status":"kleiner")"), 4u) << lauf.aus;
    EXPECT_NE(lauf.aus.find(R"({"ereignis":"ende","fehler":0,"kleiner":4,)"), std::string::npos)
        << lauf.aus;
}

// 36 megapixels each: alone one peaks near 110 MB, any two at once pass the limit, and each
// needs 650 MB by the budget's reckoning, so the budget lets them run only one at a time.
// Without the budget the kernel kills the job here. Photos of 441 megapixels under 3 GiB stand
// in a like ratio; their admission is checked with those numbers beside the budget's tests.
TEST(Grenzen, SpeicherbegrenzteCgroupMitRiesigenQuellen) {
    vier_riesige_quellen(6000, 192ull << 20);
}

std::string job_mit(const std::string& gleichzeitig) {
    return R"({"quellen":[],"gleichzeitig":)" + gleichzeitig + "}";
}

// The guard refuses only what the kernel cannot run, and the threads started for the pool are
// its workers: hundreds of them, far beyond the processors, take a job to its end. (That the
// guard lets through more threads than physical memory divided by the stack size is checked on
// its figure, beside the budget's tests.)
TEST(Grenzen, ArbeiterzahlNachKernelgrenzen) {
    testhilfe::TempOrdner t;
    const std::string quelle = gross_erklaert(640, 480);
    for (int k = 1; k <= 3; ++k)
        testhilfe::schreiben(t / ("p/bild" + std::to_string(k) + ".jpg"), quelle);
    const std::string job =
        R"({"quellen":[")" + (t / "p") + R"("],"ziel":{"art":"ordner","ordner":")" + (t / "aus") +
        R"("},"groessen":[{"grenze":"lange_kante","px":64}],"gleichzeitig":256})";
    const auto viele = testhilfe::starten({QK_PROGRAMM, "auftrag", "-"}, job);
    EXPECT_EQ(viele.status, 0) << viele.fehler;
    EXPECT_EQ(zaehlen(viele.aus, R"({"ereignis":"datei")"), 3u) << viele.aus;
    EXPECT_NE(viele.aus.find(R"({"ereignis":"ende","fehler":0,)"), std::string::npos) << viele.aus;

    for (const char* absurd : {"18446744073709551615", "1000000000"}) {
        const auto l = testhilfe::starten({QK_PROGRAMM, "auftrag", "-"}, job_mit(absurd));
        EXPECT_EQ(l.status, 101);
        EXPECT_EQ(l.fehler,
                  std::string("Pool: Resource temporarily unavailable (") + absurd + " Threads)\n");
        EXPECT_EQ(l.aus, "{\"ereignis\":\"start\",\"gesamt\":0,\"version\":\"1.0.3\"}\n");
    }
}

// A count within the kernel's limits that still cannot be started (here: the cgroup allows 40
// tasks) stops in order instead of aborting inside the thread library.
TEST(Grenzen, ThreadstartScheitertGeordnet) {
    const auto cgroup = Cgroup::machen("pids", "pids.max", "pids.max", "40");
    if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here";
    const auto l = cgroup->starten({QK_PROGRAMM, "auftrag", "-"}, job_mit("100"));
    EXPECT_EQ(l.status, 101);
    EXPECT_EQ(l.fehler, "Pool: Resource temporarily unavailable (100 Threads)\n");
    EXPECT_EQ(l.aus, "{\"ereignis\":\"start\",\"gesamt\":0,\"version\":\"1.0.3\"}\n");
}

// The output stop names the real error of the write.
TEST(Grenzen, AusgabeStoppMitEchtemFehler) {
    const std::vector<std::string> aufrufe[] = {
        {"/bin/sh", "-c", "exec \"$0\" auftrag - > /dev/full", QK_PROGRAMM},
        {"/bin/sh", "-c", "exec \"$0\" version > /dev/full", QK_PROGRAMM},
    };
    for (const auto& aufruf : aufrufe) {
        const auto l = testhilfe::starten(aufruf, "{\"quellen\":");
        EXPECT_EQ(l.status, 101) << aufruf[2];
        EXPECT_EQ(l.fehler, "Ausgabe: No space left on device\n") << aufruf[2];
    }
}

} // namespace
