/*
 * Takes and keeps the exclusive claim on a watched folder, and names the holder when another
 * program has it. claim first checks whether a claim this program already holds on the same folder
 * is still in force. Otherwise it releases everything and takes a kernel lock on the folder, then
 * the lock file inside it as well. Where the file system cannot lock folders, it falls back to the
 * lock file alone. describe_hotfolder_holder names the serving program from the writer record
 * heads, or failing those from the holder record of programs that lock only the lock file.
 */
#include "hotfolder/hotfolder_folder_claim.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/json_text.h"
#include "foundation/settings_folder.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/state_files.h"
#include "platform/file_system.h"
#include "platform/host_name.h"

namespace pelmo {
namespace {

// Most bytes read from the holder record.
constexpr std::uint64_t kHolderMaxBytes = 64 * 1024;

std::string in_folder(const std::string &folder, const char *name) {
  return (std::filesystem::path(folder) / name).string();
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Temporary files of the folder's records that a killed writer of this user left there.
void remove_orphaned_record_temps(const std::string &folder) {
  // Names with the record prefix are handed to atomic_temp_writer_pid, whose answer decides; every
  // other name yields nullopt and is left alone.
  remove_orphaned_temp_files(folder, [](std::string_view name) {
    return name.starts_with(".pelmo_hotfolder.") ? atomic_temp_writer_pid(name) : std::nullopt;
  });
}

// An empty field shows as a question mark in holder descriptions.
std::string shown(const std::string &text) { return text.empty() ? std::string("?") : text; }

// A record that says its program serves, of a program that still runs (one on another computer
// cannot be asked and counts as running).
bool names_a_server(std::uint64_t process_id, const std::string &host) {
  // Process 0 marks a record whose program let go.
  if (process_id == 0) {
    return false;
  }
  // A record from another computer counts as running, since its process cannot be checked. An
  // empty host is treated as this computer, whose process is looked up.
  return (!host.empty() && host != platform::host_name()) || !platform::process_is_gone(process_id);
}

// The record of a program that locks only the lock file.
std::optional<std::string> describe_lock_file_holder(const std::string &folder) {
  std::string text;
  std::string why;
  std::string error;
  bool missing = false;
  read_trusted_hotfolder_file(folder, in_folder(folder, kHotFolderHolderName), kHolderMaxBytes,
                              text, why, error, missing);
  nlohmann::json record;
  if (text.empty() || !parse_json_text(text, record) || !record.is_object()) {
    return std::nullopt;
  }
  const auto found_pid = record.find("process_id");
  // A process_id that is missing or not an unsigned number reads as 0, which names_a_server
  // rejects.
  const std::uint64_t pid = found_pid != record.end() && found_pid->is_number_unsigned()
                                ? found_pid->get<std::uint64_t>()
                                : 0;
  // The holder record carries no host, so its process is looked up on this computer.
  if (!names_a_server(pid, {})) {
    return std::nullopt;
  }
  const auto field = [&record](const char *key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return shown(field("program")) + " (process " + std::to_string(pid) + ", settings folder " +
         shown(field("settings_folder")) + ")";
}

} // namespace

HotFolderHolder this_hotfolder_holder() {
  HotFolderHolder self;
  // Only the file name of the program path is recorded, not its folder.
  self.program = std::filesystem::path(platform::program_path()).filename().string();
  self.process_id = platform::current_process_id();
  self.settings_folder = settings_directory_utf8();
  return self;
}

bool save_hotfolder_holder_record(const std::string &folder, const HotFolderHolder &holder,
                                  std::string &error, bool *unprotected) {
  // Text fields go through json_safe_text before the record is written by write_hotfolder_share.
  const nlohmann::json record = {{"program", json_safe_text(holder.program)},
                                 {"process_id", holder.process_id},
                                 {"settings_folder", json_safe_text(holder.settings_folder)}};
  return write_hotfolder_share(in_folder(folder, kHotFolderHolderName), record.dump(2), error,
                               unprotected);
}

HotFolderClaim::Outcome HotFolderClaim::claim(const std::string &folder) {
  Outcome outcome;
  const std::string lock_path = in_folder(folder, kHotFolderLockName);
  int error = 0;
  // A claim already held on this very folder is kept while its lock still holds there. Every other
  // case falls through to release and a fresh claim.
  if (serving() && folder == folder_) {
    if (folder_lock_.held()) {
      if (folder_lock_.still_at(folder)) {
        // A removed lock file is made again, to keep out programs that lock only it.
        if (!file_lock_.still_at(lock_path) &&
            file_lock_.take(lock_path, error, platform::ExclusiveFileLock::Sharing::all_users) ==
                platform::ExclusiveFileLock::Result::HeldByOther) {
          // Another program took the lock file after it was removed, so the folder is given up
          // even though the folder lock itself held.
          release();
          outcome.state = State::served_elsewhere;
          outcome.text = describe_hotfolder_holder(folder);
          return outcome;
        }
        outcome.state = State::serving;
        return outcome;
      }
    } else if (file_lock_.still_at(lock_path)) {
      outcome.state = State::serving;
      return outcome;
    } else {
      // The lock file was lost: this message is kept while the code below tries a fresh claim, so
      // the caller learns why serving stopped.
      outcome.text = "stopped serving " + folder + " for a pass: its lock file " + lock_path +
                     " was removed or replaced, and this file system cannot lock the folder "
                     "itself";
    }
  }
  // Everything held before is dropped; an empty folder then ends as idle with no text.
  release();
  if (folder.empty()) {
    return outcome;
  }
  bool folder_locked = false;
  switch (folder_lock_.take(folder, error)) {
  case platform::ExclusiveFolderLock::Result::HeldByOther:
    outcome.state = State::served_elsewhere;
    outcome.text = describe_hotfolder_holder(folder);
    return outcome;
  case platform::ExclusiveFolderLock::Result::Failed:
    // Only a file system that cannot lock folders falls through to the lock file. Any other
    // failure makes the folder unlockable, and callers scan it anyway.
    if (!platform::folder_locks_unsupported(error)) {
      outcome.state = State::unlockable;
      // A folder that is not there is the scan pass's to report; it is claimed once it is back.
      if (!platform::is_not_found_error(error)) {
        outcome.text = "cannot lock " + folder + ": " + errno_text(error);
      }
      return outcome;
    }
    break;
  case platform::ExclusiveFolderLock::Result::Taken:
    folder_locked = true;
    break;
  }
  int file_error = 0;
  // The lock file is taken even when the folder lock succeeded.
  switch (file_lock_.take(lock_path, file_error, platform::ExclusiveFileLock::Sharing::all_users)) {
  case platform::ExclusiveFileLock::Result::HeldByOther:
    // The lock file is held elsewhere, so the folder lock just taken is dropped too.
    release();
    outcome.state = State::served_elsewhere;
    outcome.text = describe_hotfolder_holder(folder);
    return outcome;
  case platform::ExclusiveFileLock::Result::Failed:
    // With the folder locked the lock file only keeps out programs that lock nothing else.
    if (!folder_locked) {
      outcome.state = State::unlockable;
      outcome.text = "cannot lock " + folder + " (" + errno_text(error) + ") nor " + lock_path +
                     " (" + errno_text(file_error) + ")";
      return outcome;
    }
    break;
  case platform::ExclusiveFileLock::Result::Taken:
    break;
  }
  // The notice about relying on the lock file alone is set only when no earlier message, such as
  // the lost-lock one, is there.
  if (!folder_locked && outcome.text.empty()) {
    outcome.text = "holds " + lock_path + " for " + folder +
                   ", since this file system cannot lock "
                   "the folder itself (" +
                   errno_text(error) +
                   "); removing that file stops this "
                   "program serving the folder at its next pass";
  }
  folder_ = folder;
  outcome.state = State::serving;
  outcome.taken = true;
  // Leftover temporary files are removed only once this program holds the folder.
  remove_orphaned_record_temps(folder);
  return outcome;
}

// folder_ is cleared, so a later claim of the same folder is taken afresh.
void HotFolderClaim::release() {
  file_lock_.release();
  folder_lock_.release();
  folder_.clear();
}

std::string describe_hotfolder_holder(const std::string &folder) {
  // Heads only, parsed again only when they change: this runs at every pass of a program that
  // waits for the folder.
  const std::vector<HotFolderWriterRecord> heads = read_hotfolder_writer_heads(folder);
  const HotFolderWriterRecord *newest = nullptr;
  // Picks the newest record by claimed_unix_ns among those whose program still runs; records of
  // exited programs are passed over.
  for (const HotFolderWriterRecord &record : heads) {
    if (names_a_server(record.process_id, record.host) &&
        (newest == nullptr || record.claimed_unix_ns > newest->claimed_unix_ns)) {
      newest = &record;
    }
  }
  if (newest != nullptr) {
    std::string text = shown(newest->program) + " (process " + std::to_string(newest->process_id) +
                       ", settings folder " + shown(newest->settings_folder);
    // The computer is named only when it differs from this one.
    if (!newest->host.empty() && newest->host != platform::host_name()) {
      text += ", computer " + newest->host;
    }
    return text + ")";
  }
  // With no live writer record, the holder record of programs that lock only the lock file is
  // tried.
  if (const std::optional<std::string> holder = describe_lock_file_holder(folder)) {
    return *holder;
  }
  return "another program (it has not recorded which yet)";
}

} // namespace pelmo
