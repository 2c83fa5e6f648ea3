#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/settings_folder.h"
#include "hotfolder_fixture.h"
#include "platform/file_system.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace pelmo {
namespace {

using End = test::FakeBehaviour::End;

// A hot folder that rips what arrives in `watched` at once, scanning every second.
HotFolderSettings auto_rip_settings(const std::string &watched,
                                    HotFolderSuccessSourceHandling handling) {
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = watched;
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  settings.success_source_handling = handling;
  settings.scan_interval_seconds = 1;
  settings.settle_seconds = 0;
  return settings;
}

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
  const HotFolderSettings settings = auto_rip_settings(watched, GetParam());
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

// The second program of the folder, in a process of its own over its own settings folder. It
// starts once "go" appears in `control`, runs until "end" appears, and keeps "second.json" there
// up to date: who serves the folder in its eyes, whether its Log panel said so, what it ripped.
[[noreturn]] void run_second_program(const std::string &config_home, const std::string &control,
                                     const HotFolderSettings &settings) {
  namespace fs = std::filesystem;
  int code = 0;
  {
    const test::ScopedEnv config("XDG_CONFIG_HOME", config_home);
    if (!HotFolderSettings::save_default(settings) ||
        !test::wait_for([&] { return fs::exists(control + "/go"); })) {
      ::_exit(3);
    }
    test::HotFolderRun run(settings);
    run.start();
    std::string written;
    const bool ended = test::wait_for(
        [&] {
          run.drain();
          const nlohmann::json report = {
              {"settings_folder", settings_directory_utf8()},
              {"served_by", run.gui->service()->status_snapshot().served_elsewhere_by},
              {"said", run.logged_containing("[WARN] Hot Folder " + settings.folder_path +
                                             " is served by ")},
              {"rips", run.runner.started()},
              {"idle", !run.queue->active()}};
          const std::string text = report.dump();
          if (text != written && write_file_atomic(control + "/second.json", text)) {
            written = text;
          }
          return fs::exists(control + "/end");
        },
        std::chrono::minutes(3));
    code = ended ? 0 : 4;
  }
  ::_exit(code);
}

// Ends the second program, however the test ends, and tells how it ended.
class SecondProgram {
public:
  SecondProgram(pid_t pid, std::string control) : pid_(pid), control_(std::move(control)) {}
  ~SecondProgram() { end(); }
  int end() {
    if (pid_ > 0) {
      write_file_atomic(control_ + "/end", "");
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  pid_t pid_;
  std::string control_;
  int status_ = 0;
};

// Two programs of two settings folders point at one hot folder: 20 sources are ripped 20 times,
// by the program that serves the folder; the other says which program that is, and takes the
// folder over once that program ends, printing none of the sources the first kept and marked.
TEST(HotFolderTwoPrograms, OneFolderIsRippedByOneProgramAndTakenOverWhenItEnds) {
  test::ScopedSettingsHome home; // the first program's settings folder
  test::TempFolder root;
  const std::string watched = root.file("in");
  const std::string control = root.file("control");
  std::filesystem::create_directories(watched);
  std::filesystem::create_directories(control);
  const HotFolderSettings settings =
      auto_rip_settings(watched, HotFolderSuccessSourceHandling::keep_and_mark_processed);
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  // Forked before this process runs any thread of its own.
  const pid_t pid = ::fork();
  if (pid == 0) {
    run_second_program(root.file("second_config"), control, settings);
  }
  ASSERT_GT(pid, 0);
  SecondProgram second(pid, control);
  const auto report = [&] {
    nlohmann::json r;
    return load_json_file(control + "/second.json", 1 << 20, r) && r.is_object()
               ? r
               : nlohmann::json::object();
  };
  const std::string first_holder =
      std::filesystem::path(platform::program_path()).filename().string() + " (process " +
      std::to_string(platform::current_process_id()) + ", settings folder " + home.settings_dir() +
      ")";

  std::vector<std::string> sources;
  {
    test::HotFolderRun first(settings);
    first.start();
    ASSERT_NE(first.gui->service(), nullptr);
    ASSERT_TRUE(test::wait_for([&] {
      first.drain();
      return first.gui->service()->status_snapshot().diagnostics.scan_pass_count > 0;
    }));
    ASSERT_TRUE(write_file_atomic(control + "/go", ""));
    for (int i = 0; i < 20; ++i) {
      sources.push_back(root.write_file("in/art" + std::to_string(i) + ".png", "image"));
    }
    // The second says who serves the folder, or, serving it too, rips all 20 itself.
    ASSERT_TRUE(test::wait_for([&] {
      first.drain();
      const nlohmann::json r = report();
      return (r.contains("served_by") && !r["served_by"].get<std::string>().empty()) ||
             (r.contains("rips") && r["rips"].size() == 20 && r["idle"].get<bool>());
    }));
    ASSERT_TRUE(test::wait_for([&] {
      first.drain();
      return first.runner.started().size() == 20 && !first.queue->active();
    }));
    const nlohmann::json waiting = report();
    EXPECT_EQ(waiting["rips"].size(), 0U) << waiting.dump();
    EXPECT_EQ(waiting["served_by"], first_holder);
    EXPECT_TRUE(waiting["said"].get<bool>());
    EXPECT_NE(waiting["settings_folder"], home.settings_dir());
    // The printed sources stay, marked in the first program's settings folder; it ends.
  }
  std::vector<std::string> late;
  for (int i = 0; i < 5; ++i) {
    late.push_back("late" + std::to_string(i) + ".png");
    root.write_file("in/" + late.back(), "late image");
  }
  const auto ripped_late = [&](const nlohmann::json &r) {
    if (!r.contains("rips") || !r["idle"].get<bool>()) {
      return false;
    }
    const auto rips = r["rips"].get<std::vector<std::string>>();
    return std::all_of(late.begin(), late.end(), [&](const std::string &name) {
      return std::find(rips.begin(), rips.end(), name) != rips.end();
    });
  };
  ASSERT_TRUE(test::wait_for([&] { return ripped_late(report()); }));
  // None of the 20 kept sources is printed again by the program that took over.
  auto rips = report()["rips"].get<std::vector<std::string>>();
  std::sort(rips.begin(), rips.end());
  EXPECT_EQ(rips, late);
  const nlohmann::json serving = report();
  EXPECT_EQ(serving["served_by"], "");
  EXPECT_EQ(second.end(), 0);
  for (const std::string &path : sources) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
}

// A second program over the same folder, of another settings folder: what it would start.
class WaitingProgram {
public:
  explicit WaitingProgram(const HotFolderSettings &settings) {
    HotFolderCallbacks callbacks;
    callbacks.on_ready_file = [this](const HotFolderReadyFile &f) {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::filesystem::path(f.path).filename().string());
    };
    HotFolderServiceOptions options;
    options.wait_step = std::chrono::milliseconds(5);
    options.holder =
        HotFolderHolder{"pelmo_rip_gui", platform::current_process_id(), "/settings/second"};
    service = std::make_unique<HotFolderService>(settings, ProcessedSourceList{},
                                                 std::move(callbacks), options);
    service->start();
  }
  std::vector<std::string> ready() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names = ready_;
    std::sort(names.begin(), names.end());
    return names;
  }
  bool waits() const { return !service->status_snapshot().served_elsewhere_by.empty(); }

