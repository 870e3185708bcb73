// The runner: source expansion on a real folder tree, pool size, totals and event lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "auftrag/lauf.h"
#include "prozess.h"

namespace {

using auftrag::Auftrag;
using auftrag::Eintrag;
namespace fs = std::filesystem;

// Reduces entries to their paths so that whole listings, in their order, compare as plain string
// vectors.
std::vector<std::string> pfade(const std::vector<Eintrag>& liste) {
    std::vector<std::string> aus;
    for (const auto& e : liste) aus.push_back(e.pfad);
    return aus;
}

TEST(Eintraege, OrdnerReihenfolgeUndFilter) {
    testhilfe::TempOrdner t;
    const std::string o = t / "fotos";
    for (const char* name :
         {"IMG_1.JPG", ".hidden.jpg", "scan.png", "b.jpeg", "c.Jfif", "d.heic", "e.HEIF", "f.jpe",
          "g", ".jpg", "h.jpg.txt", "Z.jpg", "unter/a.jpg", "unter/tief/b.jpg", ".versteckt/c.jpg",
          "quorvanta.jpg", "QUORVanta/x.jpg", "unter/QUORVanta/y.jpg"})
        testhilfe::schreiben(o + "/" + name, "x");
    // Three links: one to a folder, one to a file and one whose target does not exist; only the
    // file link shows up in the expected listing.
    fs::create_directory_symlink(o + "/unter", o + "/link-ordner");
    fs::create_symlink(o + "/b.jpeg", o + "/link-datei.jpg");
    fs::create_symlink(o + "/fehlt.jpg", o + "/kaputt.jpg");

    Auftrag a;
    a.quellen = {o};
    // Expected default listing, sorted by byte value, so uppercase names come before lowercase.
    // Hidden files, scan.png, g and h.jpg.txt are dropped, while files inside the hidden folder
    // .versteckt stay. Both QUORVanta folders are skipped, but the file quorvanta.jpg is kept.
    const std::vector<std::string> daneben = {
        o + "/.versteckt/c.jpg", o + "/IMG_1.JPG",     o + "/Z.jpg",       o + "/b.jpeg",
        o + "/c.Jfif",           o + "/d.heic",        o + "/e.HEIF",      o + "/f.jpe",
        o + "/link-datei.jpg",   o + "/quorvanta.jpg", o + "/unter/a.jpg", o + "/unter/tief/b.jpg"};
    EXPECT_EQ(pfade(auftrag::eintraege(a)), daneben);

    // Into a target folder, earlier output folders are ordinary folders.
    a.ziel.art = auftrag::ZielArt::ordner;
    // With a folder target both QUORVanta files return, adding two entries. x.jpg lands at index 2
    // because 'Q' sorts between IMG_1.JPG and Z.jpg.
    const auto mit = pfade(auftrag::eintraege(a));
    EXPECT_EQ(mit.size(), daneben.size() + 2);
    EXPECT_EQ(mit[2], o + "/QUORVanta/x.jpg");

    // relativ starts with the source folder's own name, and basis is that folder's parent, here
    // the temp folder.
    const auto liste = auftrag::eintraege(a);
    EXPECT_EQ(liste[1].relativ, "fotos/IMG_1.JPG");
    EXPECT_EQ(liste.back().relativ, "fotos/unter/tief/b.jpg");
    EXPECT_EQ(liste.back().basis, t.pfad());
}

TEST(Eintraege, GelisteteDateienUndPfade) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "notes.txt", "x");
    testhilfe::schreiben(t / "d/.a.jpg", "x");
    Auftrag a;
    // Listed files skip the name filter: notes.txt and hidden .a.jpg stay, and the duplicate is
    // kept. The missing fehlt.jpg is dropped, and "d/" adds nothing because d then holds only the
    // hidden .a.jpg.
    a.quellen = {t / "notes.txt", t / "fehlt.jpg", t / "d/.a.jpg", t / "notes.txt", t / "d/"};
    const auto liste = auftrag::eintraege(a);
    ASSERT_EQ(liste.size(), 3u); // listed files are taken as they are, twice when listed twice
    EXPECT_EQ(liste[0], (Eintrag{t / "notes.txt", "notes.txt", t.pfad()}));
    EXPECT_EQ(liste[1], (Eintrag{t / "d/.a.jpg", ".a.jpg", t / "d"}));

    // Relative paths keep their spelling; a folder listed with a slash walks the same files.
    testhilfe::schreiben(t / "d/b.jpg", "x");
    // Both spellings must yield the same entry, with the slash removed from "d/" and an empty
    // basis.
    a.quellen = {"d/", "d"};
    const std::string alt = fs::current_path();
    fs::current_path(t.pfad());
    const auto rel = auftrag::eintraege(a);
    // The working directory is restored before any ASSERT can leave the test early, so later tests
    // see the original directory.
    fs::current_path(alt);
    ASSERT_EQ(rel.size(), 2u);
    EXPECT_EQ(rel[0], (Eintrag{"d/b.jpg", "d/b.jpg", ""}));
    EXPECT_EQ(rel[1], (Eintrag{"d/b.jpg", "d/b.jpg", ""}));
}

