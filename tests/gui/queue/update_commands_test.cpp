/*
 * Exercises the update commands of the GUI shell against fakes. The fixture wires up three pieces:
 * a ManagerUpdateService whose network exchange returns whatever `exchange_result` holds; a
 * RipQueue and SendToRip over fake ports; and an UpdateCommands whose environment callbacks record
 * launches and What's New keys instead of acting on them. Each test makes a notice with `check`,
 * which runs the exchange through checked_update_snapshot under the update lock. It hands that
 * notice to on_check_result, or calls the launch and dialog methods, and then reads the prompts,
 * status and log lines the fake port and event queue collected. The last two tests call
 * run_background_check directly.
 */
#include "gui/queue/update_commands.h"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "gui/shell/background_check.h"
#include "queue_fixture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Builds a verified result with an update available and every payload field filled (both URLs, a
// 64-character hash, a size, notes), so a test can spoil one field at a time; only `mandatory`
// varies.
UpdateCheckResult update_result(bool mandatory) {
  UpdateCheckResult result;
  result.transport_ok = result.manifest_verified = result.ok = true;
  result.update_available = true;
  result.mandatory = mandatory;
  result.latest_version = "99.0.0";
  result.latest_build_id = "b99";
  result.download_url = "https://downloads.pelmo.invalid/p.zip";
  result.fallback_download_url = "https://mirror.pelmo.invalid/p.zip";
  // A SHA-256 digest written in hex is 64 characters long; the test only needs the field to be
  // non-empty and of that length, not to match any file.
  result.sha256 = std::string(64, 'a');
  result.size_bytes = 176000000;
  result.release_notes = "Faster strips.";
  return result;
}

// Members are built in declaration order, and that order matters: `folder` must exist before
// `updates` and `exe_path` ask it for paths, and `state`, `port`, `project`, `hot_folder` and
// `runner` must exist before `queue` and `send` take them.
struct UpdateCommandsTest : ::testing::Test {
  test::TempFolder folder;
  ShellState state;
  test::QueuePort port;
  test::FakeProject project;
  test::RecordingHotFolder hot_folder;
  test::FakeRunner runner;
  // The exchange lambda below captures `this` and returns this member by value on each call, so a
  // test changes it before calling `check` to change what the next check sees.
  UpdateCheckResult exchange_result = update_result(false);
  // The service keeps its state in a file in the temporary folder; the mandatory test shows a
  // mandatory result still prompts after a later failed check.
  ManagerUpdateService updates{[this](const UpdateCheckRequest &) { return exchange_result; },
                               folder.file("latch.json")};
  // Shared with checked_update_snapshot and with UpdateCommands, so both reach the service's state
  // under the same lock.
  std::mutex update_lock;
  RipQueue queue{RipQueueEnvironment{state, port, project, hot_folder, runner}};
  // The check callback does nothing, so no real check is started from SendToRip during these
  // tests.
  SendToRip send{SendToRipEnvironment{state, port, project, queue, [](CheckMode) {}}};
  // Lives in `bin`, which is why the launch test expects the updater's target folder to be
  // `folder.file("bin")` and the release notes are written there.
  std::string exe_path = folder.file("bin/pelmo_rip_gui");
  std::vector<UpdaterLaunchRequest> launches;
  std::vector<std::string> whats_new_keys;
  AppBuildInfo build = app_build_info();
  std::unique_ptr<UpdateCommands> commands;

  // Builds a fresh UpdateCommands from the current members. The What's New test calls it again to
  // stand for a new program run, while `state` (and the release-notes key stored in it) carries
  // over.
  void SetUp() override {
    UpdateCommandsEnvironment env{state, port, updates.manager(), update_lock, send};
    env.executable_path = [this] { return exe_path; };
    // Records each request and reports success without starting anything; the string out-parameter
    // is ignored.
    env.launch_helper = [this](const UpdaterLaunchRequest &request, std::string *) {
      launches.push_back(request);
      return true;
    };
    // A fixed process id, so the launch test can check that it is passed through to the updater
    // request.
    env.process_id = [] { return 4242U; };
    env.build_info = [this] { return build; };
    // Besides recording the key, stores it in the shell settings. The What's New test relies on
    // this stored key to see the notes only once across two runs.
    env.open_whats_new = [this](const ReleaseNotes &notes) {
      whats_new_keys.push_back(ReleaseNotes::identity_key(notes));
      state.rip_settings.last_seen_release_notes_key = ReleaseNotes::identity_key(notes);
    };
    commands = std::make_unique<UpdateCommands>(std::move(env));
  }

