/*
 * Runs the hot folder maintenance dialog: advanced scan limits, service operations, live
 * diagnostics and the event history, each over the optional callbacks in the shared dialog
 * context. While a diagnostics callback exists, the form refreshes once a second, stores each
 * snapshot in the context and recomputes which buttons are enabled. Operator actions are driven by
 * a table, where each row ties a button to a callback member with an optional confirmation and its
 * status texts. Messages go through the context's status function, and failures also raise a
 * warning box. Only OK writes the edited limits back.
 */
#include "gui/dialogs/app/hotfolder_maintenance.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "gui/dialogs/app/app_dialog_profiles.h"
#include "hotfolder/managed_import_cache.h"
#include "platform/file_system.h"

namespace pelmo {

namespace {

constexpr int kReadyChecks = 960, kMaintenanceOk = 962, kMaintenanceClose = 963, kScanNow = 964,
              kOpenWatched = 965, kOpenManaged = 966, kClearProcessed = 967, kPruneCache = 968,
              kDiagnostics = 969, kResetCounters = 970, kHistory = 971, kClearHistory = 972,
              kCopyHistory = 973, kExportHistory = 974, kMaxFiles = 975, kMaxReady = 976,
              kMaxIntents = 977, kStaleTtl = 978, kCopySnapshot = 979, kExportSnapshot = 980,
              kExportJson = 981, kResetPerf = 982, kResetRuntime = 983, kPause = 984, kResume = 985,
              kFlushDeferred = 986, kDropStale = 987;
// Timer id of the one-second diagnostics refresh; finish stops it before the form ends.
constexpr int kRefreshTimer = 1;
constexpr const char *kCaption = "Hot Folder";

using ActionMember = HotFolderDialogCallbacks::Action HotFolderDialogCallbacks::*;

// One table row: the button id, the callback member the button calls, an optional Yes/No question,
// and the status texts for success and for failure.
struct ActionRow {
  int id;
  ActionMember member;
  const char *confirmation; // null: none
  const char *success;
  const char *failure;
};

// Eleven rows. handle searches this table before its switch, so an id listed here never reaches
// the switch. Rows without a confirmation run at once.
constexpr std::array<ActionRow, 11> kActions = {{
    {kScanNow, &HotFolderDialogCallbacks::scan_now, nullptr, "Hot Folder scan requested.",
     "Scan now is not available."},
    {kPause, &HotFolderDialogCallbacks::pause_service, nullptr, "Hot Folder service paused.",
     "Pause is not available."},
    {kResume, &HotFolderDialogCallbacks::resume_service, nullptr, "Hot Folder service resumed.",
     "Resume is not available."},
    {kClearProcessed, &HotFolderDialogCallbacks::clear_processed_journal,
     "Clear processed journal? Already-marked sources may be imported again.",
     "Processed journal cleared.", "Failed to clear processed journal."},
    {kPruneCache, &HotFolderDialogCallbacks::prune_managed_cache,
     "Prune managed import cache now? Inactive extracted archives may be removed.",
     "Managed import cache prune requested.", "Failed to prune managed import cache."},
    {kFlushDeferred, &HotFolderDialogCallbacks::flush_deferred_removals,
     "Apply deferred source removals now? This can evict pending project entries.",
     "Deferred removals flushed.", "Failed to flush deferred removals."},
    {kDropStale, &HotFolderDialogCallbacks::drop_stale_intents,
     "Drop stale auto RIP intents now? This cannot be undone.", "Stale intents dropped.",
     "Failed to drop stale intents."},
    {kResetCounters, &HotFolderDialogCallbacks::reset_counters,
     "Reset Hot Folder telemetry counters?", "Hot Folder counters reset.",
     "Failed to reset counters."},
    {kResetPerf, &HotFolderDialogCallbacks::reset_perf, "Reset Hot Folder performance stats?",
     "Hot Folder performance stats reset.", "Failed to reset performance stats."},
    {kResetRuntime, &HotFolderDialogCallbacks::reset_runtime_diagnostics,
     "Reset all Hot Folder runtime diagnostics (counters + perf stats)?",
     "Hot Folder runtime diagnostics reset.", "Failed to reset runtime diagnostics."},
    {kClearHistory, &HotFolderDialogCallbacks::clear_history, "Clear Hot Folder event history?",
     "Hot Folder history cleared.", "Failed to clear Hot Folder history."},
}};

// Decimal text of a counter.
std::string n(std::uint64_t value) { return std::to_string(value); }

// One decimal place: 12.345 ms shows as "12.3".
std::string d(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Zero or a negative value means no scan yet. A time that cannot be converted, or whose formatted
// text does not fit the buffer, is shown as the raw number with a "(unix time)" suffix.
std::string last_scan_text(std::int64_t seconds) {
  if (seconds < 1) {
    return "never";
  }
  std::tm local{};
  if (!platform::local_time(static_cast<std::time_t>(seconds), local)) {
    return std::to_string(seconds) + " (unix time)";
  }
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(seconds) + " (unix time)";
  }
  return text;
}

// History counts as present only when the text is neither empty nor the no-events placeholder; the
// copy, export and clear buttons follow this test.
bool history_present(const HotFolderDialogDiagnostics &diagnostics) {
  return !diagnostics.history_text.empty() && diagnostics.history_text != kNoHotFolderEvents;
}

// Reads one provider. An empty function gives a default-constructed result, and so does one that
// throws, after a debug log entry.
template <typename Result> Result call_text(const std::function<Result()> &source) {
  if (!source) {
    return {};
  }
  try {
    return source();
  } catch (...) {
    log_caught(LogLevel::Debug, "Hot Folder diagnostics read");
    return {}; // a provider that throws offers nothing
  }
}

// File type choices for the save dialogs, one list for text exports and one for JSON, each with an
// all-files entry.
const std::vector<FileFilter> kTextFilters = {{"Text Files (*.txt)", "*.txt"},
                                              {"All Files", "*.*"}};
const std::vector<FileFilter> kJsonFilters = {{"JSON Files (*.json)", "*.json"},
                                              {"All Files", "*.*"}};

// Handler of the maintenance form. It caches the diagnostics and history texts it last displayed,
// so refresh writes a box only when its text has changed.
class MaintenanceForm final : public FormHandler {
public:
  explicit MaintenanceForm(HotFolderDialogContext &context) : context_(context) {}

