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
#include "png_datei.h"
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

    // The group's peak usage (v1 `memory.max_usage_in_bytes`, v2 `memory.peak`); none where
    // the kernel keeps none.
    std::optional<std::uint64_t> spitze() const {
        for (const char* name : {"/memory.max_usage_in_bytes", "/memory.peak"}) {
            const std::string text = datei_text(pfad_ + name);
            if (!text.empty()) return std::stoull(text);
        }
        return std::nullopt;
    }

    // How often the kernel's OOM killer struck in the group (v1 `memory.oom_control`, v2
    // `memory.events`); 0 where it does not say.
    std::uint64_t oom_kills() const {
        for (const char* name : {"/memory.oom_control", "/memory.events"}) {
            std::istringstream ein(datei_text(pfad_ + name));
            for (std::string schluessel, wert; ein >> schluessel >> wert;)
                if (schluessel == "oom_kill") return std::stoull(wert);
        }
        return 0;
    }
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
    const auto b =
        jpeg::schreiben(bild::Ansicht(pixel, 16, 16, bild::Kanaele::rgb), jpeg::Kodierung{}, {});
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

// The job command reading its job from standard input.
std::vector<std::string> auftrag_aufruf() {
    std::vector<std::string> aufruf = {QK_PROGRAMM, "auftrag", "-"};
#if defined(QK_ADDRESS_SANITIZER)
    // ASan holds freed memory back to catch late uses, 256 MB by default; under a memory limit
    // it would count against the job, so the program keeps a small quarantine here.
    const char* optionen = std::getenv("ASAN_OPTIONS");
    aufruf.insert(aufruf.begin(),
                  {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (optionen ? optionen : "") +
                                       ":quarantine_size_mb=16"});
#endif
    return aufruf;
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
    const auto lauf = cgroup->starten(auftrag_aufruf(), job);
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

// ---- crafted sources and logos beside ordinary photos in a memory cgroup -------------------

const std::string FOTO = std::string(QK_DATEN) + "/fotos/olympus-ep3-12mp.jpg"; // 12 MP

// A PNG written row by row (`zeile(y, puffer)` fills row y), so that a huge image costs the test
// one row of memory.
template <typename Zeile>
void png_zeilenweise(const std::string& pfad, testhilfe::PngBild kopf, std::size_t zeilenbytes,
                     const Zeile& zeile) {
    std::FILE* datei = std::fopen(pfad.c_str(), "wb");
    ASSERT_NE(datei, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> puffer(zeilenbytes);
    png_init_io(png, datei);
    png_set_compression_level(png, kopf.kompression);
    png_set_IHDR(png, info, kopf.breite, kopf.hoehe, kopf.tiefe, kopf.farbtyp, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!kopf.palette.empty())
        png_set_PLTE(png, info, kopf.palette.data(), static_cast<int>(kopf.palette.size()));
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < kopf.hoehe; ++y) {
        zeile(y, puffer);
        png_write_row(png, puffer.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(datei);
}

struct Ausgang {
    testhilfe::Lauf lauf;
    std::optional<std::uint64_t> spitze;
    std::uint64_t oom_kills = 0;
};

// The job over the folder `p` in a fresh memory cgroup of `grenze` bytes; none (after a skip)
// where no memory cgroup can be made.
std::optional<Ausgang> im_cgroup(const testhilfe::TempOrdner& t, std::uint64_t grenze,
                                 const std::string& mehr) {
    const auto cgroup =
        Cgroup::machen("memory", "memory.max", "memory.limit_in_bytes", std::to_string(grenze));
    if (!cgroup) return std::nullopt;
    const std::string job = R"({"quellen":[")" + (t / "p") +
                            R"("],"ziel":{"art":"ordner","ordner":")" + (t / "aus") + R"("})" +
                            mehr + "}";
    Ausgang a;
    a.lauf = cgroup->starten(auftrag_aufruf(), job);
    a.spitze = cgroup->spitze();
    a.oom_kills = cgroup->oom_kills();
    return a;
}

constexpr const char* KLEIN_4 =
    R"(,"groessen":[{"grenze":"lange_kante","px":1024}],"gleichzeitig":4)";

