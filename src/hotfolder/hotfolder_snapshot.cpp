/*
 * Turns one HotFolderDialogState into two support reports: a line-per-value plain-text report and
 * an indented JSON document. Both share the small word helpers here, so enum words match between
 * them. The text report chooses one form of resolved outputs and uses "-" or placeholders for
 * empty values. The JSON output carries both forms and the detail rows of intents and removals.
 * Neither function changes the state, and the JSON dump can throw.
 */
#include "hotfolder/hotfolder_snapshot.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include <nlohmann/json.hpp>

namespace pelmo {

namespace {

using nlohmann::json;

// An empty formatted time, whatever the reason, prints as "-" so the column is never blank.
std::string time_text(std::int64_t unix_seconds) {
  const std::string text = format_local_time(unix_seconds);
  return text.empty() ? std::string("-") : text;
}

std::string or_dash(const std::string &text) { return text.empty() ? std::string("-") : text; }

const char *bool_word(bool value) { return value ? "true" : "false"; }

// These word helpers feed both reports, so the text and JSON snapshots spell each setting the same
// way.
const char *incoming_word(const HotFolderSettings &s) {
  return s.incoming_file_mode == HotFolderIncomingFileMode::auto_rip ? "auto_rip" : "add_to_rip";
}

// Any value other than import_to_new_nest prints as import_to_list.
const char *archive_word(const HotFolderSettings &s) {
  return s.archive_import_mode == HotFolderArchiveImportMode::import_to_new_nest
             ? "import_to_new_nest"
             : "import_to_list";
}

const char *success_word(const HotFolderSettings &s) {
  return s.success_source_handling == HotFolderSuccessSourceHandling::delete_source
             ? "delete_source"
             : "keep_and_mark_processed";
}

// Builds one intent or removal row with its source identity nested under "source_snapshot".
json row_to_json(const HotFolderSnapshotDetail &row) {
  const SourceIdentitySnapshot &s = row.source_snapshot;
  json snapshot = json::object();
  snapshot["source_backed"] = s.source_backed;
  // Any kind other than zip_archive is reported as image_file.
  snapshot["source_kind"] = s.kind == SourceKind::zip_archive ? "zip_archive" : "image_file";
  snapshot["normalized_path"] = s.normalized_path;
  snapshot["size_bytes"] = s.size_bytes;
  snapshot["last_write_unix_seconds"] = s.last_write_unix_seconds;
  snapshot["fingerprint"] = s.fingerprint;
  // Only the presence of the content signature is reported; its value is not written.
  snapshot["content_signature_present"] = !s.content_signature.empty();
  json out = json::object();
  out["kind"] = row.kind;
  out["id"] = row.id;
  out["created_at_unix_seconds"] = row.created_at_unix_seconds;
  out["source_snapshot"] = std::move(snapshot);
  return out;
}

} // namespace

std::string format_hotfolder_operational_snapshot_text(const HotFolderDialogState &state) {
  const HotFolderServiceStatus &st = state.diagnostics;
  const HotFolderScanDiagnostics &d = st.diagnostics;
  const HotFolderSettings &s = state.settings_summary;
  std::ostringstream out;
  // The classic locale keeps numbers free of grouping separators and uses '.' as the decimal
  // point, whatever the user's locale.
  out.imbue(std::locale::classic());
  out << "Hot Folder Operational Snapshot\n" << std::string(32, '=') << "\n";
  out << "Service state: " << hotfolder_service_state_word(st) << "\n";
  out << "Watched path: " << or_dash(st.watched_path) << "\n";
  out << "Path available: " << (st.path_available ? "yes" : "no") << "\n";
  out << "Last scan: " << time_text(d.last_scan_unix_seconds) << "\n";
  // std::fixed and the precision of 2 stay set on the stream, so the average below also prints two
  // decimals; integers are not affected.
  out << "Last scan duration ms: " << std::fixed << std::setprecision(2) << d.last_scan_duration_ms
      << "\n";
  out << "Average scan duration ms: " << d.avg_scan_duration_ms << "\n";
  out << "Files enumerated (last): " << d.files_enumerated_last_scan << "\n";
  out << "Files processed (last): " << d.files_processed_last_scan << "\n";
  out << "Ready emitted (last): " << d.ready_emitted_last_scan << "\n";
  out << "Deferred by limits (last): " << d.deferred_by_limits_last_scan << "\n";
  out << "Deferred by limits (total): " << d.deferred_by_limits_total << "\n";
  out << "Pending candidates: " << d.pending_candidates_count << "\n";
  out << "Processed journal entries: " << d.processed_entries_count << "\n";
  out << "Pending intents: " << state.pending_intents_count << "\n";
  out << "Dropped by limits (total): " << state.dropped_by_limits_total << "\n";
  out << "Deferred removals (files): " << state.deferred_file_removals_count << "\n";
  out << "Deferred removals (archives): " << state.deferred_archive_removals_count << "\n";
  out << "Output policy mode: "
      << (state.output_policy_summary.custom_output_folder_enabled ? "custom-folder"
                                                                   : "source-adjacent")
      << "\n";
  out << "Effective output folder: " << or_dash(state.output_policy_summary.effective_output_folder)
      << "\n";
  out << "\nSettings\n" << std::string(8, '-') << "\n";
  out << "Enabled: " << bool_word(s.enabled) << "\n";
  out << "Incoming mode: " << incoming_word(s) << "\n";
  out << "Archive mode: " << archive_word(s) << "\n";
  out << "Archive auto RIP: " << bool_word(s.archive_auto_rip) << "\n";
  out << "Success handling: " << success_word(s) << "\n";
  out << "Scan interval seconds: " << s.scan_interval_seconds << "\n";
  out << "Settle seconds: " << s.settle_seconds << "\n";
  out << "Ready checks enabled: " << bool_word(s.ready_checks_enabled) << "\n";
  out << "Max files per scan: " << s.max_files_per_scan << "\n";
  out << "Max ready per scan: " << s.max_ready_per_scan << "\n";
  out << "Max pending intents: " << s.max_pending_auto_rip_intents << "\n";
  out << "Stale intent TTL seconds: " << s.stale_intent_ttl_seconds << "\n";
  out << "\nTelemetry Counters\n" << std::string(18, '-') << "\n";
  // All counters go on a single line, space-separated, as name=value pairs, for example "a=3 b=0".
  for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) {
    out << (i == 0 ? "" : " ") << hotfolder_counter_name(i) << "=" << st.telemetry.counters[i];
  }
  out << "\n";
  // The line appears only when there is a warning or error to show.
  if (!st.last_warning_or_error.empty()) {
    out << "Last warning/error: " << st.last_warning_or_error << "\n";
  }
  out << "\nLatest Resolved Outputs\n" << std::string(23, '-') << "\n";
  // Detailed entries win; the plain path list prints only when there are no entries, and "(none)"
  // only when both are empty.
  if (!state.output_policy_summary.latest_resolved_output_entries.empty()) {
    for (const HotFolderResolvedOutput &o :
         state.output_policy_summary.latest_resolved_output_entries) {
      out << time_text(o.unix_seconds) << " | " << or_dash(o.source_label) << " -> "
          << o.output_path << (o.deconflict_applied ? " (deconflict suffix applied)" : "") << "\n";
    }
  } else if (!state.output_policy_summary.latest_resolved_outputs.empty()) {
    for (const std::string &path : state.output_policy_summary.latest_resolved_outputs) {
      out << path << "\n";
    }
  } else {
    out << "(none)\n";
  }
  out << "\nRecent History\n" << std::string(14, '-') << "\n";
  // An empty history prints as "(no events)".
  out << (state.history_text.empty() ? std::string("(no events)") : state.history_text) << "\n";
  return out.str();
}