  void init(FormView &view) override {
    const HotFolderSettings &w = context_.working;
    // Limits are shown clamped to their floors, the same floors accept applies when it stores
    // them.
    view.set_text(kMaxFiles, std::to_string(std::max(1, w.max_files_per_scan)));
    view.set_text(kMaxReady, std::to_string(std::max(1, w.max_ready_per_scan)));
    view.set_text(kMaxIntents, std::to_string(std::max(1, w.max_pending_auto_rip_intents)));
    view.set_text(kStaleTtl, std::to_string(std::max(0, w.stale_intent_ttl_seconds)));
    view.set_checked(kReadyChecks, w.ready_checks_enabled);
    refresh(view);
    // Without a diagnostics callback no timer is started, and the single refresh above is the only
    // one until an action runs.
    if (context_.callbacks != nullptr && context_.callbacks->diagnostics) {
      view.start_timer(kRefreshTimer, std::chrono::milliseconds(1000));
    }
  }

  void on_event(FormView &view, const FormEvent &event) override {
    // An exception from an event becomes a status message plus a warning box.
    try {
      handle(view, event);
    } catch (const std::exception &e) {
      fail(view, e.what());
    } catch (...) {
      fail(view, "Hot Folder maintenance failed.");
    }
  }

private:
  void handle(FormView &view, const FormEvent &event) {
    // A Cancel event ends the form as Close, so the edited limits are not saved.
    if (event.kind == FormEvent::Kind::Cancel) {
      finish(view, kMaintenanceClose);
      return;
    }
    // Timer events for other ids are ignored.
    if (event.kind == FormEvent::Kind::Timer) {
      if (event.timer == kRefreshTimer) {
        refresh(view);
      }
      return;
    }
    if (event.kind != FormEvent::Kind::Command) {
      return;
    }
    for (const ActionRow &row : kActions) {
      if (row.id == event.id) {
        run_action(view, row);
        return;
      }
    }
    switch (event.id) {
    case kMaintenanceClose:
      finish(view, kMaintenanceClose);
      break;
    case kMaintenanceOk:
      accept(view);
      break;
    case kOpenWatched:
      // The watched folder comes from the working settings. open_existing_folder refuses an empty,
      // non-UTF-8 or missing path, and that failure gets a warning.
      if (!open_existing_folder(view.port(), context_.working.folder_path)) {
        fail(view, "Cannot open watched folder.");
      }
      break;
    case kOpenManaged: {
      // The callback's folder wins. When there are no callbacks, or the provider is empty, throws
      // or returns empty text, the root from managed_import_cache_root is used instead.
      std::string path = context_.callbacks != nullptr
                             ? call_text(context_.callbacks->managed_imports_folder)
                             : std::string();
      if (path.empty()) {
        path = managed_import_cache_root();
      }
      if (!open_existing_folder(view.port(), path)) {
        fail(view, "Cannot open managed imports folder.");
      }
      break;
    }
    case kCopyHistory:
      // History copies and exports use the text shown in the box, not a fresh read.
      copy(view, view.text(kHistory), "History is empty.", "History copied to clipboard.");
      break;
    case kCopySnapshot:
      copy(view, snapshot(&HotFolderDialogCallbacks::text_snapshot),
           "Text snapshot is not available.", "Text snapshot copied to clipboard.");
      break;
    case kExportHistory: {
      std::string path;
      if (!choose(view, kTextFilters, "hotfolder_history.txt", path)) {
        break;
      }
      export_text(view, view.text(kHistory), path, "History is empty.", "History exported: ");
      break;
    }
    case kExportSnapshot:
      export_snapshot(view, &HotFolderDialogCallbacks::text_snapshot, kTextFilters,
                      "hotfolder_snapshot.txt", "Text snapshot is not available.",
                      "Text snapshot exported: ");
      break;
    case kExportJson:
      export_snapshot(view, &HotFolderDialogCallbacks::json_snapshot, kJsonFilters,
                      "hotfolder_snapshot.json", "JSON snapshot is not available.",
                      "JSON snapshot exported: ");
      break;
    default:
      break;
    }
  }

