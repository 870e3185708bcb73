// The program end to end: command choice, usage line, version, reading the job, orderly stops.
#include <gtest/gtest.h>

#include "prozess.h"
#include "quorvanta/version.h"

namespace {

using testhilfe::starten;

const std::string P = QK_PROGRAMM;
const std::string VERSION(quorvanta::VERSION);
const std::string AUFRUF =
    "Aufruf: quorvanta-kern auftrag <auftrag.json|->  |  probe <datei.jpg> [min] [mittel] "
    "[ziel.jpg]"
    "  |  vergleich <a.jpg> <b.jpg>  |  version\n";

TEST(Befehle, AufrufZeileBeiUnbekanntemBefehl) {
    EXPECT_EQ(AUFRUF.size(), 138u); // 137 characters and the line end
    for (const std::vector<std::string>& args : {std::vector<std::string>{P},
                                                 {P, "VERSION"},
                                                 {P, "versionx"},
                                                 {P, "--help"},
                                                 {P, ""},
                                                 {P, "probe"},
                                                 {P, "vergleich"}}) {
        const auto l = starten(args);
        EXPECT_EQ(l.status, 2) << args.size();
        EXPECT_EQ(l.aus, "");
        EXPECT_EQ(l.fehler, AUFRUF);
    }
}

TEST(Befehle, Version) {
    const auto l = starten({P, "version", "weiteres"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.aus, VERSION + "\n");
    EXPECT_EQ(l.fehler, "");
}

TEST(Befehle, UngueltigerAuftragGibtEineFehlerzeile) {
    struct Fall {
        std::string eingabe, aus;
    };
    for (
        const auto& f : std::initializer_list<Fall>{
            {"",
             R"({"ereignis":"fehler","grund":"Auftrag ungültig: EOF while parsing a value at line 1 column 0"})"},
            {"{\"x\":\"a\\\"b\"} x",
             R"({"ereignis":"fehler","grund":"Auftrag ungültig: trailing characters at line 1 column 14"})"},
            {"{\"ziel\":{\"art\":\"Ordner\"}}",
             R"({"ereignis":"fehler","grund":"Auftrag ungültig: unknown variant `Ordner`, expected one of `daneben`, `ordner`, `ersetzen` at line 1 column 23"})"},
        }) {
        const auto l = starten({P, "auftrag"}, f.eingabe);
        EXPECT_EQ(l.status, 2);
        EXPECT_EQ(l.aus, f.aus + "\n");
        EXPECT_EQ(l.fehler, "");
    }
}

TEST(Befehle, AuftragAusDateiOderEingabe) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "leer.json", "{}");
    const std::string erwartet = "{\"ereignis\":\"start\",\"gesamt\":0,\"version\":\"" + VERSION +
                                 "\"}\n"
                                 "{\"ereignis\":\"ende\",\"fehler\":0,\"kleiner\":0,\"nachher\":0,"
                                 "\"unveraendert\":0,\"vorher\":0}\n";
    for (const auto& args :
         {std::vector<std::string>{P, "auftrag", t / "leer.json"},
          std::vector<std::string>{P, "auftrag", "-"}, std::vector<std::string>{P, "auftrag"}}) {
        const auto l = starten(args, args.size() == 3 && args[2] != "-" ? "" : "{}");
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.aus, erwartet);
    }
}

