/*
 * Stands in for the project, window, runner and hot folder that the queue code is given, and
 * records every call for the tests to inspect. FakeProject keeps files and nests in plain vectors
 * that the lookups scan in order. QueuePort answers dialogs from a queue of canned answers.
 * FakeRunner decides per job name whether to write outputs, report progress, wait at a Gate,
 * succeed or throw, and it counts the jobs running at once. EventPump hooks the event queue's wake
 * callback, so tests can block until something is posted and then drain log lines apart from other
 * events.
 */
#pragma once

// Fakes for the queue tests: a project table, a window that records and answers, a runner that
// records, throws or waits on a gate, and a drain that waits for posted events.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/queue/job_runner.h"
#include "gui/queue/queue_hot_folder.h"
#include "gui/queue/queue_project.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"

namespace pelmo::test {

// The lookups of a project kept as two plain tables, for the fakes of either project interface.
template <class Project> class FakeProjectTable : public Project {
public:
  std::vector<FileFacts> files;
  std::vector<NestFacts> nests;

  // Returns a pointer into files, which stays valid only until files next grows or an erase shifts
  // it.
  FileFacts *find(const std::string &id) {
    for (FileFacts &file : files) {
      if (file.id == id) {
        return &file;
      }
    }
    return nullptr;
  }
  // Unlike find, this returns a copy, so edits to the result do not reach the table.
  std::optional<FileFacts> file(const std::string &id) const override {
    for (const FileFacts &file : files) {
      if (file.id == id) {
        return file;
      }
    }
    return std::nullopt;
  }
  std::optional<NestFacts> nest(const std::string &id) const override {
    for (const NestFacts &nest : nests) {
      if (nest.id == id) {
        return nest;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> file_ids_in_list_order() const override {
    std::vector<std::string> ids;
    for (const FileFacts &file : files) {
      ids.push_back(file.id);
    }
    return ids;
  }
  std::vector<std::string> nest_ids_in_list_order() const override {
    std::vector<std::string> ids;
    for (const NestFacts &nest : nests) {
      ids.push_back(nest.id);
    }
    return ids;
  }
  // True if the id is a member of at least one nest, checked by scanning every nest's member list.
  bool is_file_in_any_nest(const std::string &id) const override {
    return std::any_of(nests.begin(), nests.end(), [&](const NestFacts &nest) {
      return std::find(nest.member_ids.begin(), nest.member_ids.end(), id) != nest.member_ids.end();
    });
  }
  // An id not in the table is ignored.
  void set_copies(const std::string &id, std::int32_t copies) override {
    if (FileFacts *file = find(id)) {
      file->copies = copies;
    }
  }
};

class FakeProject final : public FakeProjectTable<QueueProject> {
public:
  std::set<std::string> selected;
  std::string current_nest;
  // One record per removal call, holding the ids passed and the reason, in call order.
  std::vector<std::pair<std::set<std::string>, RemoveReason>> removals;
  int copy_refreshes = 0;
  int relayouts = 0;
  int list_refreshes = 0;
  int preview_repaints = 0;

  // The display name is the file name part of the path. Files start with metadata ready, and tests
  // clear it where they need loading states.
  FileFacts &add_file(const std::string &id, const std::string &path, float w, float h,
                      std::int32_t copies = 1) {
    FileFacts file;
    file.id = id;
    file.path = path;
    file.name = std::filesystem::path(path).filename().string();
    file.width_in = w;
    file.height_in = h;
    file.copies = copies;
    file.metadata_ready = true;
    files.push_back(file);
    // The returned reference is invalidated by the next add_file, so it should be used at once.
    return files.back();
  }
  std::set<std::string> selection() const override { return selected; }
  std::string current_nest_id() const override { return current_nest; }
  // Besides dropping the files, this also strips their ids from every nest's member list.
  void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) override {
    removals.emplace_back(ids, reason);
    std::erase_if(files, [&](const FileFacts &file) { return ids.count(file.id) != 0; });
    for (NestFacts &nest : nests) {
      std::erase_if(nest.member_ids, [&](const std::string &id) { return ids.count(id) != 0; });
    }
  }
  void refresh_after_copy_change() override { ++copy_refreshes; }
  void relayout_all_nests() override { ++relayouts; }
  void refresh_job_list() override { ++list_refreshes; }
  void repaint_preview() override { ++preview_repaints; }
};

class QueuePort final : public UiPort {
public:
  struct Message {
    std::string text;
    std::string caption;
    MessageKind kind;
    MessageButtons buttons;
  };
  std::vector<std::string> statuses;
  std::vector<Message> messages;
  // Each answer is used once, in order, and the default answer passed by the caller is ignored.
  std::deque<MessageAnswer> answers; // then Ok (Ok/Cancel) or No (Yes/No)
  int close_requests = 0;
  int repaints = 0;
  // The same path answers both the save and the open chooser.
  std::optional<std::string> chosen_path; // nullopt: the chooser is cancelled
  std::vector<std::string> chooser_titles;
  std::vector<std::vector<FileFilter>> chooser_filters;

  void set_status_text(const std::string &text) override { statuses.push_back(text); }
  std::vector<std::string> log_lines;
  void append_log_line(const std::string &text) override { log_lines.push_back(text); }
  MessageAnswer show_message(const std::string &text, const std::string &caption, MessageKind kind,
                             MessageButtons buttons, MessageAnswer) override {
    messages.push_back({text, caption, kind, buttons});
    if (!answers.empty()) {
      const MessageAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    // Once the answers run out, a Yes/No question gets No and every other kind gets Ok.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }
  std::vector<std::string> choose_files(const std::string &) override { return {}; }
  bool choose_save_file(const std::string &title, const std::vector<FileFilter> &filters,
                        const std::string &, const std::string &, std::string &path) override {
    return choose(title, filters, path);
  }
  bool choose_open_file(const std::string &title, const std::vector<FileFilter> &filters,
                        std::string &path) override {
    return choose(title, filters, path);
  }
  void request_close() override { ++close_requests; }
  void repaint() override { ++repaints; }
  void flush_paint() override {}
  void apply_layout() override {}
  void scroll_log_to_end() override {}
  void set_input_enabled(bool) override {}
  void minimize() override {}
  void toggle_maximize() override {}
  bool is_maximized() const override { return false; }
  void bring_to_front() override {}
  bool show_caption_popup(int, const Rect &, std::vector<MenuItem>) override { return false; }
  void close_caption_popup() override {}
  bool caption_popup_open() const override { return false; }
  std::optional<Point> pointer_with_left_button() const override { return std::nullopt; }
  void destroy_window() override {}

  // An empty string stands for no status having been set yet.
  std::string last_status() const { return statuses.empty() ? std::string() : statuses.back(); }

private:
  // Title and filters are recorded even when the chooser is cancelled.
  bool choose(const std::string &title, const std::vector<FileFilter> &filters, std::string &path) {
    chooser_titles.push_back(title);
    chooser_filters.push_back(filters);
    if (!chosen_path) {
      return false;
    }
    path = *chosen_path;
    return true;
  }
};

// A gate a job waits at until the test opens it.
class Gate {
public:
  void open() {
    std::lock_guard lock(mutex_);
    // Once set, the gate stays open, so any later wait returns at once.
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both an open() that came before the wait and spurious wakeups.
    cv_.wait(lock, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Per job name: what the run does. Unknown names succeed at once.
struct FakeBehaviour {
  enum class End { succeed, fail, fail_unknown, cancel, until_cancelled } end = End::succeed;
  Gate *gate = nullptr;                 // waited at before ending
  bool write_outputs = false;           // the job's files are created first
  std::vector<float> progress;          // reported before ending
  std::vector<std::string> sheet_paths; // returned by run_sheets
};

class FakeRunner final : public JobRunner {
public:
  std::map<std::string, FakeBehaviour> behaviours;
  // Computes the paths to create for a job when write_outputs is set. If it is unset, nothing is
  // written.
  std::function<std::vector<std::string>(const RipJob &)> outputs_of; // for write_outputs

  void run_single_file(const RipJob &job, const JobRunCallbacks &callbacks) override {
    run(job, callbacks);
  }
  std::vector<std::string> run_sheets(const RipJob &job,
                                      const JobRunCallbacks &callbacks) override {
    return run(job, callbacks);
  }

  std::vector<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int max_running() const {
    std::lock_guard lock(mutex_);
    return max_running_;
  }
  // Blocks until `count` jobs have started.
  void wait_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Fails the test if the count is not reached within 30 seconds instead of hanging.
    ASSERT_TRUE(
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return started_.size() >= count; }));
  }

private:
  std::vector<std::string> run(const RipJob &job, const JobRunCallbacks &callbacks) {
    // Jobs whose name has no entry run with a default behaviour, which succeeds at once without
    // progress or outputs.
    const FakeBehaviour behaviour =
        behaviours.count(job.name) != 0 ? behaviours.at(job.name) : FakeBehaviour{};
    // Written before the start is recorded, so a started job has its files.
    if (behaviour.write_outputs && outputs_of) {
      for (const std::string &path : outputs_of(job)) {
        std::ofstream(path) << "partial";
      }
    }
    {
      std::lock_guard lock(mutex_);
      started_.push_back(job.name);
      // Tracks the peak number of concurrent runs, so tests can check how many jobs the queue lets
      // run at the same time.
      max_running_ = std::max(max_running_, ++running_);
      // Wakes wait_started callers after each start is recorded.
      cv_.notify_all();
    }
    // Decrements the running count on every exit, including the throws below.
    struct Leave {
      FakeRunner *self;
      ~Leave() {
        std::lock_guard lock(self->mutex_);
        --self->running_;
      }
    } leave{this};
    for (const float percent : behaviour.progress) {
      // Each percent is sent with zero counters and the text "strip", which the thread tests
      // search for in the log.
      callbacks.progress(JobRunProgress{0, 0, percent, "strip"});
    }
    if (behaviour.gate != nullptr) {
      behaviour.gate->wait();
    }
    switch (behaviour.end) {
    case FakeBehaviour::End::fail:
      throw std::runtime_error("boom");
    case FakeBehaviour::End::fail_unknown:
      // Throwing a non-exception type drives the catch-all path that the caller logs as an unknown
      // error.
      throw 42;
    case FakeBehaviour::End::cancel:
      throw JobRunCancelled();
    case FakeBehaviour::End::until_cancelled:
      // Spins until the job's cancel check turns true, and only then ends as cancelled.
      while (!callbacks.is_cancelled()) {
        std::this_thread::yield();
      }
      throw JobRunCancelled();
    case FakeBehaviour::End::succeed:
      break;
    }
    // Only a successful run returns the configured sheet paths.
    return behaviour.sheet_paths;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  int running_ = 0;
  int max_running_ = 0;
};

class RecordingHotFolder final : public QueueHotFolder {
public:
  // Jobs with these names fail the source check, with a fixed detail text.
  std::set<std::string> invalid_names;
  std::vector<std::string> dropped;
  int auto_dispatches = 0;
  int deferred_applied = 0;
  bool check_queued_job_source(const RipJob &job, std::string &detail) override {
    if (invalid_names.count(job.name) != 0) {
      detail = "Source content changed at the same path.";
      return false;
    }
    return true;
  }
  void drop_queued_hotfolder_job(const RipJob &job, const std::string &) override {
    dropped.push_back(job.name);
  }
  void apply_deferred_hotfolder_removals() override { ++deferred_applied; }
  void dispatch_hotfolder_auto_rip() override { ++auto_dispatches; }
};

// Collects the log lines of a drained queue and waits for posts without sleeping.
class EventPump {
public:
  explicit EventPump(UiEventQueue &events) : events_(events) {
    // Every post bumps a counter under the lock, so a waiter can tell whether anything arrived
    // since it last looked.
    events_.set_wake([this] {
      std::lock_guard lock(mutex_);
      ++posts_;
      cv_.notify_all();
    });
  }
  // Clears the hook, so the event queue never calls into a destroyed pump.
  ~EventPump() { events_.set_wake(nullptr); }
  EventPump(const EventPump &) = delete;
  EventPump &operator=(const EventPump &) = delete;

  std::vector<std::string> log;

  // Drains (log lines kept here, other events to `handler`) until `done` holds.
  void run_until(const std::function<bool()> &done,
                 const std::function<void(UiEvent &)> &handler = {}) {
    // One deadline covers the whole loop, not each wait on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        // The counter is read before draining, so a post that lands during the drain or the done()
        // check still ends the wait below.
        seen = posts_;
      }
      drain(handler);
      if (done()) {
        return;
      }
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return posts_ != seen; })) {
        // FAIL() returns from this function, so a timeout ends the loop with a test failure.
        FAIL() << "timed out waiting for posted events";
      }
    }
  }
  void drain(const std::function<void(UiEvent &)> &handler = {}) {
    events_.drain([&](UiEvent &event) {
      // Log lines are always kept here and never reach the handler, even when one is given.
      if (event.message == UiMessage::LogLine) {
        if (const auto *text = dynamic_cast<const TextPayload *>(event.payload.get())) {
          log.push_back(text->text);
        }
      } else if (handler) {
        handler(event);
      }
    });
  }
  bool logged(const std::string &line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

private:
  UiEventQueue &events_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t posts_ = 0;
};

} // namespace pelmo::test
