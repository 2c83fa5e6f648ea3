/*
 * Persists the hot folder's runtime record as one JSON document and reads it back, then picks
 * which restored entries still apply. Each record type has a to_json and from_json pair. load_from
 * and save_to compose these pairs into the file layout, and the *_default variants add
 * hotfolder_runtime_state_path. Readers return default-constructed values for a missing or wrongly
 * typed part, so a damaged file degrades to defaults instead of failing. restorable_intents runs
 * after a load: it filters pending intents and deferred removals by age and by a source validity
 * check.
 */
#include "hotfolder/hotfolder_runtime_state.h"

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "hotfolder/hotfolder_actions.h"
#include "hotfolder/state_files.h"

namespace pelmo {

namespace {

using nlohmann::json;

// Strings that reach the file pass through json_safe_text so that no name can fail a save.
std::string safe(const std::string &text) { return json_safe_text(text); }

// key_name lets one writer serve both removal lists: file removals store the key under "file_id"
// and archive removals under "archive_fingerprint". read_source_entries must be given the same
// name to read it back.
json source_entry_to_json(const HotFolderRuntimeSourceEntry &entry, const char *key_name) {
  json item = json::object();
  item[key_name] = safe(entry.key);
  item["created_at_unix_seconds"] = entry.created_at_unix_seconds;
  item["source_snapshot"] = source_snapshot_to_json(entry.source_snapshot);
  return item;
}

// Appends to out without clearing it. A missing or non-array list adds nothing, and non-object
// items are skipped. An entry with no key or no snapshot is still kept, with empty or default
// fields.
void read_source_entries(const json &doc, const char *list_name, const char *key_name,
                         std::vector<HotFolderRuntimeSourceEntry> &out) {
  const auto list = doc.find(list_name);
  if (list == doc.end() || !list->is_array()) {
    return;
  }
  for (const json &item : *list) {
    if (!item.is_object()) {
      continue;
    }
    HotFolderRuntimeSourceEntry entry;
    json_take_string(item, key_name, entry.key);
    json_take_int64(item, "created_at_unix_seconds", entry.created_at_unix_seconds);
    if (const auto snap = item.find("source_snapshot"); snap != item.end()) {
      entry.source_snapshot = source_snapshot_from_json(*snap);
    }
    out.push_back(std::move(entry));
  }
}

// True when the check's outcome, passed through decide_source_replacement, says the recorded
// source was replaced, so the snapshot no longer describes the file on disk.
bool invalidates(const SourceValidityCheck &check, const SourceIdentitySnapshot &snapshot) {
  return decide_source_replacement(run_validity_check(check, snapshot)).invalidates;
}

} // namespace

std::string hotfolder_runtime_state_path() {
  return hotfolder_file_path("hotfolder_runtime_state.json");
}

// Counters are keyed by hotfolder_counter_name rather than by position, so reordering the counter
// enum keeps saved values. Renaming a counter loses its saved value on the next load.
json hotfolder_telemetry_to_json(const HotFolderTelemetry &telemetry) {
  json out = json::object();
  for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) {
    out[hotfolder_counter_name(i)] = telemetry.counters[i];
  }
  return out;
}

// A non-object value yields all-default counters. A counter absent from the object is read by
// json_take_uint64 alone, and the call's result is not checked.
HotFolderTelemetry hotfolder_telemetry_from_json(const json &value) {
  HotFolderTelemetry telemetry;
  if (!value.is_object()) {
    return telemetry;
  }
  for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) {
    json_take_uint64(value, hotfolder_counter_name(i), telemetry.counters[i]);
  }
  return telemetry;
}

void put_hotfolder_scan_figures(json &out, const HotFolderScanFigures &f) {
  out["last_scan_unix_seconds"] = f.last_scan_unix_seconds;
  out["last_scan_duration_ms"] = f.last_scan_duration_ms;
  out["avg_scan_duration_ms"] = f.avg_scan_duration_ms;
  out["scan_pass_count"] = f.scan_pass_count;
  out["files_enumerated_last_scan"] = f.files_enumerated_last_scan;
  out["files_processed_last_scan"] = f.files_processed_last_scan;
  out["ready_emitted_last_scan"] = f.ready_emitted_last_scan;
  out["deferred_by_limits_last_scan"] = f.deferred_by_limits_last_scan;
  out["deferred_by_limits_total"] = f.deferred_by_limits_total;
}

