/*
 * Implements the updater test helpers: a UI double that records what the updater shows, and a
 * file-operations double that lets a hook fail any call with an errno before the real call runs.
 * It also provides a snapshot of a folder tree by content and permission bits, a zip builder for
 * packages, and a rig that lays out a fake installation with a config of short waits and timeouts.
 * The process helpers poll in 10 ms steps with a bounded count, so a stuck child ends the wait
 * instead of hanging the test.
 */
#include "updater_rig.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/test_zip_writer.h"
#include "foundation/digest.h"
#include "platform/process.h"
#include "update/tls_test_server.h"

namespace fs = std::filesystem;

namespace pelmo::test {

// Takes the title from the first text, so every scene must have at least one text. Titles are
// compared only against the last one kept, so titles A, B, A shown in turn give three entries.
bool RecordingUi::show_progress(const platform::Scene &scene) {
  scenes.push_back(scene);
  const std::string &title = scene.texts.front().text;
  if (titles.empty() || titles.back() != title) {
    titles.push_back(title);
  }
  // The click only becomes pending when the button is both visible and enabled. Several offers
  // before a take still yield one click.
  if (click_force_close && scene.button.visible && scene.button.enabled) {
    pending_click_ = true;
  }
  return true;
}

void RecordingUi::pump() {}

// Returns the pending click and clears it, so each click is seen once.
bool RecordingUi::take_force_close_click() {
  const bool clicked = pending_click_;
  pending_click_ = false;
  return clicked;
}

// A faulted query also sets the kind to missing, so the caller never sees a stale kind next to an
// error code.
int FaultyFileOps::query(const std::string &path, PathKind &kind) {
  if (fault) {
    if (const int code = fault("query", path, ""); code != 0) {
      kind = PathKind::missing;
      return code;
    }
  }
  return FileOps::query(path, kind);
}

// For copy and rename the hook gets source and target; single-path calls pass an empty second
// argument.
int FaultyFileOps::copy(const std::string &source, const std::string &target, bool overwrite,
                        unsigned mode) {
  if (fault) {
    if (const int code = fault("copy", source, target); code != 0) {
      return code;
    }
  }
  return FileOps::copy(source, target, overwrite, mode);
}

int FaultyFileOps::rename(const std::string &source, const std::string &target) {
  if (fault) {
    if (const int code = fault("rename", source, target); code != 0) {
      return code;
    }
  }
  return FileOps::rename(source, target);
}

int FaultyFileOps::remove(const std::string &path) {
  if (fault) {
    if (const int code = fault("remove", path, ""); code != 0) {
      return code;
    }
  }
  return FileOps::remove(path);
}

int FaultyFileOps::remove_tree(const std::string &path) {
  if (fault) {
    if (const int code = fault("remove_tree", path, ""); code != 0) {
      return code;
    }
  }
  return FileOps::remove_tree(path);
}

int FaultyFileOps::write_new(const std::string &path, std::string_view content) {
  if (fault) {
    if (const int code = fault("write_new", path, ""); code != 0) {
      return code;
    }
  }
  return FileOps::write_new(path, content);
}

int FaultyFileOps::sync_folder(const std::string &path) {
  if (fault) {
    if (const int code = fault("sync_folder", path, ""); code != 0) {
      return code;
    }
  }
  return FileOps::sync_folder(path);
}

// Only regular files are recorded, so empty folders do not show in a snapshot. Masking with 0777
// keeps just the permission bits, so file-type bits never make two snapshots differ.
std::map<std::string, TreeFile> snapshot_tree(const std::string &root) {
  std::map<std::string, TreeFile> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    // Keys are relative to root; for example, install/lang/en.json is stored as "lang/en.json".
    files[fs::relative(entry.path(), root).string()] = {read_whole_file(entry.path()),
                                                        static_cast<unsigned>(st.st_mode) & 0777u};
  }
  return files;
}

std::string sha256_hex_of(const std::string &bytes) { return sha256_digest(bytes); }