  // The mode travels as its integer value in `reason`. The snapshot is taken now, so the exchange
  // runs once per call.
  CheckResultNotice check(CheckMode mode) {
    CheckResultNotice notice;
    notice.reason = static_cast<std::uint32_t>(mode);
    notice.snapshot = checked_update_snapshot(updates, update_lock);
    return notice;
  }
  // Draining empties the event queue, so each call returns only the lines posted since the
  // previous call. The `dynamic_cast` to a reference throws if an event carries anything but a
  // TextPayload.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    state.events.drain(
        [&](UiEvent &event) { lines.push_back(dynamic_cast<TextPayload &>(*event.payload).text); });
    return lines;
  }
};

// A check made for a RIP request prompts nothing; of two start-up checks, only the first prompts.
TEST_F(UpdateCommandsTest, OptionalUpdateIsOfferedOnceAndOnlyAtStartUp) {
  CheckResultNotice notice = check(CheckMode::rip_request);
  commands->on_check_result(&notice);
  EXPECT_TRUE(port.messages.empty());
  notice = check(CheckMode::startup);
  commands->on_check_result(&notice);
  notice = check(CheckMode::startup);
  commands->on_check_result(&notice);
  ASSERT_EQ(port.messages.size(), 1U);
  EXPECT_EQ(port.messages[0].caption, "Update Available");
  EXPECT_EQ(port.messages[0].buttons, MessageButtons::YesNo);
  EXPECT_NE(port.messages[0].text.find("\nLatest: 99.0.0 (build b99)\n\nOpen update flow now?"),
            std::string::npos);
  EXPECT_EQ(log().front(), "[INFO] Update available: An update is available.");
}

// The offered result matches the running version but has a different build id, so the prompt must
// name the newer build in its first sentence and not repeat it.
TEST_F(UpdateCommandsTest, NewerBuildOfThisVersionIsSaidOnceInTheOffer) {
  exchange_result.latest_version = build.version;
  exchange_result.latest_build_id = build.build_id + "1";
  CheckResultNotice notice = check(CheckMode::startup);
  commands->on_check_result(&notice);
  ASSERT_EQ(port.messages.size(), 1U);
  const std::string &text = port.messages[0].text;
  const std::string sentence = "A newer build of this version is available.";
  // `rfind(x, 0) == 0` is a starts-with test.
  EXPECT_EQ(text.rfind(sentence + "\nCurrent: ", 0), 0U) << text;
  // Searching from just past the first occurrence proves the sentence appears only once.
  EXPECT_EQ(text.find(sentence, sentence.size()), std::string::npos) << text;
}

// Both passes share one fixture. A result naming exactly the running version and build must give
// no prompt, an "Up to date" dialog and a refused launch, whether or not it is mandatory.
TEST_F(UpdateCommandsTest, RunningBuildIsNeverOfferedWhateverTheFlags) {
  for (const bool mandatory : {false, true}) {
    exchange_result = update_result(mandatory);
    exchange_result.latest_version = build.version;
    exchange_result.latest_build_id = build.build_id;
    CheckResultNotice notice = check(CheckMode::startup);
    commands->on_check_result(&notice);
    EXPECT_TRUE(port.messages.empty());
    const UpdateDialogViewModel model = commands->build_update_dialog_view_model();
    EXPECT_EQ(model.policyText, "Up to date");
    EXPECT_FALSE(model.canUpdateNow);
    std::string error;
    EXPECT_FALSE(commands->launch_updater_and_close(exchange_result, &error));
    EXPECT_EQ(error, "No update is currently available.");
    EXPECT_TRUE(launches.empty());
  }
}

