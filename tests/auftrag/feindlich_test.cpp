// Hostile files, names and neighbours, end to end on the real binary in temporary folders:
// special files where a file is expected, rename texts that would leave the folder, long and
// non-UTF-8 names, in-place replacement of private files, other writers in the same folder and
// a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "prozess.h"

namespace {

namespace fs = std::filesystem;
using testhilfe::TempOrdner;

const std::string P = QK_PROGRAMM;
const std::string FOTO =
    std::string(QK_DATEN) + "/fotos/flower-small-444-noninterleaved.jpg"; // 510 x 532

std::string lesen(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void schreiben(const std::string& pfad, const std::string& inhalt) {
    fs::create_directories(fs::path(pfad).parent_path());
    std::ofstream(pfad, std::ios::binary) << inhalt;
}

std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// Every file below `ordner` (relative, sorted), hidden ones included.
std::vector<std::string> alle(const std::string& ordner) {
    std::vector<std::string> aus;
    for (const auto& e : fs::recursive_directory_iterator(ordner))
        if (!e.is_directory()) aus.push_back(fs::relative(e.path(), ordner).string());
    std::sort(aus.begin(), aus.end());
    return aus;
}

// One "datei" event: the string value of `schluessel` (escapes \" \\ \uXXXX below 0x80 undone).
std::optional<std::string> feld(std::string_view zeile, std::string_view schluessel) {
    const std::string kopf = "\"" + std::string(schluessel) + "\":\"";
    std::size_t i = zeile.find(kopf);
    if (i == std::string_view::npos) return std::nullopt;
    std::string aus;
    for (i += kopf.size(); i < zeile.size() && zeile[i] != '"'; ++i) {
        if (zeile[i] != '\\') {
            aus += zeile[i];
        } else if (zeile[++i] == 'u') {
            aus += static_cast<char>(std::stoi(std::string(zeile.substr(i + 1, 4)), nullptr, 16));
            i += 4;
        } else {
            aus += zeile[i];
        }
    }
    return aus;
}

struct Ereignis {
    std::string quelle, status;
    std::optional<std::string> ziel, grund;
};

std::vector<Ereignis> ereignisse(const std::string& ausgabe) {
    std::vector<Ereignis> aus;
    std::size_t a = 0;
    while (a < ausgabe.size()) {
        const std::size_t e = std::min(ausgabe.find('\n', a), ausgabe.size());
        const std::string_view z(ausgabe.data() + a, e - a);
        if (z.find("\"ereignis\":\"datei\"") != std::string_view::npos)
            aus.push_back(
                {*feld(z, "quelle"), *feld(z, "status"), feld(z, "ziel"), feld(z, "grund")});
        a = e + 1;
    }
    return aus;
}

struct Ergebnis {
    int status = -1;
    std::string aus;
    std::vector<Ereignis> dateien;
};

// Runs a job with a time limit, so that a job that would hang fails instead.
Ergebnis job(const std::string& json) {
    const auto l = testhilfe::starten({"/usr/bin/timeout", "120", P, "auftrag", "-"}, json);
    return {l.status, l.aus, ereignisse(l.aus)};
}

// The child's environment sends the Trash into the test's folder.
class Feindlich : public ::testing::Test {
protected:
    TempOrdner t;
    testhilfe::PapierkorbIn papierkorb_{t / "home"};
};

// ---- special files --------------------------------------------------------------------------

// A FIFO or a link to a device where the job expects a regular file: the job never blocks and
// never reads without bound, and nothing special is replaced.
TEST_F(Feindlich, SonderdateienWoDateienErwartetWerden) {
    const std::string foto = lesen(FOTO);
    const std::string o = t / "aus";
    schreiben(t / "p/a.jpg", foto);
    schreiben(t / "p/b.jpg", foto);
    schreiben(t / "p/c.jpg", foto);
    schreiben(t / "p/d.heic", "ftypheic");
    schreiben(t / "p/e.heic", "ftypheic");
    fs::create_directories(o + "/p");
    ASSERT_EQ(::mkfifo((o + "/p/a.jpg").c_str(), 0644), 0); // at an output name
    fs::create_symlink("/dev/zero", o + "/p/b.jpg");        // at an output name, to a device
    ASSERT_EQ(::mkfifo((t / "umgewandelt.jpg").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", t / "null.jpg");
    const Ergebnis r =
        job(R"({"quellen":[)" + q(t / "p") + R"(],"ziel":{"art":"ordner","ordner":)" + q(o) +
            R"(},"ersatz":{)" + q(t / "p/d.heic") + ":" + q(t / "umgewandelt.jpg") + "," +
            q(t / "p/e.heic") + ":" + q(t / "null.jpg") + "}}");
    ASSERT_EQ(r.status, 1) << r.aus; // entries failed; the job did not hang
    struct Fall {
        std::string quelle, status;
        std::optional<std::string> ziel, grund;
    };
    const std::vector<Fall> faelle = {
        {"p/a.jpg", "kleiner", o + "/p/a 2.jpg", std::nullopt},
        {"p/b.jpg", "kleiner", o + "/p/b 2.jpg", std::nullopt},
        {"p/c.jpg", "kleiner", o + "/p/c.jpg", std::nullopt},
        {"p/d.heic", "fehler", std::nullopt,
         "Datei nicht lesbar: umgewandelte Datei ist keine gewöhnliche Datei"},
        {"p/e.heic", "fehler", std::nullopt,
         "Datei nicht lesbar: umgewandelte Datei ist keine gewöhnliche Datei"},
    };
    ASSERT_EQ(r.dateien.size(), faelle.size()) << r.aus;
    for (const Fall& f : faelle) {
        const auto it = std::find_if(r.dateien.begin(), r.dateien.end(),
                                     [&](const Ereignis& e) { return e.quelle == t / f.quelle; });
        ASSERT_NE(it, r.dateien.end()) << f.quelle;
        EXPECT_EQ(it->status, f.status) << f.quelle;
        if (f.ziel) {
            EXPECT_EQ(it->ziel, f.ziel) << f.quelle;
        }
        EXPECT_EQ(it->grund, f.grund) << f.quelle;
    }
    EXPECT_TRUE(fs::is_fifo(o + "/p/a.jpg"));
    EXPECT_TRUE(fs::is_symlink(o + "/p/b.jpg"));
}

// A FIFO as the watermark logo draws no layer, exactly like a logo that does not exist.
TEST_F(Feindlich, FifoAlsLogo) {
    schreiben(t / "p/a.jpg", lesen(FOTO));
    ASSERT_EQ(::mkfifo((t / "logo.png").c_str(), 0644), 0);
    auto mit_logo = [&](const std::string& logo, const std::string& o) {
        return job(R"({"quellen":[)" + q(t / "p/a.jpg") + R"(],"ziel":{"art":"ordner","ordner":)" +
                   q(o) +
                   R"(},"groessen":[{"grenze":"breite","px":300}],"wasserzeichen":{"logo":)" +
                   q(logo) + "}}");
    };
    const Ergebnis fifo = mit_logo(t / "logo.png", t / "fifo");
    const Ergebnis fehlt = mit_logo(t / "fehlt.png", t / "fehlt");
    ASSERT_EQ(fifo.dateien.size(), 1u) << fifo.aus;
    EXPECT_EQ(fifo.dateien[0].status, "kleiner");
    EXPECT_EQ(lesen(t / "fifo/a.jpg"), lesen(t / "fehlt/a.jpg"));
}

// ---- rename texts -----------------------------------------------------------------------------

// A rename text that is not a plain part of a file name fails the entry: nothing is written
// anywhere, and in place no source is disposed of.
TEST_F(Feindlich, UmbenennungstextVerlaesstDenOrdnerNie) {
    const std::string foto = lesen(FOTO);
    struct Fall {
        std::string text_json, grund;
    };
    const std::vector<Fall> faelle = {
        {"../", "Umbenennungstext ungültig: enthält \"/\""},
        {"sub/", "Umbenennungstext ungültig: enthält \"/\""},
        {t / "abs/", "Umbenennungstext ungültig: enthält \"/\""},
        {"a\\u0000b", "Umbenennungstext ungültig: enthält ein NUL-Zeichen"},
    };
    for (const char* ziel : {R"({"art":"daneben"})", R"({"art":"ersetzen","originale":"loeschen"})",
                             R"({"art":"ersetzen","originale":"papierkorb"})"}) {
        for (const Fall& f : faelle) {
            fs::remove_all(t / "w");
            schreiben(t / "w/p/a.jpg", foto);
            const Ergebnis r =
                job(R"({"quellen":[)" + q(t / "w/p/a.jpg") + R"(],"ziel":)" + ziel +
                    R"(,"umbenennen":"vor","umbenennen_text":)" + q(f.text_json) + "}");
            ASSERT_EQ(r.dateien.size(), 1u) << r.aus;
            EXPECT_EQ(r.dateien[0].status, "fehler") << ziel << " " << f.text_json;
            EXPECT_EQ(r.dateien[0].grund, f.grund) << ziel << " " << f.text_json;
            EXPECT_EQ(alle(t / "w"), std::vector<std::string>{"p/a.jpg"})
                << ziel << " " << f.text_json;
            EXPECT_EQ(lesen(t / "w/p/a.jpg"), foto);
            EXPECT_FALSE(fs::exists(t / "abs"));
            EXPECT_FALSE(fs::exists(t / "home/.local/share/Trash/files/a.jpg"));
        }
    }
}

// ---- names -----------------------------------------------------------------------------------

// Source names of 250 bytes that differ only in their last letters: their temporary names are
// shortened within the limit and stay apart; each output keeps its whole name, in place and
// beside the source.
TEST_F(Feindlich, LangeNamen) {
    const std::string foto = lesen(FOTO);
    const std::vector<std::string> namen = {std::string(245, 'n') + "1.jpg",
                                            std::string(245, 'n') + "2.jpg"};
    for (const char* ziel :
         {R"({"art":"daneben"})", R"({"art":"ersetzen","originale":"loeschen"})"}) {
        const bool ersetzen = std::string(ziel).find("ersetzen") != std::string::npos;
        fs::remove_all(t / "p");
        // Different lengths, so that each output carries its own source's length.
        for (std::size_t k = 0; k < namen.size(); ++k)
            schreiben(t / ("p/" + namen[k]), foto + std::string(k, '\0'));
        const Ergebnis r =
            job(R"({"quellen":[)" + q(t / "p") + R"(],"ziel":)" + ziel + R"(,"gleichzeitig":2})");
        ASSERT_EQ(r.dateien.size(), 2u) << r.aus;
        for (std::size_t k = 0; k < namen.size(); ++k) {
            const std::string aus =
                ersetzen ? t / ("p/" + namen[k]) : t / ("QUORVanta/p/" + namen[k]);
            const auto e = std::find_if(r.dateien.begin(), r.dateien.end(), [&](const Ereignis& x) {
                return x.quelle == t / ("p/" + namen[k]);
            });
            ASSERT_NE(e, r.dateien.end());
            EXPECT_EQ(e->status, "kleiner") << ziel << " " << e->grund.value_or("");
            EXPECT_EQ(e->ziel, aus);
            EXPECT_NE(lesen(aus).find("bytes=" + std::to_string(foto.size() + k) + " "),
                      std::string::npos)
                << aus;
        }
        for (const auto& f : alle(t.pfad()))
            EXPECT_EQ(f.find(".quorvanta-"), std::string::npos) << f;
    }
}

// Two photos whose names are Latin-1 (not UTF-8) and of equal length: two outputs under their
// own byte names; the event line shows the replacement character. A second run recognises each.
TEST_F(Feindlich, Latin1Namen) {
    const std::string foto = lesen(FOTO);
    schreiben(t / "p/\xe4.jpg", foto);
    schreiben(t / "p/\xf6.jpg", foto);
    const std::string json = R"({"quellen":[)" + q(t / "p") + R"(],"gleichzeitig":2})";
    const Ergebnis r = job(json);
    ASSERT_EQ(r.status, 0) << r.aus;
    ASSERT_EQ(r.dateien.size(), 2u) << r.aus;
    std::set<std::string> ziele;
    for (const auto& e : r.dateien) {
        EXPECT_EQ(e.status, "kleiner");
        ziele.insert(e.ziel.value_or(""));
    }
    EXPECT_EQ(ziele, (std::set<std::string>{t / "QUORVanta/p/\xef\xbf\xbd.jpg"}));
    EXPECT_EQ(alle(t / "QUORVanta/p"), (std::vector<std::string>{"\xe4.jpg", "\xf6.jpg"}));
    EXPECT_NE(lesen(t / "QUORVanta/p/\xe4.jpg").find("quelle=\xe4.jpg bytes="), std::string::npos);

    const Ergebnis noch = job(json);
    for (const auto& e : noch.dateien) EXPECT_EQ(e.status, "vorhanden");
    EXPECT_EQ(alle(t / "QUORVanta/p").size(), 2u);
}

// ---- in place ------------------------------------------------------------------------------

// A private photo stays private: permission bits, owner and group pass to the new version.
TEST_F(Feindlich, ErsetzenBehaeltRechteUndBesitzer) {
    for (const char* originale : {"loeschen", "papierkorb"}) {
        fs::remove_all(t / "p");
        schreiben(t / "p/a.jpg", lesen(FOTO));
        ASSERT_EQ(::chmod((t / "p/a.jpg").c_str(), 0600), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown((t / "p/a.jpg").c_str(), 4321, 4322), 0);
        }
        const Ergebnis r = job(R"({"quellen":[)" + q(t / "p/a.jpg") +
                               R"(],"ziel":{"art":"ersetzen","originale":)" + q(originale) + "}}");
        ASSERT_EQ(r.dateien.size(), 1u) << r.aus;
        EXPECT_EQ(r.dateien[0].status, "kleiner") << originale;
        struct stat st {};
        ASSERT_EQ(::stat((t / "p/a.jpg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << originale;
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
        EXPECT_EQ(alle(t / "p"), std::vector<std::string>{"a.jpg"});
    }
}

// A program started in the background with its job in a file; its events go to a file.
struct ImHintergrund {
    pid_t pid = -1;
    std::string ausgabe;

    ImHintergrund(const std::string& json, const std::string& ordner, const std::string& name) {
        const std::string jobdatei = ordner + "/" + name + ".json";
        ausgabe = ordner + "/" + name + ".aus";
        schreiben(jobdatei, json);
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(ausgabe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::execl("/usr/bin/timeout", "timeout", "120", P.c_str(), "auftrag", jobdatei.c_str(),
                    nullptr);
            ::_exit(127);
        }
    }
    Ergebnis warten() {
        int st = 0;
        ::waitpid(pid, &st, 0);
        const std::string aus = lesen(ausgabe);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : 128, aus, ereignisse(aus)};
    }
};

// In place, a photo that the user saves anew while the program works on it is newer than the
// program's version: it stays, and the new version is dropped. The change is made as soon as
// the program has read the photo (it closes it), long before it can be done encoding.
// Waits until the watched file has been closed `n` times after reading; false after ten
// seconds without a close. The watch must include IN_OPEN: the kernel merges an unread event
// with an identical one queued right after it, so two closes in a row could count as one.
bool schliessungen_abwarten(int in, int n) {
    alignas(inotify_event) char puffer[4096];
    for (int gesehen = 0; gesehen < n;) {
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        const ssize_t r = ::read(in, puffer, sizeof puffer);
        if (r <= 0) return false;
        for (ssize_t i = 0; i < r;) {
            const auto* e = reinterpret_cast<const inotify_event*>(puffer + i);
            if (e->mask & IN_CLOSE_NOWRITE) ++gesehen;
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return true;
}

TEST_F(Feindlich, ErsetzenLaesstEineNeuereFassungStehen) {
    for (const char* originale : {"loeschen", "papierkorb"}) {
        fs::remove_all(t / "p");
        schreiben(t / "p/a.jpg", lesen(FOTO));
        const int in = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_GE(::inotify_add_watch(in, (t / "p/a.jpg").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
        ImHintergrund lauf(R"({"quellen":[)" + q(t / "p/a.jpg") +
                               R"(],"ziel":{"art":"ersetzen","originale":)" + q(originale) +
                               R"(},"umbenennen":"vor","umbenennen_text":"neu_"})",
                           t.pfad(), "job");
        // The runner first reads the headers to reckon the photo's memory, then the pipeline
        // reads the whole file: the user's newer version arrives after the second read.
        ASSERT_TRUE(schliessungen_abwarten(in, 2)) << originale;
        ::close(in);
        schreiben(t / "p/a.jpg", "die neuere Fassung des Nutzers");
        const Ergebnis r = lauf.warten();
        ASSERT_EQ(r.dateien.size(), 1u) << r.aus;
        EXPECT_EQ(r.dateien[0].status, "fehler");
        EXPECT_EQ(r.dateien[0].grund,
                  "Original inzwischen geändert (es bleibt, die neue Fassung wird verworfen)");
        EXPECT_EQ(lesen(t / "p/a.jpg"), "die neuere Fassung des Nutzers");
        EXPECT_EQ(alle(t / "p"), std::vector<std::string>{"a.jpg"}) << originale;
    }
}

// ---- other writers -------------------------------------------------------------------------

// Two runs write photos of the same names (the listed folders share their name) into one
// folder at the same time. Each chooses its names while the other's outputs are not there yet;
// no output replaces another.
TEST_F(Feindlich, ZweiLaeufeInEinenOrdner) {
    const std::string foto = lesen(FOTO);
    constexpr int N = 8;
    std::vector<std::unique_ptr<ImHintergrund>> laeufe;
    for (int k = 0; k < 2; ++k) {
        // Different lengths, so that neither run takes the other's outputs for its own.
        const std::string quelle = foto + std::string(static_cast<std::size_t>(k + 1), '\0');
        for (int i = 0; i < N; ++i)
            schreiben(t / ("q" + std::to_string(k) + "/bilder/f" + std::to_string(i) + ".jpg"),
                      quelle);
    }
    for (int k = 0; k < 2; ++k)
        laeufe.push_back(std::make_unique<ImHintergrund>(
            R"({"quellen":[)" + q(t / ("q" + std::to_string(k) + "/bilder")) +
                R"(],"ziel":{"art":"ordner","ordner":)" + q(t / "aus") + R"(},"gleichzeitig":2})",
            t.pfad(), "lauf" + std::to_string(k)));
    std::set<std::string> ziele;
    for (int k = 0; k < 2; ++k) {
        const Ergebnis r = laeufe[static_cast<std::size_t>(k)]->warten();
        ASSERT_EQ(r.dateien.size(), static_cast<std::size_t>(N)) << r.aus;
        for (const auto& e : r.dateien) {
            EXPECT_EQ(e.status, "kleiner") << e.grund.value_or("");
            ASSERT_TRUE(e.ziel);
            EXPECT_TRUE(ziele.insert(*e.ziel).second) << "two outputs at " << *e.ziel;
            // The output at the reported name is this run's own.
            const std::string bytes =
                "bytes=" + std::to_string(foto.size() + static_cast<std::size_t>(k + 1)) + " ";
            EXPECT_NE(lesen(*e.ziel).find(bytes), std::string::npos) << *e.ziel;
        }
    }
    EXPECT_EQ(alle(t / "aus").size(), 2u * N);
}

// A name reserved for an output that was never written (a damaged source) is free again for a
// later output of the same job. The damaged source declares the larger frame, so that it is
// started first; it breaks only where its first scan is decoded.
TEST_F(Feindlich, NieGeschriebenerNameWirdFrei) {
    std::string defekt = lesen(std::string(QK_DATEN) + "/jpeg/progressiv-spektrum-verkehrt.jpg");
    const std::size_t sof = defekt.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    defekt.replace(sof + 5, 4, "\x07\xD0\x07\xD0"); // 2000 x 2000
    schreiben(t / "p1/a.jpg", defekt);
    schreiben(t / "p2/a.jpg", lesen(FOTO));
    const Ergebnis r =
        job(R"({"quellen":[)" + q(t / "p1/a.jpg") + "," + q(t / "p2/a.jpg") +
            R"(],"ziel":{"art":"ordner","ordner":)" + q(t / "aus") + R"(},"gleichzeitig":1})");
    ASSERT_EQ(r.dateien.size(), 2u) << r.aus;
    EXPECT_EQ(r.dateien[0].status, "fehler");
    EXPECT_TRUE(r.dateien[0].grund.value_or("").starts_with("JPEG beschädigt: ")) << r.aus;
    EXPECT_EQ(r.dateien[1].status, "kleiner");
    EXPECT_EQ(r.dateien[1].ziel, t / "aus/a.jpg");
}

// ---- a full disk -----------------------------------------------------------------------------

// On a full file system the failed write leaves no hidden file behind, beside the sources (in
// place) or in the output folder; the sources stay as they were.
TEST_F(Feindlich, VolleDiskLaesstNichtsZurueck) {
    const std::string foto = lesen(FOTO);
    const std::string m = t / "voll";
    fs::create_directories(m);
    // Room for the source and a little more, not for a second photo.
    const std::string groesse = "size=" + std::to_string(foto.size() + 16 * 1024);
    if (::mount("tmpfs", m.c_str(), "tmpfs", 0, groesse.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Aushaengen {
        std::string m;
        ~Aushaengen() { ::umount2(m.c_str(), MNT_DETACH); }
    } aushaengen{m};
    schreiben(m + "/p/a.jpg", foto);
    const Ergebnis ersetzt = job(R"({"quellen":[)" + q(m + "/p/a.jpg") +
                                 R"(],"ziel":{"art":"ersetzen"},)"
                                 R"("groessen":[{"grenze":"breite","px":500}]})");
    ASSERT_EQ(ersetzt.dateien.size(), 1u) << ersetzt.aus;
    EXPECT_EQ(ersetzt.dateien[0].grund, "Speichern fehlgeschlagen: No space left on device");
    EXPECT_EQ(alle(m), std::vector<std::string>{"p/a.jpg"});
    EXPECT_EQ(lesen(m + "/p/a.jpg"), foto);

    schreiben(t / "p/a.jpg", foto);
    const Ergebnis daneben =
        job(R"({"quellen":[)" + q(t / "p/a.jpg") + R"(],"ziel":{"art":"ordner","ordner":)" +
            q(m + "/aus") + R"(},"groessen":[{"grenze":"breite","px":500}]})");
    ASSERT_EQ(daneben.dateien.size(), 1u) << daneben.aus;
    EXPECT_EQ(daneben.dateien[0].grund, "Speichern fehlgeschlagen: No space left on device");
    EXPECT_EQ(alle(m), std::vector<std::string>{"p/a.jpg"});
}

} // namespace
