/*
 * Works out whether one installation file is held by running processes and tries to free it.
 * probe_file_lock asks the platform for the holders through query_lock_owners, which marks each
 * holder whose parent chain reaches the launching pid as main_tree; lock_probe_reason turns the
 * outcome into a short tag. ensure_targets_unlocked loops over probes. It keeps only holders that
 * are the app's own programs in the installation folder, asks them to end, offers Force close
 * through the progress window, and retries other lock-like failures, with every limit and wait
 * taken from UpdaterConfig. Each close request or kill is written to the update trace.
 */
#include "updater/lock_probe.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "foundation/checks.h"
#include "foundation/text.h"
#include "platform/file_system.h"
#include "platform/process_files.h"
#include "update/update_trace.h"
#include "updater/progress_window.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

bool is_app_name(const std::string &name) {
  // The comparison ignores case, so "PELMO_RIP" matches as well.
  const std::string lower = ascii_lower(name);
  return lower == "pelmo_rip_gui" || lower == "pelmo_rip";
}

fs::path comparable_folder(const fs::path &path) {
  std::error_code ec;
  // canonical resolves links but needs the path to exist. The fallback still gives a comparable
  // form, e.g. "/opt/pelmo/bin/../lib" becomes "/opt/pelmo/lib".
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) {
    return canonical;
  }
  return fs::absolute(path, ec).lexically_normal();
}

std::string join_pids(const std::vector<std::uint32_t> &pids) {
  std::string out;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    // For example, {12, 40} gives "12,40".
    out += (i == 0 ? "" : ",") + std::to_string(pids[i]);
  }
  return out;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(platform::current_process_id()); }

bool in_main_tree(std::uint32_t owner, std::uint32_t launcher,
                  const std::map<std::uint32_t, std::uint32_t> &parents) {
  // A zero pid on either side never counts as related.
  if (owner == 0 || launcher == 0) {
    return false;
  }
  std::uint32_t current = owner;
  // Walks up the parent map from the owner. For example, owner 300 with parent 200 whose parent is
  // launcher 100 is in the tree. The 128-step bound keeps a cycle in the map from looping forever.
  for (int step = 0; step < 128; ++step) {
    if (current == launcher) {
      return true;
    }
    const auto it = parents.find(current);
    // Stops on a pid the map does not know, a zero parent, or a process listed as its own parent.
    if (it == parents.end() || it->second == 0 || it->second == current) {
      return false;
    }
    current = it->second;
  }
  return false;
}

} // namespace

bool query_lock_owners(const std::string &target, std::uint32_t pid, std::vector<LockOwner> &owners,
                       std::string *error) {
  // Cleared first, so a failed scan leaves an empty list instead of stale owners.
  owners.clear();
  std::vector<platform::FileHolder> holders;
  std::string scan_error;
  if (!platform::find_file_holders(target, holders, &scan_error)) {
    return set_error(error, "process scan failed: " + scan_error);
  }
  const std::map<std::uint32_t, std::uint32_t> parents = platform::process_parents();
  for (const platform::FileHolder &holder : holders) {
    LockOwner owner;
    owner.pid = holder.pid;
    owner.exe = holder.exe;
    // The file name of the full program path is preferred; the holder's own name is used only when
    // the path is unreadable. is_service is never set here and stays false.
    owner.name = holder.exe.empty() ? holder.name : fs::path(holder.exe).filename().string();
    owner.main_tree = in_main_tree(holder.pid, pid, parents);
    owners.push_back(std::move(owner));
  }
  return true;
}

std::string lock_probe_reason(const LockProbeResult &result) {
  // The checks run in a fixed order. Freedom and a missing path come first, then holderless cases
  // are classified by error code, and only then do owners decide between main tree and external.
  if (result.unlocked) {
    return "ok";
  }
  if (result.error_code == ENOENT || result.error_code == ENOTDIR) {
    return "missing_path";
  }
  if (result.owners.empty()) {
    if (result.error_code == EACCES || result.error_code == EPERM) {
      return "permission_issue";
    }
    if (result.error_code != EBUSY && result.error_code != ETXTBSY) {
      return "filesystem_error";
    }
    return "unknown_lock_owner";
  }
  for (const LockOwner &owner : result.owners) {
    if (owner.main_tree) {
      return "main_process_tree_still_alive";
    }
  }
  return "external_process_lock";
}

