/*
 * Writes, reads and removes the JSON journal of an install, and uses it at start-up to finish or
 * undo an install that stopped part way. save_update_journal writes to a fresh temporary name,
 * renames it over the journal and syncs the folder. load_update_journal checks every field and
 * rejects paths that leave the installation folder. close_update_journal removes the journal
 * before the backup folder. recover_interrupted_update ties these together: with no journal it
 * only clears left-overs, a running owner means hands off, and an unreadable journal or a lost
 * backup means the journal is set aside. Otherwise a "replacing" journal is rolled back file by
 * file. File changes go through the FileOps passed in (real_file_ops() when none is), but the
 * temporary sweep uses std::filesystem directly.
 */
#include "update/update_journal.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "platform/file_system.h"
#include "platform/process_files.h"
#include "update/file_ops.h"
#include "update/update_trace.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

// This is the size limit handed to load_json_file; a larger journal is reported as unreadable.
constexpr std::uint64_t kMaxJournalBytes = 16 * 1024 * 1024;

const char *state_name(UpdateJournalState state) {
  switch (state) {
  case UpdateJournalState::backup:
    return "backup";
  case UpdateJournalState::replacing:
    return "replacing";
  case UpdateJournalState::complete:
    return "complete";
  }
  // This is reached only for a value outside the three enumerators, which is then written as
  // "backup".
  return "backup";
}

// This is the inverse of state_name, found by comparing against each name. The match is exact and
// case-sensitive, so "Replacing" gives nullopt.
std::optional<UpdateJournalState> state_from(const std::string &name) {
  for (const UpdateJournalState state :
       {UpdateJournalState::backup, UpdateJournalState::replacing, UpdateJournalState::complete}) {
    if (name == state_name(state)) {
      return state;
    }
  }
  return std::nullopt;
}

// Formats an errno-style code with the generic category's text, as "(code=<n>, message='<text>')".
std::string system_text(int code) {
  return "(code=" + std::to_string(code) + ", message='" + std::generic_category().message(code) +
         "')";
}

// A journal path must stay inside the installation folder.
bool is_safe_relative(const std::string &path) {
  // A leading '/' marks an absolute path, which could point anywhere.
  if (path.empty() || path.front() == '/') {
    return false;
  }
  std::size_t start = 0;
  // The `<=` bound also checks the element after the last '/'. So "a/b/" fails on its empty last
  // element, and "a//b" and "x/../y" fail too, while "bin/tool" passes.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string_view element(path.data() + start, end - start);
    if (element.empty() || element == "." || element == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// The owner counts as running only when its id is alive with the same start time as recorded.
bool owner_runs(const UpdateJournal &journal) {
  if (journal.owner_pid == platform::current_process_id()) {
    return false; // this process's own earlier install, which is over
  }
  const std::optional<std::uint64_t> start =
      platform::process_start_time(static_cast<std::uint32_t>(journal.owner_pid));
  // A start time that cannot be read gives nullopt, which counts as not running, so recovery goes
  // ahead.
  return start && *start == journal.owner_start;
}

// Removes the temporaries of writers that no longer run; into sub-folders when `deep`.
int remove_dead_temporaries(const fs::path &folder, bool deep) {
  // Counts removed files only; folders are descended into but never removed.
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The first error from opening or advancing the iterator ends the walk, and the count so far is
  // returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The name first: a shallow pass over a large folder reads no file's status.
    const std::optional<unsigned long long> pid =
        update_temp_writer_pid(it->path().filename().string());
    // Unmarked names are still looked at when deep, because they may be folders to descend into.
    if (!pid && !deep) {
      continue;
    }
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a folder is never descended into. It is
    // treated like a file and removed only when its name marks a dead writer.
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) {
      continue;
    }
    if (type == fs::file_type::directory) {
      if (deep) {
        removed += remove_dead_temporaries(it->path(), deep);
      }
      continue;
    }
    // Unmarked files and files of writers that still run stay. Files marked with this process's
    // own id are removed, as are files whose writer is gone.
    if (!pid || (*pid != platform::current_process_id() && !platform::process_is_gone(*pid))) {
      continue;
    }
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) {
      ++removed;
    }
  }
  return removed;
}

