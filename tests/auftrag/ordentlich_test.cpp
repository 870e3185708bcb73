// The job behaves in order where users and desktops get in its way, end to end on the real binary
// in temporary folders: a stop signal in the middle of an in-place job, the same job run again
// into a folder that holds its sources, a file listed many times at any worker count, rename
// texts with dots, a photo cut off inside its scan, and running out of descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "prozess.h"

namespace {

namespace fs = std::filesystem;
using testhilfe::alle_dateien;
using testhilfe::lesen;
using testhilfe::schreiben;
using testhilfe::TempOrdner;

const std::string P = QK_PROGRAMM;
const std::string FOTOS = std::string(QK_DATEN) + "/fotos/";
const std::string FOTO = FOTOS + "flower-small-444-noninterleaved.jpg"; // 510 x 532
const std::string GROSS = FOTOS + "olympus-ep3-12mp.jpg";               // 4032 x 3024
const std::string WINZIG = FOTOS + "tiny-1x1-exif-xmp.jpg";             // copied unchanged

std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// The text of `schluessel` in one event line (plain values; the tests' paths need no escapes),
// or none when the key is missing or null.
std::optional<std::string> feld(std::string_view zeile, std::string_view schluessel) {
    const std::string kopf = "\"" + std::string(schluessel) + "\":";
    const std::size_t i = zeile.find(kopf);
    if (i == std::string_view::npos) return std::nullopt;
    std::size_t a = i + kopf.size();
    if (zeile.substr(a, 4) == "null") return std::nullopt;
    if (zeile[a] == '"') {
        const std::size_t e = zeile.find('"', a + 1);
        return std::string(zeile.substr(a + 1, e - a - 1));
    }
    const std::size_t e = zeile.find_first_of(",}", a);
    return std::string(zeile.substr(a, e - a));
}

struct Ereignis {
    std::string quelle, status;
    std::optional<std::string> ziel, grund;
    bool operator<(const Ereignis& o) const {
        return std::tie(quelle, ziel, status) < std::tie(o.quelle, o.ziel, o.status);
    }
    bool operator==(const Ereignis&) const = default;
};

struct Lauf {
    int status = -1;
    std::string aus, fehler;
    std::vector<Ereignis> dateien; // sorted, so that runs at any worker count compare
    std::optional<std::string> ende;

