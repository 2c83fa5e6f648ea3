/*
 * Tests UpdateManager, which calls an injected check function, turns each result into a status
 * snapshot and keeps a mandatory-update latch in a JSON file tied to the running build.
 * ScriptedChecks hands out queued results and records each request, so a test fixes the outcome of
 * every check_now call in order. A confirmed mandatory update stays latched through failed checks
 * and restarts until a successful check clears it; a latch for another build or of the wrong shape
 * is ignored. Also covered are the one-time announcement of optional offers, the pre-rip guard, an
 * unwritable or absent latch path and where the latch file lives by default.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/build_info.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "update/pre_rip_guard.h"
#include "update/update_manager.h"

namespace pelmo {
namespace {

using nlohmann::json;

// ok stays false and only an error is set, the shape of a failed check.
UpdateCheckResult failed_check() {
  UpdateCheckResult result;
  result.error = "transport failed";
  return result;
}

// A verified successful offer; the default version 99.0.0 is taken by these tests as newer than
// the running build.
UpdateCheckResult offer(bool mandatory, std::string version = "99.0.0",
                        std::string build = "9901") {
  UpdateCheckResult result;
  result.ok = result.transport_ok = result.manifest_verified = true;
  result.http_status = 200;
  result.update_available = true;
  result.mandatory = mandatory;
  result.latest_version = std::move(version);
  result.latest_build_id = std::move(build);
  result.download_url = "https://downloads.example/p.zip";
  // 64 characters, the length of a hex SHA-256 digest.
  result.sha256 = std::string(64, 'a');
  return result;
}

// A successful check that offers nothing.
UpdateCheckResult nothing_offered() {
  UpdateCheckResult result = offer(false);
  result.update_available = false;
  return result;
}

// A check function that returns the queued results in turn.
class ScriptedChecks {
public:
  void push(UpdateCheckResult result) { queue_.push_back(std::move(result)); }
  UpdateCheckFunction function() {
    // The lambda captures this, so the ScriptedChecks must outlive every manager using it. Each
    // call takes the front result, so a test must queue one result per check; a call with nothing
    // queued is not allowed.
    return [this](const UpdateCheckRequest &request) {
      requests_.push_back(request);
      UpdateCheckResult next = queue_.front();
      queue_.erase(queue_.begin());
      return next;
    };
  }
  const std::vector<UpdateCheckRequest> &requests() const { return requests_; }

private:
  std::vector<UpdateCheckResult> queue_;
  std::vector<UpdateCheckRequest> requests_;
};

// The latch file's shape: the flag plus the identity of the build it applies to.
json latch_document(bool latched, const AppBuildInfo &build) {
  return {{"mandatory_latched", latched},       {"current_version", build.version},
          {"current_build_id", build.build_id}, {"channel", build.channel},
          {"platform", build.platform},         {"arch", build.arch}};
}

class UpdateManagerTest : public ::testing::Test {
protected:
  // The latch lives in the per-test folder, so every test starts without a latch file.
  std::string latch() const { return folder_.file("mandatory_update_latch.json"); }
  json read_latch() const { return json::parse(test::read_whole_file(latch())); }
  void write_latch(const json &document) const {
    folder_.write_file("mandatory_update_latch.json", document.dump());
  }

  test::TempFolder folder_;
  test::LogCapture log_;
  ScriptedChecks checks_;
};

TEST_F(UpdateManagerTest, FirstFailedCheckIsUnavailableButAllowed) {
  checks_.push(failed_check());
  UpdateManager manager(checks_.function(), latch());
  const UpdateStatusSnapshot snapshot = manager.check_now();

  EXPECT_EQ(snapshot.status, UpdateStatus::check_unavailable);
  // A failure with no latch does not block ripping.
  EXPECT_TRUE(snapshot.rip_allowed);
  EXPECT_EQ(snapshot.message, "Update check unavailable.");
  EXPECT_TRUE(manager.has_result());
  EXPECT_EQ(manager.last_result().error, "transport failed");

  const AppBuildInfo build = app_build_info();
  ASSERT_EQ(checks_.requests().size(), 1u);
  EXPECT_EQ(checks_.requests()[0].current_version, build.version);
  EXPECT_EQ(checks_.requests()[0].build_id, build.build_id);
  // Each request carries the running build's identity and this platform.
  EXPECT_EQ(checks_.requests()[0].platform, "linux");
}

TEST_F(UpdateManagerTest, MandatoryLatchHoldsThroughFailuresUntilASuccessClearsIt) {
  checks_.push(offer(true));
  checks_.push(failed_check());
  checks_.push(nothing_offered());
  UpdateManager manager(checks_.function(), latch());

  const UpdateStatusSnapshot mandatory = manager.check_now();
  EXPECT_EQ(mandatory.status, UpdateStatus::mandatory_required);
  EXPECT_FALSE(mandatory.rip_allowed);
  EXPECT_EQ(mandatory.message, "A mandatory update is required.");
  const json written = read_latch();
  // The written latch names the running build, so only this build honours it.
  EXPECT_EQ(written, latch_document(true, manager.build_info()));

  const UpdateStatusSnapshot blocked = manager.check_now();
  EXPECT_EQ(blocked.status, UpdateStatus::mandatory_required);
  EXPECT_FALSE(blocked.rip_allowed);
  // A failed check while latched keeps the mandatory status and explains itself with a distinct
  // message.
  EXPECT_EQ(blocked.message,
            "Update check unavailable, but a mandatory update was previously confirmed.");
  EXPECT_TRUE(manager.last_result().ok); // a failure never replaces a success
  // current_decision returns the most recent snapshot, including this failure's message.
  EXPECT_EQ(manager.current_decision().message, blocked.message);
  EXPECT_EQ(read_latch()["mandatory_latched"], true);

  // A successful check that offers nothing clears the latch on disk.
  const UpdateStatusSnapshot clear = manager.check_now();
  EXPECT_EQ(clear.status, UpdateStatus::no_update);
  EXPECT_TRUE(clear.rip_allowed);
  EXPECT_EQ(read_latch()["mandatory_latched"], false);
}

TEST_F(UpdateManagerTest, OnlyANewerBuildCanBeRequiredOrOffered) {
  const AppBuildInfo build = app_build_info();
  struct Case {
    const char *what;
    UpdateCheckResult result;
    UpdateStatus status;
    std::string message;
  };
  // Offers naming the running build or an older version give no update even when mandatory, while
  // a different build id of the same version counts as newer. Each case builds a new manager on
  // the same latch file, so the latch value checked is the one that case wrote.
  const Case cases[] = {
      {"running build, mandatory", offer(true, build.version, build.build_id),
       UpdateStatus::no_update, "No update available."},
      {"running build, optional", offer(false, build.version, build.build_id),
       UpdateStatus::no_update, "No update available."},
      {"older version, mandatory", offer(true, "0.0.1"), UpdateStatus::no_update,
       "No update available."},
      {"newer version, mandatory", offer(true), UpdateStatus::mandatory_required,
       "A mandatory update is required."},
      {"other build of this version, mandatory", offer(true, build.version, build.build_id + "1"),
       UpdateStatus::mandatory_required, "A newer build of this version is required."},
      {"newer version, optional", offer(false), UpdateStatus::optional_available,
       "An update is available."},
  };
  for (const Case &c : cases) {
    checks_.push(c.result);
    UpdateManager manager(checks_.function(), latch());
    const UpdateStatusSnapshot snapshot = manager.check_now();
    const bool required = c.status == UpdateStatus::mandatory_required;
    EXPECT_EQ(snapshot.status, c.status) << c.what;
    EXPECT_EQ(snapshot.message, c.message) << c.what;
    EXPECT_EQ(snapshot.rip_allowed, !required) << c.what;
    // The pre-rip guard must agree with rip_allowed.
    EXPECT_EQ(evaluate_pre_rip_guard(snapshot, UiLanguage::English).allowed, !required) << c.what;
    EXPECT_EQ(read_latch()["mandatory_latched"], required) << c.what;
    // Only an optional offer is announced.
    EXPECT_EQ(manager.note_offered_update(), c.status == UpdateStatus::optional_available)
        << c.what;
  }
}

TEST_F(UpdateManagerTest, CheckNamingTheRunningBuildClearsAStaleLatch) {
  const AppBuildInfo build = app_build_info();
  // A latch for this very build is already on disk at startup.
  write_latch(latch_document(true, build));
  checks_.push(offer(true, build.version, build.build_id));
  checks_.push(failed_check());
  UpdateManager manager(checks_.function(), latch());
  // The constructor loads the latch, so ripping is blocked before any check runs.
  ASSERT_TRUE(manager.mandatory_latched());
  EXPECT_FALSE(evaluate_pre_rip_guard(manager.current_decision(), UiLanguage::English).allowed);

  // A successful check naming the running build ends the latch both in memory and on disk.
  EXPECT_EQ(manager.check_now().status, UpdateStatus::no_update);
  EXPECT_FALSE(manager.mandatory_latched());
  EXPECT_EQ(read_latch()["mandatory_latched"], false);
  // With the latch gone a failed check is only unavailable, as for any other build.
  const UpdateStatusSnapshot failed = manager.check_now();
  EXPECT_EQ(failed.status, UpdateStatus::check_unavailable);
  EXPECT_TRUE(evaluate_pre_rip_guard(failed, UiLanguage::English).allowed);
  // A fresh manager reads the cleared file, so the latch does not come back on restart.
  EXPECT_FALSE(UpdateManager(checks_.function(), latch()).mandatory_latched()) << "next start";
}

TEST_F(UpdateManagerTest, LatchOfAnotherBuildOrOfTheWrongShapeIsIgnored) {
  AppBuildInfo other = app_build_info();
  // Changing only the build id makes the latch belong to another build.
  other.build_id += "-other";
  write_latch(latch_document(true, other));
  {
    UpdateManager manager(checks_.function(), latch());
    EXPECT_FALSE(manager.mandatory_latched());
    // A latch for another build is ignored without any log line.
    EXPECT_TRUE(log_.messages().empty());
  }
  json yes = latch_document(true, app_build_info());
  // A non-boolean flag gives the latch the wrong shape, which is ignored and logged with the path.
  yes["mandatory_latched"] = "yes";
  write_latch(yes);
  {
    UpdateManager manager(checks_.function(), latch());
    EXPECT_FALSE(manager.mandatory_latched());
    EXPECT_TRUE(log_.contains("UpdateManager: ignoring mandatory latch state '" + latch() + "': "));
  }
  log_.clear();
  // An oversized file is likewise ignored and logged.
  folder_.write_file("mandatory_update_latch.json", std::string(65537, ' '));
  {
    UpdateManager manager(checks_.function(), latch());
    EXPECT_FALSE(manager.mandatory_latched());
    EXPECT_TRUE(log_.contains("UpdateManager: ignoring mandatory latch state '"));
  }
}

TEST_F(UpdateManagerTest, CurrentDecisionBeforeAnyCheck) {
  {
    UpdateManager manager(checks_.function(), latch());
    const UpdateStatusSnapshot snapshot = manager.current_decision();
    // Without a latch and before any check, ripping is allowed and the no-update text is shown.
    EXPECT_TRUE(snapshot.rip_allowed);
    EXPECT_EQ(snapshot.message, "No update available.");
  }
  write_latch(latch_document(true, app_build_info()));
  UpdateManager manager(checks_.function(), latch());
  const UpdateStatusSnapshot snapshot = manager.current_decision();
  EXPECT_FALSE(snapshot.rip_allowed);
  EXPECT_EQ(snapshot.status, UpdateStatus::mandatory_required);
  // A latched snapshot has no check result yet, but carries level 2 and a latch-specific message
  // in both message and status_text.
  EXPECT_FALSE(snapshot.result.ok);
  EXPECT_EQ(snapshot.decision.level, 2u);
  EXPECT_EQ(snapshot.message, "A mandatory update was previously confirmed for this app build.");
  EXPECT_EQ(snapshot.decision.status_text, snapshot.message);
}

TEST_F(UpdateManagerTest, EachOptionalOfferIsAnnouncedOnce) {
  checks_.push(offer(false, "2.0.0", "1200"));
  checks_.push(offer(false, "2.0.0", "1200"));
  checks_.push(offer(false, "2.0.0", "1201"));
  checks_.push(offer(true, "3.0.0", "1300"));
  // An empty latch path keeps no file at all.
  UpdateManager manager(checks_.function(), "");
  // Nothing is announced before the first check.
  EXPECT_FALSE(manager.note_offered_update());
  manager.check_now();
  EXPECT_TRUE(manager.note_offered_update());
  // A second call for the same offer returns false.
  EXPECT_FALSE(manager.note_offered_update());
  manager.check_now();
  // The same version and build offered again is not announced again.
  EXPECT_FALSE(manager.note_offered_update());
  manager.check_now();
  // A new build id of the same version counts as a new offer.
  EXPECT_TRUE(manager.note_offered_update());
  manager.check_now();
  // A mandatory offer is not announced through this call.
  EXPECT_FALSE(manager.note_offered_update());
}

TEST_F(UpdateManagerTest, OwnCheckFunctionWithoutPathKeepsNoLatchFile) {
  checks_.push(offer(true));
  UpdateManager manager(checks_.function(), "");
  EXPECT_TRUE(manager.latch_path().empty());
  // Without a latch file the mandatory outcome still applies.
  EXPECT_EQ(manager.check_now().status, UpdateStatus::mandatory_required);
}

TEST_F(UpdateManagerTest, UnwritableLatchIsLoggedAndTheOutcomeStands) {
  checks_.push(offer(true));
  const std::string blocked = folder_.file("folder_in_the_way");
  std::filesystem::create_directories(blocked);
  // A directory sitting at the latch path makes every save fail.
  UpdateManager manager(checks_.function(), blocked);
  EXPECT_EQ(manager.check_now().status, UpdateStatus::mandatory_required);
  // The in-memory latch holds although the save failed.
  EXPECT_TRUE(manager.mandatory_latched());
  EXPECT_TRUE(
      log_.contains("UpdateManager: cannot save mandatory latch state '" + blocked + "': "));
}

TEST(UpdateManagerDefaults, LatchLivesInTheSettingsFolder) {
  // ScopedSettingsHome redirects the settings folder for this test.
  test::ScopedSettingsHome home;
  EXPECT_EQ(mandatory_update_latch_path(), home.settings_dir() + "/mandatory_update_latch.json");
}

TEST(MandatoryLatchPath, UnknownSettingsFolderIsLoggedAndKeepsNoLatch) {
  test::TempFolder folder;
  // A config home holding a byte that is not valid UTF-8 leaves the settings folder unknown, so
  // the latch path is empty.
  test::ScopedEnv config("XDG_CONFIG_HOME", folder.file("not\xffutf8"));
  test::LogCapture log;
  EXPECT_EQ(mandatory_update_latch_path(), "");
  EXPECT_TRUE(log.contains("UpdateManager: the settings folder is unknown"));
}

} // namespace
} // namespace pelmo