bool probe_file_lock(const std::string &target, std::uint32_t pid, LockProbeResult &result) {
  result = LockProbeResult{};
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  // Nothing there, or a status that cannot be read, means nothing to replace, so the file counts
  // as free.
  if (ec || status.type() == fs::file_type::not_found) {
    result.unlocked = true;
    result.reason = "ok";
    return true;
  }
  std::vector<LockOwner> owners;
  std::string query_error;
  if (!query_lock_owners(target, pid, owners, &query_error)) {
    // Without a process list the file cannot be shown free.
    result.error_code = EBUSY;
    result.error_message = std::generic_category().message(EBUSY);
    result.owner_query_error = query_error;
    result.reason = lock_probe_reason(result);
    return false;
  }
  if (owners.empty()) {
    result.unlocked = true;
    result.reason = "ok";
    return true;
  }
  // Any holder at all makes the file busy. The reason is "main_process_tree_still_alive" if one
  // holder descends from pid, else "external_process_lock".
  result.error_code = ETXTBSY; // held by a running program
  result.error_message = std::generic_category().message(ETXTBSY);
  result.owners = std::move(owners);
  result.owners_listed = true;
  result.reason = lock_probe_reason(result);
  return false;
}

bool is_closable_app_process(const LockOwner &owner, const std::string &target_dir) {
  if (owner.pid == 0) {
    return false;
  }
  // Without a program path only the name can be checked, so the folder test is skipped.
  if (owner.exe.empty()) {
    return is_app_name(owner.name);
  }
  const fs::path exe(owner.exe);
  if (!is_app_name(exe.filename().string())) {
    return false;
  }
  // Both sides are normalized before comparing. For example, "/opt/pelmo/pelmo_rip" with
  // target_dir "/opt/pelmo" is closable, while the same name under "/usr/bin" is not.
  return comparable_folder(exe.parent_path()) == comparable_folder(target_dir);
}

std::vector<std::uint32_t> select_closable_owner_pids(const LockProbeResult &result,
                                                      const std::string &target_dir) {
  std::vector<std::uint32_t> pids;
  for (const LockOwner &owner : result.owners) {
    // A pid listed by several holders is kept once, in the order first seen.
    if (is_closable_app_process(owner, target_dir) &&
        std::find(pids.begin(), pids.end(), owner.pid) == pids.end()) {
      pids.push_back(owner.pid);
    }
  }
  return pids;
}

bool force_close_process(std::uint32_t pid, std::string *error, const UpdaterConfig &config) {
  // Never kills pid 0 or the updater itself.
  if (pid == 0 || pid == own_pid()) {
    return set_error(error, "Refusing to terminate invalid updater process id.");
  }
  const int code = platform::kill_process(pid);
  // ESRCH means the process has already ended, which is the wanted outcome.
  if (code == ESRCH) {
    return true;
  }
  if (code != 0) {
    return set_error(error, "Cannot force close PELMO RIP process, pid=" + std::to_string(pid) +
                                ", code=" + std::to_string(code));
  }
  // The result of the wait is not checked; a successful kill alone makes the call succeed.
  platform::wait_for_process_end(pid, config.force_close_wait);
  return true;
}

std::string format_lock_owners(const std::vector<LockOwner> &owners) {
  if (owners.empty()) {
    return "none";
  }
  std::string out;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    const LockOwner &owner = owners[i];
    // Produces e.g. "pid=12,name='pelmo_rip',main_tree=true; pid=40".
    out += (i == 0 ? "" : "; ") + std::string("pid=") + std::to_string(owner.pid);
    if (!owner.name.empty()) {
      out += ",name='" + owner.name + "'";
    }
    if (owner.is_service && !owner.service.empty()) {
      out += ",service='" + owner.service + "'";
    }
    if (owner.main_tree) {
      out += ",main_tree=true";
    }
  }
  return out;
}

