/*
 * Tests the lock probe and the unlock step that runs before installed files are replaced, using
 * real child processes started from the rig's installation folder. Each test starts the fake
 * program through run(), which waits for the program's ready file, so the program is running and
 * holds its own file before the probe looks. TearDown then kills and reaps every child that was
 * started. The tests cover finding the owner, asking it to close, force closing it from the
 * progress window, never forcing without a window, and leaving alone a holder whose program lives
 * outside the installation. A last test checks the owner text and the refusals of
 * force_close_process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "updater/lock_probe.h"
#include "updater/progress_window.h"
#include "updater/staged_apply.h"
#include "updater_rig.h"

namespace fs = std::filesystem;

namespace pelmo {
namespace {

using test::RecordingUi;
using test::UpdaterRig;

class LockProbe : public ::testing::Test {
protected:
  // Runs after every test, passed or failed, so children started with --ignore-term and a run time
  // of up to 60 s do not outlive the test. SIGKILL is sent even to children the test already saw
  // exit, before each is reaped.
  void TearDown() override {
    for (const std::uint32_t pid : started_) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      test::reap_child(pid);
    }
  }
  // A running copy of an installed program, set up when this returns.
  std::uint32_t run(const std::string &program, std::vector<std::string> arguments) {
    // The ready file is numbered by how many programs were started before it: ready_0 for the
    // first, ready_1 for a second, so two programs in one test never share a file.
    const std::string ready = rig_.file("ready_" + std::to_string(started_.size()));
    arguments.push_back("--ready=" + ready);
    const std::uint32_t pid = rig_.start_program(program, arguments);
    EXPECT_NE(pid, 0u);
    // These are EXPECT, not ASSERT, so the pid is still recorded for TearDown even when the start
    // or the wait fails.
    EXPECT_TRUE(rig_.wait_ready(ready));
    started_.push_back(pid);
    return pid;
  }

  UpdaterRig rig_;
  std::vector<std::uint32_t> started_;
};

TEST_F(LockProbe, FindsTheProgramRunningFromTheInstallation) {
  const std::uint32_t pid = run(rig_.install_file("pelmo_rip"), {"--run-ms=20000"});
  LockProbeResult probe;
  // With no main process (pid 0), the fake program holding its own file counts as an outside
  // owner.
  EXPECT_FALSE(probe_file_lock(rig_.install_file("pelmo_rip"), 0, probe));
  ASSERT_EQ(probe.owners.size(), 1u);
  EXPECT_EQ(probe.owners[0].pid, pid);
  EXPECT_EQ(probe.owners[0].name, "pelmo_rip");
  EXPECT_EQ(probe.reason, "external_process_lock");
  // The owner is closable because its program lies inside the installation folder.
  EXPECT_EQ(select_closable_owner_pids(probe, rig_.install()), std::vector<std::uint32_t>{pid});

  // Naming the same pid as the main process changes the reason, and the owner is then flagged
  // main_tree in the failure text.
  EXPECT_FALSE(probe_file_lock(rig_.install_file("pelmo_rip"), pid, probe));
  EXPECT_EQ(probe.reason, "main_process_tree_still_alive");
  EXPECT_NE(format_lock_probe_failure("t", probe, 12)
                .find(", attempts=12, owners=[pid=" + std::to_string(pid) +
                      ",name='pelmo_rip',main_tree=true]"),
            std::string::npos);

  // A file nobody holds and a file that does not exist both probe as free.
  EXPECT_TRUE(probe_file_lock(rig_.install_file("lang/en.json"), 0, probe)) << "not in use";
  EXPECT_TRUE(probe_file_lock(rig_.install_file("missing"), 0, probe));
}

TEST_F(LockProbe, AskedProgramClosesOnTermination) {
  const std::uint32_t pid = run(rig_.install_file("pelmo_rip_gui"), {"--run-ms=20000"});
  RecordingUi ui;
  UpdaterProgressWindow window(&ui);
  std::string error;
  // The window's UI never clicks here, so the request to close is enough: the fake program keeps
  // the default SIGTERM action and ends.
  ASSERT_TRUE(ensure_targets_unlocked(rig_.install_file("pelmo_rip_gui"), rig_.install(), 0,
                                      &window, &error, rig_.config()))
      << error;
  EXPECT_TRUE(test::reap_child(pid));
  EXPECT_NE(rig_.trace_text().find("\"apply_request_close_locking_pelmo_process\""),
            std::string::npos);
  EXPECT_FALSE(window.state().force_close_available) << "button hidden once free";
}

// The program ignores SIGTERM, so only the force close clicked through the window frees the file,
// and the trace records one terminated process.
TEST_F(LockProbe, ProgramIgnoringTerminationIsForceClosedFromTheWindow) {
  const std::uint32_t pid =
      run(rig_.install_file("pelmo_rip_gui"), {"--run-ms=60000", "--ignore-term"});
  RecordingUi ui;
  ui.click_force_close = true;
  UpdaterProgressWindow window(&ui);
  std::string error;
  ASSERT_TRUE(ensure_targets_unlocked(rig_.install_file("pelmo_rip_gui"), rig_.install(), 0,
                                      &window, &error, rig_.config()))
      << error;
  EXPECT_FALSE(test::process_alive(pid));
  const std::string trace = rig_.trace_text();
  EXPECT_NE(trace.find("\"apply_force_close_locking_pelmo_process\""), std::string::npos);
  EXPECT_NE(trace.find("\"terminated\":\"1\""), std::string::npos);
}

TEST_F(LockProbe, WithoutWindowIgnoringProgramIsNeverForced) {
  const std::uint32_t pid =
      run(rig_.install_file("pelmo_rip_gui"), {"--run-ms=60000", "--ignore-term"});
  std::string error;
  EXPECT_FALSE(ensure_targets_unlocked(rig_.install_file("pelmo_rip_gui"), rig_.install(), 0,
                                       nullptr, &error, rig_.config()));
  EXPECT_TRUE(test::process_alive(pid));
  EXPECT_NE(error.find("pre-apply lock probe failed: target='" +
                       rig_.install_file("pelmo_rip_gui") + "', reason=external_process_lock"),
            std::string::npos)
      << error;
  // Without a window there is no button, so the probe gives up after four attempts under the rig's
  // configuration and the program stays alive.
  EXPECT_NE(error.find(", attempts=4,"), std::string::npos) << error;
}

TEST_F(LockProbe, HolderFromAnotherFolderIsLeftAlone) {
  // A copy of the console program run from elsewhere holds a library of the installation open.
  rig_.write_file("install/libpdfium.so", "library");
  rig_.write_file("elsewhere/pelmo_rip", rig_.fake_app_bytes());
  // Mode 0755 lets the copied fake program be executed.
  fs::permissions(rig_.file("elsewhere/pelmo_rip"), static_cast<fs::perms>(0755));
  const std::uint32_t pid = run(rig_.file("elsewhere/pelmo_rip"),
                                {"--run-ms=20000", "--hold=" + rig_.install_file("libpdfium.so")});
  RecordingUi ui;
  ui.click_force_close = true;
  UpdaterProgressWindow window(&ui);
  std::string error;
  // Even with a click armed, the holder runs from another folder, so it is never asked to close
  // and the unlock fails.
  EXPECT_FALSE(ensure_targets_unlocked(rig_.install_file("libpdfium.so"), rig_.install(), 0,
                                       &window, &error, rig_.config()));
  EXPECT_TRUE(test::process_alive(pid));
  EXPECT_NE(error.find("reason=external_process_lock"), std::string::npos) << error;
  EXPECT_EQ(rig_.trace_text().find("close_locking"), std::string::npos) << "never asked";
}

TEST(LockProbeTexts, OwnersAndRefusals) {
  EXPECT_EQ(format_lock_owners({}), "none");
  LockOwner a;
  a.pid = 7;
  a.name = "pelmo_rip";
  LockOwner b;
  b.pid = 9;
  b.main_tree = true;
  // The name part is left out when it is empty, and main_tree appears only when it is true.
  EXPECT_EQ(format_lock_owners({a, b}), "pid=7,name='pelmo_rip'; pid=9,main_tree=true");
  std::string error;
  EXPECT_FALSE(force_close_process(0, &error));
  EXPECT_EQ(error, "Refusing to terminate invalid updater process id.");
  // Process id 0 and the updater's own pid are both refused.
  EXPECT_FALSE(force_close_process(static_cast<std::uint32_t>(::getpid()), &error));
}

} // namespace
} // namespace pelmo