    std::size_t anzahl(std::string_view status) const {
        return static_cast<std::size_t>(std::count_if(
            dateien.begin(), dateien.end(), [&](const Ereignis& e) { return e.status == status; }));
    }
};

Lauf auswerten(int status, std::string aus, std::string fehler) {
    Lauf l{status, std::move(aus), std::move(fehler), {}, std::nullopt};
    std::size_t a = 0;
    while (a < l.aus.size()) {
        const std::size_t e = std::min(l.aus.find('\n', a), l.aus.size());
        const std::string_view z(l.aus.data() + a, e - a);
        if (z.find("\"ereignis\":\"datei\"") != std::string_view::npos)
            l.dateien.push_back(
                {*feld(z, "quelle"), *feld(z, "status"), feld(z, "ziel"), feld(z, "grund")});
        if (z.find("\"ereignis\":\"ende\"") != std::string_view::npos) l.ende = std::string(z);
        a = e + 1;
    }
    std::sort(l.dateien.begin(), l.dateien.end());
    return l;
}

// Runs a job; `dateien` limits the descriptors the program may open.
Lauf job(const std::string& json, std::optional<int> dateien = std::nullopt) {
    std::vector<std::string> argumente = {"/usr/bin/timeout", "300", P, "auftrag", "-"};
    if (dateien)
        argumente = {"/bin/sh", "-c", "ulimit -n " + std::to_string(*dateien) + R"( && exec "$@")",
                     "sh",      P,    "auftrag",
                     "-"};
    auto l = testhilfe::starten(argumente, json);
    return auswerten(l.status, std::move(l.aus), std::move(l.fehler));
}

// The child's environment sends the Trash into the test's folder.
class Ordentlich : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* w = std::getenv("XDG_DATA_HOME")) alt_ = w;
        ::setenv("XDG_DATA_HOME", (t / "xdg").c_str(), 1);
    }
    void TearDown() override {
        if (alt_) ::setenv("XDG_DATA_HOME", alt_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    TempOrdner t;
    std::optional<std::string> alt_;
};

// ---- stop signals -----------------------------------------------------------------------------

// Starts a job from a file with its output in a file, sends `signal` `verzug` after the start
// line, and waits for the end.
Lauf mit_signal(const std::string& ordner, const std::string& json, int signal,
                std::chrono::milliseconds verzug) {
    const std::string auftrag = ordner + "/auftrag.json", aus = ordner + "/aus.txt",
                      fehler = ordner + "/fehler.txt";
    testhilfe::schreiben(auftrag, json);
    const pid_t kind = ::fork();
    if (kind == 0) {
        // A test started in the background inherits SIGINT ignored, and the program keeps it so.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        if (!std::freopen(aus.c_str(), "w", stdout) || !std::freopen(fehler.c_str(), "w", stderr))
            ::_exit(127);
        ::execl(P.c_str(), P.c_str(), "auftrag", auftrag.c_str(), nullptr);
        ::_exit(127);
    }
    // The handler is in place once the start line is out; a signal before it would end the
    // program as any signal does.
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lesen(aus).find("\"start\"") == std::string::npos &&
           std::chrono::steady_clock::now() < bis)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(verzug);
    ::kill(kind, signal);
    int st = 0;
    ::waitpid(kind, &st, 0);
    return auswerten(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), lesen(aus),
                     lesen(fehler));
}

// SIGTERM and SIGINT at several moments of an in-place job: the program prints the end line with
// the totals of the results it printed and exits with 128 + the signal; every photo is either its
// original or its whole replacement, no temporary file is left, and no photo is started after the
// signal (so a stop early in the job leaves photos untouched).
TEST_F(Ordentlich, StopSignalMittenImErsetzen) {
    const std::string gross = lesen(GROSS);
    struct Fall {
        int signal;
        int verzug_ms;
        const char* originale;
    };
    const std::vector<Fall> faelle = {
        {SIGTERM, 0, "papierkorb"},  {SIGINT, 0, "loeschen"},       {SIGTERM, 300, "loeschen"},
        {SIGINT, 700, "papierkorb"}, {SIGTERM, 1500, "papierkorb"}, {SIGINT, 2500, "loeschen"},
    };
    constexpr int FOTOS_IM_JOB = 8;
    for (const Fall& f : faelle) {
        const std::string w = t / ("w" + std::to_string(&f - faelle.data()));
        for (int k = 0; k < FOTOS_IM_JOB; ++k)
            schreiben(w + "/p/f" + std::to_string(k) + ".jpg",
                      gross + std::string(static_cast<std::size_t>(k), '\0'));
        const Lauf l = mit_signal(w,
                                  R"({"quellen":[)" + q(w + "/p") +
                                      R"(],"ziel":{"art":"ersetzen","originale":")" + f.originale +
                                      R"("},"gleichzeitig":2})",
                                  f.signal, std::chrono::milliseconds(f.verzug_ms));
        const std::string fall = strsignal(f.signal) + std::string(" +") +
                                 std::to_string(f.verzug_ms) + "ms " + f.originale;
        ASSERT_TRUE(l.ende) << fall << "\n" << l.aus;
        EXPECT_EQ(l.fehler, "") << fall;
        // A job that ended before the signal came ends as usual.
        if (l.dateien.size() < FOTOS_IM_JOB) {
            EXPECT_EQ(l.status, 128 + f.signal) << fall;
        }
        EXPECT_EQ(feld(*l.ende, "kleiner"), std::to_string(l.anzahl("kleiner"))) << fall;
        EXPECT_EQ(feld(*l.ende, "fehler"), "0") << fall;
        // Every photo is in its folder, replaced exactly when its result says so.
        const std::vector<std::string> da = alle_dateien(w + "/p");
        EXPECT_EQ(da.size(), static_cast<std::size_t>(FOTOS_IM_JOB)) << fall;
        for (int k = 0; k < FOTOS_IM_JOB; ++k) {
            const std::string pfad = w + "/p/f" + std::to_string(k) + ".jpg";
            const std::string inhalt = lesen(pfad);
            const bool ersetzt = std::any_of(l.dateien.begin(), l.dateien.end(),
                                             [&](const Ereignis& e) { return e.quelle == pfad; });
            if (ersetzt)
                EXPECT_NE(inhalt.find("quelle=f" + std::to_string(k) + ".jpg bytes="),
                          std::string::npos)
                    << fall << " " << pfad;
            else
                EXPECT_EQ(inhalt, gross + std::string(static_cast<std::size_t>(k), '\0'))
                    << fall << " " << pfad;
        }
        if (f.verzug_ms == 0) {
            EXPECT_LE(l.dateien.size(), 2u) << fall;
        }
    }
}

