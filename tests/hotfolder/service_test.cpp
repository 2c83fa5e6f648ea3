#include "hotfolder/hotfolder_service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/served_folder.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/host_name.h"
#include "scan_rig.h"
#include "support/bind_mount.h"
#include "support/child_holder.h"
#include "support/dead_share.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/wait.h"

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// The names of the files at `paths`, sorted.
std::vector<std::string> file_names(const std::vector<std::string> &paths) {
  std::vector<std::string> names;
  for (const std::string &path : paths) {
    names.push_back(std::filesystem::path(path).filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names of the sources in this user's journal, sorted.
std::vector<std::string> journal_names() {
  std::vector<std::string> paths;
  for (const ProcessedSource &kept : HotFolderState::load_default()) {
    paths.push_back(kept.source_path_norm);
  }
  return file_names(paths);
}

// The bound only ends a failure: a takeover of many sources under the sanitizers on a busy machine
// takes seconds.
template <typename Pred> bool wait_until(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + test::kFailAfter;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A service over a temporary folder, driven by a test clock and lock probe, with short waits.
class ServiceRig {
public:
  static constexpr std::int64_t kWritten = 1'700'000'000;

  explicit ServiceRig(std::int32_t interval = 1) {
    std::filesystem::create_directories(dir.path() / "watch");
    settings.enabled = true;
    settings.folder_path = dir.file("watch");
    settings.scan_interval_seconds = interval;
    settings.settle_seconds = 2;
    settings.ready_checks_enabled = true;
  }

  HotFolderService &start(ProcessedSourceList journal = {}) {
    HotFolderCallbacks callbacks;
    callbacks.on_log_line = [this](const std::string &line) { record("log:" + line); };
    callbacks.on_event = [this](const HotFolderEvent &e) { record("event:" + e.message); };
    callbacks.on_ready_file = [this](const HotFolderReadyFile &f) {
      // Printed and kept: marked as the program marks what it printed.
      if (mark_printed) {
        std::string error;
        EXPECT_TRUE(service->mark_source_processed(f, &error)) << error;
      }
      std::lock_guard lock(mutex);
      ready.push_back(f);
      order.push_back("ready:" + f.path);
    };
    callbacks.on_missing_source = [this](const HotFolderMissingSource &m) {
      record("missing:" + m.normalized_path);
    };
    HotFolderServiceOptions options;
    options.wait_step = 2ms;
    options.journal_max_bytes = journal_max_bytes;
    options.holder = holder;
    options.record_max_bytes = record_max_bytes;
    options.probes.clock = [this] { return now.load(); };
    options.probes.folder_identity = folder_identity;
    options.probes.lock_probe = [this](const std::string &) {
      if (!lease_answers.load()) {
        return platform::FileHold::unknown;
      }
      return unlocked.load() ? platform::FileHold::free : platform::FileHold::held;
    };
    service = std::make_unique<HotFolderService>(settings, std::move(journal), callbacks, options);
    service->start();
    return *service;
  }

  std::uint64_t passes() const { return service->status_snapshot().diagnostics.scan_pass_count; }
  // Waits until `n` more passes have completed.
  void wait_passes(std::uint64_t n) {
    const std::uint64_t target = passes() + n;
    ASSERT_TRUE(wait_until([&] { return passes() >= target; }));
  }
  std::size_t ready_count() {
    std::lock_guard lock(mutex);
    return ready.size();
  }
  // The names of the sources made ready so far, sorted.
  std::vector<std::string> ready_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> paths;
    for (const HotFolderReadyFile &f : ready) {
      paths.push_back(f.path);
    }
    return file_names(paths);
  }
  // Starts, moves the clock past the settle time after the first pass, waits until `count`
  // sources are ready and two passes more, and stops; false when they never are.
  bool serve_until_ready(std::size_t count) {
    start();
    wait_passes(1);
    now += 10;
    if (!wait_until([&] { return ready_count() == count; })) {
      return false;
    }
    wait_passes(2);
    service->stop();
    return true;
  }
  // Writes a source into the watched folder, last written at kWritten, and describes it in `f`
  // as a scan finds it.
  void write_source(const std::string &name, HotFolderReadyFile &f) {
    f.path = dir.write_file("watch/" + name, name);
    test::set_mtime(f.path, kWritten);
    f.normalized_path = normalize_source_path(f.path);
    f.size_bytes = std::filesystem::file_size(f.path);
    f.last_write_unix_seconds = kWritten;
    ASSERT_TRUE(probe_source_signature(f.path, f.content_signature));
  }
  // Whether a log line holds `text`; with the mutex held.
  bool logged(const std::string &text) const {
    return std::any_of(order.begin(), order.end(), [&](const std::string &line) {
      return line.starts_with("log:") && line.find(text) != std::string::npos;
    });
  }
  void record(std::string text) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(text));
  }

  test::TempFolder dir;
  HotFolderSettings settings;
  std::atomic<std::int64_t> now{kWritten};
  std::atomic<bool> unlocked{true};
  // False: the lock probe cannot tell, as for a file of another user.
  std::atomic<bool> lease_answers{true};
  std::uint64_t journal_max_bytes = kHotFolderStateMaxBytes;
  std::uint64_t record_max_bytes = kHotFolderWriterRecordMaxBytes;
  bool mark_printed = false;
  FolderLookup folder_identity;
  // Who this service says it is; the settings folder tells two programs apart.
  HotFolderHolder holder{"pelmo_rip_gui", platform::current_process_id(), "/settings/first"};
  std::mutex mutex;
  std::vector<HotFolderReadyFile> ready;
  std::vector<std::string> order;
  std::unique_ptr<HotFolderService> service;
};

// Captures the log down to Debug for its lifetime.
class DebugLog {
public:
  DebugLog() { Logger::instance().set_min_level(LogLevel::Debug); }
  ~DebugLog() { Logger::instance().set_min_level(LogLevel::Info); }
  DebugLog(const DebugLog &) = delete;
  DebugLog &operator=(const DebugLog &) = delete;

  test::LogCapture capture;
};

// The sources a program's record in `folder` lists, by file name; none when it has no record.
std::vector<std::string> recorded_names(const std::string &folder, unsigned user,
                                        const std::string &settings_folder) {
  nlohmann::json doc;
  std::vector<std::string> names;
  if (load_json_file(hotfolder_writer_record_path(folder, user, settings_folder), 1U << 26, doc)) {
    for (const nlohmann::json &item : doc.at("printed")) {
      names.push_back(
          std::filesystem::path(item.at("source_path_norm").get<std::string>()).filename());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HotFolderService, ReportsASlowlyCopiedFileOnceWhenCompleteAndSettled) {
  ServiceRig rig;
  rig.unlocked = false; // the copier holds the file open
  std::string content = "chunk0";
  const std::string path = rig.dir.write_file("watch/slow.png", content);
  test::set_mtime(path, rig.now);
  rig.start();
  for (int chunk = 1; chunk <= 3; ++chunk) {
    rig.wait_passes(2);
    content += "chunk" + std::to_string(chunk);
    rig.dir.write_file("watch/slow.png", content);
    test::set_mtime(path, ++rig.now);
  }
  rig.wait_passes(3);
  EXPECT_EQ(rig.ready_count(), 0U); // unchanged but still held and not settled
  rig.now += 5;
  rig.wait_passes(2);
  EXPECT_EQ(rig.ready_count(), 0U); // settled, still held
  rig.unlocked = true;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
  rig.wait_passes(3);
  rig.service->stop();
  ASSERT_EQ(rig.ready.size(), 1U);
  EXPECT_EQ(rig.ready[0].size_bytes, content.size());

  // Each pass hands out its log lines, then its events, then its ready files.
  std::vector<std::string> around_ready;
  for (const std::string &item : rig.order) {
    around_ready.push_back(item.substr(0, item.find(':')));
  }
  const auto at = std::find(around_ready.begin(), around_ready.end(), "ready");
  ASSERT_NE(at, around_ready.end());
  EXPECT_EQ(*(at - 1), "event");
  EXPECT_EQ(*(at - 2), "log");
}

// A writer of another user: writes the first half, waits for the word to go on, writes the rest
// and closes. Exit 3 when it cannot reach the folder as that user.
pid_t start_other_user_writer(const std::string &path, const std::string &content, int half_done,
                              int go_on) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
    ::_exit(2);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ::_exit(3);
  }
  const std::size_t half = content.size() / 2;
  char word = 0;
  const bool ok = ::write(fd, content.data(), half) == static_cast<ssize_t>(half) &&
                  ::write(half_done, "h", 1) == 1 && ::read(go_on, &word, 1) == 1 &&
                  ::write(fd, content.data() + half, content.size() - half) ==
                      static_cast<ssize_t>(content.size() - half);
  ::_exit(::close(fd) == 0 && ok ? 0 : 4);
}

TEST(HotFolderService, AFileOfAnotherUserIsTakenOnceWholeHoweverLongItsWriterPauses) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to write as another user";
  }
  ServiceRig rig;
  // A service that does not own the file gets no answer from the lease (root always would).
  rig.lease_answers = false;
  rig.now = hotfolder_unix_now();
  std::filesystem::permissions(rig.dir.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::others_exec |
                                                   std::filesystem::perms::group_exec);
  std::filesystem::permissions(rig.dir.file("watch"), std::filesystem::perms::all);
  rig.start();
  rig.wait_passes(1); // the folder is watched before the writer begins
  const std::string path = rig.dir.file("watch/art.png");
  const std::string content(1 << 20, 'x');
  int half_done[2];
  int go_on[2];
  ASSERT_EQ(::pipe(half_done), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t writer = start_other_user_writer(path, content, half_done[1], go_on[0]);
  ASSERT_GT(writer, 0);
  // The writer's ends: a writer that gives up ends the wait for its first half.
  ::close(half_done[1]);
  ::close(go_on[0]);
  char word = 0;
  const bool half_written = ::read(half_done[0], &word, 1) == 1;
  if (half_written) {
    rig.wait_passes(2);
    rig.now += 10; // the writer pauses far longer than the settle time
    rig.wait_passes(3);
    EXPECT_EQ(rig.ready_count(), 0U);
    ASSERT_EQ(::write(go_on[1], "g", 1), 1);
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::close(half_done[0]);
  ::close(go_on[1]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "the other user cannot reach the test folder";
  }
  ASSERT_TRUE(half_written);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  rig.now += 10;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
  rig.wait_passes(3);
  rig.service->stop();
  ASSERT_EQ(rig.ready.size(), 1U);
  EXPECT_EQ(rig.ready[0].size_bytes, content.size());
}

TEST(HotFolderService, AFullJournalStopsTakingFilesAndSaysWhyUntilThereIsRoom) {
  ServiceRig rig;
  const std::string kept = rig.dir.write_file("watch/kept.png", "printed");
  const std::string fresh = rig.dir.write_file("watch/new.png", "not yet printed");
  test::set_mtime(fresh, rig.now - 100);
  int error = 0;
  const platform::FileStatus st = platform::file_status(kept, false, error);
  std::string signature;
  probe_source_signature(normalize_source_path(kept), signature);
  const ProcessedSourceList journal = {
      {normalize_source_path(kept), st.size, st.last_write_unix_seconds, signature, {}}};
  rig.journal_max_bytes = HotFolderState::saved_bytes(journal) + kHotFolderStateRoomBytes - 1;
  test::LogCapture log;
  rig.start(journal);
  ASSERT_TRUE(wait_until([&] {
    return rig.service->status_snapshot().last_warning_or_error.find(
               "Hot Folder takes no new files: the journal of processed sources is full") == 0;
  }));
  rig.now += 10;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.ready_count(), 0U);
  EXPECT_EQ(rig.passes(), 0U);
  EXPECT_TRUE(log.contains("the journal of processed sources is full (1 entries"));
  // The kept source leaves the folder: its entry may go, and the new file is taken.
  std::filesystem::remove(kept);
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
  rig.service->stop();
  EXPECT_EQ(rig.ready[0].path, fresh);
  EXPECT_TRUE(rig.service->processed_sources().empty());
  EXPECT_TRUE(log.contains("Hot Folder journal has room again"));
}