  // Every way out of the form passes here, so the refresh timer is always stopped before the form
  // ends.
  void finish(FormView &view, int code) {
    view.stop_timer(kRefreshTimer);
    view.end(code);
  }

  // The status function comes from the caller of run_hotfolder_maintenance; when none is set, the
  // text is dropped.
  void status(const std::string &text) {
    if (context_.status) {
      context_.status(text);
    }
  }

  // A failure is reported twice: once in the status and once in a warning box over the owner.
  void fail(FormView &view, const std::string &text) {
    status(text);
    view.port().message_box(view.owner(), text, kCaption, MessageKind::Warning);
  }

  static void show_text(FormView &view, int id, const std::string &text, std::string &shown) {
    if (text != shown) {
      view.set_text(id, text);
      shown = text;
    }
  }

  // A missing callback or a provider that throws gives an empty snapshot. That snapshot still
  // replaces context_.last_diagnostics and still drives the button states.
  void refresh(FormView &view) {
    const HotFolderDialogCallbacks *callbacks = context_.callbacks;
    HotFolderDialogDiagnostics snapshot;
    if (callbacks != nullptr && callbacks->diagnostics) {
      snapshot = call_text(callbacks->diagnostics);
    }
    context_.last_diagnostics = snapshot;
    // Set only when changed, so that a box the operator scrolled stays where it is.
    show_text(view, kDiagnostics, hotfolder_diagnostics_text(snapshot), shown_diagnostics_);
    show_text(view, kHistory, snapshot.history_text, shown_history_);
    // Every listed button is set on each refresh, so availability follows the latest snapshot and
    // the current working settings.
    for (const auto &[id, on] :
         maintenance_button_states(context_.working, snapshot, callbacks)) {
      view.set_enabled(id, on);
    }
  }

  // `row.member` is a pointer to an Action member, so this one routine serves every row of the
  // table.
  void run_action(FormView &view, const ActionRow &row) {
    const HotFolderDialogCallbacks::Action *action =
        context_.callbacks != nullptr ? &(context_.callbacks->*row.member) : nullptr;
    const bool present = action != nullptr && static_cast<bool>(*action);
    // Only Clear history is reported as unavailable without a question or a box. Other missing
    // actions still ask their question, if they have one, and then fail with the row's failure
    // text.
    if (row.id == kClearHistory && !present) {
      status("Clear history is not available.");
      return;
    }
    if (row.confirmation != nullptr &&
        view.port().message_box(view.owner(), row.confirmation, kCaption, MessageKind::Warning,
                                MessageButtons::YesNo, MessageAnswer::No) != MessageAnswer::Yes) {
      return;
    }
    std::string error;
    bool ok = false;
    if (present) {
      try {
        // The action's own error text, when it sets one, replaces the row's failure text. A
        // non-standard exception is logged and falls back to the row text.
        ok = (*action)(&error);
      } catch (const std::exception &e) {
        error = e.what();
      } catch (...) {
        log_caught(LogLevel::Warn, "Hot Folder maintenance action");
        error.clear();
      }
    }
    if (ok) {
      status(row.success);
    } else {
      fail(view, error.empty() ? std::string(row.failure) : error);
    }
    // Refreshing at once shows the action's effect without waiting for the timer.
    refresh(view);
  }

