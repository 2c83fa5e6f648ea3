/*
 * Connects the update manager to the GUI: fetching update metadata, acting on check results,
 * launching the updater helper, filling the update dialog and showing release notes after an
 * update. ManagerUpdateService lets a result fetched ahead by prepare_check serve the manager's
 * next check once, instead of a new exchange. UpdateCommands::on_check_result takes a finished
 * check, prompts for a required or offered update and, for a check started by Send to RIP,
 * resolves the pending request as blocked or not.
 */
#include "gui/queue/update_commands.h"

#include <filesystem>
#include <system_error>

#include "gui/queue/ui_poster.h"
#include "platform/file_system.h"
#include "update/pre_rip_guard.h"
#include "update/update_client.h"
#include "update/update_status_text.h"

namespace pelmo {
namespace {

// Text ids handed to ui_text, looked up in the current UI language.
enum : std::uint32_t {
  kUnknown = 3,
  kNone = 4,
  kNotCheckedValue = 5,
  kUpdateCaption = 192,
  kNotChecked = 193,
  kCaptionRequired = 204,
  kCaptionAvailable = 205,
  kPromptCurrent = 206,
  kPromptLatest = 207,
  kPromptOpenNow = 208,
  kPromptBuildRequired = 209,
  kMetadataNotReady = 223,
  kNoUpdateAvailable = 224,
  kPayloadIncomplete = 225,
  kResolveExePath = 226,
  kLaunchUpdater = 227,
  kUpdaterStartedClosing = 229,
  kNoNotesBody = 233,
};

// Maps the manager's status onto the shell's; any value not listed counts as no update.
UpdateCheckStatus shell_status(UpdateStatus status) {
  switch (status) {
  case UpdateStatus::optional_available:
    return UpdateCheckStatus::OptionalAvailable;
  case UpdateStatus::mandatory_required:
    return UpdateCheckStatus::MandatoryRequired;
  case UpdateStatus::check_unavailable:
    return UpdateCheckStatus::CheckUnavailable;
  case UpdateStatus::no_update:
  default:
    return UpdateCheckStatus::NoUpdate;
  }
}

} // namespace

// An empty exchange function falls back to default_update_check. The manager's check function
// hands out a prefetched result once, taken under fetched_lock_, and calls exchange_ only when
// none is waiting.
ManagerUpdateService::ManagerUpdateService(UpdateCheckFunction exchange, std::string latch_path)
    : exchange_(exchange ? std::move(exchange) : UpdateCheckFunction(default_update_check)),
      manager_(
          [this](const UpdateCheckRequest &request) {
            {
              std::lock_guard lock(fetched_lock_);
              if (fetched_) {
                UpdateCheckResult result = std::move(*fetched_);
                fetched_.reset();
                return result;
              }
            }
            return exchange_(request);
          },
          std::move(latch_path)) {}

UpdateCheckRequest ManagerUpdateService::request() const {
  const AppBuildInfo &build = manager_.build_info();
  UpdateCheckRequest request;
  request.current_version = build.version;
  request.channel = build.channel;
  request.platform = build.platform;
  request.arch = build.arch;
  request.build_id = build.build_id;
  return request;
}

// The exchange runs outside the lock, so a slow network call does not hold up the manager's check;
// a newer prefetch replaces one that was never used.
void ManagerUpdateService::prepare_check() {
  UpdateCheckResult result = exchange_(request());
  std::lock_guard lock(fetched_lock_);
  fetched_ = std::move(result);
}

// For an unavailable check the status text is the exchange's error rather than the manager's
// message.
UpdateSnapshot ManagerUpdateService::check_now() {
  UpdateSnapshot snapshot;
  snapshot.detail = manager_.check_now();
  snapshot.status = shell_status(snapshot.detail.status);
  snapshot.status_text = snapshot.detail.status == UpdateStatus::check_unavailable
                             ? snapshot.detail.result.error
                             : snapshot.detail.message;
  return snapshot;
}

// Without a launcher function the service cannot update and returns the reason in message.
bool ManagerUpdateService::launch_updater_and_close(std::string &message) {
  if (!launcher_) {
    message = "Update check is not available in this build.";
    return false;
  }
  return launcher_(manager_.last_result(), &message);
}

// Resolves the running binary through the /proc/self/exe link; any error gives an empty path,
// which callers treat as unresolvable.
std::string running_executable_path() {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// Defaults the process id source to the platform's own process id when none was given.
UpdateCommands::UpdateCommands(UpdateCommandsEnvironment env) : env_(std::move(env)) {
  if (!env_.process_id) {
    env_.process_id = [] { return static_cast<std::uint32_t>(platform::current_process_id()); };
  }
}

void UpdateCommands::set_status(const std::string &text) {
  env_.state.status_text = text;
  env_.port.set_status_text(text);
}

void UpdateCommands::log(const std::string &line) const {
  UiPoster{&env_.state.events, &env_.state.shutting_down}.log(line);
}

void UpdateCommands::offer_launch(const UpdateCheckResult &result) {
  std::string error;
  if (!launch_updater_and_close(result, &error) && !error.empty()) {
    env_.port.show_message(error, ui_text(kUpdateCaption, current_ui_language(env_.state)),
                           MessageKind::Warning);
  }
}

void UpdateCommands::on_check_result(const CheckResultNotice *notice) {
  // The check flag is cleared for every result, even a null notice.
  env_.state.check_in_progress = false;
  if (notice == nullptr) {
    return;
  }
  // Only checks submitted for Send to RIP resolve the pending request; startup checks never touch
  // it.
  const bool rip_request = notice->reason == static_cast<std::uint32_t>(CheckMode::rip_request);
  const UpdateStatusSnapshot snapshot = notice->snapshot.detail;
  const UiLanguage language = current_ui_language(env_.state);
  const std::string message = pre_rip_guard_message(snapshot, language);
  const AppBuildInfo &build = env_.manager.build_info();
  const std::string current_label =
      format_version_with_build(build.version, build.build_id, UiLanguage::English);
  const UpdateCheckResult &result = snapshot.result;
  const std::string latest_label =
      format_version_with_build(result.latest_version, result.latest_build_id, UiLanguage::English);
  const bool newer_build = snapshot.decision.newer_build_same_version;

  switch (snapshot.status) {
  // A required update refuses the RIP before the prompt, so the pending jobs are gone whatever the
  // operator answers; the early return keeps the request from being resolved a second time below.
  case UpdateStatus::mandatory_required: {
    set_status(message);
    log("[WARN] Update guard blocked RIP: " + message);
    if (rip_request) {
      env_.send_to_rip.resolve_pending_rip_request(true);
    }
    std::string prompt = message + "\n" + ui_text(kPromptCurrent, language) + ": " + current_label;
    if (newer_build) {
      prompt += "\n" + ui_text(kPromptBuildRequired, language);
    }
    // The latest version line appears only when the exchange succeeded and named a version.
    if (result.ok && !result.latest_version.empty()) {
      prompt += "\n" + ui_text(kPromptLatest, language) + ": " + latest_label;
    }
    prompt += "\n\n" + ui_text(kPromptOpenNow, language);
    if (env_.port.show_message(prompt, ui_text(kCaptionRequired, language), MessageKind::Warning,
                               MessageButtons::YesNo) == MessageAnswer::Yes) {
      offer_launch(result);
    }
    return;
  }
  case UpdateStatus::optional_available: {
    log("[INFO] Update available: " + message);
    bool offer = false;
    // No optional offer is prompted during a RIP request; otherwise note_offered_update, called
    // under update_lock, decides whether this offer is shown.
    if (!rip_request) {
      std::lock_guard lock(env_.update_lock);
      offer = env_.manager.note_offered_update();
    }
    if (offer) {
      // The message already says when the offer is a newer build of this version.
      std::string prompt =
          message + "\n" + ui_text(kPromptCurrent, language) + ": " + current_label;
      if (!result.latest_version.empty()) {
        prompt += "\n" + ui_text(kPromptLatest, language) + ": " + latest_label;
      }
      prompt += "\n\n" + ui_text(kPromptOpenNow, language);
      if (env_.port.show_message(prompt, ui_text(kCaptionAvailable, language),
                                 MessageKind::Information,
                                 MessageButtons::YesNo) == MessageAnswer::Yes) {
        offer_launch(result);
      }
    }
    break;
  }
  case UpdateStatus::check_unavailable:
    log("[WARN] Update check unavailable: " +
        (result.error.empty() ? std::string("unknown error") : result.error));
    break;
  case UpdateStatus::no_update:
  default:
    break;
  }
  // Every status other than a required update lets the pending RIP go on.
  if (rip_request) {
    env_.send_to_rip.resolve_pending_rip_request(false);
  }
}

// Each refusal leaves the operator's text in error; on success the helper is running and the
// window has been asked to close.
bool UpdateCommands::launch_updater_and_close(const UpdateCheckResult &result, std::string *error) {
  if (error != nullptr) {
    error->clear();
  }
  const UiLanguage language = current_ui_language(env_.state);
  auto fail = [&](std::uint32_t id) {
    if (error != nullptr) {
      *error = ui_text(id, language);
    }
    return false;
  };
  if (!result.ok) {
    return fail(kMetadataNotReady);
  }
  // Never the running build again, whatever the manifest's flags say.
  if (!decide_update_for(result, env_.manager.build_info()).update_needed) {
    return fail(kNoUpdateAvailable);
  }
  if (result.download_url.empty() || result.sha256.empty()) {
    return fail(kPayloadIncomplete);
  }
  // The helper installs into the executable's folder and restarts that executable. Trailing
  // slashes are trimmed but a one-character path is kept, so "/" stays "/".
  const std::string exe = env_.executable_path();
  if (exe.empty()) {
    return fail(kResolveExePath);
  }
  std::string folder = std::filesystem::path(exe).parent_path().string();
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  UpdaterLaunchRequest request;
  request.pid = env_.process_id();
  request.download_url = result.download_url;
  request.fallback_download_url = result.fallback_download_url;
  request.sha256 = result.sha256;
  request.size_bytes = result.size_bytes;
  request.target_dir = folder;
  request.restart_exe = exe;
  log("[INFO] Update helper diagnostics log: " + update_trace_log_path());
  std::string launch_error;
  // The helper's own error text wins over the generic launch failure text.
  if (!env_.launch_helper(request, &launch_error)) {
    if (error != nullptr) {
      *error = launch_error.empty() ? ui_text(kLaunchUpdater, language) : launch_error;
    }
    return false;
  }
  log("[INFO] Updater helper launched. Closing application for update.");
  set_status(ui_text(kUpdaterStartedClosing, language));
  env_.port.request_close();
  return true;
}

// Shows the first API origin, with the second named as fallback when there is one.
UpdateDialogViewModel UpdateCommands::build_update_dialog_view_model() {
  const UiLanguage language = current_ui_language(env_.state);
  UpdateDialogViewModel model;
  const std::vector<std::string> origins = update_api_origins();
  if (!origins.empty()) {
    model.serverUrl = origins[0];
    if (origins.size() > 1) {
      model.serverUrl += " (fallback: " + origins[1] + ")";
    }
  }
  const AppBuildInfo &build = env_.manager.build_info();
  model.currentVersion = build.version;
  model.currentBuild = build.build_id;
  // Before any check, placeholder texts fill the latest-version fields and the release notes stay
  // hidden.
  if (!env_.manager.has_result()) {
    model.latestVersion = ui_text(kNotCheckedValue, language);
    model.latestBuild = ui_text(kNotCheckedValue, language);
    model.policyText = ui_text(kNotChecked, language);
    model.detailsText = format_update_details_text(build, std::nullopt, language);
    return model;
  }
  const UpdateStatusSnapshot decision = env_.manager.current_decision();
  const UpdateCheckResult &result = env_.manager.last_result();
  model.latestVersion =
      result.latest_version.empty() ? ui_text(kUnknown, language) : result.latest_version;
  model.latestBuild =
      result.latest_build_id.empty() ? ui_text(kNone, language) : result.latest_build_id;
  model.policyText = update_policy_text(decision, language);
  model.detailsText = format_update_details_text(build, decision, language);
  model.showReleaseNotes = result.update_available;
  if (model.showReleaseNotes) {
    model.releaseNotesText =
        result.release_notes.empty() ? ui_text(kNoNotesBody, language) : result.release_notes;
  }
  // Update now is offered on the same decision and payload checks that launch_updater_and_close
  // applies.
  model.canUpdateNow = decide_update_for(result, build).update_needed &&
                       !result.download_url.empty() && !result.sha256.empty();
  return model;
}

bool UpdateCommands::load_current_release_notes(std::string *error) {
  if (error != nullptr) {
    error->clear();
  }
  // Loads once per object: later calls return the first outcome with error left empty.
  if (notes_attempted_) {
    return notes_.has_value();
  }
  notes_attempted_ = true;
  notes_.reset();
  const std::string exe = env_.executable_path();
  if (exe.empty()) {
    if (error != nullptr) {
      *error = "Cannot resolve executable path for release notes.";
    }
    return false;
  }
  const std::string path = release_notes_path(exe);
  // An empty notes path, a missing file or an unreadable status is a quiet false with no error
  // text.
  if (path.empty()) {
    return false;
  }
  // A status that cannot be read counts as a missing file.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(path), ec) || ec) {
    return false;
  }
  ReleaseNotes notes;
  std::string load_error;
  if (!ReleaseNotes::load(path, notes, &load_error)) {
    if (error != nullptr) {
      *error = load_error;
    }
    return false;
  }
  const AppBuildInfo build = env_.build_info();
  // Notes from another build are refused, so a file for a different version is not shown as what
  // is new.
  if (!ReleaseNotes::matches_build(notes, build)) {
    if (error != nullptr) {
      *error = "Release notes do not match current app build: current=" +
               format_version_with_build(build.version, build.build_id, UiLanguage::English) +
               ", notes=" +
               format_version_with_build(notes.version, notes.build_id, UiLanguage::English);
    }
    return false;
  }
  notes_ = std::move(notes);
  return true;
}

// Runs at most once. The What's New window opens only for notes whose identity key is non-empty
// and differs from the last seen key in the settings.
void UpdateCommands::show_whats_new_after_update() {
  if (whats_new_ran_) {
    return;
  }
  whats_new_ran_ = true;
  std::string error;
  if (load_current_release_notes(&error) && notes_) {
    const std::string key = ReleaseNotes::identity_key(*notes_);
    if (!key.empty() && key != env_.state.rip_settings.last_seen_release_notes_key &&
        env_.open_whats_new) {
      env_.open_whats_new(*notes_);
    }
    return;
  }
  // Only failures with a reason are logged; a missing notes file stays quiet.
  if (!error.empty()) {
    log("[WARN] What's New release notes skipped: " + error);
  }
}

} // namespace pelmo