// Two programs of two settings folders watch one folder: one takes its files, the other says
// which program serves it and scans nothing until that one stops, then takes over.
TEST(HotFolderService, AWatchedFolderIsServedByOneProgramAtATime) {
  ServiceRig first;
  ServiceRig second;
  second.settings.folder_path = first.settings.folder_path;
  second.holder.settings_folder = "/settings/second";
  const std::string watched = first.settings.folder_path;
  first.start();
  first.wait_passes(1);
  HotFolderService &waiting = second.start();
  ASSERT_TRUE(wait_until([&] { return !waiting.status_snapshot().served_elsewhere_by.empty(); }));
  const std::string holder = "pelmo_rip_gui (process " +
                             std::to_string(platform::current_process_id()) +
                             ", settings folder /settings/first)";
  const HotFolderServiceStatus status = waiting.status_snapshot();
  EXPECT_EQ(status.served_elsewhere_by, holder);
  EXPECT_EQ(status.state, HotFolderServiceState::running);
  const std::string said = "Hot Folder " + watched + " is served by " + holder +
                           "; this program does not scan it until that one lets it go.";
  EXPECT_EQ(status.last_warning_or_error, "[WARN] " + said);
  EXPECT_EQ(status.diagnostics.scan_pass_count, 0U);

  std::vector<std::string> sources;
  for (int i = 0; i < 20; ++i) {
    sources.push_back(first.dir.write_file("watch/art" + std::to_string(i) + ".png", "x"));
    test::set_mtime(sources.back(), first.now);
  }
  first.wait_passes(1);
  first.now += 10;
  second.now += 10;
  ASSERT_TRUE(wait_until([&] { return first.ready_count() == 20; }));
  EXPECT_EQ(second.ready_count(), 0U);
  EXPECT_EQ(waiting.status_snapshot().diagnostics.scan_pass_count, 0U);

  // Printed and deleted; the first program ends, new files come and the second takes them.
  for (const std::string &path : sources) {
    std::filesystem::remove(path);
  }
  first.service->stop();
  for (int i = 0; i < 5; ++i) {
    test::set_mtime(first.dir.write_file("watch/late" + std::to_string(i) + ".png", "y"),
                    second.now);
  }
  ASSERT_TRUE(wait_until([&] { return waiting.status_snapshot().served_elsewhere_by.empty(); }));
  second.wait_passes(1);
  second.now += 10;
  ASSERT_TRUE(wait_until([&] { return second.ready_count() == 5; }));
  second.service->stop();
  EXPECT_EQ(first.ready_count(), 20U);
  std::lock_guard lock(second.mutex);
  const auto said_once = [&](const std::string &text) {
    return std::count_if(second.order.begin(), second.order.end(), [&](const std::string &line) {
      return line.starts_with("log:") && line.ends_with(text);
    });
  };
  EXPECT_EQ(said_once(said), 1);
  EXPECT_EQ(said_once("Hot Folder " + watched +
                      " is no longer served by another program; this program serves it now."),
            1);
  // A stopped service leaves its lock free and its record without a process, for the next one.
  EXPECT_EQ(describe_hotfolder_holder(watched), "another program (it has not recorded which yet)");
  nlohmann::json record;
  ASSERT_TRUE(load_json_file(
      hotfolder_writer_record_path(watched, platform::current_user_id(), "/settings/second"),
      1 << 16, record));
  EXPECT_EQ(record["process_id"], 0);
  EXPECT_EQ(record["settings_folder"], "/settings/second");
  platform::ExclusiveFileLock lock_file;
  int error = 0;
  EXPECT_EQ(lock_file.take(watched + "/" + kHotFolderLockName, error,
                           platform::ExclusiveFileLock::Sharing::all_users),
            platform::ExclusiveFileLock::Result::Taken);
}

// The program that served a folder before, of another settings folder, printed two sources it
// kept there: one it marked, one whose job had put its device files in place when it ended.
// Whether it let the folder go or was killed, the next one prints neither, and prints the source
// of its unfinished job. A record of them it cannot read is named, and those print again.
TEST(HotFolderService, ATakeoverPrintsNoneOfTheSourcesTheEarlierProgramPrinted) {
  enum class Left { let_go, killed };
  struct Case {
    const char *name;
    Left left;
    bool journal_readable;
    std::vector<std::string> ready;
  };
  // Killed: a program of a build that keeps no record in the folder, known by its holder record
  // alone.
  const Case cases[] = {{"let go", Left::let_go, true, {"fresh.png"}},
                        {"killed", Left::killed, true, {"fresh.png"}},
                        {"journal unreadable", Left::killed, false, {"fresh.png", "marked.png"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    DebugLog log;
    ServiceRig rig;
    const std::string earlier = rig.dir.file("earlier_settings");
    const std::string jobs = hotfolder_job_records_folder_in(earlier);
    std::filesystem::create_directories(jobs);
    std::map<std::string, HotFolderReadyFile> sources;
    for (const char *name : {"marked.png", "job_done.png", "fresh.png"}) {
      ASSERT_NO_FATAL_FAILURE(rig.write_source(name, sources[name]));
    }
    const HotFolderReadyFile &marked = sources["marked.png"];
    // A source it printed from another folder is none of this one's business.
    const ProcessedSourceList journal_entries = {
        {marked.normalized_path,
         marked.size_bytes,
         ServiceRig::kWritten,
         marked.content_signature,
         {}},
        {normalize_source_path(rig.dir.file("elsewhere/old.png")), 3, 1, "", {}}};
    const std::string journal = hotfolder_state_path_in(earlier);
    if (c.journal_readable) {
      ASSERT_TRUE(HotFolderState::save_to(journal, journal_entries));
    } else {
      ASSERT_TRUE(write_file_atomic(journal, "{ not json"));
    }
    for (const char *name : {"job_done.png", "fresh.png"}) {
      HotFolderJobRecord record;
      record.path = new_hotfolder_job_record_path(jobs);
      record.outputs = {rig.dir.file(std::string("out/") + name + ".prn")};
      record.sources = {sources[name]};
      ASSERT_TRUE(save_hotfolder_job_record(record));
      if (std::string(name) == "job_done.png") {
        ASSERT_TRUE(write_file_atomic(hotfolder_job_done_marker(record.path), ""));
      }
    }
    if (c.left == Left::let_go) {
      ServiceRig first;
      first.settings.folder_path = rig.settings.folder_path;
      first.holder.settings_folder = earlier;
      first.start(journal_entries); // as it loaded its journal
      first.wait_passes(1);
      first.service->stop();
    } else {
      const pid_t child = test::ended_process_id();
      ASSERT_GT(child, 0);
      const nlohmann::json record = {
          {"program", "pelmo_rip_gui"}, {"process_id", child}, {"settings_folder", earlier}};
      ASSERT_TRUE(
          write_file_atomic(rig.settings.folder_path + "/" + kHotFolderHolderName, record.dump()));
    }
    ASSERT_TRUE(rig.serve_until_ready(c.ready.size()));
    std::lock_guard lock(rig.mutex);
    std::vector<std::string> ready;
    for (const HotFolderReadyFile &f : rig.ready) {
      ready.push_back(std::filesystem::path(f.path).filename().string());
    }
    std::sort(ready.begin(), ready.end());
    EXPECT_EQ(ready, c.ready);
    const std::size_t taken = c.journal_readable ? 2 : 1;
    EXPECT_TRUE(rig.logged("[INFO] Hot Folder skips 1 source printed by the program of settings "
                           "folder " +
                           earlier + " in " + rig.settings.folder_path));
    for (const char *name : {"marked.png", "job_done.png"}) {
      EXPECT_EQ(log.capture.contains("Hot Folder skips " + sources[name].normalized_path +
                                     ": the program of settings folder " + earlier),
                c.journal_readable || std::string(name) == "job_done.png")
          << name;
    }
    EXPECT_EQ(rig.logged("[WARN] Hot Folder cannot read " + journal + " ("), !c.journal_readable);
    // Kept by this program from now on, across its restarts.
    EXPECT_EQ(HotFolderState::load_default().size(), taken);
  }
}

TEST(HotFolderService, PauseResumeScanNowAndStopReachTheWorker) {
  ServiceRig rig(60); // a long interval: passes come only from requests
  HotFolderService &service = rig.start();
  EXPECT_EQ(service.status_snapshot().state, HotFolderServiceState::running);
  ASSERT_TRUE(wait_until([&] { return rig.passes() == 1; }));
  service.request_scan_now();
  ASSERT_TRUE(wait_until([&] { return rig.passes() == 2; }));

  service.pause();
  EXPECT_TRUE(service.status_snapshot().paused);
  service.request_scan_now();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rig.passes(), 2U);
  service.resume();
  ASSERT_TRUE(wait_until([&] { return rig.passes() >= 3; }));

  service.stop();
  const HotFolderServiceStatus stopped = service.status_snapshot();
  EXPECT_EQ(stopped.state, HotFolderServiceState::stopped);
  EXPECT_STREQ(hotfolder_service_state_word(stopped), "stopped");
  service.pause(); // not running: nothing happens
  EXPECT_FALSE(service.status_snapshot().paused);
  const std::uint64_t before = rig.passes();
  service.start(); // diagnostics survive a restart
  ASSERT_TRUE(wait_until([&] { return rig.passes() == before + 1; }));
}

TEST(HotFolderService, StopFromInsideACallbackIsRefused) {
  ServiceRig rig;
  rig.settings.folder_path = rig.dir.file("missing");
  std::atomic<bool> refused{false};
  HotFolderCallbacks callbacks;
  HotFolderService *self = nullptr;
  callbacks.on_log_line = [&](const std::string &) {
    try {
      self->stop();
    } catch (const std::system_error &e) {
      refused = e.code() == std::errc::resource_deadlock_would_occur;
    }
  };
  HotFolderServiceOptions options;
  options.wait_step = 2ms;
  HotFolderService service(rig.settings, {}, callbacks, options);
  self = &service;
  service.start();
  ASSERT_TRUE(wait_until([&] { return refused.load(); }));
  const HotFolderServiceStatus status = service.status_snapshot();
  EXPECT_FALSE(status.path_available);
  EXPECT_EQ(status.last_warning_or_error,
            "[WARN] Hot Folder path is not available: " + rig.settings.folder_path);
  EXPECT_EQ(status.telemetry[HotFolderCounter::path_unavailable_events], 1U);
  EXPECT_GE(status.diagnostics.scan_pass_count, 1U);

  service.stop(); // from outside the worker: allowed
  service.reset_perf();
  EXPECT_EQ(service.status_snapshot().diagnostics.scan_pass_count, 0U);
  EXPECT_EQ(service.status_snapshot().last_warning_or_error, status.last_warning_or_error);
  service.reset_runtime_diagnostics();
  const HotFolderServiceStatus reset = service.status_snapshot();
  EXPECT_TRUE(reset.last_warning_or_error.empty());
  EXPECT_EQ(reset.telemetry[HotFolderCounter::path_unavailable_events], 0U);
  EXPECT_FALSE(reset.path_available); // stays as the last pass found it
}

TEST(HotFolderService, CountersAndResets) {
  ServiceRig rig;
  HotFolderService service(rig.settings, {}, {});
  service.add_counter(HotFolderCounter::imported, 3);
  service.add_counter(HotFolderCounter::imported, 0);
  service.add_counter(static_cast<HotFolderCounter>(11), 5);
  EXPECT_EQ(service.status_snapshot().telemetry[HotFolderCounter::imported], 3U);
  HotFolderTelemetry restored;
  restored[HotFolderCounter::deferred] = 9;
  service.restore_counters(restored);
  EXPECT_EQ(service.status_snapshot().telemetry[HotFolderCounter::imported], 0U);
  EXPECT_EQ(service.status_snapshot().telemetry[HotFolderCounter::deferred], 9U);
  service.reset_counters();
  EXPECT_EQ(service.status_snapshot().telemetry[HotFolderCounter::deferred], 0U);
}

TEST(HotFolderService, TheJournalIsMarkedClearedAndSurvivesARestart) {
  test::ScopedSettingsHome home;
  ServiceRig rig;
  HotFolderReadyFile file;
  file.path = rig.dir.write_file("watch/kept.png", "x");
  file.normalized_path = normalize_source_path(file.path);
  file.size_bytes = 1;
  {
    HotFolderService service(rig.settings, {}, {});
    ASSERT_TRUE(service.mark_source_processed(file));
    file.size_bytes = 2;
    ASSERT_TRUE(service.mark_source_processed(file));
    EXPECT_EQ(service.processed_sources().size(), 1U);
    EXPECT_EQ(service.status_snapshot().diagnostics.processed_entries_count, 1U);
  }
  const ProcessedSourceList reloaded = HotFolderState::load_default();
  ASSERT_EQ(reloaded.size(), 1U);
  EXPECT_EQ(reloaded[0].size_bytes, 2U);

  HotFolderService service(rig.settings, reloaded, {});
  EXPECT_EQ(service.status_snapshot().diagnostics.processed_entries_count, 1U);
  // A folder standing where the file must go makes the save fail; memory keeps the change.
  std::filesystem::remove(hotfolder_state_path());
  std::filesystem::create_directories(hotfolder_state_path() + "/blocker");
  test::LogCapture log;
  std::string error;
  EXPECT_FALSE(service.clear_processed_journal(&error));
  EXPECT_TRUE(log.contains("HotFolderState: save failed for '"));
  EXPECT_EQ(error, "Cannot save hotfolder_state.json");
  EXPECT_TRUE(service.processed_sources().empty());
  EXPECT_FALSE(service.mark_source_processed(file, &error));
  EXPECT_EQ(service.processed_sources().size(), 1U);
}

// Deleting after a successful RIP used to remove whatever stood at the path, so a new file
// dropped under the same name was lost unprinted.
TEST(DeleteHotFolderSource, RemovesOnlyTheVersionThatWasPrinted) {
  ServiceRig rig;
  HotFolderReadyFile file;
  file.path = rig.dir.write_file("watch/a.png", "printed");
  test::set_mtime(file.path, ServiceRig::kWritten);
  file.size_bytes = 7;
  file.last_write_unix_seconds = ServiceRig::kWritten;
  ASSERT_TRUE(probe_source_signature(file.path, file.content_signature));

  test::set_mtime(rig.dir.write_file("watch/a.png", "new one"), ServiceRig::kWritten);
  test::LogCapture log;
  std::string error;
  EXPECT_FALSE(delete_hotfolder_source_file(file, &error)); // same size and time, new content
  EXPECT_NE(error.find("counts as a new file"), std::string::npos);
  EXPECT_TRUE(log.contains("Hot Folder kept source"));
  EXPECT_TRUE(std::filesystem::exists(file.path));

  test::set_mtime(rig.dir.write_file("watch/a.png", "printed"), ServiceRig::kWritten);
  error.clear();
  EXPECT_TRUE(delete_hotfolder_source_file(file, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(file.path));
  EXPECT_TRUE(delete_hotfolder_source_file(file, &error)); // already gone
}

// Whatever an operator removes from a served folder (a file manager showing hidden files, a
// clean-up script), no second program starts serving it.
TEST(HotFolderService, RemovingTheHiddenFilesOfAServedFolderLetsNoSecondProgramServeIt) {
  const auto remove_hidden_files = [](const std::string &folder) {
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".")) {
        std::filesystem::remove(entry.path());
      }
    }
  };
  {
    test::TempFolder dir;
    HotFolderClaim first;
    HotFolderClaim second;
    ASSERT_EQ(first.claim(dir.path().string()).state, HotFolderClaim::State::serving);
    remove_hidden_files(dir.path().string());
    EXPECT_EQ(second.claim(dir.path().string()).state, HotFolderClaim::State::served_elsewhere);
    EXPECT_EQ(first.claim(dir.path().string()).state, HotFolderClaim::State::serving);
    EXPECT_EQ(second.claim(dir.path().string()).state, HotFolderClaim::State::served_elsewhere);
  }
  ServiceRig first;
  ServiceRig second;
  second.settings.folder_path = first.settings.folder_path;
  second.holder.settings_folder = "/settings/second";
  first.start();
  first.wait_passes(1);
  HotFolderService &waiting = second.start();
  ASSERT_TRUE(wait_until([&] { return !waiting.status_snapshot().served_elsewhere_by.empty(); }));
  remove_hidden_files(first.settings.folder_path);
  first.wait_passes(2);
  for (int i = 0; i < 20; ++i) {
    test::set_mtime(first.dir.write_file("watch/art" + std::to_string(i) + ".png", "x"), first.now);
  }
  first.wait_passes(1);
  first.now += 10;
  second.now += 10;
  ASSERT_TRUE(wait_until([&] { return first.ready_count() == 20; }));
  first.wait_passes(3);
  EXPECT_EQ(second.ready_count(), 0U);
  EXPECT_EQ(waiting.status_snapshot().diagnostics.scan_pass_count, 0U);
  EXPECT_FALSE(waiting.status_snapshot().served_elsewhere_by.empty());
}