std::string build_hotfolder_operational_snapshot_json(const HotFolderDialogState &state) {
  const HotFolderServiceStatus &st = state.diagnostics;
  const HotFolderScanDiagnostics &d = st.diagnostics;
  const HotFolderSettings &s = state.settings_summary;
  json doc = json::object();
  // Schema name and version let readers of the file tell its layout.
  doc["schema_name"] = "pelmo.hotfolder.operational_snapshot";
  doc["schema_version"] = 1;

  json settings = json::object();
  settings["enabled"] = s.enabled;
  settings["folder_path"] = s.folder_path;
  settings["incoming_file_mode"] = incoming_word(s);
  settings["archive_import_mode"] = archive_word(s);
  settings["archive_auto_rip"] = s.archive_auto_rip;
  settings["success_source_handling"] = success_word(s);
  settings["scan_interval_seconds"] = s.scan_interval_seconds;
  settings["settle_seconds"] = s.settle_seconds;
  settings["ready_checks_enabled"] = s.ready_checks_enabled;
  settings["max_files_per_scan"] = s.max_files_per_scan;
  settings["max_ready_per_scan"] = s.max_ready_per_scan;
  settings["max_pending_auto_rip_intents"] = s.max_pending_auto_rip_intents;
  settings["stale_intent_ttl_seconds"] = s.stale_intent_ttl_seconds;
  doc["settings_summary"] = std::move(settings);

  json diagnostics = json::object();
  // True only for the running state; any other state, including paused, gives false here, and
  // paused has its own key.
  diagnostics["running"] = st.state == HotFolderServiceState::running;
  diagnostics["paused"] = st.paused;
  diagnostics["watched_path"] = st.watched_path;
  diagnostics["path_available"] = st.path_available;
  put_hotfolder_scan_figures(diagnostics, d);
  diagnostics["processed_entries_count"] = d.processed_entries_count;
  diagnostics["pending_candidates_count"] = d.pending_candidates_count;
  diagnostics["last_warning_or_error"] = st.last_warning_or_error;
  diagnostics["telemetry_counters"] = hotfolder_telemetry_to_json(st.telemetry);
  doc["diagnostics"] = std::move(diagnostics);

  json policy = json::object();
  policy["custom_output_folder_enabled"] = state.output_policy_summary.custom_output_folder_enabled;
  policy["effective_output_folder"] = state.output_policy_summary.effective_output_folder;
  // Unlike the text report, both the detailed entries and the plain path list are written, each
  // possibly empty.
  json entries = json::array();
  for (const HotFolderResolvedOutput &o :
       state.output_policy_summary.latest_resolved_output_entries) {
    json item = json::object();
    item["unix_seconds"] = o.unix_seconds;
    item["source_label"] = o.source_label;
    item["output_path"] = o.output_path;
    item["deconflict_applied"] = o.deconflict_applied;
    entries.push_back(std::move(item));
  }
  policy["latest_resolved_output_entries"] = std::move(entries);
  policy["latest_resolved_outputs"] = state.output_policy_summary.latest_resolved_outputs;
  doc["output_policy_summary"] = std::move(policy);

  json intents = json::object();
  // The count is copied from the state as given and is not recomputed from the rows listed in
  // details.
  intents["count"] = state.pending_intents_count;
  json intent_rows = json::array();
  for (const HotFolderSnapshotDetail &row : state.pending_intents) {
    intent_rows.push_back(row_to_json(row));
  }
  intents["details"] = std::move(intent_rows);
  doc["pending_intents"] = std::move(intents);

  json removals = json::object();
  removals["file_count"] = state.deferred_file_removals_count;
  removals["archive_count"] = state.deferred_archive_removals_count;
  json removal_rows = json::array();
  for (const HotFolderSnapshotDetail &row : state.deferred_removals) {
    removal_rows.push_back(row_to_json(row));
  }
  removals["details"] = std::move(removal_rows);
  doc["deferred_removals"] = std::move(removals);

  doc["dropped_by_limits_total"] = state.dropped_by_limits_total;
  json history = json::array();
  for (const HotFolderEvent &event : state.recent_history) {
    history.push_back(hotfolder_event_to_json(event));
  }
  doc["recent_history"] = std::move(history);
  doc["history_text"] = state.history_text;
  // Indent of 2 with the strict error handler: a string that is not valid UTF-8 makes the dump
  // throw instead of being replaced.
  return doc.dump(2, ' ', false, json::error_handler_t::strict);
}

} // namespace pelmo
