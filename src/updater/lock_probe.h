#pragma once

// Making one file of the installation free before it is replaced: find the processes that run,
// map or hold it open; ask copies of the desktop or console program running from the
// installation folder to end (SIGTERM), offer Force close (SIGKILL) in the progress window, and
// report a holder that stays.

#include <cstdint>
#include <string>
#include <vector>

#include "updater/updater_config.h"

namespace pelmo {

class UpdaterProgressWindow;

struct LockOwner {
  std::uint32_t pid = 0;
  std::string name; // the program's file name, else its short command name
  std::string exe;  // full path of its program; empty when unreadable
  bool is_service = false;
  std::string service;
  bool main_tree = false; // the launching desktop program or one of its descendants
};

struct LockProbeResult {
  bool unlocked = false;
  std::string reason;
  std::uint32_t error_code = 0;
  std::string error_message;
  std::vector<LockOwner> owners;
  bool owners_listed = false;
  std::string owner_query_error;
};

bool probe_file_lock(const std::string &target, std::uint32_t pid, LockProbeResult &result);
bool query_lock_owners(const std::string &target, std::uint32_t pid, std::vector<LockOwner> &owners,
                       std::string *error = nullptr);
std::string lock_probe_reason(const LockProbeResult &result);
bool is_closable_app_process(const LockOwner &owner, const std::string &target_dir);
std::vector<std::uint32_t> select_closable_owner_pids(const LockProbeResult &result,
                                                      const std::string &target_dir);
bool force_close_process(std::uint32_t pid, std::string *error = nullptr,
                         const UpdaterConfig &config = {});
std::string format_lock_owners(const std::vector<LockOwner> &owners);
std::string format_lock_probe_failure(const std::string &target, const LockProbeResult &result,
                                      int attempt);

bool ensure_targets_unlocked(const std::string &target, const std::string &target_dir,
                             std::uint32_t pid, UpdaterProgressWindow *window, std::string *error,
                             const UpdaterConfig &config = {});

} // namespace pelmo
