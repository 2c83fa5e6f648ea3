/*
 * Supplies the in-memory doubles and the rig that hot-folder tests drive one program run through.
 * A HotFolderRun builds one HotFolderGui, one HotFolderProjectLink over the fake project and one
 * RipQueue over the fake runner, all sharing one ShellState, QueuePort and EventPump. start()
 * repeats the program's start-up calls. run_until and drain then feed each UI event to the GUI
 * first and to the queue only if the GUI leaves it. The destructor saves state and stops the
 * service before the queue and GUI are torn down.
 */
#pragma once

// A project table with hot-folder origins and nests, an update service that answers as told,
// and a rig that wires the hot folder object, the queue and the fake runner together over a
// temporary settings home and watched folder.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/queue/hotfolder_gui.h"
#include "gui/queue/rip_queue.h"
#include "queue_fixture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo::test {

class FakeHotFolderProject final : public FakeProjectTable<HotFolderProject> {
public:
  std::map<std::string, HotFolderReadyFile> origins;
  // Each remove_file_entries call, in call order, with its ids and reason.
  std::vector<std::pair<std::set<std::string>, RemoveReason>> removals;
  // One counter for both files and nests, so a file "f1" and a nest "n2" never share a number.
  int next_id = 1;

  // Nothing is ever selected.
  std::set<std::string> selection() const override { return {}; }
  std::string current_nest_id() const override { return nests.empty() ? "" : nests.front().id; }
  // Drops the files, their origins and their nest memberships, then relays out every nest,
  // including nests that held none of the ids.
  void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) override {
    removals.emplace_back(ids, reason);
    std::erase_if(files, [&](const FileFacts &f) { return ids.count(f.id) != 0; });
    for (const std::string &id : ids) {
      origins.erase(id);
    }
    for (NestFacts &nest : nests) {
      std::erase_if(nest.member_ids, [&](const std::string &id) { return ids.count(id) != 0; });
      relayout_nest(nest.id);
    }
  }
  void refresh_after_copy_change() override {}
  void relayout_all_nests() override {}
  void refresh_job_list() override {}
  void repaint_preview() override {}
  // Only the exact extensions .png, .jpg and .tif are taken; other paths are skipped, so fewer ids
  // than paths may come back. For example ["a.png", "b.pdf"] with next_id 1 gives just {"f1"}.
  std::vector<std::string> add_file_entries(const std::vector<std::string> &paths) override {
    std::vector<std::string> ids;
    for (const std::string &path : paths) {
      const std::string ext = std::filesystem::path(path).extension().string();
      if (ext != ".png" && ext != ".jpg" && ext != ".tif") {
        continue;
      }
      FileFacts f;
      f.id = "f" + std::to_string(next_id++);
      f.path = path;
      f.name = std::filesystem::path(path).filename().string();
      f.width_in = 2;
      f.height_in = 2;
      f.metadata_ready = true;
      files.push_back(f);
      ids.push_back(f.id);
    }
    return ids;
  }
  // Gives back a copy of the stored origin, or nullopt for an id never marked.
  std::optional<HotFolderReadyFile> hotfolder_origin(const std::string &id) const override {
    const auto found = origins.find(id);
    return found == origins.end() ? std::nullopt : std::optional(found->second);
  }
  void set_hotfolder_origin(const std::string &id, const HotFolderReadyFile &origin) override {
    origins[id] = origin;
  }
  // The new nest goes to the front, so current_nest_id then names it. An empty name with two nests
  // already present becomes "Nest 3".
  std::string add_nest_with_files(const std::string &name) override {
    NestFacts nest;
    nest.id = "n" + std::to_string(next_id++);
    nest.name = name.empty() ? "Nest " + std::to_string(nests.size() + 1) : name;
    nests.insert(nests.begin(), nest);
    return nest.id;
  }
  void move_files_to_nest(const std::string &nest_id,
                          const std::vector<std::string> &ids) override {
    // The ids leave every nest first, so a move never leaves the file in its old nest. No relayout
    // happens here.
    for (NestFacts &nest : nests) {
      std::erase_if(nest.member_ids,
                    [&](const std::string &id) { return std::count(ids.begin(), ids.end(), id); });
    }
    for (NestFacts &nest : nests) {
      if (nest.id == nest_id) {
        nest.member_ids.insert(nest.member_ids.end(), ids.begin(), ids.end());
      }
    }
  }
  // One sheet with one 2 x 2 in copy of each member, side by side.
  void relayout_nest(const std::string &nest_id) override {
    // For members f1 and f2, this makes placements f1_1 at x 0 and f2_1 at x 2, with a used length
    // of 2. A nest with no members keeps an empty layout.
    for (NestFacts &nest : nests) {
      if (nest.id != nest_id) {
        continue;
      }
      nest.layout = NestingResult{};
      if (nest.member_ids.empty()) {
        continue;
      }
      SheetLayout sheet;
      float x = 0;
      for (const std::string &id : nest.member_ids) {
        NestingLayout::Placement p;
        p.id = id + "_1";
        p.source_id = id;
        // An id that is not a known file gets an empty path.
        p.path = file(id) ? file(id)->path : "";
        p.x_in = x;
        p.width_in = 2;
        p.height_in = 2;
        x += 2;
        sheet.placements.push_back(p);
      }
      sheet.used_length_in = 2;
      nest.layout.sheets.push_back(sheet);
    }
  }
};

