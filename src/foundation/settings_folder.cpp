#include "foundation/settings_folder.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace pelmo {
namespace fs = std::filesystem;

namespace {

constexpr const char *kFolderName = "PELMO_RIP";
constexpr unsigned kPrivateMode = 0700;

// A relative value would put the settings wherever the program happens to start: it counts as
// unset.
std::string absolute_env(const char *name) {
  std::string value = platform::environment_value(name).value_or(std::string());
  return !value.empty() && value.front() == '/' ? value : std::string();
}

// The user's configuration base folder, or empty when neither variable names one.
std::string config_base_dir() {
  std::string base = absolute_env("XDG_CONFIG_HOME");
  if (!base.empty()) {
    return base;
  }
  const std::string home = absolute_env("HOME");
  return home.empty() ? std::string() : (fs::path(home) / ".config").string();
}

// A folder in a shared place must be ours alone: a real folder, owned by us, closed to others.
bool is_private_folder(const std::string &path) {
  int error = 0;
  const platform::DirectoryStatus status = platform::directory_status(path, error);
  return status.exists && status.is_directory && status.owner == platform::current_user_id() &&
         (status.mode & 077) == 0;
}

std::string private_folder_or_empty(const std::string &path) {
  const int error = platform::make_directory(path, kPrivateMode);
  if (error != 0 && error != EEXIST) {
    return {};
  }
  return is_private_folder(path) ? path : std::string();
}

std::string errno_message(int error) { return std::generic_category().message(error); }

// Makes the folder (below the configuration base, with the folders above it) and checks that
// files can be made in it. Empty when it can be used, else why not: a folder the settings cannot
// be kept in would only lose what the user saves.
std::string make_usable(const std::string &folder, bool fallback) {
  std::error_code above;
  if (!fallback) {
    // Unlike the roaming application-data folder, the configuration base may not exist yet.
    fs::create_directories(fs::path(folder).parent_path(), above);
  }
  const int made = platform::make_directory(folder, fallback ? kPrivateMode : 0777);
  if (made == ENOENT && above) {
    // The folders above could not be made: their reason, not the missing folder's.
    return "cannot create '" + fs::path(folder).parent_path().string() + "': " + above.message();
  }
  if (made != 0 && made != EEXIST) {
    return "cannot create '" + folder + "': " + errno_message(made);
  }
  const int writable = platform::check_writable_directory(folder);
  if (writable == ENOTDIR) {
    return "'" + folder + "' is not a folder";
  }
  if (writable != 0) {
    return "cannot write in '" + folder + "': " + errno_message(writable);
  }
  return {};
}

// Each text once per process: the folder is looked up at every settings file the program
// touches.
void log_error_once(const std::string &text) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    const std::lock_guard lock(mutex);
    if (!logged.insert(text).second) {
      return;
    }
  }
  Logger::instance().error(text);
}

// The settings folder, made and writable, or empty with the reason; `fallback` tells when it is
// the temporary one.
std::string find_settings_folder(std::string &why, bool &fallback) {
  fallback = false;
  std::string folder;
  const std::string base = config_base_dir();
  if (!base.empty()) {
    folder = (fs::path(base) / kFolderName).string();
  } else {
    std::string temp_why;
    folder = temp_settings_dir(&temp_why);
    if (folder.empty()) {
      why = "XDG_CONFIG_HOME and HOME name no folder, and " + temp_why;
      return {};
    }
    fallback = true;
  }
  if (!is_valid_utf8(folder)) {
    why = "its path is not valid UTF-8";
    return {};
  }
  why = make_usable(folder, fallback);
  return why.empty() ? folder : std::string();
}

} // namespace

std::string temp_settings_dir(std::string *why) {
  const std::string runtime_dir = absolute_env("XDG_RUNTIME_DIR");
  if (!runtime_dir.empty()) {
    const std::string folder =
        private_folder_or_empty((fs::path(runtime_dir) / kFolderName).string());
    if (!folder.empty()) {
      return folder;
    }
  }
  std::string temp = absolute_env("TMPDIR");
  if (temp.empty()) {
    temp = "/tmp";
  }
  while (!temp.empty() && (temp.back() == '/' || temp.back() == '\\')) {
    temp.pop_back();
  }
  const std::string per_user =
      temp + "/" + kFolderName + "-" + std::to_string(platform::current_user_id());
  const std::string folder = temp.empty() ? std::string() : private_folder_or_empty(per_user);
  if (folder.empty() && why != nullptr) {
    *why = "the temporary folder's '" + per_user + "' is not a private folder of this user";
  }
  return folder;
}

std::string settings_folder_missing_reason() {
  std::string why;
  bool fallback = false;
  return find_settings_folder(why, fallback).empty() ? "no settings folder: " + why : std::string();
}

std::string settings_json_path() {
  std::string why;
  bool fallback = false;
  const std::string folder = find_settings_folder(why, fallback);
  if (folder.empty()) {
    log_error_once("RipSettings: no settings folder (" + why +
                   "); nothing is read from or written to one.");
    return {};
  }
  if (fallback) {
    log_error_once("RipSettings: cannot resolve AppData (XDG_CONFIG_HOME and HOME are unset); "
                   "using fallback settings directory '" +
                   folder + "'.");
  }
  return (fs::path(folder) / "settings.json").string();
}

std::string settings_file_path(const std::string &settings_json, const std::string &marker,
                               const std::string &file_name) {
  if (settings_json.empty()) {
    return {}; // no settings folder: nothing beside it either
  }
  if (marker.size() <= settings_json.size()) {
    const std::size_t at = settings_json.rfind(marker);
    if (at != std::string::npos) {
      return settings_json.substr(0, at) + file_name + settings_json.substr(at + marker.size());
    }
  }
  return settings_json + "." + file_name;
}

std::string settings_directory_utf8() {
  try {
    // settings_json_path has made the folder, or logged why there is none.
    return path_from_utf8(settings_json_path()).parent_path().string();
  } catch (const std::exception &e) {
    Logger::instance().error("RipSettings: cannot resolve the settings directory: ", e.what());
    return {};
  }
}

std::string settings_command_socket_path() {
  const std::string folder = settings_directory_utf8();
  if (folder.empty()) {
    return {};
  }
  // One runtime folder serves every settings folder of the user: the name tells them apart. The
  // folder is named as the file system resolves it, so that two spellings of it (a link, a
  // doubled slash) share its program's socket as they share its lock.
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) {
    resolved = fs::path(folder).lexically_normal();
  }
  const std::string runtime = absolute_env("XDG_RUNTIME_DIR");
  const std::string name =
      "PELMO_RIP_Main-" + sha256_digest(resolved.string()).substr(0, 16) + ".sock";
  return (fs::path(runtime.empty() ? folder : runtime) / name).string();
}

std::vector<std::string> remove_orphaned_settings_temp_files() {
  const std::string folder = settings_directory_utf8();
  if (folder.empty()) {
    return {};
  }
  // The hot folder's files and the import cache sit a level or two below.
  std::vector<std::string> removed = remove_orphaned_temp_files(folder, atomic_temp_writer_pid, 3);
  for (const std::string &path : removed) {
    Logger::instance().log(LogLevel::Info,
                           "Removed the temporary file of a save that did not finish: ", path);
  }
  return removed;
}

} // namespace pelmo