// Under a hard limit a source whose own need cannot fit gets "fehler" before anything of it is
// read or decoded, and the other photos finish: a 2 KB file declaring 441 megapixels among
// six photos in 1 GiB, and a sparse 3 GB file (4 KB on disk) among three in 2 GiB.
TEST(Grenzen, HarteGrenzeWeistUnmoeglicheQuellenAb) {
    const struct {
        const char* name;
        std::uint64_t grenze;
        int fotos;
        bool sparse;
    } faelle[] = {{"riesig.jpg", 1ull << 30, 6, false}, {"sparse.jpg", 2ull << 30, 3, true}};
    for (const auto& f : faelle) {
        testhilfe::TempOrdner t;
        const std::string foto = testhilfe::lesen(FOTO);
        for (int k = 1; k <= f.fotos; ++k)
            testhilfe::schreiben(t / ("p/foto" + std::to_string(k) + ".jpg"), foto);
        const std::string boese = t / (std::string("p/") + f.name);
        testhilfe::schreiben(boese, gross_erklaert(f.sparse ? 640 : 21000, f.sparse ? 480 : 21000));
        if (f.sparse) {
            ASSERT_EQ(::truncate(boese.c_str(), 3'000'000'000), 0);
        }
        const auto a = im_cgroup(t, f.grenze, KLEIN_4);
        if (!a) GTEST_SKIP() << "no memory cgroup can be made here";
        const auto& l = a->lauf;
        EXPECT_EQ(l.status, 1) << f.name << l.fehler;
        EXPECT_EQ(a->oom_kills, 0u) << f.name;
        EXPECT_EQ(zaehlen(l.aus, R"("status":"kleiner")"), static_cast<std::size_t>(f.fotos))
            << l.aus;
        EXPECT_EQ(zaehlen(l.aus, R"("status":"fehler","grund":"Speicher reicht nicht")"), 1u)
            << l.aus;
        EXPECT_NE(l.aus.find(std::string(f.name) + R"(","ziel":null)"), std::string::npos) << l.aus;
        EXPECT_NE(l.aus.find(R"({"ereignis":"ende","fehler":1,"kleiner":)" +
                             std::to_string(f.fotos) + ","),
                  std::string::npos)
            << l.aus;
    }
}

// Logos the layer cannot use cost nothing, and a usable one is decoded once: a 1-bit palette
// PNG declaring 50000 x 50000 pixels in a few hundred kilobytes, and a real 12000 x 12000 logo
// over eight photos at four workers. Every photo is written (without the layer), and the
// group's peak stays well below what one decoded copy per output would take.
TEST(Grenzen, LogosOhneVielfachenSpeicher) {
    const struct {
        const char* name;
        std::uint32_t kante;
        int fotos;
    } faelle[] = {{"bombe.png", 50000, 2}, {"gross.png", 12000, 8}};
    for (const auto& f : faelle) {
        testhilfe::TempOrdner t;
        const std::string foto = testhilfe::lesen(FOTO);
        for (int k = 1; k <= f.fotos; ++k)
            testhilfe::schreiben(t / ("p/foto" + std::to_string(k) + ".jpg"), foto);
        testhilfe::PngBild kopf;
        kopf.breite = kopf.hoehe = f.kante;
        if (f.kante == 50000) {
            kopf.farbtyp = PNG_COLOR_TYPE_PALETTE;
            kopf.tiefe = 1;
            kopf.palette = {{0, 0, 0}, {255, 255, 255}};
            kopf.kompression = 9;
            png_zeilenweise(t / f.name, kopf, (f.kante + 7) / 8,
                            [](std::uint32_t, std::vector<std::uint8_t>& z) {
                                std::fill(z.begin(), z.end(), 0);
                            });
            EXPECT_LT(std::filesystem::file_size(t / f.name), 400'000u);
        } else {
            kopf.kompression = 1;
            png_zeilenweise(t / f.name, kopf, std::size_t{f.kante} * 4,
                            [](std::uint32_t y, std::vector<std::uint8_t>& z) {
                                for (std::size_t x = 0; x < z.size(); ++x)
                                    z[x] = static_cast<std::uint8_t>((x / 4 * 7 + y * 3) >> 4);
                            });
        }
        const auto a = im_cgroup(
            t, 2ull << 30,
            std::string(KLEIN_4) + R"(,"wasserzeichen":{"logo":")" + (t / f.name) + R"("})");
        if (!a) GTEST_SKIP() << "no memory cgroup can be made here";
        EXPECT_EQ(a->lauf.status, 0) << f.name << a->lauf.fehler;
        EXPECT_EQ(a->oom_kills, 0u);
        EXPECT_EQ(zaehlen(a->lauf.aus, R"("status":"kleiner")"), static_cast<std::size_t>(f.fotos))
            << a->lauf.aus;
        if (a->spitze) {
            EXPECT_LT(*a->spitze, 900ull << 20) << f.name;
        }
    }
}

// The pool starts the photos with the largest decoded size first (equal ones, and files it does
// not decode, in listing order); the running numbers still follow the lines.
TEST(Grenzen, GroessteFotosZuerst) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "p/a.jpg", gross_erklaert(64, 64));
    testhilfe::schreiben(t / "p/b.jpg", gross_erklaert(640, 480));
    testhilfe::schreiben(t / "p/c.txt.jpg", "kein JPEG");
    testhilfe::schreiben(t / "p/d.jpg", gross_erklaert(320, 240));
    testhilfe::schreiben(t / "p/e.jpg", gross_erklaert(480, 640));
    const std::string job = R"({"quellen":[")" + (t / "p") +
                            R"("],"ziel":{"art":"ordner","ordner":")" + (t / "aus") +
                            R"("},"groessen":[{"grenze":"lange_kante","px":32}],"gleichzeitig":1})";
    const auto l = testhilfe::starten({QK_PROGRAMM, "auftrag", "-"}, job);
    EXPECT_EQ(l.status, 0) << l.fehler;
    std::vector<std::string> reihe;
    std::istringstream zeilen(l.aus);
    int nr = 0;
    for (std::string z; std::getline(zeilen, z);) {
        const auto q = z.find("/p/");
        if (q == std::string::npos) continue;
        reihe.push_back(z.substr(q + 3, z.find('"', q) - q - 3));
        EXPECT_NE(z.find(R"("nr":)" + std::to_string(++nr) + ","), std::string::npos) << z;
    }
    EXPECT_EQ(reihe, (std::vector<std::string>{"b.jpg", "e.jpg", "d.jpg", "a.jpg", "c.txt.jpg"}));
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
