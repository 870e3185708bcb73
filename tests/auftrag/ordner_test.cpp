// Folders and file attributes end to end on the real binary in temporary folders: in place the
// job never follows a folder swapped after the walk, the program's own output folders are
// never links, a replacement keeps the original's ACL and extended attributes, a file-size
// limit is an ordinary write failure, and an original that cannot be disposed of leaves no
// temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "auftrag/lauf.h"
#include "prozess.h"
#include "schreiben.h"

namespace {

namespace fs = std::filesystem;
using testhilfe::lesen;
using testhilfe::schreiben;
using testhilfe::TempOrdner;

const std::string P = QK_PROGRAMM;
const std::string KLEIN = std::string(QK_DATEN) + "/fotos/flower-small-444-noninterleaved.jpg";
// Takes a worker long enough for a folder to be swapped behind the job's back meanwhile.
const std::string GROSS = std::string(QK_DATEN) + "/fotos/olympus-ep3-12mp.jpg";

struct Lauf {
    int status = -1;
    std::string aus;

    // The "datei" lines whose source is `quelle`.
    std::vector<std::string> zu(const std::string& quelle) const {
        std::vector<std::string> aus_zeilen;
        std::size_t a = 0;
        while (a < aus.size()) {
            const std::size_t e = std::min(aus.find('\n', a), aus.size());
            const std::string z = aus.substr(a, e - a);
            if (z.find("\"quelle\":\"" + quelle + "\"") != std::string::npos)
                aus_zeilen.push_back(z);
            a = e + 1;
        }
        return aus_zeilen;
    }
    bool hat_ende() const { return aus.find("{\"ereignis\":\"ende\"") != std::string::npos; }
};

// A string field of an event line, or none for null; paths and reasons here need no unescaping.
std::optional<std::string> feld(const std::string& zeile, const std::string& name) {
    const std::string kopf = "\"" + name + "\":\"";
    const std::size_t a = zeile.find(kopf);
    if (a == std::string::npos) return {};
    const std::size_t anfang = a + kopf.size();
    return zeile.substr(anfang, zeile.find('"', anfang) - anfang);
}

// Runs the job in `json` (written to a file in `ordner`). `nach_start` runs once the start line
// is out, that is once the walk is done; `dateigrenze` is the child's RLIMIT_FSIZE in bytes.
Lauf laufen(const std::string& ordner, const std::string& json,
            const std::function<void()>& nach_start = {},
            std::optional<rlim_t> dateigrenze = std::nullopt) {
    const std::string datei = ordner + "/auftrag.json";
    schreiben(datei, json);
    int rohr[2];
    if (::pipe(rohr) != 0) return {};
    const pid_t kind = ::fork();
    if (kind == 0) {
        ::dup2(rohr[1], 1);
        ::close(rohr[0]);
        ::close(rohr[1]);
        if (dateigrenze) {
            const rlimit r{*dateigrenze, *dateigrenze};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::alarm(300);
        ::execl(P.c_str(), P.c_str(), "auftrag", datei.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(rohr[1]);
    Lauf l;
    bool gestartet = false;
    std::array<char, 4096> puffer{};
    for (;;) {
        const ssize_t n = ::read(rohr[0], puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        l.aus.append(puffer.data(), static_cast<std::size_t>(n));
        if (!gestartet && l.aus.find('\n') != std::string::npos) {
            gestartet = true;
            if (nach_start) nach_start();
        }
    }
    ::close(rohr[0]);
    int st = 0;
    ::waitpid(kind, &st, 0);
    l.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return l;
}

std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// `json` with the placeholder AUS replaced by `ordner`.
std::string mit_aus(std::string json, const std::string& ordner) {
    if (const auto i = json.find("AUS"); i != std::string::npos) json.replace(i, 3, ordner);
    return json;
}

std::string in_place(const std::string& quelle, const std::string& originale,
                     const std::string& mehr = {}) {
    return R"({"quellen":[)" + q(quelle) + R"(],"ziel":{"art":"ersetzen","originale":)" +
           q(originale) + "}" + mehr + "}";
}

// Hidden temporary files of the program anywhere below `ordner`.
std::vector<std::string> temporaere(const std::string& ordner) {
    std::vector<std::string> aus;
    for (const auto& e : fs::recursive_directory_iterator(ordner))
        if (e.path().filename().string().starts_with(".quorvanta-"))
            aus.push_back(e.path().string());
    return aus;
}

// What a command prints on standard output.
std::string ausgabe(const std::string& befehl) {
    std::string aus;
    const std::unique_ptr<FILE, int (*)(FILE*)> f(::popen(befehl.c_str(), "r"), ::pclose);
    if (!f) return aus;
    std::array<char, 4096> puffer{};
    while (const std::size_t n = std::fread(puffer.data(), 1, puffer.size(), f.get()))
        aus.append(puffer.data(), n);
    return aus;
}

// The `user.*` attributes of a file, name=value, sorted.
std::vector<std::string> nutzerattribute(const std::string& pfad) {
    std::array<char, 4096> namen{};
    const ssize_t n = ::listxattr(pfad.c_str(), namen.data(), namen.size());
    std::vector<std::string> aus;
    const std::string_view liste(namen.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    for (std::size_t i = 0; i < liste.size(); i = liste.find('\0', i) + 1) {
        const std::string name(liste.substr(i, liste.find('\0', i) - i));
        if (!name.starts_with("user.")) continue;
        std::array<char, 256> wert{};
        const ssize_t w = ::getxattr(pfad.c_str(), name.c_str(), wert.data(), wert.size());
        const std::size_t laenge = w > 0 ? static_cast<std::size_t>(w) : 0;
        aus.push_back(name + "=" + std::string(wert.data(), laenge));
    }
    std::sort(aus.begin(), aus.end());
    return aus;
}

// The child's environment sends the Trash into the test's folder.
class Ordner : public ::testing::Test {
protected:
    // Names of the files in the Trash.
    std::vector<std::string> papierkorb() const {
        std::vector<std::string> aus;
        const std::string d = t / "home/.local/share/Trash/files";
        if (fs::exists(d))
            for (const auto& e : fs::directory_iterator(d)) aus.push_back(e.path().filename());
        return aus;
    }
    TempOrdner t;
    testhilfe::PapierkorbIn papierkorb_{t / "home"};
};

// ---- a folder swapped after the walk ---------------------------------------------------------

// While the first (large) photo is processed, the walked folder `sub` is renamed and replaced by
// a link to another folder, or by another real folder. The job touches nothing there and says so.
TEST_F(Ordner, InPlaceFolgtKeinemGetauschtenOrdner) {
    struct Fall {
        std::string originale;
        bool als_link;
    };
    const std::vector<Fall> faelle = {
        {"papierkorb", true}, {"loeschen", true}, {"papierkorb", false}, {"loeschen", false}};
    const std::string klein = lesen(KLEIN);
    int nr = 0;
    for (const Fall& f : faelle) {
        const std::string c = t / ("fall" + std::to_string(++nr));
        schreiben(c + "/shared/a.jpg", lesen(GROSS));
        schreiben(c + "/shared/sub/IMG_1.jpg", klein);
        schreiben(c + "/victim/IMG_1.jpg", klein);
        const auto tauschen = [&] {
            fs::rename(c + "/shared/sub", c + "/shared/sub.alt");
            if (f.als_link) fs::create_directory_symlink(c + "/victim", c + "/shared/sub");
            else fs::rename(c + "/victim", c + "/shared/sub");
        };
        const Lauf l =
            laufen(c, in_place(c + "/shared", f.originale, R"(,"gleichzeitig":1)"), tauschen);
        SCOPED_TRACE(f.originale + (f.als_link ? " link" : " folder"));
        EXPECT_EQ(l.status, 1) << l.aus;
        EXPECT_TRUE(l.hat_ende()) << l.aus;
        const auto zeilen = l.zu(c + "/shared/sub/IMG_1.jpg");
        ASSERT_EQ(zeilen.size(), 1u) << l.aus;
        EXPECT_EQ(feld(zeilen[0], "status"), "fehler");
        EXPECT_EQ(feld(zeilen[0], "grund"),
                  "Datei nicht lesbar: Ordner seit dem Durchsuchen ausgetauscht");
        const std::string opfer = f.als_link ? c + "/victim" : c + "/shared/sub";
        EXPECT_EQ(lesen(opfer + "/IMG_1.jpg"), klein);
        EXPECT_EQ(lesen(c + "/shared/sub.alt/IMG_1.jpg"), klein);
        EXPECT_TRUE(std::ranges::none_of(
            papierkorb(), [](const std::string& n) { return n.starts_with("IMG_1"); }));
        EXPECT_EQ(temporaere(c), std::vector<std::string>{});
    }
}

// The same swaps, step by step: each folder the walk went into must be found again, as the
// walk found it, and never through a link; a listed file's folder is the user's and followed.
TEST(Quellordner, NurDerGegangeneOrdner) {
    TempOrdner t;
    schreiben(t / "shared/sub/a.jpg", "x");
    schreiben(t / "victim/a.jpg", "y");
    fs::create_directory_symlink(t / "shared", t / "verweis");
    auftrag::Auftrag a;
    a.quellen = {t / "verweis", t / "verweis/sub/a.jpg"};
    const auto liste = auftrag::eintraege(a);
    ASSERT_EQ(liste.size(), 2u);
    ASSERT_TRUE(liste[0].fundort);
    ASSERT_FALSE(liste[1].fundort);
    using Art = auftrag::OrdnerFehler::Art;
    const auto oeffnen = [&](const auftrag::Eintrag& e) -> std::optional<std::pair<Art, int>> {
        const auto r = auftrag::quellordner_oeffnen(e);
        if (r) return std::nullopt;
        return std::pair{r.error().art, r.error().nummer};
    };
    const std::pair getauscht{Art::getauscht, 0};
    EXPECT_EQ(oeffnen(liste[0]), std::nullopt); // the listed folder is a link: followed
    fs::rename(t / "shared/sub", t / "shared/alt");
    fs::create_directory_symlink(t / "victim", t / "shared/sub");
    EXPECT_EQ(oeffnen(liste[0]), getauscht);
    EXPECT_EQ(oeffnen(liste[1]), std::nullopt);
    fs::remove(t / "shared/sub");
    fs::rename(t / "victim", t / "shared/sub");
    EXPECT_EQ(oeffnen(liste[0]), getauscht);
    fs::rename(t / "shared/sub", t / "victim");
    fs::rename(t / "shared/alt", t / "shared/sub");
    EXPECT_EQ(oeffnen(liste[0]), std::nullopt);
    fs::remove_all(t / "shared/sub");
    EXPECT_EQ(oeffnen(liste[0]), std::pair(Art::system, ENOENT));
}

// ---- the program's own folders ----------------------------------------------------------------

// A link where the program names a folder (its "QUORVanta", a size folder, a mirrored source
// folder) fails the output with a clear reason and nothing is written behind it; links the
// user wrote into the job are followed.
TEST_F(Ordner, EigeneOrdnerSindNieLinks) {
    struct Fall {
        std::string name;
        std::string link;   // relative to the case's folder, pointing to "opfer"
        std::string quelle; // listed
        std::string ziel;   // the "ziel" record
        std::string groessen;
        std::string ausgabe;                   // the output in question
        std::optional<std::string> link_grund; // the folder named as a link, or success
    };
    const std::string zwei =
        R"([{"name":"Voll","grenze":"voll"},{"name":"Web","grenze":"breite","px":200}])";
    const std::vector<Fall> faelle = {
        {"daneben", "QUORVanta", "fotos", R"({"art":"daneben"})", "", "QUORVanta/fotos/a.jpg",
         "QUORVanta"},
        {"Groessenordner", "aus/Web", "fotos", R"({"art":"ordner","ordner":"AUS"})", zwei,
         "aus/Web/fotos/a.jpg", "aus/Web"},
        {"gespiegelter Quellordner", "aus/fotos", "fotos", R"({"art":"ordner","ordner":"AUS"})", "",
         "aus/fotos/a.jpg", "aus/fotos"},
        {"Zielordner des Nutzers", "aus", "fotos", R"({"art":"ordner","ordner":"AUS"})", "",
         "aus/fotos/a.jpg", std::nullopt},
        {"Quellordner des Nutzers", "quelle", "quelle", R"({"art":"daneben"})", "",
         "QUORVanta/quelle/a.jpg", std::nullopt},
    };
    const std::string klein = lesen(KLEIN);
    int nr = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const std::string c = t / ("fall" + std::to_string(++nr));
        schreiben(c + "/fotos/a.jpg", klein);
        fs::create_directories(c + "/opfer");
        if (f.link == "quelle") {
            fs::create_directory_symlink(c + "/fotos", c + "/quelle");
        } else {
            fs::create_directories(fs::path(c + "/" + f.link).parent_path());
            fs::create_directory_symlink(c + "/opfer", c + "/" + f.link);
        }
        const std::string groessen = f.groessen.empty() ? "" : R"(,"groessen":)" + f.groessen;
        const Lauf l = laufen(c, R"({"quellen":[)" + q(c + "/" + f.quelle) + R"(],"ziel":)" +
                                     mit_aus(f.ziel, c + "/aus") + groessen + "}");
        EXPECT_TRUE(l.hat_ende()) << l.aus;
        const auto zeilen = l.zu(c + "/" + f.quelle + "/a.jpg");
        const std::string gesucht = c + "/" + f.ausgabe;
        // With two sizes, the one whose folder is the link.
        const auto zeile = std::ranges::find_if(zeilen, [&](const std::string& z) {
            return zeilen.size() == 1 || z.find("\"groesse\":\"Web\"") != std::string::npos;
        });
        ASSERT_NE(zeile, zeilen.end()) << l.aus;
        if (f.link_grund) {
            EXPECT_EQ(l.status, 1) << l.aus;
            EXPECT_EQ(feld(*zeile, "status"), "fehler") << *zeile;
            EXPECT_EQ(feld(*zeile, "grund"),
                      "Ordner ist ein symbolischer Link (wird nicht verfolgt): " + c + "/" +
                          *f.link_grund);
            EXPECT_TRUE(fs::is_empty(c + "/opfer"));
        } else {
            EXPECT_EQ(l.status, 0) << l.aus;
            EXPECT_EQ(feld(*zeile, "status"), "kleiner") << *zeile;
            EXPECT_EQ(feld(*zeile, "ziel"), gesucht);
            EXPECT_TRUE(fs::is_regular_file(gesucht));
        }
        EXPECT_EQ(temporaere(c), std::vector<std::string>{});
    }
}

// ---- ACL and extended attributes --------------------------------------------------------------

// A named ACL entry, the mask and `user.*` attributes survive the replacement in place, under
// the same name and under a new one, into the Trash and deleted.
TEST_F(Ordner, ErsetzenBehaeltAclUndAttribute) {
    const std::string klein = lesen(KLEIN);
    schreiben(t / "probe", "x");
    if (::setxattr((t / "probe").c_str(), "user.probe", "1", 1, 0) != 0 ||
        std::system(("setfacl -m u:nobody:rw- '" + (t / "probe") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no user attributes or ACLs on this file system (or no setfacl)";
    struct Fall {
        std::string originale, umbenennen;
    };
    const std::vector<Fall> faelle = {
        {"papierkorb", ""}, {"loeschen", ""}, {"papierkorb", "web_"}, {"loeschen", "web_"}};
    int nr = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.originale + " " + f.umbenennen);
        const std::string c = t / ("fall" + std::to_string(++nr));
        const std::string quelle = c + "/p/a.jpg";
        schreiben(quelle, klein);
        fs::permissions(quelle, fs::perms(0640));
        ASSERT_EQ(std::system(("setfacl -m u:nobody:rw-,m::r-- '" + quelle + "'").c_str()), 0);
        ASSERT_EQ(::setxattr(quelle.c_str(), "user.xdg.tags", "urlaub,meer", 11, 0), 0);
        ASSERT_EQ(::setxattr(quelle.c_str(), "user.baloo.rating", "8", 1, 0), 0);
        const std::string acl = ausgabe("getfacl -cp '" + quelle + "'");
        const auto attribute = nutzerattribute(quelle);
        ASSERT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
        const std::string mehr =
            f.umbenennen.empty() ? std::string()
                                 : R"(,"umbenennen":"vor","umbenennen_text":)" + q(f.umbenennen);
        const Lauf l = laufen(c, in_place(c + "/p", f.originale, mehr));
        EXPECT_EQ(l.status, 0) << l.aus;
        const std::string neu = c + "/p/" + f.umbenennen + "a.jpg";
        const auto zeilen = l.zu(quelle);
        ASSERT_EQ(zeilen.size(), 1u) << l.aus;
        EXPECT_EQ(feld(zeilen[0], "status"), "kleiner");
        EXPECT_EQ(feld(zeilen[0], "ziel"), neu);
        EXPECT_NE(lesen(neu), klein);
        EXPECT_EQ(ausgabe("getfacl -cp '" + neu + "'"), acl);
        EXPECT_EQ(nutzerattribute(neu), attribute);
        EXPECT_EQ(fs::status(neu).permissions(), fs::perms(0640)); // the mask, not the group
    }
}

// ---- a file-size limit ------------------------------------------------------------------------

// Under RLIMIT_FSIZE every store fails like any other write: the output gets "fehler", no
// temporary file stays, the sources stay, and the job ends with its end line.
TEST_F(Ordner, DateigroessengrenzeIstEinSchreibfehler) {
    struct Fall {
        std::string name, ziel;
    };
    const std::vector<Fall> faelle = {
        {"ordner", R"({"art":"ordner","ordner":"AUS"})"},
        {"papierkorb", R"({"art":"ersetzen","originale":"papierkorb"})"},
        {"loeschen", R"({"art":"ersetzen","originale":"loeschen"})"},
    };
    const std::string klein = lesen(KLEIN);
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const std::string c = t / f.name;
        schreiben(c + "/p/a.jpg", klein);
        schreiben(c + "/p/b.jpg", klein);
        const Lauf l = laufen(
            c, R"({"quellen":[)" + q(c + "/p") + R"(],"ziel":)" + mit_aus(f.ziel, c + "/aus") + "}",
            {}, 4096);
        EXPECT_EQ(l.status, 1) << l.aus;
        EXPECT_TRUE(l.hat_ende()) << l.aus;
        for (const std::string n : {"a.jpg", "b.jpg"}) {
            const auto zeilen = l.zu(c + "/p/" + n);
            ASSERT_EQ(zeilen.size(), 1u) << l.aus;
            EXPECT_EQ(feld(zeilen[0], "status"), "fehler");
            EXPECT_EQ(feld(zeilen[0], "grund"),
                      "Speichern fehlgeschlagen: " + std::string(std::strerror(EFBIG)));
            EXPECT_EQ(lesen(c + "/p/" + n), klein);
        }
        EXPECT_EQ(temporaere(c), std::vector<std::string>{});
        EXPECT_EQ(papierkorb(), std::vector<std::string>{});
    }
}

// ---- an original that cannot be disposed of ---------------------------------------------------

// Takes a file attribute (chattr) off again on every way out, or the folder could not be removed.
struct Merkmal {
    std::string pfad;
    bool gesetzt;
    Merkmal(std::string p, const std::string& art)
        : pfad(std::move(p)),
          gesetzt(std::system(("chattr +" + art + " '" + pfad + "' 2>/dev/null").c_str()) == 0) {}
    ~Merkmal() {
        if (gesetzt) (void)std::system(("chattr -i -a '" + pfad + "'").c_str());
    }
};

// An immutable or append-only source, or one in an append-only folder, fails in place with the
// reason of its disposal; the source stays, and no temporary file is left, however often the
// job runs.
TEST_F(Ordner, UnentsorgbaresOriginalLaesstNichtsZurueck) {
    {
        schreiben(t / "probe", "x");
        const Merkmal probe(t / "probe", "i");
        if (!probe.gesetzt) GTEST_SKIP() << "chattr not permitted on this file system";
    }
    struct Fall {
        std::string was; // "datei" or "ordner"
        std::string art; // chattr flag
        std::string originale;
        std::string grund;
    };
    const std::string eperm = std::strerror(EPERM);
    const std::vector<Fall> faelle = {
        {"datei", "i", "loeschen", "Original nicht gelöscht: " + eperm},
        {"datei", "a", "loeschen", "Original nicht gelöscht: " + eperm},
        {"ordner", "a", "loeschen", "Original nicht gelöscht: " + eperm},
        {"datei", "i", "papierkorb", "Original nicht in den Papierkorb: " + eperm},
        {"ordner", "a", "papierkorb", "Original nicht in den Papierkorb: " + eperm},
    };
    const std::string klein = lesen(KLEIN);
    int nr = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was + " +" + f.art + " " + f.originale);
        const std::string c = t / ("fall" + std::to_string(++nr));
        const std::string quelle = c + "/p/a.jpg";
        schreiben(quelle, klein);
        const Merkmal merkmal(f.was == "datei" ? quelle : c + "/p", f.art);
        ASSERT_TRUE(merkmal.gesetzt);
        for (int lauf = 0; lauf < 3; ++lauf) {
            const Lauf l = laufen(c, in_place(c + "/p", f.originale));
            EXPECT_EQ(l.status, 1) << l.aus;
            EXPECT_TRUE(l.hat_ende()) << l.aus;
            const auto zeilen = l.zu(quelle);
            ASSERT_EQ(zeilen.size(), 1u) << l.aus;
            EXPECT_EQ(feld(zeilen[0], "status"), "fehler");
            EXPECT_EQ(feld(zeilen[0], "grund"), f.grund);
            EXPECT_EQ(lesen(quelle), klein);
            EXPECT_EQ(temporaere(c), std::vector<std::string>{});
        }
    }
}

} // namespace
