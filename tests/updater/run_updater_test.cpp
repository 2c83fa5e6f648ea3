/*
 * Tests run_updater against a scratch installation from UpdaterRig, zip packages served over a
 * local TLS server by PackageServer, and a RecordingUi that keeps titles, errors, scenes and apply
 * failures. Each RunUpdater test serves one or more packages, builds the command line that points
 * at them, runs the updater in-process, and then checks the installation tree, the trace stages,
 * the UI text and any leftover workspaces. Failures are expected to end with 2, usually with
 * exactly one message and an unchanged tree. Successes end with 0 and a restart of the desktop
 * program, found by polling rig_.recorded(). The UpdaterOptions tests call run_updater without a
 * rig to check option parsing and console output.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/command_socket.h"
#include "platform/process_files.h"
#include "support/child_holder.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "update/file_ops.h"
#include "update/tls_test_server.h"
#include "update/update_journal.h"
#include "update/update_leftovers.h"
#include "updater/run_updater.h"
#include "updater_rig.h"

namespace fs = std::filesystem;

namespace pelmo {
namespace {

using test::RecordingUi;
using test::snapshot_tree;
using test::TestHttpReply;
using test::TestHttpRequest;
using test::TlsTestServer;
using test::UpdaterRig;

// The new desktop program must run after the install: the helper program with a marker after
// its end (trailing bytes do not stop a program from loading).
const std::string &new_gui() {
  // Static, so the helper is read once per test binary; the appended text makes the content differ
  // from the helper file itself.
  static const std::string bytes = test::read_whole_file(PELMO_TEST_FAKE_APP) + "gui v2";
  return bytes;
}

// The v2 release contents. Tests index files[0] as the desktop program, so this order matters.
const test::PackageFiles &release_files() {
  static const test::PackageFiles files = {{"pelmo_rip_gui", new_gui()},
                                           {"pelmo_rip", "cli v2"},
                                           {"lang/en.json", "{\"new\":true}"},
                                           {"release_notes.json", "{\"notes\":\"v2\"}"}};
  return files;
}

// Serves packages by path; anything else is 404.
class PackageServer {
public:
  // Looked up by exact request path. Replies are copied out on each request, so serve() may
  // overwrite an entry between runs.
  std::map<std::string, TestHttpReply> replies;
  // The handler captures this. replies is declared first, so it already exists when the server is
  // built.
  TlsTestServer server{[this](const TestHttpRequest &request) {
    const auto it = replies.find(request.path);
    // Any path that was never served gets a bodiless 404, which is how a missing release such as
    // /gone.zip is modelled.
    if (it == replies.end()) {
      TestHttpReply missing;
      missing.status = 404;
      return missing;
    }
    return it->second;
  }};
  // origin() supplies the server's base. The path is appended as it is, so it must begin with '/'.
  std::string url(const std::string &path) const { return server.origin() + path; }
  // Replaces any earlier reply for the same path. status defaults to 200; a 503 models a busy
  // server.
  void serve(const std::string &path, const std::string &body, int status = 200) {
    TestHttpReply reply;
    reply.status = status;
    reply.body = body;
    replies[path] = reply;
  }
};

// Each test gets a fresh rig, UI recorder and server. Their state is shared by every run() within
// that test.
class RunUpdater : public ::testing::Test {
protected:
  // Builds the argument list for a normal update. The target is the rig's installation, the
  // restart program is its desktop program, and pid defaults to 0 for tests that start no desktop
  // program. The fallback option is added only when it is non-empty.
  std::vector<std::string> arguments(const std::string &url, const std::string &fallback,
                                     const std::string &sha256, std::uint32_t pid = 0) {
    std::vector<std::string> args = {"pelmo_updater",
                                     "--pid=" + std::to_string(pid),
                                     "--download-url=" + url,
                                     "--sha256=" + sha256,
                                     "--target-dir=" + rig_.install(),
                                     "--restart-exe=" + rig_.install_file("pelmo_rip_gui")};
    if (!fallback.empty()) {
      args.push_back("--fallback-download-url=" + fallback);
    }
    return args;
  }
  // Runs in-process with the fixture's UI and the rig's config. Any change a test makes to
  // rig_.config() (file ops, timeout, socket path) therefore applies to the following runs.
  int run(const std::vector<std::string> &args) { return run_updater(args, &ui_, rig_.config()); }
  // The restarted desktop program records its start; wait for it.
  bool restarted() {
    // Polls up to 300 times 10 ms apart, about three seconds, because the restarted program is a
    // separate process that records its start on its own schedule.
    for (int i = 0; i < 300; ++i) {
      for (const std::string &line : rig_.recorded()) {
        if (line == "pelmo_rip_gui") {
          return true;
        }
      }
      ::usleep(10000);
    }
    return false;
  }

  UpdaterRig rig_;
  RecordingUi ui_;
  PackageServer packages_;
  // Built after rig_, ui_ and packages_ by declaration order. Tests pass its sha256_hex_of as a
  // matching --sha256.
  const std::string release_ = test::build_package(release_files());
};

// The full success path. The program named by --pid is still alive when the run begins, so the
// wait for it is exercised before the install.
TEST_F(RunUpdater, InstallsRestartsAndCleansUp) {
  packages_.serve("/r.zip", release_);
  // The launching desktop program is still running for a moment.
  fs::copy_file(PELMO_TEST_FAKE_APP, rig_.file("desktop"));
  // Runs 300 ms, so it is alive when the updater starts and exits by itself shortly after.
  const std::uint32_t desktop = rig_.start_program(rig_.file("desktop"), {"--run-ms=300"});
  ASSERT_NE(desktop, 0u);

  // The first recorded error is printed on failure; errors[0] is read only when the list is
  // non-empty.
  ASSERT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(release_), desktop)), 0)
      << (ui_.errors.empty() ? "" : ui_.errors[0]);
  // Reaps the ended helper so no zombie outlives the test.
  test::reap_child(desktop);
  EXPECT_TRUE(ui_.errors.empty());
  auto tree = snapshot_tree(rig_.install());
  // Both the new bytes and mode 0755 must be installed, so the desktop program stays executable.
  EXPECT_EQ(tree["pelmo_rip_gui"], (test::TreeFile{new_gui(), 0755}));
  EXPECT_EQ(tree["lang/en.json"].content, "{\"new\":true}");
  EXPECT_TRUE(restarted());
  // No updater workspace survives a successful run.
  EXPECT_TRUE(rig_.workspaces().empty());
  // checksum_verify is expected twice. The list is compared in full and in order, so any added or
  // reordered stage breaks this check.
  const std::vector<std::string> expected = {
      "updater_run_start", "download_start",  "download_redirect_resolution",
      "download_complete", "checksum_verify", "checksum_verify",
      "download_selected", "extract_start",   "extract_ok",
      "apply_start",       "apply_ok",        "restart_start",
      "restart_ok"};
  EXPECT_EQ(rig_.trace_stages(), expected);
  const std::vector<std::string> titles = {
      "Preparing update...",          "Connecting to update server...",
      "Downloading update...",        "Verifying update package...",
      "Extracting update package...", "Waiting for application to close...",
      "Installing update...",         "Restarting application..."};
  // The progress titles are compared in full order, including the wait for the launching program.
  EXPECT_EQ(ui_.titles, titles);
}

// Without a settings folder the run's record had no place; nothing is touched.
TEST_F(RunUpdater, WithoutASettingsFolderSaysSoAndInstallsNothing) {
  packages_.serve("/r.zip", release_);
  // A per-user folder named with the uid is made under the folder TMPDIR will point to. It must
  // still be empty afterwards, so the updater wrote nothing there.
  const test::TempFolder temp;
  const std::string per_user = temp.file("PELMO_RIP-" + std::to_string(::getuid()));
  fs::create_directory(per_user);
  fs::permissions(per_user, fs::perms::all);
  const auto before = snapshot_tree(rig_.install());
  {
    test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv tmp("TMPDIR", temp.path().string());
    EXPECT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(release_))), 2);
  }
  ASSERT_EQ(ui_.errors.size(), 1u);
  // Only the prefix is checked; the text after it depends on the environment.
  EXPECT_NE(ui_.errors[0].find("no settings folder: "), std::string::npos) << ui_.errors[0];
  // No scene was shown, so the run stopped before any progress window.
  EXPECT_TRUE(ui_.scenes.empty());
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  EXPECT_TRUE(rig_.workspaces().empty());
  EXPECT_TRUE(fs::is_empty(per_user));
}

// Every entry is nested under one top folder, yet pelmo_rip must land at the installation root.
// The primary's 503 must lead to the fallback.
TEST_F(RunUpdater, WrapperFolderPackageFromTheFallbackAfterAServerError) {
  test::PackageFiles wrapped;
  for (const auto &[name, data] : release_files()) {
    wrapped.emplace_back("pelmo-2.0/" + name, data);
  }
  const std::string package = test::build_package(wrapped);
  // A server error; a 404, by contrast, ends the run without the fallback (see
  // NotFoundEndsWithoutTheFallback).
  packages_.serve("/r.zip", "busy", 503);
  packages_.serve("/mirror.zip", package);
  ASSERT_EQ(run(arguments(packages_.url("/r.zip"), packages_.url("/mirror.zip"),
                          test::sha256_hex_of(package))),
            0);
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "cli v2");
  const std::vector<std::string> stages = rig_.trace_stages();
  // Stages are searched, not compared in full, so only the fallback path is pinned here.
  EXPECT_NE(std::find(stages.begin(), stages.end(), "download_primary_fail"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "download_fallback_ok"), stages.end());
  EXPECT_TRUE(restarted());
}

TEST_F(RunUpdater, ChecksumFailureOfThePrimaryTakesTheFallback) {
  // The primary serves a package other than the one whose hash is passed, so its checksum fails.
  // The mirror serves the matching release.
  packages_.serve("/r.zip", test::build_package({{"pelmo_rip_gui", "tampered"}}));
  packages_.serve("/mirror.zip", release_);
  ASSERT_EQ(run(arguments(packages_.url("/r.zip"), packages_.url("/mirror.zip"),
                          test::sha256_hex_of(release_))),
            0);
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip_gui")), new_gui());
  // A verification failure of the primary is shown as a progress title, not as an error.
  EXPECT_NE(std::find(ui_.titles.begin(), ui_.titles.end(), "Primary package failed verification."),
            ui_.titles.end());
}

// A 404 is final: the mirror is never requested, even though it would serve a valid package.
TEST_F(RunUpdater, NotFoundEndsWithoutTheFallback) {
  const auto before = snapshot_tree(rig_.install());
  packages_.serve("/mirror.zip", release_);
  EXPECT_EQ(run(arguments(packages_.url("/gone.zip"), packages_.url("/mirror.zip"),
                          test::sha256_hex_of(release_))),
            2);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0], "Update download failed: Update download HTTP status 404");
  // requests() holds every request this server received. A count of one means the mirror was never
  // asked.
  EXPECT_EQ(packages_.server.requests().size(), 1u);
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  EXPECT_TRUE(rig_.workspaces().empty()) << "a failed run removes its partial package";
  // The trace ends on the primary's failure, and the trace remains even though the workspace was
  // removed.
  EXPECT_EQ(rig_.trace_stages().back(), "download_primary_fail") << "its log stays";
}

// Workspace names carry a number, a process id, a start time and a suffix. The one whose process
// ended is removed; one owned by this live process and one whose name has no process id are kept.
TEST_F(RunUpdater, StartRemovesWorkspacesOfRunsThatNoLongerRun) {
  // A run that was killed: its process is gone, its partial package is still there.
  const pid_t dead = test::ended_process_id();
  const std::string killed = "tmp/pelmo_rip_updater_1_" + std::to_string(dead) + "_77_Abc123";
  rig_.write_file(killed + "/update_package.zip", "partial");
  rig_.write_file(killed + "/stage/pelmo_rip", "x");
  // A run in progress (this process) and one of an earlier release without an owner stay.
  const auto self = static_cast<std::uint32_t>(::getpid());
  // Uses this process's real start time so that both the pid and the start time match a live
  // process. value_or(0) gives 0 when the time cannot be read.
  const std::string running = "tmp/pelmo_rip_updater_2_" + std::to_string(self) + "_" +
                              std::to_string(platform::process_start_time(self).value_or(0)) +
                              "_Def456";
  rig_.write_file(running + "/update_package.zip", "partial");
  rig_.write_file("tmp/pelmo_rip_updater_3_Ghi789/update_package.zip", "partial");

  // The download itself fails with 404; the sweep at start has already run.
  EXPECT_EQ(run(arguments(packages_.url("/gone.zip"), "", test::sha256_hex_of(release_))), 2);
  std::vector<std::string> left = rig_.workspaces();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{rig_.file(running),
                                            rig_.file("tmp/pelmo_rip_updater_3_Ghi789")}));
  // Searched with its quotes so that a longer stage name containing the same word does not match.
  EXPECT_NE(rig_.trace_text().find("\"workspace_cleanup\""), std::string::npos);
}

// A journal in the replacing state makes the run restore the installation before it does anything
// else, even though its own download then fails.
TEST_F(RunUpdater, StartFinishesAnInterruptedInstallFirst) {
  const auto before = snapshot_tree(rig_.install());
  // What a kill during the copy pass leaves: one file replaced, one new, the journal, backups.
  UpdateJournal journal;
  journal.state = UpdateJournalState::replacing;
  // 0x7FFFFFF0 is 2147483632, the same number that appears in the leftover temporary's name below.
  journal.owner_pid = 0x7FFFFFF0;
  // pelmo_rip existed and gets a backup. lang/de.json did not exist, so recovery must remove it
  // rather than restore it.
  journal.files = {{"pelmo_rip", true, 0755}, {"lang/de.json", false, 0644}};
  ASSERT_TRUE(save_update_journal(rig_.install(), journal, real_file_ops()));
  fs::create_directories(update_backup_folder(rig_.install()));
  // The backup is the current pre-update file, so restoring it brings back the original content.
  fs::copy_file(rig_.install_file("pelmo_rip"),
                update_backup_folder(rig_.install()) + "/pelmo_rip");
  rig_.write_file("install/pelmo_rip", "new cli");
  rig_.write_file("install/lang/de.json", "new de");
  rig_.write_file("install/pelmo_rip_gui.pelmo_update_tmp_2147483632_9_1_0", "partial");

  EXPECT_EQ(run(arguments(packages_.url("/gone.zip"), "", test::sha256_hex_of(release_))), 2);
  // Equality with the first snapshot shows the replaced file restored, the new file removed, and
  // the temporary, journal and backup folder all gone.
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  const std::vector<std::string> stages = rig_.trace_stages();
  ASSERT_GE(stages.size(), 2u);
  // Recovery is traced before the run's own start stage.
  EXPECT_EQ(stages[0], "update_recovery");
  EXPECT_EQ(stages[1], "updater_run_start");
}

// Every case runs against the same installation. Each must end with 2 and exactly its own message,
// and the tree is compared once after all of them.
TEST_F(RunUpdater, FailuresEndWithExitCodeTwoAndTheirMessage) {
  const std::string not_zip = "plain text";
  packages_.serve("/r.zip", release_);
  // Plain text whose hash is passed as the checksum, so the format check, not the checksum, must
  // stop the run.
  packages_.serve("/r?format=zip", not_zip);
  packages_.serve("/bad.zip", test::build_package({{"readme.txt", "x"}}));
  packages_.serve("/busy.zip", "busy", 503);
  test::PackageFiles escaping = release_files();
  // This entry climbs two levels out of lang/ and would land beside the installation. The last
  // assertion checks that no x.json appeared there.
  escaping.emplace_back("lang/../../x.json", "{}");
  const std::string escape = test::build_package(escaping);
  packages_.serve("/escape.zip", escape);
  const auto before = snapshot_tree(rig_.install());
  const std::string sha = test::sha256_hex_of(release_);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The cases are, in order: a wrong checksum, a URL that is not a .zip, a zip missing its
  // required files, an unsupported restart option, missing download options, a declared size one
  // byte short, a non-numeric size, a fallback equal to the busy primary, and an escaping entry.
  const Case cases[] = {
      {arguments(packages_.url("/r.zip"), "", test::sha256_hex_of("other")),
       "Update checksum validation failed: Downloaded package checksum mismatch."},
      {arguments(packages_.url("/r?format=zip"), "", test::sha256_hex_of(not_zip)),
       "Unsupported update package format. Only .zip packages are supported."},
      {arguments(packages_.url("/bad.zip"), "",
                 test::sha256_hex_of(test::build_package({{"readme.txt", "x"}}))),
       "Update package contract validation failed: Update package layout mismatch. Required "
       "files are missing: pelmo_rip_gui, pelmo_rip."},
      {[&] {
         // Adds one option to otherwise valid arguments, so only that option can cause the
         // failure.
         auto args = arguments(packages_.url("/r.zip"), "", sha);
         args.push_back("--restart-args=-x");
         return args;
       }(),
       "Updater restart arguments are not supported."},
      {{"pelmo_updater", "--pid=7"}, "Update payload is incomplete."},
      {[&] {
         auto args = arguments(packages_.url("/r.zip"), "", sha);
         // One byte less than the package, so the download goes past the declared size by exactly
         // one byte.
         args.push_back("--size-bytes=" + std::to_string(release_.size() - 1));
         return args;
       }(),
       "Update download failed: Update package is larger than its declared size of " +
           std::to_string(release_.size() - 1) + " bytes"},
      {[&] {
         // A size with a trailing non-digit is rejected as a whole, not read as 12.
         auto args = arguments(packages_.url("/r.zip"), "", sha);
         args.push_back("--size-bytes=12x");
         return args;
       }(),
       "Update package size must be a whole number of bytes: 12x"},
      // A fallback equal to the primary is never tried.
      {arguments(packages_.url("/busy.zip"), packages_.url("/busy.zip"), sha),
       "Update download failed: Update download HTTP status 503"},
      {arguments(packages_.url("/escape.zip"), "", test::sha256_hex_of(escape)),
       "Cannot extract update package: Update package entry would land outside the "
       "installation folder: 'lang/../../x.json'."},
  };
  for (const Case &c : cases) {
    // Cleared for each case, so the size check counts only this run's messages.
    ui_.errors.clear();
    EXPECT_EQ(run(c.args), 2) << c.message;
    ASSERT_EQ(ui_.errors.size(), 1u) << c.message;
    EXPECT_EQ(ui_.errors[0], c.message);
  }
  // After all the cases, not one installed file has changed.
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  EXPECT_FALSE(fs::exists(rig_.file("x.json")));
}

// The desktop program runs for 20 s while the exit timeout is 300 ms, so the wait fails and
// nothing is installed.
TEST_F(RunUpdater, DesktopProgramThatDoesNotExitLeavesTheInstallationAlone) {
  packages_.serve("/r.zip", release_);
  const auto before = snapshot_tree(rig_.install());
  fs::copy_file(PELMO_TEST_FAKE_APP, rig_.file("desktop"));
  const std::uint32_t desktop = rig_.start_program(rig_.file("desktop"), {"--run-ms=20000"});
  // run() reads the config, so the shorter timeout must be set before the run.
  rig_.config().main_exit_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(release_), desktop)), 2);
  ::kill(static_cast<pid_t>(desktop), SIGKILL);
  test::reap_child(desktop);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0], "Timed out waiting for main process to exit.");
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  EXPECT_EQ(rig_.trace_stages().back(), "apply_wait_main_process_fail");
}

// The rename onto release_notes.json fails with EIO. The tree matching the first snapshot shows
// that files already replaced were rolled back.
TEST_F(RunUpdater, FailedReplaceRollsBackAndOffersTheDownloadLink) {
  packages_.serve("/r.zip", release_);
  const auto before = snapshot_tree(rig_.install());
  test::FaultyFileOps ops;
  ops.fault = [&](const std::string &op, const std::string &, const std::string &target) {
    // Only a rename whose target is that installed file fails; returning 0 lets every other
    // operation go ahead.
    return op == "rename" && target == rig_.install_file("release_notes.json") ? EIO : 0;
  };
  rig_.config().file_ops = &ops;
  EXPECT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(release_))), 2);
  EXPECT_EQ(snapshot_tree(rig_.install()), before);
  // The failure goes to apply_failures, not errors, and carries the download URL.
  ASSERT_EQ(ui_.apply_failures.size(), 1u);
  EXPECT_NE(ui_.apply_failures[0].find("Cannot apply update safely: apply update copy failed: "),
            std::string::npos);
  EXPECT_NE(ui_.apply_failures[0].find(packages_.url("/r.zip")), std::string::npos);
  EXPECT_EQ(rig_.trace_stages().back(), "apply_fail");
  // Nothing was restarted after the failed apply.
  EXPECT_TRUE(rig_.recorded().empty()) << "nothing was started";
}

// Every removal of a run's files was unchecked: what stays is named in the trace, after a
// success and after a failure alike.
TEST_F(RunUpdater, FilesThatCannotBeRemovedAreNamedInTheTrace) {
  packages_.serve("/r.zip", release_);
  test::FaultyFileOps ops;
  std::function<bool(const fs::path &)> refuse = [](const fs::path &path) {
    // rfind at position 0 is a prefix test, so this is true only for a workspace folder itself.
    return path.filename().string().rfind("pelmo_rip_updater_", 0) == 0; // the workspace
  };
  std::vector<std::string> refused;
  // Records each refused path and fails it with EBUSY. Every other operation and path gets 0.
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    if (op == "remove_tree" && refuse(path)) {
      refused.push_back(path);
      return EBUSY;
    }
    return 0;
  };
  rig_.config().file_ops = &ops;
  // Parses the trace as one JSON object per line and keeps the cleanup_fail events. It rereads the
  // whole trace on each call, so earlier runs' events come first.
  const auto cleanup_events = [this] {
    std::vector<nlohmann::json> events;
    std::istringstream in(rig_.trace_text());
    for (std::string line; std::getline(in, line);) {
      nlohmann::json event = nlohmann::json::parse(line);
      if (event.at("stage") == "cleanup_fail") {
        events.push_back(std::move(event));
      }
    }
    return events;
  };

  ASSERT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(release_))), 0);
  EXPECT_TRUE(restarted());
  std::vector<nlohmann::json> events = cleanup_events();
  ASSERT_FALSE(refused.empty());
  ASSERT_FALSE(events.empty());
  // The last event of the successful run names the last refused workspace along with EBUSY's
  // standard message.
  const nlohmann::json &after_success = events.back();
  EXPECT_EQ(after_success.at("what"), "workspace");
  EXPECT_EQ(after_success.at("path"), refused.back());
  EXPECT_EQ(after_success.at("error"), std::generic_category().message(EBUSY));
  // The refused workspace is still there, and it is the only one.
  ASSERT_EQ(rig_.workspaces().size(), 1u); // it stays for the sweep of ended runs

  // A failed run: its package and staging folders stay, each named.
  refuse = [](const fs::path &path) {
    return path.parent_path().filename().string().rfind("pelmo_rip_updater_", 0) == 0;
  };
  refused.clear();
  // Events before this index belong to the first run.
  const std::size_t before = events.size();
  packages_.serve("/bad.zip", "not a package");
  // Not a zip, but with a matching checksum, so the run fails after the download and then tries to
  // remove its files.
  EXPECT_EQ(run(arguments(packages_.url("/bad.zip"), "", test::sha256_hex_of("not a package"))), 2);
  events = cleanup_events();
  std::vector<std::string> named;
  for (std::size_t i = before; i < events.size(); ++i) {
    named.push_back(events[i].at("what").get<std::string>());
  }
  EXPECT_NE(std::find(named.begin(), named.end(), "package"), named.end());
  // There is one cleanup_fail event for each refused removal.
  EXPECT_EQ(named.size(), refused.size());
}

// A running copy of the installed CLI waits until it has written its ready file. The updater must
// make it exit, shown by reaping it, and then replace pelmo_rip.
TEST_F(RunUpdater, RunningCopyOfTheProgramIsAskedToClose) {
  packages_.serve("/r.zip", release_);
  const std::string ready = rig_.file("ready");
  const std::uint32_t cli =
      rig_.start_program(rig_.install_file("pelmo_rip"), {"--run-ms=20000", "--ready=" + ready});
  ASSERT_TRUE(rig_.wait_ready(ready));
  ASSERT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(release_))), 0);
  EXPECT_TRUE(test::reap_child(cli));
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "cli v2");
}

// With no options, the updater first asks the desktop program over its command socket, then starts
// it when there is no listener, and fails when no desktop program sits beside it.
TEST_F(RunUpdater, WithoutOptionsAsksTheRunningDesktopProgramThenStartsIt) {
  // The desktop program listens on its socket: it is asked to show the update status.
  platform::CommandSocketServer socket;
  const std::string path = rig_.file("gui.sock");
  ASSERT_EQ(socket.open(path), platform::CommandSocketServer::OpenResult::Listening);
  rig_.config().command_socket = path;
  std::string received;
  // Serves up to 300 times, 10 ms apart, and stops once a line has arrived.
  std::thread serve([&] {
    for (int i = 0; i < 300 && received.empty(); ++i) {
      socket.serve_one([&](const std::string &line) {
        received = line;
        return true;
      });
      ::usleep(10000);
    }
  });
  EXPECT_EQ(run({"pelmo_updater"}), 0);
  serve.join();
  // The received line is compared exactly.
  EXPECT_EQ(received, "command 210");
  // Closed so that the next run finds no listener.
  socket.close();

  // No socket: the desktop program beside the updater is started with the status switch.
  rig_.config().own_executable = rig_.install_file("pelmo_updater");
  rig_.write_file("install/pelmo_updater", "x");
  EXPECT_EQ(run({"pelmo_updater"}), 0);
  bool started = false;
  // Polls the recorded starts for the status switch, with the same budget as restarted().
  for (int i = 0; i < 300 && !started; ++i) {
    for (const std::string &line : rig_.recorded()) {
      started = started || line == "pelmo_rip_gui --show-update-status";
    }
    ::usleep(10000);
  }
  EXPECT_TRUE(started);

  // A folder holding only the updater, with no pelmo_rip_gui beside it, so the run ends with 2.
  rig_.config().own_executable = rig_.file("lonely/pelmo_updater");
  rig_.write_file("lonely/pelmo_updater", "x");
  EXPECT_EQ(run({"pelmo_updater"}), 2);
  ASSERT_FALSE(ui_.errors.empty());
  EXPECT_EQ(ui_.errors.back(),
            "PELMO RIP Updater is launched automatically by VANTOR PELMO RIP.\n\nCannot find "
            "pelmo_rip_gui next to the updater. Please open VANTOR PELMO RIP and use Settings > "
            "Update.");
}

// Without a settings folder it logged one ERROR, showed nothing and ended with 0, and the
// desktop program it started ended at once, unseen.
TEST_F(RunUpdater, WithoutOptionsOrASettingsFolderItSaysSoAndEnds) {
  // A regular file is given as the configuration home, so creating the settings folder under it
  // fails with 'Not a directory'.
  const std::string file = rig_.write_file("not_a_folder", "x");
  test::ScopedEnv config("XDG_CONFIG_HOME", file);
  rig_.config().own_executable = rig_.install_file("pelmo_updater");
  rig_.write_file("install/pelmo_updater", "x");
  EXPECT_EQ(run({"pelmo_updater"}), 2);
  ASSERT_EQ(ui_.errors.size(), 1u);
  // The expected message embeds the file's path, so it is built from that path.
  EXPECT_EQ(ui_.errors[0], "PELMO RIP Updater is launched automatically by VANTOR PELMO RIP.\n\n"
                           "VANTOR PELMO RIP cannot start: no settings folder: cannot create '" +
                               file + "/PELMO_RIP': Not a directory.");
  // No desktop program was started.
  EXPECT_TRUE(rig_.recorded().empty());
}

// The installed desktop program is not a program, so the restart fails after the files are in
// place. The new CLI stays installed and the workspace is still removed.
TEST_F(RunUpdater, RestartFailureKeepsTheInstalledRelease) {
  // A desktop program that cannot be started (not a program at all).
  test::PackageFiles files = release_files();
  // files[0] is pelmo_rip_gui, per release_files' order.
  files[0].second = "not a program";
  const std::string package = test::build_package(files);
  packages_.serve("/r.zip", package);
  EXPECT_EQ(run(arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(package))), 2);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0], "Cannot restart application after update.");
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "cli v2");
  EXPECT_TRUE(rig_.workspaces().empty());
  EXPECT_EQ(rig_.trace_stages().back(), "restart_fail");
}

// Names in the installation that an install or its recovery made, other than the set-aside ones.
std::vector<std::string> install_leftovers(const std::string &install) {
  std::vector<std::string> left;
  for (const auto &entry : fs::recursive_directory_iterator(install)) {
    const std::string name = entry.path().filename().string();
    // continue does not stop the recursive iterator from descending into such a folder, so that
    // folder's contents are still checked by name.
    if (name.find(".unusable-") != std::string::npos) {
      continue;
    }
    if (name == kUpdateJournalName || name == kUpdateBackupFolderName ||
        name == kStagedUpdaterName || name.find(kUpdateTempMarker) != std::string::npos) {
      left.push_back(entry.path().string());
    }
  }
  return left;
}

// Files whose name starts with `prefix` directly in `folder`.
std::vector<std::string> named_like(const std::string &folder, const std::string &prefix) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Five unusable journals. For each one, the run must set the journal aside under a stamped name,
// install every release file and leave no other update artifacts.
TEST_F(RunUpdater, UnusableJournalIsSetAsideAndTheUpdateInstallsEveryFile) {
  packages_.serve("/r.zip", release_);
  // A journal that would otherwise be valid; 493 and 420 are 0755 and 0644 written in decimal.
  const std::string valid = [] {
    nlohmann::json files = nlohmann::json::array();
    files.push_back({{"path", "pelmo_rip"}, {"existed", true}, {"mode", 493}});
    files.push_back({{"path", "lang/en.json"}, {"existed", true}, {"mode", 420}});
    return nlohmann::json{{"state", "replacing"},
                          {"owner_pid", 0x7FFFFFF0},
                          {"owner_start", 0},
                          {"backup_folder", "pelmo_update_backup"},
                          {"files", files}}
        .dump(1);
  }();
  std::string unknown_state = valid;
  // Replaces the 9-character state value in place with an unknown one, so the text stays valid
  // JSON.
  unknown_state.replace(unknown_state.find("replacing"), 9, "halfway");
  struct Case {
    std::string name;
    std::string journal;
    bool with_backups; // a backup folder beside it, which is kept with the journal
  };
  // The garbage case passes its length explicitly so that the embedded zero byte is kept. The
  // backups deleted case keeps a valid journal but has no backup folder.
  const Case cases[] = {
      {"truncated", valid.substr(0, valid.size() / 2), true},
      {"empty", "", false},
      {"garbage", std::string("\x00\x01garbage\xff", 11), true},
      {"unknown state", unknown_state, true},
      {"backups deleted", valid, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own rig and UI, so the cases never share an installation; only the
    // fixture's server is reused.
    UpdaterRig rig;
    RecordingUi ui;
    // A kill during the copy pass: one file already new, a temporary of the dead writer.
    rig.write_file("install/pelmo_rip", "cli v2");
    rig.write_file("install/pelmo_rip_gui.pelmo_update_tmp_2147483632_9_1_0", "partial");
    // The journal is written exactly as given, including the empty case.
    rig.write_file("install/pelmo_update_journal.json", c.journal);
    if (c.with_backups) {
      rig.write_file("install/pelmo_update_backup/lang/en.json", "{\"old\":true}");
    }
    const std::vector<std::string> args = {
        "pelmo_updater", "--download-url=" + packages_.url("/r.zip"),
        "--sha256=" + test::sha256_hex_of(release_), "--target-dir=" + rig.install(),
        "--restart-exe=" + rig.install_file("pelmo_rip_gui")};

    // run_updater is called directly because the fixture's run() is bound to rig_ and ui_.
    ASSERT_EQ(run_updater(args, &ui, rig.config()), 0) << (ui.errors.empty() ? "" : ui.errors[0]);
    EXPECT_TRUE(ui.errors.empty());
    auto tree = snapshot_tree(rig.install());
    for (const auto &[name, content] : release_files()) {
      EXPECT_EQ(tree[name].content, content) << name;
    }
    // An empty list shows that no journal, backup folder, staged updater or temporary remains
    // under its normal name.
    EXPECT_EQ(install_leftovers(rig.install()), std::vector<std::string>{});
    EXPECT_TRUE(rig.workspaces().empty());
    // The journal is kept as it was under a dated name, its backups beside it.
    const std::vector<std::string> kept =
        named_like(rig.install(), "pelmo_update_journal.unusable-");
    ASSERT_EQ(kept.size(), 1u);
    // Only the length of the stamped name is pinned, against a sample name; the stamp's digits are
    // not checked.
    EXPECT_EQ(kept[0].size(),
              std::string("pelmo_update_journal.unusable-20260101-000000.json").size());
    EXPECT_EQ(test::read_whole_file(rig.install_file(kept[0])), c.journal);
    // Takes the 25 characters after the journal's base name, that is '.unusable-' and its stamp,
    // so the backup folder is expected to carry the same suffix.
    const std::string stamp = kept[0].substr(std::string("pelmo_update_journal").size(), 25);
    if (c.with_backups) {
      EXPECT_EQ(named_like(rig.install(), "pelmo_update_backup."),
                std::vector<std::string>{"pelmo_update_backup" + stamp});
    }
    const std::string trace = rig.trace_text();
    // The set_aside outcome is searched for in the raw trace text.
    EXPECT_NE(trace.find("\"outcome\":\"set_aside\""), std::string::npos) << trace;
    // wait_for polls until the restarted program is recorded.
    EXPECT_TRUE(test::wait_for([&rig] {
      const std::vector<std::string> lines = rig.recorded();
      return std::find(lines.begin(), lines.end(), "pelmo_rip_gui") != lines.end();
    }));
  }
}

// A leftover pelmo_updater.next is kept while a live workspace exists, and is removed once none
// does.
TEST_F(RunUpdater, StartRemovesAStaleStagedUpdaterUnlessAnotherRunIsLive) {
  // A self-update killed after staging its new updater.
  rig_.write_file("install/pelmo_updater.next", "updater v2");
  // Another updater that still runs (this process) may be about to use it.
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::string live = "tmp/pelmo_rip_updater_2_" + std::to_string(self) + "_" +
                           std::to_string(platform::process_start_time(self).value_or(0)) +
                           "_Def456";
  // A workspace named with this process's pid and start time, so the first run sees another live
  // run.
  rig_.write_file(live + "/update_package.zip", "partial");
  EXPECT_EQ(run(arguments(packages_.url("/gone.zip"), "", test::sha256_hex_of(release_))), 2);
  EXPECT_TRUE(fs::exists(rig_.install_file("pelmo_updater.next")));

  // With the live workspace gone, no other run remains, so the second run deletes the staged file
  // and traces it.
  fs::remove_all(rig_.file(live));
  EXPECT_EQ(run(arguments(packages_.url("/gone.zip"), "", test::sha256_hex_of(release_))), 2);
  EXPECT_FALSE(fs::exists(rig_.install_file("pelmo_updater.next")));
  EXPECT_NE(rig_.trace_text().find("\"staged_updater_cleanup\""), std::string::npos);
}

// Help and unknown options end before any work. Help goes to stdout with 0, even after an unknown
// option; unknown options go to stderr with 2. Neither shows any UI.
TEST(UpdaterOptions, HelpAndUnknownOptionsEndBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_start;
    std::string err_start;
  };
  // '--pid 7' shows that a value must be joined with '=': '--pid' alone is unknown. A bare word is
  // rejected as well.
  const Case cases[] = {
      {{"pelmo_updater", "--help"}, 0, "Usage: pelmo_updater", ""},
      {{"pelmo_updater", "--pid=1", "-h"}, 0, "Usage: pelmo_updater", ""},
      {{"pelmo_updater", "--foo", "--help"}, 0, "Usage: pelmo_updater", ""},
      {{"pelmo_updater", "--foo"}, 2, "", "pelmo_updater: unknown option --foo\nUsage: "},
      {{"pelmo_updater", "--pid", "7"}, 2, "", "pelmo_updater: unknown option --pid\nUsage: "},
      {{"pelmo_updater", "--pid=7", "extra"}, 2, "", "pelmo_updater: unknown option extra\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    test::RecordingUi ui;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_updater(c.args, &ui), c.code);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind at 0 returns 0 only when the text starts with the expected prefix, and an empty prefix
    // always matches.
    EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
    EXPECT_EQ(err.rfind(c.err_start, 0), 0u) << err;
    // The other stream must be empty: nothing on stderr for help, and nothing on stdout for
    // errors.
    EXPECT_EQ(c.code == 0 ? err : out, "");
    // No box, no progress window.
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.scenes.empty());
  }
}

// --print-app-version-json prints one JSON line and ends with 0, even with an unknown option after
// it.
TEST(UpdaterOptions, VersionJsonWinsOverEveryOtherOption) {
  test::RecordingUi ui;
  ::testing::internal::CaptureStdout();
  const int code =
      run_updater({"pelmo_updater", "--pid=1", "--print-app-version-json", "--x"}, &ui);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.rfind("{\"version\":", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(ui.errors.empty());
}

// read_option_value returns the text after 'key='. It returns an empty string for the bare key and
// for an option that only shares a prefix with the key. Spaces in the value are kept.
TEST(UpdaterOptions, ReadOnlyKeyEqualsValue) {
  EXPECT_EQ(read_option_value("--pid=42", "--pid"), "42");
  EXPECT_EQ(read_option_value("--pid", "--pid"), "");
  EXPECT_EQ(read_option_value("--pidx=1", "--pid"), "");
  EXPECT_EQ(read_option_value("--target-dir=/a b", "--target-dir"), "/a b");
}

// The real program, installed in the fake installation, replaces its own file and restarts.
TEST_F(RunUpdater, InstalledUpdaterReplacesItself) {
  const std::string program = test::read_whole_file(PELMO_TEST_UPDATER_PROGRAM);
  rig_.write_file("install/pelmo_updater", program);
  fs::permissions(rig_.install_file("pelmo_updater"), static_cast<fs::perms>(0755));
  test::PackageFiles files = release_files();
  files.emplace_back("pelmo_updater", "updater v2");
  const std::string package = test::build_package(files);
  packages_.serve("/r.zip", package);

  // These variables are inherited by the child and name the test CA file and the local host.
  // TMPDIR keeps the child's workspace inside the rig.
  test::ScopedEnv ca("PELMO_UPDATER_TEST_CA", test::TestPki::instance().ca_file());
  test::ScopedEnv hosts("PELMO_UPDATER_TEST_HOSTS", "127.0.0.1");
  test::ScopedEnv tmp("TMPDIR", rig_.temp());
  std::vector<std::string> args =
      arguments(packages_.url("/r.zip"), "", test::sha256_hex_of(package));
  // argv[0] becomes the installed copy, and start_program runs it with the remaining arguments.
  args[0] = rig_.install_file("pelmo_updater");
  const std::uint32_t pid = rig_.start_program(args[0], {args.begin() + 1, args.end()});
  ASSERT_NE(pid, 0u);
  int status = -1;
  // waitpid blocks until the child ends. The child must exit normally with 0; otherwise the trace
  // is printed.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << rig_.trace_text();
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_updater")), "updater v2");
  // No staged updater file remains after the replacement.
  EXPECT_FALSE(fs::exists(rig_.install_file("pelmo_updater.next")));
  EXPECT_EQ(test::read_whole_file(rig_.install_file("pelmo_rip")), "cli v2");
  EXPECT_TRUE(restarted());
  EXPECT_TRUE(rig_.workspaces().empty());
}

} // namespace
} // namespace pelmo