// Puts the backup of one file back through a temporary file and a rename.
int restore_file(FileOps &ops, const std::string &backup, const std::string &target,
                 unsigned mode) {
  // The backup must exist as a regular file; a folder or nothing there gives ENOENT, and a failed
  // query passes its code on.
  PathKind kind = PathKind::missing;
  if (const int code = ops.query(backup, kind); code != 0) {
    return code;
  }
  if (kind != PathKind::file) {
    return ENOENT;
  }
  std::string temporary;
  // Tries up to 32 names (attempt 1, index 0 to 31). A name whose query fails counts as taken. If
  // all are taken the result is EEXIST.
  for (int index = 0; index < 32 && temporary.empty(); ++index) {
    const std::string candidate = make_update_temp_name(target, 1, index);
    PathKind temp_kind = PathKind::missing;
    if (ops.query(candidate, temp_kind) == 0 && temp_kind == PathKind::missing) {
      temporary = candidate;
    }
  }
  if (temporary.empty()) {
    return EEXIST;
  }
  std::error_code ec;
  // The error is ignored here: if the folder cannot be made, the copy or rename below fails and
  // reports it.
  fs::create_directories(fs::path(target).parent_path(), ec);
  // Copying to a temporary and then renaming means the target is never seen half-written. On any
  // failure the temporary is removed and the target is left as it was.
  int code = ops.copy(backup, temporary, false, mode);
  if (code == 0) {
    code = ops.rename(temporary, target);
  }
  if (code != 0) {
    ops.remove(temporary);
  }
  return code;
}

UpdateRecovery finish(UpdateRecoveryOutcome outcome, const std::string &folder, std::string message,
                      int temporaries) {
  // Indexed by the enumerator's value, so this order must match UpdateRecoveryOutcome's
  // declaration order.
  static const char *const names[] = {"nothing",        "busy",   "rolled_back",
                                      "rolled_forward", "failed", "set_aside"};
  append_update_trace_event("update_recovery",
                            {{"outcome", names[static_cast<int>(outcome)]},
                             {"install_folder", folder},
                             {"temporaries_removed", std::to_string(temporaries)},
                             {"message", message}});
  return UpdateRecovery{outcome, std::move(message)};
}

// Gives "YYYYMMDD-HHMMSS" in UTC. If conversion fails, a fixed all-zero stamp of the same shape
// keeps the set-aside names well-formed.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char buffer[32] = {};
  if (gmtime_r(&now, &utc) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &utc) == 0) {
    return "00000000-000000";
  }
  return buffer;
}

std::string set_aside_tag(const std::string &stamp, int number) {
  return ".unusable-" + stamp + (number > 1 ? "-" + std::to_string(number) : std::string());
}

// A rollback needs the backup of every file that existed; without one it cannot be done.
std::string missing_backup(FileOps &ops, const std::string &install_folder,
                           const UpdateJournal &journal) {
  // Only a "replacing" journal needs backups. In "backup" and "complete" the backups are dropped
  // anyway.
  if (journal.state != UpdateJournalState::replacing) {
    return {};
  }
  const fs::path backups(update_backup_folder(install_folder));
  for (const UpdateJournalFile &file : journal.files) {
    PathKind kind = PathKind::missing;
    // Only a successful query that finds no regular file counts as lost. If the query fails, the
    // file is skipped here, and restore_file reports the failure during rollback.
    if (file.existed && ops.query((backups / file.path).string(), kind) == 0 &&
        kind != PathKind::file) {
      return file.path;
    }
  }
  return {};
}

