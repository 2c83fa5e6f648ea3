#include "hotfolder/hotfolder_folder_claim.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/settings_folder.h"
#include "platform/file_system.h"

namespace pelmo {
namespace {

constexpr std::uint64_t kHolderMaxBytes = 64 * 1024;

std::string in_folder(const std::string &folder, const char *name) {
  return (std::filesystem::path(folder) / name).string();
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Temporary files of the record that a killed writer left in the watched folder.
void remove_orphaned_holder_temps(const std::string &folder) {
  const std::string prefix = std::string(kHotFolderHolderName) + ".tmp.";
  remove_orphaned_temp_files(folder, [&prefix](std::string_view name) {
    return name.starts_with(prefix) ? atomic_temp_writer_pid(name) : std::nullopt;
  });
}

// The record in `folder`. False with the reason when it cannot be read; `missing` tells a
// folder that has none.
bool read_holder(const std::string &folder, HotFolderHolder &holder, std::string &error,
                 bool &missing) {
  nlohmann::json record;
  missing = false;
  if (!load_json_file(in_folder(folder, kHotFolderHolderName), kHolderMaxBytes, record, &error,
                      &missing)) {
    return false;
  }
  if (!record.is_object()) {
    error = "it is not a JSON object";
    return false;
  }
  const auto text = [&record](const char *key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  holder.program = text("program");
  holder.settings_folder = text("settings_folder");
  const auto found_pid = record.find("process_id");
  holder.process_id = found_pid != record.end() && found_pid->is_number_unsigned()
                          ? found_pid->get<std::uint64_t>()
                          : 0;
  return true;
}

// Readable by all: other users' programs read it to name this one.
bool write_holder(const std::string &folder, const HotFolderHolder &holder, std::string &error) {
  const nlohmann::json record = {{"program", holder.program},
                                 {"process_id", holder.process_id},
                                 {"settings_folder", holder.settings_folder}};
  const std::string path = in_folder(folder, kHotFolderHolderName);
  if (!write_file_atomic(path, record.dump(2), &error)) {
    error = "cannot record this program in " + path + ": " + error;
    return false;
  }
  if (const int mode_error = platform::set_file_mode(path, 0644); mode_error != 0) {
    error = "cannot make " + path + " readable: " + errno_text(mode_error);
    return false;
  }
  return true;
}

} // namespace

HotFolderHolder this_hotfolder_holder() {
  HotFolderHolder self;
  self.program = std::filesystem::path(platform::program_path()).filename().string();
  self.process_id = platform::current_process_id();
  self.settings_folder = settings_directory_utf8();
  return self;
}

HotFolderClaim::~HotFolderClaim() { release(); }

HotFolderClaim::Outcome HotFolderClaim::claim(const std::string &folder) {
  Outcome outcome;
  const auto say = [&outcome](const std::string &text) {
    outcome.text = outcome.text.empty() ? text : outcome.text + "; " + text;
  };
  if (lock_.held() && folder == folder_ && lock_.still_at(in_folder(folder, kHotFolderLockName))) {
    outcome.state = State::serving;
    return outcome;
  }
  std::string release_error;
  if (!release(&release_error)) {
    say(release_error);
  }
  if (folder.empty()) {
    return outcome;
  }
  int error = 0;
  const std::string lock_path = in_folder(folder, kHotFolderLockName);
  switch (lock_.take(lock_path, error, platform::ExclusiveFileLock::Sharing::all_users)) {
  case platform::ExclusiveFileLock::Result::HeldByOther:
    outcome.state = State::served_elsewhere;
    outcome.text = describe_hotfolder_holder(folder);
    return outcome;
  case platform::ExclusiveFileLock::Result::Failed:
    outcome.state = State::unlockable;
    // A folder that is not there is the scan pass's to report; it is claimed once it is back.
    if (error != ENOENT && error != ENOTDIR) {
      outcome.text = "cannot lock " + lock_path + ": " + errno_text(error);
    }
    return outcome;
  case platform::ExclusiveFileLock::Result::Taken:
    break;
  }
  folder_ = folder;
  outcome.state = State::serving;
  remove_orphaned_holder_temps(folder);
  if (!self_) {
    self_ = this_hotfolder_holder();
  }
  // Who served the folder before: a program that let it go, or one that was killed.
  HotFolderHolder earlier;
  std::string read_error;
  bool missing = false;
  if (read_holder(folder, earlier, read_error, missing)) {
    if (!earlier.settings_folder.empty() && earlier.settings_folder != self_->settings_folder) {
      outcome.earlier_settings_folder = earlier.settings_folder;
    }
  } else if (!missing) {
    say("cannot tell which program served " + folder + " before, from " +
        in_folder(folder, kHotFolderHolderName) + " (" + read_error +
        "); sources that program kept there may print again");
  }
  std::string write_error;
  if (!write_holder(folder, *self_, write_error)) {
    say(write_error);
  }
  return outcome;
}

bool HotFolderClaim::release(std::string *error) {
  if (!lock_.held()) {
    return true;
  }
  bool ok = true;
  // Rewritten while the lock is still held, so that a record the next holder writes stays.
  if (lock_.still_at(in_folder(folder_, kHotFolderLockName)) && self_) {
    HotFolderHolder ended = *self_;
    ended.process_id = 0;
    std::string write_error;
    if (!write_holder(folder_, ended, write_error)) {
      ok = false;
      if (error != nullptr) {
        *error = write_error;
      }
    }
  }
  lock_.release();
  folder_.clear();
  return ok;
}

std::string describe_hotfolder_holder(const std::string &folder) {
  HotFolderHolder holder;
  std::string error;
  bool missing = false;
  if (!read_holder(folder, holder, error, missing)) {
    return missing ? std::string("another program (it has not recorded which yet)")
                   : "another program (its record " + in_folder(folder, kHotFolderHolderName) +
                         " cannot be read: " + error + ")";
  }
  // A record left by a program that has ended belongs to nobody: the holder has not written
  // its own yet.
  if (holder.process_id == 0 || platform::process_is_gone(holder.process_id)) {
    return "another program (it has not recorded which yet)";
  }
  const auto shown = [](const std::string &text) { return text.empty() ? std::string("?") : text; };
  return shown(holder.program) + " (process " + std::to_string(holder.process_id) +
         ", settings folder " + shown(holder.settings_folder) + ")";
}

} // namespace pelmo
