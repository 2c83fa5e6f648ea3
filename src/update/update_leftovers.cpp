/*
 * Finds and deletes the directories that update runs leave in the temporary folder: updater launch
 * folders and updater workspaces. Their names carry a steady-clock tick count and the creator's
 * process id, plus its start time for workspaces. The two name_prefix functions build these names.
 * remove_ended_update_folders parses them back to tell whether the owner still runs, uses a
 * folder's age when it cannot tell, and touches only real folders owned by the current user. The
 * remaining functions log that sweep, or remove a staged updater or the running updater's own
 * launch folder.
 */
#include "update/update_leftovers.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "foundation/checks.h"
#include "foundation/logger.h"
#include "platform/file_system.h"
#include "platform/process_files.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

// Launch folders older than a week are removed whether or not their owner looks alive. Workspaces
// with an unreadable name are removed after a day.
constexpr auto kLaunchFolderAge = std::chrono::hours(24 * 7);
constexpr auto kUnmarkedWorkspaceAge = std::chrono::hours(24);
constexpr const char *kLaunchedUpdaterName = "pelmo_updater";

std::string ticks_now() {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
}

// At most 19 digits are allowed, so std::stoull cannot go beyond 64 bits and cannot throw.
std::optional<std::uint64_t> leftover_number(const std::string &text) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text);
}

// The '_'-separated parts of a name after its prefix.
std::vector<std::string> leftover_name_parts(const std::string &name, std::size_t prefix) {
  // The `<=` bound keeps a trailing empty part. For example, "12_34_ab" gives {"12","34","ab"},
  // and "12__x" gives {"12","","x"}.
  std::vector<std::string> parts;
  std::size_t at = prefix;
  while (at <= name.size()) {
    std::size_t end = name.find('_', at);
    if (end == std::string::npos) {
      end = name.size();
    }
    parts.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

enum class FolderUse { ended, live, unknown };

// "<ticks>_<pid>_XXXXXX": in use while the program that staged it runs, or while a process runs
// or holds the updater staged in it.
FolderUse launch_folder_use(const fs::path &folder, const std::string &name) {
  // parts[0] is the tick count and parts[1] the pid; fewer than three parts gives unknown.
  const std::vector<std::string> parts =
      leftover_name_parts(name, std::string(kUpdaterLaunchFolderPrefix).size());
  const std::optional<std::uint64_t> pid =
      parts.size() >= 3 ? leftover_number(parts[1]) : std::nullopt;
  // Ids of zero or above 32 bits cannot be real processes here, so the folder's use is unknown.
  if (!pid || *pid == 0 || *pid > 0xFFFFFFFFu) {
    return FolderUse::unknown;
  }
  if (!platform::process_is_gone(*pid)) {
    return FolderUse::live;
  }
  std::vector<platform::FileHolder> holders;
  // If the holders cannot be found, the folder counts as live, so it is not deleted on a guess.
  if (!platform::find_file_holders((folder / kLaunchedUpdaterName).string(), holders)) {
    return FolderUse::live;
  }
  return holders.empty() ? FolderUse::ended : FolderUse::live;
}

// "<ticks>_<pid>_<start>_XXXXXX": in use while that process (same start time) runs.
FolderUse workspace_use(const std::string &name) {
  const std::vector<std::string> parts =
      leftover_name_parts(name, std::string(kUpdaterWorkspacePrefix).size());
  // There must be exactly four parts, and the first must be a number.
  if (parts.size() != 4 || !leftover_number(parts[0])) {
    return FolderUse::unknown;
  }
  const std::optional<std::uint64_t> pid = leftover_number(parts[1]);
  const std::optional<std::uint64_t> start = leftover_number(parts[2]);
  if (!pid || !start || *pid == 0 || *pid > 0xFFFFFFFFu) {
    return FolderUse::unknown;
  }
  const std::optional<std::uint64_t> running =
      platform::process_start_time(static_cast<std::uint32_t>(*pid));
  // A different start time means the id was reused, so the workspace counts as ended.
  return running && *running == *start ? FolderUse::live : FolderUse::ended;
}

std::string leftover_error_text(const std::error_code &ec) {
  return "(code=" + std::to_string(ec.value()) + ", message='" + ec.message() + "')";
}

// A real folder of this user: the temporary folder is shared.
bool is_own_real_folder(const fs::path &path) {
  int status_error = 0;
  const platform::DirectoryStatus status = platform::directory_status(path.string(), status_error);
  return status_error == 0 && status.is_directory && status.owner == platform::current_user_id();
}

} // namespace

// An empty argument means the platform's temporary folder.
std::string update_temp_parent(const std::string &temp_folder) {
  if (!temp_folder.empty()) {
    return temp_folder;
  }
  return platform::temporary_folder();
}

// Only the prefix is built here; whoever creates the folder adds the text after the final '_'.
std::string launch_folder_name_prefix() {
  return kUpdaterLaunchFolderPrefix + ticks_now() + "_" +
         std::to_string(platform::current_process_id()) + "_";
}

std::string workspace_name_prefix() {
  const auto pid = static_cast<std::uint32_t>(platform::current_process_id());
  // The start time is 0 when it cannot be read. workspace_use then sees such a workspace as live
  // only if the lookup also returns exactly 0.
  return kUpdaterWorkspacePrefix + ticks_now() + "_" + std::to_string(pid) + "_" +
         std::to_string(platform::process_start_time(pid).value_or(0)) + "_";
}

UpdateLeftovers remove_ended_update_folders(const std::string &temp_folder,
                                            const std::string &keep) {
  UpdateLeftovers result;
  const std::string parent = update_temp_parent(temp_folder);
  if (parent.empty()) {
    result.errors.push_back("The temporary folder is unknown.");
    return result;
  }
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // rfind from position 0 is a prefix test.
    const bool launch = name.rfind(kUpdaterLaunchFolderPrefix, 0) == 0;
    const bool workspace = name.rfind(kUpdaterWorkspacePrefix, 0) == 0;
    // Folders that belong to another user, or are not real folders, are never touched. Neither is
    // `keep`, which is compared as an exact path string.
    if ((!launch && !workspace) || it->path().string() == keep || !is_own_real_folder(it->path())) {
      continue;
    }
    const FolderUse use = launch ? launch_folder_use(it->path(), name) : workspace_use(name);
    // If the owner is live or unknown, age decides. A launch folder goes after 7 days either way.
    // A workspace goes after 1 day only when unknown, so a live workspace stays at any age and is
    // counted.
    if (use != FolderUse::ended) {
      // An owner that cannot be told from the name has a time limit instead.
      std::error_code time_ec;
      const auto written = fs::last_write_time(it->path(), time_ec);
      const auto limit = launch ? kLaunchFolderAge : kUnmarkedWorkspaceAge;
      // If the time cannot be read, the folder is not old and stays.
      const bool old = !time_ec && now - written >= limit;
      const bool aged_out = launch ? old : use == FolderUse::unknown && old;
      if (!aged_out) {
        result.live_workspaces += workspace && use == FolderUse::live ? 1 : 0;
        continue;
      }
    }
    // A failed removal is recorded and the sweep goes on with the next entry.
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
    if (remove_ec) {
      result.errors.push_back("'" + it->path().string() + "' " + leftover_error_text(remove_ec));
      continue;
    }
    ++(launch ? result.launch_folders_removed : result.workspaces_removed);
  }
  // An iteration error ends the walk but keeps the removals done before it.
  if (ec) {
    result.errors.push_back("'" + parent + "' " + leftover_error_text(ec));
  }
  return result;
}