TEST(Befehle, GeordneterHalt) {
    testhilfe::TempOrdner t;
    // A path of a dot, a slash and a minus sign names a file, not standard input.
    auto l = starten({P, "auftrag", "./-"}, "{}", -1, t.pfad());
    EXPECT_EQ(l.status, 101);
    EXPECT_EQ(l.aus, "");
    EXPECT_TRUE(l.fehler.starts_with("Auftrag lesbar: ")) << l.fehler;

    l = starten({P, "auftrag", t.pfad()}); // a folder cannot be read as a job
    EXPECT_EQ(l.status, 101);
    EXPECT_TRUE(l.fehler.starts_with("Auftrag lesbar: ")) << l.fehler;

    testhilfe::schreiben(t / "latin1.json", "{\"umbenennen_text\":\"\xe4\"}");
    l = starten({P, "auftrag", t / "latin1.json"});
    EXPECT_EQ(l.status, 101);
    EXPECT_TRUE(l.fehler.starts_with("Auftrag lesbar: ")) << l.fehler;

    l = starten({P, "auftrag", "-"}, "{\"umbenennen_text\":\"\xff\"}");
    EXPECT_EQ(l.status, 101);
    EXPECT_TRUE(l.fehler.starts_with("Eingabe lesbar: ")) << l.fehler;
    EXPECT_EQ(l.aus, "");
}

// A reader that goes away early must not end the job: it runs on and reports by its status.
TEST(Befehle, GeschlossenerLeserBeendetDenAuftragNicht) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "a.jpg", "kein jpeg");
    testhilfe::schreiben(t / "b.jpg", "");
    std::string job = "{\"quellen\":[";
    for (int k = 0; k < 200; ++k) job += std::string(k ? "," : "") + "\"" + t / "a.jpg" + "\"";
    job += ",\"" + t / "fehlt.jpg" + "\",\"" + t / "b.jpg" + "\"]}";
    const auto l = starten({P, "auftrag", "-"}, job, 10);
    EXPECT_EQ(l.aus.size(), 10u);
    EXPECT_EQ(l.status, 0); // every result is "unveraendert", none "fehler"
    EXPECT_EQ(l.fehler, "");
}

} // namespace

namespace {

// A pool beyond what the system can give is the orderly stop "Pool", after the start event.
TEST(Befehle, PoolDerNichtGebautWerdenKann) {
    const auto l = testhilfe::starten({QK_PROGRAMM, "auftrag", "-"},
                                      R"({"gleichzeitig":18446744073709551615})");
    EXPECT_EQ(l.status, 101);
    EXPECT_EQ(l.aus, "{\"ereignis\":\"start\",\"gesamt\":0,\"version\":\"" + VERSION + "\"}\n");
    EXPECT_TRUE(l.fehler.starts_with("Pool: ")) << l.fehler;
}

} // namespace

namespace {

// The start event announces sources times sizes; in place only the first size is made.
TEST(Befehle, GesamtZaehltGroessenUndErsetzen) {
    testhilfe::TempOrdner t;
    testhilfe::schreiben(t / "a.jpg", "kein jpeg");
    testhilfe::schreiben(t / "b.jpg", "kein jpeg");
    const std::string quellen = "\"quellen\":[\"" + t / "a.jpg" + "\",\"" + t / "b.jpg" + "\"]";
    const std::string groessen =
        R"("groessen":[{"grenze":"voll"},{"grenze":"breite","px":10},{"grenze":"hoehe","px":10}])";
    for (const auto& [art, gesamt] : {std::pair{"daneben", 6}, std::pair{"ersetzen", 2}}) {
        const auto l = testhilfe::starten(
            {QK_PROGRAMM, "auftrag", "-"},
            "{" + quellen + "," + groessen + R"(,"ziel":{"art":")" + art + "\"}}");
        EXPECT_EQ(l.status, 0);
        EXPECT_TRUE(
            l.aus.starts_with("{\"ereignis\":\"start\",\"gesamt\":" + std::to_string(gesamt) + ","))
            << l.aus;
        // A source that is no JPEG ends before its sizes: one result each, below `gesamt`.
        EXPECT_NE(l.aus.find("\"nr\":2,\"gesamt\":" + std::to_string(gesamt) + "}"),
                  std::string::npos)
            << l.aus;
        EXPECT_TRUE(
            l.aus.ends_with("{\"ereignis\":\"ende\",\"fehler\":0,\"kleiner\":0,\"nachher\":18,"
                            "\"unveraendert\":2,\"vorher\":18}\n"));
    }
}

} // namespace
