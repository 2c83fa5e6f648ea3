#include <filesystem>

#include <gtest/gtest.h>

#include "hotfolder_fixture.h"

namespace pelmo {
namespace {

using End = test::FakeBehaviour::End;

class HotFolderEndToEnd : public ::testing::TestWithParam<HotFolderSuccessSourceHandling> {
protected:
  test::ScopedSettingsHome home;
  test::TempFolder root;
};

// A is ripped and finalised while B waits behind the paused service; after a restart A stays
// done and B's restored intent runs exactly once.
TEST_P(HotFolderEndToEnd, FilesSurviveARestartWithoutBeingRippedTwice) {
  const std::string watched = root.file("in");
  std::filesystem::create_directories(watched);
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = watched;
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  settings.success_source_handling = GetParam();
  settings.scan_interval_seconds = 1;
  settings.settle_seconds = 0;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  const std::string a = watched + "/A.png";
  const std::string b = watched + "/B.png";
  const bool keep = GetParam() == HotFolderSuccessSourceHandling::keep_and_mark_processed;

  {
    test::HotFolderRun run(settings);
    test::Gate gate;
    run.runner.behaviours["A.png"] = test::gated(End::succeed, gate);
    run.start();
    ASSERT_NE(run.gui->service(), nullptr);
    root.write_file("in/A.png", "image A");
    run.run_until([&] { return run.queue->active(); });
    run.runner.wait_started(1);

    root.write_file("in/B.png", "image B");
    run.run_until([&] { return run.file_id_by_name("B.png").has_value(); });
    ASSERT_TRUE(run.gui->pause_hotfolder_service_by_operator(nullptr));
    ASSERT_EQ(run.gui->pending_auto_rip_intents().size(), 1U);

    gate.open();
    run.run_until([&] { return !run.queue->active(); });
    EXPECT_EQ(run.runner.started(), std::vector<std::string>{"A.png"});
    EXPECT_FALSE(run.file_id_by_name("A.png"));
    EXPECT_EQ(std::filesystem::exists(a), keep);
    EXPECT_TRUE(run.history_has(keep ? "Hot Folder source marked processed (successful RIP "
                                       "cleanup): " +
                                           a
                                     : "Hot Folder source deleted (successful RIP cleanup): " + a));
    ASSERT_EQ(run.gui->pending_auto_rip_intents().size(), 1U);
    EXPECT_EQ(run.gui->pending_auto_rip_intents().front().source_snapshot.normalized_path, b);
  }

  test::HotFolderRun run(settings);
  run.start();
  EXPECT_EQ(run.gui->restore_stats().unresolved, 1);
  ASSERT_EQ(run.gui->restored_intents_awaiting_import().size(), 1U);
  run.run_until([&] { return !run.runner.started().empty() && !run.queue->active(); });
  EXPECT_TRUE(run.history_has("Hot Folder runtime restore: queued=0, unresolved=1"));

  // A few more passes: nothing else may arrive.
  const std::uint64_t passes = run.gui->service()->status_snapshot().diagnostics.scan_pass_count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (run.gui->service()->status_snapshot().diagnostics.scan_pass_count < passes + 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    run.gui->service()->request_scan_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.drain();
  run.run_until([&] { return !run.queue->active(); });
  EXPECT_EQ(run.runner.started(), std::vector<std::string>{"B.png"});
  EXPECT_FALSE(run.file_id_by_name("A.png"));
  EXPECT_TRUE(run.gui->pending_auto_rip_intents().empty());
  EXPECT_TRUE(run.gui->restored_intents_awaiting_import().empty());
  EXPECT_EQ(std::filesystem::exists(b), keep);
}

INSTANTIATE_TEST_SUITE_P(SourceHandling, HotFolderEndToEnd,
                         ::testing::Values(HotFolderSuccessSourceHandling::delete_source,
                                           HotFolderSuccessSourceHandling::keep_and_mark_processed),
                         [](const auto &param_info) {
                           return param_info.param == HotFolderSuccessSourceHandling::delete_source
                                      ? "DeleteSource"
                                      : "KeepAndMark";
                         });

} // namespace
} // namespace pelmo
