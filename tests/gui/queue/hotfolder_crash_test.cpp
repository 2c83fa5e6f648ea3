// The program killed (SIGKILL) at points of a hot-folder job's life, then started again: a
// source whose device file was put in place is never ripped again, and one whose device file
// never came is ripped once.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "archive/test_zip_writer.h"
#include "foundation/durable_file.h"
#include "foundation/settings_folder.h"
#include "gui/queue/job_admission.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/hotfolder_state.h"
#include "hotfolder_fixture.h"
#include "platform/file_system.h"
#include "support/bind_mount.h"
#include "support/dead_share.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmo {
namespace {

namespace fs = std::filesystem;

enum class KillPoint {
  during_rip,    // no device file yet
  file_in_place, // the device file is in place, the runner has not returned
  job_returned,  // the job thread is done; its finish notice is never handled
};

struct KillCase {
  const char *name;
  KillPoint point;
  HotFolderSuccessSourceHandling handling;
  const char *source = "A.png"; // or an archive of two images, ripped as a nest
};

void drop_source(const std::string &path) {
  if (fs::path(path).extension() == ".zip") {
    std::ofstream(path, std::ios::binary) << test::build_test_zip(
        {test::TestZipEntry("one.png", "1"), test::TestZipEntry("two.png", "2")});
  } else {
    std::ofstream(path) << "image A";
  }
}

bool has_done_marker(const std::string &folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".done") {
      return true;
    }
  }
  return false;
}

