// The logo layer: a PNG decoded by libpng to 8-bit samples with alpha, then resampled with an
// alpha-weighted box filter in whole-number steps.
#include "intern.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace wasserzeichen::intern {
namespace {

// libpng's handles; destroyed together on every path.
struct PngLeser {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngLeser() = default;
    PngLeser(const PngLeser&) = delete;
    PngLeser& operator=(const PngLeser&) = delete;
    ~PngLeser() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// The PNG bytes, either in memory or in an open file that is read as libpng asks for it.
struct Eingabe {
    std::span<const std::uint8_t> daten;
    std::FILE* datei = nullptr;
    std::uint64_t groesse = 0; // bytes in all
    std::size_t stelle = 0;
    // Largest single allocation libpng may make. While it reads the chunks before the image
    // data, nothing it needs can be larger than the file: a longer chunk cannot be complete.
    // libpng only warns about oversized chunk lengths and would otherwise allocate (and clear)
    // whatever a 4-byte length field claims.
    std::uint64_t speicher_grenze = std::numeric_limits<std::uint64_t>::max();
};

png_voidp speicher_holen(png_structp png, png_alloc_size_t anzahl) {
    const auto* eingabe = static_cast<const Eingabe*>(png_get_mem_ptr(png));
    if (anzahl > eingabe->speicher_grenze) return nullptr; // libpng drops the chunk or fails
    return std::malloc(anzahl);
}
void speicher_frei(png_structp, png_voidp zeiger) {
    std::free(zeiger);
}

void lesen(png_structp png, png_bytep ziel, png_size_t anzahl) {
    auto* eingabe = static_cast<Eingabe*>(png_get_io_ptr(png));
    if (eingabe->datei != nullptr) {
        if (std::fread(ziel, 1, anzahl, eingabe->datei) != anzahl) png_error(png, "truncated");
        return;
    }
    if (anzahl > eingabe->daten.size() - eingabe->stelle) png_error(png, "truncated");
    std::memcpy(ziel, eingabe->daten.data() + eingabe->stelle, anzahl);
    eingabe->stelle += anzahl;
}

// Silent handlers: a bad logo is not reported, it just draws nothing.
[[noreturn]] void fehler(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void warnung(png_structp, png_const_charp) {}

struct Kopf {
    png_uint_32 breite = 0;
    png_uint_32 hoehe = 0;
    int roh_bits = 0; // bits per pixel as stored in the file
    int kanaele = 0;  // samples per pixel after the transformations
    int tiefe = 0;    // bits per sample after the transformations
};

// The only places that may longjmp: no object with a destructor lives in these two frames.
bool kopf_lesen(png_structp png, png_infop info, Eingabe& eingabe, Kopf& kopf) {
    if (setjmp(png_jmpbuf(png))) return false;
    eingabe.speicher_grenze = eingabe.groesse + 65536; // zlib's state and small tables
    png_read_info(png, info);
    // Row buffers follow; their size comes from the header, which is checked separately.
    eingabe.speicher_grenze = std::numeric_limits<std::uint64_t>::max();
    kopf.roh_bits = png_get_bit_depth(png, info) * png_get_channels(png, info);
    png_set_expand(png);   // palettes to RGB, gray below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png); // keeps the most significant byte
    const png_byte art = png_get_color_type(png, info);
    if ((art & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    kopf.breite = png_get_image_width(png, info);
    kopf.hoehe = png_get_image_height(png, info);
    kopf.kanaele = png_get_channels(png, info);
    kopf.tiefe = png_get_bit_depth(png, info);
    return true;
}

bool bild_lesen(png_structp png, png_bytepp zeilen) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, zeilen);
    return true;
}

struct Dekodiert {
    std::size_t breite = 0;
    std::size_t hoehe = 0;
    std::size_t kanaele = 0;
    std::vector<std::uint8_t> bytes;
};

// Deflate cannot expand data by more than 1032:1, so a file whose image data would need more
// than that cannot decode completely; refusing it up front avoids allocating a buffer for an
// image that is never there.
constexpr std::uint64_t deflate_hoechstfaktor = 1032;

std::optional<std::size_t> produkt(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::nullopt;
    return a * b;
}

// `passt` sees width and height before the pixels are allocated and may stop there.
template <typename Passt>
std::optional<Dekodiert> dekodieren(Eingabe& eingabe, Passt passt) {
    PngLeser leser;
    leser.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fehler, warnung, &eingabe,
                                         speicher_holen, speicher_frei);
    if (leser.png == nullptr) return std::nullopt;
    leser.info = png_create_info_struct(leser.png);
    if (leser.info == nullptr) return std::nullopt;
    png_set_read_fn(leser.png, &eingabe, lesen);

    Kopf kopf;
    if (!kopf_lesen(leser.png, leser.info, eingabe, kopf)) return std::nullopt;
    // The transformations always give 8-bit samples, one to four per pixel.
    if (kopf.breite == 0 || kopf.hoehe == 0 || kopf.kanaele < 1 || kopf.kanaele > 4 ||
        kopf.tiefe != 8)
        return std::nullopt;
    if (!passt(kopf.breite, kopf.hoehe)) return std::nullopt;

    using Gross = unsigned __int128;
    const Gross roh_bits = Gross{kopf.breite} * kopf.hoehe * static_cast<Gross>(kopf.roh_bits);
    if (roh_bits / 8 > Gross{deflate_hoechstfaktor} * eingabe.groesse + 1024) return std::nullopt;

    // ceil(W × depth × samples / 8) × H, refused when it overflows or passes the largest signed
    // word.
    const auto bits = produkt(
        kopf.breite, static_cast<std::size_t>(kopf.tiefe) * static_cast<std::size_t>(kopf.kanaele));
    if (!bits) return std::nullopt;
    const std::size_t zeilenbytes = *bits / 8 + (*bits % 8 != 0);
    const auto gesamt = produkt(zeilenbytes, kopf.hoehe);
    if (!gesamt || *gesamt > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return std::nullopt;
    // Beyond the decoder's working memory the logo is not read at all: a small file that
    // declares a huge image costs neither the buffer nor the time to fill it.
    if (*gesamt > Logo::HOECHSTBYTES) return std::nullopt;
    if (zeilenbytes < png_get_rowbytes(leser.png, leser.info)) return std::nullopt;

    Dekodiert bild;
    std::vector<png_bytep> zeilen;
    try {
        bild.bytes.assign(*gesamt, 0);
        zeilen.resize(kopf.hoehe);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (std::size_t y = 0; y < zeilen.size(); ++y) zeilen[y] = bild.bytes.data() + y * zeilenbytes;
    if (!bild_lesen(leser.png, zeilen.data())) return std::nullopt;
    bild.breite = kopf.breite;
    bild.hoehe = kopf.hoehe;
    bild.kanaele = static_cast<std::size_t>(kopf.kanaele);
    return bild;
}

// Height for the layer width, in double precision with the product before the division.
std::size_t logo_hoehe(std::size_t ebene_breite, std::size_t w, std::size_t h) {
    const double hoehe = std::round(static_cast<double>(ebene_breite) * static_cast<double>(h) /
                                    static_cast<double>(w));
    if (!(hoehe >= 1.0)) return 1;
    if (hoehe >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(hoehe);
}

struct Spanne {
    std::size_t von;
    std::size_t bis;
};

// Source range of box i of n over a source of length laenge: at least one pixel.
std::vector<Spanne> spannen(std::size_t n, std::size_t laenge) {
    std::vector<Spanne> aus(n);
    const auto l = static_cast<unsigned __int128>(laenge);
    for (std::size_t i = 0; i < n; ++i) {
        const auto von = static_cast<std::size_t>(i * l / n);
        const auto bis = static_cast<std::size_t>((i + 1) * l / n);
        aus[i] = {von, std::min(std::max(bis, von + 1), laenge)};
    }
    return aus;
}

// The layer width for a pixel size: four times the rounded pixel size, at least 4; none when
// it cannot be represented or does not fit `rahmen`.
std::optional<std::size_t> ebenenbreite(float pixelgroesse, Rahmen rahmen) {
    const std::size_t viertel = runden(pixelgroesse);
    if (viertel > std::numeric_limits<std::size_t>::max() / 4) return std::nullopt;
    const std::size_t breite = std::max<std::size_t>(4 * viertel, 4);
    if (breite >= rahmen.breite) return std::nullopt;
    return breite;
}

std::optional<Ebene> ebene_aus(const Dekodiert& bild, std::size_t breite, Rahmen rahmen);

std::optional<Ebene> logo_aus(Eingabe& eingabe, float pixelgroesse, Rahmen rahmen) {
    const auto breite = ebenenbreite(pixelgroesse, rahmen);
    if (!breite) return std::nullopt;
    const auto bild = dekodieren(eingabe, [&](std::size_t w, std::size_t h) {
        return logo_hoehe(*breite, w, h) < rahmen.hoehe;
    });
    if (!bild) return std::nullopt;
    return ebene_aus(*bild, *breite, rahmen);
}

// The box-filtered layer of `breite` columns.
std::optional<Ebene> ebene_aus(const Dekodiert& bild, std::size_t breite, Rahmen rahmen) {
    Ebene ebene;
    ebene.breite = breite;
    const std::size_t w = bild.breite;
    const std::size_t h = bild.hoehe;
    ebene.hoehe = logo_hoehe(ebene.breite, w, h);
    if (ebene.hoehe >= rahmen.hoehe) return std::nullopt;
    const auto anzahl = produkt(ebene.breite, ebene.hoehe);
    if (!anzahl || *anzahl > ebene.pixel.max_size()) return std::nullopt;

    std::vector<Spanne> spalten;
    std::vector<Spanne> zeilen;
    try {
        ebene.pixel.resize(*anzahl);
        spalten = spannen(ebene.breite, w);
        zeilen = spannen(ebene.hoehe, h);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }

    std::array<float, 256> anteil; // A / 255 in single precision
    for (std::size_t a = 0; a < anteil.size(); ++a) anteil[a] = static_cast<float>(a) / 255.0f;

    const std::size_t kanaele = bild.kanaele;
    const bool mit_alpha = kanaele == 2 || kanaele == 4;
    const bool farbig = kanaele >= 3;
    const std::size_t zeilenbytes = w * kanaele;
    for (std::size_t oy = 0; oy < ebene.hoehe; ++oy) {
        const Spanne zs = zeilen[oy];
        for (std::size_t ox = 0; ox < ebene.breite; ++ox) {
            const Spanne ss = spalten[ox];
            float summe_r = 0, summe_g = 0, summe_b = 0, summe_a = 0;
            for (std::size_t y = zs.von; y < zs.bis; ++y) {
                const std::uint8_t* p = bild.bytes.data() + y * zeilenbytes + ss.von * kanaele;
                for (std::size_t x = ss.von; x < ss.bis; ++x, p += kanaele) {
                    const float a = mit_alpha ? anteil[p[kanaele - 1]] : 1.0f;
                    const float r = p[0];
                    const float g = farbig ? p[1] : r;
                    const float b = farbig ? p[2] : r;
                    summe_r += r * a;
                    summe_g += g * a;
                    summe_b += b * a;
                    summe_a += a;
                }
            }
            const auto n = static_cast<float>((zs.bis - zs.von) * (ss.bis - ss.von));
            auto& ziel = ebene.pixel[oy * ebene.breite + ox];
            // Transparent pixels add nothing to the colour, so edges are not darkened.
            if (summe_a > 0.0f)
                ziel = {summe_r / summe_a, summe_g / summe_a, summe_b / summe_a, summe_a / n};
            else ziel = {0.0f, 0.0f, 0.0f, 0.0f};
        }
    }
    return ebene;
}

} // namespace

std::optional<Ebene> logo_ebene(std::span<const std::uint8_t> png, float pixelgroesse,
                                Rahmen rahmen) {
    Eingabe eingabe{png, nullptr, png.size(), 0};
    return logo_aus(eingabe, pixelgroesse, rahmen);
}

} // namespace wasserzeichen::intern

namespace wasserzeichen {
struct Logo::Daten {
    intern::Dekodiert bild;
    std::mutex sperre;
    std::map<std::size_t, std::shared_ptr<const Ebene>> ebenen; // by width
    std::uint64_t gehalten = 0;                                 // bytes of the kept layers
};

} // namespace wasserzeichen

namespace wasserzeichen::intern {
namespace {

// Opens the logo file and hands its input to `lesen`; none when it cannot be opened.
template <typename Lesen>
auto aus_datei(const std::string& pfad, const Lesen& lesen)
    -> decltype(lesen(std::declval<Eingabe&>())) {
    struct Schliessen {
        void operator()(std::FILE* datei) const { std::fclose(datei); }
    };
    // A path with a NUL byte names no file; the C string would silently end early.
    if (pfad.find('\0') != std::string::npos) return std::nullopt;
    // Only a regular file is a logo: a FIFO would block the job and a device never end. The
    // open does not wait for a FIFO's writer, and the type is checked on what was opened.
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const std::unique_ptr<std::FILE, Schliessen> datei(::fdopen(fd, "rb"));
    if (!datei) {
        ::close(fd);
        return std::nullopt;
    }
    // The size bounds what the image data can expand to.
    Eingabe eingabe{{}, datei.get(), static_cast<std::uint64_t>(st.st_size), 0};
    return lesen(eingabe);
}

} // namespace

std::optional<Ebene> logo_ebene_aus_datei(const std::string& pfad, float pixelgroesse,
                                          Rahmen rahmen) {
    return aus_datei(pfad,
                     [&](Eingabe& eingabe) { return logo_aus(eingabe, pixelgroesse, rahmen); });
}

std::shared_ptr<const Ebene> logo_ebene(const Logo& logo, float pixelgroesse, Rahmen rahmen) {
    const auto breite = ebenenbreite(pixelgroesse, rahmen);
    if (!breite) return nullptr;
    Logo::Daten& d = logo.daten();
    {
        std::lock_guard lock(d.sperre);
        if (const auto gefunden = d.ebenen.find(*breite); gefunden != d.ebenen.end()) {
            const auto& e = gefunden->second;
            return e->hoehe < rahmen.hoehe ? e : nullptr;
        }
    }
    // Built outside the lock: other outputs keep drawing with the layers already made.
    auto ebene = ebene_aus(d.bild, *breite, Rahmen{});
    if (!ebene) return nullptr;
    auto geteilt = std::make_shared<const Ebene>(std::move(*ebene));
    const std::uint64_t bytes = geteilt->pixel.size() * sizeof(geteilt->pixel[0]);
    {
        std::lock_guard lock(d.sperre);
        if (d.gehalten + bytes <= Logo::HOECHSTBYTES && d.ebenen.emplace(*breite, geteilt).second)
            d.gehalten += bytes;
    }
    return geteilt->hoehe < rahmen.hoehe ? geteilt : nullptr;
}

} // namespace wasserzeichen::intern

namespace wasserzeichen {

Logo::Logo(std::unique_ptr<Daten> daten) : daten_(std::move(daten)) {}
Logo::~Logo() = default;

std::unique_ptr<Logo> Logo::laden(const std::string& pfad) {
    auto bild = intern::aus_datei(pfad, [](intern::Eingabe& eingabe) {
        return intern::dekodieren(eingabe, [](std::size_t, std::size_t) { return true; });
    });
    if (!bild) return nullptr;
    try {
        auto daten = std::make_unique<Daten>();
        daten->bild = std::move(*bild);
        return std::unique_ptr<Logo>(new Logo(std::move(daten)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::uint64_t Logo::bytes() const {
    return daten_->bild.bytes.size();
}

std::optional<Ebene> logo_ebene(const std::string& pfad, float pixelgroesse) {
    return intern::logo_ebene_aus_datei(pfad, pixelgroesse, intern::Rahmen{});
}

} // namespace wasserzeichen