  std::unique_ptr<HotFolderService> service;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> ready_;
};

enum class LetGo { untick, another_folder, close };

class HotFolderLetGo : public ::testing::TestWithParam<LetGo> {};

// A program rips one source of its folder and has four more waiting when it stops serving the
// folder, while a second program waits for the folder. However the first lets go, the second
// starts none of the five while the first still runs or waits on it: after an untick or another
// folder the first keeps the folder, taking nothing new, prints the five and then lets it go, and
// the second prints only what comes later; a close cancels the five, settles its job records
// (no copy is left in the folder) before the folder is let go, and the second prints each once.
TEST_P(HotFolderLetGo, NoSourceIsStartedByTheNextProgramWhileTheOneLettingGoStillHasItsJob) {
  namespace fs = std::filesystem;
  test::ScopedSettingsHome home;
  test::TempFolder root;
  const std::string watched = root.file("in");
  fs::create_directories(watched);
  fs::create_directories(root.file("other"));
  const HotFolderSettings settings =
      auto_rip_settings(watched, HotFolderSuccessSourceHandling::keep_and_mark_processed);
  ASSERT_TRUE(HotFolderSettings::save_default(settings));
  const bool close = GetParam() == LetGo::close;
  const std::vector<std::string> five = {"a0.png", "a1.png", "a2.png", "a3.png", "a4.png"};

  auto first = std::make_unique<test::HotFolderRun>(settings);
  test::Gate gate;
  test::FakeBehaviour until_cancelled;
  until_cancelled.end = End::until_cancelled;
  for (const std::string &name : five) {
    first->runner.behaviours[name] = close ? until_cancelled : test::gated(End::succeed, gate);
  }
  first->start();
  for (const std::string &name : five) {
    root.write_file("in/" + name, "image " + name);
  }
  first->run_until([&] {
    return std::all_of(five.begin(), five.end(),
                       [&](const std::string &name) { return first->file_id_by_name(name); }) &&
           !first->runner.started().empty();
  });
  ASSERT_EQ(first->gui->jobs_of_folder(watched), 5U);
  WaitingProgram second(settings);
  ASSERT_TRUE(test::wait_for([&] { return second.waits(); }));

  if (close) {
    first.reset();
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(watched)) {
      if (entry.path().filename().string().starts_with(".pelmo_hotfolder.job.")) {
        left.push_back(entry.path().string());
      }
    }
    EXPECT_TRUE(left.empty()) << left.front();
    const fs::path jobs = hotfolder_job_records_folder_in(home.settings_dir());
    EXPECT_TRUE(!fs::exists(jobs) || fs::is_empty(jobs));
    ASSERT_TRUE(test::wait_for([&] { return second.ready().size() >= five.size(); }));
    EXPECT_EQ(second.ready(), five);
    return;
  }
  HotFolderSettings changed = settings;
  if (GetParam() == LetGo::untick) {
    changed.enabled = false;
  } else {
    changed.folder_path = root.file("other");
  }
  first->gui->set_settings(changed);
  first->gui->start_hotfolder_service();
  // Either the first keeps the folder or the second takes it over and finds the five.
  ASSERT_TRUE(test::wait_for([&] {
    first->drain();
    return !first->gui->held_folder().empty() || !second.ready().empty();
  }));
  EXPECT_TRUE(second.ready().empty());
  EXPECT_TRUE(second.waits());
  const std::vector<std::string> &statuses = first->port.statuses;
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "Hot Folder finishing 5 jobs of " + watched + "."),
            statuses.end());
  EXPECT_TRUE(first->logged_containing("[INFO] Hot Folder takes no new files from " + watched +
                                       " and keeps it from other programs until its 5 jobs "
                                       "have ended."));

  gate.open();
  first->run_until([&] {
    return first->runner.started().size() == five.size() && !first->queue->active() &&
           first->gui->held_folder().empty();
  });
  EXPECT_TRUE(first->logged_containing("[INFO] Hot Folder jobs of " + watched +
                                       " have ended; the folder is let go."));
  EXPECT_EQ(first->gui->service() != nullptr, GetParam() == LetGo::another_folder);
  root.write_file("in/late.png", "late image");
  ASSERT_TRUE(test::wait_for([&] { return !second.ready().empty(); }));
  EXPECT_EQ(second.ready(), std::vector<std::string>{"late.png"});
}

INSTANTIATE_TEST_SUITE_P(LetGo, HotFolderLetGo,
                         ::testing::Values(LetGo::untick, LetGo::another_folder, LetGo::close),
                         [](const auto &param_info) {
                           switch (param_info.param) {
                           case LetGo::untick:
                             return "Untick";
                           case LetGo::another_folder:
                             return "AnotherFolder";
                           default:
                             return "Close";
                           }
                         });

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