// Counts the opens of a folder itself (not of its files) from its making on; opens the kernel
// reports at once, before they are counted, count as one.
class FolderOpens {
public:
  explicit FolderOpens(const std::string &folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR) < 0) {
      ADD_FAILURE() << "cannot watch " << folder;
    }
  }
  ~FolderOpens() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FolderOpens(const FolderOpens &) = delete;
  FolderOpens &operator=(const FolderOpens &) = delete;

  std::size_t count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got = 0; fd_ >= 0 && (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        if (event.len == 0 && (event.mask & IN_OPEN) != 0) {
          ++count_;
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return count_;
  }

private:
  int fd_ = -1;
  std::size_t count_ = 0;
};

// A program of the user nobody, forked before this process runs a service thread: at the word
// it serves the folder from the settings folder under `config_home`, marking each source it
// takes as printed. It reports through a pipe what it printed ("P <path>"), who serves the
// folder while it waits ("S <text>"), its scan passes ("N <count>") and its log ("L <line>").
// SIGKILL ends it.
class OtherUserProgram {
public:
  OtherUserProgram(const HotFolderSettings &settings, const std::string &config_home) {
    int report[2];
    int go[2];
    if (::pipe(report) != 0 || ::pipe(go) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(go[1]);
      run(settings, config_home, report[1], go[0]);
    }
    ::close(report[1]);
    ::close(go[0]);
    report_ = report[0];
    go_ = go[1];
    ::fcntl(report_, F_SETFL, O_NONBLOCK);
  }
  ~OtherUserProgram() {
    kill();
    ::close(report_);
    ::close(go_);
  }
  OtherUserProgram(const OtherUserProgram &) = delete;
  OtherUserProgram &operator=(const OtherUserProgram &) = delete;

  void start() { ASSERT_EQ(::write(go_, "g", 1), 1); }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }
  // Its reports so far of one kind, oldest first.
  std::vector<std::string> said(char kind) {
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(report_, buffer, sizeof buffer)) > 0;) {
      text_.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      if (text_[start] == kind) {
        lines.push_back(text_.substr(start + 2, end - start - 2));
      }
    }
    return lines;
  }
  std::uint64_t passes() {
    const std::vector<std::string> counts = said('N');
    return counts.empty() ? 0 : std::stoull(counts.back());
  }
  void wait_passes(std::uint64_t n) {
    const std::uint64_t target = passes() + n;
    ASSERT_TRUE(wait_until([&] { return passes() >= target; }));
  }

private:
  [[noreturn]] static void run(const HotFolderSettings &settings, const std::string &config_home,
                               int report, int go) {
    const auto say = [report](const std::string &line) {
      const std::string text = line + "\n";
      if (::write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::_exit(4);
      }
    };
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      say("E cannot become nobody");
      ::_exit(2);
    }
    char word = 0;
    if (::read(go, &word, 1) != 1) {
      ::_exit(0);
    }
    platform::set_environment_value("XDG_CONFIG_HOME", config_home);
    platform::set_environment_value("HOME", config_home);
    HotFolderServiceOptions options;
    options.wait_step = std::chrono::milliseconds(2);
    options.holder =
        HotFolderHolder{"pelmo_rip_gui", platform::current_process_id(), settings_directory_utf8()};
    HotFolderService *self = nullptr;
    HotFolderCallbacks callbacks;
    callbacks.on_log_line = [&](const std::string &line) { say("L " + line); };
    callbacks.on_ready_file = [&](const HotFolderReadyFile &f) {
      std::string error;
      if (!self->mark_source_processed(f, &error)) {
        say("E cannot mark " + f.path + ": " + error);
      }
      say("P " + f.path);
    };
    HotFolderService service(settings, HotFolderState::load_default(), callbacks, options);
    self = &service;
    service.start();
    std::string told = "-";
    std::uint64_t counted = 0;
    for (;;) {
      const HotFolderServiceStatus status = service.status_snapshot();
      if (status.served_elsewhere_by != told) {
        told = status.served_elsewhere_by;
        say("S " + told);
      }
      if (status.diagnostics.scan_pass_count != counted) {
        counted = status.diagnostics.scan_pass_count;
        say("N " + std::to_string(counted));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int go_ = -1;
  std::string text_;
};

std::vector<std::string> numbered(const std::string &stem, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(stem + std::to_string(i) + ".png");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Programs of two users take a shared folder (mode 1777) from each other in turn, one let go,
// one killed: every source prints once, by the program that served the folder when it came,
// and the one that waits names the one that serves. With the first program's settings folder
// closed to the other user, the same holds.
TEST(HotFolderService, ProgramsOfTwoUsersTakeASharedFolderFromEachOtherPrintingEverySourceOnce) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a program as another user";
  }
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "the first settings folder closed to the other user" : "both open");
    test::ScopedSettingsHome home; // this user's program
    test::TempFolder other;        // the other user's
    DebugLog log;
    const std::string other_home = other.file("config");
    std::filesystem::create_directories(other_home);
    ASSERT_EQ(::chown(other_home.c_str(), 65534, 65534), 0);
    const auto open_to_all = [](const std::filesystem::path &path, bool readable) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::others_exec |
                                             (readable ? std::filesystem::perms::others_read
                                                       : std::filesystem::perms::none));
    };
    open_to_all(other.path(), false);
    ServiceRig first;
    first.mark_printed = true;
    first.holder.settings_folder = home.settings_dir();
    open_to_all(first.dir.path(), false);
    const std::string watched = first.settings.folder_path;
    std::filesystem::permissions(watched,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::filesystem::create_directories(home.settings_dir());
    for (const std::filesystem::path &folder :
         {home.folder().path(), std::filesystem::path(home.config_home())}) {
      open_to_all(folder, true);
    }
    // Closed: as a home folder of mode 700 keeps it.
    std::filesystem::permissions(home.settings_dir(),
                                 closed ? std::filesystem::perms::owner_all
                                        : std::filesystem::perms::owner_all |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    HotFolderSettings theirs = first.settings;
    theirs.settle_seconds = 0;
    OtherUserProgram second(theirs, other_home);
    OtherUserProgram third(theirs, other_home); // the other user's program, started again
    const std::string other_settings = other_home + "/PELMO_RIP";
    // For this user's program on its test clock; for the other's (0) as they come.
    const auto write_sources = [&](const std::string &stem, int count, std::int64_t when) {
      for (const std::string &name : numbered(stem, count)) {
        const std::string path = first.dir.write_file("watch/" + name, name);
        if (when != 0) {
          test::set_mtime(path, when);
        }
      }
    };

    // This user's program prints four sources and lets the folder go.
    first.start();
    write_sources("a", 4, first.now);
    first.wait_passes(1);
    first.now += 10;
    ASSERT_TRUE(wait_until([&] { return first.ready_count() == 4; }));
    first.service->stop();

    // The other user's program takes the folder and prints ten new ones only.
    second.start();
    write_sources("b", 10, 0);
    if (!second.said('E').empty()) {
      GTEST_SKIP() << second.said('E')[0];
    }
    ASSERT_TRUE(wait_until([&] { return second.said('P').size() >= 10; }));
    second.wait_passes(2);
    EXPECT_EQ(file_names(second.said('P')), numbered("b", 10));
    EXPECT_TRUE(second.said('E').empty()) << second.said('E')[0];

    // This user's program starts again and waits, naming the other; the other is killed.
    ServiceRig again;
    again.mark_printed = true;
    again.settings.folder_path = watched;
    again.holder.settings_folder = home.settings_dir();
    // On the clock the other's sources were written by, so that any of them could be taken.
    again.now = hotfolder_unix_now();
    HotFolderService &waiting = again.start(HotFolderState::load_default());
    ASSERT_TRUE(wait_until([&] { return !waiting.status_snapshot().served_elsewhere_by.empty(); }));
    EXPECT_EQ(waiting.status_snapshot().served_elsewhere_by,
              "pelmo_rip_gui (process " + std::to_string(second.pid()) + ", settings folder " +
                  other_settings + ")");
    second.kill();
    write_sources("c", 3, again.now);
    ASSERT_TRUE(wait_until([&] { return waiting.status_snapshot().served_elsewhere_by.empty(); }));
    again.wait_passes(1);
    again.now += 10;
    ASSERT_TRUE(wait_until([&] { return again.ready_count() >= 3; }));
    again.wait_passes(2);
    {
      std::lock_guard lock(again.mutex);
      std::vector<std::string> printed;
      for (const HotFolderReadyFile &f : again.ready) {
        printed.push_back(f.path);
      }
      EXPECT_EQ(file_names(printed), numbered("c", 3));
      // The sources skipped on the other user's word: one warning naming that user and the
      // record, and each source at Debug.
      const std::string record = hotfolder_writer_record_path(watched, 65534, other_settings);
      EXPECT_TRUE(again.logged("[WARN] Hot Folder skips 10 sources printed by the program of "
                               "settings folder " +
                               other_settings + " on the word of user 65534 alone, whose record " +
                               record + " says so"));
      for (const std::string &name : numbered("b", 10)) {
        const std::string line = "Hot Folder skips " + normalize_source_path(watched + "/" + name) +
                                 ": the program of settings folder " + other_settings +
                                 " printed it, as " + record + " says.";
        EXPECT_TRUE(log.capture.contains(line)) << line;
      }
      // What this user's program printed itself, then and now, and nothing of the other's word.
      std::vector<std::string> own = numbered("a", 4);
      for (const std::string &name : numbered("c", 3)) {
        own.push_back(name);
      }
      EXPECT_EQ(recorded_names(watched, 0, home.settings_dir()), own);
    }

    // The other user's program starts again while this one serves, names it, and takes the
    // folder over once it lets go: it prints the two new sources alone.
    third.start();
    ASSERT_TRUE(wait_until([&] {
      const std::vector<std::string> told = third.said('S');
      return !told.empty() && !told.back().empty();
    }));
    EXPECT_EQ(third.said('S').back(), "pelmo_rip_gui (process " +
                                          std::to_string(platform::current_process_id()) +
                                          ", settings folder " + home.settings_dir() + ")");
    again.service->stop();
    write_sources("d", 2, 0);
    ASSERT_TRUE(wait_until([&] { return third.said('P').size() >= 2; }))
        << testing::PrintToString(third.said('S')) << testing::PrintToString(third.said('E'))
        << third.passes();
    third.wait_passes(2);
    EXPECT_EQ(file_names(third.said('P')), numbered("d", 2));
    EXPECT_TRUE(third.said('E').empty()) << third.said('E')[0];
    std::lock_guard lock(first.mutex);
    EXPECT_EQ(first.ready.size(), 4U);
  }
}

