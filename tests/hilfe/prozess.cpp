/*
 * Starts a program as a child process whose three standard streams are pipes, then polls those
 * pipes so that input is fed and both outputs are drained together until they close, and finally
 * waits for its status. Alongside that: a temporary folder removed with everything in it,
 * whole-file write and read, a scope that points HOME and XDG_DATA_HOME into a folder, and a
 * sorted list of every file below a folder.
 */
#include "prozess.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testhilfe {

Lauf starten(const std::vector<std::string>& argumente, const std::string& eingabe,
             long ausgabe_lesen, const std::string& arbeitsordner) {
    int ein[2], aus[2], err[2];
    // The pipes are made before fork, so that the child inherits them.
    if (pipe(ein) || pipe(aus) || pipe(err)) throw std::runtime_error("pipe");
    const pid_t kind = fork();
    if (kind == 0) {
        dup2(ein[0], 0);
        dup2(aus[1], 1);
        dup2(err[1], 2);
        // After dup2 all six original descriptors are closed in the child; an open write end left
        // there would keep the parent from ever seeing end of file.
        for (int fd : {ein[0], ein[1], aus[0], aus[1], err[0], err[1]}) close(fd);
        // A failed chdir or execv exits with 127, which the caller receives as the status.
        if (!arbeitsordner.empty() && chdir(arbeitsordner.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv takes argv[0] as the path and does not search PATH.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ein[0]);
    close(aus[1]);
    close(err[1]);
    // With SIGPIPE ignored, a write to a child that has closed its input fails with an error
    // instead of killing the test process; this stays set for the whole process.
    signal(SIGPIPE, SIG_IGN);
    std::size_t geschrieben = 0;
    Lauf l;
    bool aus_offen = true, err_offen = true, ein_offen = true;
    // Empty input is closed at once, so the child sees end of file straight away.
    if (eingabe.empty()) {
        close(ein[1]);
        ein_offen = false;
    }
    // Input and both outputs are polled together: writing all the input first could deadlock while
    // the child blocks on a full output pipe.
    while (aus_offen || err_offen) {
        pollfd fds[3];
        int n = 0;
        if (aus_offen) fds[n++] = {aus[0], POLLIN, 0};
        if (err_offen) fds[n++] = {err[0], POLLIN, 0};
        if (ein_offen) fds[n++] = {ein[1], POLLOUT, 0};
        poll(fds, static_cast<nfds_t>(n), -1);
        for (int k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            if (fds[k].fd == ein[1]) {
                const ssize_t w =
                    write(ein[1], eingabe.data() + geschrieben, eingabe.size() - geschrieben);
                // A failed write, or the last byte written, closes the child's input.
                if (w <= 0 || (geschrieben += static_cast<std::size_t>(w)) == eingabe.size()) {
                    close(ein[1]);
                    ein_offen = false;
                }
                continue;
            }
            char puffer[65536];
            const ssize_t r = read(fds[k].fd, puffer, sizeof puffer);
            const bool ist_aus = fds[k].fd == aus[0];
            // A read returning 0 (end of file) or an error closes that stream.
            if (r <= 0) {
                close(fds[k].fd);
                (ist_aus ? aus_offen : err_offen) = false;
                continue;
            }
            (ist_aus ? l.aus : l.fehler).append(puffer, static_cast<std::size_t>(r));
            // Once enough output has been collected, it is cut to exactly that length: with
            // ausgabe_lesen = 10 and a first read of 4096 bytes, 10 are kept. The pipe is then
            // closed while the child may still be writing.
            if (ist_aus && ausgabe_lesen >= 0 && static_cast<long>(l.aus.size()) >= ausgabe_lesen) {
                l.aus.resize(static_cast<std::size_t>(ausgabe_lesen));
                close(aus[0]);
                aus_offen = false;
            }
        }
    }
    if (ein_offen) close(ein[1]);
    int st = 0;
    waitpid(kind, &st, 0);
    // A child killed by a signal reports 128 + signal, as shells do.
    l.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return l;
}

TempOrdner::TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "qk-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is passed.
    if (!mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    pfad_ = muster;
}

TempOrdner::~TempOrdner() {
    std::error_code ec;
    // Folders made unreadable by a test must be readable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             pfad_, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Owner permissions are added to directories only, not through symlinks; errors go into
        // ec, so the destructor never throws.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(pfad_, ec);
}

void schreiben(const std::string& pfad, const std::string& inhalt) {
    std::filesystem::create_directories(std::filesystem::path(pfad).parent_path());
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(pfad, std::ios::binary) << inhalt;
}

std::string lesen(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
}

PapierkorbIn::PapierkorbIn(const std::string& ordner) {
    // Only the variables that are set are saved.
    for (const char* n : {"XDG_DATA_HOME", "HOME"})
        if (const char* w = std::getenv(n)) alt_.emplace_back(n, w);
    std::filesystem::create_directories(ordner);
    ::setenv("XDG_DATA_HOME", (ordner + "/.local/share").c_str(), 1);
    ::setenv("HOME", ordner.c_str(), 1);
}

PapierkorbIn::~PapierkorbIn() {
    ::unsetenv("XDG_DATA_HOME");
    for (const auto& [n, w] : alt_) ::setenv(n.c_str(), w.c_str(), 1);
}

std::vector<std::string> alle_dateien(const std::string& ordner) {
    std::vector<std::string> aus;
    // Hidden files are included; paths are made relative and sorted so that tests can compare
    // whole lists.
    for (const auto& e : std::filesystem::recursive_directory_iterator(ordner))
        if (!e.is_directory()) aus.push_back(std::filesystem::relative(e.path(), ordner).string());
    std::sort(aus.begin(), aus.end());
    return aus;
}

} // namespace testhilfe