TEST_F(UpdateCommandsTest, MandatoryPromptFromStartUpLeavesRequestsAlone) {
  exchange_result = update_result(true);
  CheckResultNotice notice = check(CheckMode::startup);
  // The fake port answers the prompt with No, so no updater is launched and the refusal shows in
  // the status bar.
  port.answers = {MessageAnswer::No};
  commands->on_check_result(&notice);
  ASSERT_EQ(port.messages.size(), 1U);
  EXPECT_EQ(port.messages[0].caption, "Update Required");
  EXPECT_EQ(port.messages[0].text.rfind("A mandatory update is required before RIP.\nCurrent: ", 0),
            0U);
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(port.last_status(), "A mandatory update is required before RIP.");

  // A latched update with an unreachable server: no "Latest" line.
  exchange_result = UpdateCheckResult{};
  exchange_result.error = "unreachable";
  notice = check(CheckMode::startup);
  commands->on_check_result(&notice);
  ASSERT_EQ(port.messages.size(), 2U);
  EXPECT_EQ(port.messages[1].text.find("Latest"), std::string::npos);
}

// Each case spoils one field of a valid result and expects its own refusal text. After that, a
// valid result launches once, and then an empty executable path is refused.
TEST_F(UpdateCommandsTest, UpdateNowRefusalsAndLaunch) {
  struct Case {
    std::function<void(UpdateCheckResult &)> spoil;
    std::string error;
  };
  const std::vector<Case> cases{
      {[](UpdateCheckResult &r) { r.ok = false; },
       "Update metadata is not ready. Run update check first."},
      {[](UpdateCheckResult &r) { r.update_available = false; },
       "No update is currently available."},
      {[](UpdateCheckResult &r) { r.sha256.clear(); }, "Update payload is incomplete."},
      {[](UpdateCheckResult &r) { r.download_url.clear(); }, "Update payload is incomplete."}};
  for (const Case &c : cases) {
    UpdateCheckResult result = update_result(false);
    c.spoil(result);
    std::string error;
    EXPECT_FALSE(commands->launch_updater_and_close(result, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(launches.empty());

  std::string error;
  // A successful launch fills the request from the environment callbacks and the result, asks the
  // port to close the window once, and logs the launch.
  ASSERT_TRUE(commands->launch_updater_and_close(update_result(false), &error));
  ASSERT_EQ(launches.size(), 1U);
  EXPECT_EQ(launches[0].pid, 4242U);
  EXPECT_EQ(launches[0].target_dir, folder.file("bin"));
  EXPECT_EQ(launches[0].restart_exe, exe_path);
  EXPECT_EQ(launches[0].fallback_download_url, "https://mirror.pelmo.invalid/p.zip");
  EXPECT_EQ(launches[0].size_bytes, 176000000U);
  EXPECT_TRUE(launches[0].restart_args.empty());
  EXPECT_EQ(port.close_requests, 1);
  EXPECT_EQ(port.last_status(), "Updater started. Closing...");
  EXPECT_EQ(log().back(), "[INFO] Updater helper launched. Closing application for update.");

  // The executable-path callback reads `exe_path` on each call, so clearing it here takes effect
  // at once.
  exe_path.clear();
  EXPECT_FALSE(commands->launch_updater_and_close(update_result(false), &error));
  EXPECT_EQ(error, "Cannot resolve current executable path.");
}

// Before any check the dialog shows placeholders. After one start-up check it shows the offered
// version and notes and allows Update now.
TEST_F(UpdateCommandsTest, StatusModelBeforeAndAfterACheck) {
  UpdateDialogViewModel model = commands->build_update_dialog_view_model();
  EXPECT_EQ(model.latestVersion, "<not checked>");
  EXPECT_EQ(model.latestBuild, "<not checked>");
  EXPECT_EQ(model.policyText, "Not checked");
  EXPECT_FALSE(model.canUpdateNow);
  EXPECT_FALSE(model.showReleaseNotes);
  EXPECT_EQ(model.serverUrl.rfind("https://", 0), 0U);

  // The returned notice is not needed: running the check updates the service that the dialog model
  // reads.
  check(CheckMode::startup);
  model = commands->build_update_dialog_view_model();
  EXPECT_EQ(model.latestVersion, "99.0.0");
  EXPECT_EQ(model.policyText, "Optional update available");
  EXPECT_TRUE(model.showReleaseNotes);
  EXPECT_EQ(model.releaseNotesText, "Faster strips.");
  EXPECT_TRUE(model.canUpdateNow);
}

TEST_F(UpdateCommandsTest, WhatsNewOncePerKeyAndBadNotesAreReported) {
  // The release notes are read from `bin`, next to `exe_path`.
  std::filesystem::create_directories(folder.file("bin"));
  // Builds release-notes JSON for a given version and build id; only those two vary between calls.
  const auto notes = [&](const std::string &version, const std::string &build_id) {
    return R"({"schema_version":1,"version":")" + version + R"(","build_id":")" + build_id +
           R"(","title":{"en":"New"},"body":{"en":"Things"}})";
  };
  // Missing: silent.
  commands->show_whats_new_after_update();
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(whats_new_keys.empty());

  folder.write_file("bin/release_notes.json", notes(build.version, build.build_id));
  // Two runs, each calling twice, must open What's New once in total; the key stored by
  // `open_whats_new` suppresses the rest.
  for (int run = 0; run < 2; ++run) { // a second program run with the key stored
    SetUp();
    commands->show_whats_new_after_update();
    commands->show_whats_new_after_update();
  }
  // The key is the version and the build id joined by `|`.
  EXPECT_EQ(whats_new_keys, (std::vector<std::string>{build.version + "|" + build.build_id}));

  // Notes for another version and unparsable text each give one warning line and open nothing.
  for (const std::string &content : {notes("0.0.1", "other"), std::string("{not json")}) {
    folder.write_file("bin/release_notes.json", content);
    SetUp();
    commands->show_whats_new_after_update();
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("[WARN] What's New release notes skipped: ", 0), 0U) << lines[0];
  }
  EXPECT_EQ(whats_new_keys.size(), 1U);
}