// ---- repeat runs ------------------------------------------------------------------------------

// The same job three times, in arrangements where outputs land among the sources or the target
// holds the source folder: the second and third runs write nothing and report what is there.
TEST_F(Ordentlich, WiederholterLaufSchreibtNichtsNeues) {
    const std::string foto = lesen(FOTO), winzig = lesen(WINZIG);
    struct Fall {
        std::string name, quelle, ziel, groessen;
    };
    const std::vector<Fall> faelle = {
        // The target holds the source folder: outputs land beside their sources.
        {"beiseite", "z/src", R"({"art":"ordner","ordner":"Z/z"})", "[]"},
        // The target is the source folder itself: outputs below it, walked on the next run.
        {"verschachtelt", "z", R"({"art":"ordner","ordner":"Z/z"})", "[]"},
        {"groessen", "z/src", R"({"art":"ordner","ordner":"Z/z"})",
         R"([{"grenze":"voll"},{"grenze":"breite","px":200}])"},
        // Outputs next to the sources, among them an unchanged copy.
        {"daneben", "z/src", R"({"art":"daneben"})", "[]"},
    };
    for (const Fall& f : faelle) {
        const std::string w = t / f.name;
        schreiben(w + "/z/src/a.jpg", foto);
        schreiben(w + "/z/src/b.jpg", foto + std::string(3, '\0'));
        schreiben(w + "/z/src/klein.jpg", winzig);
        std::string ziel = f.ziel;
        if (const std::size_t z = ziel.find("Z/z"); z != std::string::npos)
            ziel.replace(z, 3, w + "/z");
        const std::string json = R"({"quellen":[)" + q(w + "/" + f.quelle) + R"(],"ziel":)" + ziel +
                                 R"(,"groessen":)" + f.groessen + "}";
        const Lauf erster = job(json);
        ASSERT_EQ(erster.status, 0) << f.name << "\n" << erster.aus;
        const std::vector<std::string> danach = alle_dateien(w);
        for (int lauf = 2; lauf <= 3; ++lauf) {
            const Lauf l = job(json);
            EXPECT_EQ(l.status, 0) << f.name << "\n" << l.aus;
            EXPECT_EQ(alle_dateien(w), danach) << f.name << " Lauf " << lauf;
            EXPECT_EQ(l.anzahl("kleiner") + l.anzahl("fehler"), 0u) << f.name << "\n" << l.aus;
            // An output made by the job is found; the unchanged copy, or the source that is its
            // own output, stays what the first run said.
            for (const Ereignis& e : l.dateien) {
                ASSERT_TRUE(e.ziel) << f.name;
                EXPECT_TRUE(fs::exists(*e.ziel)) << f.name << " " << *e.ziel;
                if (e.status != "vorhanden") {
                    EXPECT_EQ(*e.ziel, e.quelle) << f.name;
                }
            }
        }
    }
}

// ---- one file listed many times -----------------------------------------------------------------

