/*
 * Exercises the Hot Folder event history and the saved runtime state through their load, save,
 * format and restore functions. The history tests push events built by event_with into a capped
 * list, then read hand-written JSON back to see which spellings, types and counts survive and how
 * many of the newest entries are kept. The runtime-state tests load a hand-built document, save a
 * filled state under a scoped settings home and load it back. They then run restorable_intents
 * with a counting probe to see which pending intents and deferred removals are kept after a
 * restart.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Sets only the message and the time. Kind and level keep their defaults, which format as "other"
// and "INFO" as the text test shows, and a time of 0 renders as "unknown-time".
HotFolderEvent event_with(std::string message, std::int64_t when = 0) {
  HotFolderEvent e;
  e.message = std::move(message);
  e.unix_seconds = when;
  return e;
}

TEST(HotFolderHistory, PushKeepsTheNewestUpToCapacity) {
  HotFolderHistory history;
  // With capacity 3 and five pushes, "1" and "2" are dropped from the front, leaving "3", "4" and
  // "5" in push order.
  history.capacity = 3;
  for (int i = 1; i <= 5; ++i) {
    history.push(event_with(std::to_string(i)));
  }
  ASSERT_EQ(history.events.size(), 3U);
  EXPECT_EQ(history.events.front().message, "3");
  EXPECT_EQ(history.events.back().message, "5");
  HotFolderHistory none;
  // Here a capacity of 0 stores nothing, unlike the 0 limit of save and load below, which keeps
  // everything.
  none.capacity = 0;
  none.push(event_with("x"));
  EXPECT_TRUE(none.events.empty());
}

TEST(HotFolderHistory, LoadReadsLeniently) {
  test::TempFolder dir;
  // Two of the six entries are not objects and are skipped, leaving four. "PATH_Recovered" and
  // "pathrecovered" both read as path_recovered, while "path-recovered" and a number fall back to
  // other. The level "Warning" falls back to info, while lower-case "error" and "warning" match. A
  // floating 1.7e9 time reads as 0, like an absent one.
  const std::string text = R"({"events": [
      {"kind": "PATH_Recovered", "level": "Warning", "unix_seconds": 1.7e9, "message": "a"},
      {"kind": "pathrecovered", "level": "error", "unix_seconds": 5},
      {"kind": "path-recovered", "level": "warning"},
      "skip me", 7,
      {"kind": 3, "file_id": "f1", "nest_id": "n1"}]})";
  std::vector<HotFolderEvent> events;
  ASSERT_TRUE(HotFolderHistory::load(events, 300, dir.write_file("h.json", text)));
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0].kind, HotFolderEventKind::path_recovered);
  EXPECT_EQ(events[0].level, HotFolderEventLevel::info);
  EXPECT_EQ(events[0].unix_seconds, 0);
  EXPECT_EQ(events[1].kind, HotFolderEventKind::path_recovered);
  EXPECT_EQ(events[1].level, HotFolderEventLevel::error);
  EXPECT_EQ(events[2].kind, HotFolderEventKind::other);
  EXPECT_EQ(events[2].level, HotFolderEventLevel::warning);
  EXPECT_EQ(events[3].kind, HotFolderEventKind::other);
  EXPECT_EQ(events[3].file_id, "f1");
  // Time 0 renders as "unknown-time" and the kind appears in its hyphenated text form.
  EXPECT_EQ(format_hotfolder_history_line(events[0]), "unknown-time [INFO] path-recovered: a");

  // A top-level array is accepted and clears the four events loaded before it, and a missing file
  // also counts as success.
  EXPECT_TRUE(HotFolderHistory::load(events, 300, dir.write_file("arr.json", "[]")));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(HotFolderHistory::load(events, 300, dir.file("missing.json")));
  test::LogCapture log;
  // Only unparsable JSON makes load fail, and that failure is logged.
  EXPECT_FALSE(HotFolderHistory::load(events, 300, dir.write_file("bad.json", "{")));
  EXPECT_TRUE(log.contains("HotFolderHistory: cannot load '"));
}

TEST(HotFolderHistory, KeepsTheNewestOnLoadAndSave) {
  test::ScopedSettingsHome home;
  std::vector<HotFolderEvent> many;
  for (int i = 0; i < 400; ++i) {
    many.push_back(event_with(std::to_string(i), i + 1));
  }
  // An empty path selects the default file under the settings home, and a limit of 0 writes all
  // 400 events.
  ASSERT_TRUE(HotFolderHistory::save(many, 0, ""));
  std::vector<HotFolderEvent> loaded;
  // A limit of 300 keeps the newest 300, so the first is event 400 - 300 = 100. A limit of 0
  // returns all 400.
  ASSERT_TRUE(HotFolderHistory::load(loaded, 300, ""));
  ASSERT_EQ(loaded.size(), 300U);
  EXPECT_EQ(loaded.front().message, "100");
  ASSERT_TRUE(HotFolderHistory::load(loaded, 0, ""));
  EXPECT_EQ(loaded.size(), 400U);
  // A save limit of 2 keeps only "398" and "399".
  ASSERT_TRUE(HotFolderHistory::save(many, 2, ""));
  ASSERT_TRUE(HotFolderHistory::load(loaded, 0, ""));
  EXPECT_EQ(loaded.front().message, "398");
  // clear_file leaves a parsable file with an empty events array.
  ASSERT_TRUE(HotFolderHistory::clear_file(""));
  EXPECT_EQ(json::parse(test::read_whole_file(hotfolder_history_path())),
            json::parse(R"({"events": []})"));
  EXPECT_EQ(hotfolder_history_path(), home.settings_dir() + "/hotfolder_history.json");
}

TEST(HotFolderHistory, ANameThatIsNotUtf8NeverFailsTheSave) {
  test::TempFolder dir;
  // The 0xff byte makes both strings invalid UTF-8. Save still succeeds, and the byte comes back
  // as the three-byte sequence asserted below, so such text is altered, not rejected.
  HotFolderEvent e = event_with("Hot Folder detected new file: /w/\xff.png");
  e.source_path = "/w/\xff.png";
  ASSERT_TRUE(HotFolderHistory::save({e}, 300, dir.file("h.json")));
  std::vector<HotFolderEvent> loaded;
  ASSERT_TRUE(HotFolderHistory::load(loaded, 300, dir.file("h.json")));
  EXPECT_EQ(loaded.at(0).source_path, "/w/\xEF\xBF\xBD.png");
}

TEST(HotFolderHistory, TextForms) {
  HotFolderEvent e = event_with("gone");
  // Values cast outside the enums check the fallbacks: an unknown level formats as INFO and
  // serialises as "info", and an unknown kind serialises as "other".
  e.level = static_cast<HotFolderEventLevel>(7);
  e.kind = static_cast<HotFolderEventKind>(20);
  EXPECT_EQ(format_hotfolder_event_line(e), "[INFO] gone");
  EXPECT_EQ(hotfolder_event_to_json(e)["kind"], "other");
  EXPECT_EQ(hotfolder_event_to_json(e)["level"], "info");
  e.level = HotFolderEventLevel::warning;
  EXPECT_EQ(format_hotfolder_event_line(e), "[WARN] gone");
  e.level = HotFolderEventLevel::error;
  e.kind = HotFolderEventKind::dropped_invalid;
  e.unix_seconds = 1700000000;
  const std::string line = format_hotfolder_history_line(e);
  // The first 19 characters hold the rendered time, so only what follows is pinned. The event line
  // has neither time nor kind, while the history line has both.
  EXPECT_EQ(line.substr(19), " [ERROR] dropped-invalid: gone");
  EXPECT_EQ(hotfolder_event_to_json(e).size(), 8U);

  std::vector<HotFolderEvent> five(5, event_with("m"));
  // At most the given count of lines is joined with CRLF, with no trailing separator. A count of 0
  // gives an empty string.
  const std::string two = format_hotfolder_history_text(five, 2);
  EXPECT_EQ(two, "unknown-time [INFO] other: m\r\nunknown-time [INFO] other: m");
  EXPECT_EQ(format_hotfolder_history_text(five, 0), "");
}

TEST(HotFolderRuntimeState, LoadsLenientlyAndKeepsTheNewestOutputs) {
  test::TempFolder dir;
  json doc = json::object();
  // Only non-negative integers count: -3 and the float 2.0 both become 0, while 7 is kept.
  doc["telemetry"] = json::parse(R"({"detected": -3, "imported": 2.0, "processed": 7})");
  doc["diagnostics"] = json::parse(R"({"last_scan_duration_ms": 12})");
  json outputs = json::array();
  for (int i = 0; i < 55; ++i) {
    outputs.push_back({{"output_path", "/o/" + std::to_string(i)}, {"unix_seconds", i}});
  }
  // The 56th entry has an empty output path and is dropped, so of 55 valid outputs the newest 40
  // remain, starting at "/o/" + (55 - 40) = "/o/15".
  outputs.push_back({{"output_path", ""}});
  doc["recent_resolved_outputs"] = outputs;
  // Kind matching is case-sensitive here: "Nest" falls back to loose_file while "nest" reads as
  // nest. An intent with no snapshot is not source-backed, a negative size reads as 0, and the
  // string "x" is skipped.
  doc["pending_intents"] = json::parse(
      R"([{"kind": "Nest", "id": "n1"}, {"kind": "nest", "id": "n2", "created_at_unix_seconds": 9,
          "source_snapshot": {"source_backed": true, "kind": "zip_archive", "size_bytes": -2}},
          "x"])");
  doc["deferred_archive_removals"] = json::parse(R"([{"archive_fingerprint": "k"}])");
  const HotFolderRuntimeState s =
      HotFolderRuntimeState::load_from(dir.write_file("r.json", doc.dump()));
  EXPECT_EQ(s.telemetry[HotFolderCounter::detected], 0U);
  EXPECT_EQ(s.telemetry[HotFolderCounter::imported], 0U);
  EXPECT_EQ(s.telemetry[HotFolderCounter::processed], 7U);
  EXPECT_DOUBLE_EQ(s.diagnostics.last_scan_duration_ms, 12.0);
  EXPECT_TRUE(s.diagnostics.path_available);
  ASSERT_EQ(s.recent_resolved_outputs.size(), 40U);
  EXPECT_EQ(s.recent_resolved_outputs.front().output_path, "/o/15");
  ASSERT_EQ(s.pending_intents.size(), 2U);
  EXPECT_EQ(s.pending_intents[0].kind, AutoRipIntentKind::loose_file);
  EXPECT_FALSE(s.pending_intents[0].source_snapshot.source_backed);
  EXPECT_EQ(s.pending_intents[1].kind, AutoRipIntentKind::nest);
  EXPECT_EQ(s.pending_intents[1].source_snapshot.kind, SourceKind::zip_archive);
  EXPECT_EQ(s.pending_intents[1].source_snapshot.size_bytes, 0U);
  ASSERT_EQ(s.deferred_archive_removals.size(), 1U);
  EXPECT_EQ(s.deferred_archive_removals[0].key, "k");

  test::LogCapture log;
  // A top-level array silently yields defaults with no log line. Only the truncated document logs
  // the fallback.
  EXPECT_TRUE(
      HotFolderRuntimeState::load_from(dir.write_file("a.json", "[]")).pending_intents.empty());
  EXPECT_TRUE(log.entries().empty());
  HotFolderRuntimeState::load_from(dir.write_file("t.json", R"({"telemetry": )"));
  EXPECT_TRUE(log.contains("HotFolderRuntimeState: falling back to defaults for '"));
}

TEST(HotFolderRuntimeState, SavesEveryKeyAndSurvivesARestart) {
  test::ScopedSettingsHome home;
  HotFolderRuntimeState s;
  s.saved_at_unix_seconds = 1234;
  s.telemetry[HotFolderCounter::queued_for_rip] = 3;
  s.diagnostics.last_warning_or_error = "[WARN] x";
  // Fifty-five outputs go in so the cap of 40 applied on save can be seen in the written file.
  for (int i = 0; i < 55; ++i) {
    s.recent_resolved_outputs.push_back({i, "label", "/out/" + std::to_string(i), i % 2 == 0});
  }
  PendingAutoRipIntent intent;
  intent.kind = AutoRipIntentKind::nest;
  intent.id = "n7";
  intent.source_snapshot.source_backed = true;
  // Even an empty signature is written, which keeps the snapshot at seven keys.
  intent.source_snapshot.content_signature = "";
  s.pending_intents.push_back(intent);
  s.deferred_file_removals.push_back({"f3", {}, 77});
  ASSERT_TRUE(HotFolderRuntimeState::save_default(s));

  const json doc = json::parse(test::read_whole_file(hotfolder_runtime_state_path()));
  // All seven top-level keys are written, deferred_archive_removals as an empty array included,
  // with eleven telemetry and twelve diagnostics keys.
  EXPECT_EQ(doc.size(), 7U);
  EXPECT_EQ(doc["recent_resolved_outputs"].size(), 40U);
  EXPECT_EQ(doc["pending_intents"][0]["source_snapshot"].size(), 7U);
  EXPECT_TRUE(doc["deferred_archive_removals"].is_array());
  EXPECT_EQ(doc["telemetry"].size(), 11U);
  EXPECT_EQ(doc["diagnostics"].size(), 12U);

  // The oldest 15 outputs were already cut on save, so the front is "/out/15".
  const HotFolderRuntimeState back = HotFolderRuntimeState::load_default();
  EXPECT_EQ(back.saved_at_unix_seconds, 1234);
  EXPECT_EQ(back.telemetry[HotFolderCounter::queued_for_rip], 3U);
  EXPECT_EQ(back.diagnostics.last_warning_or_error, "[WARN] x");
  EXPECT_EQ(back.recent_resolved_outputs.front().output_path, "/out/15");
  ASSERT_EQ(back.pending_intents.size(), 1U);
  EXPECT_EQ(back.pending_intents[0].id, "n7");
  EXPECT_EQ(back.deferred_file_removals.at(0).key, "f3");
  EXPECT_EQ(back.deferred_file_removals.at(0).created_at_unix_seconds, 77);
}

TEST(HotFolderRuntimeState, RestoreSelectionDropsStaleAndInvalidEntries) {
  auto backed = [](const std::string &path) {
    SourceIdentitySnapshot s;
    s.source_backed = true;
    s.normalized_path = path;
    return s;
  };
  HotFolderRuntimeState s;
  // With now 1000 and ttl 100, the ages are 50, 100, 101, unknown and 50. An age equal to the ttl
  // still counts as fresh, and a created time of 0 is never stale.
  s.pending_intents = {
      {AutoRipIntentKind::loose_file, "fresh", backed("/present"), 950},
      {AutoRipIntentKind::loose_file, "edge", backed("/present"), 900},     // exactly ttl old
      {AutoRipIntentKind::loose_file, "stale", backed("/present"), 899},    // a second older
      {AutoRipIntentKind::loose_file, "unknown_age", backed("/gone"), 0},   // never stale
      {AutoRipIntentKind::nest, "unbacked", SourceIdentitySnapshot{}, 950}, // never probed
  };
  // For removals the probe reads the other way: a removal is kept only while its source is still
  // missing. So f1 on "/gone" stays and f2 on "/present" is dropped as invalid.
  s.deferred_file_removals = {{"f1", backed("/gone"), 950}, {"f2", backed("/present"), 950}};
  // Created at 10, this removal is 990 s old and is dropped as stale.
  s.deferred_archive_removals = {{"a1", backed("/present"), 10}};
  int probes = 0;
  const SourceValidityCheck check = [&probes](const SourceIdentitySnapshot &snap) {
    ++probes;
    SourceValidityResult r;
    r.verdict = snap.normalized_path == "/gone" ? SourceValidity::missing : SourceValidity::valid;
    return r;
  };
  const HotFolderRestoreSelection sel =
      HotFolderRuntimeState::restorable_intents(s, 1000, 100, check);
  ASSERT_EQ(sel.intents.size(), 3U);
  EXPECT_EQ(sel.intents[0].id, "fresh");
  EXPECT_EQ(sel.intents[1].id, "edge");
  EXPECT_EQ(sel.intents[2].id, "unbacked");
  ASSERT_EQ(sel.deferred_file_removals.size(), 1U);
  EXPECT_EQ(sel.deferred_file_removals[0].key, "f1"); // still gone: the removal still applies
  EXPECT_TRUE(sel.deferred_archive_removals.empty());
  EXPECT_EQ(sel.dropped_stale, 2U);   // "stale" and the old archive removal
  EXPECT_EQ(sel.dropped_invalid, 2U); // "unknown_age" and f2
  // The five probes are fresh, edge and unknown_age among the intents, plus f1 and f2. Stale
  // entries and the unbacked intent are never checked.
  EXPECT_EQ(probes, 5);

  // A negative ttl turns staleness off, so nothing is dropped as stale.
  const HotFolderRestoreSelection no_ttl =
      HotFolderRuntimeState::restorable_intents(s, 1000, -4, check);
  EXPECT_EQ(no_ttl.dropped_stale, 0U);
}

} // namespace
} // namespace pelmo
