// Real photos through the filter, checked by independent readers (exiftool, exiv2): once with the
// filtered segments spliced into a copy of the photo in place of its APPn and COM segments, and
// once as files the program writes in a job. The readers must find what each mode promises.
// Skipped when the readers are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include <unistd.h>

#include "kodieren.h"
#include "metadaten/metadaten.h"
#include "tiff_bau.h"

namespace fs = std::filesystem;
using metadaten::Art;
using Bytes = std::vector<std::uint8_t>;

namespace metadaten {
// Test listings and failures name the mode (found by argument-dependent lookup).
inline void PrintTo(Art art, std::ostream* os) {
    static const char* const namen[] = {"alle", "ohne_ort", "ohne_ort_kamera", "nur_copyright"};
    *os << namen[static_cast<int>(art)];
}
} // namespace metadaten

namespace {

const char* const FOTOS[] = {
    "sunrise-gps-xmp-location.jpg",
    "panasonic-iptc-icc.jpg",
    "mdx-iptc-exif-gps-xmp-location.jpg",
    "exiftool-mwg.jpg",
    "exiftool-photomechanic-xmp-location.jpg",
    "exiftool-canon-makernote.jpg",
    "exiftool-google-hdrgm.jpg",
    "exiftool-gps-iptc.jpg",
    "exiftool-all-segments.jpg",
    "pillow-flower2-allmeta.jpg",
    "pillow-iphone14-apple-gainmap.jpg",
    "pillow-iptc-nokia.jpg",
    "tiny-1x1-exif-xmp.jpg",
    "vips-orientation6.jpg",
};

constexpr const char* NAME = "Erika Muster & Söhne";
constexpr const char* COPYRIGHT = "(c) {jahr} Erika Muster";

Bytes lesen(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The marker segments before the first SOS, and where the SOS begins.
struct Zerlegt {
    struct Teil {
        std::uint8_t marker;
        Bytes roh; // marker, length and payload
        Bytes daten;
    };
    std::vector<Teil> teile;
    std::size_t scan = 0;
};

Zerlegt zerlegen(const Bytes& d) {
    Zerlegt z;
    std::size_t i = 2;
    while (i + 4 <= d.size() && d[i] == 0xFF) {
        const std::uint8_t m = d[i + 1];
        const std::size_t l = std::size_t{d[i + 2]} << 8 | d[i + 3];
        if (m == 0xDA || l < 2 || i + 2 + l > d.size()) break;
        z.teile.push_back({m,
                           Bytes(d.begin() + static_cast<std::ptrdiff_t>(i),
                                 d.begin() + static_cast<std::ptrdiff_t>(i + 2 + l)),
                           Bytes(d.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                 d.begin() + static_cast<std::ptrdiff_t>(i + 2 + l))});
        i += 2 + l;
    }
    z.scan = i;
    return z;
}

bool ist_jfif(const Zerlegt::Teil& t) {
    return t.marker == 0xE0 && t.daten.size() >= 4 &&
           std::equal(t.daten.begin(), t.daten.begin() + 4, "JFIF");
}
bool ist_adobe(const Zerlegt::Teil& t) {
    return t.marker == 0xEE && t.daten.size() >= 5 &&
           std::equal(t.daten.begin(), t.daten.begin() + 5, "Adobe");
}

// The photo with its metadata filtered: the segments that reading keeps (APP1 to APP15, COM) go
// through the filter; JFIF, Adobe and the codec's own segments stay where an encoder puts them.
Bytes gefiltert(const Bytes& quelle, const metadaten::Einstellung& e) {
    const Zerlegt z = zerlegen(quelle);
    std::vector<jpeg::Segment> segmente;
    for (const auto& t : z.teile) {
        if ((t.marker >= 0xE1 && t.marker <= 0xEF) || t.marker == 0xFE)
            segmente.push_back({t.marker, t.daten});
    }
    const auto neu = metadaten::anwenden(segmente, e, 2026);
    Bytes aus = {0xFF, 0xD8};
    const auto anhaengen = [&](const Bytes& b) { aus.insert(aus.end(), b.begin(), b.end()); };
    for (const auto& t : z.teile) {
        if (ist_jfif(t)) anhaengen(t.roh);
    }
    for (const auto& s : neu) {
        const std::size_t l = s.daten.size() + 2;
        EXPECT_LE(l, 0xFFFFu);
        anhaengen(
            {0xFF, s.kennung, static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)});
        anhaengen(s.daten);
    }
    for (const auto& t : z.teile) {
        const bool app_oder_com = (t.marker >= 0xE0 && t.marker <= 0xEF) || t.marker == 0xFE;
        if (!app_oder_com || ist_adobe(t)) anhaengen(t.roh);
    }
    aus.insert(aus.end(), quelle.begin() + static_cast<std::ptrdiff_t>(z.scan), quelle.end());
    return aus;
}

std::string ausfuehren(const std::string& befehl) {
    std::string aus;
    FILE* p = popen((befehl + " 2>/dev/null").c_str(), "r");
    if (!p) return aus;
    char puffer[4096];
    for (std::size_t n; (n = fread(puffer, 1, sizeof puffer, p)) > 0;) aus.append(puffer, n);
    pclose(p);
    return aus;
}

bool vorhanden(const char* programm) {
    return std::system((std::string("command -v ") + programm + " >/dev/null 2>&1").c_str()) == 0;
}

// Per file: the lines of a reader's output for it.
using ProDatei = std::map<std::string, std::vector<std::string>>;

std::string in_anfuehrung(const fs::path& p) {
    return " '" + p.string() + "'";
}

// Several exiftool commands in one process (starting exiftool costs far more than reading a few
// small files), one result per command. exiftool prints "======== path" before each file's lines;
// the echoed "#### n" line starts the output of command n.
std::vector<ProDatei> exiftool(
    const std::vector<std::pair<std::string, std::vector<fs::path>>>& befehle) {
    std::string befehl = "exiftool";
    for (std::size_t n = 0; n < befehle.size(); ++n) {
        if (n > 0) befehl += " -execute";
        befehl += " -m -charset UTF8 -echo '#### " + std::to_string(n) + "' " + befehle[n].first;
        for (const auto& d : befehle[n].second) befehl += in_anfuehrung(d);
    }
    std::vector<ProDatei> pro(befehle.size());
    std::istringstream zeilen(ausfuehren(befehl));
    std::string zeile, aktuell;
    std::size_t n = 0;
    while (std::getline(zeilen, zeile)) {
        if (zeile.rfind("#### ", 0) == 0) {
            n = std::min<std::size_t>(std::stoul(zeile.substr(5)), befehle.size() - 1);
            aktuell = befehle[n].second.size() == 1 ? befehle[n].second[0].string() : "";
        } else if (zeile.rfind("======== ", 0) == 0) {
            aktuell = zeile.substr(9);
        } else if (!zeile.empty() && zeile[0] != ' ') {
            pro[n][aktuell].push_back(zeile);
        }
    }
    return pro;
}

ProDatei exiftool(const std::string& optionen, const std::vector<fs::path>& dateien) {
    return exiftool({{optionen, dateien}})[0];
}

// Groups (family 0 and 1) and tag of an "exiftool -a -G0:1 -s" line: "[EXIF:IFD0] Make : X".
struct Tag {
    std::string g0, g1, name;
};

Tag tag_von(const std::string& zeile) {
    std::istringstream s(zeile);
    std::string g, t;
    s >> g >> t;
    if (g.size() >= 2) g = g.substr(1, g.size() - 2);
    const std::size_t d = g.find(':');
    return d == std::string::npos ? Tag{g, g, t} : Tag{g.substr(0, d), g.substr(d + 1), t};
}

// What exiv2 reads in each file, from one run over all of them: the keys with their plain values
// (as "exiv2 -pa" lists the keys and "exiv2 -Pv -K key" prints a value). Given several files,
// exiv2 puts the file's name in front of each line; a line without it continues a value.
class Exiv2 {
public:
    explicit Exiv2(const std::vector<fs::path>& dateien) {
        std::string befehl = "exiv2 -q -PEIXkv";
        for (const auto& d : dateien) befehl += in_anfuehrung(d);
        std::istringstream zeilen(ausfuehren(befehl));
        std::string aktuell = dateien.size() == 1 ? dateien[0].string() : "";
        for (std::string zeile; std::getline(zeilen, zeile);) {
            std::string_view rest = zeile;
            if (dateien.size() > 1) {
                std::string name; // the longest of the names that begin the line
                for (const auto& d : dateien) {
                    const std::string n = d.string();
                    if (rest.starts_with(n + " ") && n.size() > name.size()) name = n;
                }
                if (!name.empty()) {
                    aktuell = name;
                    rest.remove_prefix(name.size());
                }
            }
            const auto wort = rest.find_first_not_of(' ');
            if (wort == std::string_view::npos) continue;
            rest.remove_prefix(wort);
            const auto ende = std::min(rest.find(' '), rest.size());
            const auto wert = rest.find_first_not_of(' ', ende);
            pro_datei_[aktuell].emplace_back(
                std::string(rest.substr(0, ende)),
                wert == std::string_view::npos ? "" : std::string(rest.substr(wert)));
        }
    }