std::string format_lock_probe_failure(const std::string &target, const LockProbeResult &result,
                                      int attempt) {
  std::string text = "pre-apply lock probe failed: target='" + target + "'" +
                     ", reason=" + result.reason + ", code=" + std::to_string(result.error_code);
  if (!result.error_message.empty()) {
    text += ", message='" + result.error_message + "'";
  }
  // The attempt count appears only after a retry.
  if (attempt > 1) {
    text += ", attempts=" + std::to_string(attempt);
  }
  // A listed owner set is shown even when empty ("none"); the scan error is shown only when no
  // list was made.
  if (result.owners_listed) {
    text += ", owners=[" + format_lock_owners(result.owners) + "]";
  } else if (!result.owner_query_error.empty()) {
    text += ", owner_query='" + result.owner_query_error + "'";
  }
  return text;
}

bool ensure_targets_unlocked(const std::string &target, const std::string &target_dir,
                             std::uint32_t pid, UpdaterProgressWindow *window, std::string *error,
                             const UpdaterConfig &config) {
  // attempt counts the probes in the no-closable-holder path. close_cycles counts loops that found
  // holders it may close. request_sent records whether any close request has gone out yet.
  int attempt = 1;
  int close_cycles = 0;
  bool request_sent = false;
  while (true) {
    LockProbeResult probe;
    if (probe_file_lock(target, pid, probe)) {
      if (window != nullptr) {
        window->set_force_close_available(false);
      }
      return true;
    }
    const std::vector<std::uint32_t> pids = select_closable_owner_pids(probe, target_dir);
    // Once close_cycles reaches config.close_cycles, every later loop takes this path, so the
    // function then ends within config.probe_attempts tries.
    if (pids.empty() || close_cycles >= config.close_cycles) {
      if (window != nullptr) {
        window->set_force_close_available(false);
      }
      // Only busy or permission codes are worth waiting out; any other code fails at once.
      const bool lock_like = probe.error_code == EBUSY || probe.error_code == ETXTBSY ||
                             probe.error_code == EACCES || probe.error_code == EPERM;
      if (!lock_like || attempt >= config.probe_attempts) {
        return set_error(error, format_lock_probe_failure(target, probe, attempt));
      }
      std::this_thread::sleep_for(config.probe_wait);
      ++attempt;
      continue;
    }
    ++close_cycles;
    if (window != nullptr) {
      window->set_stage("Waiting for PELMO RIP to close...",
                        "PELMO RIP is still running. The updater asked it to close safely; use "
                        "Force close only if it is stuck.",
                        100);
      window->set_force_close_available(true);
    }
    // A Force close click kills each closable holder. The loop then goes on probing without
    // sending close requests.
    if (window != nullptr && window->force_close_requested()) {
      int terminated = 0;
      std::string last_failure;
      for (const std::uint32_t owner : pids) {
        std::string failure;
        if (force_close_process(owner, &failure, config)) {
          ++terminated;
        } else {
          last_failure = failure;
        }
      }
      append_update_trace_event("apply_force_close_locking_pelmo_process",
                                {{"target", target},
                                 {"pids", join_pids(pids)},
                                 {"terminated", std::to_string(terminated)},
                                 {"error", last_failure},
                                 {"owners", format_lock_owners(probe.owners)}});
      std::this_thread::sleep_for(config.close_cycle_wait);
      continue;
    }
    // The first request always goes out; after that, only on cycles that are multiples of
    // close_resend_every. For example, with 3, cycles 1, 3 and 6 send, and 2, 4 and 5 only wait.
    if (request_sent && close_cycles % config.close_resend_every != 0) {
      std::this_thread::sleep_for(config.close_cycle_wait);
      continue;
    }
    request_sent = true;
    int asked = 0;
    for (const std::uint32_t owner : pids) {
      // Counts only requests the platform accepted, and skips pid 0 and the updater's own pid.
      if (owner != 0 && owner != own_pid() && platform::ask_process_to_end(owner) == 0) {
        ++asked;
      }
    }
    append_update_trace_event("apply_request_close_locking_pelmo_process",
                              {{"target", target},
                               {"pids", join_pids(pids)},
                               {"wm_close_messages", std::to_string(asked)},
                               {"owners", format_lock_owners(probe.owners)}});
    std::this_thread::sleep_for(config.close_cycle_wait);
  }
}

} // namespace pelmo
