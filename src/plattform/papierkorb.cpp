#include "plattform/papierkorb.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace plattform {

namespace {

// GIO, and the GLib libraries under it, are loaded when the first file goes to the Trash: most
// runs trash nothing, and loading them at start, their constructors included, cost every run a
// few milliseconds of CPU time.
struct Gio {
    decltype(&g_file_new_for_path) datei = nullptr;
    decltype(&g_file_trash) wegwerfen = nullptr;
    decltype(&g_object_unref) freigeben = nullptr;
    decltype(&g_error_free) fehler_freigeben = nullptr;
};

template <class Zeiger>
void holen(void* bibliothek, const char* name, Zeiger& ziel) {
    ziel = reinterpret_cast<Zeiger>(dlsym(bibliothek, name));
}

GLogWriterOutput verwerfen(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}
void nichts_drucken(const gchar*) {}

// Standard error belongs to the program's fatal messages, and a failure to trash a file is
// already its result's reason: GLib's warnings (modules that fail to load when descriptors run
// out, for example) are dropped instead of printed. Reached through the GIO handle, which
// brings GLib in as its dependency.
void still_stellen(void* bibliothek) {
    decltype(&g_log_set_writer_func) schreiber = nullptr;
    decltype(&g_set_printerr_handler) fehlerdruck = nullptr;
    decltype(&g_set_print_handler) druck = nullptr;
    holen(bibliothek, "g_log_set_writer_func", schreiber);
    holen(bibliothek, "g_set_printerr_handler", fehlerdruck);
    holen(bibliothek, "g_set_print_handler", druck);
    if (schreiber) schreiber(verwerfen, nullptr, nullptr);
    if (fehlerdruck) fehlerdruck(nichts_drucken);
    if (druck) druck(nichts_drucken);
}

// The Trash facility's refusal, in its own words.
std::unexpected<Fehler> verweigert(std::string text) {
    return std::unexpected(Fehler{Fehler::Art::papierkorb, 0, std::move(text)});
}

// The library's functions, or why it cannot be used. Loaded once and never unloaded.
const std::expected<Gio, Fehler>& gio() {
    static const std::expected<Gio, Fehler> geladen = []() -> std::expected<Gio, Fehler> {
        void* bibliothek = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (bibliothek == nullptr) {
            const char* grund = dlerror();
            return verweigert(grund ? grund : "libgio-2.0.so.0");
        }
        Gio g;
        holen(bibliothek, "g_file_new_for_path", g.datei);
        holen(bibliothek, "g_file_trash", g.wegwerfen);
        holen(bibliothek, "g_object_unref", g.freigeben);
        holen(bibliothek, "g_error_free", g.fehler_freigeben);
        if (!g.datei || !g.wegwerfen || !g.freigeben || !g.fehler_freigeben)
            return verweigert("libgio-2.0.so.0 ohne g_file_trash");
        still_stellen(bibliothek);
        return g;
    }();
    return geladen;
}

} // namespace

std::expected<void, Fehler> in_papierkorb(const std::string& pfad) {
    const auto& geladen = gio();
    if (!geladen) return std::unexpected(geladen.error());
    const Gio* g = &*geladen;
    const std::unique_ptr<GFile, decltype(g->freigeben)> datei(g->datei(pfad.c_str()),
                                                               g->freigeben);
    GError* fehler = nullptr;
    if (g->wegwerfen(datei.get(), nullptr, &fehler)) return {};
    const std::unique_ptr<GError, decltype(g->fehler_freigeben)> halter(fehler,
                                                                        g->fehler_freigeben);
    return verweigert(fehler ? fehler->message : "unbekannter Fehler");
}

namespace {

bool dieselbe(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `pfad` names the file `name` in `ordner`: its folder (the path up to the last slash)
// is that folder, and its last component that file, not a link to it.
bool pfad_stimmt(int ordner, const std::string& name, const std::string& pfad) {
    const std::size_t schnitt = pfad.find_last_of('/');
    const std::string ordnerpfad = schnitt == std::string::npos ? "."
                                   : schnitt == 0               ? "/"
                                                                : pfad.substr(0, schnitt);
    struct stat o {
    }, op{}, d{}, dp{};
    return ::fstat(ordner, &o) == 0 && ::stat(ordnerpfad.c_str(), &op) == 0 && dieselbe(o, op) &&
           ::fstatat(ordner, name.c_str(), &d, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::lstat(pfad.c_str(), &dp) == 0 && dieselbe(d, dp);
}

} // namespace

std::expected<void, Fehler> in_papierkorb(int ordner, const std::string& name,
                                          const std::string& pfad) {
    // Loaded before the check, so that loading is not part of the moment after it.
    if (const auto& geladen = gio(); !geladen) return std::unexpected(geladen.error());
    if (!pfad_stimmt(ordner, name, pfad))
        return std::unexpected(Fehler{Fehler::Art::pfad_veraendert, 0, pfad});
    return in_papierkorb(pfad);
}

} // namespace plattform
