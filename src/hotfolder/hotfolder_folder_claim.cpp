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
  if (lock_.held() && folder == folder_ && lock_.still_at(in_folder(folder, kHotFolderLockName))) {
    outcome.state = State::serving;
    return outcome;
  }
  std::string release_error;
  if (!release(&release_error)) {
    outcome.text = release_error;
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
  const nlohmann::json record = {{"program", self_->program},
                                 {"process_id", self_->process_id},
                                 {"settings_folder", self_->settings_folder}};
  const std::string holder_path = in_folder(folder, kHotFolderHolderName);
  std::string write_error;
  if (!write_file_atomic(holder_path, record.dump(2), &write_error)) {
    outcome.text = "cannot record this program in " + holder_path + ": " + write_error;
  } else if (const int mode_error = platform::set_file_mode(holder_path, 0644); mode_error != 0) {
    // Other users' programs read it to name this one.
    outcome.text = "cannot make " + holder_path + " readable: " + errno_text(mode_error);
  }
  return outcome;
}

bool HotFolderClaim::release(std::string *error) {
  if (!lock_.held()) {
    return true;
  }
  bool ok = true;
  // Removed while the lock is still held, so that a record the next holder writes stays.
  if (lock_.still_at(in_folder(folder_, kHotFolderLockName))) {
    std::error_code ec;
    std::filesystem::remove(in_folder(folder_, kHotFolderHolderName), ec);
    if (ec) {
      ok = false;
      if (error != nullptr) {
        *error = "cannot remove " + in_folder(folder_, kHotFolderHolderName) + ": " + ec.message();
      }
    }
  }
  lock_.release();
  folder_.clear();
  return ok;
}

std::string describe_hotfolder_holder(const std::string &folder) {
  const std::string path = in_folder(folder, kHotFolderHolderName);
  nlohmann::json record;
  std::string error;
  bool missing = false;
  if (!load_json_file(path, kHolderMaxBytes, record, &error, &missing)) {
    return missing ? std::string("another program (it has not recorded which yet)")
                   : "another program (its record " + path + " cannot be read: " + error + ")";
  }
  const auto text = [&record](const char *key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>()
                                                       : std::string("?");
  };
  const auto found_pid = record.find("process_id");
  const std::uint64_t pid = found_pid != record.end() && found_pid->is_number_unsigned()
                                ? found_pid->get<std::uint64_t>()
                                : 0;
  // A record left by a program that has ended belongs to nobody: the holder has not written
  // its own yet.
  if (pid == 0 || platform::process_is_gone(pid)) {
    return "another program (it has not recorded which yet)";
  }
  return text("program") + " (process " + std::to_string(pid) + ", settings folder " +
         text("settings_folder") + ")";
}

} // namespace pelmo
