#include "plattform/papierkorb.h"

#include <gio/gio.h>
#include <memory>

namespace plattform {

std::expected<void, std::string> in_papierkorb(const std::string& pfad) {
    const std::unique_ptr<GFile, decltype(&g_object_unref)> datei(g_file_new_for_path(pfad.c_str()),
                                                                  &g_object_unref);
    GError* fehler = nullptr;
    if (g_file_trash(datei.get(), nullptr, &fehler)) return {};
    const std::unique_ptr<GError, decltype(&g_error_free)> halter(fehler, &g_error_free);
    return std::unexpected(std::string(fehler ? fehler->message : "unbekannter Fehler"));
}

} // namespace plattform
