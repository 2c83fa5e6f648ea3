/*
 * Runs update checks through a replaceable check function and turns each result into a status
 * snapshot for the running build, keeping the mandatory-update latch in a small JSON file. The
 * constructor fixes the check function and the latch path, then loads the latch. check_now calls
 * the function and evaluates the result. Only when that check succeeded does it rewrite the latch,
 * to whether the result demands a mandatory update. A failed check never clears the latch, so
 * evaluate keeps reporting a mandatory update until a successful check says otherwise. Before any
 * check has run, current_decision builds its answer from the loaded latch.
 */
#include "update/update_manager.h"

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/text.h"
#include "update/update_client.h"

namespace pelmo {

namespace {

// Size limit passed to load_json_file when the latch file is read.
constexpr std::uint64_t kMaxLatchBytes = 65536;

// Missing keys and non-string values both read as an empty string, so a latch with a damaged field
// only counts if the build's own field is empty too.
std::string string_or_empty(const nlohmann::json &object, const char *key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

UpdateCheckResult default_update_check(const UpdateCheckRequest &request) {
  // Any exception from the client becomes a result that carries only the message in error, so
  // callers get a result instead of a throw.
  try {
    return UpdateClient().check(request);
  } catch (const std::exception &e) {
    UpdateCheckResult failed;
    failed.error = std::string("Update check failed: ") + e.what();
    return failed;
  }
}

std::string mandatory_update_latch_path() {
  const std::string folder = settings_directory_utf8();
  if (folder.empty()) {
    Logger::instance().error("UpdateManager: the settings folder is unknown; a mandatory update "
                             "is not remembered across starts.");
    return {};
  }
  // Forming the path can throw; the latch is then kept in memory only, the same as when the folder
  // is unknown.
  try {
    return (path_from_utf8(folder) / "mandatory_update_latch.json").string();
  } catch (const std::exception &e) {
    Logger::instance().error("UpdateManager: cannot form the mandatory latch path in '", folder,
                             "': ", e.what(),
                             "; a mandatory update is not remembered across starts.");
    return {};
  }
}

UpdateDecision decide_update_for(const UpdateCheckResult &result, const AppBuildInfo &build) {
  UpdateDecisionInput input;
  input.check_ok = result.ok;
  input.update_available = result.update_available;
  input.mandatory = result.mandatory;
  input.current_version = build.version;
  input.current_build_id = build.build_id;
  input.latest_version = result.latest_version;
  input.latest_build_id = result.latest_build_id;
  return decide_update(input);
}

UpdateManager::UpdateManager(UpdateCheckFunction check_fn, std::string latch_path)
    : build_(app_build_info()), check_fn_(std::move(check_fn)) {
  // This is worked out before the default function is filled in, so only a caller who passed
  // neither argument gets the settings-folder latch. Example: a caller with its own check function
  // and no path gets an empty path, and load_latch and save_latch then do nothing.
  const bool use_default_path = latch_path.empty() && !check_fn_;
  if (!check_fn_) {
    check_fn_ = default_update_check;
  }
  latch_path_ = use_default_path ? mandatory_update_latch_path() : std::move(latch_path);
  load_latch();
}

UpdateStatusSnapshot UpdateManager::check_now() {
  UpdateCheckRequest request;
  request.current_version = build_.version;
  request.channel = build_.channel;
  request.platform = build_.platform;
  request.arch = build_.arch;
  request.build_id = build_.build_id;
  const UpdateCheckResult result = check_fn_(request);
  UpdateStatusSnapshot snapshot = evaluate(result);
  has_snapshot_ = true;
  last_snapshot_ = snapshot;
  // A failed check replaces the stored result only when none exists yet, so last_result_ keeps the
  // latest successful answer across later failures.
  if (result.ok || !has_result_) {
    last_result_ = result;
    has_result_ = true;
  }
  last_decision_ = snapshot.decision;
  // The latch is rewritten only after a successful check: set when the snapshot is
  // mandatory_required, cleared otherwise. A failed check leaves both the memory and the file
  // unchanged.
  if (result.ok) {
    mandatory_latched_ = snapshot.status == UpdateStatus::mandatory_required;
    save_latch(mandatory_latched_);
  }
  return snapshot;
}

UpdateStatusSnapshot UpdateManager::evaluate(const UpdateCheckResult &result) const {
  UpdateStatusSnapshot snapshot;
  snapshot.result = result;
  snapshot.decision = decide_update_for(result, build_);
  const std::string &decided = snapshot.decision.status_text;
  // The latch outranks a failed check, so ripping stays blocked until a check succeeds.
  if (!result.ok && mandatory_latched_) {
    snapshot.rip_allowed = false;
    snapshot.status = UpdateStatus::mandatory_required;
    snapshot.message = "Update check unavailable, but a mandatory update was previously confirmed.";
  } else if (!result.ok) {
    snapshot.status = UpdateStatus::check_unavailable;
    snapshot.message = "Update check unavailable.";
  } else if (!snapshot.decision.update_needed) {
    // A manifest naming the running build (or an older one) is up to date, whatever its flags.
    snapshot.status = UpdateStatus::no_update;
    snapshot.message = "No update available.";
  } else if (result.mandatory) {
    snapshot.rip_allowed = false;
    snapshot.status = UpdateStatus::mandatory_required;
    snapshot.message = decided.empty() ? "A mandatory update is required." : decided;
  } else {
    snapshot.status = UpdateStatus::optional_available;
    snapshot.message = decided.empty() ? "An update is available." : decided;
  }
  return snapshot;
}

UpdateStatusSnapshot UpdateManager::current_decision() const {
  if (has_snapshot_) {
    return last_snapshot_;
  }
  UpdateStatusSnapshot snapshot;
  if (mandatory_latched_) {
    snapshot.rip_allowed = false;
    snapshot.status = UpdateStatus::mandatory_required;
    snapshot.decision.level = 2;
    snapshot.decision.update_needed = true;
    snapshot.decision.status_text =
        "A mandatory update was previously confirmed for this app build.";
    snapshot.message = snapshot.decision.status_text;
    return snapshot;
  }
  snapshot.decision.status_text = "No update available.";
  snapshot.message = "No update available.";
  return snapshot;
}

// Returns true once for each distinct optional update offered, keyed on the latest version and
// build id, for example "2.1|abc". Mandatory, failed or not-needed results give no key and return
// false, and so does a repeat of the last key.
bool UpdateManager::note_offered_update() {
  std::string key;
  if (has_result_ && last_result_.ok && !last_result_.mandatory &&
      decide_update_for(last_result_, build_).update_needed) {
    key = last_result_.latest_version + "|" + last_result_.latest_build_id;
  }
  if (key.empty() || key == last_offer_key_) {
    return false;
  }
  last_offer_key_ = key;
  return true;
}

bool UpdateManager::latch_matches_build(const AppBuildInfo &stored) const {
  return stored.version == build_.version && stored.build_id == build_.build_id &&
         stored.channel == build_.channel && stored.platform == build_.platform &&
         stored.arch == build_.arch;
}

// The latch counts only when the file says mandatory_latched is true and its version, build id,
// channel, platform and arch all equal this build's. A different installed build therefore drops
// it without a new check. A missing file is silent; read errors and malformed values are logged
// and leave the latch unset.
void UpdateManager::load_latch() {
  mandatory_latched_ = false;
  if (latch_path_.empty()) {
    return;
  }
  try {
    nlohmann::json document;
    std::string error;
    bool not_found = false;
    if (!load_json_file(latch_path_, kMaxLatchBytes, document, &error, &not_found)) {
      if (!not_found) {
        Logger::instance().error("UpdateManager: ignoring mandatory latch state '", latch_path_,
                                 "': ", error);
      }
      return;
    }
    if (!document.is_object()) {
      return;
    }
    const auto it = document.find("mandatory_latched");
    // A value that is not a boolean throws here and is reported below.
    if (it == document.end() || !it->get<bool>()) {
      return;
    }
    AppBuildInfo stored;
    stored.version = string_or_empty(document, "current_version");
    stored.build_id = string_or_empty(document, "current_build_id");
    stored.channel = string_or_empty(document, "channel");
    stored.platform = string_or_empty(document, "platform");
    stored.arch = string_or_empty(document, "arch");
    mandatory_latched_ = latch_matches_build(stored);
  } catch (const std::exception &e) {
    mandatory_latched_ = false;
    const std::string what = e.what();
    if (what.empty()) {
      Logger::instance().error("UpdateManager: ignoring mandatory latch state '", latch_path_,
                               "': unknown error");
    } else {
      Logger::instance().error("UpdateManager: ignoring mandatory latch state '", latch_path_,
                               "': ", what);
    }
  }
}

void UpdateManager::save_latch(bool latched) {
  if (latch_path_.empty()) {
    return;
  }
  // The opening quote around the path is closed by the text appended when the message is logged.
  const std::string prefix = "UpdateManager: cannot save mandatory latch state '" + latch_path_;
  try {
    nlohmann::json document = nlohmann::json::object();
    document["mandatory_latched"] = latched;
    document["current_version"] = build_.version;
    document["current_build_id"] = build_.build_id;
    document["channel"] = build_.channel;
    document["platform"] = build_.platform;
    document["arch"] = build_.arch;
    std::string error;
    if (!save_json_file(latch_path_, document, 2, &error)) {
      Logger::instance().error(prefix, "': ", error);
    }
  } catch (const std::exception &e) {
    const std::string what = e.what();
    Logger::instance().error(prefix, what.empty() ? "': unknown error" : "': " + what);
  }
}

} // namespace pelmo
