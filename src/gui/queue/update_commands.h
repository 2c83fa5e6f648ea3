#pragma once

// The desktop program's side of the update client: the outcome of every background check (the
// pre-RIP guard, update prompts), the updater launch, the Update Status model and What's New.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "gui/queue/send_to_rip.h"
#include "gui/shell/shell_services.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"
#include "update/release_notes.h"
#include "update/update_manager.h"
#include "update/updater_launch.h"

namespace pelmo {

// The update manager behind the shell's update port. The network exchange runs in
// prepare_check, outside the update state lock; check_now only stores its result.
class ManagerUpdateService final : public UpdateService {
public:
  // An empty exchange selects the signed HTTPS check.
  explicit ManagerUpdateService(UpdateCheckFunction exchange = {}, std::string latch_path = {});

  void prepare_check() override;
  UpdateSnapshot check_now() override;
  bool mandatory_latched() override { return manager_.mandatory_latched(); }
  bool has_result() override { return manager_.has_result(); }
  bool launch_updater_and_close(std::string &message) override;

  UpdateManager &manager() { return manager_; }
  // The dialog's "Update now" hands the last result here.
  void set_launcher(std::function<bool(const UpdateCheckResult &, std::string *)> launcher) {
    launcher_ = std::move(launcher);
  }

private:
  UpdateCheckRequest request() const;

  UpdateCheckFunction exchange_;
  std::mutex fetched_lock_;
  std::optional<UpdateCheckResult> fetched_;
  UpdateManager manager_;
  std::function<bool(const UpdateCheckResult &, std::string *)> launcher_;
};

struct UpdateDialogViewModel {
  std::string serverUrl;
  std::string currentVersion;
  std::string currentBuild;
  std::string latestVersion;
  std::string latestBuild;
  std::string policyText;
  std::string detailsText;
  std::string releaseNotesText;
  bool showReleaseNotes = false;
  bool canUpdateNow = false;
};

// The running program's path ("/proc/self/exe" resolved); empty when it cannot be read.
std::string running_executable_path();

struct UpdateCommandsEnvironment {
  ShellState &state;
  UiPort &port;
  UpdateManager &manager;
  std::mutex &update_lock;
  SendToRip &send_to_rip;
  std::function<std::string()> executable_path = running_executable_path;
  std::function<bool(const UpdaterLaunchRequest &, std::string *)> launch_helper =
      [](const UpdaterLaunchRequest &request, std::string *error) {
        return launch_updater_helper(request, error);
      };
  std::function<std::uint32_t()> process_id{};
  std::function<AppBuildInfo()> build_info = app_build_info;
  // Shows the What's New dialog with the cached notes and records their key.
  std::function<void(const ReleaseNotes &)> open_whats_new{};
};

class UpdateCommands {
public:
  explicit UpdateCommands(UpdateCommandsEnvironment env);

  // Handler of a check's notice (null: only the check flag is cleared).
  void on_check_result(const CheckResultNotice *notice);
  bool launch_updater_and_close(const UpdateCheckResult &result, std::string *error);
  // The caller holds the update state lock.
  UpdateDialogViewModel build_update_dialog_view_model();
  bool load_current_release_notes(std::string *error);
  void show_whats_new_after_update();
  const std::optional<ReleaseNotes> &cached_release_notes() const { return notes_; }

private:
  void set_status(const std::string &text);
  void log(const std::string &line) const;
  void offer_launch(const UpdateCheckResult &result);

  UpdateCommandsEnvironment env_;
  std::optional<ReleaseNotes> notes_;
  bool notes_attempted_ = false;
  bool whats_new_ran_ = false;
};

} // namespace pelmo