    std::vector<std::string> schluessel(const fs::path& datei) const {
        std::vector<std::string> v;
        if (const auto i = pro_datei_.find(datei.string()); i != pro_datei_.end()) {
            for (const auto& [k, w] : i->second) v.push_back(k);
        }
        return v;
    }

    // The value followed by a newline, empty when the key is missing.
    std::string wert(const fs::path& datei, const std::string& schluessel) const {
        if (const auto i = pro_datei_.find(datei.string()); i != pro_datei_.end()) {
            for (const auto& [k, w] : i->second) {
                if (k == schluessel) return w + "\n";
            }
        }
        return "";
    }

private:
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> pro_datei_;
};

// The filter is responsible for Exif (with maker notes), XMP, IPTC and Photoshop data. Other
// application segments are carried over as they are in the two removal modes, with whatever they
// hold (the photo with every segment kind has location and camera data in some of them).

// Location in Exif, IPTC and the XMP schemas whose location properties the filter knows
// (other schemas, such as Photo Mechanic's own country code, are not location properties to it).
bool ist_ort(const Tag& t) {
    static const std::regex exif_iptc(
        "GPS.*|City|Sub-location|Province-State|Country-PrimaryLocation(Code|Name)|ContentLocation("
        "Code|Name)");
    static const std::regex xmp(
        "XMP-exif:GPS.*|XMP-photoshop:(City|State|Country)|XMP-iptcCore:(Location|CountryCode)|"
        "XMP-iptcExt:Location(Shown|Created).*|XMP-xmp:Location");
    if (t.g0 == "XMP") return std::regex_match(t.g1 + ":" + t.name, xmp);
    return (t.g0 == "EXIF" || t.g0 == "IPTC") && std::regex_match(t.name, exif_iptc);
}

// Camera identification: maker notes, the Exif tags that name camera, owner and lens, and the XMP
// properties that hold them (lens settings of raw converters are no identification).
bool ist_kamera(const Tag& t) {
    static const std::regex exif(
        "Make|Model|SerialNumber|CameraSerialNumber|OwnerName|UniqueCameraModel|Lens.*|MakerNote."
        "*");
    static const std::regex xmp(
        "XMP-aux:.*|XMP-(tiff|exif):(Make|Model)|XMP-exifEX:(Lens.*|SerialNumber|OwnerName)|XMP-"
        "exif:MakerNote");
    // exiftool files the Qualcomm camera segment (APP7, carried over as it is) under maker notes.
    if (t.g0 == "MakerNotes") return t.g1 != "Qualcomm";
    if (t.g0 == "XMP") return std::regex_match(t.g1 + ":" + t.name, xmp);
    return t.g0 == "EXIF" && std::regex_match(t.name, exif);
}

// What may stay with nur_copyright.
bool nur_copyright_erlaubt(const Tag& t) {
    static const std::map<std::string, std::set<std::string>> erlaubt = {
        {"IFD0",
         {"Orientation", "XResolution", "YResolution", "ResolutionUnit", "Artist",
          "YCbCrPositioning", "Copyright"}},
        {"ExifIFD",
         {"ExifVersion", "DateTimeOriginal", "CreateDate", "OffsetTimeOriginal",
          "OffsetTimeDigitized", "ColorSpace"}},
        {"IPTC",
         {"ApplicationRecordVersion", "DateCreated", "TimeCreated", "By-line", "By-lineTitle",
          "Credit", "Source", "CopyrightNotice", "Contact",
          // the envelope record
          "EnvelopeRecordVersion", "CodedCharacterSet", "Destination", "FileFormat", "FileVersion",
          "ServiceIdentifier", "EnvelopeNumber", "ProductID", "EnvelopePriority", "DateSent",
          "TimeSent", "UniqueObjectName", "ARMIdentifier", "ARMVersion"}},
        {"XMP-x", {"XMPToolkit"}},
        {"XMP-rdf", {"About"}},
        {"XMP-dc", {"Creator", "Rights"}},
        {"XMP-xmpRights", {"Marked", "WebStatement", "UsageTerms"}},
        {"XMP-photoshop", {"Credit", "Source", "AuthorsPosition", "DateCreated"}},
        {"XMP-tiff", {"Orientation"}},
        {"XMP-exif", {"DateTimeOriginal"}},
        {"XMP-xmp", {"CreateDate"}},
    };
    // Structure the file keeps anyway; Photo Mechanic's block sits after the image, not in a
    // segment.
    static const std::set<std::string> immer = {
        "File", "System", "Composite", "JFIF", "Adobe", "ExifTool", "ICC_Profile", "PhotoMechanic"};
    if (immer.count(t.g0) || t.g1 == "IFD1" || t.g1 == "Adobe") return true;
    if (t.g1 == "XMP-iptcCore")
        return t.name.rfind("Creator", 0) == 0; // CreatorContactInfo's fields
    const auto i = erlaubt.find(t.g1);
    return i != erlaubt.end() && i->second.count(t.name);
}

std::set<std::string> warnungen(const std::vector<std::string>& zeilen) {
    std::set<std::string> w;
    for (const auto& z : zeilen) {
        if (z.rfind("Warning", 0) == 0) w.insert(z.substr(z.find(':') + 2));
    }
    return w;
}

std::string wert(const std::vector<std::string>& zeilen, const std::string& gruppe,
                 const std::string& tag) {
    for (const auto& z : zeilen) {
        const Tag t = tag_von(z);
        if (t.g1 == gruppe && t.name == tag) return z.substr(z.find(": ") + 2);
    }
    return "";
}

class Fotos : public ::testing::TestWithParam<Art> {
protected:
    void SetUp() override {
        if (!vorhanden("exiftool") || !vorhanden("exiv2"))
            GTEST_SKIP() << "exiftool or exiv2 not installed";
        ordner_ = fs::temp_directory_path() / ("qk-metadaten-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(static_cast<int>(GetParam())));
        fs::create_directories(ordner_);
    }
    void TearDown() override {
        std::error_code f;
        fs::remove_all(ordner_, f);
    }
    fs::path ordner_;
};

// What every output must show, whichever way it was made: the mode's promises to the readers.
// `zu_gross` names sources whose packet has no room for the creator and rights statements, so it
// comes out without them (except with nur_copyright, whose rebuilt packet is small).
void pruefen(Art art, const std::vector<fs::path>& quellen, const std::vector<fs::path>& ziele,
             int jahr, const std::set<std::string>& zu_gross = {}) {
    const std::string rechte = "(c) " + std::to_string(jahr) + " Erika Muster";
    const auto gelesen = exiftool({{"-a -G0:1 -s", quellen},
                                   {"-a -G0:1 -s", ziele},
                                   {"-validate -warning -a", quellen},
                                   {"-validate -warning -a", ziele}});
    const ProDatei &tags_q = gelesen[0], &tags_z = gelesen[1], &val_q = gelesen[2],
                   &val_z = gelesen[3];
    const Exiv2 exiv2_q(quellen), exiv2_z(ziele);

    for (std::size_t i = 0; i < quellen.size(); ++i) {
        SCOPED_TRACE(quellen[i].filename().string());
        const auto& q = tags_q.at(quellen[i].string());
        const auto& z = tags_z.at(ziele[i].string());
        const auto schluessel = exiv2_z.schluessel(ziele[i]);
        // This photo's XMP packet is UTF-16. `alle` copies it as it is, and the completion, which
        // reads packets as UTF-8, finds no creator, no rights and no "</rdf:RDF>" in it, so it
        // adds a packet of its own. The filtering modes decode it and write it back as UTF-8.
        const std::string name = quellen[i].filename().string();
        const bool xmp_utf16 = art == Art::alle &&
                               (name == "exiftool-all-segments.jpg" || name.rfind("utf16", 0) == 0);
        const bool ohne_ergaenzung = zu_gross.count(name) && art != Art::nur_copyright;

        if (art != Art::alle) {
            for (const auto& zeile : z) {
                const Tag t = tag_von(zeile);
                EXPECT_FALSE(ist_ort(t)) << zeile;
                if (art != Art::ohne_ort) {
                    EXPECT_FALSE(ist_kamera(t)) << zeile;
                }
                if (art == Art::nur_copyright) {
                    EXPECT_TRUE(nur_copyright_erlaubt(t)) << zeile;
                }
            }
            static const std::regex ort_exiv2(
                "Exif\\.GPSInfo\\..*|Exif\\.(Image|Thumbnail)\\.GPSTag|Xmp\\.exif\\.GPS.*|Xmp\\."
                "photoshop\\.(City|State|Country)|"
                "Xmp\\.iptc\\.(Location|CountryCode)|Xmp\\.iptcExt\\.Location(Shown|Created).*|"
                "Iptc\\.Application2\\.(City|SubLocation|ProvinceState|CountryCode|CountryName|"
                "LocationCode|LocationName)");
            static const std::regex kamera_exiv2(
                "Exif\\.(Image|Thumbnail)\\.(Make|Model|UniqueCameraModel|CameraSerialNumber)|"
                "Exif\\.Photo\\.(MakerNote|CameraOwnerName|BodySerialNumber|Lens.*)|Exif\\."
                "MakerNote\\..*|"
                "Xmp\\.aux\\..*|Xmp\\.(tiff|exif)\\.(Make|Model)|Xmp\\.exifEX\\.(Lens.*|"
                "BodySerialNumber|CameraOwnerName)");
            static const std::regex exiv2_exif_gruppen(
                "Exif\\.(Image|Photo|Iop|Thumbnail|GPSInfo|Image2|Image3|MpfInfo)\\..*");
            for (const auto& k : schluessel) {
                EXPECT_FALSE(std::regex_match(k, ort_exiv2)) << k;
                if (art != Art::ohne_ort) {
                    EXPECT_FALSE(std::regex_match(k, kamera_exiv2)) << k;
                }
                if (art == Art::ohne_ort_kamera) {
                    if (k.rfind("Exif.", 0) == 0) {
                        EXPECT_TRUE(std::regex_match(k, exiv2_exif_gruppen)) << k;
                    }
                }
            }
        }

        // No new warning from the validator, except for tags that the mode removes on purpose.
        const auto vorher = warnungen(val_q.at(quellen[i].string()));
        for (const auto& w : warnungen(val_z.at(ziele[i].string()))) {
            if (vorher.count(w)) continue;
            const bool entfernt_gewollt = w.rfind("Missing required", 0) == 0 && art != Art::alle;
            const bool utf16 = xmp_utf16 && (w == "XMP character encoding error" ||
                                             w.rfind("Duplicate XMP", 0) == 0);
            EXPECT_TRUE(entfernt_gewollt || utf16) << "new warning: " << w;
        }

        // Orientation and colour profile survive.
        EXPECT_EQ(wert(z, "IFD0", "Orientation"), wert(q, "IFD0", "Orientation"));
        EXPECT_EQ(exiv2_z.wert(ziele[i], "Exif.Image.Orientation"),
                  exiv2_q.wert(quellen[i], "Exif.Image.Orientation"));
        const auto profil = [](const std::vector<std::string>& zeilen) {
            std::vector<std::string> v;
            for (const auto& zeile : zeilen) {
                if (tag_von(zeile).g0 == "ICC_Profile") v.push_back(zeile);
            }
            return v;
        };
        EXPECT_EQ(profil(z), profil(q));

        // The creator and rights of the completion, unless the packet already had them.
        const std::string creator_q = wert(q, "XMP-dc", "Creator"),
                          rights_q = wert(q, "XMP-dc", "Rights");
        const std::string creator_z = wert(z, "XMP-dc", "Creator"),
                          rights_z = wert(z, "XMP-dc", "Rights");
        if (ohne_ergaenzung) {
            EXPECT_EQ(creator_z, creator_q);
            EXPECT_EQ(rights_z, rights_q);
        } else if (creator_q.empty() || xmp_utf16) {
            EXPECT_EQ(creator_z, NAME);
            EXPECT_EQ(exiv2_z.wert(ziele[i], "Xmp.dc.creator"), std::string(NAME) + "\n");
        } else {
            EXPECT_EQ(creator_z, creator_q);
        }
        if (ohne_ergaenzung) {
        } else if (rights_q.empty() || xmp_utf16) {
            EXPECT_EQ(rights_z, rechte);
            EXPECT_EQ(exiv2_z.wert(ziele[i], "Xmp.dc.rights"),
                      "lang=\"x-default\" " + rechte + "\n");
        } else {
            EXPECT_EQ(rights_z, rights_q);
        }
    }
}

std::string art_name(const ::testing::TestParamInfo<Art>& i) {
    return ::testing::PrintToString(i.param);
}

TEST_P(Fotos, SplicedCopiesShowWhatTheModePromises) {
    const metadaten::Einstellung e{GetParam(), NAME, COPYRIGHT};
    std::vector<fs::path> quellen, ziele;
    for (const char* name : FOTOS) {
        const fs::path q = fs::path(QK_DATEN) / "fotos" / name;
        ASSERT_TRUE(fs::exists(q)) << q;
        const Bytes aus = gefiltert(lesen(q), e);
        const fs::path z = ordner_ / name;
        std::ofstream(z, std::ios::binary)
            .write(reinterpret_cast<const char*>(aus.data()),
                   static_cast<std::streamsize>(aus.size()));
        quellen.push_back(q);
        ziele.push_back(z);
    }
    pruefen(GetParam(), quellen, ziele, 2026);
}

// The files that the program writes for the sources in a job that scales them (so that each is
// encoded, not copied), with the mode and the creator and rights texts.
std::vector<fs::path> programm(const fs::path& ordner, const std::vector<fs::path>& quellen,
                               Art art) {
    static const char* const ARTEN[] = {"alle", "ohne_ort", "ohne_ort_kamera", "nur_copyright"};
    std::vector<fs::path> ziele;
    std::string liste;
    for (const fs::path& q : quellen) {
        fs::copy_file(q, ordner / q.filename());
        ziele.push_back(ordner / "QUORVanta" / q.filename());
        liste +=
            std::string(liste.empty() ? "" : ", ") + "\"" + (ordner / q.filename()).string() + "\"";
    }
    const fs::path auftrag = ordner / "auftrag.json";
    std::ofstream(auftrag)
        << "{\"quellen\": [" << liste
        << "], \"groessen\": [{\"name\": \"k\", \"grenze\": \"lange_kante\", \"px\": 200}], "
        << "\"metadaten\": {\"art\": \"" << ARTEN[static_cast<int>(art)] << "\", \"name\": \""
        << NAME << "\", \"copyright\": \"" << COPYRIGHT << "\"}}";
    const std::string ereignisse =
        ausfuehren(std::string("'") + QK_PROGRAMM + "' auftrag '" + auftrag.string() + "'");
    for (const auto& z : ziele) EXPECT_TRUE(fs::exists(z)) << z << "\n" << ereignisse;
    return ziele;
}

// The program fills in the current local year.
int dieses_jahr() {
    const std::time_t jetzt = std::time(nullptr);
    std::tm ortszeit{};
    localtime_r(&jetzt, &ortszeit);
    return ortszeit.tm_year + 1900;
}

TEST_P(Fotos, ProgramOutputsShowWhatTheModePromises) {
    if (!fs::exists(QK_PROGRAMM)) GTEST_SKIP() << "program not built";
    static const char* const GROSSE[] = {"sunrise-gps-xmp-location.jpg",
                                         "panasonic-iptc-icc.jpg",
                                         "mdx-iptc-exif-gps-xmp-location.jpg",
                                         "pillow-flower2-allmeta.jpg",
                                         "pillow-iptc-nokia.jpg",
                                         "vips-orientation6.jpg"};
    std::vector<fs::path> quellen;
    for (const char* name : GROSSE) quellen.push_back(fs::path(QK_DATEN) / "fotos" / name);
    const auto ziele = programm(ordner_, quellen, GetParam());
    if (HasFailure()) return;
    pruefen(GetParam(), quellen, ziele, dieses_jahr());
}

// ---- Generated sources -------------------------------------------------------------------------
// Metadata made here around the image data and colour profile of a real photo: Exif with camera
// and GPS in IFD0 and in the thumbnail's IFD, an XMP packet with location and camera properties
// (one packet near the size limit, others in UTF-16), and Photoshop resources holding IPTC, Exif
// and XMP with location and camera.

const fs::path TRAEGER = fs::path(QK_DATEN) / "fotos" / "vips-orientation6.jpg";
constexpr const char* GROSS = "gross-utf8.jpg";

Bytes als_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

void anhaengen(Bytes& b, const Bytes& teil) {
    b.insert(b.end(), teil.begin(), teil.end());
}

// A JPEG to carry in the thumbnail: the 1x1 photo without its metadata.
Bytes vorschaubild() {
    const Bytes tiny = lesen(fs::path(QK_DATEN) / "fotos" / "tiny-1x1-exif-xmp.jpg");
    const Zerlegt z = zerlegen(tiny);
    Bytes aus = {0xFF, 0xD8};
    for (const auto& t : z.teile) {
        if (!(t.marker >= 0xE0 && t.marker <= 0xEF) && t.marker != 0xFE) anhaengen(aus, t.roh);
    }
    aus.insert(aus.end(), tiny.begin() + static_cast<std::ptrdiff_t>(z.scan), tiny.end());
    return aus;
}

Bytes erzeugtes_exif() {
    using metadaten_test::ascii;
    metadaten_test::Tiff t;
    const auto rational = [&](std::initializer_list<std::uint32_t> werte) {
        Bytes b;
        for (const std::uint32_t w : werte) anhaengen(b, t.lang(w));
        return b;
    };
    t.ifds.resize(5); // 0 IFD0, 1 Exif, 2 GPS, 3 IFD1, 4 GPS of IFD1
    t.ifds[0].felder = {ascii(0x010F, "GenCam"),
                        ascii(0x0110, "Gen One"),
                        {0x0112, 3, 1, t.kurz(6)},
                        {0x8769, 4, 1, {}, 1},
                        {0x8825, 4, 1, {}, 2}};
    t.ifds[0].naechstes = 3;
    t.ifds[1].felder = {ascii(0x9003, "2026:01:02 03:04:05"), ascii(0xA431, "SN-4711")};
    t.ifds[2].felder = {{0x0000, 1, 4, {2, 3, 0, 0}},
                        ascii(0x0001, "N"),
                        {0x0002, 5, 3, rational({50, 1, 56, 1, 3, 1})}};
    const Bytes vorschau = vorschaubild();
    t.blobs = {vorschau};
    t.ifds[3].felder = {{0x0103, 3, 1, t.kurz(6)},
                        ascii(0x010F, "ThumbCam"),
                        ascii(0x0110, "ThumbModel"),
                        {0x0201, 4, 1, {}, -1, 0},
                        {0x0202, 4, 1, t.lang(static_cast<std::uint32_t>(vorschau.size()))},
                        {0x8825, 4, 1, {}, 4}};
    t.ifds[4].felder = {{0x0000, 1, 4, {2, 3, 0, 0}},
                        ascii(0x0003, "E"),
                        {0x0004, 5, 3, rational({6, 1, 57, 1, 0, 1})}};
    return t.bauen();
}

constexpr const char* XMP_KOPF =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\"\n xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n";
constexpr const char* XMP_FUSS = "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";

// The main packet, its description filled up to `groesse` bytes of UTF-8 (at least).
std::string erzeugtes_xmp(std::size_t groesse) {
    std::string t =
        std::string(XMP_KOPF) +
        " photoshop:City=\"K\xC3\xB6ln\"\n photoshop:Country=\"Deutschland\"\n "
        "exif:GPSLatitude=\"50,56.3N\"\n"
        " exif:Make=\"GenCam\"\n exif:Model=\"Gen One\"\n tiff:Make=\"GenCam\">\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Erzeugt</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:rights><rdf:Alt><rdf:li "
        "xml:lang=\"x-default\">Quelle-Rechte</rdf:li></rdf:Alt></dc:rights>\n"
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Beschreibung";
    const std::string ende = std::string("</rdf:li></rdf:Alt></dc:description>\n") + XMP_FUSS +
                             std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
    if (t.size() + ende.size() < groesse) t.append(groesse - t.size() - ende.size(), '.');
    return t + ende;
}

Bytes ressource(std::uint16_t id, const Bytes& daten) {
    Bytes r = {
        '8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
        0,   0};
    for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<std::uint8_t>(daten.size() >> s));
    anhaengen(r, daten);
    if (daten.size() % 2) r.push_back(0);
    return r;
}

Bytes erzeugtes_photoshop() {
    using metadaten_test::ascii;
    metadaten_test::Tiff t;
    t.ifds.resize(2);
    t.ifds[0].felder = {ascii(0x010F, "PsCam"), {0x0112, 3, 1, t.kurz(6)}, {0x8825, 4, 1, {}, 1}};
    t.ifds[1].felder = {ascii(0x0001, "N"), {0x0002, 5, 3, Bytes(24, 1)}};
    const Bytes exif = t.bauen();
    const std::string xmp =
        std::string(XMP_KOPF) + " photoshop:City=\"Bonn\" tiff:Make=\"PsCam\">\n" +
        "<dc:subject><rdf:Bag><rdf:li>Photoshop-XMP</rdf:li></rdf:Bag></dc:subject>\n" + XMP_FUSS +
        "<?xpacket end=\"w\"?>";
    Bytes iptc = {0x1C, 2, 90, 0, 4, 'B', 'o', 'n', 'n', 0x1C, 2, 116, 0, 10};
    anhaengen(iptc, als_bytes("(c) Quelle"));
    Bytes p = als_bytes(std::string_view("Photoshop 3.0\0", 14));
    anhaengen(p, ressource(0x0404, iptc));
    anhaengen(p, ressource(0x0422, Bytes(exif.begin() + 6, exif.end())));
    anhaengen(p, ressource(0x0424, als_bytes(xmp)));
    return p;
}

// The carrier with the generated segments in place of its own metadata (its ICC profile stays).
Bytes erzeugte_quelle(const Bytes& xmp) {
    const Bytes traeger = lesen(TRAEGER);
    const Zerlegt z = zerlegen(traeger);
    Bytes aus = {0xFF, 0xD8};
    const auto segment = [&](std::uint8_t marker, const Bytes& daten) {
        const std::size_t l = daten.size() + 2;
        EXPECT_LE(l, 0xFFFFu);
        anhaengen(aus,
                  {0xFF, marker, static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)});
        anhaengen(aus, daten);
    };
    for (const auto& t : z.teile) {
        if (ist_jfif(t)) anhaengen(aus, t.roh);
    }
    segment(0xE1, erzeugtes_exif());
    Bytes x = als_bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
    anhaengen(x, xmp);
    segment(0xE1, x);
    for (const auto& t : z.teile) {
        if (t.marker == 0xE2) anhaengen(aus, t.roh);
    }
    segment(0xED, erzeugtes_photoshop());
    for (const auto& t : z.teile) {
        if (!(t.marker >= 0xE0 && t.marker <= 0xEF) && t.marker != 0xFE) anhaengen(aus, t.roh);
    }
    aus.insert(aus.end(), traeger.begin() + static_cast<std::ptrdiff_t>(z.scan), traeger.end());
    return aus;
}