// In a folder every user may write without the sticky bit, a record of another user that is
// that user's own (its owner, no write for others, one name) is believed: the sources it names
// are skipped, with a warning naming that user and the record. The program's own record lists
// only what it printed itself, so once that record is gone the next program prints them. A
// record naming no user (a holder record) is believed from another user only in a sticky folder.
TEST(HotFolderService, AnotherUsersWordIsSaidAndGoesNoFurtherThanItsRecord) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  test::ScopedSettingsHome home;
  ServiceRig rig;
  rig.mark_printed = true;
  const std::string watched = rig.settings.folder_path;
  std::filesystem::permissions(watched, std::filesystem::perms::all);
  const std::string their_settings = rig.dir.file("theirs");
  ProcessedSourceList claimed;
  for (const std::string &name : numbered("never", 3)) {
    HotFolderReadyFile f;
    ASSERT_NO_FATAL_FAILURE(rig.write_source(name, f));
    claimed.push_back(processed_source_of(f));
  }
  HotFolderReadyFile mine;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("mine.png", mine));
  HotFolderWriterRecord theirs;
  theirs.path = hotfolder_writer_record_path(watched, 65534, their_settings);
  theirs.settings_folder = their_settings;
  theirs.printed = claimed;
  std::string error;
  ASSERT_TRUE(save_hotfolder_writer_record(theirs, error)) << error;
  ASSERT_EQ(::chown(theirs.path.c_str(), 65534, 65534), 0);
  const std::string holder_record = watched + "/" + kHotFolderHolderName;
  ASSERT_TRUE(write_file_atomic(
      holder_record,
      nlohmann::json{{"program", "p"}, {"process_id", 0}, {"settings_folder", their_settings}}
          .dump()));
  ASSERT_EQ(::chown(holder_record.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(holder_record.c_str(), 0644), 0);

  ASSERT_TRUE(rig.serve_until_ready(1));
  {
    std::lock_guard lock(rig.mutex);
    ASSERT_EQ(rig.ready.size(), 1U);
    EXPECT_EQ(rig.ready[0].path, mine.path);
    EXPECT_TRUE(rig.logged("[WARN] Hot Folder skips 3 sources printed by the program of settings "
                           "folder " +
                           their_settings + " on the word of user 65534 alone, whose record " +
                           theirs.path + " says so"));
    EXPECT_TRUE(rig.logged(holder_record + ": it belongs to user 65534 and " + watched +
                           " lets every user"));
  }
  EXPECT_EQ(recorded_names(watched, 0, rig.holder.settings_folder),
            std::vector<std::string>{"mine.png"});

  // The other user's record goes; another program of this user takes the folder over.
  std::filesystem::remove(theirs.path);
  ServiceRig next;
  next.settings.folder_path = watched;
  next.holder.settings_folder = "/settings/second";
  ASSERT_TRUE(next.serve_until_ready(3));
  std::lock_guard lock(next.mutex);
  std::vector<std::string> printed;
  for (const HotFolderReadyFile &f : next.ready) {
    printed.push_back(f.path);
  }
  EXPECT_EQ(file_names(printed), numbered("never", 3));
}

// In a sticky folder, what another user's record (or the copy of a job record of theirs) says
// was printed is skipped only while a record that says so stands: removed, or written again
// without the source, it prints at the next passes, and after a restart too. This program's
// journal and record never take that word up; a job of theirs that their program settles into
// its record stays skipped.
TEST(HotFolderService, AnotherUsersWordHoldsOnlyWhileARecordThatSaysSoStands) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  enum class Change { none, remove, rewrite_without, rewrite_with, remove_copy, settle_copy };
  struct Case {
    const char *name;
    Change change;
    bool restart;
    std::vector<std::string> prints; // after the change, besides what printed before
  };
  const Case cases[] = {
      {"record removed", Change::remove, false, {"claimed.png"}},
      {"record removed, program restarted", Change::remove, true, {"claimed.png"}},
      {"record standing, program restarted", Change::none, true, {}},
      {"record written again without the source", Change::rewrite_without, false, {"claimed.png"}},
      {"record written again with the source", Change::rewrite_with, false, {}},
      {"job copy removed", Change::remove_copy, false, {"job.png"}},
      {"job settled into its program's record", Change::settle_copy, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig rig;
    rig.mark_printed = true;
    const std::string watched = rig.settings.folder_path;
    std::filesystem::permissions(watched,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::map<std::string, HotFolderReadyFile> sources;
    for (const char *name : {"claimed.png", "job.png", "mine.png"}) {
      ASSERT_NO_FATAL_FAILURE(rig.write_source(name, sources[name]));
    }
    const auto entry = [&](const char *name) {
      const HotFolderReadyFile &f = sources[name];
      return processed_source_of(f);
    };
    const std::string their_settings = rig.dir.file("theirs");
    HotFolderWriterRecord theirs;
    theirs.path = hotfolder_writer_record_path(watched, 65534, their_settings);
    theirs.settings_folder = their_settings;
    // Put in place whole, as that user's file.
    const auto plant = [&](const ProcessedSourceList &printed) {
      HotFolderWriterRecord made = theirs;
      made.path = rig.dir.file("record.json");
      made.printed = printed;
      std::string error;
      ASSERT_TRUE(save_hotfolder_writer_record(made, error)) << error;
      ASSERT_EQ(::chown(made.path.c_str(), 65534, 65534), 0);
      std::filesystem::rename(made.path, theirs.path);
    };
    ASSERT_NO_FATAL_FAILURE(plant({entry("claimed.png")}));
    // A finished job of theirs, known from its copy alone.
    HotFolderJobRecord job;
    std::filesystem::create_directories(hotfolder_job_records_folder_in(their_settings));
    job.path = new_hotfolder_job_record_path(hotfolder_job_records_folder_in(their_settings));
    job.watched_folder = watched;
    job.outputs = {rig.dir.write_file("out/job.prn", "device file")};
    job.sources = {sources["job.png"]};
    ASSERT_TRUE(save_hotfolder_job_record(job));
    const std::string copy = hotfolder_job_share_path_of(
        watched, 65534, std::filesystem::path(job.path).filename().string());
    std::filesystem::rename(hotfolder_job_share_path(watched, job.path), copy);
    ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    std::filesystem::remove_all(their_settings);

    rig.start();
    rig.wait_passes(1);
    rig.now += 10;
    ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
    rig.wait_passes(2);
    ASSERT_EQ(rig.ready_names(), std::vector<std::string>{"mine.png"});
    {
      std::lock_guard lock(rig.mutex);
      EXPECT_TRUE(rig.logged("[WARN] Hot Folder skips 1 source printed by the program of "
                             "settings folder " +
                             their_settings + " on the word of user 65534 alone, whose record " +
                             theirs.path + " says so; remove that record"));
      EXPECT_TRUE(rig.logged("on the word of user 65534 alone, whose record " + copy));
    }

    if (c.restart) {
      rig.service->stop();
    }
    switch (c.change) {
    case Change::none:
      break;
    case Change::remove:
      std::filesystem::remove(theirs.path);
      break;
    case Change::rewrite_without:
      ASSERT_NO_FATAL_FAILURE(plant({}));
      break;
    case Change::rewrite_with:
      ASSERT_NO_FATAL_FAILURE(plant({entry("claimed.png")}));
      break;
    case Change::remove_copy:
      std::filesystem::remove(copy);
      break;
    case Change::settle_copy:
      // Their program, started again, marks the job's source in its record, then lets the
      // job's record and copy go.
      ASSERT_NO_FATAL_FAILURE(plant({entry("claimed.png"), entry("job.png")}));
      std::filesystem::remove(copy);
      break;
    }
    if (c.restart) {
      rig.start(HotFolderState::load_default());
    }
    std::vector<std::string> expected = c.prints;
    expected.push_back("mine.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(wait_until([&] { return rig.ready_count() == expected.size(); }));
    rig.wait_passes(3);
    rig.service->stop();
    EXPECT_EQ(rig.ready_names(), expected);
    if (!c.restart && !c.prints.empty()) {
      std::lock_guard lock(rig.mutex);
      EXPECT_TRUE(rig.logged("[INFO] Hot Folder no longer skips 1 source on the word of user "
                             "65534: the record "));
    }
    // Only what this program printed itself, in its journal as in its record.
    EXPECT_EQ(journal_names(), expected);
    EXPECT_EQ(recorded_names(watched, 0, rig.holder.settings_folder), expected);
  }
}

// A holder record another user left in a sticky folder names a settings folder whose journal,
// theirs, says a source was printed: that user's word, skipped only while the journal stands and
// says so, and never taken into this program's journal or record.
TEST(HotFolderService, AnotherUsersJournalNamedByTheHolderRecordHoldsOnlyWhileItStands) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  const struct {
    const char *name;
    bool remove;
    bool restart;
  } cases[] = {{"journal standing", false, false},
               {"journal removed", true, false},
               {"journal removed, program restarted", true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig rig;
    rig.mark_printed = true;
    const std::string watched = rig.settings.folder_path;
    std::filesystem::permissions(watched,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    HotFolderReadyFile claimed;
    ASSERT_NO_FATAL_FAILURE(rig.write_source("claimed.png", claimed));
    HotFolderReadyFile mine;
    ASSERT_NO_FATAL_FAILURE(rig.write_source("mine.png", mine));
    const std::string their_settings = rig.dir.file("theirs");
    std::filesystem::create_directories(their_settings);
    const std::string their_journal = hotfolder_state_path_in(their_settings);
    ASSERT_TRUE(HotFolderState::save_to(their_journal, {processed_source_of(claimed)}));
    ASSERT_EQ(::chown(their_journal.c_str(), 65534, 65534), 0);
    const std::string holder_record = watched + "/" + kHotFolderHolderName;
    ASSERT_TRUE(write_file_atomic(
        holder_record,
        nlohmann::json{{"program", "p"}, {"process_id", 0}, {"settings_folder", their_settings}}
            .dump()));
    ASSERT_EQ(::chown(holder_record.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(holder_record.c_str(), 0644), 0);

    rig.start();
    rig.wait_passes(1);
    rig.now += 10;
    ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
    rig.wait_passes(2);
    ASSERT_EQ(rig.ready_names(), std::vector<std::string>{"mine.png"});
    {
      std::lock_guard lock(rig.mutex);
      EXPECT_TRUE(rig.logged("[WARN] Hot Folder skips 1 source printed by the program of "
                             "settings folder " +
                             their_settings + " on the word of user 65534 alone, whose record " +
                             their_journal + " says so; remove that record"));
    }
    if (c.restart) {
      rig.service->stop();
    }
    if (c.remove) {
      std::filesystem::remove(their_journal);
    }
    if (c.restart) {
      rig.start(HotFolderState::load_default());
    }
    std::vector<std::string> expected{"mine.png"};
    if (c.remove) {
      expected.insert(expected.begin(), "claimed.png");
    }
    EXPECT_TRUE(wait_until([&] { return rig.ready_count() == expected.size(); }));
    rig.wait_passes(3);
    rig.service->stop();
    EXPECT_EQ(rig.ready_names(), expected);
    EXPECT_EQ(journal_names(), expected);
    EXPECT_EQ(recorded_names(watched, 0, rig.holder.settings_folder), expected);
  }
}

// Plants, as another user's, the holder record a program that locks only the lock file leaves in
// `watched`, naming `settings_folder` as that program's.
void plant_holder_record(const std::string &watched, const std::string &settings_folder) {
  const std::string path = watched + "/" + kHotFolderHolderName;
  ASSERT_TRUE(write_file_atomic(
      path,
      nlohmann::json{{"program", "p"}, {"process_id", 0}, {"settings_folder", settings_folder}}
          .dump()));
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

// Another user's holder record names a link of hers that she swaps, as fast as she can, between
// a folder of hers (whose journal, and a finished job record, say sources nobody printed were
// printed) and this user's own settings folder (with a job record of the same name that names
// no source). Whatever the link leads to while they are read, her word never enters this
// program's journal: once her files are gone, the sources print.
TEST(HotFolderService, AnotherUsersLinkSwappedWhileItIsReadNeverPutsHerWordInThisJournal) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  test::ScopedSettingsHome home;
  ServiceRig rig;
  rig.mark_printed = true;
  const std::string watched = rig.settings.folder_path;
  std::filesystem::permissions(watched,
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  HotFolderReadyFile claimed;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("claimed.png", claimed));
  // This user's journal stands in its settings folder, as it does once anything was printed.
  ASSERT_TRUE(HotFolderState::save_default({}));
  const std::string hers = rig.dir.file("hers");
  std::filesystem::create_directories(hers);
  const std::string her_journal = hotfolder_state_path_in(hers);
  ASSERT_TRUE(HotFolderState::save_to(her_journal, {processed_source_of(claimed)}));
  ASSERT_EQ(::chown(her_journal.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(hers.c_str(), 65534, 65534), 0);
  HotFolderReadyFile job_source;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("job.png", job_source));
  HotFolderJobRecord job;
  job.path = new_hotfolder_job_record_path(hotfolder_job_records_folder_in(hers));
  job.outputs = {rig.dir.write_file("out/job.prn", "device file")};
  job.sources = {job_source};
  const std::string my_job =
      hotfolder_job_records_folder() + "/" + std::filesystem::path(job.path).filename().string();
  for (const std::string &path : {job.path, my_job}) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    HotFolderJobRecord made = job;
    made.path = path;
    if (path == my_job) {
      made.sources.clear(); // this user's own job printed nothing of the folder
    }
    ASSERT_TRUE(save_hotfolder_job_record(made));
  }
  ASSERT_EQ(::chown(job.path.c_str(), 65534, 65534), 0);
  const std::string flip = rig.dir.file("links/flip");
  std::filesystem::create_directories(rig.dir.file("links"));
  std::filesystem::create_directory_symlink(hers, flip);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const std::string next = flip + ".next";
    for (bool to_hers = false; swapping.load(); to_hers = !to_hers) {
      std::error_code ec;
      std::filesystem::remove(next, ec);
      std::filesystem::create_directory_symlink(to_hers ? hers : home.settings_dir(), next, ec);
      std::filesystem::rename(next, flip, ec);
    }
  });
  // Each start takes the folder over and reads her journal afresh.
  int starts = 0;
  for (; starts < 150 && !::testing::Test::HasFailure(); ++starts) {
    ASSERT_NO_FATAL_FAILURE(plant_holder_record(watched, flip));
    rig.start(HotFolderState::load_default());
    rig.wait_passes(1);
    rig.service->stop();
    EXPECT_EQ(journal_names(), std::vector<std::string>{}) << "start " << starts + 1;
    EXPECT_TRUE(rig.service->processed_sources().empty()) << "start " << starts + 1;
  }
  swapping = false;
  swapper.join();
  std::filesystem::remove(her_journal);
  std::filesystem::remove(job.path);
  ASSERT_NO_FATAL_FAILURE(plant_holder_record(watched, flip));
  rig.start(HotFolderState::load_default());
  rig.wait_passes(1);
  rig.now += 10;
  EXPECT_TRUE(wait_until([&] { return rig.ready_count() == 2; }));
  rig.service->stop();
  EXPECT_EQ(rig.ready_names(), (std::vector<std::string>{"claimed.png", "job.png"}));
}

// Another user's holder record names a folder of this user's, by a link of hers or by its own
// name: what this user's journal there says is not taken on her record's word (it would never
// print again); and this program's own settings folder, reached by a link, is not read at all.
TEST(HotFolderService, AFolderOfThisUserNamedByAnotherUsersRecordAddsNothingToThisJournal) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  enum class Named { link_to_other_folder, other_folder, link_to_own_folder };
  for (const Named named :
       {Named::link_to_other_folder, Named::other_folder, Named::link_to_own_folder}) {
    SCOPED_TRACE(static_cast<int>(named));
    test::ScopedSettingsHome home;
    ServiceRig rig;
    rig.mark_printed = true;
    const std::string watched = rig.settings.folder_path;
    std::filesystem::permissions(watched,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    HotFolderReadyFile claimed;
    ASSERT_NO_FATAL_FAILURE(rig.write_source("claimed.png", claimed));
    const ProcessedSourceList says{processed_source_of(claimed)};
    // A settings folder of this user's that another program of it left, or its own, whose
    // journal on file this program has not taken up.
    const std::string mine =
        named == Named::link_to_own_folder ? home.settings_dir() : rig.dir.file("mine");
    std::filesystem::create_directories(mine);
    ASSERT_TRUE(HotFolderState::save_to(hotfolder_state_path_in(mine), says));
    const std::string link = rig.dir.file("hers/link");
    std::filesystem::create_directories(rig.dir.file("hers"));
    std::filesystem::create_directory_symlink(mine, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(rig.dir.file("hers").c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(
        plant_holder_record(watched, named == Named::other_folder ? mine : link));

    EXPECT_TRUE(rig.serve_until_ready(1));
    rig.service->stop();
    EXPECT_EQ(rig.ready_names(), std::vector<std::string>{"claimed.png"});
    EXPECT_EQ(journal_names(), std::vector<std::string>{"claimed.png"});
    std::lock_guard lock(rig.mutex);
    EXPECT_FALSE(rig.logged("Hot Folder skips"));
  }
}

// What a record says it printed is counted, in the line that says it is skipped, only where it
// names a source of the folder as a pass finds it: a name through a subfolder, with a NUL, in
// another case, of no file, or of an earlier version skips nothing and counts for nothing.
TEST(HotFolderService, TheSkipsSaidCountOnlyTheSourcesSkipped) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  struct Case {
    const char *name;
    std::vector<std::string> paths; // as named in the record, beside the source that is there
    std::uint64_t grown = 0;        // added to the size named
  };
  std::vector<std::string> gone;
  for (int i = 0; i < 1000; ++i) {
    gone.push_back("gone" + std::to_string(i) + ".png");
  }
  const Case cases[] = {
      {"through a subfolder", {"sub/../real.png", "./real.png", "/real.png"}},
      {"with a NUL", {std::string("real.png\0.png", 13)}},
      {"in another case", {"REAL.png", "Real.png"}},
      {"of no file", gone},
      {"of an earlier version", {"real.png"}, 1},
  };
  for (const unsigned user : {65534U, platform::current_user_id()}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", user " + std::to_string(user));
      test::ScopedSettingsHome home;
      ServiceRig rig;
      rig.mark_printed = true;
      const std::string watched = rig.settings.folder_path;
      std::filesystem::permissions(watched, std::filesystem::perms::all |
                                                std::filesystem::perms::sticky_bit);
      std::filesystem::create_directories(watched + "/sub");
      HotFolderReadyFile real;
      ASSERT_NO_FATAL_FAILURE(rig.write_source("real.png", real));
      HotFolderReadyFile fresh;
      ASSERT_NO_FATAL_FAILURE(rig.write_source("fresh.png", fresh));
      HotFolderWriterRecord record;
      record.settings_folder = rig.dir.file("theirs");
      record.path = hotfolder_writer_record_path(watched, user, record.settings_folder);
      record.printed.push_back(processed_source_of(real));
      for (const std::string &path : c.paths) {
        record.printed.push_back({watched + "/" + path,
                                  real.size_bytes + c.grown,
                                  real.last_write_unix_seconds,
                                  real.content_signature,
                                  {}});
      }
      std::string error;
      ASSERT_TRUE(save_hotfolder_writer_record(record, error)) << error;
      ASSERT_EQ(::chown(record.path.c_str(), user, user), 0);

      // How many sources each line about skips names.
      const auto said = [&](const std::string &skips, const char *end) {
        std::lock_guard lock(rig.mutex);
        std::vector<std::string> lines;
        for (const std::string &line : rig.order) {
          if (const std::size_t at = line.find(skips);
              line.starts_with("log:") && at != std::string::npos) {
            lines.push_back(line.substr(at + skips.size(), line.find(end) - at - skips.size()));
          }
        }
        return lines;
      };
      rig.start();
      rig.wait_passes(1);
      rig.now += 10;
      ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
      rig.wait_passes(2);
      EXPECT_EQ(rig.ready_names(), std::vector<std::string>{"fresh.png"});
      EXPECT_EQ(said("Hot Folder skips ", " printed"), std::vector<std::string>{"1 source"});
      if (user != platform::current_user_id()) {
        // Another user's word goes with its record: the one source it skipped prints now.
        std::filesystem::remove(record.path);
        EXPECT_TRUE(wait_until([&] { return rig.ready_count() == 2; }));
        EXPECT_EQ(said("Hot Folder no longer skips ", " on the word"),
                  std::vector<std::string>{"1 source"});
      }
      rig.service->stop();
    }
  }
}