// Keeps an unusable journal and its backups under dated names, where nothing reads them again,
// so that the next update can run; it installs every file of its release over what is there.
UpdateRecovery set_aside_journal(FileOps &ops, const std::string &install_folder,
                                 std::string reason) {
  // The reason is placed in the middle of a longer message, so it must end with a full stop.
  if (reason.empty() || reason.back() != '.') {
    reason += '.';
  }
  const fs::path folder(install_folder);
  const std::string stamp = utc_stamp();
  std::string journal_name;
  std::string backup_name;
  // Tries stamp numbers 1 to 100. A number is taken only when both the journal name and the backup
  // name are free. Both kinds start as file, so a failed query counts as taken.
  for (int number = 1; number <= 100 && journal_name.empty(); ++number) {
    PathKind journal_kind = PathKind::file;
    PathKind backup_kind = PathKind::file;
    const std::string candidate = set_aside_journal_name(stamp, number);
    const std::string backup_candidate = set_aside_backup_name(stamp, number);
    if (ops.query((folder / candidate).string(), journal_kind) == 0 &&
        journal_kind == PathKind::missing &&
        ops.query((folder / backup_candidate).string(), backup_kind) == 0 &&
        backup_kind == PathKind::missing) {
      journal_name = candidate;
      backup_name = backup_candidate;
    }
  }
  const std::string failed_text =
      "An interrupted update cannot be finished: " + reason + " The journal cannot be set aside: ";
  if (journal_name.empty()) {
    return finish(UpdateRecoveryOutcome::failed, install_folder,
                  failed_text + "no free name in '" + install_folder + "'.", 0);
  }
  // The backups first: a journal left behind by a crash here is set aside again next time, but
  // backups without a journal would be taken for the left-overs of a finished install.
  const std::string backups = update_backup_folder(install_folder);
  PathKind backup_kind = PathKind::missing;
  bool moved_backups = false;
  if (ops.query(backups, backup_kind) == 0 && backup_kind != PathKind::missing) {
    if (const int code = ops.rename(backups, (folder / backup_name).string()); code != 0) {
      return finish(UpdateRecoveryOutcome::failed, install_folder,
                    failed_text + "'" + backups + "' " + system_text(code) + ".", 0);
    }
    moved_backups = true;
  }
  const std::string journal = update_journal_path(install_folder);
  // The folder is synced after the rename so that the new name survives a crash before the next
  // start.
  int code = ops.rename(journal, (folder / journal_name).string());
  if (code == 0) {
    code = ops.sync_folder(install_folder);
  }
  if (code != 0) {
    return finish(UpdateRecoveryOutcome::failed, install_folder,
                  failed_text + "'" + journal + "' " + system_text(code) + ".", 0);
  }
  // The sweep runs only after the journal is set aside; a failure above returns early and leaves
  // temporaries for the next start.
  const int removed = remove_dead_temporaries(folder, true);
  return finish(UpdateRecoveryOutcome::set_aside, install_folder,
                "An interrupted update cannot be finished: " + reason +
                    " The journal was kept as '" + journal_name + "'" +
                    (moved_backups ? " and its backups as '" + backup_name + "'" : std::string()) +
                    " in '" + install_folder +
                    "'; the next update installs every file of its release.",
                removed);
}

} // namespace

std::string update_journal_path(const std::string &install_folder) {
  return (fs::path(install_folder) / kUpdateJournalName).string();
}

std::string update_backup_folder(const std::string &install_folder) {
  return (fs::path(install_folder) / kUpdateBackupFolderName).string();
}

std::string set_aside_journal_name(const std::string &stamp, int number) {
  return "pelmo_update_journal" + set_aside_tag(stamp, number) + ".json";
}

std::string set_aside_backup_name(const std::string &stamp, int number) {
  return kUpdateBackupFolderName + set_aside_tag(stamp, number);
}

// The steady-clock milliseconds, pid, attempt and index together keep names from colliding between
// processes and between retries. update_temp_writer_pid reads the pid back out of the name.
std::string make_update_temp_name(const std::string &target, int attempt, int index) {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  const fs::path path(target);
  return (path.parent_path() /
          (path.filename().string() + kUpdateTempMarker +
           std::to_string(platform::current_process_id()) + "_" + std::to_string(ticks) + "_" +
           std::to_string(attempt) + "_" + std::to_string(index)))
      .string();
}

