/*
 * Checks what happens to the project after a job ends. Files whose copies were all printed are
 * removed, the others keep only their unprinted copies, and the status and log lines summarise the
 * run. Each test builds a cleanup context, passes it with the fixture's target to a cleanup
 * function, then reads the fake project's removals and copy counts and the drained log events.
 */
#include "gui/queue/job_cleanup.h"

#include <gtest/gtest.h>

#include "queue_fixture.h"

namespace pelmo {
namespace {

struct CleanupTest : ::testing::Test {
  test::FakeProject project;
  test::QueuePort port;
  UiEventQueue events;
  std::atomic<bool> closing{false};
  std::string status;
  // The target reaches the project, the window, a poster that writes into events guarded by the
  // closing flag, and the status string the cleanup fills.
  CleanupTarget target{project, port, UiPoster{&events, &closing}, &status};

  // Collects the text of every posted event. The reference dynamic_cast throws std::bad_cast if a
  // payload is not a TextPayload, so a stray event type fails the test.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    events.drain(
        [&](UiEvent &event) { out.push_back(dynamic_cast<TextPayload &>(*event.payload).text); });
    return out;
  }
};

JobCleanupContext sheet_context(std::vector<InstanceRef> placed,
                                std::vector<InstanceRef> unplaced) {
  JobCleanupContext context;
  context.valid = true;
  context.is_sheet = true;
  context.entry_id = "n1";
  context.entry_name = "Nest 1";
  context.placed_instances = std::move(placed);
  context.unplaced_instances = std::move(unplaced);
  return context;
}

TEST_F(CleanupTest, FullyPrintedFilesLeaveAndTheRestKeepTheirRemainder) {
  project.add_file("a", "/art/a.png", 1, 1, 3);
  project.add_file("b", "/art/b.png", 1, 1, 5);
  project.add_file("c", "/art/c.png", 1, 1, 4);
  // Worked numbers: all 3 copies of a were printed, so a is removed. Two of b's 5 were printed,
  // leaving 3. c has no instances and stays at 4.
  cleanup_after_nest_job(
      sheet_context({{"a_1", "a"}, {"a_2", "a"}, {"a_3", "a"}, {"b_1", "b"}, {"b_2", "b"}},
                    {{"b_3", "b"}, {"b_4", "b"}, {"b_5", "b"}}),
      true, target);
  ASSERT_EQ(project.removals.size(), 1U);
  EXPECT_EQ(project.removals[0].first, (std::set<std::string>{"a"}));
  EXPECT_EQ(project.removals[0].second, RemoveReason::successful_rip_cleanup);
  EXPECT_EQ(project.find("b")->copies, 3);
  EXPECT_EQ(project.find("c")->copies, 4);
  EXPECT_EQ(status, "Done. Printed 5, left 3 unplaced.");
  EXPECT_EQ(lines(), (std::vector<std::string>{"[OK] Nest 'Nest 1': printed 5, left 3 unplaced."}));
}

TEST_F(CleanupTest, FileRemovedWhileRippingIsReported) {
  project.add_file("a", "/art/a.png", 1, 1, 10);
  // Passing false here still applies the printed instance to a (10 becomes 9), while the instance
  // of the unknown source "gone" is counted as missing.
  cleanup_after_nest_job(sheet_context({{"a_1", "a"}, {"gone_1", "gone"}}, {}), false, target);
  EXPECT_EQ(project.find("a")->copies, 9);
  EXPECT_EQ(project.copy_refreshes, 1);
  const auto out = lines();
  // Two lines are posted, and only the warning about the 1 of 2 applied instances is compared.
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(
      out[0],
      "[WARN] Nest cleanup: applied 1/2 printed instance(s). Some source entries are missing.");
}

TEST_F(CleanupTest, SingleFileJobRemovesItsEntryOrWarns) {
  project.add_file("a", "/art/a.png", 1, 1);
  JobCleanupContext context;
  context.file_entry_id = "a";
  cleanup_after_single_file_job(context, target);
  EXPECT_FALSE(project.find("a"));
  EXPECT_EQ(status, "Done.");
  // The entry was removed by the first call, so the second call only warns instead of removing
  // anything.
  cleanup_after_single_file_job(context, target);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "[WARN] Single-file cleanup skipped: source file is no longer available."}));
}

} // namespace
} // namespace pelmo
