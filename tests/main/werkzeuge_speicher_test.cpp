// `probe` and `vergleich` on frames that declare more pixels than the process may hold: an
// orderly stop before any pixel buffer, never the kernel's OOM killer. End to end on the built
// program inside a real memory cgroup.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "jpeg/jpeg.h"
#include "prozess.h"

namespace {

using testhilfe::starten;

const std::string P = QK_PROGRAMM;
const std::string RIESIG = std::string(QK_DATEN) + "/jpeg/riesiger-rahmen.jpg"; // 65500² gray
const std::string BLUME = std::string(QK_DATEN) + "/fotos/flower-small-444-noninterleaved.jpg";

std::string inhalt(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A number after `schluessel` in a cgroup file of "key value" lines, or the first number of a
// file holding only one.
std::optional<std::uint64_t> zahl(const std::string& pfad, const std::string& schluessel = {}) {
    std::istringstream s(inhalt(pfad));
    for (std::string wort; s >> wort;) {
        if (schluessel.empty()) return std::stoull(wort);
        if (wort == schluessel && s >> wort) return std::stoull(wort);
    }
    return std::nullopt;
}

// A fresh memory cgroup below this process's own one (v1 where the memory controller is mounted
// on its own, else v2), with a hard limit; removed again at the end.
class Speichergruppe {
public:
    static std::unique_ptr<Speichergruppe> machen(std::uint64_t grenze) {
        std::istringstream gruppen(inhalt("/proc/self/cgroup"));
        for (std::string zeile; std::getline(gruppen, zeile);) {
            const auto a = zeile.find(':'), b = zeile.find(':', a + 1);
            const std::string liste = zeile.substr(a + 1, b - a - 1);
            const bool v1 = ("," + liste + ",").find(",memory,") != std::string::npos;
            if (!v1 && !(liste.empty() && zeile.starts_with("0:"))) continue;
            const std::string wurzel = v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
            if (!v1 && inhalt(wurzel + "/cgroup.controllers").find("memory") == std::string::npos)
                continue;
            std::string eigen = zeile.substr(b + 1);
            if (eigen == "/") eigen.clear();
            const std::string pfad = wurzel + eigen + "/qk-small-" + std::to_string(::getpid());
            if (::mkdir(pfad.c_str(), 0755) != 0) continue;
            auto g = std::unique_ptr<Speichergruppe>(new Speichergruppe(pfad, v1));
            std::ofstream(pfad + (v1 ? "/memory.limit_in_bytes" : "/memory.max"))
                << grenze << std::flush;
            if (g->grenze() == grenze) return g;
        }
        return nullptr;
    }
    ~Speichergruppe() { ::rmdir(pfad_.c_str()); }
    Speichergruppe(const Speichergruppe&) = delete;
    Speichergruppe& operator=(const Speichergruppe&) = delete;

    // The program inside the group: a shell moves itself in, then becomes the program.
    testhilfe::Lauf starten(const std::vector<std::string>& argumente) const {
        std::vector<std::string> aufruf = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"",
                                           pfad_ + "/cgroup.procs"};
        aufruf.insert(aufruf.end(), argumente.begin(), argumente.end());
        return testhilfe::starten(aufruf);
    }
    std::optional<std::uint64_t> grenze() const {
        return zahl(pfad_ + (v1_ ? "/memory.limit_in_bytes" : "/memory.max"));
    }
    std::optional<std::uint64_t> oom_kills() const {
        return zahl(pfad_ + (v1_ ? "/memory.oom_control" : "/memory.events"), "oom_kill");
    }
    // The most the group has held; nothing where the kernel does not keep it (v2 before 5.19).
    std::optional<std::uint64_t> spitze() const {
        return zahl(pfad_ + (v1_ ? "/memory.max_usage_in_bytes" : "/memory.peak"));
    }

private:
    Speichergruppe(std::string pfad, bool v1) : pfad_(std::move(pfad)), v1_(v1) {}
    std::string pfad_;
    bool v1_;
};

// BLUME (colour, 4:4:4) with its frame header declaring 30000 x 30000: 2.7 GB decoded, the scan
// data covers one corner and the decoder would fill in the rest.
std::string farbig_30000(const testhilfe::TempOrdner& t) {
    std::string s = inhalt(BLUME);
    const std::size_t sof = s.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos) return {};
    for (const std::size_t stelle : {sof + 5, sof + 7}) { // height, then width
        s[stelle] = static_cast<char>(30000 >> 8);
        s[stelle + 1] = static_cast<char>(30000 & 0xFF);
    }
    const auto k = jpeg::kopf_lesen({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    EXPECT_TRUE(k && k->breite == 30000 && k->hoehe == 30000 && !k->grau);
    testhilfe::schreiben(t / "30000.jpg", s);
    return t / "30000.jpg";
}

// Different sizes stop on the headers alone, whatever the memory: no decode of either file.
TEST(WerkzeugeSpeicher, VergleichPrueftDieGroessenVorDemDekodieren) {
    for (const auto& [a, b, text] : {std::tuple{BLUME, RIESIG, "510x532 und 65500x65500"},
                                     std::tuple{RIESIG, BLUME, "65500x65500 und 510x532"}}) {
        const auto l = starten({P, "vergleich", a, b});
        EXPECT_EQ(l.status, 101);
        EXPECT_EQ(l.aus, "");
        EXPECT_EQ(l.fehler, std::string("gleiche Größe: ") + text + "\n");
    }
}

// In 1 GiB: frames of 4.3 GB (gray) and 2.7 GB (colour) stop with "JPEG" and the reason; a
// small file against a huge one stops on the sizes. None is killed, and none holds more than a
// small part of what the huge frame would take decoded.
TEST(WerkzeugeSpeicher, RiesigeRahmenHaltenGeordnetInEinemGiB) {
    constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
    if (!Speichergruppe::machen(GIB)) GTEST_SKIP() << "no memory cgroup can be made here";
    testhilfe::TempOrdner t;
    const std::string farbig = farbig_30000(t);
    const std::string speicher = "JPEG: Speicher reicht nicht (";
    struct Fall {
        std::vector<std::string> args;
        std::string fehler_beginn;
    };
    for (const Fall& f : std::initializer_list<Fall>{
             {{P, "probe", RIESIG}, speicher + "65500x65500 braucht "},
             {{P, "probe", farbig}, speicher + "30000x30000 braucht "},
             {{P, "vergleich", RIESIG, RIESIG}, speicher + "65500x65500 braucht "},
             {{P, "vergleich", farbig, farbig}, speicher + "30000x30000 braucht "},
             {{P, "vergleich", BLUME, farbig}, "gleiche Größe: 510x532 und 30000x30000\n"},
         }) {
        const auto gruppe = Speichergruppe::machen(GIB);
        ASSERT_TRUE(gruppe);
        const auto l = gruppe->starten(f.args);
        const std::string fall = f.args[1] + " " + f.args.back();
        EXPECT_EQ(l.status, 101) << fall << ": " << l.fehler;
        EXPECT_EQ(l.aus, "") << fall;
        EXPECT_TRUE(l.fehler.starts_with(f.fehler_beginn)) << fall << ": " << l.fehler;
        EXPECT_EQ(gruppe->oom_kills().value_or(0), 0u) << fall;
        if (const auto spitze = gruppe->spitze()) {
            EXPECT_LT(*spitze, std::uint64_t{256} << 20) << fall; // 30000² colour: 2.7 GB
        }
    }
}

} // namespace
