/*
 * Tests the cleanup of temporary folders left by update runs. Launch folders carry a sequence
 * number, a process id and a suffix; workspaces also carry the process start time, so a live id
 * reused by another process is told apart by a differing start time. Folders without a process id
 * are judged by age: a launch folder is kept at six days and removed at eight, a workspace removed
 * at two. The sweep spares plain files and the caller's own launch folder, the program-start sweep
 * logs its counts, and a finished updater removes only the launch folder it ran from.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/process_files.h"
#include "support/child_holder.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "update/update_leftovers.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Sorted so the listing compares with an expected list whatever order the directory yields.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateLeftovers, OneSweepRemovesTheLaunchFoldersAndWorkspacesOfEndedRuns) {
  test::TempFolder folder;
  const std::string temp = folder.file("tmp");
  // Used as the id of a run whose process has ended.
  const std::string dead = std::to_string(test::ended_process_id());
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::string me = std::to_string(self);
  // This process's start time as text, or "0" if it is unavailable; a workspace carrying it and
  // this pid counts as live.
  const std::string my_start = std::to_string(platform::process_start_time(self).value_or(0));
  const auto days_ago = [](int days) {
    return fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
  };
  struct Entry {
    std::string name;
    bool stays;
    // A nonzero age back-dates the folder's modification time by that many days.
    int age_days = 0;
  };
  // Expected removals: launch folders for the ended pid and the eight-day-old one, workspaces for
  // the ended pid, the mismatched start time and the two-day-old one; the workspace matching this
  // process is the single live one.
  const Entry entries[] = {
      {"pelmo_updater_launch_1_" + dead + "_Abc123", false},
      {"pelmo_updater_launch_2_" + me + "_Abc123", true},
      {"pelmo_updater_launch_unnamed", true, 6},
      {"pelmo_updater_launch_old", false, 8},
      {"pelmo_updater_launch_3_" + me + "_kept", true}, // the caller's own
      {"pelmo_rip_updater_1_" + dead + "_5_Abc123", false},
      {"pelmo_rip_updater_2_" + me + "_" + my_start + "_Abc123", true},
      {"pelmo_rip_updater_3_" + me + "_1" + my_start + "_Abc123", false}, // a reused id
      {"pelmo_rip_updater_4_Abc123", true},                               // earlier release
      {"pelmo_rip_updater_5_Def456", false, 2},
      {"other_folder", true},
  };
  for (const Entry &entry : entries) {
    // Writing the file inside creates the folder; the age is set afterwards because the write
    // would refresh the folder's time.
    folder.write_file("tmp/" + entry.name + "/pelmo_updater", "x");
    if (entry.age_days > 0) {
      fs::last_write_time(temp + "/" + entry.name, days_ago(entry.age_days));
    }
  }
  // A plain file with the workspace prefix must survive the sweep.
  folder.write_file("tmp/pelmo_rip_updater_file", "a file, not a folder");

  const UpdateLeftovers left =
      remove_ended_update_folders(temp, temp + "/pelmo_updater_launch_3_" + me + "_kept");
  EXPECT_EQ(left.launch_folders_removed, 2);
  EXPECT_EQ(left.workspaces_removed, 3);
  EXPECT_EQ(left.live_workspaces, 1);
  EXPECT_TRUE(left.errors.empty());
  std::vector<std::string> expected = {"pelmo_rip_updater_file"};
  for (const Entry &entry : entries) {
    if (entry.stays) {
      expected.push_back(entry.name);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(temp), expected);
}

TEST(UpdateLeftovers, ProgramStartSweepLogsWhatItRemoved) {
  test::TempFolder folder;
  // The sweep takes no folder argument, so TMPDIR points it at the test folder.
  test::ScopedEnv tmp("TMPDIR", folder.file("tmp"));
  const std::string dead = std::to_string(test::ended_process_id());
  folder.write_file("tmp/pelmo_updater_launch_1_" + dead + "_Abc123/pelmo_updater", "x");
  folder.write_file("tmp/pelmo_rip_updater_1_" + dead + "_5_Abc123/update_package.zip", "x");
  test::LogCapture log;
  sweep_ended_update_runs();
  EXPECT_TRUE(names_in(folder.file("tmp")).empty());
  EXPECT_TRUE(log.contains("Removed the temporary folders of ended update runs: 1 updater launch "
                           "folder(s), 1 updater workspace(s)."));
}

TEST(UpdateLeftovers, FinishedUpdaterRemovesOnlyTheLaunchFolderItRanFrom) {
  test::TempFolder folder;
  const std::string temp = folder.file("tmp");
  const std::string launched =
      folder.write_file("tmp/pelmo_updater_launch_1_2_Abc123/pelmo_updater", "x");
  const std::string installed = folder.write_file("install/pelmo_updater", "x");
  std::string error;
  // An updater installed outside the temp folder still reports success, yet its folder stays.
  EXPECT_TRUE(remove_own_launch_folder(installed, temp, &error)) << error;
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_TRUE(remove_own_launch_folder(launched, temp, &error)) << error;
  // Run from inside a launch folder, the updater removes that whole folder.
  EXPECT_FALSE(fs::exists(fs::path(launched).parent_path()));
}

} // namespace
} // namespace pelmo