// A photo listed twelve times (under several spellings) gives the same outputs and statuses at
// one and at four workers: one output, and the later listings find it.
TEST_F(Ordentlich, VieleNennungenJedeArbeiterzahl) {
    schreiben(t / "p/a.jpg", lesen(FOTO));
    std::string quellen;
    for (int k = 0; k < 12; ++k) {
        const char* schreibweise[] = {"p/a.jpg", "p//a.jpg", "p/./a.jpg"};
        quellen += (k ? "," : "") + q(t / schreibweise[k % 3]);
    }
    for (const char* ziel : {R"({"art":"daneben"})", R"({"art":"ordner","ordner":"O"})"}) {
        std::map<int, Lauf> laeufe;
        std::map<int, std::vector<std::string>> dateien;
        for (const int arbeiter : {1, 4}) {
            fs::remove_all(t / "p/QUORVanta");
            fs::remove_all(t / "o");
            std::string z = ziel;
            if (const std::size_t o = z.find("\"O\""); o != std::string::npos)
                z.replace(o, 3, q(t / "o"));
            laeufe[arbeiter] = job(R"({"quellen":[)" + quellen + R"(],"ziel":)" + z +
                                   R"(,"gleichzeitig":)" + std::to_string(arbeiter) + "}");
            dateien[arbeiter] = alle_dateien(t.pfad());
        }
        EXPECT_EQ(laeufe[1].dateien, laeufe[4].dateien) << ziel << "\n" << laeufe[4].aus;
        EXPECT_EQ(dateien[1], dateien[4]) << ziel;
        EXPECT_EQ(laeufe[4].anzahl("kleiner"), 1u) << ziel;
        EXPECT_EQ(laeufe[4].anzahl("vorhanden"), 11u) << ziel;
    }
}

// ---- rename texts -----------------------------------------------------------------------------

// Texts with two dots or more are ordinary name parts: the output is written under the name they
// give, beside the source and in place.
TEST_F(Ordentlich, UmbenennungstexteMitPunkten) {
    const std::string foto = lesen(FOTO);
    struct Fall {
        const char *text, *art, *name;
    };
    const std::vector<Fall> faelle = {
        {"v1..final_", "vor", "v1..final_a.jpg"},
        {"...", "vor", "...a.jpg"},
        {"..", "vor", "..a.jpg"},
        {"Urlaub..2024_", "vor", "Urlaub..2024_a.jpg"},
        {"..", "nach", "a...jpg"},
        {"_..", "nach", "a_...jpg"},
    };
    for (const char* ziel : {"daneben", "ersetzen"}) {
        for (const Fall& f : faelle) {
            fs::remove_all(t / "w");
            schreiben(t / "w/p/a.jpg", foto);
            const Lauf l = job(R"({"quellen":[)" + q(t / "w/p/a.jpg") + R"(],"ziel":{"art":")" +
                               ziel + R"(","originale":"loeschen"},"umbenennen":")" + f.art +
                               R"(","umbenennen_text":)" + q(f.text) + "}");
            const std::string aus =
                t / (std::string(ziel) == "daneben" ? "w/p/QUORVanta/" : "w/p/") + f.name;
            ASSERT_EQ(l.dateien.size(), 1u) << l.aus;
            EXPECT_EQ(l.dateien[0].status, "kleiner") << ziel << " " << f.text << "\n" << l.aus;
            EXPECT_EQ(l.dateien[0].ziel, aus) << ziel << " " << f.text;
            EXPECT_TRUE(fs::is_regular_file(aus)) << aus;
        }
    }
}

// ---- a photo cut off inside its scan ----------------------------------------------------------

// The Exif GPS pointer (tag 8825, type LONG, count 1) in either byte order.
bool hat_gps_zeiger(const std::string& d) {
    return d.find(std::string("\x25\x88\x04\x00\x01\x00\x00\x00", 8)) != std::string::npos ||
           d.find(std::string("\x88\x25\x00\x04\x00\x00\x00\x01", 8)) != std::string::npos;
}

