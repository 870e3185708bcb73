#pragma once
// What the kernel lets this process have: memory for a job's photos, and threads for its pool.
// Every reading goes through `wurzel`, the folder that stands for "/" (empty: the real system),
// so that the files of /proc and of the cgroup file systems can be laid out in a test folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plattform {

// MemAvailable of /proc/meminfo in bytes; none when the file or the line is missing.
[[nodiscard]] std::optional<std::uint64_t> verfuegbarer_speicher(const std::string& wurzel = {});

// The tightest memory limit over the process's own cgroups and their ancestors: cgroup v2
// `memory.max`, cgroup v1 `memory.limit_in_bytes`, found through /proc/self/cgroup and the mounts
// in /proc/self/mountinfo. None when no limit is set or none can be read.
[[nodiscard]] std::optional<std::uint64_t> cgroup_speichergrenze(const std::string& wurzel = {});

// The memory a job may use: the smaller of the two above; none when neither is known.
[[nodiscard]] std::optional<std::uint64_t> speicherbudget(const std::string& wurzel = {});

// How many threads with stacks of `stapel` bytes this process may still start, by the limits
// the kernel enforces: threads-max, RLIMIT_NPROC (not for root), vm.max_map_count against the
// mappings the process holds (two per thread: stack and guard), and RLIMIT_AS against the
// address space in use. Limits that cannot be read do not count.
[[nodiscard]] std::uint64_t threads_moeglich(std::size_t stapel, const std::string& wurzel = {});

// Starts `anzahl` threads with stacks of `stapel` bytes, all alive at once, and ends them again:
// whether the machine can run them right now. Fails with the system's error text.
[[nodiscard]] std::optional<std::string> threads_probieren(std::uint64_t anzahl,
                                                           std::size_t stapel);

} // namespace plattform
