#include "plattform/papierkorb.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <memory>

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

// The library's functions, or why it cannot be used. Loaded once and never unloaded.
const std::expected<Gio, std::string>& gio() {
    static const std::expected<Gio, std::string> geladen = []() -> std::expected<Gio, std::string> {
        void* bibliothek = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (bibliothek == nullptr) {
            const char* grund = dlerror();
            return std::unexpected(std::string(grund ? grund : "libgio-2.0.so.0"));
        }
        Gio g;
        holen(bibliothek, "g_file_new_for_path", g.datei);
        holen(bibliothek, "g_file_trash", g.wegwerfen);
        holen(bibliothek, "g_object_unref", g.freigeben);
        holen(bibliothek, "g_error_free", g.fehler_freigeben);
        if (!g.datei || !g.wegwerfen || !g.freigeben || !g.fehler_freigeben)
            return std::unexpected(std::string("libgio-2.0.so.0 ohne g_file_trash"));
        return g;
    }();
    return geladen;
}

} // namespace

std::expected<void, std::string> in_papierkorb(const std::string& pfad) {
    const auto& geladen = gio();
    if (!geladen) return std::unexpected(geladen.error());
    const Gio* g = &*geladen;
    const std::unique_ptr<GFile, decltype(g->freigeben)> datei(g->datei(pfad.c_str()),
                                                               g->freigeben);
    GError* fehler = nullptr;
    if (g->wegwerfen(datei.get(), nullptr, &fehler)) return {};
    const std::unique_ptr<GError, decltype(g->fehler_freigeben)> halter(fehler,
                                                                        g->fehler_freigeben);
    return std::unexpected(std::string(fehler ? fehler->message : "unbekannter Fehler"));
}

} // namespace plattform
