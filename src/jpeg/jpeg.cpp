#include "jpeg/jpeg.h"
#include "marken.h"
#include "plattform/seiten.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t before it
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <sys/mman.h>

#include <jpeglib.h>
#include <jerror.h>

// Built against the released codec (as the differential test's reference is) there is no task
// runner, and every encode runs on the calling thread.
#if defined(JPEG_C_TASK_RUNNER_SUPPORTED)
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#endif

// The codec reports fatal errors through a C callback. Each codec call runs inside exactly one
// function that holds the setjmp (`dekomprimieren`, `komprimieren`); the error exit jumps back
// there. Between setjmp and the end of that function nothing with a destructor is alive: all
// owned C++ data lives in the caller and is reached through pointers, and the codec object is
// destroyed by the caller's guard on every path. Helpers that may allocate are noexcept and
// answer with a flag, so no exception ever travels through codec frames.

namespace jpeg {
namespace {

constexpr int kSchnittstelle = 62;
constexpr unsigned kSegmentGrenze = 0xFFFF;    // keep limit: above any possible payload
constexpr std::size_t kNutzlastGrenze = 65534; // payloads this long cannot be written

// ---- Error handling -------------------------------------------------------------------

struct Fehlerziel {
    jpeg_error_mgr basis; // first member: the codec only sees this part
    std::jmp_buf sprung;
};

[[noreturn]] void fehler_ausgang(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Fehlerziel*>(info->err)->sprung, 1);
}

// Warnings and traces are dropped without counting them: damaged entropy data is the codec's
// to repair, and nothing may reach standard error.
void meldung_verwerfen(j_common_ptr, int) {}
void ausgabe_verwerfen(j_common_ptr) {}

void fehler_einrichten(Fehlerziel& ziel) {
    jpeg_std_error(&ziel.basis);
    ziel.basis.error_exit = fehler_ausgang;
    ziel.basis.emit_message = meldung_verwerfen;
    ziel.basis.output_message = ausgabe_verwerfen;
}

// ---- Memory source ----------------------------------------------------------------------

struct Speicherquelle {
    jpeg_source_mgr basis; // first member
    const JOCTET* daten;
    std::size_t laenge;
    bool gegeben;
};

// Two end-of-image markers: whatever the codec still looks for after the data ran out, it
// meets an end and fills the rest of the image itself.
constexpr JOCTET kEnde[4] = {0xFF, 0xD9, 0xFF, 0xD9};

void quelle_nichts(j_decompress_ptr) {}

void quelle_alles_geben(Speicherquelle& q) {
    q.gegeben = true;
    q.basis.next_input_byte = q.daten;
    q.basis.bytes_in_buffer = q.laenge;
}

boolean quelle_fuellen(j_decompress_ptr info) {
    auto& q = *reinterpret_cast<Speicherquelle*>(info->src);
    if (!q.gegeben && q.laenge > 0) {
        quelle_alles_geben(q);
        return TRUE;
    }
    q.gegeben = true;
    WARNMS(info, JWRN_JPEG_EOF);
    q.basis.next_input_byte = kEnde;
    q.basis.bytes_in_buffer = sizeof kEnde;
    return TRUE;
}

void quelle_ueberspringen(j_decompress_ptr info, long anzahl) {
    auto& q = *reinterpret_cast<Speicherquelle*>(info->src);
    if (anzahl <= 0) return;
    if (!q.gegeben && q.laenge > 0) quelle_alles_geben(q);
    if (static_cast<unsigned long>(anzahl) > q.basis.bytes_in_buffer) {
        ERREXIT(info, JERR_INPUT_EOF); // a segment length that runs past the data
    }
    q.basis.next_input_byte += anzahl;
    q.basis.bytes_in_buffer -= static_cast<std::size_t>(anzahl);
}

void quelle_einrichten(Speicherquelle& q, std::span<const std::uint8_t> daten) {
    q.basis.init_source = quelle_nichts;
    q.basis.fill_input_buffer = quelle_fuellen;
    q.basis.skip_input_data = quelle_ueberspringen;
    q.basis.resync_to_restart = jpeg_resync_to_restart;
    q.basis.term_source = quelle_nichts;
    q.basis.next_input_byte = nullptr;
    q.basis.bytes_in_buffer = 0;
    q.daten = daten.data();
    q.laenge = daten.size();
    q.gegeben = false;
}

// ---- Memory destination -----------------------------------------------------------------

struct Speicherziel {
    jpeg_destination_mgr basis; // first member
    std::vector<std::uint8_t>* puffer;
};

// Gives the pages wholly inside [anfang, ende) back to the system. The memory stays allocated
// (the owner frees it later) and reads as zeros.
void seiten_zurueckgeben([[maybe_unused]] const std::uint8_t* anfang,
                         [[maybe_unused]] const std::uint8_t* ende) {
#if defined(MADV_DONTNEED)
    constexpr std::uintptr_t kSeite = 4096;
    const std::uintptr_t von =
        (reinterpret_cast<std::uintptr_t>(anfang) + kSeite - 1) & ~(kSeite - 1);
    const std::uintptr_t bis = reinterpret_cast<std::uintptr_t>(ende) & ~(kSeite - 1);
    if (bis > von) madvise(reinterpret_cast<void*>(von), bis - von, MADV_DONTNEED);
#endif
}

// The codec writes its output last, when its coefficients are at their largest, so the output
// buffer takes memory only as the codec reaches it: its size (what std::vector fills with zeros)
// grows a window at a time, while its capacity, which costs nothing until written, grows by
// doubling. Each page is faulted in once, by the fill just before the codec writes it.
constexpr std::size_t kAusgabeFenster = std::size_t{256} << 10;

// Sets the size of an output buffer to n bytes, keeping its bytes.
bool groesse_setzen(std::vector<std::uint8_t>& puffer, std::size_t n) noexcept {
    try {
        if (n > puffer.capacity()) {
            std::vector<std::uint8_t> neu;
            neu.reserve(std::max(n, puffer.capacity() * 2));
            neu.assign(puffer.begin(), puffer.end());
            puffer.swap(neu);
        }
        puffer.resize(n);
        return true;
    } catch (...) {
        return false;
    }
}

void ziel_start(j_compress_ptr info) {
    auto& z = *reinterpret_cast<Speicherziel*>(info->dest);
    z.basis.next_output_byte = z.puffer->data();
    z.basis.free_in_buffer = z.puffer->size();
}

// Called when the whole buffer is full: the next window (a small buffer doubles) behind the
// written bytes.
boolean ziel_leeren(j_compress_ptr info) {
    auto& z = *reinterpret_cast<Speicherziel*>(info->dest);
    const std::size_t voll = z.puffer->size();
    const std::size_t fenster = std::clamp<std::size_t>(voll, 4096, kAusgabeFenster);
    if (!groesse_setzen(*z.puffer, voll + fenster)) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    z.basis.next_output_byte = z.puffer->data() + voll;
    z.basis.free_in_buffer = z.puffer->size() - voll;
    return TRUE;
}

void ziel_ende(j_compress_ptr info) {
    auto& z = *reinterpret_cast<Speicherziel*>(info->dest);
    z.puffer->resize(z.puffer->size() - z.basis.free_in_buffer); // shrinking never allocates
}

void ziel_einrichten(Speicherziel& z, std::vector<std::uint8_t>* puffer) {
    z.basis.init_destination = ziel_start;
    z.basis.empty_output_buffer = ziel_leeren;
    z.basis.term_destination = ziel_ende;
    z.puffer = puffer;
}

// ---- Decompression ------------------------------------------------------------------------

struct Dekoder {
    jpeg_decompress_struct info;
    Fehlerziel fehler;
    Speicherquelle quelle;
    jpeg_progress_mgr fortschritt;
};

// Each scan of a progressive file passes over the whole image, even when it holds no data, so a
// few kilobytes of empty scans can keep the codec busy for minutes. Real files have a few dozen
// scans at most; beyond this many the file is taken as damaged (the limit libjpeg-turbo's own
// tools recommend).
constexpr int kHoechsteScans = 500;

void scans_zaehlen(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kHoechsteScans) {
        ERREXIT1(info, JERR_BAD_SCAN_SCRIPT, kHoechsteScans);
    }
}