// The scan figures come from the shared writer. Only the three diagnostics-only fields are added
// here, so a new field in put_hotfolder_scan_figures also needs a matching read in
// hotfolder_runtime_diagnostics_from_json.
json hotfolder_runtime_diagnostics_to_json(const HotFolderRuntimeDiagnostics &d) {
  json out = json::object();
  put_hotfolder_scan_figures(out, d);
  out["dropped_by_limits_total"] = d.dropped_by_limits_total;
  out["path_available"] = d.path_available;
  out["last_warning_or_error"] = safe(d.last_warning_or_error);
  return out;
}

// Reads each scan figure inline under the same key that put_hotfolder_scan_figures writes. There
// is no shared reader, so the two lists must be kept in step by hand.
HotFolderRuntimeDiagnostics hotfolder_runtime_diagnostics_from_json(const json &value) {
  HotFolderRuntimeDiagnostics d;
  if (!value.is_object()) {
    return d;
  }
  json_take_int64(value, "last_scan_unix_seconds", d.last_scan_unix_seconds);
  json_take_double(value, "last_scan_duration_ms", d.last_scan_duration_ms);
  json_take_double(value, "avg_scan_duration_ms", d.avg_scan_duration_ms);
  json_take_uint64(value, "scan_pass_count", d.scan_pass_count);
  json_take_uint64(value, "files_enumerated_last_scan", d.files_enumerated_last_scan);
  json_take_uint64(value, "files_processed_last_scan", d.files_processed_last_scan);
  json_take_uint64(value, "ready_emitted_last_scan", d.ready_emitted_last_scan);
  json_take_uint64(value, "deferred_by_limits_last_scan", d.deferred_by_limits_last_scan);
  json_take_uint64(value, "deferred_by_limits_total", d.deferred_by_limits_total);
  json_take_uint64(value, "dropped_by_limits_total", d.dropped_by_limits_total);
  json_take_bool(value, "path_available", d.path_available);
  json_take_string(value, "last_warning_or_error", d.last_warning_or_error);
  return d;
}

// Text fields go through safe; the timestamp and flag are written as they are.
json hotfolder_resolved_output_to_json(const HotFolderResolvedOutput &output) {
  json out = json::object();
  out["unix_seconds"] = output.unix_seconds;
  out["source_label"] = safe(output.source_label);
  out["output_path"] = safe(output.output_path);
  out["deconflict_applied"] = output.deconflict_applied;
  return out;
}

HotFolderResolvedOutput hotfolder_resolved_output_from_json(const json &value) {
  HotFolderResolvedOutput out;
  if (!value.is_object()) {
    return out;
  }
  json_take_int64(value, "unix_seconds", out.unix_seconds);
  json_take_string(value, "source_label", out.source_label);
  json_take_string(value, "output_path", out.output_path);
  json_take_bool(value, "deconflict_applied", out.deconflict_applied);
  return out;
}

json source_snapshot_to_json(const SourceIdentitySnapshot &s) {
  json out = json::object();
  out["source_backed"] = s.source_backed;
  // Only two kind names are written: every kind other than zip_archive is saved as "image_file".
  out["kind"] = s.kind == SourceKind::zip_archive ? "zip_archive" : "image_file";
  out["normalized_path"] = safe(s.normalized_path);
  out["size_bytes"] = s.size_bytes;
  out["last_write_unix_seconds"] = s.last_write_unix_seconds;
  out["fingerprint"] = safe(s.fingerprint);
  out["content_signature"] = safe(s.content_signature);
  return out;
}

// Any kind string other than "zip_archive" reads back as image_file. If "kind" is absent,
// json_take_string returns false and the default kind stays.
SourceIdentitySnapshot source_snapshot_from_json(const json &value) {
  SourceIdentitySnapshot s;
  if (!value.is_object()) {
    return s;
  }
  json_take_bool(value, "source_backed", s.source_backed);
  std::string kind;
  if (json_take_string(value, "kind", kind)) {
    s.kind = kind == "zip_archive" ? SourceKind::zip_archive : SourceKind::image_file;
  }
  json_take_string(value, "normalized_path", s.normalized_path);
  json_take_uint64(value, "size_bytes", s.size_bytes);
  json_take_int64(value, "last_write_unix_seconds", s.last_write_unix_seconds);
  json_take_string(value, "fingerprint", s.fingerprint);
  json_take_string(value, "content_signature", s.content_signature);
  return s;
}

