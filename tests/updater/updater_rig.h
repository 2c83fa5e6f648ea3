#pragma once

// A fake installation, packages, a recording UI and a file-operations seam for the updater
// tests. The installation's programs are copies of a small helper that records how it ran.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "update/file_ops.h"
#include "updater/progress_window.h"
#include "updater/updater_config.h"

namespace pelmo::test {

// Records every box and scene; clicks Force close whenever the button is offered, if asked to.
class RecordingUi : public UpdaterUi {
public:
  bool click_force_close = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> apply_failures;
  std::vector<platform::Scene> scenes;
  std::vector<std::string> titles; // distinct titles in the order shown
  ApplyFailureAnswer answer = ApplyFailureAnswer::cancel;
  bool link_action_works = true;
  std::vector<std::string> opened;
  std::vector<std::string> copied;
  int destroyed = 0;

  bool show_progress(const platform::Scene &scene) override;
  void pump() override;
  bool take_force_close_click() override;
  void destroy_progress() override { ++destroyed; }
  void show_error(const std::string &, const std::string &text) override { errors.push_back(text); }
  void show_warning(const std::string &, const std::string &text) override {
    warnings.push_back(text);
  }
  ApplyFailureAnswer ask_apply_failure(const std::string &, const std::string &text,
                                       bool with_link) override {
    apply_failures.push_back(text);
    return with_link ? answer : ApplyFailureAnswer::ok;
  }
  bool open_link(const std::string &link) override {
    opened.push_back(link);
    return link_action_works;
  }
  bool copy_link(const std::string &link) override {
    copied.push_back(link);
    return link_action_works;
  }

private:
  bool pending_click_ = false;
};

// Real file operations, with a hook that may fail any call first (return an errno).
class FaultyFileOps : public FileOps {
public:
  std::function<int(const std::string &op, const std::string &a, const std::string &b)> fault;
  int query(const std::string &path, PathKind &kind) override;
  int copy(const std::string &source, const std::string &target, bool overwrite,
           unsigned mode) override;
  int rename(const std::string &source, const std::string &target) override;
  int remove(const std::string &path) override;
  int remove_tree(const std::string &path) override;
  int write_new(const std::string &path, std::string_view content) override;
  int sync_folder(const std::string &path) override;
};

struct TreeFile {
  std::string content;
  unsigned mode = 0;
  bool operator==(const TreeFile &) const = default;
};
// Every regular file under `root` by relative path.
std::map<std::string, TreeFile> snapshot_tree(const std::string &root);

std::string sha256_hex_of(const std::string &bytes);

// Package entries by path inside the archive.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;
std::string build_package(const PackageFiles &files);

class UpdaterRig {
public:
  UpdaterRig();

  std::string install() const { return folder_.file("install"); }
  std::string install_file(const std::string &name) const { return install() + "/" + name; }
  std::string temp() const { return folder_.file("tmp"); }
  std::string record() const { return folder_.file("record.txt"); }
  std::string file(const std::string &name) const { return folder_.file(name); }
  std::string write_file(const std::string &name, const std::string &content) const {
    return folder_.write_file(name, content);
  }
  UpdaterConfig &config() { return config_; }
  const std::string &fake_app_bytes() const { return fake_app_; }

  // Lines the helper programs recorded.
  std::vector<std::string> recorded() const;
  // Stage names of the update trace log, in order.
  std::vector<std::string> trace_stages() const;
  std::string trace_text() const;
  // Workspaces left in the temporary folder.
  std::vector<std::string> workspaces() const;

  // A running copy of an installed program (or any program path); returns its pid.
  std::uint32_t start_program(const std::string &path, const std::vector<std::string> &arguments);
  // Waits for the ready file the helper writes.
  bool wait_ready(const std::string &ready_file) const;

private:
  ScopedSettingsHome home_;
  TempFolder folder_;
  ScopedEnv record_env_;
  std::string fake_app_;
  UpdaterConfig config_;
};

// Waits (up to a few seconds) until a started child has ended, and reaps it.
bool reap_child(std::uint32_t pid, int timeout_ms = 5000);
bool process_alive(std::uint32_t pid);

} // namespace pelmo::test
