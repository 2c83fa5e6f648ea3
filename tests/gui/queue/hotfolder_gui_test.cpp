/*
 * Tests the GUI side of the hot folder feature. It covers importing files reported from a watched
 * folder, tracking each entry's origin, removing entries whose source changed or vanished,
 * admitting and dispatching auto RIP intents under backlog and staleness limits, and finalising
 * sources when entries leave. It also covers ZIP import through a managed cache, operator dialog
 * actions, service control and restoring saved state at startup. Each fixture test builds a fresh
 * HotFolderRun through make(), writes files into a temporary watched folder, drives the GUI object
 * directly and checks project entries, history lines, status text, counters and disk. The free
 * tests at the end check the pure helpers for fingerprints, folder containment and snapshot
 * matching.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "archive/test_zip_writer.h"
#include "hotfolder_fixture.h"

namespace pelmo {
namespace {

using End = test::FakeBehaviour::End;

// Default member initialisers run in declaration order, and that order matters here. watched is
// built from root, and the settings lambda creates the watched folder on disk. So root, watched
// and settings must stay declared in this order.
class HotFolderGuiTest : public ::testing::Test {
protected:
  // As the first member it is destroyed last, after run. Every saved journal, runtime state and
  // settings file the run touches therefore stays inside the test's own settings home until the
  // run is gone.
  test::ScopedSettingsHome home;
  test::TempFolder root;
  // The watched folder is root/in. drop() and the zip helper write under the same "in/" prefix, so
  // their files land inside it.
  std::string watched = root.file("in");
  // Immediately invoked lambda. It creates the folder before any run exists and uses a 1-second
  // scan and no settle time. Tests edit this copy before make(); changes made after make() reach
  // the GUI only through set_settings.
  HotFolderSettings settings = [this] {
    std::filesystem::create_directories(watched);
    HotFolderSettings s;
    s.enabled = true;
    s.folder_path = watched;
    s.scan_interval_seconds = 1;
    s.settle_seconds = 0;
    return s;
  }();
  // Null until make(). Tests that reset it and call make() again get a new run over the same saved
  // state files.
  std::unique_ptr<test::HotFolderRun> run;

  // make_unique builds the new run before the assignment destroys the previous one. The returned
  // reference stays valid until the next make() or run.reset().
  test::HotFolderRun &make() {
    run = std::make_unique<test::HotFolderRun>(settings);
    return *run;
  }
  // Writes the file under the watched folder and returns what ready_file_for builds for it. Tests
  // pass that to on_hotfolder_import as the report of a found file.
  HotFolderReadyFile drop(const std::string &name, const std::string &content = "image") {
    return test::ready_file_for(root.write_file("in/" + name, content));
  }
  std::vector<std::string> history_kinds() const {
    std::vector<std::string> words;
    for (const HotFolderEvent &e : run->gui->history().events) {
      words.push_back(hotfolder_event_kind_word(e.kind));
    }
    return words;
  }
  // Reads one telemetry counter from the live GUI. It dereferences run, so make() must come first.
  std::uint64_t counter(HotFolderCounter c) const { return run->gui->telemetry()[c]; }
};

TEST_F(HotFolderGuiTest, ImportRefusesDuplicatesAndProcessedSourcesAndIgnoresBadReports) {
  test::HotFolderRun &r = make();
  const HotFolderReadyFile a = drop("A.png");
  // The first import adds one entry, shows the bare file name in the status and counts one import.
  r.gui->on_hotfolder_import(a);
  ASSERT_EQ(r.project.files.size(), 1U);
  EXPECT_EQ(r.port.last_status(), "Hot Folder imported: A.png");
  EXPECT_EQ(counter(HotFolderCounter::imported), 1U);

  // Repeating the same report is refused as an in-project duplicate. The copy with another
  // normalized path is refused as already imported. Both history lines name a.path, and
  // dropped_duplicate goes from 0 to 2, one per refusal.
  r.gui->on_hotfolder_import(a);
  HotFolderReadyFile moved = a;
  moved.normalized_path = watched + "/elsewhere.png";
  r.gui->on_hotfolder_import(moved);
  EXPECT_TRUE(r.history_has("Hot Folder skipped duplicate in-project source: " + a.path));
  EXPECT_TRUE(r.history_has("Hot Folder skipped already imported source: " + a.path));
  EXPECT_EQ(counter(HotFolderCounter::dropped_duplicate), 2U);

  // Journal hits and reports without a path or fingerprint leave no trace at all.
  const HotFolderReadyFile done = drop("done.png");
  // Saves a journal entry for done.png with its size, time and signature, reloads it into the GUI
  // and then applies the fixture settings again.
  ProcessedSourceList journal;
  HotFolderState::upsert(journal, done.normalized_path, done.size_bytes,
                         done.last_write_unix_seconds, done.content_signature);
  ASSERT_TRUE(HotFolderState::save_default(journal));
  r.gui->load_settings_and_journal();
  r.gui->set_settings(settings);
  // The history length is noted here, so that the three reports below can be shown to add no
  // event.
  const std::size_t events = r.gui->history().events.size();
  HotFolderReadyFile no_path = drop("x.png");
  no_path.path.clear();
  HotFolderReadyFile no_fingerprint = drop("y.png");
  no_fingerprint.fingerprint.clear();
  // done is in the journal, no_path has no path and no_fingerprint has no fingerprint. Each is
  // refused with no history line, so files stay at 1 and dropped_duplicate stays at 2.
  for (const HotFolderReadyFile &ignored : {done, no_path, no_fingerprint}) {
    r.gui->on_hotfolder_import(ignored);
  }
  EXPECT_EQ(r.project.files.size(), 1U);
  EXPECT_EQ(r.gui->history().events.size(), events);
  EXPECT_EQ(counter(HotFolderCounter::dropped_duplicate), 2U);
}

TEST_F(HotFolderGuiTest, ImportKeepsTheOriginWhenThePathIsNotInNormalForm) {
  test::HotFolderRun &r = make();
  HotFolderReadyFile a = drop("A.png");
  a.path = watched + "/../in/./A.png"; // reported as found, not as normalised
  r.gui->on_hotfolder_import(a);
  ASSERT_EQ(r.project.files.size(), 1U);
  // The entry gets a hot folder origin even though the raw path holds ".." and "." segments.
  EXPECT_TRUE(r.project.hotfolder_origin(r.project.files[0].id).has_value());
}

TEST_F(HotFolderGuiTest, RelaysPostUntilShutdownAndEventsAlsoSetTheStatus) {
  test::HotFolderRun &r = make();
  // The poster writes into the run's event queue and is given the shared shutting_down flag.
  const UiPoster poster{&r.state.events, &r.state.shutting_down};
  HotFolderEvent e;
  e.message = "Hot Folder detected new file: A.png";
  // A relayed event with a message posts a history message and then a status-text message. The
  // empty event that follows posts only a history message, which gives the three messages in that
  // order.
  relay_hotfolder_event(poster, e);
  relay_hotfolder_event(poster, HotFolderEvent{});
  std::vector<UiMessage> messages;
  r.state.events.drain([&](UiEvent &ev) { messages.push_back(ev.message); });
  EXPECT_EQ(messages, (std::vector<UiMessage>{UiMessage::HotFolderHistory, UiMessage::StatusText,
                                              UiMessage::HotFolderHistory}));

  // Once shutting_down is set, the ready-file and missing-source relays post nothing, so the
  // drained queue stays empty.
  r.state.shutting_down = true;
  relay_hotfolder_ready_file(poster, HotFolderReadyFile{});
  relay_hotfolder_missing_source(poster, HotFolderMissingSource{});
  EXPECT_EQ(r.state.events.size(), 0U);
}

TEST_F(HotFolderGuiTest, SourceReplacedUnderARunningJobIsDeferredUntilTheJobEnds) {
  // In auto_rip mode the import itself starts a job, which the active-queue assertion below relies
  // on.
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  test::HotFolderRun &r = make();
  std::string error;
  // With nothing deferred and no job running, flushing succeeds and the pump logs nothing.
  EXPECT_TRUE(r.gui->flush_deferred_hotfolder_removals(&error));
  EXPECT_TRUE(r.pump->log.empty());

  test::Gate gate;
  // The job for A.png is held inside the runner until gate.open(), and then ends as failed.
  r.runner.behaviours["A.png"] = test::gated(End::fail, gate);
  const HotFolderReadyFile a = drop("A.png", "old");
  r.gui->on_hotfolder_import(a);
  ASSERT_TRUE(r.queue->active());
  // Waits until one job has started, so the change report arrives while RIP is active.
  r.runner.wait_started(1);
  // New content makes the stored fingerprint stale; the change report still carries the old one.
  root.write_file("in/A.png", "new content");
  r.gui->on_hotfolder_source_change({a.kind, a.normalized_path, a.fingerprint});

  // While RIP is active the entry stays in the project. Its removal goes to the deferred list and
  // into the saved runtime state, and the history reports 1 impacted and 0 removed now. A manual
  // flush is refused with the error text.
  EXPECT_EQ(r.project.files.size(), 1U);
  EXPECT_EQ(r.gui->deferred_file_removals().size(), 1U);
  EXPECT_TRUE(r.history_has("Hot Folder source replaced, old version invalidated: " + a.path +
                            ". Impacted 1 project item(s), removing now 0."));
  EXPECT_TRUE(r.history_has("Hot Folder source replacement detected while RIP active; deferred 1 "
                            "active item(s) until current job ends."));
  EXPECT_EQ(counter(HotFolderCounter::deferred), 1U);
  EXPECT_FALSE(r.gui->flush_deferred_hotfolder_removals(&error));
  EXPECT_EQ(error, "Cannot flush deferred removals while RIP is active.");
  EXPECT_EQ(HotFolderRuntimeState::load_default().deferred_file_removals.size(), 1U);

  gate.open(); // the job fails, so only the deferred removal takes the entry out
  // When the job ends, the deferred removal runs without a flush call. The entry leaves with
  // reason external_source_change and the deferred list empties.
  r.run_until([&] { return !r.queue->active(); });
  EXPECT_TRUE(r.project.files.empty());
  EXPECT_TRUE(r.gui->deferred_file_removals().empty());
  ASSERT_FALSE(r.project.removals.empty());
  EXPECT_EQ(r.project.removals.back().second, RemoveReason::external_source_change);
  EXPECT_TRUE(std::filesystem::exists(a.path)); // an external change never deletes the source
}

TEST_F(HotFolderGuiTest, SourceRemovedWhileIdleIsRemovedAtOnceAndQueuedJobsAreDropped) {
  test::HotFolderRun &r = make();
  const HotFolderReadyFile a = drop("A.png");
  r.gui->on_hotfolder_import(a);
  std::filesystem::remove(a.path);
  // While idle, the entry is removed at once. The history line counts 1 impacted and 1 removed,
  // while the status shows only the file name.
  r.gui->on_hotfolder_source_change({a.kind, a.normalized_path, a.fingerprint});
  EXPECT_TRUE(r.project.files.empty());
  EXPECT_TRUE(r.history_has("Hot Folder source removed externally: " + a.path +
                            ". Impacted 1 project item(s), removing now 1."));
  EXPECT_EQ(r.port.last_status(), "Hot Folder source removed externally: A.png");

  // A queued job whose source vanished before it started.
  const HotFolderReadyFile b = drop("B.png");
  r.gui->on_hotfolder_import(b);
  // The job is built by hand and tied to B's entry id, and B's file is then deleted. The check
  // fails and fills detail with the id and the reason, and dropping the job copies that detail
  // into the history line.
  RipJob job;
  job.name = "B.png";
  job.source_entry_id = r.project.files.back().id;
  std::filesystem::remove(b.path);
  std::string detail;
  EXPECT_FALSE(r.gui->check_queued_job_source(job, detail));
  r.gui->drop_queued_hotfolder_job(job, detail);
  EXPECT_TRUE(r.history_has("Queued hot-folder job dropped because source disappeared: B.png [" +
                            job.source_entry_id + " (Source path no longer exists.)]"));
  EXPECT_EQ(r.port.last_status(), "Queued hot-folder job dropped: source disappeared.");
}

TEST_F(HotFolderGuiTest, IntentAdmissionRefusesDuplicatesAndAFullBacklog) {
  settings.max_pending_auto_rip_intents = 0; // counts as 1
  test::HotFolderRun &r = make();
  PendingAutoRipIntent first{AutoRipIntentKind::loose_file, "f1", {}, 0};
  // An intent with an empty id is refused.
  EXPECT_FALSE(r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::loose_file, "", {}, 0}, "x"));
  EXPECT_TRUE(r.gui->enqueue_auto_rip_intent(first, "A.png"));
  // An accepted intent whose created time is 0 is stamped with the run's clock.
  EXPECT_EQ(r.gui->pending_auto_rip_intents().front().created_at_unix_seconds, r.clock);
  // Across the three refusals, the repeat counts as a duplicate and the backlog refusal bumps
  // auto_rip_backlog_rejections. dropped_invalid ends at 1, and only the accepted intent counts as
  // queued for RIP.
  EXPECT_FALSE(r.gui->enqueue_auto_rip_intent(first, "A.png"));
  EXPECT_EQ(counter(HotFolderCounter::dropped_duplicate), 1U);
  // The history reports the limit as 1 and names the description passed in, not the id.
  EXPECT_FALSE(r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::nest, "f1", {}, 5}, "nest X"));
  EXPECT_TRUE(r.history_has("Hot Folder auto RIP backlog limit reached (1); skipping intent: "
                            "nest X"));
  EXPECT_EQ(r.gui->auto_rip_backlog_rejections(), 1U);
  EXPECT_EQ(counter(HotFolderCounter::dropped_invalid), 1U);
  EXPECT_EQ(counter(HotFolderCounter::queued_for_rip), 1U);
}

TEST_F(HotFolderGuiTest, StaleIntentsAreDroppedOnlyPastTheirLifetime) {
  settings.stale_intent_ttl_seconds = 100;
  test::HotFolderRun &r = make();
  // The clock is fixed and the TTL is 100. The intent aged 101 is dropped, while the one aged
  // exactly 100 is kept, so an age equal to the TTL survives.
  r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::loose_file, "old", {}, r.clock - 101}, "a");
  r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::loose_file, "edge", {}, r.clock - 100}, "b");
  std::string message;
  EXPECT_TRUE(r.gui->drop_stale_auto_rip_intents(&message));
  ASSERT_EQ(r.gui->pending_auto_rip_intents().size(), 1U);
  EXPECT_EQ(r.gui->pending_auto_rip_intents().front().id, "edge");
  // Keys combine the kind and the id: a loose-file intent "edge" gives "F:edge". The dropped
  // intent's key goes with it.
  EXPECT_EQ(r.gui->pending_auto_rip_keys(), std::set<std::string>{"F:edge"});
  EXPECT_EQ(r.port.last_status(), "Dropped stale Hot Folder intents: 1");

  // A TTL of 0 switches the check off. Even a million seconds later the call returns false with an
  // explanation and keeps the intent.
  settings.stale_intent_ttl_seconds = 0;
  r.gui->set_settings(settings);
  r.clock += 1'000'000;
  EXPECT_FALSE(r.gui->drop_stale_auto_rip_intents(&message));
  EXPECT_EQ(message, "Stale intent TTL is disabled (0 seconds).");
  EXPECT_EQ(r.gui->pending_auto_rip_intents().size(), 1U);
}

TEST_F(HotFolderGuiTest, TwentyFilesRunInBatchesOfEight) {
  test::HotFolderRun &r = make();
  for (int i = 0; i < 20; ++i) {
    r.gui->on_hotfolder_import(drop("f" + std::to_string(100 + i) + ".png"));
  }
  // One loose-file intent per entry, with the file name as the description for history lines.
  for (const FileFacts &f : r.project.files) {
    r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::loose_file, f.id, {}, 0}, f.name);
  }
  test::Gate gate;
  for (const FileFacts &f : r.project.files) {
    r.runner.behaviours[f.name] = test::gated(End::succeed, gate);
  }
  // One dispatch queues 8 of the 20 intents and leaves 12 pending. Each queued job records a
  // resolved output target, 8 in all.
  r.gui->dispatch_hotfolder_auto_rip();
  EXPECT_EQ(r.queue->queue().size(), 8U);
  EXPECT_EQ(r.gui->pending_auto_rip_intents().size(), 12U);
  EXPECT_TRUE(r.history_has("Hot Folder auto RIP queued (8 job(s))."));
  EXPECT_TRUE(r.history_has("Hot Folder auto RIP backlog: 12 intent(s)."));
  EXPECT_TRUE(r.history_has("Hot Folder output target resolved: "));
  EXPECT_EQ(r.gui->recent_resolved_outputs().size(), 8U);

  gate.open();
  // With the gate open, the rest go out as jobs finish, until all 20 have started and the queue is
  // idle. The project list then ends empty.
  r.run_until([&] { return r.runner.started().size() == 20 && !r.queue->active(); });
  EXPECT_TRUE(r.gui->pending_auto_rip_intents().empty());
  EXPECT_TRUE(r.project.files.empty());
}

TEST_F(HotFolderGuiTest, OutputPolicyAndMandatoryUpdateKeepEveryIntentPending) {
  test::HotFolderRun &r = make();
  r.gui->on_hotfolder_import(drop("A.png"));
  r.gui->on_hotfolder_import(drop("B.png"));
  for (const FileFacts &f : r.project.files) {
    r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::loose_file, f.id, {}, 0}, f.name);
  }
  // A custom output folder with no path blocks each dispatch before any update check. Two
  // dispatches give two identical blocked lines and 0 checks.
  r.state.rip_settings.custom_output_folder_enabled = true;
  r.gui->dispatch_hotfolder_auto_rip();
  r.gui->dispatch_hotfolder_auto_rip();
  const std::string blocked = "Hot Folder auto RIP blocked by output policy: Custom output folder "
                              "is enabled, but folder path is empty. Open Settings > Output...";
  EXPECT_EQ(std::count_if(r.gui->history().events.begin(), r.gui->history().events.end(),
                          [&](const HotFolderEvent &e) { return e.message == blocked; }),
            2);
  EXPECT_EQ(r.updates.checks, 0);

  r.state.rip_settings.custom_output_folder_enabled = false;
  // A mandatory update blocks at the pre-RIP step after one check. Nothing starts, and both
  // intents stay pending in import order with both keys.
  r.updates.mandatory = true;
  r.gui->dispatch_hotfolder_auto_rip();
  EXPECT_FALSE(r.queue->active());
  EXPECT_EQ(r.updates.checks, 1);
  EXPECT_TRUE(r.history_has("Hot Folder auto RIP blocked by pre-RIP policy: "));
  ASSERT_EQ(r.gui->pending_auto_rip_intents().size(), 2U);
  EXPECT_EQ(r.gui->pending_auto_rip_intents()[0].id, r.project.files[0].id);
  EXPECT_EQ(r.gui->pending_auto_rip_keys().size(), 2U);

  // With the update cleared, the next dispatch runs both jobs.
  r.updates.mandatory = false;
  r.gui->dispatch_hotfolder_auto_rip();
  r.run_until([&] { return !r.queue->active(); });
  EXPECT_EQ(r.runner.started().size(), 2U);
}

TEST_F(HotFolderGuiTest, FinalisationDeletesOnlyInsideTheWatchedFolderAndMarksOtherwise) {
  settings.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  test::HotFolderRun &r = make();
  const std::string outside = root.write_file("elsewhere/X.png", "x");
  // A source outside the watched folder is not deleted even when delete_source is asked for. The
  // call fails, the file stays and the history gives the reason.
  HotFolderReadyFile escaping = test::ready_file_for(outside);
  EXPECT_FALSE(r.gui->finalize_hotfolder_source(
      escaping, HotFolderSuccessSourceHandling::delete_source, "manual remove"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(r.history_has("Hot Folder failed to delete source (manual remove): " + outside +
                            " (source is outside the watched folder)"));

  // Two entries of one source finalise it once; an already deleted file counts as deleted.
  const HotFolderReadyFile a = drop("A.png");
  r.gui->on_hotfolder_import(a);
  // A second entry for the same path gets the same origin, so two entries share one source.
  r.project.add_file_entries({a.path});
  r.project.set_hotfolder_origin(r.project.files.back().id, a);
  // The file is deleted before both entries are removed. The source is still reported deleted and
  // finalised once as one ordinary source, with one deletion and one processed counted.
  std::filesystem::remove(a.path);
  r.link->remove_file_entries({r.project.files[0].id, r.project.files[1].id},
                              RemoveReason::manual_remove);
  EXPECT_TRUE(r.history_has("Hot Folder source deleted (manual remove): " + a.path));
  EXPECT_TRUE(r.history_has("Hot Folder source finalized by manual remove: ordinary=1, archive=0"));
  EXPECT_EQ(counter(HotFolderCounter::deleted_source), 1U);
  EXPECT_EQ(counter(HotFolderCounter::processed), 1U);

  // With keep_and_mark_processed, a successful-RIP removal keeps the file. It records the source
  // in the saved processed journal under its normalized path, size, time and signature.
  settings.success_source_handling = HotFolderSuccessSourceHandling::keep_and_mark_processed;
  r.gui->set_settings(settings);
  const HotFolderReadyFile b = drop("B.png");
  r.gui->on_hotfolder_import(b);
  r.link->remove_file_entries({r.project.files[0].id}, RemoveReason::successful_rip_cleanup);
  EXPECT_TRUE(
      r.history_has("Hot Folder source marked processed (successful RIP cleanup): " + b.path));
  EXPECT_TRUE(HotFolderState::contains(HotFolderState::load_default(), b.normalized_path,
                                       b.size_bytes, b.last_write_unix_seconds,
                                       b.content_signature));
  EXPECT_TRUE(std::filesystem::exists(b.path));
}

// Adds helpers that write ZIP files into the watched folder and count folders under the managed
// import cache.
class HotFolderZipTest : public HotFolderGuiTest {
protected:
  std::string zip(const std::string &name, const std::vector<test::TestZipEntry> &entries) {
    return root.write_file("in/" + name, test::build_test_zip(entries));
  }
  // Counts direct children of the cache root, one per extracted archive, or 0 when the root was
  // never created.
  std::size_t cache_folders() const {
    const std::filesystem::path cache = managed_import_cache_root();
    if (!std::filesystem::exists(cache)) {
      return 0;
    }
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(cache),
                                                  std::filesystem::directory_iterator()));
  }
};

TEST_F(HotFolderZipTest, ArchiveToANewNestRipsAsOneJobAndIsFinalisedWithItsLastImage) {
  settings.archive_import_mode = HotFolderArchiveImportMode::import_to_new_nest;
  settings.archive_auto_rip = true;
  settings.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  test::HotFolderRun &r = make();
  const HotFolderReadyFile archive =
      test::ready_file_for(zip("batch.zip", {{"a.png", "1"}, {"b.png", "2"}, {"sub/c.png", "3"}}));
  r.gui->on_hotfolder_import(archive);
  ASSERT_EQ(r.project.nests.size(), 1U);
  EXPECT_EQ(r.project.nests[0].name, "batch");
  EXPECT_EQ(r.project.nests[0].member_ids.size(), 3U);
  EXPECT_EQ(counter(HotFolderCounter::imported), 1U);
  EXPECT_EQ(cache_folders(), 1U);
  // Log lines are checked after drain(), as in every test here that reads the log.
  r.drain();
  EXPECT_TRUE(r.logged_containing("[INFO] Hot Folder archive auto RIP pending: batch"));

  // The nest runs as one job named batch. Success empties the project, deletes the archive,
  // finalises it as one archive source and frees its cache folder.
  r.run_until([&] { return !r.queue->active(); });
  EXPECT_EQ(r.runner.started(), std::vector<std::string>{"batch"});
  EXPECT_TRUE(r.project.files.empty());
  EXPECT_FALSE(std::filesystem::exists(archive.path));
  EXPECT_TRUE(r.history_has("Hot Folder source finalized by successful RIP cleanup: ordinary=0, "
                            "archive=1"));
  EXPECT_EQ(cache_folders(), 0U);
}

TEST_F(HotFolderZipTest, ArchiveItemsLeavingOneByOneReportWhatRemains) {
  settings.archive_import_mode = HotFolderArchiveImportMode::import_to_list;
  settings.archive_auto_rip = true; // no nest: nothing is queued
  test::HotFolderRun &r = make();
  r.gui->on_hotfolder_import(
      test::ready_file_for(zip("three.zip", {{"a.png", "1"}, {"b.png", "2"}, {"c.png", "3"}})));
  ASSERT_EQ(r.project.files.size(), 3U);
  EXPECT_TRUE(r.gui->pending_auto_rip_intents().empty());
  // Removing two of the three items does not finalise the archive: the history reports 1 left and
  // the cache folder stays. Removing the last one finalises it as one archive source and frees the
  // folder.
  r.link->remove_file_entries({r.project.files[0].id, r.project.files[1].id},
                              RemoveReason::manual_remove);
  EXPECT_TRUE(r.history_has("Hot Folder archive source pending items remain (manual remove): 1"));
  EXPECT_FALSE(r.history_has("Hot Folder source finalized by"));
  EXPECT_EQ(cache_folders(), 1U);
  r.link->remove_file_entries({r.project.files[0].id}, RemoveReason::manual_remove);
  EXPECT_TRUE(r.history_has("Hot Folder source finalized by manual remove: ordinary=0, archive=1"));
  EXPECT_EQ(cache_folders(), 0U);
}

TEST_F(HotFolderZipTest, ArchiveWithAPathPastTheNameLimitExtractsIsReusedAndPruned) {
  settings.archive_import_mode = HotFolderArchiveImportMode::import_to_list;
  test::HotFolderRun &r = make();
  // The path gains four folders of 80 characters each, 4 × (1 + 80) = 324 characters after "in".
  // That pushes the fingerprint past the 255 characters asserted below.
  std::string deep = "in";
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(80, static_cast<char>('a' + i));
  }
  const std::string path =
      root.write_file(deep + "/long.zip", test::build_test_zip({{"one.png", "1"}}));
  const HotFolderReadyFile archive = test::ready_file_for(path);
  ASSERT_GT(archive.fingerprint.size(), 255U);
  r.gui->on_hotfolder_import(archive);
  ASSERT_EQ(r.project.files.size(), 1U);
  r.gui->import_zip_archive(path, nullptr); // by hand: same identity, same folder
  ASSERT_EQ(r.project.files.size(), 2U);
  EXPECT_EQ(std::filesystem::path(r.project.files[0].path).parent_path(),
            std::filesystem::path(r.project.files[1].path).parent_path());
  // Both imports share one cache folder, and removing the first entry alone leaves none.
  EXPECT_EQ(cache_folders(), 1U);
  r.link->remove_file_entries({r.project.files[0].id}, RemoveReason::manual_remove);
  EXPECT_EQ(cache_folders(), 0U);
}

TEST_F(HotFolderZipTest, BadArchivesChangeNothingAndSayWhy) {
  settings.archive_import_mode = HotFolderArchiveImportMode::import_to_list;
  test::HotFolderRun &r = make();
  const std::string good = test::build_test_zip({{"a.png", "1"}});
  // Each case writes a file into the watched folder and imports it by hand. It then expects a log
  // line that starts with the given text and ends with the file's path.
  struct Case {
    std::string name;
    std::string bytes;
    std::string line;
  } cases[] = {
      // Without an end record a file looks unfinished, as an archive still being copied does.
      {"text.zip", "just text, no archive", "[INFO] ZIP archive is not ready yet: "},
      {"cut.zip", good.substr(0, good.size() / 2), "[INFO] ZIP archive is not ready yet: "},
      {"empty.zip", test::build_test_zip({{"readme.txt", "no images"}}),
       "[WARN] ZIP import has no supported images: "},
      // Unsafe names are never extracted; with nothing else there is nothing to import.
      {"escape.zip", test::build_test_zip({{"../../../escape.png", "e"}, {"../up.png", "u"}}),
       "[WARN] ZIP import has no supported images: "},
      {"evil.zip",
       test::build_test_zip(
           {{"a.png", "fine"},
            test::with(test::TestZipEntry("b.png", "bad"), [](auto &e) { e.central_crc = 1; }),
            {"../../../escape.png", "e"}}),
       "[WARN] ZIP import failed: "},
  };
  // For evil.zip, one entry's central CRC is set to a wrong value. The whole import then fails
  // with a CRC mismatch, and even its valid a.png is not added.
  for (const Case &c : cases) {
    const std::string path = root.write_file("in/" + c.name, c.bytes);
    r.gui->import_zip_archive(path, nullptr);
    r.drain();
    EXPECT_TRUE(r.logged_containing(c.line + path)) << c.name;
  }
  // No case adds an entry. No escaping name was written next to the temp root, in the settings
  // home or beside the cache root.
  EXPECT_TRUE(r.project.files.empty());
  EXPECT_FALSE(std::filesystem::exists(root.path() / "escape.png"));
  EXPECT_FALSE(std::filesystem::exists(home.settings_dir() + "/escape.png"));
  EXPECT_FALSE(std::filesystem::exists(managed_import_cache_root() + "/../up.png"));
  EXPECT_TRUE(r.logged_containing("[WARN] ZIP import failed: " + root.file("in/evil.zip") +
                                  " (ZIP entry CRC mismatch)"));
}

TEST_F(HotFolderGuiTest, OperatorActionsWithoutAService) {
  test::HotFolderRun &r = make();
  std::string error;
  // Pause, resume and scan need a service. With none started, each fails with the same error text.
  for (HotFolderAction a : {HotFolderAction::pause_service, HotFolderAction::resume_service,
                            HotFolderAction::scan_now}) {
    error.clear();
    EXPECT_FALSE(r.gui->run_hotfolder_dialog_action(a, &error));
    EXPECT_EQ(error, "Hot Folder service is not running.");
  }
  r.gui->enqueue_auto_rip_intent({AutoRipIntentKind::loose_file, "f9", {}, 0}, "x");
  // Resetting counters also rewrites the saved runtime state, so queued_for_rip read back from
  // disk is 0 although one intent was queued.
  EXPECT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::reset_counters, &error));
  EXPECT_EQ(HotFolderRuntimeState::load_default().telemetry[HotFolderCounter::queued_for_rip], 0U);
  // A one-entry journal with only its normalized path set is loaded and then cleared by the
  // operator action, which leaves the saved journal empty.
  ProcessedSourceList journal(1);
  journal[0].source_path_norm = watched + "/A.png";
  ASSERT_TRUE(HotFolderState::save_default(journal));
  r.gui->load_settings_and_journal();
  r.gui->set_settings(settings);
  EXPECT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::clear_processed_journal, &error));
  EXPECT_TRUE(HotFolderState::load_default().empty());
  // Pruning a cache nothing was imported into logs 0 tmp and 0 archive folders removed.
  EXPECT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::prune_managed_cache, &error));
  r.drain();
  EXPECT_TRUE(r.logged_containing("[INFO] Managed imports prune result: removed 0 tmp dir(s), 0 "
                                  "archive dir(s)."));

  // Diagnostics report a stopped service, the watched path and the one pending intent.
  const HotFolderDialogDiagnostics d = r.gui->build_hotfolder_dialog_diagnostics();
  EXPECT_FALSE(d.running);
  EXPECT_EQ(d.watched_path, watched);
  EXPECT_EQ(d.pending_intents_count, 1U);
  // After the history is cleared, diagnostics and dialog state use different placeholder texts for
  // an empty history.
  ASSERT_TRUE(r.gui->clear_hotfolder_history_by_operator(&error));
  EXPECT_EQ(r.gui->build_hotfolder_dialog_diagnostics().history_text, "No Hot Folder events yet.");
  // A custom folder of only spaces is shown as an invalid empty folder in the policy summary.
  r.state.rip_settings.custom_output_folder_enabled = true;
  r.state.rip_settings.custom_output_folder_path = "  ";
  const HotFolderDialogState s = r.gui->hotfolder_dialog_status_text();
  EXPECT_EQ(s.history_text, "(no events)");
  EXPECT_EQ(s.diagnostics.watched_path, watched);
  EXPECT_EQ(s.diagnostics.state, HotFolderServiceState::stopped);
  EXPECT_EQ(s.output_policy_summary.effective_output_folder, "(invalid: empty custom folder)");
  ASSERT_EQ(s.pending_intents.size(), 1U);
  EXPECT_EQ(s.pending_intents[0].kind, "loose_file");
}

TEST_F(HotFolderGuiTest, ServiceControlRestartsAFailedServiceAndKeepsAPausedOne) {
  test::HotFolderRun &r = make();
  // With the fixture settings, start creates the service and shows the watched path in the status.
  r.gui->start_hotfolder_service();
  ASSERT_NE(r.gui->service(), nullptr);
  EXPECT_EQ(r.port.last_status(), "Hot Folder running: " + watched);
  HotFolderService *first = r.gui->service();

  std::string error;
  // Pausing twice succeeds both times. While paused, scan_now is refused, and starting again keeps
  // the same service object and reports it paused.
  ASSERT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::pause_service, &error));
  EXPECT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::pause_service, &error));
  EXPECT_FALSE(r.gui->run_hotfolder_dialog_action(HotFolderAction::scan_now, &error));
  EXPECT_EQ(error, "Hot Folder service is paused.");
  r.gui->start_hotfolder_service();
  EXPECT_EQ(r.gui->service(), first);
  EXPECT_EQ(r.port.last_status(), "Hot Folder paused: " + watched);
  EXPECT_EQ(r.gui->hotfolder_dialog_status_text().diagnostics.paused, true);
  // Resume is repeatable in the same way. The snapshot JSON carries its schema name and the resume
  // message from the history.
  EXPECT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::resume_service, &error));
  EXPECT_TRUE(r.gui->run_hotfolder_dialog_action(HotFolderAction::resume_service, &error));
  EXPECT_EQ(r.gui->build_hotfolder_dialog_diagnostics().running, true);
  const std::string json =
      build_hotfolder_operational_snapshot_json(r.gui->hotfolder_dialog_status_text());
  EXPECT_NE(json.find("pelmo.hotfolder.operational_snapshot"), std::string::npos);
  EXPECT_NE(json.find("Hot Folder service resumed by operator."), std::string::npos);

  // A service that is not running is started again, not shown as watching.
  first->stop();
  r.gui->start_hotfolder_service();
  EXPECT_EQ(r.gui->service(), first);
  EXPECT_EQ(first->status_snapshot().state, HotFolderServiceState::running);
  EXPECT_EQ(r.port.last_status(), "Hot Folder running: " + watched);

  // An empty folder path makes start leave no service and report it stopped.
  settings.folder_path.clear();
  r.gui->set_settings(settings);
  r.gui->start_hotfolder_service();
  EXPECT_EQ(r.gui->service(), nullptr);
  EXPECT_EQ(r.port.last_status(), "Hot Folder service stopped.");
}

// The Hot Folder dialog as the operator leaves it: accepted with `chosen`, or cancelled.
class HotFolderDialogAnswer final : public ShellServices {
public:
  // The settings the fake operator accepts; empty means the dialog is cancelled.
  std::optional<HotFolderSettings> chosen;
  // Every input the dialog was opened with, in call order.
  std::vector<HotFolderSettings> shown;
  // Copies chosen into output only when it is set, and reports accepted or cancelled to match.
  PageDialogResult show_hot_folder_dialog(const HotFolderSettings &input,
                                          HotFolderSettings &output) override {
    shown.push_back(input);
    if (chosen) {
      output = *chosen;
    }
    return accepted_or_cancelled(chosen.has_value());
  }
};

TEST_F(HotFolderGuiTest, TheHotFolderCommandSavesAndRestartsWithTheAcceptedSettings) {
  test::HotFolderRun &r = make();
  HotFolderDialogAnswer dialog;
  HotFolderShellServices command(*r.gui, dialog);

  command.run_menu_command(MenuCommand::HotFolder); // cancelled: nothing changes
  ASSERT_EQ(dialog.shown.size(), 1U);
  EXPECT_EQ(dialog.shown[0].folder_path, watched);
  // A cancel writes no settings file and starts no service.
  EXPECT_FALSE(std::filesystem::exists(home.settings_dir() + "/hotfolder_settings.json"));
  EXPECT_EQ(r.gui->service(), nullptr);

  HotFolderSettings accepted = settings;
  accepted.settle_seconds = 7;
  dialog.chosen = accepted;
  // Accepting applies the settings, saves them to the default file, starts the service and logs
  // the update.
  command.run_menu_command(MenuCommand::HotFolder);
  EXPECT_EQ(r.gui->settings().settle_seconds, 7);
  EXPECT_EQ(HotFolderSettings::load_default().settle_seconds, 7);
  EXPECT_NE(r.gui->service(), nullptr);
  EXPECT_EQ(r.port.last_status(), "Hot Folder settings saved.");
  r.drain();
  EXPECT_TRUE(r.logged_containing("[INFO] Hot Folder settings updated."));

  // A settings file that cannot be written: said, and the service is not restarted.
  r.gui->stop_hotfolder_service();
  std::filesystem::remove(home.settings_dir() + "/hotfolder_settings.json");
  // A folder where the settings file should be makes the save fail. The status and the log say so,
  // and the service stays stopped.
  std::filesystem::create_directories(home.settings_dir() + "/hotfolder_settings.json/x");
  command.run_menu_command(MenuCommand::HotFolder);
  EXPECT_EQ(r.port.last_status(), "Failed to save Hot Folder settings.");
  EXPECT_EQ(r.gui->service(), nullptr);
  r.drain();
  EXPECT_TRUE(r.logged_containing("[WARN] Failed to save hotfolder_settings.json."));
}

TEST_F(HotFolderGuiTest, BrokenStateFilesGiveADefaultStartAndOldIntentsAreDroppedAtRestore) {
  std::filesystem::create_directories(home.settings_dir());
  // Both state files hold broken JSON. The startup sequence of history load, runtime restore and
  // reconcile then begins with no intents and zeroed telemetry.
  std::ofstream(home.settings_dir() + "/hotfolder_history.json") << "{ broken";
  std::ofstream(home.settings_dir() + "/hotfolder_runtime_state.json") << "[1, 2";
  {
    test::HotFolderRun &r = make();
    r.gui->load_hotfolder_history_at_startup();
    r.gui->restore_hotfolder_runtime_state();
    r.gui->reconcile_hotfolder_at_startup();
    EXPECT_TRUE(r.gui->pending_auto_rip_intents().empty());
    EXPECT_EQ(r.gui->telemetry()[HotFolderCounter::imported], 0U);
  }

  const HotFolderReadyFile kept = drop("kept.png");
  HotFolderRuntimeState saved;
  // gone-id names no entry and is 10 seconds older than the base time; old-id is two days older.
  // Restore counts one stale drop and one intent left unresolved.
  saved.pending_intents.push_back({AutoRipIntentKind::loose_file, "gone-id",
                                   snapshot_from_ready_file(kept), 1'800'000'000 - 10});
  saved.pending_intents.push_back({AutoRipIntentKind::loose_file, "old-id",
                                   snapshot_from_ready_file(kept), 1'800'000'000 - 2 * 86400});
  // One record with an empty path comes first, then 50 numbered ones. Restore keeps 40, starting
  // at /out/10.prt, so records 10 to 49 remain and the empty one and the ten oldest do not.
  saved.recent_resolved_outputs.push_back({99, "l", "", false});
  for (int i = 0; i < 50; ++i) {
    saved.recent_resolved_outputs.push_back(
        {i + 1, "l", "/out/" + std::to_string(i) + ".prt", false});
  }
  // The first run is destroyed before the state file is saved and a new run restores it.
  run.reset();
  ASSERT_TRUE(HotFolderRuntimeState::save_default(saved));
  test::HotFolderRun &r = make();
  r.gui->restore_hotfolder_runtime_state();
  EXPECT_EQ(r.gui->restore_stats().dropped_stale, 1);
  EXPECT_EQ(r.gui->restore_stats().unresolved, 1);
  ASSERT_EQ(r.gui->recent_resolved_outputs().size(), 40U);
  EXPECT_EQ(r.gui->recent_resolved_outputs().front().output_path, "/out/10.prt");
  r.gui->reconcile_hotfolder_at_startup();
  EXPECT_TRUE(r.history_has("Hot Folder startup reconcile dropped stale intent(s): 1."));

  // The awaiting intent finds its file again when the same source is imported.
  r.gui->on_hotfolder_import(kept);
  // Importing kept.png matches the waiting intent by its snapshot. The intent moves into the
  // pending list and takes the new entry's id.
  EXPECT_TRUE(r.gui->restored_intents_awaiting_import().empty());
  ASSERT_EQ(r.gui->pending_auto_rip_intents().size(), 1U);
  EXPECT_EQ(r.gui->pending_auto_rip_intents()[0].id, r.project.files[0].id);
}

TEST_F(HotFolderGuiTest, StartupReconcileRemovesChangedSourcesOrWaitsForAMissingFolder) {
  const HotFolderReadyFile kept = drop("kept.png");
  HotFolderRuntimeState saved;
  saved.pending_intents.push_back(
      {AutoRipIntentKind::loose_file, "x-id", snapshot_from_ready_file(kept), 1'800'000'000 - 5});
  ASSERT_TRUE(HotFolderRuntimeState::save_default(saved));

  // The watch folder is gone: nothing is judged, the intent waits.
  settings.folder_path = root.file("unplugged");
  {
    test::HotFolderRun &r = make();
    r.gui->restore_hotfolder_runtime_state();
    r.gui->reconcile_hotfolder_at_startup();
    EXPECT_TRUE(r.history_has("Hot Folder startup root unavailable, reconcile deferred: " +
                              settings.folder_path));
    EXPECT_EQ(r.port.last_status(), "Hot Folder startup reconcile deferred: path unavailable.");
    EXPECT_EQ(r.gui->restored_intents_awaiting_import().size(), 1U);
  }
  run.reset();

  // Reachable again: a listed entry whose source changed while closed leaves the list.
  settings.folder_path = watched;
  test::HotFolderRun &r = make();
  // This entry is added by hand with changed.png's origin. Rewriting the file with longer content
  // changes its size, so reconcile removes the entry but not the file, while the restored intent
  // keeps waiting for an import.
  const HotFolderReadyFile changed = drop("changed.png", "before");
  r.project.add_file_entries({changed.path});
  r.project.set_hotfolder_origin(r.project.files.back().id, changed);
  root.write_file("in/changed.png", "after, longer");
  r.gui->restore_hotfolder_runtime_state();
  r.gui->reconcile_hotfolder_at_startup();
  EXPECT_TRUE(
      r.history_has("Hot Folder startup reconcile removed invalid source-backed items: 1."));
  EXPECT_TRUE(r.project.files.empty());
  EXPECT_TRUE(std::filesystem::exists(changed.path));
  ASSERT_EQ(r.gui->pending_auto_rip_intents().size(), 0U);
  EXPECT_EQ(r.gui->restored_intents_awaiting_import().size(), 1U);
}

// A fingerprint reads as path|size|time with an optional |sig: part. A field that is not a number,
// or that overflows 64 bits like the 23-digit size, reads as 0. A fingerprint for another path
// gives all zeros, and every case is still marked source-backed.
TEST(HotFolderGuiRules, FingerprintFieldsThatAreNotNumbersCountAsZero) {
  struct Case {
    std::string fingerprint;
    std::uint64_t size;
    std::int64_t time;
    std::string signature;
  } cases[] = {
      {"/w/a.png|12|-5|sig:abc", 12, -5, "abc"},
      {"/w/a.png|12|34", 12, 34, ""},
      {"/w/a.png|x1|34|sig:", 0, 34, ""},
      {"/w/a.png|99999999999999999999999|zz", 0, 0, ""},
      {"/other|1|2", 0, 0, ""},
      {"/w/a.png", 0, 0, ""},
  };
  for (const Case &c : cases) {
    const SourceIdentitySnapshot s =
        parse_source_fingerprint({SourceKind::image_file, "/w/a.png", c.fingerprint});
    EXPECT_EQ(s.size_bytes, c.size) << c.fingerprint;
    EXPECT_EQ(s.last_write_unix_seconds, c.time) << c.fingerprint;
    EXPECT_EQ(s.content_signature, c.signature) << c.fingerprint;
    EXPECT_TRUE(s.source_backed);
  }
}

TEST(HotFolderGuiRules, OnlyPathsInsideTheWatchedFolderCount) {
  test::TempFolder dir;
  const std::string w = dir.file("w");
  const std::string relative =
      std::filesystem::relative(w, std::filesystem::current_path()).string();
  struct Case {
    std::string path;
    std::string folder;
    bool inside;
  } cases[] = {
      {w + "/a.png", w, true},
      {w + "/sub/a.png", w + "/", true},
      {w + "/../x/a.png", w, false},
      {w + "/a.png", w + "/sub/..", true},
      {w + "x/a.png", w, false},
      {w, w, false},
      {w + "/a.png", relative, true},
      {w + "/a.png", "", false},
      {"", w, false},
  };
  // After normalisation, only paths strictly below the folder count. The folder itself, a sibling
  // sharing its name prefix, ".." escapes and an empty path or folder are outside. A trailing
  // slash, a sub/.. folder or a relative form of the folder still match.
  for (const Case &c : cases) {
    EXPECT_EQ(path_inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

TEST(HotFolderGuiRules, RestoredIntentsMatchByFingerprintOrByUnchangedPath) {
  HotFolderReadyFile f;
  f.path = "/w/a.png";
  f.normalized_path = "/w/a.png";
  f.size_bytes = 10;
  f.last_write_unix_seconds = 50;
  f.fingerprint = "/w/a.png|10|50";
  SourceIdentitySnapshot s = snapshot_from_ready_file(f);
  EXPECT_TRUE(ready_file_matches_snapshot(s, f));
  s.normalized_path = "/elsewhere.png"; // same fingerprint wins over the path
  EXPECT_TRUE(ready_file_matches_snapshot(s, f));
  s = snapshot_from_ready_file(f);
  // Without a fingerprint the size decides: 11 against 10 fails, while a size of 0 is taken as
  // unknown and passes.
  s.fingerprint.clear();
  s.size_bytes = 11;
  EXPECT_FALSE(ready_file_matches_snapshot(s, f));
  s.size_bytes = 0; // unknown size does not object
  EXPECT_TRUE(ready_file_matches_snapshot(s, f));
}

} // namespace
} // namespace pelmo
