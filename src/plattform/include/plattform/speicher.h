#pragma once
// What the kernel lets this process have: memory for a job's photos, and threads for its pool.
// Every reading goes through `wurzel`, the folder that stands for "/" (empty: the real system),
// so that the files of /proc and of the cgroup file systems can be laid out in a test folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

#include "plattform/fehler.h"

namespace plattform {

// MemAvailable of /proc/meminfo in bytes; none when the file or the line is missing.
[[nodiscard]] std::optional<std::uint64_t> verfuegbarer_speicher(const std::string& wurzel = {});

// The tightest memory limit over the process's own cgroups and their ancestors: cgroup v2
// `memory.max`, cgroup v1 `memory.limit_in_bytes`, found through /proc/self/cgroup and the mounts
// in /proc/self/mountinfo. None when no limit is set or none can be read.
[[nodiscard]] std::optional<std::uint64_t> cgroup_speichergrenze(const std::string& wurzel = {});

// What the process's memory cgroups still let it take: over its cgroups and their ancestors
// that have a limit, the least of the limit less the group's usage (v2 `memory.current`, v1
// `memory.usage_in_bytes`). None when no limit is set or none can be read.
[[nodiscard]] std::optional<std::uint64_t> cgroup_frei(const std::string& wurzel = {});

// The process's resident memory (VmRSS of /proc/self/status) in bytes; none when unreadable.
[[nodiscard]] std::optional<std::uint64_t> eigener_speicher(const std::string& wurzel = {});

// How many threads with stacks of `stapel` bytes this process may still start, by the limits
// the kernel enforces: threads-max, RLIMIT_NPROC (not for root), vm.max_map_count against the
// mappings the process holds (two per thread: stack and guard), and RLIMIT_AS against the
// address space in use. Limits that cannot be read do not count.
[[nodiscard]] std::uint64_t threads_moeglich(std::size_t stapel, const std::string& wurzel = {});

// Threads started for a pool before it has work: all are started at once, each waits until it
// is given its work, so that a thread the machine cannot start shows before anything runs.
class Threadgruppe {
public:
    // Starts `anzahl` threads with stacks of `stapel` bytes (0: the system's default); each runs
    // `vorbereitung` (when given; it must not throw) as soon as it runs, then waits. Failure:
    // the system's when one cannot be started; those started by then end again.
    [[nodiscard]] static std::expected<std::unique_ptr<Threadgruppe>, Fehler> starten(
        std::uint64_t anzahl, std::size_t stapel, std::function<void()> vorbereitung = {});
    // Runs `arbeit` once on every thread of the group, concurrently; returns at once. `arbeit`
    // must not throw and must stay alive until the group is destroyed. At most once per group.
    void arbeiten(std::function<void()> arbeit);
    // Waits until every thread has ended; threads never given work end without doing any.
    ~Threadgruppe();
    Threadgruppe(const Threadgruppe&) = delete;
    Threadgruppe& operator=(const Threadgruppe&) = delete;

private:
    struct Tor;
    Threadgruppe();
    std::unique_ptr<Tor> tor_;
    std::vector<pthread_t> threads_;
};

} // namespace plattform
