/*
 * Works out how many CPUs the process can use: its affinity mask, or the online processor count,
 * capped by the smallest CPU quota found in its control groups. cgroup_cpu_quota parses the
 * membership lines, sends the v2 entry to v2_quota and any v1 entry naming the cpu controller to
 * v1_quota. Each of those walks from the group's folder up to the mount root, reading quota files
 * through file_text. whole_cpus turns each quota into whole CPUs, and smaller combines them so the
 * tightest limit wins and an absent one is ignored. usable_cpu_count reads the quota once per
 * process and never returns less than 1.
 */
#include "platform/cpu_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace pelmo::platform {
namespace {

namespace fs = std::filesystem;

// Strips only space, tab, CR and LF from both ends.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The whole text as one decimal number, sign allowed.
std::optional<std::int64_t> whole_number(std::string_view text) {
  text = trimmed(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "max" or "12abc" leaves end short of the text's end and fails; an empty
  // text fails too.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A quota of `quota` per `period` as whole CPUs, rounded up: 1.5 CPUs of time keep two busy.
std::optional<unsigned> whole_cpus(std::optional<std::int64_t> quota,
                                   std::optional<std::int64_t> period) {
  // A missing or unparsable number, v1's quota of -1 or a zero period all mean no limit.
  if (!quota || !period || *quota <= 0 || *period <= 0) {
    return std::nullopt;
  }
  // Ceiling division: quota 150000 over period 100000 gives 1 + 1 = 2, while 200000 over 100000
  // gives exactly 2.
  const std::int64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  // Clamped to at most UINT_MAX before narrowing to unsigned.
  return static_cast<unsigned>(std::clamp<std::int64_t>(cpus, 1, UINT_MAX));
}

std::optional<std::string> file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // Control files and the membership list are short; nothing past this is one of them.
  std::string text(65536, '\0');
  // Reads up to 64 KiB. Only a hard stream error fails; a shorter file simply ends the read early,
  // and gcount trims the string to what arrived.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// An absent value means no limit, so it loses to any present one; two absent values stay absent.
std::optional<unsigned> smaller(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) {
    return b;
  }
  return b ? std::min(*a, *b) : a;
}

// The levels from `base` + `path` up to `base` itself; only `base` when the path climbs out.
std::vector<fs::path> levels(const fs::path &base, std::string_view path) {
  // relative_path drops the leading '/', so the path joins under base. Any ".." component empties
  // it, leaving only base. Example: base /sys/fs/cgroup with "/a/b" gives .../a/b, then .../a,
  // then base.
  fs::path rel = fs::path(std::string(path)).relative_path();
  for (const fs::path &part : rel) {
    if (part == "..") {
      rel.clear();
      break;
    }
  }
  std::vector<fs::path> out;
  for (fs::path p = rel; !p.empty(); p = p.parent_path()) {
    out.push_back(base / p);
  }
  out.push_back(base);
  return out;
}

std::optional<unsigned> v2_quota(const fs::path &root, std::string_view path) {
  std::optional<unsigned> best;
  for (const fs::path &dir : levels(root, path)) {
    // Levels whose cpu.max cannot be read are skipped.
    if (const auto text = file_text(dir / "cpu.max")) {
      best = smaller(best, cpu_max_quota(*text));
    }
  }
  return best;
}

std::optional<unsigned> v1_quota(const fs::path &root, std::string_view controllers,
                                 std::string_view path) {
  std::optional<unsigned> best;
  // The mount named after the full controller list, such as "cpu,cpuacct", is tried first. The
  // plain "cpu" mount is tried only when the first gives no quota.
  for (const fs::path &mount : {root / std::string(controllers), root / "cpu"}) {
    for (const fs::path &dir : levels(mount, path)) {
      const auto quota = file_text(dir / "cpu.cfs_quota_us");
      const auto period = file_text(dir / "cpu.cfs_period_us");
      // A level counts only when both of its files can be read.
      if (quota && period) {
        best = smaller(best, cfs_quota(*quota, *period));
      }
    }
    if (best) {
      break;
    }
  }
  return best;
}

// Matches one whole comma-separated item, so "cpuset" or "cpuacct" alone do not count, while
// "cpu,cpuacct" does.
bool names_cpu_controller(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "cpu") {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace

unsigned affinity_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Returning 0 tells usable_cpu_count to fall back to the online processor count.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 0;
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0U;
}

std::optional<unsigned> cpu_max_quota(std::string_view text) {
  text = trimmed(text);
  // cpu.max holds "quota period"; "max 100000" fails whole_number on "max" and yields no quota.
  const std::size_t gap = text.find_first_of(" \t");
  if (gap == std::string_view::npos) {
    return std::nullopt;
  }
  return whole_cpus(whole_number(text.substr(0, gap)), whole_number(text.substr(gap + 1)));
}

std::optional<unsigned> cfs_quota(std::string_view quota_text, std::string_view period_text) {
  return whole_cpus(whole_number(quota_text), whole_number(period_text));
}

std::optional<unsigned> cgroup_cpu_quota(const std::string &cgroup_root,
                                         std::string_view membership) {
  // Lines "id:controllers:path"; id 0 with no controllers is the v2 hierarchy.
  std::optional<unsigned> best;
  std::istringstream lines{std::string(membership)};
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    // second stays npos when either colon is missing, and such lines are skipped.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    const std::string_view view(line);
    const std::string_view controllers = view.substr(first + 1, second - first - 1);
    const std::string_view path = view.substr(second + 1);
    // Hierarchy id 0 with an empty controller list is the v2 entry, for example "0::/user.slice".
    if (view.substr(0, first) == "0" && controllers.empty()) {
      best = smaller(best, v2_quota(cgroup_root, path));
    } else if (names_cpu_controller(controllers)) {
      best = smaller(best, v1_quota(cgroup_root, controllers, path));
    }
  }
  return best;
}

unsigned usable_cpu_count() {
  unsigned count = affinity_cpu_count();
  if (count == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The online count is capped to the unsigned range, and is 1 when sysconf fails.
    count = online > 0 ? static_cast<unsigned>(std::min<long>(online, UINT_MAX)) : 1U;
  }
  // A quota is set when the container starts; read it once.
  static const std::optional<unsigned> quota = [] {
    // Without a readable membership file there is no quota, and only the affinity or online count
    // applies.
    const auto membership = file_text("/proc/self/cgroup");
    return membership ? cgroup_cpu_quota("/sys/fs/cgroup", *membership) : std::nullopt;
  }();
  // Example: 8 affine CPUs with a 1.5-CPU quota give min(8, 2) = 2; max keeps the result at least
  // 1.
  return std::max(1U, quota ? std::min(count, *quota) : count);
}

} // namespace pelmo::platform