std::optional<unsigned long long> update_temp_writer_pid(std::string_view file_name) {
  const std::size_t marker = file_name.find(kUpdateTempMarker);
  // A marker at position 0 is rejected, so the name must start with the target's own file name.
  if (marker == std::string_view::npos || marker == 0) {
    return std::nullopt;
  }
  std::string_view rest = file_name.substr(marker + std::string_view(kUpdateTempMarker).size());
  unsigned long long pid = 0;
  std::size_t digits = 0;
  // At most 12 digits are read, so the pid cannot overflow. For example,
  // "a.pelmo_update_tmp_4321_77_1_0" gives 4321. A name with "_0_" at that place, or with no '_'
  // after the digits, gives none.
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 12) {
    pid = pid * 10 + static_cast<unsigned long long>(rest[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits >= rest.size() || rest[digits] != '_' || pid == 0) {
    return std::nullopt;
  }
  return pid;
}

UpdateJournal new_update_journal() {
  UpdateJournal journal;
  journal.owner_pid = platform::current_process_id();
  // The start time is 0 when it cannot be read. owner_runs then sees the owner as running only if
  // a later lookup also returns exactly 0.
  journal.owner_start =
      platform::process_start_time(static_cast<std::uint32_t>(journal.owner_pid)).value_or(0);
  return journal;
}

bool save_update_journal(const std::string &install_folder, const UpdateJournal &journal,
                         FileOps &ops, std::string *error) {
  // Each entry keeps its path, whether a backup exists and its mode. The "backup_folder" key
  // written below is not read back by load_update_journal.
  nlohmann::json files = nlohmann::json::array();
  for (const UpdateJournalFile &file : journal.files) {
    files.push_back({{"path", file.path}, {"existed", file.existed}, {"mode", file.mode}});
  }
  const nlohmann::json document = {{"state", state_name(journal.state)},
                                   {"owner_pid", journal.owner_pid},
                                   {"owner_start", journal.owner_start},
                                   {"backup_folder", kUpdateBackupFolderName},
                                   {"files", files}};
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8, such as an odd file name, and that is
    // turned into an error here.
    text = document.dump(1) + "\n";
  } catch (const nlohmann::json::exception &) {
    return set_error(error, "Cannot write update journal: a file name is not UTF-8.");
  }
  const std::string path = update_journal_path(install_folder);
  int code = EEXIST;
  std::string temporary;
  // Only EEXIST moves on to the next of up to 32 names; any other write error stops at once.
  for (int index = 0; index < 32 && code == EEXIST; ++index) {
    temporary = make_update_temp_name(path, 1, index);
    code = ops.write_new(temporary, text);
  }
  if (code == 0) {
    code = ops.rename(temporary, path);
  }
  if (code != 0) {
    // Removes whatever a failed write or rename left under the temporary name, so no partial
    // journal stays behind.
    ops.remove(temporary);
    return set_error(error,
                     "Cannot write update journal: '" + path + "' " + system_text(code) + ".");
  }
  // Without this sync the rename could be lost in a crash, and files could change with no journal
  // on disk to recover them.
  if (code = ops.sync_folder(install_folder); code != 0) {
    return set_error(error,
                     "Cannot write update journal: '" + path + "' " + system_text(code) + ".");
  }
  return true;
}

