#pragma once

// Owns the outcome of update checks in a running program and the mandatory-update latch: once a
// successful check says this build must be updated, ripping stays blocked, across failed checks
// and restarts, until a successful check says otherwise.

#include <functional>
#include <string>

#include "foundation/build_info.h"
#include "update/update_records.h"

namespace pelmo {

using UpdateCheckFunction = std::function<UpdateCheckResult(const UpdateCheckRequest &)>;

// The signed HTTPS check against the built-in origins.
UpdateCheckResult default_update_check(const UpdateCheckRequest &request);

// mandatory_update_latch.json in the settings folder; "" when that folder is unknown.
std::string mandatory_update_latch_path();

// What a check result offers the running build: an update only when the result is newer than it.
UpdateDecision decide_update_for(const UpdateCheckResult &result, const AppBuildInfo &build);

class UpdateManager {
public:
  // An empty function selects default_update_check. The latch path is used as given unless both
  // arguments are empty, in which case mandatory_update_latch_path() applies.
  explicit UpdateManager(UpdateCheckFunction check_fn = {}, std::string latch_path = {});

  UpdateStatusSnapshot check_now();
  UpdateStatusSnapshot current_decision() const;
  bool note_offered_update();

  const AppBuildInfo &build_info() const { return build_; }
  bool has_result() const { return has_result_; }
  const UpdateCheckResult &last_result() const { return last_result_; }
  bool mandatory_latched() const { return mandatory_latched_; }
  const std::string &latch_path() const { return latch_path_; }

private:
  UpdateStatusSnapshot evaluate(const UpdateCheckResult &result) const;
  void load_latch();
  void save_latch(bool latched);
  bool latch_matches_build(const AppBuildInfo &stored) const;

  AppBuildInfo build_;
  UpdateCheckFunction check_fn_;
  bool has_result_ = false;
  UpdateCheckResult last_result_;
  UpdateDecision last_decision_;
  bool mandatory_latched_ = false;
  std::string latch_path_;
  bool has_snapshot_ = false;
  UpdateStatusSnapshot last_snapshot_;
  std::string last_offer_key_;
};

} // namespace pelmo