// A photo with GPS and an Exif thumbnail, cut off inside its scan: the thumbnail's end marker is
// the file's last, with most of the image after it, yet that is no data after the image. The
// metadata filter runs on it, so no output carries the position; a file whose whole image is
// followed by more than 4,096 bytes is still kept as it is.
TEST_F(Ordentlich, AbgeschnittenesFotoIstKeinAnhang) {
    const std::string ganz = lesen(FOTOS + "sunrise-gps-xmp-location.jpg");
    ASSERT_TRUE(hat_gps_zeiger(ganz));
    const std::string anhang = "enthält weitere Daten nach dem Bild (z. B. Video)";
    struct Fall {
        std::string name, inhalt;
        bool behalten;
    };
    const std::vector<Fall> faelle = {
        {"halb.jpg", ganz.substr(0, ganz.size() / 2), false},
        {"fast.jpg", ganz.substr(0, ganz.size() - 100), false},
        {"anhang.jpg", ganz + std::string(5000, 'x'), true},
    };
    for (const Fall& f : faelle) schreiben(t / ("p/" + f.name), f.inhalt);
    const Lauf l = job(R"({"quellen":[)" + q(t / "p") + R"(],"metadaten":{"art":"ohne_ort"}})");
    ASSERT_EQ(l.dateien.size(), faelle.size()) << l.aus;
    for (const Fall& f : faelle) {
        const auto e = std::find_if(l.dateien.begin(), l.dateien.end(), [&](const Ereignis& x) {
            return x.quelle == t / ("p/" + f.name);
        });
        ASSERT_NE(e, l.dateien.end()) << f.name;
        EXPECT_EQ(e->grund == anhang, f.behalten) << f.name << " " << e->grund.value_or("");
        if (f.behalten || !e->ziel) continue;
        EXPECT_FALSE(hat_gps_zeiger(lesen(*e->ziel))) << f.name;
    }
}

// ---- out of descriptors -----------------------------------------------------------------------

// With too few descriptors the reason says so instead of blaming the photo, and nothing is
// printed on standard error, the Trash layer included (its library also meets a module that
// cannot be loaded). No photo is lost and no temporary file stays.
TEST_F(Ordentlich, ZuWenigeDeskriptoren) {
    const std::string foto = lesen(FOTO);
    schreiben(t / "module/libkaputt.so", "kein Modul");
    ::setenv("GIO_MODULE_DIR", (t / "module").c_str(), 1);
    const std::string grund = std::strerror(EMFILE);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own (its type checks across libraries
    // fail below 8), so only the Trash layer's part is checked under it.
    const std::vector<int> grenzen = {64};
#else
    const std::vector<int> grenzen = {6, 7, 8, 64};
#endif
    std::size_t beschraenkt = 0;
    for (const int grenze : grenzen) {
        fs::remove_all(t / "p");
        fs::remove_all(t / "xdg");
        for (int k = 0; k < 8; ++k) schreiben(t / ("p/f" + std::to_string(k) + ".jpg"), foto);
        const Lauf l =
            job(R"({"quellen":[)" + q(t / "p") + R"(],"ziel":{"art":"ersetzen"},"gleichzeitig":4})",
                grenze);
        EXPECT_EQ(l.fehler, "") << grenze;
        ASSERT_TRUE(l.ende) << grenze << "\n" << l.aus;
        for (const Ereignis& e : l.dateien) {
            if (e.status != "fehler") continue;
            ++beschraenkt;
            EXPECT_NE(e.grund.value_or("").find(grund), std::string::npos)
                << grenze << " " << e.grund.value_or("");
        }
        EXPECT_EQ(alle_dateien(t / "p").size(), 8u) << grenze << "\n" << l.aus;
    }
    ::unsetenv("GIO_MODULE_DIR");
    // The lowest limits leave too few descriptors for four photos at once.
    if (grenzen.size() > 1) {
        EXPECT_GT(beschraenkt, 0u);
    }
}

} // namespace
