#pragma once

// How many CPUs this process may run on: its affinity mask and the CPU quota of its control
// group, whichever is smaller.

#include <optional>
#include <string>
#include <string_view>

namespace pelmo::platform {

// The CPUs in the process's affinity mask (a `taskset` or a container's CPU set narrows it);
// 0 when the mask cannot be read.
unsigned affinity_cpu_count();

// Whole CPUs a cgroup v2 "cpu.max" text allows ("quota period", rounded up); none for "max" or a
// text that does not read as two positive numbers.
std::optional<unsigned> cpu_max_quota(std::string_view text);
// The same from the cgroup v1 files cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1: none).
std::optional<unsigned> cfs_quota(std::string_view quota_text, std::string_view period_text);

// The smallest CPU quota on the way from the process's control group up to the hierarchy's
// root, read below `cgroup_root` (the mount, /sys/fs/cgroup) for the membership text of
// /proc/self/cgroup; none when no level sets one.
std::optional<unsigned> cgroup_cpu_quota(const std::string &cgroup_root,
                                         std::string_view membership);

// The CPUs this process may run on: the affinity mask (the online processors when it cannot be
// read), bounded by the cgroup CPU quota; at least 1.
unsigned usable_cpu_count();

} // namespace pelmo::platform