// A job of another program that had put all its device files in place is known from the copy
// of its record in the watched folder, even where that program's settings folder cannot be
// read; the copy goes with the record.
TEST(HotFolderService, AFinishedJobOfAnotherProgramIsKnownFromTheCopyOfItsRecordInTheFolder) {
  test::ScopedSettingsHome home;
  DebugLog log;
  ServiceRig rig;
  const std::string watched = rig.settings.folder_path;
  const std::string theirs = rig.dir.file("their_settings");
  const std::string jobs = hotfolder_job_records_folder_in(theirs);
  std::filesystem::create_directories(jobs);
  std::filesystem::create_directories(rig.dir.file("out"));
  std::map<std::string, std::string> copies;
  for (const char *name : {"done.png", "unfinished.png"}) {
    HotFolderReadyFile f;
    ASSERT_NO_FATAL_FAILURE(rig.write_source(name, f));
    HotFolderJobRecord record;
    record.path = new_hotfolder_job_record_path(jobs);
    record.watched_folder = watched;
    record.outputs = {rig.dir.file(std::string("out/") + name + ".prn")};
    record.sources = {f};
    ASSERT_TRUE(save_hotfolder_job_record(record));
    copies[name] = hotfolder_job_share_path(watched, record.path);
    EXPECT_TRUE(std::filesystem::is_regular_file(copies[name]));
    if (std::string(name) == "done.png") {
      rig.dir.write_file("out/done.png.prn", "device file");
    }
  }
  std::filesystem::remove_all(theirs); // as closed to this user as can be
  ASSERT_TRUE(rig.serve_until_ready(1));
  std::lock_guard lock(rig.mutex);
  ASSERT_EQ(rig.ready.size(), 1U);
  EXPECT_EQ(std::filesystem::path(rig.ready[0].path).filename(), "unfinished.png");
  const std::string skipped = "Hot Folder skips " + normalize_source_path(watched + "/done.png") +
                              ": the program of settings folder " + theirs + " printed it, as " +
                              copies["done.png"] + " says.";
  EXPECT_TRUE(log.capture.contains(skipped)) << skipped;

  // A record removed takes its copy along.
  HotFolderJobRecord mine;
  mine.path = new_hotfolder_job_record_path(hotfolder_job_records_folder());
  std::filesystem::create_directories(hotfolder_job_records_folder());
  mine.watched_folder = watched;
  mine.outputs = {rig.dir.file("out/mine.prn")};
  ASSERT_TRUE(save_hotfolder_job_record(mine));
  const std::string copy = hotfolder_job_share_path(watched, mine.path);
  EXPECT_TRUE(std::filesystem::is_regular_file(copy));
  EXPECT_TRUE(remove_hotfolder_job_record(mine));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(mine.path));
}

// A folder where this user's program may look but not keep its record of what it prints: were
// it to serve, a program that takes the folder over could not know what it printed. It says so
// once and serves nothing.
// A settings folder that user 65534 owns in `other`, which that user may pass through; empty when
// it cannot be given to that user.
std::string settings_home_of_nobody(const test::TempFolder &other) {
  const std::string home = other.file("config");
  std::filesystem::create_directories(home);
  if (::chown(home.c_str(), 65534, 65534) != 0) {
    return {};
  }
  std::filesystem::permissions(other.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_exec);
  return home;
}

TEST(HotFolderService, AProgramThatCannotKeepItsRecordInTheFolderSaysSoOnceAndServesNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a program as another user";
  }
  test::TempFolder other;
  const std::string other_home = settings_home_of_nobody(other);
  ASSERT_FALSE(other_home.empty());
  test::TempFolder dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_exec);
  const std::string watched = dir.file("watch");
  std::filesystem::create_directories(watched);
  std::filesystem::permissions(watched, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  dir.write_file("watch/one.png", "one");
  dir.write_file("watch/two.png", "two");
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = watched;
  settings.scan_interval_seconds = 1;
  settings.settle_seconds = 0; // a program that served would print at once
  OtherUserProgram program(settings, other_home);
  FolderOpens opens(watched);
  program.start();
  const std::string said = "cannot keep its record of what it prints in " + watched;
  const auto times_said = [&] {
    const std::vector<std::string> lines = program.said('L');
    return std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
      return line.find(said) != std::string::npos;
    });
  };
  ASSERT_TRUE(wait_until([&] { return times_said() > 0 || !program.said('E').empty(); }));
  if (!program.said('E').empty()) {
    GTEST_SKIP() << program.said('E')[0];
  }
  // Many more tries of the claim, one a pass: a try opens the folder at most three times (to
  // lock it and to list the records in it), so thirty opens are ten tries at least.
  const std::size_t before = opens.count();
  ASSERT_TRUE(wait_until([&] { return opens.count() >= before + 30; }));
  EXPECT_EQ(times_said(), 1);
  EXPECT_TRUE(program.said('P').empty());
  EXPECT_EQ(program.passes(), 0U);
}