struct DekoderZerstoeren {
    void operator()(jpeg_decompress_struct* info) const { jpeg_destroy_decompress(info); }
};

enum class Modus { Lesen, NurKopf, Dekodieren };
enum class Ausgang { Gut, KeinBild, Cmyk, Kaputt, KeinSpeicher };

// Where a decompression puts its results; everything is owned by the caller.
struct Ablage {
    Kopf* kopf = nullptr;                       // Lesen, NurKopf
    std::vector<Segment>* segmente = nullptr;   // Lesen, NurKopf
    std::vector<std::uint8_t>* pixel = nullptr; // Lesen, Dekodieren
    struct Bloecke* bloecke = nullptr;          // Dekodieren: the blocks instead of the scan data
    bild::Masse* masse = nullptr;               // Dekodieren: the size of the decoded pixels
};

#if defined(JPEG_COEFFICIENT_SHORTCUT_SUPPORTED)
// An encoder's quantised coefficients, handed to a decoder in place of its scan data: the
// pixels are those of decoding the finished encode (the entropy coding is lossless), without
// coding and decoding the scan. Row pointers only; the encoder that owns them outlives the use.
struct Bloecke {
    std::array<std::vector<JBLOCKROW>, MAX_COMPONENTS> zeilen; // [component][block row]
    std::array<JDIMENSION, MAX_COMPONENTS> breite{};           // blocks in each row
    int komponenten = 0;
    const jpeg_decompress_struct* info = nullptr; // the decoder, for its MCU layout
    std::size_t naechste_mcu = 0;
};