// Setting `mandatory` switches the status, the detail and rip_allowed together. has_result turns
// true after the first check_now, and launching the updater always fails.
class FakeUpdates final : public UpdateService {
public:
  bool mandatory = false;
  int checks = 0;
  UpdateSnapshot check_now() override {
    ++checks;
    UpdateSnapshot s;
    s.status = mandatory ? UpdateCheckStatus::MandatoryRequired : UpdateCheckStatus::NoUpdate;
    s.detail.status = mandatory ? UpdateStatus::mandatory_required : UpdateStatus::no_update;
    s.detail.rip_allowed = !mandatory;
    s.detail.result.mandatory = mandatory;
    s.detail.result.latest_version = "9.9.9";
    return s;
  }
  bool mandatory_latched() override { return mandatory; }
  bool has_result() override { return checks > 0; }
  bool launch_updater_and_close(std::string &) override { return false; }
};

// One program run: GUI state over the shared settings home and watched folder.
struct HotFolderRun {
  ShellState state;
  QueuePort port;
  FakeHotFolderProject project;
  FakeUpdates updates;
  std::mutex update_lock;
  FakeRunner runner;
  // A fixed Unix time returned by the GUI's clock callback; it changes only when a test assigns
  // it.
  std::int64_t clock = 1'800'000'000;
  // Built during member initialisation from state.events, so `state` must be declared above it.
  std::unique_ptr<EventPump> pump = std::make_unique<EventPump>(state.events);
  std::unique_ptr<HotFolderGui> gui;
  std::unique_ptr<HotFolderProjectLink> link;
  std::unique_ptr<RipQueue> queue;

  // The settings are set before the link and the queue exist. The queue needs both the link and
  // the GUI, and the GUI is attached to the queue last.
  explicit HotFolderRun(const HotFolderSettings &settings) {
    HotFolderGuiEnvironment env{
        state, port, project, updates, update_lock, [this] { return clock; }, {}};
    // Each service the GUI creates waits in 5 ms steps, which keeps the tests' waits short.
    env.make_service = [](const HotFolderSettings &s, const ProcessedSourceList &journal,
                          HotFolderCallbacks callbacks) {
      HotFolderServiceOptions options;
      options.wait_step = std::chrono::milliseconds(5);
      return std::make_unique<HotFolderService>(s, journal, std::move(callbacks), options);
    };
    gui = std::make_unique<HotFolderGui>(std::move(env));
    gui->set_settings(settings);
    link = std::make_unique<HotFolderProjectLink>(project, *gui);
    queue = std::make_unique<RipQueue>(RipQueueEnvironment{state, port, *link, *gui, runner});
    gui->attach(queue.get(), nullptr);
  }
  ~HotFolderRun() {
    // Close order: shutdown flag, state saved, service stopped, job threads joined.
    state.shutting_down = true;
    state.events.begin_shutdown();
    gui->persist_hotfolder_runtime_state();
    gui->persist_hotfolder_history();
    gui->stop_hotfolder_service();
    // The queue goes before the GUI it refers to. `link` is destroyed only after this body, by
    // member order.
    queue.reset();
    gui.reset();
    pump.reset();
  }

  // What the program does at start-up, in its order.
  void start() {
    gui->load_settings_and_journal();
    gui->load_hotfolder_history_at_startup();
    gui->restore_hotfolder_runtime_state();
    gui->prune_managed_imports({}, "startup");
    gui->reconcile_hotfolder_at_startup();
    gui->start_hotfolder_service();
    gui->apply_deferred_hotfolder_removals();
  }

  // An event the GUI handles never reaches the queue. Otherwise only job-finished and job-progress
  // payloads are passed on, and anything else is dropped.
  void handle(UiEvent &event) {
    if (gui->handle_event(event)) {
      return;
    }
    if (auto *notice = dynamic_cast<JobFinishedNotice *>(event.payload.get())) {
      queue->on_job_finished_message(*notice);
    } else if (auto *update = dynamic_cast<JobProgressUpdate *>(event.payload.get())) {
      queue->on_job_progress_message(*update);
    }
  }
  void run_until(const std::function<bool()> &done) {
    pump->run_until(done, [this](UiEvent &e) { handle(e); });
  }
  void drain() {
    pump->drain([this](UiEvent &e) { handle(e); });
  }
  // Matches a substring of any line in the pump's log.
  bool logged_containing(const std::string &text) const {
    for (const std::string &line : pump->log) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  bool history_has(const std::string &text) const {
    for (const HotFolderEvent &e : gui->history().events) {
      if (e.message.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Returns the first match; names are not unique, so a second file with the same name is not
  // found.
  std::optional<std::string> file_id_by_name(const std::string &name) const {
    for (const FileFacts &f : project.files) {
      if (f.name == name) {
        return f.id;
      }
    }
    return std::nullopt;
  }
};

// Stores a pointer to `gate`, so the gate must outlive the behaviour and every job that uses it.
inline FakeBehaviour gated(FakeBehaviour::End end, Gate &gate) {
  FakeBehaviour behaviour;
  behaviour.end = end;
  behaviour.gate = &gate;
  return behaviour;
}

// A hot-folder ready record for a file that exists.
inline HotFolderReadyFile ready_file_for(const std::string &path) {
  HotFolderReadyFile r;
  // Only an exact ".zip" extension is treated as an archive; everything else counts as an image.
  r.kind = std::filesystem::path(path).extension() == ".zip" ? SourceKind::zip_archive
                                                             : SourceKind::image_file;
  r.path = path;
  r.normalized_path = path;
  // Reads the file as it is at call time. The fingerprint then keys on path, size, write time and
  // content signature, so a later change to the file gives a different key.
  const CurrentSourceState s = probe_current_source_state(path);
  r.size_bytes = s.size_bytes;
  r.last_write_unix_seconds = s.last_write_unix_seconds;
  r.content_signature = s.content_signature;
  r.fingerprint =
      processed_source_key(path, r.size_bytes, r.last_write_unix_seconds, r.content_signature);
  return r;
}

} // namespace pelmo::test