// On a file system that keeps no modes or owners (FAT: a mode change fails with ENOSYS there)
// a program serves the folder, says once that the records there cannot be protected, and
// believes only its own user's records, whatever modes they show.
TEST(HotFolderService, AFolderWithoutModesIsServedBelievingOnlyThisUsersRecords) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to own files as another user";
  }
  test::ScopedSettingsHome home;
  set_hotfolder_share_write_seams({{}, [](int, unsigned) { return ENOSYS; }});
  struct ResetSeams {
    ~ResetSeams() { set_hotfolder_share_write_seams({}); }
  } reset;
  ServiceRig rig;
  const std::string watched = rig.settings.folder_path;
  std::map<std::string, HotFolderReadyFile> sources;
  for (const char *name : {"by_this_user.png", "by_another_user.png", "fresh.png"}) {
    ASSERT_NO_FATAL_FAILURE(rig.write_source(name, sources[name]));
  }
  const auto plant = [&](unsigned user, const char *source) {
    const HotFolderReadyFile &f = sources[source];
    HotFolderWriterRecord record;
    record.path = hotfolder_writer_record_path(watched, user, "/settings/" + std::to_string(user));
    record.settings_folder = "/settings/" + std::to_string(user);
    record.printed = {processed_source_of(f)};
    std::string error;
    EXPECT_TRUE(save_hotfolder_writer_record(record, error)) << error;
    // As the mount shows every file.
    EXPECT_EQ(::chmod(record.path.c_str(), 0777), 0);
    EXPECT_EQ(::chown(record.path.c_str(), user, user), 0);
    return record.path;
  };
  plant(platform::current_user_id(), "by_this_user.png");
  const std::string other = plant(65534, "by_another_user.png");
  rig.start();
  rig.wait_passes(1);
  rig.service->stop();
  rig.service->start(); // let go and taken again
  rig.wait_passes(1);
  rig.now += 10;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 2; }));
  rig.wait_passes(2);
  rig.service->stop();
  std::lock_guard lock(rig.mutex);
  std::vector<std::string> printed;
  for (const HotFolderReadyFile &f : rig.ready) {
    printed.push_back(f.path);
  }
  EXPECT_EQ(file_names(printed), (std::vector<std::string>{"by_another_user.png", "fresh.png"}));
  const auto times = [&](const std::string &text) {
    return std::count_if(rig.order.begin(), rig.order.end(), [&](const std::string &line) {
      return line.starts_with("log:") && line.find(text) != std::string::npos;
    });
  };
  EXPECT_EQ(
      times("[WARN] Hot Folder " + watched + " is on a file system that keeps no owners or modes"),
      1);
  EXPECT_EQ(times("does not believe the record " + other), 1);
  EXPECT_FALSE(rig.logged("cannot make"));
}

// A program of a previous build, which locks only the lock file and reads only the holder
// record, learns from it who served the folder and, from that program's journal, what was
// printed there: it is written in that build's form while this program serves and when it lets
// go.
TEST(HotFolderService, AProgramOfAPreviousBuildLearnsWhoServedFromTheHolderRecord) {
  test::ScopedSettingsHome home;
  ServiceRig rig;
  rig.mark_printed = true;
  rig.holder.settings_folder = home.settings_dir();
  HotFolderReadyFile f;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("printed.png", f));
  const std::string path = rig.settings.folder_path + "/" + kHotFolderHolderName;
  const auto holder = [&] {
    nlohmann::json doc;
    EXPECT_TRUE(load_json_file(path, 64 * 1024, doc));
    return doc;
  };
  rig.start();
  rig.wait_passes(1);
  EXPECT_EQ(holder(), (nlohmann::json{{"program", rig.holder.program},
                                      {"process_id", rig.holder.process_id},
                                      {"settings_folder", home.settings_dir()}}));
  rig.now += 10;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 1; }));
  rig.service->stop();
  const nlohmann::json left = holder();
  EXPECT_EQ(left, (nlohmann::json{{"program", rig.holder.program},
                                  {"process_id", 0},
                                  {"settings_folder", home.settings_dir()}}));
  ProcessedSourceList journal;
  ASSERT_TRUE(HotFolderState::read_from(
      hotfolder_state_path_in(left.value("settings_folder", std::string())), journal, nullptr));
  EXPECT_TRUE(HotFolderState::contains(journal, f.normalized_path, f.size_bytes,
                                       f.last_write_unix_seconds, f.content_signature));
}

// A program's record lists only the sources still in the folder: removing sources shrinks it
// at the next pass. The record of a program that let go and whose sources are all gone is
// removed by the next program that takes the folder.
TEST(HotFolderService, ARecordKeepsOnlySourcesStillThereAndGoesWithThem) {
  test::ScopedSettingsHome home;
  ServiceRig rig;
  rig.mark_printed = true;
  const std::string watched = rig.settings.folder_path;
  std::vector<std::string> paths;
  for (const std::string &name : numbered("s", 5)) {
    HotFolderReadyFile f;
    ASSERT_NO_FATAL_FAILURE(rig.write_source(name, f));
    paths.push_back(f.path);
  }
  rig.start();
  rig.wait_passes(1);
  rig.now += 10;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 5; }));
  const unsigned me = platform::current_user_id();
  ASSERT_TRUE(wait_until(
      [&] { return recorded_names(watched, me, rig.holder.settings_folder).size() == 5; }));
  for (std::size_t i = 0; i < 3; ++i) {
    std::filesystem::remove(paths[i]);
  }
  ASSERT_TRUE(wait_until(
      [&] { return recorded_names(watched, me, rig.holder.settings_folder).size() == 2; }));
  EXPECT_EQ(recorded_names(watched, me, rig.holder.settings_folder),
            (std::vector<std::string>{"s3.png", "s4.png"}));
  rig.service->stop();
  for (std::size_t i = 3; i < 5; ++i) {
    std::filesystem::remove(paths[i]);
  }
  const std::string record = hotfolder_writer_record_path(watched, me, rig.holder.settings_folder);
  ASSERT_TRUE(std::filesystem::exists(record));
  ServiceRig next;
  next.settings.folder_path = watched;
  next.holder.settings_folder = "/settings/second";
  ASSERT_TRUE(next.serve_until_ready(0));
  EXPECT_FALSE(std::filesystem::exists(record));
  std::lock_guard lock(next.mutex);
  EXPECT_TRUE(next.logged("Hot Folder removed " + record));
}

// A takeover of many recorded sources says one line for the record, counting those it skips
// (the record names many more, long gone), and names each at Debug; a record beyond the bound is
// not read and is named in a warning.
TEST(HotFolderService, ATakeoverOfManySourcesSaysOneLineAndARecordBeyondTheBoundIsNamed) {
  test::ScopedSettingsHome home;
  DebugLog log;
  ServiceRig rig;
  const std::string watched = rig.settings.folder_path;
  const std::string norm = normalize_source_path(watched + "/x.png");
  const std::string folder_norm = std::filesystem::path(norm).parent_path().string();
  HotFolderWriterRecord big;
  big.path = hotfolder_writer_record_path(watched, platform::current_user_id(), "/settings/big");
  big.settings_folder = "/settings/big";
  constexpr int kEntries = 20000;
  constexpr int kThere = 1000;
  for (int i = 0; i < kThere; ++i) {
    HotFolderReadyFile f;
    ASSERT_NO_FATAL_FAILURE(rig.write_source("there" + std::to_string(i) + ".png", f));
    big.printed.push_back(processed_source_of(f));
  }
  for (int i = kThere; i < kEntries; ++i) {
    big.printed.push_back({folder_norm + "/gone" + std::to_string(i) + ".png", 1, 1, "", {}});
  }
  std::string error;
  ASSERT_TRUE(save_hotfolder_writer_record(big, error)) << error;
  HotFolderWriterRecord huge = big;
  huge.path = hotfolder_writer_record_path(watched, platform::current_user_id(), "/settings/huge");
  huge.settings_folder = "/settings/huge";
  huge.printed.push_back({folder_norm + "/one_more.png", 1, 1, "", {}});
  ASSERT_TRUE(save_hotfolder_writer_record(huge, error)) << error;
  rig.record_max_bytes = std::filesystem::file_size(big.path);
  ASSERT_TRUE(rig.serve_until_ready(0));
  EXPECT_EQ(rig.service->processed_sources().size(), static_cast<std::size_t>(kEntries));
  std::lock_guard lock(rig.mutex);
  const auto times = [&](const std::string &text) {
    return std::count_if(rig.order.begin(), rig.order.end(), [&](const std::string &line) {
      return line.starts_with("log:") && line.find(text) != std::string::npos;
    });
  };
  EXPECT_EQ(times("Hot Folder skips "), 1);
  EXPECT_EQ(times("[INFO] Hot Folder skips 1000 sources printed by the program of settings "
                  "folder /settings/big in " +
                  watched + ", as " + big.path + " says"),
            1);
  EXPECT_EQ(times("[WARN] Hot Folder does not read the record " + huge.path +
                  ": it holds more than " + std::to_string(rig.record_max_bytes) + " bytes"),
            1);
  EXPECT_EQ(log.capture.count_containing("Hot Folder skips " + folder_norm + "/there"),
            static_cast<std::size_t>(kThere));
  EXPECT_EQ(log.capture.count_containing("Hot Folder skips " + folder_norm + "/gone"), 0U);
}

// Stands in for the system's look-up of folders: one below `share` waits, as on a hard-mounted
// share whose server went away, until released; the others are answered.
class StandInShare {
public:
  explicit StandInShare(std::string share) : share_(std::move(share)) {}
  ~StandInShare() { release(); }
  StandInShare(const StandInShare &) = delete;
  StandInShare &operator=(const StandInShare &) = delete;

  FolderLookup lookup() {
    return [this](const std::string &folder) -> std::optional<FolderIdentity> {
      if (!folder.starts_with(share_)) {
        return look_up_folder(folder);
      }
      std::unique_lock lock(mutex_);
      asked_.push_back(folder);
      answered_.wait(lock, [this] { return released_; });
      return std::nullopt;
    };
  }
  // Lets every waiting look-up and every later one end.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    answered_.notify_all();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

private:
  std::string share_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool released_ = false;
  std::vector<std::string> asked_;
};

// This program's journal and another program's record name sources on a share that no longer
// answers, some by the names of the sources here: the share is never asked about, and the
// sources here are printed and the service stops as if it were not there.
TEST(HotFolderService, AShareThatNoLongerAnswersDelaysNeitherServingNorStopping) {
  for (const bool in_journal : {true, false}) {
    SCOPED_TRACE(in_journal ? "named by the journal" : "named by another program's record");
    test::ScopedSettingsHome home;
    StandInShare share("/share/gone");
    ServiceRig rig;
    rig.mark_printed = true;
    rig.folder_identity = share.lookup();
    // Printed there long ago: same names, other files.
    const ProcessedSourceList there = {{"/share/gone/a.png", 100, ServiceRig::kWritten, "", {}},
                                       {"/share/gone/b.png", 5, ServiceRig::kWritten - 9, "", {}},
                                       {"/share/gone/old.png", 3, ServiceRig::kWritten, "", {}}};
    if (!in_journal) {
      HotFolderWriterRecord theirs;
      theirs.path = hotfolder_writer_record_path(rig.settings.folder_path,
                                                 platform::current_user_id(), "/settings/other");
      theirs.program = "pelmo_rip_gui";
      theirs.settings_folder = "/settings/other";
      theirs.printed = there;
      std::string error;
      ASSERT_TRUE(save_hotfolder_writer_record(theirs, error)) << error;
    }
    for (const char *name : {"a.png", "b.png", "c.png"}) {
      HotFolderReadyFile f;
      ASSERT_NO_FATAL_FAILURE(rig.write_source(name, f));
    }
    rig.start(in_journal ? there : ProcessedSourceList{});
    rig.now += 10;
    const bool served = wait_until([&] { return rig.ready_count() == 3; });
    auto stopping = std::async(std::launch::async, [&] { rig.service->stop(); });
    const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
    share.release(); // a look-up that waits would otherwise hold the test
    stopping.wait();
    EXPECT_TRUE(served);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(share.asked(), std::vector<std::string>{});
    // The folder is let go: another program takes it at once.
    HotFolderClaim claim;
    EXPECT_EQ(claim.claim(rig.settings.folder_path).state, HotFolderClaim::State::serving);
  }
}

// A program served the folder through a share that no longer answers here; what it left in the
// folder names a source by the share's name, with the name, size, write time and signature of a
// file here: its record, or the copy of a finished job's record whose device file lies beside the
// source. Of another program of this user, or of another user in a sticky folder.
struct RecordThroughAShare {
  const char *name;
  bool job_copy;
  bool other_user;
};
constexpr RecordThroughAShare kRecordsThroughAShare[] = {
    {"a record of another program of this user", false, false},
    {"a job copy of another program of this user", true, false},
    {"a record of another user", false, true},
    {"a job copy of another user", true, true},
};