bool load_update_journal(const std::string &install_folder, UpdateJournal &journal,
                         std::string *error, bool *missing) {
  // The journal is reset first. A failure further down leaves the fields read up to that point
  // filled in.
  journal = UpdateJournal{};
  const std::string path = update_journal_path(install_folder);
  nlohmann::json document;
  std::string reason;
  bool not_found = false;
  if (missing != nullptr) {
    *missing = false;
  }
  // `missing` is set only when the file was not found, which lets recovery tell an absent journal
  // from an unreadable one.
  if (!load_json_file(path, kMaxJournalBytes, document, &reason, &not_found)) {
    if (missing != nullptr) {
      *missing = not_found;
    }
    return set_error(error, "Cannot read update journal '" + path + "': " + reason);
  }
  try {
    const std::optional<UpdateJournalState> state =
        state_from(document.at("state").get<std::string>());
    if (!state) {
      return set_error(error, "Update journal '" + path + "' names an unknown state.");
    }
    journal.state = *state;
    journal.owner_pid = document.at("owner_pid").get<std::uint64_t>();
    journal.owner_start = document.at("owner_start").get<std::uint64_t>();
    for (const nlohmann::json &file : document.at("files")) {
      UpdateJournalFile entry;
      entry.path = file.at("path").get<std::string>();
      entry.existed = file.at("existed").get<bool>();
      // Only permission and special bits are kept; for example, 0100755 becomes 0755.
      entry.mode = file.at("mode").get<unsigned>() & 07777u;
      // A single unsafe path rejects the whole journal, so no file outside the installation folder
      // is restored or deleted.
      if (!is_safe_relative(entry.path)) {
        return set_error(error, "Update journal '" + path +
                                    "' names a path outside the "
                                    "installation folder: '" +
                                    entry.path + "'.");
      }
      journal.files.push_back(std::move(entry));
    }
  } catch (const nlohmann::json::exception &e) {
    return set_error(error, "Update journal '" + path + "' is not valid: " + e.what());
  }
  return true;
}

bool close_update_journal(const std::string &install_folder, FileOps &ops, std::string *error) {
  // The journal goes first: backups without a journal are only left-overs.
  const std::string path = update_journal_path(install_folder);
  // ENOENT counts as removed, so closing a journal that is already gone still goes on to the
  // backups.
  int code = ops.remove(path);
  if (code == 0 || code == ENOENT) {
    code = ops.sync_folder(install_folder);
  }
  if (code != 0) {
    return set_error(error,
                     "Cannot remove update journal: '" + path + "' " + system_text(code) + ".");
  }
  // remove_tree's result is treated as an error code, where 0 means success.
  if (const int removed = ops.remove_tree(update_backup_folder(install_folder)); removed != 0) {
    return set_error(error, "Cannot remove update backup folder: '" +
                                update_backup_folder(install_folder) + "' " + system_text(removed) +
                                ".");
  }
  return true;
}