  // `member` names one of the two snapshot providers; having no callbacks, an empty provider or a
  // throw all give empty text.
  std::string snapshot(std::function<std::string()> HotFolderDialogCallbacks::*member) const {
    return context_.callbacks != nullptr ? call_text(context_.callbacks->*member)
                                         : std::string();
  }

  void copy(FormView &view, const std::string &text, const char *empty, const char *done) {
    if (text.empty()) {
      status(empty);
      return;
    }
    // The clipboard takes text: bytes that are not UTF-8 go as U+FFFD.
    view.port().set_clipboard_text(utf16_to_utf8(utf8_to_utf16(text)));
    status(done);
  }

  bool choose(FormView &view, const std::vector<FileFilter> &filters, const char *initial,
              std::string &path) {
    // Both a cancelled picker and an empty chosen path count as no choice.
    return view.port().choose_save_file(view.owner(), "", filters, "", initial, path) &&
           !path.empty();
  }

  void export_text(FormView &view, const std::string &text, const std::string &path,
                   const char *empty, const char *done) {
    if (text.empty()) {
      status(empty);
      return;
    }
    std::string error;
    const AtomicWriteOptions none;
    // Writes use the callbacks' export_write options when callbacks exist and default options
    // otherwise. The message on failure names only the path, not the write's own error text.
    const AtomicWriteOptions &options =
        context_.callbacks != nullptr ? context_.callbacks->export_write : none;
    if (!write_file_atomic(path, text, &error, options)) {
      fail(view, "Cannot write export path: " + path);
      return;
    }
    status(done + path);
  }

  void export_snapshot(FormView &view,
                       std::function<std::string()> HotFolderDialogCallbacks::*member,
                       const std::vector<FileFilter> &filters, const char *initial,
                       const char *missing, const char *done) {
    // The snapshot is read before the file picker opens, so an unavailable snapshot never asks for
    // a path.
    const std::string text = snapshot(member);
    if (text.empty()) {
      status(missing);
      return;
    }
    std::string path;
    if (!choose(view, filters, initial, path)) {
      return;
    }
    export_text(view, text, path, missing, done);
  }

  void accept(FormView &view) {
    HotFolderSettings copy = context_.working;
    // Unreadable fields take defaults and then floors. An empty max-files field gives 256 and "0"
    // gives max(1, 0) = 1; an empty stale TTL gives 86400 and "0" stays 0.
    copy.max_files_per_scan = std::max(1, parse_whole_number(view.text(kMaxFiles), 256));
    copy.max_ready_per_scan = std::max(1, parse_whole_number(view.text(kMaxReady), 64));
    copy.max_pending_auto_rip_intents =
        std::max(1, parse_whole_number(view.text(kMaxIntents), 1024));
    copy.stale_intent_ttl_seconds = std::max(0, parse_whole_number(view.text(kStaleTtl), 86400));
    copy.ready_checks_enabled = view.checked(kReadyChecks);
    // Settings that this form does not show are carried over unchanged from the working copy.
    context_.working = copy;
    if (context_.target != nullptr) {
      *context_.target = copy;
    }
    finish(view, kMaintenanceOk);
  }