TEST(Eintraege, UnlesbarerOrdnerWirdUebersprungen) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "o/a/x.jpg", "x");
    testhilfe::schreiben(t / "o/b/y.jpg", "x");
    // Removing every permission makes o/a unlistable for any user but root.
    fs::permissions(t / "o/a", fs::perms::none);
    Auftrag a;
    a.quellen = {t / "o"};
    const auto liste = pfade(auftrag::eintraege(a));
    // Root reads every folder; anyone else loses the unreadable one silently.
    EXPECT_EQ(liste.back(), t / "o/b/y.jpg");
    EXPECT_EQ(liste.size(), geteuid() == 0 ? 2u : 1u);
}

TEST(Lauf, Poolgroesse) {
    struct Fall {
        std::uint64_t gleichzeitig;
        unsigned cpus;
        std::uint64_t erwartet;
    };
    // With gleichzeitig 0, the size is half the CPUs rounded down, at least 1 and at most 4 (5
    // gives 2, 64 gives 4). Zero CPUs gives 2. A nonzero gleichzeitig is used as given, whatever
    // the CPU count.
    for (const auto& f : std::initializer_list<Fall>{{0, 8, 4},
                                                     {0, 2, 1},
                                                     {0, 1, 1},
                                                     {0, 6, 3},
                                                     {0, 4, 2},
                                                     {0, 5, 2},
                                                     {0, 64, 4},
                                                     {0, 0, 2},
                                                     {7, 2, 7},
                                                     {100, 8, 100}})
        EXPECT_EQ(auftrag::poolgroesse(f.gleichzeitig, f.cpus), f.erwartet)
            << f.gleichzeitig << " " << f.cpus;
}

TEST(Lauf, SummenNachStatus) {
    auftrag::Summen s;
    auto e = [](auftrag::Status st, std::uint64_t v, std::uint64_t n) {
        auftrag::Ergebnis r;
        r.status = st;
        r.vorher = v;
        r.nachher = n;
        return r;
    };
    auftrag::zaehlen(s, e(auftrag::Status::kleiner, 100, 40));
    auftrag::zaehlen(s, e(auftrag::Status::unveraendert, 50, 50));
    auftrag::zaehlen(s, e(auftrag::Status::vorhanden, 70, 70));
    auftrag::zaehlen(s, e(auftrag::Status::fehler, 30, 30));
    // The counts 1, 2, 1 fit kleiner, unveraendert with vorhanden, and fehler. The byte totals 150
    // and 90 add only the first two results (100+50, 40+50).
    EXPECT_EQ(s, (auftrag::Summen{1, 2, 1, 150, 90}));
}

TEST(Ereignisse, ZeilenformatByteGenau) {
    auftrag::Ergebnis e;
    e.quelle = "/x/\"a\\b\"\t\x01\x7f/Größe.jpg";
    e.groesse = "Volle Größe";
    e.status = auftrag::Status::fehler;
    e.grund = "Datei nicht lesbar";
    e.nr = 1;
    e.gesamt = 1;
    EXPECT_EQ(auftrag::zeile(e),
              "{\"ereignis\":\"datei\",\"quelle\":\"/x/\\\"a\\\\b\\\"\\t\\u0001\x7f/"
              "Größe.jpg\",\"ziel\":null,"
              "\"groesse\":\"Volle Größe\",\"status\":\"fehler\",\"grund\":\"Datei nicht "
              "lesbar\",\"vorher\":0,"
              "\"nachher\":0,\"breite\":0,\"hoehe\":0,\"qualitaet\":null,\"nr\":1,\"gesamt\":1}");
    e.qualitaet = 57;
    // Backspace, form feed, newline and carriage return each use their two-character escape.
    e.ziel = "a\b\f\n\r";
    e.grund.reset();
    const std::string z = auftrag::zeile(e);
    EXPECT_NE(z.find(R"("ziel":"a\b\f\n\r")"), std::string::npos) << z;
    EXPECT_NE(z.find(R"("grund":null,)"), std::string::npos);
    EXPECT_NE(z.find(R"("qualitaet":57,)"), std::string::npos);

    // A Karte is written with its keys sorted by name, not in the order given.
    EXPECT_EQ(auftrag::zeile(auftrag::Karte{{"vorher", std::uint64_t{5}},
                                            {"ereignis", std::string("ende")},
                                            {"fehler", std::uint64_t{1}},
                                            {"kleiner", std::uint64_t{0}}}),
              R"({"ereignis":"ende","fehler":1,"kleiner":0,"vorher":5})");
    std::string t;
    // The invalid byte 0xFF is replaced by the UTF-8 bytes of U+FFFD, and the text around it is
    // kept.
    auftrag::json_text(t,
                       "a\xff"
                       "b");
    EXPECT_EQ(t,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

} // namespace