void schreiben(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<fs::path> erzeugte_quellen(const fs::path& ordner) {
    const std::string klein = erzeugtes_xmp(0);
    const std::pair<const char*, Bytes> faelle[] = {
        {GROSS, als_bytes(erzeugtes_xmp(65300))},
        {"utf16be-marke.jpg", metadaten_test::breit(klein, 2, true, true)},
        {"utf16le-marke.jpg", metadaten_test::breit(klein, 2, false, true)},
        {"utf16be-ohne-marke.jpg", metadaten_test::breit(klein, 2, true, false)},
    };
    fs::create_directories(ordner);
    std::vector<fs::path> quellen;
    for (const auto& [name, xmp] : faelle) {
        quellen.push_back(ordner / name);
        schreiben(quellen.back(), erzeugte_quelle(xmp));
    }
    return quellen;
}

// The byte strings of `text` in the encodings a packet may use.
std::vector<Bytes> formen(const std::string& text) {
    return {als_bytes(text), metadaten_test::breit(text, 2, true, false),
            metadaten_test::breit(text, 2, false, false)};
}

bool enthaelt(const Bytes& datei, const Bytes& nadel) {
    return std::search(datei.begin(), datei.end(), nadel.begin(), nadel.end()) != datei.end();
}

// The thumbnail of each file as exiftool extracts it ("base64:" and its bytes), from one run:
// exiftool's JSON names each file before its fields.
std::map<std::string, std::string> vorschaubilder(const std::vector<fs::path>& dateien) {
    std::string befehl = "exiftool -json -b -ThumbnailImage";
    for (const auto& d : dateien) befehl += in_anfuehrung(d);
    std::map<std::string, std::string> bilder;
    std::istringstream zeilen(ausfuehren(befehl));
    const auto text = [](const std::string& zeile,
                         const std::string& feld) -> std::optional<std::string> {
        const std::string kopf = "  \"" + feld + "\": \"";
        if (!zeile.starts_with(kopf)) return std::nullopt;
        const std::size_t ende = zeile.rfind('"');
        return ende > kopf.size() ? zeile.substr(kopf.size(), ende - kopf.size()) : std::string();
    };
    std::string aktuell;
    for (std::string zeile; std::getline(zeilen, zeile);) {
        if (const auto datei = text(zeile, "SourceFile")) aktuell = *datei;
        if (const auto bild = text(zeile, "ThumbnailImage")) bilder[aktuell] = *bild;
    }
    return bilder;
}

// Beyond the promises of `pruefen`: the removed values are nowhere in the file's bytes, the
// thumbnail is intact, and the kept XMP reads back.
void erzeugte_pruefen(Art art, const std::vector<fs::path>& quellen,
                      const std::vector<fs::path>& ziele) {
    static const char* const ORTE[] = {"K\xC3\xB6ln", "Bonn", "Deutschland", "50,56.3N"};
    static const char* const KAMERAS[] = {"GenCam",     "Gen One", "ThumbCam",
                                          "ThumbModel", "PsCam",   "SN-4711"};
    const ProDatei tags_z = exiftool("-a -G0:1 -s", ziele);
    std::vector<fs::path> alle = quellen;
    alle.insert(alle.end(), ziele.begin(), ziele.end());
    const auto vorschau = vorschaubilder(alle);
    const Exiv2 exiv2_z(ziele);
    for (std::size_t i = 0; i < quellen.size(); ++i) {
        SCOPED_TRACE(quellen[i].filename().string());
        const Bytes datei = lesen(ziele[i]);
        if (art != Art::alle) {
            for (const char* o : ORTE) {
                for (const Bytes& f : formen(o)) EXPECT_FALSE(enthaelt(datei, f)) << o;
            }
        }
        if (art == Art::ohne_ort_kamera || art == Art::nur_copyright) {
            for (const char* k : KAMERAS) {
                for (const Bytes& f : formen(k)) EXPECT_FALSE(enthaelt(datei, f)) << k;
            }
        }
        const auto bild = [&](const fs::path& p) {
            const auto v = vorschau.find(p.string());
            return v == vorschau.end() ? std::string() : v->second;
        };
        EXPECT_FALSE(bild(ziele[i]).empty());
        EXPECT_EQ(bild(ziele[i]), bild(quellen[i]));
        const auto schluessel = exiv2_z.schluessel(ziele[i]);
        EXPECT_NE(
            std::find(schluessel.begin(), schluessel.end(), "Exif.Thumbnail.JPEGInterchangeFormat"),
            schluessel.end());
        if (art != Art::nur_copyright) {
            EXPECT_EQ(wert(tags_z.at(ziele[i].string()), "XMP-dc", "Title"), "Erzeugt");
            // With alle the UTF-16 packet is copied as it is, behind the packet that the completion
            // puts in front of it; exiv2 reads only the first packet.
            const bool zweites_paket =
                art == Art::alle && quellen[i].filename().string().rfind("utf16", 0) == 0;
            if (!zweites_paket) {
                EXPECT_EQ(exiv2_z.wert(ziele[i], "Xmp.dc.title"), "lang=\"x-default\" Erzeugt\n");
            }
        }
    }
}

TEST_P(Fotos, GeneratedSourcesShowWhatTheModePromises) {
    const auto quellen = erzeugte_quellen(ordner_ / "quellen");
    const metadaten::Einstellung e{GetParam(), NAME, COPYRIGHT};
    std::vector<fs::path> ziele;
    for (const auto& q : quellen) {
        ziele.push_back(ordner_ / q.filename());
        schreiben(ziele.back(), gefiltert(lesen(q), e));
    }
    pruefen(GetParam(), quellen, ziele, 2026, {GROSS});
    erzeugte_pruefen(GetParam(), quellen, ziele);

    if (!fs::exists(QK_PROGRAMM)) GTEST_SKIP() << "program not built";
    fs::create_directories(ordner_ / "auftrag");
    const auto geschrieben = programm(ordner_ / "auftrag", quellen, GetParam());
    if (HasFailure()) return;
    pruefen(GetParam(), quellen, geschrieben, dieses_jahr(), {GROSS});
    erzeugte_pruefen(GetParam(), quellen, geschrieben);
}

INSTANTIATE_TEST_SUITE_P(Arten, Fotos,
                         ::testing::Values(Art::alle, Art::ohne_ort, Art::ohne_ort_kamera,
                                           Art::nur_copyright),
                         art_name);

} // namespace