// The decoder's MCUs come in raster order; each holds, component by component, MCU_height rows
// of MCU_width blocks. A block the encoder has no row or column for stops the decode.
boolean bloecke_liefern(void* kontext, JBLOCKROW* mcu, int anzahl) {
    Bloecke& b = *static_cast<Bloecke*>(kontext);
    const jpeg_decompress_struct& info = *b.info;
    const std::size_t je_zeile = std::max<JDIMENSION>(info.MCUs_per_row, 1);
    const std::size_t mcu_zeile = b.naechste_mcu / je_zeile;
    const std::size_t mcu_spalte = b.naechste_mcu % je_zeile;
    ++b.naechste_mcu;
    int n = 0;
    for (int ci = 0; ci < info.comps_in_scan; ++ci) {
        const jpeg_component_info& k = *info.cur_comp_info[ci];
        if (k.component_index < 0 || k.component_index >= b.komponenten) return FALSE;
        const auto nr = static_cast<std::size_t>(k.component_index);
        for (int y = 0; y < k.MCU_height; ++y) {
            for (int x = 0; x < k.MCU_width; ++x) {
                const std::size_t zeile = mcu_zeile * static_cast<std::size_t>(k.MCU_height) +
                                          static_cast<std::size_t>(y);
                const std::size_t spalte = mcu_spalte * static_cast<std::size_t>(k.MCU_width) +
                                           static_cast<std::size_t>(x);
                if (n >= anzahl || zeile >= b.zeilen[nr].size() || spalte >= b.breite[nr])
                    return FALSE;
                std::memcpy(mcu[n], b.zeilen[nr][zeile] + spalte, sizeof(JBLOCK));
                ++n;
            }
        }
    }
    return n == anzahl ? TRUE : FALSE;
}
#endif