// Two latches hold the exchange in flight: `entered` says it has started and `release` lets it
// finish. While it is blocked, the GUI thread must still be able to take the update lock.
TEST(BackgroundCheck, NetworkExchangeRunsOutsideTheUpdateStateLock) {
  test::TempFolder folder;
  std::latch entered(1);
  std::latch release(1);
  ManagerUpdateService updates(
      [&](const UpdateCheckRequest &) {
        entered.count_down();
        release.wait();
        return update_result(false);
      },
      folder.file("latch.json"));
  std::mutex update_lock;
  UiEventQueue events;
  std::thread check([&] { run_background_check({0, false, false}, updates, update_lock, events); });
  entered.wait();
  // The GUI thread can take the lock while the exchange is in flight.
  EXPECT_TRUE(update_lock.try_lock());
  update_lock.unlock();
  release.count_down();
  check.join();
  // The finished check posts one notice, and the service keeps the result, read here under the
  // lock.
  ASSERT_EQ(events.size(), 1U);
  events.drain([](UiEvent &event) {
    const auto &notice = dynamic_cast<CheckResultNotice &>(*event.payload);
    EXPECT_EQ(notice.snapshot.detail.status, UpdateStatus::optional_available);
  });
  std::lock_guard lock(update_lock);
  EXPECT_TRUE(updates.has_result());
}

// An exchange that throws still posts one notice: the status is `check_unavailable` and the error
// text is the exception's message.
TEST(BackgroundCheck, ThrowingExchangeStillPostsAnUnavailableNotice) {
  test::TempFolder folder;
  ManagerUpdateService updates(
      [](const UpdateCheckRequest &) -> UpdateCheckResult { throw std::runtime_error("tls"); },
      folder.file("latch.json"));
  std::mutex update_lock;
  UiEventQueue events;
  run_background_check({1, false, true}, updates, update_lock, events);
  ASSERT_EQ(events.size(), 1U);
  events.drain([](UiEvent &event) {
    const auto &notice = dynamic_cast<CheckResultNotice &>(*event.payload);
    EXPECT_EQ(notice.snapshot.detail.status, UpdateStatus::check_unavailable);
    EXPECT_EQ(notice.snapshot.detail.result.error, "tls");
  });
}

} // namespace
} // namespace pelmo