// The program until the kill point, then a byte to the parent and a wait for the kill.
[[noreturn]] void run_child(const HotFolderSettings &settings, const std::string &source,
                            KillPoint point, int ready_fd) {
  {
    test::HotFolderRun run(settings);
    test::Gate gate;
    test::FakeBehaviour behaviour;
    behaviour.write_outputs = point != KillPoint::during_rip;
    behaviour.gate = &gate;
    // A file's job is named by the file, an archive's nest by the archive's stem.
    run.runner.behaviours[fs::path(source).filename().string()] = behaviour;
    run.runner.behaviours[fs::path(source).stem().string()] = behaviour;
    run.runner.outputs_of = [](const RipJob &job) { return job_output_paths(job); };
    run.start();
    drop_source(source);
    run.run_until([&] { return !run.runner.started().empty(); });
    if (point == KillPoint::job_returned) {
      // No more events are handled from here: the cleanup and the journal save never come.
      gate.open();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!has_done_marker(hotfolder_job_records_folder()) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    const char byte = 1;
    static_cast<void>(::write(ready_fd, &byte, 1));
    for (;;) {
      ::pause();
    }
  }
}

// Serves `folder` in "Add and Auto RIP" mode, scanning every second and taking files at once.
HotFolderSettings auto_rip_settings(const std::string &folder) {
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = folder;
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  settings.scan_interval_seconds = 1;
  settings.settle_seconds = 0;
  return settings;
}

// Kills a program that serves `settings` once it reaches `point` with `source`.
void kill_at(const HotFolderSettings &settings, const std::string &source, KillPoint point) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    run_child(settings, source, point, ready[1]);
  }
  ::close(ready[1]);
  pollfd wait_for{ready[0], POLLIN, 0};
  char byte = 0;
  const bool read_one = ::poll(&wait_for, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(read_one) << "the child never reached its kill point";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Serves the folder for three passes, and on while `more` holds, then until its queue is idle.
void serve_a_while(test::HotFolderRun &run, const std::function<bool()> &more = {}) {
  const std::uint64_t passes = run.gui->service()->status_snapshot().diagnostics.scan_pass_count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (run.gui->service()->status_snapshot().diagnostics.scan_pass_count < passes + 3 ||
         (more && more())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    run.gui->service()->request_scan_now();
    run.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.run_until([&] { return !run.queue->active(); });
}

class HotFolderKilled : public ::testing::TestWithParam<KillCase> {
protected:
  test::ScopedSettingsHome home;
  test::TempFolder root;
};

TEST_P(HotFolderKilled, RestartRipsEachSourceExactlyOnce) {
  const KillCase c = GetParam();
  const std::string watched = root.file("in");
  fs::create_directories(watched);
  HotFolderSettings settings = auto_rip_settings(watched);
  settings.archive_auto_rip = true;
  settings.success_source_handling = c.handling;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  const std::string a = watched + "/" + c.source;

  ASSERT_NO_FATAL_FAILURE(kill_at(settings, a, c.point));
  const bool made = c.point != KillPoint::during_rip;

  test::HotFolderRun run(settings);
  run.start();
  ASSERT_NO_FATAL_FAILURE(
      serve_a_while(run, [&] { return !made && run.runner.started().empty(); }));

  EXPECT_EQ(run.runner.started().size(), made ? 0U : 1U);
  const bool keep = c.handling == HotFolderSuccessSourceHandling::keep_and_mark_processed;
  EXPECT_EQ(fs::exists(a), keep);
  if (made) {
    EXPECT_TRUE(run.history_has("Hot Folder job found finished at start-up"));
    if (keep) {
      const CurrentSourceState s = probe_current_source_state(a);
      EXPECT_TRUE(HotFolderState::contains(HotFolderState::load_default(), a, s.size_bytes,
                                           s.last_write_unix_seconds, s.content_signature));
      // And in its record in the folder, where a program that takes the folder over looks.
      const std::string mine = hotfolder_writer_record_path(watched, platform::current_user_id(),
                                                            settings_directory_utf8());
      const HotFolderFolderRecords records = read_hotfolder_folder_records(watched);
      const auto record =
          std::find_if(records.writers.begin(), records.writers.end(),
                       [&](const HotFolderWriterRecord &w) { return w.path == mine; });
      ASSERT_NE(record, records.writers.end());
      EXPECT_TRUE(HotFolderState::contains(record->printed, a, s.size_bytes,
                                           s.last_write_unix_seconds, s.content_signature));
    }
  }
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(hotfolder_job_records_folder(), ec) || ec);
}

// Without its record a job could print twice after a crash: it does not start.
TEST(HotFolderJobRecord, AJobWhoseRecordCannotBeWrittenDoesNotStart) {
  test::ScopedSettingsHome home;
  test::TempFolder root;
  const std::string watched = root.file("in");
  fs::create_directories(watched);
  const HotFolderSettings settings = auto_rip_settings(watched);
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  std::ofstream(hotfolder_job_records_folder()) << "a file where the records' folder goes";

  test::HotFolderRun run(settings);
  run.start();
  root.write_file("in/A.png", "image A");
  run.run_until(
      [&] { return run.logged_containing("not started: Cannot record the hot folder job"); });
  run.run_until([&] { return !run.queue->active(); });
  EXPECT_TRUE(run.runner.started().empty());
  EXPECT_TRUE(fs::exists(watched + "/A.png"));
  EXPECT_TRUE(HotFolderState::load_default().empty());
}

// A source that could not be deleted after its job used to print again after a restart.
TEST(HotFolderJobRecord, ASourceNotFinalizedAfterItsJobIsMarkedAtTheNextStart) {
  test::ScopedSettingsHome home;
  test::TempFolder root;
  const std::string watched = root.file("in");
  fs::create_directories(watched);
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = watched;
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  settings.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  // Only what the watched folder holds is deleted: this one's deletion fails.
  const HotFolderReadyFile outside =
      test::ready_file_for(root.write_file("elsewhere/X.png", "image X"));
  {
    test::HotFolderRun run(settings);
    run.start();
    run.gui->on_hotfolder_import(outside);
    run.run_until([&] { return run.runner.started().size() == 1 && !run.queue->active(); });
    EXPECT_TRUE(run.history_has("Hot Folder failed to delete source"));
    EXPECT_FALSE(fs::is_empty(hotfolder_job_records_folder()));
  }
  test::HotFolderRun run(settings);
  run.start();
  EXPECT_TRUE(HotFolderState::contains(HotFolderState::load_default(), outside.normalized_path,
                                       outside.size_bytes, outside.last_write_unix_seconds,
                                       outside.content_signature));
  EXPECT_TRUE(fs::is_empty(hotfolder_job_records_folder()));
}

bool names_file(const ProcessedSourceList &list, const std::string &name) {
  return std::any_of(list.begin(), list.end(), [&](const ProcessedSource &entry) {
    return fs::path(entry.source_path_norm).filename() == name;
  });
}

// The program is killed as its job's device file appears while it serves the folder by one
// name, and started again by another: the job it finds finished goes into its journal and into
// its record in the folder, so neither it nor another program that serves the folder next prints
// the source again.
void expect_kept_under_every_name(const std::string &real, const std::string &before,
                                  const std::string &after) {
  HotFolderSettings settings = auto_rip_settings(before);
  settings.success_source_handling = HotFolderSuccessSourceHandling::keep_and_mark_processed;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  ASSERT_NO_FATAL_FAILURE(kill_at(settings, before + "/A.png", KillPoint::file_in_place));

  settings.folder_path = after;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  {
    test::HotFolderRun run(settings);
    run.start();
    ASSERT_NO_FATAL_FAILURE(serve_a_while(run));
    EXPECT_TRUE(run.runner.started().empty());
    EXPECT_TRUE(run.history_has("Hot Folder job found finished at start-up"));
  }
  EXPECT_TRUE(names_file(HotFolderState::load_default(), "A.png"));
  const std::string mine =
      hotfolder_writer_record_path(real, platform::current_user_id(), settings_directory_utf8());
  const HotFolderFolderRecords records = read_hotfolder_folder_records(real);
  const auto record = std::find_if(records.writers.begin(), records.writers.end(),
                                   [&](const HotFolderWriterRecord &w) { return w.path == mine; });
  ASSERT_NE(record, records.writers.end());
  EXPECT_TRUE(names_file(record->printed, "A.png"));

  // Another program of this user, with a journal of its own, serves the folder next.
  test::ScopedSettingsHome other;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  test::HotFolderRun next(settings);
  next.start();
  ASSERT_NO_FATAL_FAILURE(serve_a_while(next));
  EXPECT_TRUE(next.runner.started().empty());
}

TEST(HotFolderKilledJob, IsKeptUnderEveryNameOfItsFolder) {
  enum class Name { real, link, link_above, link_to_link };
  struct Case {
    const char *name;
    Name before;
    Name after;
  };
  const Case cases[] = {
      {"the real path, then a link", Name::real, Name::link},
      {"a link, then the real path", Name::link, Name::real},
      {"the real path, then a link above", Name::real, Name::link_above},
      {"a link above, then a link to a link", Name::link_above, Name::link_to_link},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    test::TempFolder root;
    const std::string real = root.file("in");
    fs::create_directories(real);
    fs::create_directory_symlink(real, root.file("link"));
    fs::create_directory_symlink(root.file("link"), root.file("link2"));
    fs::create_directory_symlink(root.path(), root.file("above"));
    const auto named = [&](Name name) {
      switch (name) {
      case Name::real:
        return real;
      case Name::link:
        return root.file("link");
      case Name::link_above:
        return root.file("above") + "/in";
      case Name::link_to_link:
        return root.file("link2");
      }
      return real;
    };
    expect_kept_under_every_name(real, named(c.before), named(c.after));
  }
}

TEST(HotFolderKilledJob, IsKeptThroughABindMountOfItsFolder) {
  for (const bool mounted_first : {false, true}) {
    SCOPED_TRACE(mounted_first ? "the bind mount, then the real path"
                               : "the real path, then a bind mount");
    test::ScopedSettingsHome home;
    test::TempFolder root;
    const std::string real = root.file("in");
    fs::create_directories(real);
    const test::BindMount mount(real, root.file("mounted"));
    if (!mount.error().empty()) {
      GTEST_SKIP() << "cannot bind-mount a folder here: " << mount.error();
    }
    const std::string other = root.file("mounted");
    expect_kept_under_every_name(real, mounted_first ? other : real, mounted_first ? real : other);
  }
}

// The job a program left finished began while the program reached its folder through a share,
// which answers no more; the program now serves the folder by its own path. Settling the job at
// start-up asks the share nothing: the source is marked in the journal and in the program's
// record in the folder, by the folder's own path, at once.
TEST(HotFolderKilledJob, IsSettledAtStartWithoutAskingTheShareItBeganThrough) {
  test::ScopedSettingsHome home;
  test::TempFolder root;
  test::DeadShare share;
  if (!share.error().empty()) {
    GTEST_SKIP() << "cannot mount a share that never answers: " << share.error();
  }
  const std::string watched = root.file("in");
  fs::create_directories(watched);
  HotFolderSettings settings = auto_rip_settings(watched);
  settings.success_source_handling = HotFolderSuccessSourceHandling::keep_and_mark_processed;
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  HotFolderReadyFile source = test::ready_file_for(root.write_file("in/A.png", "image A"));
  const std::string here = source.normalized_path;
  source.path = share.path() + "/in/A.png";
  source.normalized_path = source.path;
  HotFolderJobRecord job;
  job.path = new_hotfolder_job_record_path(hotfolder_job_records_folder());
  job.outputs = {root.write_file("out/A.prn", "device file")};
  job.sources = {source};
  ASSERT_TRUE(save_hotfolder_job_record(job));
  ASSERT_TRUE(write_file_atomic(hotfolder_job_done_marker(job.path), "x"));

  auto starting = std::async(std::launch::async, [&] {
    test::HotFolderRun run(settings);
    run.start();
    return run.history_has("Hot Folder job found finished at start-up");
  });
  const bool started = starting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  share.let_go();
  EXPECT_TRUE(started);
  EXPECT_TRUE(starting.get());
  EXPECT_EQ(share.requests_held(), 0U);
  EXPECT_TRUE(names_file(HotFolderState::load_default(), "A.png"));
  const HotFolderFolderRecords records = read_hotfolder_folder_records(watched);
  ASSERT_EQ(records.writers.size(), 1U);
  ASSERT_EQ(records.writers[0].printed.size(), 1U);
  EXPECT_EQ(records.writers[0].printed[0].source_path_norm, here);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, HotFolderKilled,
    ::testing::Values(KillCase{"DuringRipKeep", KillPoint::during_rip,
                               HotFolderSuccessSourceHandling::keep_and_mark_processed},
                      KillCase{"FileInPlaceKeep", KillPoint::file_in_place,
                               HotFolderSuccessSourceHandling::keep_and_mark_processed},
                      KillCase{"FileInPlaceDelete", KillPoint::file_in_place,
                               HotFolderSuccessSourceHandling::delete_source},
                      KillCase{"JobReturnedKeep", KillPoint::job_returned,
                               HotFolderSuccessSourceHandling::keep_and_mark_processed},
                      KillCase{"JobReturnedDelete", KillPoint::job_returned,
                               HotFolderSuccessSourceHandling::delete_source},
                      KillCase{"ArchiveDuringRipKeep", KillPoint::during_rip,
                               HotFolderSuccessSourceHandling::keep_and_mark_processed, "B.zip"},
                      KillCase{"ArchiveFileInPlaceKeep", KillPoint::file_in_place,
                               HotFolderSuccessSourceHandling::keep_and_mark_processed, "B.zip"},
                      KillCase{"ArchiveFileInPlaceDelete", KillPoint::file_in_place,
                               HotFolderSuccessSourceHandling::delete_source, "B.zip"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace pelmo
