/*
 * Tests for the hot folder action layer and the finalize layer. Actions are run through a table of
 * handlers keyed by action number, and the result carries an outcome and a user-facing message.
 * Which actions are available is derived from settings plus dialog diagnostics. Finalizing first
 * plans which loose files and archives are ready, from the items leaving and those still deferred.
 * The plan is then executed through delete or mark handlers, and startup reconcile decides which
 * intents and deferred removals survive a validity probe.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "hotfolder/hotfolder_actions.h"
#include "hotfolder/hotfolder_finalize.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

TEST(HotFolderActions, DispatchAndWording) {
  HotFolderActionHandlers handlers;
  // Action 0 succeeds and 8 fails without touching the error, so the generic wording is used.
  // Action 9 writes its own error, which becomes the message instead.
  handlers[0] = [](std::string *) { return true; };
  handlers[8] = [](std::string *) { return false; };
  handlers[9] = [](std::string *error) {
    *error = "Cannot save hotfolder_state.json";
    return false;
  };
  struct Case {
    std::int32_t action;
    HotFolderActionOutcome outcome;
    const char *message;
  };
  const Case cases[] = {
      {0, HotFolderActionOutcome::executed, "Hot Folder action executed: pause_service"},
      {8, HotFolderActionOutcome::failed, "Hot Folder action failed: prune_managed_cache"},
      {9, HotFolderActionOutcome::failed, "Cannot save hotfolder_state.json"},
      {3, HotFolderActionOutcome::unavailable,
       "Hot Folder action handler unavailable: drop_stale_intents"},
      {12, HotFolderActionOutcome::unavailable, "Hot Folder action handler unavailable: scan_now"},
      {-1, HotFolderActionOutcome::unavailable, "Hot Folder action handler unavailable: scan_now"},
  };
  for (const Case &c : cases) {
    const HotFolderActionResult r =
        run_hotfolder_action(static_cast<HotFolderAction>(c.action), handlers);
    EXPECT_EQ(r.outcome, c.outcome) << c.action;
    EXPECT_EQ(r.executed, c.outcome == HotFolderActionOutcome::executed);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(HotFolderActions, Availability) {
  HotFolderSettings settings;
  HotFolderDialogDiagnostics d;
  // With no folder path and empty diagnostics, only opening the managed folder and pruning the
  // cache are offered.
  HotFolderActionAvailability a = hotfolder_action_availability(settings, d);
  EXPECT_FALSE(a.pause || a.resume || a.scan_now || a.open_watched_folder || a.clear_processed ||
               a.flush_deferred || a.drop_stale_intents || a.reset_counters || a.reset_perf ||
               a.reset_runtime);
  EXPECT_TRUE(a.open_managed_folder && a.prune_cache);

  settings.folder_path = "/w";
  d.running = true;
  a = hotfolder_action_availability(settings, d);
  EXPECT_TRUE(a.pause && a.scan_now && a.open_watched_folder);
  EXPECT_FALSE(a.resume);
  // Once paused, resume replaces pause, and scanning is withdrawn as well.
  d.paused = true;
  a = hotfolder_action_availability(settings, d);
  EXPECT_TRUE(a.resume);
  EXPECT_FALSE(a.pause || a.scan_now);

  d.pending_intents_count = 1;
  // A TTL of zero keeps drop_stale_intents off even with an intent pending.
  d.stale_intent_ttl_seconds = 0;
  EXPECT_FALSE(hotfolder_action_availability(settings, d).drop_stale_intents);
  d.stale_intent_ttl_seconds = 5;
  d.deferred_archive_removals_count = 1;
  d.processed_entries_count = 1;
  d.pending_candidates_count = 9;
  a = hotfolder_action_availability(settings, d);
  EXPECT_TRUE(a.drop_stale_intents && a.flush_deferred && a.clear_processed);
  EXPECT_FALSE(a.reset_perf); // journal size and pending candidates do not count
  // One drop by limits enables both the perf and runtime resets. Reset_counters still needs a
  // nonzero telemetry counter.
  d.dropped_by_limits_total = 1;
  a = hotfolder_action_availability(settings, d);
  EXPECT_TRUE(a.reset_perf && a.reset_runtime);
  EXPECT_FALSE(a.reset_counters);
  d.telemetry_counters[HotFolderCounter::path_unavailable_events] = 1;
  EXPECT_TRUE(hotfolder_action_availability(settings, d).reset_counters);
}

TEST(HotFolderActions, BacklogStalenessAndWatchFolder) {
  HotFolderSettings s;
  // Zero, negative and one all clamp to a limit of 1, so one pending intent already fills the
  // backlog.
  for (const std::int32_t limit : {0, -3, 1}) {
    s.max_pending_auto_rip_intents = limit;
    EXPECT_EQ(effective_max_pending_auto_rip_intents(s), 1);
    EXPECT_FALSE(hotfolder_intent_backlog_full(s, 0));
    EXPECT_TRUE(hotfolder_intent_backlog_full(s, 1));
  }
  // From 100 to 151 is 51 seconds, over a TTL of 50. At 150 the age equals the TTL and is not
  // stale, so the bound is strict. A TTL of zero or below, or a zero first time, is never stale.
  EXPECT_TRUE(hotfolder_intent_is_stale(100, 151, 50));
  EXPECT_FALSE(hotfolder_intent_is_stale(100, 150, 50));
  EXPECT_FALSE(hotfolder_intent_is_stale(100, 1000, 0));
  EXPECT_FALSE(hotfolder_intent_is_stale(100, 1000, -5));
  EXPECT_FALSE(hotfolder_intent_is_stale(0, 1000, 50));

  test::TempFolder dir;
  s.folder_path = dir.file("missing");
  // With the hot folder disabled, even a missing path probes as fine. Once enabled, only an
  // existing directory passes, not a regular file.
  EXPECT_TRUE(probe_hotfolder_watch_folder(s)); // disabled
  s.enabled = true;
  EXPECT_FALSE(probe_hotfolder_watch_folder(s));
  s.folder_path = dir.write_file("file", "x");
  EXPECT_FALSE(probe_hotfolder_watch_folder(s));
  s.folder_path = dir.path().string();
  EXPECT_TRUE(probe_hotfolder_watch_folder(s));
}

TEST(HotFolderActions, ClearingTheJournalFile) {
  test::ScopedSettingsHome home;
  const std::string real = home.folder().write_file("a.png", "x");
  ProcessedSourceList journal = {{real, 1, 1, "", {}}};
  ASSERT_TRUE(HotFolderState::save_default(journal));
  std::string error;
  EXPECT_TRUE(clear_hotfolder_state_file(journal, &error, ""));
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(HotFolderState::load_default().empty());
  journal.push_back({real, 1, 1, "", {}});
  const std::string blocked = home.folder().file("blocked.json");
  // A directory at the target path makes the save fail. The journal in memory is emptied even so.
  std::filesystem::create_directories(blocked + "/inside");
  test::LogCapture log;
  EXPECT_FALSE(clear_hotfolder_state_file(journal, &error, blocked));
  EXPECT_EQ(error, "Cannot save hotfolder_state.json");
  EXPECT_TRUE(journal.empty());
}

// Builds a source-backed deferred removal; the path defaults to /w/x.
DeferredSourceRemoval item(const std::string &id, SourceKind kind, const std::string &fingerprint,
                           const std::string &path = "/w/x") {
  DeferredSourceRemoval d;
  d.file_id = id;
  d.source_backed = true;
  d.source.kind = kind;
  d.source.fingerprint = fingerprint;
  d.source.normalized_path = path;
  return d;
}

TEST(HotFolderFinalize, ArchivesAreFinalizedWhenTheirLastItemLeaves) {
  const std::vector<DeferredSourceRemoval> items = {
      item("f1", SourceKind::zip_archive, "zipA"), item("f2", SourceKind::zip_archive, "zipA"),
      item("f3", SourceKind::zip_archive, "zipA"), item("f4", SourceKind::image_file, "loose"),
      item("f5", SourceKind::image_file, "loose"), item("f6", SourceKind::zip_archive, "", "")};
  // Three items share zipA, so after f1 and f2 one remains and nothing is finalized yet.
  const HotFolderFinalizePlan partial = finalize_archive_sources({"f1", "f2"}, items);
  EXPECT_TRUE(partial.archive_sources.empty());
  ASSERT_EQ(partial.archive_pending_remain.size(), 1U);
  EXPECT_EQ(partial.archive_pending_remain.at("zipA"), 1);

  const std::vector<DeferredSourceRemoval> rest = {items[2], items[3], items[4], items[5]};
  // f6 has neither fingerprint nor path and adds no source to the plan.
  const HotFolderFinalizePlan last = finalize_archive_sources({"f3", "f4", "f5", "f6"}, rest);
  ASSERT_EQ(last.archive_sources.size(), 1U);
  ASSERT_EQ(last.loose_sources.size(), 1U); // two items of one loose file: finalized once
  EXPECT_TRUE(last.archive_pending_remain.empty());

  std::vector<std::string> deleted;
  std::set<std::string> released;
  HotFolderFinalizeHandlers handlers;
  handlers.delete_source = [&](const HotFolderReadyFile &f, std::string *) {
    deleted.push_back(f.fingerprint);
    return true;
  };
  handlers.on_archives_released = [&](const std::set<std::string> &keys, const std::string &) {
    released = keys;
  };
  // Deletion runs over the loose source before the archive, and the archive key is reported once
  // released.
  const HotFolderFinalizeResult done = finalize_ready_sources(
      last, HotFolderSuccessSourceHandling::delete_source, handlers, "successful RIP cleanup");
  EXPECT_EQ(done.finalized_files, 1U);
  EXPECT_EQ(done.finalized_archives, 1U);
  EXPECT_EQ(deleted, (std::vector<std::string>{"loose", "zipA"}));
  EXPECT_EQ(released, (std::set<std::string>{"zipA"}));

  // These handlers only delete, so keeping and marking fails for both sources and releases no
  // archive.
  const HotFolderFinalizeResult no_handler = finalize_ready_sources(
      last, HotFolderSuccessSourceHandling::keep_and_mark_processed, handlers, "manual remove");
  EXPECT_EQ(no_handler.failed, 2U);
  EXPECT_TRUE(no_handler.released_archive_keys.empty());
}

TEST(HotFolderFinalize, ItemsOfAMissingSource) {
  const std::vector<DeferredSourceRemoval> items = {
      item("f1", SourceKind::image_file, "fp1", "/w/a.zip"),
      item("f2", SourceKind::zip_archive, "fp2", "/w/a.zip"),
      item("f3", SourceKind::zip_archive, "fp3", "/w/b.zip")};
  // A match needs the same kind and either the path or the fingerprint. f1 shares the path but is
  // an image, so it is left out. With both empty nothing matches.
  EXPECT_EQ(collect_entries_for_missing_source({SourceKind::zip_archive, "/w/a.zip", ""}, items),
            (std::set<std::string>{"f2"}));
  EXPECT_EQ(collect_entries_for_missing_source({SourceKind::zip_archive, "", "fp3"}, items),
            (std::set<std::string>{"f3"}));
  EXPECT_TRUE(collect_entries_for_missing_source({SourceKind::zip_archive, "", ""}, items).empty());
}

TEST(HotFolderFinalize, StartupReconcile) {
  auto snap = [](const std::string &path, bool backed = true) {
    SourceIdentitySnapshot s;
    s.source_backed = backed;
    s.normalized_path = path;
    return s;
  };
  HotFolderStartupReconcileInput in;
  in.item_sources = {item("f1", SourceKind::image_file, "", "/gone"),
                     item("f2", SourceKind::image_file, "", "/here")};
  in.intents = {{AutoRipIntentKind::loose_file, "f2", snap("/here"), 1},
                {AutoRipIntentKind::nest, "n1", snap("/here", false), 1},
                {AutoRipIntentKind::loose_file, "f1", snap("/gone"), 1}};
  in.deferred_file_removals = {
      {"f2", snap("/gone"), 1}, {"f9", snap("/gone"), 1}, {"f1", snap("/here"), 1}};
  in.deferred_archive_removals = {{"zipGone", snap("/gone"), 1}};
  int probes = 0;
  in.validity_probe = [&probes](const SourceIdentitySnapshot &s) {
    ++probes;
    SourceValidityResult r;
    r.verdict = s.normalized_path == "/here" ? SourceValidity::valid : SourceValidity::missing;
    return r;
  };
  // While the watch folder is unavailable, reconcile defers, keeps every intent and never calls
  // the probe.
  in.watch_folder_available = false;
  const HotFolderStartupReconcileResult later = reconcile_hotfolder_startup(in);
  EXPECT_TRUE(later.deferred);
  EXPECT_EQ(later.intents.size(), 3U);
  EXPECT_EQ(probes, 0);

  in.watch_folder_available = true;
  const HotFolderStartupReconcileResult r = reconcile_hotfolder_startup(in);
  EXPECT_FALSE(r.deferred);
  // f1's item source and f2's deferred removal snapshot both probe as missing, which marks both
  // ids invalid.
  EXPECT_EQ(r.invalid_item_ids, (std::set<std::string>{"f1", "f2"}));
  ASSERT_EQ(r.intents.size(), 1U);
  EXPECT_EQ(r.intents[0].id, "f2");
  // Dropped are the intent at /gone and the nest intent, whose snapshot is not source-backed.
  EXPECT_EQ(r.dropped_invalid_intents, 2U); // the unbacked one is dropped too
  ASSERT_EQ(r.deferred_file_removals.size(), 1U);
  EXPECT_EQ(r.deferred_file_removals[0].key, "f1");
  // The removals of f2 and f9 point at a missing source and count as resolved. f1's valid snapshot
  // keeps it deferred.
  EXPECT_EQ(r.resolved_file_removals, 2U);
  // The archive removal's source is missing, so its key is removed and counted as resolved.
  EXPECT_EQ(r.archive_keys_to_remove, (std::set<std::string>{"zipGone"}));
  EXPECT_EQ(r.resolved_archive_removals, 1U);
}

} // namespace
} // namespace pelmo
