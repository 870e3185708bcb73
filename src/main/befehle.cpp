/*
 * Command-line helpers shared by the commands: the usage line, the stop that writes a reason to
 * standard error with status 101, flushed writes to standard output, whole reads of files or
 * standard input, and running a job into an exit status.
 */
#include "befehle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "plattform/deskriptor.h"

namespace befehle {

void aufruf() {
    static constexpr std::string_view text =
        "Aufruf: quorvanta-kern auftrag <auftrag.json|->  |  probe <datei.jpg> [min] [mittel] "
        "[ziel.jpg]"
        "  |  vergleich <a.jpg> <b.jpg>  |  version\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int halt(std::string_view schritt, std::string_view grund) {
    std::string zeile(schritt);
    if (!grund.empty()) {
        zeile += ": ";
        zeile += grund;
    }
    zeile += '\n';
    // One write of the whole line, flushed at once, keeps the reason together on a single line.
    std::fwrite(zeile.data(), 1, zeile.size(), stderr);
    std::fflush(stderr);
    return 101;
}

bool ausgabe(std::string_view text) {
    const bool gut = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush is evaluated first, so it runs even after a short write.
    return std::fflush(stdout) == 0 && gut;
}

namespace {

// A text larger than memory is a read failure like any other, not a crash.
std::expected<std::string, std::string> alles_lesen(int fd) {
    try {
        std::string text;
        // A 64 KiB stack buffer; each read is appended until read returns 0 at the end of input.
        char puffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, puffer, sizeof puffer);
            if (n == 0) return text;
            if (n < 0) {
                // An interrupted read is retried rather than reported.
                if (errno == EINTR) continue;
                return std::unexpected(std::string(std::strerror(errno)));
            }
            text.append(puffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while the text grows becomes the ENOMEM description.
        return std::unexpected(std::string(std::strerror(ENOMEM)));
    }
}

} // namespace

std::expected<std::string, std::string> datei_lesen(const char* pfad) {
    const plattform::Deskriptor fd(::open(pfad, O_RDONLY | O_CLOEXEC));
    // errno is taken right after open, before any other call can change it.
    if (fd.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
    return alles_lesen(fd.get());
}

std::expected<std::string, std::string> eingabe_lesen() {
    return alles_lesen(0);
}

} // namespace befehle

#include "auftrag/lauf.h"

namespace befehle {

int ausfuehren(const auftrag::Auftrag& auftrag) {
    const auto summen = auftrag::ausfuehren(auftrag);
    // A failing pool stops with status 101; otherwise the status is 1 when any item failed and 0
    // when none did.
    if (!summen) return halt("Pool", summen.error());
    return summen->fehler > 0 ? 1 : 0;
}

} // namespace befehle
