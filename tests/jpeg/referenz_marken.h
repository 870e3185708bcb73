#pragma once
// The list of saved markers as the codec hands it to an application, written out byte for byte:
// per marker its code, original length and saved length (4 bytes each, little-endian) and the
// saved bytes. Compiled into the test against the patched codec and into jpeg_referenz_marken
// against the unpatched one, so both sides serialise the same way.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace pruefung {

struct MarkenFehler {
    jpeg_error_mgr basis;
    std::jmp_buf sprung;
};

[[noreturn]] inline void marken_abbruch(j_common_ptr info) {
    std::longjmp(reinterpret_cast<MarkenFehler*>(info->err)->sprung, 1);
}

// The one function with the setjmp: reads the headers and saves every APPn and COM marker, each
// up to `grenze` bytes. False when the codec gives up.
inline bool kopf_mit_marken(jpeg_decompress_struct& info, MarkenFehler& fehler,
                            const std::uint8_t* daten, std::size_t laenge, unsigned grenze) {
    info.err = jpeg_std_error(&fehler.basis);
    fehler.basis.error_exit = marken_abbruch;
    if (setjmp(fehler.sprung) != 0) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, daten, static_cast<unsigned long>(laenge));
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&info, JPEG_APP0 + n, grenze);
    jpeg_save_markers(&info, JPEG_COM, grenze);
    return jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
}

inline void zahl_anhaengen(std::string& aus, unsigned wert) {
    for (int i = 0; i < 4; ++i) aus.push_back(static_cast<char>((wert >> (8 * i)) & 0xFF));
}

// The serialised marker list of a file, or "unlesbar" when its headers cannot be read.
inline std::string marken_liste(const std::uint8_t* daten, std::size_t laenge, unsigned grenze) {
    jpeg_decompress_struct info{};
    MarkenFehler fehler{};
    std::string aus;
    if (kopf_mit_marken(info, fehler, daten, laenge, grenze)) {
        for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
            aus.push_back(static_cast<char>(m->marker));
            zahl_anhaengen(aus, m->original_length);
            zahl_anhaengen(aus, m->data_length);
            aus.append(reinterpret_cast<const char*>(m->data), m->data_length);
        }
    } else {
        aus = "unlesbar";
    }
    jpeg_destroy_decompress(&info);
    return aus;
}

} // namespace pruefung
