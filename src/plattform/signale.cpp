#include "plattform/signale.h"

#include <atomic>
#include <csignal>

namespace plattform {

namespace {

// Written only by the handler; a lock-free atomic is all a handler may touch.
std::atomic<int> erstes_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void fangen(int nummer) {
    int erwartet = 0;
    if (erstes_signal.compare_exchange_strong(erwartet, nummer)) return;
    // A second signal: whoever sent it will not wait for the orderly stop.
    std::signal(nummer, SIG_DFL);
    std::raise(nummer);
}

} // namespace

void abbruch_signale_fangen() {
    struct sigaction sa {};
    sa.sa_handler = fangen;
    // Interrupted calls resume: the stop is decided at the job's own checkpoints, never by a
    // read or write that fails half way.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int nummer : {SIGTERM, SIGINT}) {
        struct sigaction alt {};
        // A signal the starting shell set to be ignored (a job started in the background)
        // stays ignored.
        if (::sigaction(nummer, nullptr, &alt) == 0 && alt.sa_handler == SIG_IGN) continue;
        ::sigaction(nummer, &sa, nullptr);
    }
}

int abbruch_signal() noexcept {
    return erstes_signal.load();
}

} // namespace plattform