void sweep_ended_update_runs() {
  const UpdateLeftovers left = remove_ended_update_folders();
  if (left.launch_folders_removed + left.workspaces_removed > 0) {
    Logger::instance().log(LogLevel::Info, "Removed the temporary folders of ended update runs: ",
                           left.launch_folders_removed, " updater launch folder(s), ",
                           left.workspaces_removed, " updater workspace(s).");
  }
  for (const std::string &error : left.errors) {
    Logger::instance().error("Cannot remove the temporary folder of an ended update run: ", error);
  }
}

bool remove_staged_updater(const std::string &install_folder, bool *removed, std::string *error) {
  const fs::path staged = fs::path(install_folder) / kStagedUpdaterName;
  std::error_code ec;
  // fs::remove returns false without an error when the file is absent, so `removed` tells whether
  // there was anything to remove.
  const bool was_there = fs::remove(staged, ec);
  if (removed != nullptr) {
    *removed = was_there;
  }
  if (ec) {
    return set_error(error, "Cannot remove the staged updater of an unfinished self-update: '" +
                                staged.string() + "' " + leftover_error_text(ec) + ".");
  }
  return true;
}

bool remove_own_launch_folder(const std::string &own_executable, const std::string &temp_folder,
                              std::string *error) {
  const fs::path folder = fs::path(own_executable).parent_path();
  const std::string parent = update_temp_parent(temp_folder);
  std::error_code ec;
  // The folder is removed only when it is a launch folder directly inside the temporary folder and
  // is this user's real folder. Any other case, including a failed equivalence check, returns true
  // and leaves it alone.
  if (own_executable.empty() || parent.empty() ||
      folder.filename().string().rfind(kUpdaterLaunchFolderPrefix, 0) != 0 ||
      !fs::equivalent(folder.parent_path(), parent, ec) || ec || !is_own_real_folder(folder)) {
    return true;
  }
  fs::remove_all(folder, ec);
  if (ec) {
    return set_error(error, "Cannot remove the updater launch folder '" + folder.string() + "' " +
                                leftover_error_text(ec) + ".");
  }
  return true;
}

} // namespace pelmo
