/*
 * Checks the hot-folder operational snapshot in its two forms: the text report from
 * format_hotfolder_operational_snapshot_text and the JSON from
 * build_hotfolder_operational_snapshot_json. A HotFolderDialogState is filled by hand, and the
 * output is checked for whole lines, keys and counts. The last test checks that the keys
 * put_hotfolder_scan_figures writes read the same in the snapshot's diagnostics and in the saved
 * runtime diagnostics, and that the saved figures read back whole.
 */
#include "hotfolder/hotfolder_snapshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pelmo {
namespace {

using nlohmann::json;

// Matches only a whole line: one between two newlines, or the first line of the text. A line that
// merely begins with the expected words does not match.
bool has_line(const std::string &text, const std::string &line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.starts_with(line + "\n");
}

TEST(HotFolderSnapshot, TextReport) {
  HotFolderDialogState s;
  s.diagnostics.state = HotFolderServiceState::stopped;
  // A stopped service that is also paused reports 'stopped'; once it is running, the same paused
  // flag shows as 'paused'.
  s.diagnostics.paused = true;
  s.diagnostics.diagnostics.last_scan_duration_ms = 7.5;
  s.diagnostics.diagnostics.avg_scan_duration_ms = 3;
  // A file limit of 0 is reported as 0, not raised to a floor.
  s.settings_summary.max_files_per_scan = 0;
  std::string text = format_hotfolder_operational_snapshot_text(s);
  EXPECT_TRUE(text.starts_with("Hot Folder Operational Snapshot\n" + std::string(32, '=') + "\n"));
  for (const char *line :
       {"Service state: stopped", "Watched path: -", "Path available: yes", "Last scan: -",
        "Last scan duration ms: 7.50", "Average scan duration ms: 3.00",
        "Effective output folder: -", "Output policy mode: source-adjacent",
        "Max files per scan: 0", "Success handling: keep_and_mark_processed",
        "Archive mode: import_to_new_nest",
        "detected=0 imported=0 queued_for_rip=0 processed=0 deleted_source=0 marked_processed=0 "
        "deferred=0 dropped_invalid=0 dropped_duplicate=0 zip_not_ready_yet=0 "
        "path_unavailable_events=0",
        "(none)"}) {
    EXPECT_TRUE(has_line(text, line)) << line;
  }
  // With no warning set, the warning line is left out entirely.
  EXPECT_EQ(text.find("Last warning/error"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Recent History\n" + std::string(14, '-') + "\n(no events)\n"));

  s.diagnostics.state = HotFolderServiceState::running;
  s.diagnostics.last_warning_or_error = "[WARN] x";
  // Empty fields of a resolved entry print as '-', and its true flag adds the deconflict note.
  s.output_policy_summary.latest_resolved_output_entries = {{0, "", "/out/a.prn", true}};
  s.history_text = "line1\r\nline2";
  text = format_hotfolder_operational_snapshot_text(s);
  EXPECT_TRUE(has_line(text, "Service state: paused"));
  EXPECT_TRUE(has_line(text, "Last warning/error: [WARN] x"));
  EXPECT_TRUE(has_line(text, "- | - -> /out/a.prn (deconflict suffix applied)"));
  // History text is copied as given, CRLF included, followed by one newline.
  EXPECT_TRUE(text.ends_with("line1\r\nline2\n"));
  s.output_policy_summary.latest_resolved_output_entries.clear();
  // With no resolved entries, the plain list of resolved outputs is printed instead.
  s.output_policy_summary.latest_resolved_outputs = {"/out/b.prn"};
  EXPECT_TRUE(has_line(format_hotfolder_operational_snapshot_text(s), "/out/b.prn"));
}

TEST(HotFolderSnapshot, JsonDocument) {
  HotFolderDialogState empty;
  const json doc = json::parse(build_hotfolder_operational_snapshot_json(empty));
  // An empty state still yields all ten top-level sections, eleven telemetry counters and thirteen
  // settings.
  EXPECT_EQ(doc.size(), 10U);
  EXPECT_EQ(doc["schema_name"], "pelmo.hotfolder.operational_snapshot");
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_TRUE(doc["pending_intents"]["details"].empty());
  EXPECT_TRUE(doc["recent_history"].is_array());
  EXPECT_EQ(doc["diagnostics"]["telemetry_counters"].size(), 11U);
  EXPECT_EQ(doc["settings_summary"].size(), 13U);

  HotFolderDialogState s;
  s.settings_summary.max_files_per_scan = 0;
  HotFolderSnapshotDetail row;
  row.kind = "archive";
  row.id = "fp";
  row.source_snapshot.content_signature = "0123456789abcdef";
  s.deferred_removals = {row};
  s.recent_history = {HotFolderEvent{}};
  const std::string text = build_hotfolder_operational_snapshot_json(s);
  // The content signature itself never appears in the JSON; only a flag saying that one is present
  // is written.
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
  const json full = json::parse(text);
  EXPECT_EQ(full["settings_summary"]["max_files_per_scan"], 0);
  EXPECT_EQ(full["deferred_removals"]["details"][0]["source_snapshot"]["content_signature_present"],
            true);
  // A default-built event is written with kind 'other'.
  EXPECT_EQ(full["recent_history"][0]["kind"], "other");

  s.history_text = "bad \xff";
  // Invalid UTF-8 in the history text makes the JSON dump throw type_error, which the builder
  // passes on to the caller.
  EXPECT_THROW(build_hotfolder_operational_snapshot_json(s), json::type_error);
}

// The figures were written field by field in two places; both now read the same, and the
// saved ones come back whole.
TEST(HotFolderSnapshot, ScanFiguresReadTheSameInTheSnapshotAndTheSavedState) {
  HotFolderScanFigures figures;
  figures.last_scan_unix_seconds = 1700000000;
  figures.last_scan_duration_ms = 2.5;
  figures.avg_scan_duration_ms = 3.25;
  figures.scan_pass_count = 4;
  figures.files_enumerated_last_scan = 5;
  figures.files_processed_last_scan = 6;
  figures.ready_emitted_last_scan = 7;
  figures.deferred_by_limits_last_scan = 8;
  figures.deferred_by_limits_total = 9;
  json written = json::object();
  put_hotfolder_scan_figures(written, figures);
  // Nine keys are written for the nine figures set above.
  EXPECT_EQ(written.size(), 9u);

  HotFolderDialogState state;
  // Assigning through a reference to the HotFolderScanFigures base sets only the figures part of
  // the diagnostics.
  static_cast<HotFolderScanFigures &>(state.diagnostics.diagnostics) = figures;
  const json snapshot = json::parse(build_hotfolder_operational_snapshot_json(state));
  HotFolderRuntimeDiagnostics runtime;
  static_cast<HotFolderScanFigures &>(runtime) = figures;
  const json saved = hotfolder_runtime_diagnostics_to_json(runtime);
  // Every key written by put_hotfolder_scan_figures must hold the same value in the snapshot's
  // diagnostics and in the saved JSON.
  for (const auto &[key, value] : written.items()) {
    EXPECT_EQ(snapshot.at("diagnostics").at(key), value) << key;
    EXPECT_EQ(saved.at(key), value) << key;
  }
  json read_back = json::object();
  // Reading the saved JSON back and writing it again gives the same nine keys and values.
  put_hotfolder_scan_figures(read_back, hotfolder_runtime_diagnostics_from_json(saved));
  EXPECT_EQ(read_back, written);
}

} // namespace
} // namespace pelmo
