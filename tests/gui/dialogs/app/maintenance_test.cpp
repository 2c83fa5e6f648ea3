/*
 * Exercises the hot-folder maintenance dialog through a fake dialog port: the plain-text renderer
 * for diagnostics snapshots, the rules that enable its buttons, and whole dialog runs driven by
 * scripts. Each run queues one form on the port, and a script clicks, types or fires timers on
 * that form. The test then inspects what the port recorded (forms, message boxes, choosers,
 * clipboard, opened folders) and the status lines handed to the reporter. The callbacks struct
 * decides which actions exist, and a null callbacks pointer means there is no provider at all.
 * Answers for boxes and choosers must be queued on the port before the run.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/durable_file.h"
#include "gui/dialogs/app/hotfolder_maintenance.h"
#include "support/temp_folder.h"

#include "support/fake_dialog_port.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::FakeForm;
using Chooser = FakeDialogPort::Chooser;
using ActionMember = HotFolderDialogCallbacks::Action HotFolderDialogCallbacks::*;

// Control ids as the maintenance dialog uses them; tests press them by number, and the few ids
// needed by only one test appear there as literals.
constexpr int kReadyChecks = 960, kOk = 962, kClose = 963, kScanNow = 964, kOpenWatched = 965,
              kClearProcessed = 967, kDiagnostics = 969, kHistory = 971, kClearHistory = 972,
              kCopyHistory = 973, kExportHistory = 974, kMaxFiles = 975, kMaxIntents = 977,
              kStaleTtl = 978, kCopySnapshot = 979, kExportSnapshot = 980, kExportJson = 981,
              kPause = 984;

// Copies the id/state pairs into a map so tests can index by control id; an id missing from the
// result reads as false through operator[], which the EXPECT_FALSE checks rely on.
std::map<int, bool> states(const HotFolderSettings &s, const HotFolderDialogDiagnostics &d,
                           const HotFolderDialogCallbacks *c) {
  std::map<int, bool> out;
  for (const auto &[id, on] : maintenance_button_states(s, d, c)) {
    out[id] = on;
  }
  return out;
}

// A click that reaches the handler whatever the enable rules showed: its own guards answer.
void press(FakeForm &form, int id) {
  form.set_enabled(id, true);
  form.click(id);
}

// Runs the maintenance dialog with `script`, collecting the status lines it reports.
struct MaintenanceRun {
  // Records everything the dialog asks of the platform; its queued answers are consumed in the
  // order the dialog asks.
  FakeDialogPort port;
  std::vector<std::string> status;
  // Tests preset fields before the run and read them afterwards; values typed on the form reach
  // this record only when the dialog is accepted.
  HotFolderSettings settings;
  bool accepted = false;

  // The script is attached to the next form the port shows, and status lines are appended in the
  // order reported, which is the order the status expectations compare against. Owner 7 is checked
  // later as the form's owner.
  void operator()(const HotFolderDialogCallbacks *callbacks,
                  std::function<void(FakeForm &)> script) {
    port.queue_form().then(std::move(script));
    accepted = run_hotfolder_maintenance(port, DialogOwner(7), settings, callbacks,
                                         [this](const std::string &t) { status.push_back(t); });
  }
};

// An all-default snapshot still renders every line: stopped, a dash for the path, "never" for the
// scan, zeros elsewhere. No "Last warning" line appears for an empty warning, and lines are
// CRLF-joined with no trailing CRLF.
TEST(HotFolderDiagnosticsText, EmptySnapshotReadsAsStoppedAndNever) {
  EXPECT_EQ(hotfolder_diagnostics_text({}),
            "Service: stopped\r\n"
            "Watched path: -\r\n"
            "Last scan: never\r\n"
            "Scan duration: last=0.0 ms, avg=0.0 ms, passes=0\r\n"
            "Processed entries: 0\r\n"
            "Pending candidates: 0\r\n"
            "Scan pass stats: enumerated=0 processed=0 ready=0\r\n"
            "Backlog: 0  deferred-files=0 deferred-archives=0  limits dropped=0 deferred=0 "
            "(last=0)\r\n"
            "Path status: available\r\n"
            "Limits: scan=0 ready=0 backlog=0 ttl=0s\r\n"
            "Counters: det=0 imp=0 q=0 proc=0 del=0 mark=0 def=0 drop_inv=0 drop_dup=0 "
            "zip_wait=0 path_unavail=0\r\n"
            "History: persisted tail (cap 300 events)");
}

// Running and paused are both set, yet the service reads "paused", so paused wins. Durations round
// to one decimal (12.34 gives 12.3, 0.05 gives 0.1), and a negative limit is printed as given.
TEST(HotFolderDiagnosticsText, FilledSnapshot) {
  HotFolderDialogDiagnostics d;
  d.running = true;
  d.paused = true;
  d.watched_path = "/hot";
  d.last_scan_unix_seconds = 1700000000;
  d.last_scan_duration_ms = 12.34;
  d.avg_scan_duration_ms = 0.05;
  d.path_available = false;
  d.max_files_per_scan = -3;
  d.last_warning_or_error = "disk gone";
  // Each counter gets its position plus one, so zip_wait showing 10 and path_unavail showing 11
  // pins their order in the counters line.
  for (std::size_t i = 0; i < d.telemetry_counters.counters.size(); ++i) {
    d.telemetry_counters.counters[i] = i + 1;
  }
  const std::string text = hotfolder_diagnostics_text(d);
  EXPECT_NE(text.find("Service: paused\r\nWatched path: /hot\r\n"), std::string::npos);
  // The local timestamp is checked only by its shape: a four-digit year, then two-digit fields.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("Last scan: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n")));
  EXPECT_NE(text.find("last=12.3 ms, avg=0.1 ms"), std::string::npos);
  EXPECT_NE(text.find("Path status: unavailable"), std::string::npos);
  EXPECT_NE(text.find("Limits: scan=-3 "), std::string::npos);
  EXPECT_NE(text.find("zip_wait=10 path_unavail=11\r\nLast warning: disk gone\r\nHistory:"),
            std::string::npos);

  // A time the calendar cannot hold still shows what is known.
  d.last_scan_unix_seconds = INT64_MAX;
  // The raw seconds are printed with a "(unix time)" suffix in place of the formatted date.
  EXPECT_NE(hotfolder_diagnostics_text(d).find("Last scan: 9223372036854775807 (unix time)"),
            std::string::npos);
}

// With the no-events marker as history, the clear, copy and export history buttons and copy
// snapshot stay off even though clear_history exists. Real text plus a text_snapshot provider
// enables them, JSON export stays off without json_snapshot, and a null callbacks pointer disables
// clear history whatever the text.
TEST(HotFolderMaintenanceRules, HistoryAndSnapshotButtons) {
  HotFolderDialogCallbacks callbacks;
  HotFolderDialogDiagnostics d;
  d.history_text = kNoHotFolderEvents;
  callbacks.clear_history = [](std::string *) { return true; };
  auto s = states({}, d, &callbacks);
  EXPECT_FALSE(s[kClearHistory]);
  EXPECT_FALSE(s[kCopyHistory]);
  EXPECT_FALSE(s[kExportHistory]);
  EXPECT_FALSE(s[kCopySnapshot]);
  d.history_text = "line";
  callbacks.text_snapshot = [] { return std::string("t"); };
  s = states({}, d, &callbacks);
  EXPECT_TRUE(s[kClearHistory]);
  EXPECT_TRUE(s[kCopyHistory]);
  EXPECT_TRUE(s[kCopySnapshot]);
  EXPECT_TRUE(s[kExportSnapshot]);
  EXPECT_FALSE(s[kExportJson]);
  EXPECT_FALSE(states({}, d, nullptr)[kClearHistory]);
}

// Without a provider the form is filled once and no timer is registered. Out-of-range settings
// show bounded: -2 files reads "1" and a -9 second TTL reads "0". Pause needs a callback and
// starts disabled, while Close stays enabled; cancelling returns not accepted.
TEST(HotFolderMaintenance, WithoutProviderFillsOnceAndRunsNoTimer) {
  MaintenanceRun run;
  run.settings.max_files_per_scan = -2;
  run.settings.stale_intent_ttl_seconds = -9;
  run(nullptr, [](FakeForm &form) {
    EXPECT_TRUE(form.timers.empty());
    EXPECT_EQ(form.text(kMaxFiles), "1");
    EXPECT_EQ(form.text(kStaleTtl), "0");
    EXPECT_EQ(form.text(kHistory), "");
    EXPECT_EQ(form.text(kDiagnostics).rfind("Service: stopped\r\nWatched path: -\r\n", 0), 0U);
    EXPECT_TRUE(form.enabled(kClose));
    EXPECT_FALSE(form.enabled(kPause));
    form.cancel();
  });
  EXPECT_FALSE(run.accepted);
  ASSERT_EQ(run.port.forms.size(), 1U);
  EXPECT_EQ(run.port.forms[0].owner, DialogOwner(7));
  EXPECT_EQ(run.port.forms[0].layout.caption, "Hot Folder Maintenance / Diagnostics");
}

// The provider is called once when the form opens and once per tick of timer 1, which runs every
// second, so after one fire the processed count reads 2. Clicking Close removes the timer, leaving
// two calls in total.
TEST(HotFolderMaintenance, TimerRefreshesFromTheProvider) {
  HotFolderDialogCallbacks callbacks;
  int calls = 0;
  callbacks.diagnostics = [&calls] {
    HotFolderDialogDiagnostics d;
    d.processed_entries_count = static_cast<std::uint64_t>(++calls);
    d.history_text = "a\r\nb";
    return d;
  };
  MaintenanceRun run;
  run(&callbacks, [](FakeForm &form) {
    ASSERT_EQ(form.timers.size(), 1U);
    EXPECT_EQ(form.timers.at(1), std::chrono::seconds(1));
    EXPECT_TRUE(form.fire_timer(1));
    EXPECT_NE(form.text(kDiagnostics).find("Processed entries: 2"), std::string::npos);
    EXPECT_EQ(form.text(kHistory), "a\r\nb");
    form.click(kClose);
    EXPECT_TRUE(form.timers.empty());
  });
  EXPECT_EQ(calls, 2);
}

// A declined confirmation runs nothing and skips the refresh, so refreshes stays at the opening
// call's 1. An accepted one runs the callback and refreshes. A false return reports its error
// text, a thrown exception reports its message, and a missing callback reports "... is not
// available."
TEST(HotFolderMaintenance, ActionsConfirmReportAndRefresh) {
  HotFolderDialogCallbacks callbacks;
  int refreshes = 0;
  callbacks.diagnostics = [&refreshes] {
    ++refreshes;
    return HotFolderDialogDiagnostics{};
  };
  int cleared = 0;
  callbacks.clear_processed_journal = [&cleared](std::string *) { return ++cleared, true; };
  callbacks.scan_now = [](std::string *error) {
    *error = "Hot Folder action failed: busy";
    return false;
  };
  callbacks.pause_service = [](std::string *) -> bool { throw std::runtime_error("boom"); };

  MaintenanceRun run;
  // The first confirmation gets No and the second Yes.
  run.port.box_answers = {MessageAnswer::No, MessageAnswer::Yes};
  run(&callbacks, [&](FakeForm &form) {
    press(form, kClearProcessed); // declined: nothing, no refresh
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(refreshes, 1);
    press(form, kClearProcessed);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(refreshes, 2);
    press(form, kScanNow);
    press(form, kPause);
    press(form, 985); // resume: no callable
    press(form, kClearHistory);
    form.click(kClose);
  });
  EXPECT_EQ(run.status, (std::vector<std::string>{
                            "Processed journal cleared.", "Hot Folder action failed: busy", "boom",
                            "Resume is not available.", "Clear history is not available."}));
  // Five boxes: two confirmations, then busy, boom and resume. Clear history, having no callback,
  // only adds a status line.
  ASSERT_EQ(run.port.boxes.size(), 5U);
  EXPECT_EQ(run.port.boxes[0].text,
            "Clear processed journal? Already-marked sources may be imported again.");
  EXPECT_EQ(run.port.boxes[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(run.port.boxes[0].caption, "Hot Folder");
  EXPECT_EQ(run.port.boxes[2].text, "Hot Folder action failed: busy");
  EXPECT_EQ(run.port.boxes[4].text, "Resume is not available.");
  EXPECT_EQ(run.port.boxes[4].owner, DialogOwner(100)); // over the maintenance form
}

// Every confirmation guards something that cannot be taken back: each asks Yes/No with No as
// the button that Enter presses, and an answer other than Yes runs nothing.
TEST(HotFolderMaintenance, EveryConfirmationDefaultsToNo) {
  // Pairs each confirmed control id with the callback member it guards.
  const std::vector<std::pair<int, ActionMember>> confirmed = {
      {kClearProcessed, &HotFolderDialogCallbacks::clear_processed_journal},
      {968, &HotFolderDialogCallbacks::prune_managed_cache},
      {986, &HotFolderDialogCallbacks::flush_deferred_removals},
      {987, &HotFolderDialogCallbacks::drop_stale_intents},
      {970, &HotFolderDialogCallbacks::reset_counters},
      {982, &HotFolderDialogCallbacks::reset_perf},
      {983, &HotFolderDialogCallbacks::reset_runtime_diagnostics},
      {kClearHistory, &HotFolderDialogCallbacks::clear_history},
  };
  HotFolderDialogCallbacks callbacks;
  int ran = 0;
  for (const auto &[id, member] : confirmed) {
    // Assigning through the member pointer gives all eight callbacks one counting body, so a
    // single counter proves none ran.
    callbacks.*member = [&ran](std::string *) { return ++ran, true; };
  }
  // History is non-empty so clear history gets as far as its confirmation, which the box count
  // below needs.
  callbacks.diagnostics = [] {
    HotFolderDialogDiagnostics d;
    d.history_text = "2026-12-13 05:01:02 detected poster.png";
    return d;
  };
  MaintenanceRun run;
  run.port.box_answers.assign(confirmed.size(), MessageAnswer::No);
  run(&callbacks, [&](FakeForm &form) {
    for (const auto &[id, member] : confirmed) {
      press(form, id);
    }
    form.click(kClose);
  });
  EXPECT_EQ(ran, 0);
  ASSERT_EQ(run.port.boxes.size(), confirmed.size());
  for (const FakeDialogPort::Box &box : run.port.boxes) {
    EXPECT_EQ(box.buttons, MessageButtons::YesNo) << box.text;
    EXPECT_EQ(box.default_answer, MessageAnswer::No) << box.text;
  }
}

// Only the existing directory is opened. A plain file, a missing path, an empty path and a path
// with an invalid UTF-8 byte each show the one "Cannot open watched folder." box. Each case builds
// a fresh run so its boxes start empty.
TEST(HotFolderMaintenance, OpenWatchedOnlyForAnExistingDirectory) {
  test::TempFolder folder;
  const std::string file = folder.write_file("plain.txt", "x");
  const std::string missing = folder.file("gone");
  const std::string dir = folder.path().string();
  const std::pair<std::string, bool> cases[] = {
      {file, false}, {missing, false}, {"", false}, {"bad\xff", false}, {dir, true}};
  for (const auto &[path, opens] : cases) {
    MaintenanceRun run;
    run.settings.folder_path = path;
    run(nullptr, [](FakeForm &form) { press(form, kOpenWatched); });
    EXPECT_EQ(run.port.opened_folders.size(), opens ? 1U : 0U) << path;
    if (opens) {
      EXPECT_EQ(run.port.opened_folders[0], dir);
    } else {
      ASSERT_EQ(run.port.boxes.size(), 1U);
      EXPECT_EQ(run.port.boxes[0].text, "Cannot open watched folder.");
    }
  }
}

// An empty text snapshot counts as unavailable for copy and export, so no chooser appears. JSON
// export has no provider, and the cancelled history chooser writes and reports nothing. Copy takes
// the form's current history text, so an edited invalid byte comes back replaced with CRLF kept,
// and an empty box reports "History is empty." All of these refusals are status lines, never
// boxes.
TEST(HotFolderMaintenance, CopiesAndEmptyExports) {
  HotFolderDialogCallbacks callbacks;
  callbacks.diagnostics = [] {
    HotFolderDialogDiagnostics d;
    d.history_text = "one\r\ntwo";
    return d;
  };
  callbacks.text_snapshot = [] { return std::string(); };
  MaintenanceRun run;
  run.port.chooser_answers = {std::nullopt};
  std::vector<std::string> clipboard;
  run(&callbacks, [&](FakeForm &form) {
    // Appends only when the clipboard changed, so a copy that refused leaves the list as it was.
    const auto copied = [&] {
      if (clipboard.empty() || clipboard.back() != run.port.clipboard) {
        clipboard.push_back(run.port.clipboard);
      }
    };
    press(form, kCopyHistory);
    copied();
    press(form, kCopySnapshot);
    press(form, kExportSnapshot); // empty: no chooser
    press(form, kExportJson);     // no provider
    press(form, kExportHistory);  // chooser cancelled
    form.set_text(kHistory, "bad \xff\r\nbyte");
    press(form, kCopyHistory);
    copied();
    form.set_text(kHistory, "");
    press(form, kCopyHistory);
    copied();
  });
  EXPECT_EQ(clipboard, (std::vector<std::string>{"one\r\ntwo", "bad \xEF\xBF\xBD\r\nbyte"}));
  EXPECT_EQ(run.status, (std::vector<std::string>{
                            "History copied to clipboard.", "Text snapshot is not available.",
                            "Text snapshot is not available.", "JSON snapshot is not available.",
                            "History copied to clipboard.", "History is empty."}));
  ASSERT_EQ(run.port.choosers.size(), 1U);
  EXPECT_EQ(run.port.choosers[0].kind, Chooser::Kind::Save);
  EXPECT_EQ(run.port.choosers[0].initial, "hotfolder_history.txt");
  EXPECT_TRUE(run.port.boxes.empty());
}

// Exports go through an atomic write. A fault at the Write step fails the export with the target
// named in both status and box, and the existing file keeps "old history". Without the fault, both
// exports write their exact text.
TEST(HotFolderMaintenance, ExportWritesWholeOrKeepsTheOldFile) {
  test::TempFolder folder;
  const std::string target = folder.write_file("history.txt", "old history");
  HotFolderDialogCallbacks callbacks;
  callbacks.json_snapshot = [] { return std::string("{\"a\":1}"); };
  callbacks.diagnostics = [] {
    HotFolderDialogDiagnostics d;
    d.history_text = "e1\r\ne2";
    return d;
  };
  {
    HotFolderDialogCallbacks full_disk = callbacks;
    // Returns an errno for the chosen step and 0 for every other, so only the write itself fails.
    full_disk.export_write.fault = [](AtomicWriteStep step, const std::string &) {
      return step == AtomicWriteStep::Write ? ENOSPC : 0;
    };
    MaintenanceRun run;
    run.port.chooser_answers = {target};
    run(&full_disk, [](FakeForm &form) { press(form, kExportHistory); });
    EXPECT_EQ(run.status, std::vector<std::string>{"Cannot write export path: " + target});
    ASSERT_EQ(run.port.boxes.size(), 1U);
    EXPECT_EQ(run.port.boxes[0].text, "Cannot write export path: " + target);
    EXPECT_EQ(test::read_whole_file(target), "old history");
  }
  MaintenanceRun run;
  run.port.chooser_answers = {target, folder.file("snap.json")};
  run(&callbacks, [](FakeForm &form) {
    press(form, kExportHistory);
    press(form, kExportJson);
  });
  EXPECT_EQ(test::read_whole_file(target), "e1\r\ne2");
  EXPECT_EQ(test::read_whole_file(folder.file("snap.json")), "{\"a\":1}");
  EXPECT_EQ(run.status,
            (std::vector<std::string>{"History exported: " + target,
                                      "JSON snapshot exported: " + folder.file("snap.json")}));
  ASSERT_EQ(run.port.choosers.size(), 2U);
  EXPECT_EQ(run.port.choosers[1].kind, Chooser::Kind::Save);
  EXPECT_EQ(run.port.choosers[1].filters[0].pattern, "*.json");
}

// OK stores the typed values. A max intents of "0" is raised to 1, "xyz" falls back to 1024, and
// "12s" keeps its leading 12. A TTL of "-1" is raised to 0, and the toggle leaves ready checks
// off. Close drops what was typed, so max files keeps its 256.
TEST(HotFolderMaintenance, OkTakesTheAdvancedValuesCloseDropsThem) {
  const std::pair<const char *, int> intents[] = {{"0", 1}, {"xyz", 1024}, {"12s", 12}};
  for (const auto &[text, expected] : intents) {
    MaintenanceRun run;
    // The init-capture copies the binding, since a structured binding cannot be captured by name
    // before C++20.
    run(nullptr, [text = text](FakeForm &form) {
      form.type(kMaxIntents, text);
      form.type(kStaleTtl, "-1");
      form.toggle(kReadyChecks);
      form.click(kOk);
    });
    EXPECT_TRUE(run.accepted);
    EXPECT_EQ(run.settings.max_pending_auto_rip_intents, expected) << text;
    EXPECT_EQ(run.settings.stale_intent_ttl_seconds, 0);
    EXPECT_FALSE(run.settings.ready_checks_enabled);
  }
  MaintenanceRun closed;
  closed(nullptr, [](FakeForm &form) {
    form.type(kMaxFiles, "5");
    form.click(kClose);
  });
  EXPECT_FALSE(closed.accepted);
  EXPECT_EQ(closed.settings.max_files_per_scan, 256);
}

} // namespace
} // namespace pelmo