// state is declared outside the try, so an exception part-way through returns whatever was filled
// before it, not a fully default state.
HotFolderRuntimeState HotFolderRuntimeState::load_from(const std::string &path) {
  HotFolderRuntimeState state;
  try {
    json doc;
    std::string error;
    bool not_found = false;
    if (!load_json_file(path, kHotFolderRuntimeStateMaxBytes, doc, &error, &not_found)) {
      // A missing file is the normal first-run case and returns defaults silently. Every other
      // load failure is logged before falling back.
      if (!not_found) {
        Logger::instance().log(LogLevel::Error,
                               "HotFolderRuntimeState: falling back to defaults for '", path,
                               "': ", error);
      }
      return state;
    }
    // Valid JSON that is not an object, such as an array or a number, is treated like an empty
    // file.
    if (!doc.is_object()) {
      return state;
    }
    json_take_int64(doc, "saved_at_unix_seconds", state.saved_at_unix_seconds);
    if (const auto it = doc.find("telemetry"); it != doc.end()) {
      state.telemetry = hotfolder_telemetry_from_json(*it);
    }
    if (const auto it = doc.find("diagnostics"); it != doc.end()) {
      state.diagnostics = hotfolder_runtime_diagnostics_from_json(*it);
    }
    if (const auto it = doc.find("recent_resolved_outputs"); it != doc.end() && it->is_array()) {
      for (const json &item : *it) {
        HotFolderResolvedOutput output = hotfolder_resolved_output_from_json(item);
        // An output with no path is dropped, so only entries that name a file count toward the
        // cap.
        if (output.output_path.empty()) {
          continue;
        }
        state.recent_resolved_outputs.push_back(std::move(output));
        // Trimming from the front keeps the last kHotFolderMaxResolvedOutputs entries in file
        // order. For example, 45 valid entries leave entries 6 through 45.
        while (state.recent_resolved_outputs.size() > kHotFolderMaxResolvedOutputs) {
          state.recent_resolved_outputs.erase(state.recent_resolved_outputs.begin());
        }
      }
    }
    if (const auto it = doc.find("pending_intents"); it != doc.end() && it->is_array()) {
      for (const json &item : *it) {
        if (!item.is_object()) {
          continue;
        }
        PendingAutoRipIntent intent;
        std::string kind;
        if (json_take_string(item, "kind", kind)) {
          // Any kind string other than "nest" gives loose_file, matching the two names save_to
          // writes. Intents are kept even with an empty id.
          intent.kind = kind == "nest" ? AutoRipIntentKind::nest : AutoRipIntentKind::loose_file;
        }
        json_take_string(item, "id", intent.id);
        json_take_int64(item, "created_at_unix_seconds", intent.created_at_unix_seconds);
        if (const auto snap = item.find("source_snapshot"); snap != item.end()) {
          intent.source_snapshot = source_snapshot_from_json(*snap);
        }
        state.pending_intents.push_back(std::move(intent));
      }
    }
    read_source_entries(doc, "deferred_file_removals", "file_id", state.deferred_file_removals);
    read_source_entries(doc, "deferred_archive_removals", "archive_fingerprint",
                        state.deferred_archive_removals);
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderRuntimeState: parse failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return state;
}

HotFolderRuntimeState HotFolderRuntimeState::load_default() {
  return load_from(hotfolder_runtime_state_path());
}

// Builds the whole document before calling save_json_file, so a failure while building, caught
// below, never reaches the file. Returns false and logs on either a save error or an exception.
bool HotFolderRuntimeState::save_to(const std::string &path, const HotFolderRuntimeState &state) {
  try {
    json doc = json::object();
    doc["saved_at_unix_seconds"] = state.saved_at_unix_seconds;
    doc["telemetry"] = hotfolder_telemetry_to_json(state.telemetry);
    doc["diagnostics"] = hotfolder_runtime_diagnostics_to_json(state.diagnostics);
    json outputs = json::array();
    const auto &list = state.recent_resolved_outputs;
    // Writes only the newest kHotFolderMaxResolvedOutputs entries. For example, with 50 entries
    // first is 10, and indices 10 to 49 are saved.
    const std::size_t first =
        list.size() > kHotFolderMaxResolvedOutputs ? list.size() - kHotFolderMaxResolvedOutputs : 0;
    for (std::size_t i = first; i < list.size(); ++i) {
      outputs.push_back(hotfolder_resolved_output_to_json(list[i]));
    }
    doc["recent_resolved_outputs"] = std::move(outputs);
    json intents = json::array();
    for (const PendingAutoRipIntent &intent : state.pending_intents) {
      json item = json::object();
      // Written as the same two strings that load_from maps back, never as the enum's numeric
      // value.
      item["kind"] = intent.kind == AutoRipIntentKind::nest ? "nest" : "loose_file";
      item["id"] = safe(intent.id);
      item["created_at_unix_seconds"] = intent.created_at_unix_seconds;
      item["source_snapshot"] = source_snapshot_to_json(intent.source_snapshot);
      intents.push_back(std::move(item));
    }
    doc["pending_intents"] = std::move(intents);
    json files = json::array();
    for (const HotFolderRuntimeSourceEntry &entry : state.deferred_file_removals) {
      files.push_back(source_entry_to_json(entry, "file_id"));
    }
    doc["deferred_file_removals"] = std::move(files);
    json archives = json::array();
    for (const HotFolderRuntimeSourceEntry &entry : state.deferred_archive_removals) {
      archives.push_back(source_entry_to_json(entry, "archive_fingerprint"));
    }
    doc["deferred_archive_removals"] = std::move(archives);
    std::string error;
    if (!save_json_file(path, doc, 2, &error)) {
      Logger::instance().log(LogLevel::Error, "HotFolderRuntimeState: save failed for '", path,
                             "': ", error);
      return false;
    }
    return true;
  } catch (...) {
    Logger::instance().log(LogLevel::Error, "HotFolderRuntimeState: save failed for '", path,
                           "': ", exception_text(std::current_exception()));
  }
  return false;
}

bool HotFolderRuntimeState::save_default(const HotFolderRuntimeState &state) {
  return save_to(hotfolder_runtime_state_path(), state);
}

// dropped_stale and dropped_invalid accumulate across all three lists, so they are totals for
// intents and both removal kinds together.
HotFolderRestoreSelection
HotFolderRuntimeState::restorable_intents(const HotFolderRuntimeState &state, std::int64_t now,
                                          std::int64_t ttl_seconds,
                                          const SourceValidityCheck &check) {
  HotFolderRestoreSelection out;
  // A negative TTL is clamped to 0 before any staleness test.
  const std::int64_t ttl = std::max<std::int64_t>(ttl_seconds, 0);
  for (const PendingAutoRipIntent &intent : state.pending_intents) {
    if (hotfolder_intent_is_stale(intent.created_at_unix_seconds, now, ttl)) {
      ++out.dropped_stale;
      continue;
    }
    // An intent is kept when it has no backing source, or when its source still passes the check.
    // It is counted invalid only when the check invalidates its snapshot.
    if (!intent.source_snapshot.source_backed || !invalidates(check, intent.source_snapshot)) {
      out.intents.push_back(intent);
      continue;
    }
    ++out.dropped_invalid;
  }
  // The condition here is the reverse of the one for intents. A deferred removal is kept when it
  // has no backing source or when the check does invalidate its snapshot, and it is counted
  // invalid when its source still matches.
  auto select = [&](const std::vector<HotFolderRuntimeSourceEntry> &in,
                    std::vector<HotFolderRuntimeSourceEntry> &kept) {
    for (const HotFolderRuntimeSourceEntry &entry : in) {
      if (hotfolder_intent_is_stale(entry.created_at_unix_seconds, now, ttl)) {
        ++out.dropped_stale;
        continue;
      }
      if (!entry.source_snapshot.source_backed || invalidates(check, entry.source_snapshot)) {
        kept.push_back(entry);
        continue;
      }
      ++out.dropped_invalid;
    }
  };
  select(state.deferred_file_removals, out.deferred_file_removals);
  select(state.deferred_archive_removals, out.deferred_archive_removals);
  return out;
}

} // namespace pelmo