// Serves `rig`'s folder with `c` left there, naming its sources in `share_folder`: the source
// named is that file here, skipped, and kept as this user's word alone, under the folder's name;
// three sources dropped in print, and the record of another user written again changes nothing.
// `stop()` then returns, and another program takes the folder, before the share is let go (and
// nothing waits on it after). False, with nothing run, for another user's case without root.
bool serve_beside_a_share(ServiceRig &rig, const RecordThroughAShare &c,
                          const std::string &share_folder, const std::function<void()> &let_go) {
  if (c.other_user && ::geteuid() != 0) {
    return false;
  }
  const unsigned user = c.other_user ? 65534U : platform::current_user_id();
  rig.mark_printed = true;
  const std::string watched = rig.settings.folder_path;
  std::filesystem::permissions(watched,
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  HotFolderReadyFile kept;
  rig.write_source("kept.png", kept);
  kept.path = share_folder + "/kept.png";
  kept.normalized_path = kept.path;
  const std::string their_settings = rig.dir.file("theirs");
  const std::string record_path = c.job_copy
                                      ? hotfolder_job_share_path_of(watched, user, "job-1.json")
                                      : hotfolder_writer_record_path(watched, user, their_settings);
  // Put in place whole, as that user's file.
  const auto plant = [&] {
    const std::string made = rig.dir.file("made.json");
    if (c.job_copy) {
      HotFolderJobRecord job;
      std::filesystem::create_directories(hotfolder_job_records_folder_in(their_settings));
      job.path = hotfolder_job_records_folder_in(their_settings) + "/job-1.json";
      job.watched_folder = watched;
      job.outputs = {share_folder + "/kept.prn"};
      job.sources = {kept};
      ASSERT_TRUE(save_hotfolder_job_record(job));
      std::filesystem::rename(hotfolder_job_share_path(job.watched_folder, job.path), made);
      std::filesystem::remove_all(their_settings);
    } else {
      HotFolderWriterRecord theirs;
      theirs.path = made;
      theirs.settings_folder = their_settings;
      theirs.printed = {processed_source_of(kept)};
      std::string error;
      ASSERT_TRUE(save_hotfolder_writer_record(theirs, error)) << error;
    }
    ASSERT_EQ(::chown(made.c_str(), user, user), 0);
    std::filesystem::rename(made, record_path);
  };
  plant();
  rig.dir.write_file("watch/kept.prn", "device file");
  rig.start();
  for (const char *name : {"a.png", "b.png", "c.png"}) {
    HotFolderReadyFile f;
    rig.write_source(name, f);
  }
  rig.now += 10;
  EXPECT_TRUE(wait_until([&] { return rig.ready_count() == 3; }));
  if (c.other_user) {
    plant();
    rig.wait_passes(2);
  }
  auto stopping = std::async(std::launch::async, [&] { rig.service->stop(); });
  const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
  HotFolderClaim claim;
  const HotFolderClaim::State taken = claim.claim(watched).state;
  let_go();
  stopping.wait();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(taken, HotFolderClaim::State::serving);
  EXPECT_EQ(rig.ready_names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  std::vector<std::string> journal{"a.png", "b.png", "c.png"};
  if (!c.other_user) {
    journal.push_back("kept.png");
  }
  EXPECT_EQ(journal_names(), journal);
  for (const ProcessedSource &entry : HotFolderState::load_default()) {
    EXPECT_TRUE(entry.source_path_norm.starts_with(watched + "/")) << entry.source_path_norm;
  }
  return true;
}

// A record or job copy in the folder speaks of it, whatever share its program reached it by: a
// stand-in look-up that never answers is never asked.
TEST(HotFolderService, ARecordInTheFolderNamingAShareIsMatchedHereWithoutAskingTheShare) {
  bool all = true;
  for (const RecordThroughAShare &c : kRecordsThroughAShare) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig rig;
    StandInShare share("/share/gone"); // let go before the rig stops
    rig.folder_identity = share.lookup();
    all = serve_beside_a_share(rig, c, "/share/gone/hot", [&] { share.release(); }) && all;
    EXPECT_EQ(share.asked(), std::vector<std::string>{});
  }
  if (!all) {
    GTEST_SKIP() << "the cases of another user need root";
  }
}

// The same beside a mounted share whose server never answers, with the system's own look-ups.
TEST(HotFolderService, ARecordInTheFolderNamingAShareThatNeverAnswersHoldsUpNothing) {
  for (const RecordThroughAShare &c : kRecordsThroughAShare) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig rig;
    test::DeadShare share; // let go before the rig stops
    if (!share.error().empty()) {
      GTEST_SKIP() << "cannot mount a share that never answers: " << share.error();
    }
    if (!serve_beside_a_share(rig, c, share.path() + "/hot", [&] { share.let_go(); })) {
      GTEST_SKIP() << "the cases of another user need root";
    }
    EXPECT_EQ(share.requests_held(), 0U);
  }
}

// A job settled at start-up is noted in this program's record in the folder, which the program of
// the same user and settings folder on a machine that reaches the folder through a share wrote
// too: its entry named by that share, which answers no more here, is matched with the file here.
TEST(HotFolderService, AJobSettledAtStartIsNotedWithoutAskingTheShareItsRecordNames) {
  test::ScopedSettingsHome home;
  ServiceRig rig;
  test::DeadShare share;
  if (!share.error().empty()) {
    GTEST_SKIP() << "cannot mount a share that never answers: " << share.error();
  }
  const std::string watched = rig.settings.folder_path;
  HotFolderReadyFile kept;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("kept.png", kept));
  HotFolderReadyFile job;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("job.png", job));
  HotFolderWriterRecord record;
  record.path = hotfolder_writer_record_path(watched, platform::current_user_id(),
                                             rig.holder.settings_folder);
  record.settings_folder = rig.holder.settings_folder;
  record.printed = {{share.path() + "/hot/kept.png",
                     kept.size_bytes,
                     kept.last_write_unix_seconds,
                     kept.content_signature,
                     {}}};
  std::string error;
  ASSERT_TRUE(save_hotfolder_writer_record(record, error)) << error;
  auto noting = std::async(std::launch::async, [&] {
    return note_printed_in_hotfolder_record(watched, processed_source_of(job), error, rig.holder);
  });
  const bool noted = noting.wait_for(10s) == std::future_status::ready;
  share.let_go();
  EXPECT_TRUE(noted);
  EXPECT_TRUE(noting.get()) << error;
  nlohmann::json doc;
  ASSERT_TRUE(load_json_file(record.path, 1U << 20, doc));
  std::vector<std::string> printed;
  for (const nlohmann::json &item : doc.at("printed")) {
    printed.push_back(item.at("source_path_norm").get<std::string>());
  }
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, (std::vector<std::string>{job.normalized_path, kept.normalized_path}));
}

// Serves until a source has settled and two passes more, then stops: the names it reported ready.
std::vector<std::string> ready_after_a_source_settles(ServiceRig &rig) {
  rig.wait_passes(1);
  rig.now += 10;
  EXPECT_TRUE(wait_until([&] { return rig.ready_count() >= 1; }));
  rig.wait_passes(2);
  rig.service->stop();
  return rig.ready_names();
}

// A journal names sources here by the path of a share that no longer answers, through which its
// program reached the folder: kept.png as a build before this one wrote it, with the name, size,
// write time and signature of the file here, and a.png as it would be written now, with the
// identity of the folder seen through the share. Either this program's own journal, or that of
// an ended program named by the holder record in the folder, which the takeover reads. The share
// is never asked about: kept.png is skipped, three sources print and are marked, `stop()`
// returns and another program takes the folder before the share is let go; telling kept.png's
// path here, as a job settled at start-up is marked, returns at once too.
struct JournalThroughAShare {
  const char *name;
  bool own;
};
constexpr JournalThroughAShare kJournalsThroughAShare[] = {
    {"this program's own journal", true},
    {"the journal of an ended program the takeover reads", false},
};

void serve_beside_a_journal_naming_a_share(ServiceRig &rig, const JournalThroughAShare &c,
                                           const std::string &share_folder,
                                           const std::function<void()> &let_go) {
  rig.mark_printed = true;
  const std::string watched = rig.settings.folder_path;
  HotFolderReadyFile kept;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("kept.png", kept));
  std::vector<HotFolderReadyFile> sources(3);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(rig.write_source(std::string(1, char('a' + i)) + ".png", sources[i]));
  }
  ProcessedSource old = processed_source_of(kept);
  old.source_path_norm = share_folder + "/kept.png";
  ProcessedSource now = processed_source_of(sources[0]);
  now.source_path_norm = share_folder + "/a.png";
  now.folder = PrintedFolder{platform::host_name(), {1, 2}};
  const ProcessedSourceList theirs{old, now};
  if (!c.own) {
    const std::string their_settings = rig.dir.file("theirs");
    std::filesystem::create_directories(their_settings);
    ASSERT_TRUE(HotFolderState::save_to(hotfolder_state_path_in(their_settings), theirs));
    const std::string holder = watched + "/" + kHotFolderHolderName;
    ASSERT_TRUE(write_file_atomic(
        holder,
        nlohmann::json{{"program", "p"}, {"process_id", 0}, {"settings_folder", their_settings}}
            .dump()));
    ASSERT_EQ(::chmod(holder.c_str(), 0644), 0);
  }
  rig.start(c.own ? theirs : ProcessedSourceList{});
  rig.now += 10;
  const bool served = wait_until([&] { return rig.ready_count() == 3; });
  auto stopping = std::async(std::launch::async, [&] { rig.service->stop(); });
  const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
  HotFolderClaim claim;
  const HotFolderClaim::State taken = claim.claim(watched).state;
  claim.release();
  auto telling = std::async(std::launch::async, [&] {
    return ServedFolder(watched, rig.folder_identity).recorded_here(old);
  });
  const bool told = telling.wait_for(10s) == std::future_status::ready;
  let_go();
  stopping.wait();
  EXPECT_TRUE(served);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(taken, HotFolderClaim::State::serving);
  EXPECT_TRUE(told);
  const std::optional<ProcessedSource> here = telling.get();
  ASSERT_TRUE(here);
  EXPECT_EQ(here->source_path_norm, kept.normalized_path);
  EXPECT_EQ(rig.ready_names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

TEST(HotFolderService, AJournalNamingAShareIsMatchedHereWithoutAskingTheShare) {
  for (const JournalThroughAShare &c : kJournalsThroughAShare) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig rig;
    StandInShare share("/share/gone"); // let go before the rig stops
    rig.folder_identity = share.lookup();
    serve_beside_a_journal_naming_a_share(rig, c, "/share/gone/hot", [&] { share.release(); });
    EXPECT_EQ(share.asked(), std::vector<std::string>{});
  }
}

TEST(HotFolderService, AJournalNamingAShareThatNeverAnswersHoldsUpNothing) {
  for (const JournalThroughAShare &c : kJournalsThroughAShare) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig rig;
    test::DeadShare share; // let go before the rig stops
    if (!share.error().empty()) {
      GTEST_SKIP() << "cannot mount a share that never answers: " << share.error();
    }
    serve_beside_a_journal_naming_a_share(rig, c, share.path() + "/hot", [&] { share.let_go(); });
    EXPECT_EQ(share.requests_held(), 0U);
  }
}

// What a program printed and kept in one folder is not printed in another: neither in a copy of
// the folder made with its records (as `cp -a` makes it) and served by another program, nor as a
// file copied with its times into the folder the same program serves next.
TEST(HotFolderService, SourcesCopiedFromAFolderServedBeforePrintWhereTheyAreCopied) {
  test::ScopedSettingsHome home;
  ServiceRig first;
  first.mark_printed = true;
  for (const std::string &name : numbered("s", 3)) {
    HotFolderReadyFile f;
    ASSERT_NO_FATAL_FAILURE(first.write_source(name, f));
  }
  ASSERT_TRUE(first.serve_until_ready(3));
  // The folder whole, hidden records and times with it.
  const std::string copy = first.dir.file("copy");
  std::filesystem::copy(first.settings.folder_path, copy);
  for (const auto &entry : std::filesystem::directory_iterator(first.settings.folder_path)) {
    std::filesystem::last_write_time(copy + "/" + entry.path().filename().string(),
                                     entry.last_write_time());
  }
  ASSERT_FALSE(read_hotfolder_folder_records(copy).writers.empty());
  ServiceRig second;
  second.holder.settings_folder = "/settings/second";
  second.mark_printed = true;
  second.settings.folder_path = copy;
  ASSERT_TRUE(second.serve_until_ready(3));
  EXPECT_EQ(second.ready_names(), numbered("s", 3));

  // The first program moves on to another folder, where one of its sources is copied.
  ServiceRig next;
  next.mark_printed = true;
  next.settings.folder_path = next.dir.file("watch");
  const std::string copied = next.settings.folder_path + "/s1.png";
  std::filesystem::copy_file(first.settings.folder_path + "/s1.png", copied);
  test::set_mtime(copied, ServiceRig::kWritten);
  next.start(HotFolderState::load_default());
  EXPECT_EQ(ready_after_a_source_settles(next), std::vector<std::string>{"s1.png"});
}

