// The module's failures on a real temporary folder: what opening, reading, renaming, closing and
// trashing answer when the file system says no, and the descriptions callers build reasons from.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "plattform/dateien.h"
#include "plattform/deskriptor.h"
#include "plattform/fehler.h"
#include "plattform/papierkorb.h"
#include "prozess.h"

namespace {

using plattform::Fehler;

const Fehler KEINE{Fehler::Art::keine_gewoehnliche_datei, 0, {}};

// Only a regular file opens, never blocking; everything else answers with the system's error
// or with the one finding that is no errno value.
TEST(DateiOeffnen, NurGewoehnlicheDateien) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "datei", "abc");
    ASSERT_EQ(::mkdir((t / "ordner").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("datei", (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink("fehlt", (t / "leer").c_str()), 0);
    struct Fall {
        std::string name;
        bool folgen;
        std::optional<Fehler> erwartet; // none: opens
    };
    const Fall faelle[] = {
        {"datei", false, std::nullopt},
        {"link", true, std::nullopt},
        {"link", false, KEINE},
        {"ordner", true, KEINE},
        {"fifo", true, KEINE},
        {"fehlt", true, Fehler::system(ENOENT)},
        {"leer", true, Fehler::system(ENOENT)},
        {"leer", false, KEINE},
        {std::string("datei\0x", 7), true, Fehler::system(ENOENT)},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name + (f.folgen ? " (gefolgt)" : ""));
        const auto fd = plattform::regulaer_oeffnen(t / f.name, f.folgen);
        if (!f.erwartet) {
            ASSERT_TRUE(fd) << plattform::fehlertext(fd.error());
            EXPECT_EQ(fd->st.st_size, 3);
            continue;
        }
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), *f.erwartet);
    }
    EXPECT_EQ(plattform::fehlertext(KEINE), "keine gewöhnliche Datei");
    EXPECT_EQ(plattform::fehlertext(Fehler::system(ENOENT)), std::strerror(ENOENT));
}

// Reading stops at the bound; a descriptor that cannot be read gives the system's error.
TEST(DateiLesen, GrenzeUndFehler) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "datei", "abcdef");
    const auto datei = plattform::regulaer_oeffnen(t / "datei", true);
    ASSERT_TRUE(datei);
    const auto gelesen = plattform::lesen(datei->fd.get(), 4);
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(std::string(gelesen->begin(), gelesen->end()), "abcd");

    const plattform::Deskriptor ordner(::open(t.pfad().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(ordner);
    const auto nichts = plattform::lesen(ordner.get(), 10);
    ASSERT_FALSE(nichts);
    EXPECT_EQ(nichts.error(), Fehler::system(EISDIR));
}

// A rename never replaces what is at the new name, a dangling link included: the name is taken
// (EEXIST) and both files stay as they were.
TEST(Umbenennen, ErsetztNichts) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "alt", "neu");
    testhilfe::schreiben(t / "belegt", "da");
    ASSERT_EQ(::symlink("fehlt", (t / "link").c_str()), 0);
    for (const char* ziel : {"belegt", "link"}) {
        SCOPED_TRACE(ziel);
        const auto r = plattform::umbenennen_ohne_ersetzen(t / "alt", t / ziel);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Fehler::system(EEXIST));
        EXPECT_TRUE(r.error().ist(EEXIST));
        EXPECT_EQ(testhilfe::lesen(t / "alt"), "neu");
    }
    EXPECT_EQ(testhilfe::lesen(t / "belegt"), "da");

    const plattform::Deskriptor ordner(::open(t.pfad().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(plattform::umbenennen_ohne_ersetzen(ordner.get(), "alt", "frei"));
    EXPECT_EQ(testhilfe::lesen(t / "frei"), "neu");
    const auto weg = plattform::umbenennen_ohne_ersetzen(ordner.get(), "alt", "anders");
    ASSERT_FALSE(weg);
    EXPECT_TRUE(weg.error().ist(ENOENT));
}

// A close the system refuses is reported once; the descriptor is given up either way.
TEST(DeskriptorSchliessen, FehlerUndDanach) {
    testhilfe::TempOrdner t;
    const int frei = ::open(t.pfad().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(frei, 0);
    ASSERT_EQ(::close(frei), 0);
    plattform::Deskriptor fd(frei);
    const auto r = fd.schliessen();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Fehler::system(EBADF));
    EXPECT_FALSE(fd);
    EXPECT_TRUE(fd.schliessen());
}

// A file is trashed only while the path the user knows still leads to it in the opened folder:
// after its folder was renamed, or through a link as the last component, nothing moves and the
// failure names the path.
TEST(Papierkorb, PfadFuehrtNichtMehrZurDatei) {
    testhilfe::TempOrdner t;
    const testhilfe::PapierkorbIn papierkorb(t / "home");
    testhilfe::schreiben(t / "a/x", "x");
    const plattform::Deskriptor ordner(::open((t / "a").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(ordner);
    ASSERT_EQ(::symlink("x", (t / "a/l").c_str()), 0);

    const auto ueber_link = plattform::in_papierkorb(ordner.get(), "x", t / "a/l");
    ASSERT_FALSE(ueber_link);
    if (ueber_link.error().art == Fehler::Art::papierkorb)
        GTEST_SKIP() << "no Trash facility: " << plattform::fehlertext(ueber_link.error());
    EXPECT_EQ(ueber_link.error(), (Fehler{Fehler::Art::pfad_veraendert, 0, t / "a/l"}));

    ASSERT_EQ(::rename((t / "a").c_str(), (t / "b").c_str()), 0);
    const auto verschoben = plattform::in_papierkorb(ordner.get(), "x", t / "a/x");
    ASSERT_FALSE(verschoben);
    EXPECT_EQ(plattform::fehlertext(verschoben.error()),
              "Pfad führt nicht mehr zur Datei: " + (t / "a/x"));
    EXPECT_EQ(testhilfe::lesen(t / "b/x"), "x");
}

} // namespace
