#pragma once
// The orderly stop on SIGTERM and SIGINT: the first signal is only noted, so the job can stop
// where no photo is half stored; the second ends the process at once, as the signal would.

namespace plattform {

// Catches SIGTERM and SIGINT from now on. Call once, before any thread is started.
void abbruch_signale_fangen();

// The number of the first caught signal, or 0 while none came. Safe on any thread.
[[nodiscard]] int abbruch_signal() noexcept;

} // namespace plattform