UpdateRecovery recover_interrupted_update(const std::string &install_folder, FileOps *ops_in) {
  // With no FileOps given, the real file system is used.
  FileOps &ops = ops_in != nullptr ? *ops_in : real_file_ops();
  const fs::path folder(install_folder);
  UpdateJournal journal;
  std::string reason;
  bool missing = false;
  // An unreadable journal is set aside. A missing one leads only to a left-over sweep.
  if (!load_update_journal(install_folder, journal, &reason, &missing)) {
    if (!missing) {
      return set_aside_journal(ops, install_folder, reason);
    }
    // Without a journal only left-overs can lie here: a killed journal write's temporary, or
    // the backups of an install that ended while they were being removed.
    int removed = remove_dead_temporaries(folder, false);
    const std::string backup = update_backup_folder(install_folder);
    PathKind kind = PathKind::missing;
    std::string kept;
    // The backup folder counts as present when the query finds anything there, not only a folder.
    if (ops.query(backup, kind) == 0 && kind != PathKind::missing) {
      if (const int code = ops.remove_tree(backup); code != 0) {
        kept = " The backup folder '" + backup +
               "' of an ended update stays: " + system_text(code) + "; a later start tries again.";
      } else {
        ++removed;
      }
    }
    // If nothing was removed and nothing was kept, an empty recovery is returned, with no trace
    // event and no log line.
    if (removed == 0 && kept.empty()) {
      return {};
    }
    UpdateRecovery recovery = finish(UpdateRecoveryOutcome::nothing, install_folder,
                                     "Removed " + std::to_string(removed) +
                                         " temporary file(s) of an interrupted update in '" +
                                         install_folder + "'." + kept,
                                     removed);
    recovery.left_over = !kept.empty();
    return recovery;
  }
  // A running owner gets a busy result, with no trace event and nothing removed.
  if (owner_runs(journal)) {
    return UpdateRecovery{UpdateRecoveryOutcome::busy, "An update is being installed in '" +
                                                           install_folder + "' by process " +
                                                           std::to_string(journal.owner_pid) + "."};
  }
  // The missing-backup check happens before any file is restored, so a rollback that cannot be
  // completed changes no file.
  if (const std::string lost = missing_backup(ops, install_folder, journal); !lost.empty()) {
    return set_aside_journal(ops, install_folder,
                             "the backup of '" + lost + "' in '" +
                                 update_backup_folder(install_folder) + "' is missing.");
  }
  const std::string backup_folder = update_backup_folder(install_folder);
  std::vector<std::string> not_restored;
  if (journal.state == UpdateJournalState::replacing) {
    // Files are undone in reverse journal order. A file that fails is noted, and the remaining
    // files are still undone.
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
      const std::string target = (folder / it->path).string();
      int code = 0;
      if (it->existed) {
        code = restore_file(ops, (fs::path(backup_folder) / it->path).string(), target, it->mode);
      } else if (code = ops.remove(target); code == ENOENT) {
        code = 0;
      }
      if (code != 0) {
        not_restored.push_back("'" + it->path + "' " + system_text(code));
      }
    }
    // The set removes duplicate parent folders, so each is synced once. Sync errors are ignored
    // here.
    std::set<std::string> folders;
    for (const UpdateJournalFile &file : journal.files) {
      folders.insert((folder / file.path).parent_path().string());
    }
    for (const std::string &changed : folders) {
      ops.sync_folder(changed);
    }
  }
  // The deep sweep runs even when the rollback failed, and its count is reported in either case.
  const int removed = remove_dead_temporaries(folder, true);
  if (!not_restored.empty()) {
    std::string names;
    for (const std::string &name : not_restored) {
      names += (names.empty() ? "" : ", ") + name;
    }
    // On failure the journal and backups stay, so the next start tries the rollback again.
    return finish(UpdateRecoveryOutcome::failed, install_folder,
                  "An interrupted update in '" + install_folder +
                      "' could not be rolled back: not restored " + names + "; backup kept in '" +
                      backup_folder + "'.",
                  removed);
  }
  if (!close_update_journal(install_folder, ops, &reason)) {
    return finish(UpdateRecoveryOutcome::failed, install_folder,
                  "An interrupted update in '" + install_folder +
                      "' was finished, but its journal stays: " + reason,
                  removed);
  }
  // Only "complete" counts as rolled forward. "backup" replaced nothing and shares the rolled-back
  // message with "replacing".
  if (journal.state == UpdateJournalState::complete) {
    return finish(UpdateRecoveryOutcome::rolled_forward, install_folder,
                  "An interrupted update in '" + install_folder +
                      "' was finished: every new file was in place; its backup was removed.",
                  removed);
  }
  return finish(UpdateRecoveryOutcome::rolled_back, install_folder,
                "An interrupted update in '" + install_folder +
                    "' was rolled back: the earlier release is in place again.",
                removed);
}

// When the program's path is unknown, nothing is recovered and an empty result is returned.
UpdateRecovery recover_own_installation() {
  const std::string program = platform::program_path();
  if (program.empty()) {
    return {};
  }
  return recover_interrupted_update(fs::path(program).parent_path().string());
}

// failed logs as an error and rolled_back or set_aside as a warning. nothing is a warning only
// when something was left over. busy and rolled_forward log as info.
void log_update_recovery(const UpdateRecovery &recovery) {
  if (recovery.message.empty()) {
    return;
  }
  switch (recovery.outcome) {
  case UpdateRecoveryOutcome::failed:
    Logger::instance().error(recovery.message);
    return;
  case UpdateRecoveryOutcome::rolled_back:
  case UpdateRecoveryOutcome::set_aside:
    Logger::instance().warn(recovery.message);
    return;
  case UpdateRecoveryOutcome::nothing:
    Logger::instance().log(recovery.left_over ? LogLevel::Warn : LogLevel::Info, recovery.message);
    return;
  default:
    Logger::instance().log(LogLevel::Info, recovery.message);
    return;
  }
}

} // namespace pelmo