bool segmente_uebernehmen(jpeg_saved_marker_ptr marke, std::vector<Segment>& ziel) noexcept {
    try {
        for (; marke != nullptr; marke = marke->next) {
            Segment s;
            s.kennung = marke->marker;
            s.daten.assign(marke->data, marke->data + marke->data_length);
            ziel.push_back(std::move(s));
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Reserves the whole buffer in one piece but leaves it empty: rows are added one at a time just
// before the codec writes them, so the zero fill of each row stays in the cache instead of
// costing a second pass over the whole picture.
bool pixel_reservieren(std::vector<std::uint8_t>& pixel, std::size_t n) noexcept {
    try {
        pixel.clear();
        pixel.reserve(n);
        plattform::grosse_seiten_erbitten(pixel.data(), n);
        return true;
    } catch (...) {
        return false;
    }
}

Abtastung abtastung_von(const jpeg_decompress_struct& info) {
    const jpeg_component_info& luma = info.comp_info[0];
    const jpeg_component_info& chroma = info.comp_info[1];
    return {static_cast<std::uint8_t>(luma.h_samp_factor / std::max(1, chroma.h_samp_factor)),
            static_cast<std::uint8_t>(luma.v_samp_factor / std::max(1, chroma.v_samp_factor))};
}

// The one function that holds the setjmp for every decompression.
Ausgang dekomprimieren(Dekoder& d, std::span<const std::uint8_t> daten, Modus modus, bool grau,
                       const Ablage& ablage) {
    fehler_einrichten(d.fehler);
    d.info.err = &d.fehler.basis;
    if (setjmp(d.fehler.sprung) != 0) return Ausgang::Kaputt;

    jpeg_CreateDecompress(&d.info, kSchnittstelle, sizeof(jpeg_decompress_struct));
    quelle_einrichten(d.quelle, daten);
    d.info.src = &d.quelle.basis;
    d.fortschritt.progress_monitor = scans_zaehlen;
    d.info.progress = &d.fortschritt;
    if (modus != Modus::Dekodieren) {
        for (int n = 1; n <= 15; ++n) jpeg_save_markers(&d.info, JPEG_APP0 + n, kSegmentGrenze);
        jpeg_save_markers(&d.info, JPEG_COM, kSegmentGrenze);
    }
    if (jpeg_read_header(&d.info, FALSE) != JPEG_HEADER_OK) return Ausgang::KeinBild;
#if defined(JPEG_COEFFICIENT_SHORTCUT_SUPPORTED)
    if (ablage.bloecke != nullptr) {
        ablage.bloecke->info = &d.info;
        jpeg_d_set_block_source(&d.info, bloecke_liefern, ablage.bloecke);
    }
#endif

    if (modus != Modus::Dekodieren) {
        if (d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK) {
            return Ausgang::Cmyk;
        }
        if (!segmente_uebernehmen(d.info.marker_list, *ablage.segmente)) {
            return Ausgang::KeinSpeicher;
        }
        Kopf& kopf = *ablage.kopf;
        kopf.breite = d.info.image_width;
        kopf.hoehe = d.info.image_height;
        kopf.grau = d.info.num_components == 1;
        kopf.abtastung = kopf.grau ? Abtastung{1, 1} : abtastung_von(d.info);
        if (modus == Modus::NurKopf) return Ausgang::Gut;
    }

    const bool grau_aus = modus == Modus::Dekodieren ? grau : ablage.kopf->grau;
    d.info.out_color_space = grau_aus ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d.info);
    if (ablage.masse != nullptr) *ablage.masse = {d.info.output_width, d.info.output_height};
    const std::size_t zeile =
        std::size_t{d.info.output_width} * static_cast<std::size_t>(d.info.output_components);
    if (!pixel_reservieren(*ablage.pixel, zeile * d.info.output_height)) {
        return Ausgang::KeinSpeicher;
    }
    while (d.info.output_scanline < d.info.output_height) {
        const std::size_t vorne = zeile * d.info.output_scanline;
        ablage.pixel->resize(vorne + zeile); // within the reserved capacity: never reallocates
        JSAMPROW ziel = ablage.pixel->data() + vorne;
        // The source never suspends, so every call yields a row; guard against a stall anyway.
        if (jpeg_read_scanlines(&d.info, &ziel, 1) != 1) return Ausgang::Kaputt;
    }
    jpeg_finish_decompress(&d.info);
    return Ausgang::Gut;
}

Ausgang dekomprimieren_bewacht(std::span<const std::uint8_t> daten, Modus modus, bool grau,
                               const Ablage& ablage) {
    Dekoder d{};
    const std::unique_ptr<jpeg_decompress_struct, DekoderZerstoeren> wache(&d.info);
    return dekomprimieren(d, daten, modus, grau, ablage);
}

LeseFehler als_fehler(Ausgang ausgang) {
    switch (ausgang) {
        case Ausgang::Cmyk:
            return Cmyk{};
        case Ausgang::KeinBild:
            return Defekt{"no image in the JPEG file"};
        case Ausgang::KeinSpeicher:
            return Defekt{"out of memory"};
        case Ausgang::Gut:
        case Ausgang::Kaputt:
            break;
    }
    return Defekt{"JPEG nicht lesbar"};
}

// ---- Compression --------------------------------------------------------------------------

struct Kodierer {
    jpeg_compress_struct info;
    Fehlerziel fehler;
    Speicherziel ziel;
};

struct KodiererZerstoeren {
    void operator()(jpeg_compress_struct* info) const { jpeg_destroy_compress(info); }
};

// The codec's view of the pixels to encode: packed rows.
struct Eingabe {
    const std::uint8_t* pixel;
    JDIMENSION breite;
    JDIMENSION hoehe;
    bool grau;
    bool freigeben = false; // the caller gave the pixels up: rows go back as they are taken
};

#if defined(JPEG_C_TASK_RUNNER_SUPPORTED)
// The codec hands over two kinds of work, both run on the caller's oneTBB arena so that a job's
// idle workers help with the last photos' encodes: the trellis passes one task per iMCU row, a
// few milliseconds each on a large photo, and the progressive scan search a few candidate scans
// at a time, each a whole pass over a component. A few rows per piece keep the scheduling
// overhead of the many small tasks low while leaving enough pieces to balance; the few large
// ones go one by one. With one worker the loop runs inline.
constexpr int kZeilenJeAufgabe = 4;
constexpr int kWenigeAufgaben = 64;

// Below this many pixels an encode is one of the quality search's patches, which already run in
// parallel with each other, and spreading its few rows costs more than it gains.
constexpr std::size_t kVerteilenAb = 512 * 512;

// No exception may reach the codec. If the scheduler fails, the tasks it did not run stay
// undone and the codec runs them on this thread; each task writes only its own rows.
void aufgaben_verteilen(void*, int anzahl, jpeg_task_fn aufgabe, void* kontext) noexcept {
    try {
        const std::size_t korn = anzahl > kWenigeAufgaben ? kZeilenJeAufgabe : 1;
        tbb::parallel_for(
            tbb::blocked_range<int>(0, anzahl, korn),
            [&](const tbb::blocked_range<int>& r) {
                for (int i = r.begin(); i != r.end(); ++i) aufgabe(kontext, i);
            },
            tbb::simple_partitioner());
    } catch (...) {
    }
}
#endif

// Truncates toward zero and saturates; NaN gives 0. The codec then clamps to 1..100.
int qualitaet_als_ganzzahl(float q) {
    if (std::isnan(q)) return 0;
    if (q >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (q <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(q);
}

#if defined(JPEG_COEFFICIENT_SHORTCUT_SUPPORTED)
// The rows of a finished trellis encode's coefficient arrays (all in memory: the codec keeps
// no backing store), padded as the codec pads them to whole MCUs.
bool bloecke_uebernehmen(jpeg_compress_struct& info, jvirt_barray_ptr* felder, Bloecke& b) {
    try {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& k = info.comp_info[c];
            const auto auf = [](JDIMENSION n, int schritt) {
                const auto s = static_cast<JDIMENSION>(std::max(schritt, 1));
                return (n + s - 1) / s * s;
            };
            const JDIMENSION zeilen = auf(k.height_in_blocks, k.v_samp_factor);
            b.breite[static_cast<std::size_t>(c)] = auf(k.width_in_blocks, k.h_samp_factor);
            std::vector<JBLOCKROW>& z = b.zeilen[static_cast<std::size_t>(c)];
            z.resize(zeilen);
            for (JDIMENSION r = 0; r < zeilen; ++r) {
                z[r] = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                       felder[c], r, 1, FALSE)[0];
            }
        }
    } catch (...) {
        return false;
    }
    b.komponenten = info.num_components;
    return true;
}
#endif

// The one function that holds the setjmp for every compression. With `bloecke`, the encode
// ends at its quantised coefficients where the codec allows it (`ausgabe` then holds the
// headers only, and `bloecke` the coefficients' rows); elsewhere it finishes as usual and
// `bloecke` stays empty.
bool komprimieren(Kodierer& k, const Eingabe& bild, const Kodierung& kodierung,
                  std::span<const Segment> segmente, std::vector<std::uint8_t>* ausgabe,
                  Bloecke* bloecke = nullptr) {
    fehler_einrichten(k.fehler);
    k.info.err = &k.fehler.basis;
    if (setjmp(k.fehler.sprung) != 0) return false;

    jpeg_CreateCompress(&k.info, kSchnittstelle, sizeof(jpeg_compress_struct));
#if defined(JPEG_C_TASK_RUNNER_SUPPORTED)
    if (std::size_t{bild.breite} * bild.hoehe >= kVerteilenAb) {
        jpeg_c_set_task_runner(&k.info, aufgaben_verteilen, nullptr);
    }
#endif
    k.info.in_color_space = bild.grau ? JCS_GRAYSCALE : JCS_RGB;
    k.info.input_components = bild.grau ? 1 : 3;
    jpeg_set_defaults(&k.info);
    jpeg_c_set_int_param(&k.info, JINT_DC_SCAN_OPT_MODE, 0);
    jpeg_set_defaults(&k.info);
    k.info.image_width = bild.breite;
    k.info.image_height = bild.hoehe;
    jpeg_set_quality(&k.info, qualitaet_als_ganzzahl(kodierung.qualitaet), FALSE);
    if (!bild.grau) {
        k.info.comp_info[0].h_samp_factor = std::max<int>(kodierung.abtastung.first, 1);
        k.info.comp_info[0].v_samp_factor = std::max<int>(kodierung.abtastung.second, 1);
        for (int c = 1; c <= 2; ++c) {
            k.info.comp_info[c].h_samp_factor = 1;
            k.info.comp_info[c].v_samp_factor = 1;
        }
    }
    k.info.optimize_coding = TRUE;
    jpeg_c_set_bool_param(&k.info, JBOOLEAN_OPTIMIZE_SCANS, kodierung.progressiv ? TRUE : FALSE);
    if (!kodierung.progressiv) {
        k.info.scan_info = nullptr; // one sequential scan with all components
        k.info.num_scans = 0;
    }
    ziel_einrichten(k.ziel, ausgabe);
    k.info.dest = &k.ziel.basis;

    jpeg_start_compress(&k.info, TRUE);
    for (const Segment& s : segmente) {
        if (s.daten.size() >= kNutzlastGrenze) continue;
        jpeg_write_marker(&k.info, s.kennung, s.daten.data(),
                          static_cast<unsigned>(s.daten.size()));
    }
    const std::size_t zeile = std::size_t{bild.breite} * (bild.grau ? 1 : 3);
    std::array<JSAMPROW, 16> zeilen{};
    constexpr std::ptrdiff_t kFreigabeSchritt = std::ptrdiff_t{4} << 20;
    const std::uint8_t* freigegeben = bild.pixel;
    while (k.info.next_scanline < k.info.image_height) {
        const JDIMENSION erste = k.info.next_scanline;
        const JDIMENSION anzahl = std::min<JDIMENSION>(16, k.info.image_height - erste);
        for (JDIMENSION i = 0; i < anzahl; ++i) {
            // The codec only reads its input rows.
            zeilen[i] = const_cast<JSAMPROW>(bild.pixel + zeile * (erste + i));
        }
        if (jpeg_write_scanlines(&k.info, zeilen.data(), anzahl) == 0) return false;
        // The codec copies every input row into its own buffers before `jpeg_write_scanlines`
        // returns and never looks at it again. Beside the whole-image coefficient array the
        // encoder builds, the pixels are a second copy of the picture; giving their pages back
        // as the rows are taken keeps only the coefficients at the peak. Returned in steps of a
        // few megabytes: one call per row band would cost more in system calls than it saves.
        if (bild.freigeben) {
            const std::uint8_t* bis = bild.pixel + zeile * k.info.next_scanline;
            if (bis - freigegeben >= kFreigabeSchritt ||
                k.info.next_scanline == k.info.image_height) {
                seiten_zurueckgeben(freigegeben, bis);
                freigegeben = bis;
            }
        }
    }
#if defined(JPEG_COEFFICIENT_SHORTCUT_SUPPORTED)
    if (bloecke != nullptr) {
        if (jvirt_barray_ptr* felder = jpeg_c_finish_coefficients(&k.info)) {
            return bloecke_uebernehmen(k.info, felder, *bloecke);
        }
    }
#else
    (void)bloecke;
#endif
    jpeg_finish_compress(&k.info);
    return true;
}

bool komprimieren_bewacht(const Eingabe& bild, const Kodierung& kodierung,
                          std::span<const Segment> segmente, std::vector<std::uint8_t>* ausgabe) {
    Kodierer k{};
    const std::unique_ptr<jpeg_compress_struct, KodiererZerstoeren> wache(&k.info);
    return komprimieren(k, bild, kodierung, segmente, ausgabe);
}

// mozjpeg picks its SIMD paths on first use by writing a global without synchronisation; one
// tiny encode under a thread-safe static makes that happen once, before any concurrent call.
void codec_vorbereiten() {
    static const bool bereit = [] {
        static constexpr std::uint8_t grau[64] = {};
        std::vector<std::uint8_t> ausgabe(4096);
        return komprimieren_bewacht({grau, 8, 8, true}, Kodierung{}, {}, &ausgabe);
    }();
    (void)bereit;
}

} // namespace

std::string fehlertext(const LeseFehler& fehler) {
    if (std::holds_alternative<KeinJpeg>(fehler)) return "KeinJpeg";
    if (std::holds_alternative<Cmyk>(fehler)) return "Cmyk";
    std::string text = "Defekt(\"";
    for (const char c : std::get<Defekt>(fehler).text) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

std::optional<std::size_t> scan_beginn(std::span<const std::uint8_t> datei) {
    return marken::scan_beginn(datei);
}

std::expected<Kopf, LeseFehler> kopf_lesen(std::span<const std::uint8_t> datei) {
    if (!marken::signatur_passt(datei)) return std::unexpected(KeinJpeg{});
    codec_vorbereiten();
    Kopf kopf;
    kopf.qualitaet = marken::qualitaet_schaetzen(datei);
    kopf.progressiv = marken::progressiv_erkennen(datei);
    // The header read keeps segments as `lesen` does, so both fail alike on the same bytes.
    std::vector<Segment> segmente;
    const Ausgang ausgang =
        dekomprimieren_bewacht(datei, Modus::NurKopf, false, {&kopf, &segmente, nullptr});
    if (ausgang != Ausgang::Gut) return std::unexpected(als_fehler(ausgang));
    return kopf;
}

std::expected<Gelesen, LeseFehler> lesen(std::span<const std::uint8_t> datei) {
    if (!marken::signatur_passt(datei)) return std::unexpected(KeinJpeg{});
    codec_vorbereiten();
    Kopf kopf;
    kopf.qualitaet = marken::qualitaet_schaetzen(datei);
    kopf.progressiv = marken::progressiv_erkennen(datei);
    Gelesen g;
    std::vector<std::uint8_t> pixel;
    bild::Masse masse;
    const Ausgang ausgang = dekomprimieren_bewacht(datei, Modus::Lesen, false,
                                                   {&kopf, &g.segmente, &pixel, nullptr, &masse});
    if (ausgang != Ausgang::Gut) return std::unexpected(als_fehler(ausgang));
    // The decoder has written every row when it reports success.
    auto bild = bild::Bild::aus(std::move(pixel), masse, bild::kanaele(kopf.grau));
    if (!bild) return std::unexpected(als_fehler(Ausgang::Kaputt));
    g.bild = std::move(*bild);
    g.kopf = kopf;
    return g;
}

namespace {

// The decoded pixels of `daten` in `pixel`'s memory; `bloecke` as in `Ablage`.
std::optional<bild::Bild> dekodieren_nach(std::vector<std::uint8_t> pixel,
                                          std::span<const std::uint8_t> daten,
                                          bild::Kanaele kanaele, Bloecke* bloecke = nullptr) {
    bild::Masse masse;
    const Ablage ablage{nullptr, nullptr, &pixel, bloecke, &masse};
    if (dekomprimieren_bewacht(daten, Modus::Dekodieren, kanaele == bild::Kanaele::grau, ablage) !=
        Ausgang::Gut)
        return std::nullopt;
    return bild::Bild::aus(std::move(pixel), masse, kanaele);
}

// Encodes into `ausgabe`, whose capacity is reused. With `dekodiert`, what decoding the encode
// gives goes there, in its memory, and `ausgabe` serves as a work buffer (see
// kodieren_dekodieren).
bool schreiben_bild(std::vector<std::uint8_t>& ausgabe, bild::Ansicht pixel,
                    const Kodierung& kodierung, std::span<const Segment> segmente, bool freigeben,
                    bild::Bild* dekodiert = nullptr) {
    // A size beyond 32 bits would wrap into a small one the codec accepts; refuse it here.
    constexpr std::size_t kGrenze = std::numeric_limits<JDIMENSION>::max();
    const std::size_t breite = pixel.breite, hoehe = pixel.hoehe;
    if (breite == 0 || hoehe == 0 || breite > kGrenze || hoehe > kGrenze) return false;
    // Fewer whole rows than `hoehe` never finish, more are never taken: both fail.
    if (!pixel.genau()) return false;
    codec_vorbereiten();

    // Room for a typical output. A small buffer starts at its whole capacity: a search trial's,
    // kept from the earlier trials, has the pages already. A large one starts with one window.
    const std::size_t typisch = std::max(breite * hoehe / 4, std::size_t{4096});
    try {
        if (ausgabe.capacity() < typisch) ausgabe.reserve(typisch);
    } catch (...) {
        return false;
    }
    const std::size_t anfang = std::min(ausgabe.capacity(), kAusgabeFenster);
    if (!groesse_setzen(ausgabe, anfang)) return false;
    const Eingabe bild{pixel.bytes.data(), static_cast<JDIMENSION>(breite),
                       static_cast<JDIMENSION>(hoehe), pixel.grau(), freigeben};
    if (dekodiert == nullptr) return komprimieren_bewacht(bild, kodierung, segmente, &ausgabe);

#if defined(JPEG_COEFFICIENT_SHORTCUT_SUPPORTED)
    // The decoder reads the encoder's coefficients, so the encoder lives until it is done.
    Kodierer k{};
    const std::unique_ptr<jpeg_compress_struct, KodiererZerstoeren> wache(&k.info);
    Bloecke bloecke;
    if (!komprimieren(k, bild, kodierung, segmente, &ausgabe, &bloecke)) return false;
    Bloecke* quelle = bloecke.komponenten > 0 ? &bloecke : nullptr;
#else
    if (!komprimieren_bewacht(bild, kodierung, segmente, &ausgabe)) return false;
    Bloecke* quelle = nullptr;
#endif
    auto neu = dekodieren_nach(std::move(*dekodiert).puffer(), ausgabe, pixel.kanaele, quelle);
    if (!neu) return false;
    *dekodiert = std::move(*neu);
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> schreiben_verbrauchend(bild::Bild bild,
                                                                const Kodierung& kodierung,
                                                                std::span<const Segment> segmente) {
    std::vector<std::uint8_t> ausgabe;
    const bool gut = schreiben_bild(ausgabe, bild.ansicht(), kodierung, segmente, true);
    bild = {};
    if (!gut) return std::nullopt;
    return ausgabe;
}

std::optional<std::vector<std::uint8_t>> schreiben(bild::Ansicht bild, const Kodierung& kodierung,
                                                   std::span<const Segment> segmente) {
    std::vector<std::uint8_t> ausgabe;
    if (!schreiben_bild(ausgabe, bild, kodierung, segmente, false)) return std::nullopt;
    return ausgabe;
}

std::optional<bild::Ansicht> kodieren_dekodieren(Puffer& puffer, bild::Ansicht eingabe,
                                                 const Kodierung& kodierung) {
    if (!schreiben_bild(puffer.kodiert, eingabe, kodierung, {}, false, &puffer.dekodiert))
        return std::nullopt;
    return puffer.dekodiert.ansicht();
}

std::optional<bild::Bild> dekodieren(std::span<const std::uint8_t> daten, bild::Kanaele kanaele) {
    codec_vorbereiten();
    return dekodieren_nach({}, daten, kanaele);
}

} // namespace jpeg