  HotFolderDialogContext &context_;
  std::string shown_diagnostics_;
  std::string shown_history_;
};

} // namespace

// Builds the diagnostics text with CRLF breaks, one item per line. A service that is not running
// shows as stopped, whether or not it is also paused.
std::string hotfolder_diagnostics_text(const HotFolderDialogDiagnostics &g) {
  const std::string crlf = "\r\n";
  std::string text;
  text += "Service: " + std::string(!g.running ? "stopped" : (g.paused ? "paused" : "running"));
  text += crlf + "Watched path: " + (g.watched_path.empty() ? "-" : g.watched_path);
  text += crlf + "Last scan: " + last_scan_text(g.last_scan_unix_seconds);
  text += crlf + "Scan duration: last=" + d(g.last_scan_duration_ms) +
          " ms, avg=" + d(g.avg_scan_duration_ms) + " ms, passes=" + n(g.scan_pass_count);
  text += crlf + "Processed entries: " + n(g.processed_entries_count);
  text += crlf + "Pending candidates: " + n(g.pending_candidates_count);
  text += crlf + "Scan pass stats: enumerated=" + n(g.files_enumerated_last_scan) +
          " processed=" + n(g.files_processed_last_scan) +
          " ready=" + n(g.ready_emitted_last_scan);
  text += crlf + "Backlog: " + n(g.pending_intents_count) +
          "  deferred-files=" + n(g.deferred_file_removals_count) +
          " deferred-archives=" + n(g.deferred_archive_removals_count) +
          "  limits dropped=" + n(g.dropped_by_limits_total) +
          " deferred=" + n(g.deferred_by_limits_total) +
          " (last=" + n(g.deferred_by_limits_last_scan) + ")";
  text += crlf + "Path status: " + (g.path_available ? "available" : "unavailable");
  text += crlf + "Limits: scan=" + std::to_string(g.max_files_per_scan) +
          " ready=" + std::to_string(g.max_ready_per_scan) +
          " backlog=" + std::to_string(g.max_pending_auto_rip_intents) +
          " ttl=" + std::to_string(g.stale_intent_ttl_seconds) + "s";
  // Labels for the first eleven telemetry counters, in counter order; the loop reads counters[i]
  // for each label.
  static constexpr std::array<const char *, 11> kCounterLabels = {
      "det", "imp", "q", "proc", "del", "mark", "def", "drop_inv", "drop_dup", "zip_wait",
      "path_unavail"};
  text += crlf + "Counters:";
  for (std::size_t i = 0; i < kCounterLabels.size(); ++i) {
    text += std::string(" ") + kCounterLabels[i] + "=" + n(g.telemetry_counters.counters[i]);
  }
  // The warning line appears only when there is a warning to show.
  if (!g.last_warning_or_error.empty()) {
    text += crlf + "Last warning: " + g.last_warning_or_error;
  }
  text += crlf + "History: persisted tail (cap 300 events)";
  return text;
}

// Pairs every button id with its enabled state. Service operations follow
// hotfolder_action_availability, history buttons need history to be present, Clear history also
// needs its callback, and the snapshot buttons need their provider.
std::vector<std::pair<int, bool>> maintenance_button_states(
    const HotFolderSettings &working, const HotFolderDialogDiagnostics &diagnostics,
    const HotFolderDialogCallbacks *callbacks) {
  const HotFolderActionAvailability a = hotfolder_action_availability(working, diagnostics);
  const bool history = history_present(diagnostics);
  const bool clear_history = callbacks != nullptr && static_cast<bool>(callbacks->clear_history);
  const bool text_snapshot = callbacks != nullptr && static_cast<bool>(callbacks->text_snapshot);
  const bool json_snapshot = callbacks != nullptr && static_cast<bool>(callbacks->json_snapshot);
  return {{kPause, a.pause},
          {kResume, a.resume},
          {kScanNow, a.scan_now},
          {kOpenWatched, a.open_watched_folder},
          {kOpenManaged, a.open_managed_folder},
          {kClearProcessed, a.clear_processed},
          {kPruneCache, a.prune_cache},
          {kFlushDeferred, a.flush_deferred},
          {kDropStale, a.drop_stale_intents},
          {kResetCounters, a.reset_counters},
          {kResetPerf, a.reset_perf},
          {kResetRuntime, a.reset_runtime},
          {kCopyHistory, history},
          {kExportHistory, history},
          {kClearHistory, history && clear_history},
          {kCopySnapshot, text_snapshot},
          {kExportSnapshot, text_snapshot},
          {kExportJson, json_snapshot}};
}

// Opens a folder only when it names an existing directory. An empty or non-UTF-8 path, or a failed
// filesystem check, gives false before the port is asked.
bool open_existing_folder(DialogPort &port, const std::string &path) {
  if (path.empty() || !is_valid_utf8(path)) {
    return false;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(path_from_utf8(path), error) || error) {
    return false;
  }
  return port.open_folder(path, nullptr);
}

FormLayout maintenance_layout() {
  FormLayout layout;
  layout.caption = "Hot Folder Maintenance / Diagnostics";
  layout.width = 430;
  layout.height = 324;
  // `control` adds one control and returns it, so the caller can set extra flags; `button` is its
  // shorthand, with a default height of 14.
  const auto control = [&layout](int id, FormControlKind kind, int x, int y, int w, int h,
                                 const char *text = "") -> FormControl & {
    return add_form_control(layout, id, kind, x, y, w, h, text);
  };
  const auto button = [&control](int id, const char *text, int x, int y, int w, int h = 14) {
    control(id, FormControlKind::Button, x, y, w, h, text);
  };
  // Four groups from top to bottom: scan settings, operations, diagnostics and event history; OK
  // and Close sit below them.
  control(-1, FormControlKind::Group, 10, 8, 410, 54, "Advanced Scan Settings");
  control(kReadyChecks, FormControlKind::Check, 18, 22, 130, 12, "Ready checks enabled");
  control(-1, FormControlKind::Label, 154, 22, 64, 10, "Max files/scan:");
  control(kMaxFiles, FormControlKind::Edit, 220, 20, 56, 14);
  control(-1, FormControlKind::Label, 282, 22, 64, 10, "Max ready/scan:");
  control(kMaxReady, FormControlKind::Edit, 348, 20, 56, 14);
  control(-1, FormControlKind::Label, 154, 42, 74, 10, "Max pending intents:");
  control(kMaxIntents, FormControlKind::Edit, 230, 40, 46, 14);
  control(-1, FormControlKind::Label, 282, 42, 64, 10, "Stale TTL (sec):");
  control(kStaleTtl, FormControlKind::Edit, 348, 40, 56, 14);
  control(-1, FormControlKind::Group, 10, 64, 410, 70, "Operations");
  button(kScanNow, "Scan now", 18, 78, 74);
  button(kOpenWatched, "Open watched", 96, 78, 82);
  button(kOpenManaged, "Open managed", 182, 78, 82);
  button(kClearProcessed, "Clear processed", 268, 78, 74);
  button(kPruneCache, "Prune cache", 346, 78, 64);
  button(kPause, "Pause", 18, 94, 48);
  button(kResume, "Resume", 70, 94, 54);
  button(kFlushDeferred, "Flush deferred", 128, 94, 92);
  button(kDropStale, "Drop stale intents", 224, 94, 104);
  button(kResetCounters, "Reset counters", 332, 94, 78);
  button(kResetPerf, "Reset perf", 18, 110, 64);
  button(kResetRuntime, "Reset runtime", 86, 110, 74);
  control(-1, FormControlKind::Group, 10, 138, 410, 62, "Service Diagnostics");
  // More lines than the box holds: a read-only box that scrolls.
  FormControl &diagnostics = control(kDiagnostics, FormControlKind::Edit, 18, 150, 392, 44);
  diagnostics.multiline = true;
  diagnostics.read_only = true;
  control(-1, FormControlKind::Group, 10, 204, 410, 94, "Event History");
  button(kCopySnapshot, "Copy snapshot", 18, 216, 76);
  button(kExportSnapshot, "Export snapshot", 98, 216, 84);
  button(kExportJson, "Export JSON", 186, 216, 72);
  button(kClearHistory, "Clear history", 262, 216, 64);
  button(kCopyHistory, "Copy history", 330, 216, 68);
  button(kExportHistory, "Export history", 18, 232, 78);
  FormControl &history = control(kHistory, FormControlKind::Edit, 18, 248, 392, 42);
  history.multiline = true;
  history.read_only = true;
  button(kMaintenanceOk, "OK", 286, 304, 60, 16);
  // Close, not OK, is marked as the default button.
  control(kMaintenanceClose, FormControlKind::Button, 350, 304, 60, 16, "Close").default_button =
      true;
  return layout;
}

std::unique_ptr<FormHandler> make_maintenance_form(HotFolderDialogContext &context) {
  return std::make_unique<MaintenanceForm>(context);
}

// Runs the form on a copy of `settings` and writes the copy back only when the form ends with OK,
// returning true then. `status` receives every message of the form; an empty one drops them.
bool run_hotfolder_maintenance(DialogPort &port, const DialogOwner &owner,
                               HotFolderSettings &settings,
                               const HotFolderDialogCallbacks *callbacks,
                               std::function<void(const std::string &)> status) {
  HotFolderDialogContext context;
  context.working = settings;
  context.callbacks = callbacks;
  context.status = std::move(status);
  MaintenanceForm form(context);
  // Any other ending, Close or a Cancel event, leaves `settings` as it was.
  if (port.run_form(maintenance_layout(), form, owner) != kMaintenanceOk) {
    return false;
  }
  settings = context.working;
  return true;
}

} // namespace pelmo