// Four sources printed and kept in `before` by the program of settings folder "/settings/first";
// then a program serves the same folder as `after` names it, started again as the same program
// (with the journal the first saved) or as another one, and a new source comes: what that one
// prints, by file name.
std::vector<std::string> printed_after_renaming(ServiceRig &first, const std::string &before,
                                                const std::string &after, bool same_program) {
  first.settings.folder_path = before;
  first.mark_printed = true;
  for (const std::string &name : numbered("s", 4)) {
    HotFolderReadyFile f;
    first.write_source(name, f);
  }
  EXPECT_TRUE(first.serve_until_ready(4));
  ServiceRig again;
  again.settings.folder_path = after;
  again.mark_printed = true;
  if (!same_program) {
    again.holder.settings_folder = "/settings/second";
  }
  HotFolderReadyFile fresh;
  first.write_source("fresh.png", fresh);
  again.start(same_program ? HotFolderState::load_default() : ProcessedSourceList{});
  return ready_after_a_source_settles(again);
}

// A watched folder is one folder by whatever name it is reached: the sources a program printed
// and kept there print no more when it, or another program of this user, serves the folder by
// another name. The record of the first program keeps listing them.
TEST(HotFolderService, AFolderReachedByAnotherNamePrintsNoneOfItsKeptSourcesAgain) {
  enum class Name { real, link, link_above };
  struct Case {
    const char *name;
    Name before;
    Name after;
    bool same_program;
  };
  const Case cases[] = {
      {"the same program, by the real path after a link", Name::link, Name::real, true},
      {"the same program, by a link after the real path", Name::real, Name::link, true},
      {"the same program, by a link above the folder", Name::real, Name::link_above, true},
      {"another program, by the real path after a link", Name::link, Name::real, false},
      {"another program, by a link after the real path", Name::real, Name::link, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig first;
    const std::string real = first.settings.folder_path;
    std::filesystem::create_directory_symlink(real, first.dir.file("watchlink"));
    std::filesystem::create_directory_symlink(first.dir.path(), first.dir.file("above"));
    const auto named = [&](Name name) {
      return name == Name::real   ? real
             : name == Name::link ? first.dir.file("watchlink")
                                  : first.dir.file("above") + "/watch";
    };
    EXPECT_EQ(printed_after_renaming(first, named(c.before), named(c.after), c.same_program),
              std::vector<std::string>{"fresh.png"});
    std::vector<std::string> kept = numbered("s", 4);
    if (c.same_program) {
      kept.insert(kept.begin(), "fresh.png");
    }
    EXPECT_EQ(recorded_names(real, platform::current_user_id(), "/settings/first"), kept);
  }
}

// A bind mount of the watched folder is the folder too, for this program and for another.
TEST(HotFolderService, AFolderReachedThroughABindMountPrintsNoneOfItsKeptSourcesAgain) {
  for (const bool same_program : {true, false}) {
    SCOPED_TRACE(same_program ? "the same program" : "another program");
    test::ScopedSettingsHome home;
    ServiceRig first;
    const std::string real = first.settings.folder_path;
    const test::BindMount mount(real, first.dir.file("mounted"));
    if (!mount.error().empty()) {
      GTEST_SKIP() << "cannot bind-mount a folder here: " << mount.error();
    }
    EXPECT_EQ(printed_after_renaming(first, real, first.dir.file("mounted"), same_program),
              std::vector<std::string>{"fresh.png"});
  }
}

// Makes the folder `folder` with the inode `inode`, freed by a folder just deleted: the file system
// hands it to the next folder made, or to one of the next; false when none gets it.
bool make_folder_with_inode(const std::string &folder, std::uint64_t inode) {
  const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
  std::vector<std::filesystem::path> others;
  bool made = false;
  for (int i = 0; i < 4096 && !made; ++i) {
    const std::filesystem::path next = parent / ("made." + std::to_string(i));
    std::filesystem::create_directory(next);
    const std::optional<FolderIdentity> got = look_up_folder(next.string());
    if (got && got->inode == inode) {
      std::filesystem::rename(next, folder);
      made = true;
    } else {
      others.push_back(next);
    }
  }
  for (const std::filesystem::path &other : others) {
    std::filesystem::remove(other);
  }
  return made;
}

// A folder is told by what it is. Renamed, it is the folder still: nothing kept there prints
// again, for its program or another. Deleted, the folder made after it is another, even where it
// gets the deleted folder's inode: copies of what was kept there, with their times, print there
// once.
TEST(HotFolderService, AFolderMadeWhereADeletedOneWasPrintsCopiesOfItsKeptSources) {
  const struct {
    const char *name;
    bool made_again; // deleted and another made, else renamed
    bool same_program;
    std::vector<std::string> printed;
  } cases[] = {
      {"renamed, the same program", false, true, {"fresh.png"}},
      {"renamed, another program", false, false, {"fresh.png"}},
      {"made again, the same program", true, true, {"fresh.png", "k0.png", "k1.png", "k2.png"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedSettingsHome home;
    ServiceRig first;
    first.mark_printed = true;
    const std::string day1 = first.settings.folder_path;
    const std::string day2 = first.dir.file("day2");
    for (const std::string &name : numbered("k", 3)) {
      HotFolderReadyFile f;
      ASSERT_NO_FATAL_FAILURE(first.write_source(name, f));
    }
    ASSERT_TRUE(first.serve_until_ready(3));
    const std::optional<FolderIdentity> served = look_up_folder(day1);
    ASSERT_TRUE(served);
    if (c.made_again) {
      std::filesystem::remove_all(day1);
      if (!make_folder_with_inode(day2, served->inode)) {
        GTEST_SKIP() << "the file system gave no new folder the deleted folder's inode";
      }
      for (const std::string &name : numbered("k", 3)) {
        test::set_mtime(first.dir.write_file("day2/" + name, name), ServiceRig::kWritten);
      }
    } else {
      std::filesystem::rename(day1, day2);
    }
    const std::optional<FolderIdentity> now = look_up_folder(day2);
    ASSERT_TRUE(now);
    ASSERT_EQ(now->inode, served->inode);
    if (c.made_again && now->birth_unix_ns == 0) {
      GTEST_SKIP() << "the file system tells no folder when it was made";
    }
    test::set_mtime(first.dir.write_file("day2/fresh.png", "fresh.png"), ServiceRig::kWritten);
    ServiceRig again;
    again.settings.folder_path = day2;
    again.mark_printed = true;
    if (!c.same_program) {
      again.holder.settings_folder = "/settings/second";
    }
    again.start(c.same_program ? HotFolderState::load_default() : ProcessedSourceList{});
    EXPECT_EQ(ready_after_a_source_settles(again), c.printed);
    // Marked now as sources of this folder: another start prints none of them again.
    ServiceRig third;
    third.settings.folder_path = day2;
    third.start(HotFolderState::load_default());
    third.wait_passes(1);
    third.now += 10;
    third.wait_passes(3);
    third.service->stop();
    EXPECT_EQ(third.ready_count(), 0U);
  }
}

// A program whose folder is chosen again by another name while it runs goes on skipping what it
// printed there, and its record there keeps listing it.
TEST(HotFolderService, AFolderChosenAgainByAnotherNameWhileServedPrintsNothingAgain) {
  test::ScopedSettingsHome home;
  ServiceRig rig;
  rig.mark_printed = true;
  const std::string real = rig.settings.folder_path;
  const std::string link = rig.dir.file("watchlink");
  std::filesystem::create_directory_symlink(real, link);
  rig.settings.folder_path = link;
  for (const std::string &name : numbered("s", 4)) {
    HotFolderReadyFile f;
    ASSERT_NO_FATAL_FAILURE(rig.write_source(name, f));
  }
  rig.start();
  rig.wait_passes(1);
  rig.now += 10;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() == 4; }));
  HotFolderSettings moved = rig.settings;
  moved.folder_path = real;
  rig.service->update_settings(moved);
  HotFolderReadyFile fresh;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("fresh.png", fresh));
  rig.wait_passes(1);
  rig.now += 10;
  ASSERT_TRUE(wait_until([&] { return rig.ready_count() >= 5; }));
  rig.wait_passes(2);
  rig.service->stop();
  std::vector<std::string> printed = numbered("s", 4);
  printed.insert(printed.begin(), "fresh.png");
  EXPECT_EQ(rig.ready_names(), printed);
  EXPECT_EQ(recorded_names(real, platform::current_user_id(), rig.holder.settings_folder), printed);
}

// A journal and a record as the build before this one wrote them, naming the folder by a link,
// still skip its sources when the folder is served by its real path.
TEST(HotFolderService, AJournalWrittenUnderALinkSkipsItsSourcesUnderTheRealPath) {
  test::ScopedSettingsHome home;
  ServiceRig rig;
  const std::string real = rig.settings.folder_path;
  const std::string link = rig.dir.file("watchlink");
  std::filesystem::create_directory_symlink(real, link);
  HotFolderReadyFile kept;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("kept.png", kept));
  HotFolderReadyFile fresh;
  ASSERT_NO_FATAL_FAILURE(rig.write_source("fresh.png", fresh));
  const std::string entry =
      "{\n      \"content_signature\": \"" + kept.content_signature +
      "\",\n      \"last_write_unix_seconds\": " + std::to_string(ServiceRig::kWritten) +
      ",\n      \"size_bytes\": " + std::to_string(kept.size_bytes) +
      ",\n      \"source_path_norm\": \"" + link + "/kept.png\"\n    }";
  std::filesystem::create_directories(home.settings_dir());
  ASSERT_TRUE(write_file_atomic(hotfolder_state_path(),
                                "{\n  \"processed_sources\": [\n    " + entry + "\n  ]\n}"));
  rig.mark_printed = true;
  rig.settings.folder_path = real;
  rig.start(HotFolderState::load_default());
  EXPECT_EQ(ready_after_a_source_settles(rig), std::vector<std::string>{"fresh.png"});
  EXPECT_EQ(recorded_names(real, platform::current_user_id(), rig.holder.settings_folder),
            (std::vector<std::string>{"fresh.png", "kept.png"}));
}

// Programs of two users serve a shared folder (mode 1777) through a link; a second program of
// the first user then serves it by its real path: it prints nothing either of them kept, and the
// record of its user's other program, whose sources are all still there, stays.
TEST(HotFolderService, ProgramsOfTwoUsersReachingASharedFolderByTwoNamesPrintEverySourceOnce) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a program as another user";
  }
  test::ScopedSettingsHome home;
  test::TempFolder other;
  const std::string other_home = settings_home_of_nobody(other);
  ASSERT_FALSE(other_home.empty());
  ServiceRig first;
  first.mark_printed = true;
  std::filesystem::permissions(first.dir.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::others_exec);
  const std::string real = first.settings.folder_path;
  const std::string link = first.dir.file("watchlink");
  std::filesystem::create_directory_symlink(real, link);
  std::filesystem::permissions(real,
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  first.settings.folder_path = link;
  HotFolderSettings theirs = first.settings;
  theirs.settle_seconds = 0;
  OtherUserProgram second(theirs, other_home);
  const std::string other_settings = other_home + "/PELMO_RIP";

  first.start();
  for (const std::string &name : numbered("a", 4)) {
    test::set_mtime(first.dir.write_file("watch/" + name, name), first.now);
  }
  first.wait_passes(1);
  first.now += 10;
  ASSERT_TRUE(wait_until([&] { return first.ready_count() == 4; }));
  first.service->stop();

  second.start();
  for (const std::string &name : numbered("b", 10)) {
    first.dir.write_file("watch/" + name, name);
  }
  if (!second.said('E').empty()) {
    GTEST_SKIP() << second.said('E')[0];
  }
  ASSERT_TRUE(wait_until([&] { return second.said('P').size() >= 10; }));
  second.wait_passes(2);
  EXPECT_EQ(file_names(second.said('P')), numbered("b", 10));
  second.kill();

  ServiceRig third;
  third.mark_printed = true;
  third.settings.folder_path = real;
  third.holder.settings_folder = "/settings/third";
  third.now = hotfolder_unix_now();
  HotFolderReadyFile fresh;
  ASSERT_NO_FATAL_FAILURE(first.write_source("fresh.png", fresh));
  third.start();
  EXPECT_EQ(ready_after_a_source_settles(third), std::vector<std::string>{"fresh.png"});
  const unsigned me = platform::current_user_id();
  EXPECT_EQ(recorded_names(real, me, first.holder.settings_folder), numbered("a", 4));
  std::lock_guard lock(third.mutex);
  EXPECT_TRUE(third.logged("[WARN] Hot Folder skips 10 sources printed by the program of "
                           "settings folder " +
                           other_settings + " on the word of user 65534 alone"));
  EXPECT_FALSE(third.logged("Hot Folder removed"));
}

} // namespace
} // namespace pelmo