std::string build_package(const PackageFiles &files) {
  std::vector<TestZipEntry> entries;
  for (const auto &[name, data] : files) {
    entries.emplace_back(name, data);
  }
  return build_test_zip(entries);
}

// record_env_ is built from folder_, which is declared before it and so already exists. It points
// the helper programs' record variable at record.txt.
UpdaterRig::UpdaterRig() : record_env_("PELMO_FAKE_APP_RECORD", folder_.file("record.txt")) {
  fake_app_ = read_whole_file(PELMO_TEST_FAKE_APP);
  fs::create_directories(install());
  fs::create_directories(temp());
  for (const char *name : {"pelmo_rip_gui", "pelmo_rip"}) {
    const std::string path = install_file(name);
    folder_.write_file("install/" + std::string(name), fake_app_);
    fs::permissions(path, static_cast<fs::perms>(0755));
  }
  folder_.write_file("install/lang/en.json", "{\"old\":true}");
  folder_.write_file("install/release_notes.json", "{\"notes\":\"old\"}");
  config_.extra_ca_file = TestPki::instance().ca_file();
  config_.allowed_hosts = {"127.0.0.1"};
  config_.temp_folder = temp();
  config_.connect_timeout_ms = 5000;
  config_.receive_timeout_ms = 10000;
  config_.main_exit_timeout = std::chrono::milliseconds(3000);
  config_.close_cycles = 40;
  config_.close_cycle_wait = std::chrono::milliseconds(20);
  config_.probe_attempts = 4;
  config_.probe_wait = std::chrono::milliseconds(10);
  config_.force_close_wait = std::chrono::milliseconds(2000);
  config_.replace_retry_wait = std::chrono::milliseconds(2);
  // Both paths lie in the rig folder and nothing there creates them by default; tests override
  // own_executable when they need it inside the installation.
  config_.command_socket = folder_.file("no_such.sock");
  config_.own_executable = folder_.file("elsewhere/pelmo_updater");
}

std::vector<std::string> UpdaterRig::recorded() const {
  std::vector<std::string> lines;
  std::istringstream in(read_whole_file(record()));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string UpdaterRig::trace_text() const {
  return read_whole_file(home_.settings_dir() + "/logs/update_trace.log");
}

// Each trace line must be JSON with a "stage" field; nlohmann throws on a line that fails to parse
// or lacks the field.
std::vector<std::string> UpdaterRig::trace_stages() const {
  std::vector<std::string> stages;
  std::istringstream in(trace_text());
  for (std::string line; std::getline(in, line);) {
    stages.push_back(nlohmann::json::parse(line).at("stage").get<std::string>());
  }
  return stages;
}

std::vector<std::string> UpdaterRig::workspaces() const {
  std::vector<std::string> out;
  for (const auto &entry : fs::directory_iterator(temp())) {
    if (entry.path().filename().string().rfind("pelmo_rip_updater_", 0) == 0) {
      out.push_back(entry.path().string());
    }
  }
  return out;
}

// argv[0] is the program path itself. A pid of 0 means the spawn failed.
std::uint32_t UpdaterRig::start_program(const std::string &path,
                                        const std::vector<std::string> &arguments) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  long long pid = 0;
  if (platform::spawn_detached(path, argv, "", &pid) != 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(pid);
}

// Polls 500 times at 10 ms, about five seconds, before giving up.
bool UpdaterRig::wait_ready(const std::string &ready_file) const {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(ready_file)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// waitpid with WNOHANG never blocks. A negative result, such as when the pid is no longer a
// waitable child, also counts as ended.
bool reap_child(std::uint32_t pid, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    int status = 0;
    const pid_t rc = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (rc == static_cast<pid_t>(pid) || rc < 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool process_alive(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The state letter follows the last ')' by two characters, since the command name in parentheses
  // may itself hold ')'. A zombie ('Z') or a missing stat file counts as not alive.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace pelmo::test
