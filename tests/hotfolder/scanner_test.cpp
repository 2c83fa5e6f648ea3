/*
 * Drives HotFolderScanner::scan_pass through ScanRig, one call per pass, to check how a file moves
 * from detected through settling to ready and when each step is reported. Between passes the tests
 * move the rig's clock, the lock verdict or the ZIP probe. They then check the events, counters
 * and ready files of each result. Further cases cover batching of large folders, the ready limit,
 * archives that stay unreadable, vanished and replaced sources, folder outages, journal matches
 * and disabling.
 */
#include "hotfolder/hotfolder_scanner.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/test_zip_writer.h"
#include "foundation/source_identity.h"
#include "platform/host_name.h"
#include "scan_rig.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using test::count_kind;
using test::ScanRig;

TEST(HotFolderScanPass, ReportsAStableFileOnTheSecondPassOnlyAndOnce) {
  ScanRig rig;
  const std::string path = rig.add("a.png", "pixels");
  // The first pass only detects. Its event carries the rig's clock, its log line gets the "[INFO]
  // " prefix, and the file counts as pending.
  const HotFolderScanResult first = rig.pass();
  EXPECT_TRUE(first.ready_files.empty());
  ASSERT_EQ(first.events.size(), 1U);
  EXPECT_EQ(first.events[0].message, "Hot Folder detected new file: " + path);
  EXPECT_EQ(first.events[0].unix_seconds, rig.now);
  EXPECT_EQ(first.log_lines[0], "[INFO] Hot Folder detected new file: " + path);
  EXPECT_EQ(first.telemetry[HotFolderCounter::detected], 1U);
  EXPECT_EQ(first.pending_candidates_count, 1U);

  // Settle 0 with checks off makes the file ready on the very next pass.
  const HotFolderScanResult second = rig.pass();
  ASSERT_EQ(second.ready_files.size(), 1U);
  const HotFolderReadyFile &ready = second.ready_files[0];
  std::string signature;
  ASSERT_TRUE(probe_source_signature(path, signature));
  EXPECT_EQ(ready.kind, SourceKind::image_file);
  EXPECT_EQ(ready.path, path);
  EXPECT_EQ(ready.normalized_path, normalize_source_path(path));
  EXPECT_EQ(ready.size_bytes, 6U);
  EXPECT_EQ(ready.last_write_unix_seconds, ScanRig::kWritten);
  EXPECT_EQ(ready.content_signature, signature);
  // Built from the normalized path, size 6 ("pixels"), the write time and the content signature.
  EXPECT_EQ(ready.fingerprint,
            processed_source_key(ready.normalized_path, 6, ScanRig::kWritten, signature));
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(second.pending_candidates_count, 0U);

  // A file already reported is not reported again while it stays unchanged.
  const HotFolderScanResult third = rig.pass();
  EXPECT_TRUE(third.ready_files.empty());
  EXPECT_TRUE(third.events.empty());
}

TEST(HotFolderScanPass, AFileBeingWrittenIsReportedOnlyWhenCompleteAndSettled) {
  ScanRig rig;
  rig.settings.settle_seconds = 3;
  rig.settings.ready_checks_enabled = true;
  // now equals the write time, so each rewrite below is stamped with the current clock.
  rig.now = ScanRig::kWritten;
  std::string content = "part1";
  const std::string path = rig.add("slow.png", content, rig.now);
  EXPECT_EQ(count_kind(rig.pass(), HotFolderEventKind::detected), 1U);
  for (int step = 0; step < 3; ++step) {
    content += "+more";
    rig.now += 1;
    rig.add("slow.png", content, rig.now);
    const HotFolderScanResult r = rig.pass();
    EXPECT_TRUE(r.ready_files.empty());
    EXPECT_EQ(r.events.at(0).message, "Hot Folder file still changing: " + path);
  }
  // Unchanged now, but written a moment ago: waits for the settle time, announced once.
  EXPECT_EQ(rig.pass().events.at(0).message, "Hot Folder waiting for settle timeout: " + path);
  EXPECT_TRUE(rig.pass().events.empty());
  // At the waiting pass now equaled the last write time (age 0 of 3). Adding 3 makes the age meet
  // the settle time, so the lock probe decides.
  rig.now += 3;
  rig.hold = platform::FileHold::held; // the writer still holds it
  EXPECT_EQ(rig.pass().events.at(0).message, "Hot Folder file locked / not ready: " + path);
  EXPECT_TRUE(rig.pass().ready_files.empty());
  rig.hold = platform::FileHold::free;
  const HotFolderScanResult done = rig.pass();
  ASSERT_EQ(done.ready_files.size(), 1U);
  EXPECT_EQ(done.ready_files[0].size_bytes, content.size());
  EXPECT_TRUE(rig.pass().ready_files.empty());
}

TEST(HotFolderScanPass, AFileWhoseHoldCannotBeToldWaitsUntilUnchangedForTheSettleTime) {
  // A shared folder fed by another user: the lease is refused with EACCES, so the probe cannot
  // tell. The copier writes a chunk, closes, and appends again later.
  ScanRig rig;
  rig.settings.settle_seconds = 3;
  rig.settings.ready_checks_enabled = true;
  rig.hold = platform::FileHold::unknown;
  const std::string path = rig.add("shared.png", "half", ScanRig::kWritten);
  // The file is first seen at kWritten + 1000. Two seconds later the hold is still unknown, and it
  // settles even though its write time is long past.
  rig.pass();
  rig.now += 2;
  const HotFolderScanResult unsure = rig.pass();
  EXPECT_TRUE(unsure.ready_files.empty());
  ASSERT_EQ(unsure.events.size(), 1U);
  EXPECT_EQ(unsure.events[0].kind, HotFolderEventKind::settling);
  EXPECT_NE(unsure.events[0].message.find("cannot tell whether the file is still being written"),
            std::string::npos);
  // The rest arrives; its write time is old (the server's clock), yet the wait starts again.
  rig.add("shared.png", "half and the rest", ScanRig::kWritten + 1);
  // The rewrite is seen at +1004 and restarts the wait. At +1006 it is 2 s unchanged, and at +1007
  // it reaches the 3 s settle time, counted from when the scan saw the change.
  rig.now += 2;
  EXPECT_TRUE(rig.pass().ready_files.empty());
  rig.now += 2;
  EXPECT_TRUE(rig.pass().ready_files.empty());
  rig.now += 1;
  const HotFolderScanResult done = rig.pass();
  ASSERT_EQ(done.ready_files.size(), 1U);
  EXPECT_EQ(done.ready_files[0].size_bytes, std::string("half and the rest").size());
  EXPECT_EQ(done.ready_files[0].path, path);
}

TEST(HotFolderScanPass, AFutureWriteTimeWaitsUntilTheClockPassesIt) {
  ScanRig rig;
  rig.settings.settle_seconds = 2;
  // Written 100 s ahead with settle 2: at now + 101 the age is 1, and at now + 102 it is 2 and the
  // file is ready.
  rig.add("skew.png", "x", rig.now + 100);
  rig.pass();
  // Settling applies even with ready checks off.
  EXPECT_EQ(count_kind(rig.pass(), HotFolderEventKind::settling), 1U);
  rig.now += 101;
  EXPECT_TRUE(rig.pass().ready_files.empty());
  rig.now += 1;
  EXPECT_EQ(rig.pass().ready_files.size(), 1U);
}

TEST(HotFolderScanPass, TemporaryNamesAndOtherFilesAreNeverTracked) {
  ScanRig rig;
  for (const char *name :
       {"~$report.png", "scan.png.part", "a.~lock.b.png", "IMAGE.PNG.TMP", "notes.txt"}) {
    rig.add(name, "x");
  }
  // A directory with an image name is not enumerated, so only the five files count. All are
  // processed, but none is tracked.
  std::filesystem::create_directories(rig.dir.path() / "watch" / "sub.png");
  const HotFolderScanResult r = rig.pass();
  EXPECT_EQ(r.files_enumerated, 5U);
  EXPECT_EQ(r.files_processed, 5U);
  EXPECT_EQ(r.pending_candidates_count, 0U);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(is_hotfolder_temp_name("/x/Y.CRDOWNLOAD"));
  // Only the last path component is checked, and the check ignores case.
  EXPECT_FALSE(is_hotfolder_temp_name("/x.tmp/y.png"));
}

TEST(HotFolderScanPass, BatchesLargeFoldersWithARotatingCursor) {
  ScanRig rig;
  rig.settings.max_ready_per_scan = 1000;
  for (int i = 0; i < 300; ++i) {
    const std::string digits = std::to_string(i);
    rig.add("f" + std::string(3 - digits.size(), '0') + digits + ".png", "x");
  }
  // The pass takes 256 of the 300 files (f000 to f255) and defers 44.
  const HotFolderScanResult first = rig.pass();
  EXPECT_EQ(first.files_processed, 256U);
  EXPECT_EQ(first.deferred_by_limits, 44U);
  EXPECT_EQ(count_kind(first, HotFolderEventKind::detected), 256U);
  EXPECT_EQ(first.events.at(0).message,
            "Hot Folder scan batching active: processing 256 of 300 files per pass.");
  const HotFolderScanResult second = rig.pass();
  EXPECT_EQ(second.deferred_by_limits, 44U);
  EXPECT_EQ(count_kind(second, HotFolderEventKind::other), 0U); // announced once
  EXPECT_EQ(count_kind(second, HotFolderEventKind::detected), 44U);
  // The cursor starts at f256, detects the last 44, then wraps to take 256 - 44 = 212 files from
  // f000, which are now ready.
  ASSERT_EQ(second.ready_files.size(), 212U); // the wrap-around: files 0 to 211
  EXPECT_EQ(std::filesystem::path(second.ready_files.front().path).filename(), "f000.png");
  EXPECT_EQ(std::filesystem::path(second.ready_files.back().path).filename(), "f211.png");
}

TEST(HotFolderScanPass, ReadyLimitDefersTheRestToLaterPasses) {
  ScanRig rig;
  rig.settings.max_ready_per_scan = 1;
  for (const char *name : {"a.png", "b.png", "c.png"}) {
    rig.add(name, "x");
  }
  // The first pass only detects all three files.
  rig.pass();
  for (int pass = 0; pass < 3; ++pass) {
    const HotFolderScanResult r = rig.pass();
    EXPECT_EQ(r.ready_files.size(), 1U);
    // The limit event appears only while files remain after the one reported, so on the first two
    // of the three passes.
    const bool limited = pass < 2;
    EXPECT_EQ(count_kind(r, HotFolderEventKind::other), limited ? 1U : 0U);
    if (limited) {
      EXPECT_EQ(r.events.back().message, "Hot Folder ready batch limit reached (1); remaining "
                                         "files will be queued in next pass.");
    }
  }
}

TEST(HotFolderScanPass, AnArchiveThatStaysUnreadableIsDroppedOnTheFifthProbe) {
  ScanRig rig;
  // Every probe reports the archive incomplete with the same reason.
  rig.zip_probe = [](const std::string &) {
    return ZipProbeResult{ZipProbeOutcome::incomplete, "EOCD not found"};
  };
  const std::string path = rig.add("grow.zip", "PK");
  rig.pass();
  std::uint64_t not_ready = 0;
  // Probes 1 to 4 each count one zip_not_ready_yet, and only the first, which changes the status,
  // adds an event.
  for (int probe = 1; probe <= 4; ++probe) {
    const HotFolderScanResult r = rig.pass();
    not_ready += r.telemetry[HotFolderCounter::zip_not_ready_yet];
    EXPECT_EQ(r.events.size(), probe == 1 ? 1U : 0U); // announced on the status change only
  }
  EXPECT_EQ(not_ready, 4U);
  // The fifth incomplete probe in a row drops the archive with a warning that carries its
  // fingerprint.
  const HotFolderScanResult fifth = rig.pass();
  EXPECT_EQ(fifth.telemetry[HotFolderCounter::zip_not_ready_yet], 0U);
  EXPECT_EQ(fifth.telemetry[HotFolderCounter::dropped_invalid], 1U);
  ASSERT_EQ(fifth.events.size(), 1U);
  EXPECT_EQ(fifth.events[0].level, HotFolderEventLevel::warning);
  EXPECT_EQ(fifth.events[0].message, "Hot Folder dropped invalid archive: " + path +
                                         " (EOCD not found after 5 stable probes)");
  EXPECT_FALSE(fifth.events[0].archive_fingerprint.empty());
  EXPECT_TRUE(rig.pass().events.empty()); // dropped for good while unchanged
}

TEST(HotFolderScanPass, ArchivesAreProbedWithTheRealReaderByDefault) {
  ScanRig rig;
  const std::string good = test::build_test_zip({test::TestZipEntry("a.png", "data")});
  rig.add("good.zip", good);
  rig.add("multi.zip",
          test::build_test_zip({}, test::with(test::TestZipLayout{},
                                              [](test::TestZipLayout &l) { l.disk_number = 2; })));
  // With no zip_probe set the scanner's own reader runs. The multi-disk archive is dropped as
  // invalid on its first probe instead of waiting.
  rig.pass();
  const HotFolderScanResult r = rig.pass();
  ASSERT_EQ(r.ready_files.size(), 1U);
  EXPECT_EQ(r.ready_files[0].kind, SourceKind::zip_archive);
  EXPECT_EQ(count_kind(r, HotFolderEventKind::dropped_invalid), 1U);
  EXPECT_NE(r.events.at(0).message.find("(multi-disk ZIP is not supported)"), std::string::npos);
}

TEST(HotFolderScanPass, VanishedAndReplacedSourcesAreReported) {
  ScanRig rig;
  const std::string a = rig.add("a.png", "first");
  const std::string b = rig.add("b.png", "other");
  rig.pass();
  const HotFolderScanResult ready = rig.pass();
  ASSERT_EQ(ready.ready_files.size(), 2U);
  const std::string old_a = ready.ready_files[0].fingerprint;
  const std::string old_b = ready.ready_files[1].fingerprint;

  // b is deleted while a gets new content and a new write time.
  std::filesystem::remove(b);
  rig.add("a.png", "second version", ScanRig::kWritten + 5);
  const HotFolderScanResult r = rig.pass();
  ASSERT_EQ(r.missing_sources.size(), 2U);
  // The replaced source comes before the deleted one, and each carries the fingerprint it was
  // ready with.
  EXPECT_EQ(r.missing_sources[0].fingerprint, old_a); // replaced, found while walking
  EXPECT_EQ(r.missing_sources[1].normalized_path, normalize_source_path(b));
  EXPECT_EQ(r.missing_sources[1].fingerprint, old_b);
  ASSERT_EQ(r.events.size(), 2U); // nothing for the deleted one
  EXPECT_EQ(r.events[0].message,
            "Hot Folder source replaced/updated; old version invalidated: " + a);
  EXPECT_EQ(r.events[0].archive_fingerprint, old_a);
  EXPECT_EQ(r.events[1].kind, HotFolderEventKind::detected);
  EXPECT_EQ(rig.pass().ready_files.size(), 1U);
}

TEST(HotFolderScanPass, AnUnreachableFolderIsAnnouncedOnceAndKeepsItsTables) {
  ScanRig rig;
  rig.add("a.png", "x");
  rig.pass();
  // Renaming the folder away makes it unreachable without touching the file.
  std::filesystem::rename(rig.folder(), rig.dir.file("moved"));
  std::uint64_t outages = 0;
  std::size_t events = 0;
  // Over three passes of the outage the counter and the event each appear once, and the pending
  // file stays tracked.
  for (int i = 0; i < 3; ++i) {
    const HotFolderScanResult r = rig.pass();
    EXPECT_FALSE(r.path_available);
    EXPECT_EQ(r.pending_candidates_count, 1U);
    outages += r.telemetry[HotFolderCounter::path_unavailable_events];
    events += count_kind(r, HotFolderEventKind::path_unavailable);
  }
  EXPECT_EQ(outages, 1U);
  EXPECT_EQ(events, 1U);
  std::filesystem::rename(rig.dir.file("moved"), rig.folder());
  const HotFolderScanResult back = rig.pass();
  EXPECT_TRUE(back.path_available);
  EXPECT_EQ(back.events.at(0).message, "Hot Folder path is available again: " + rig.folder());
  EXPECT_EQ(back.ready_files.size(), 1U); // its memory of the file survived the outage
}

TEST(HotFolderScanPass, JournalEntriesAreSkippedWhileTheyMatch) {
  ScanRig rig;
  const std::string path = rig.add("done.png", "kept");
  std::string signature;
  ASSERT_TRUE(probe_source_signature(path, signature));
  // The entry matches the path, size 4 ("kept"), the write time and the signature, so the file
  // passes silently.
  rig.journal.push_back({normalize_source_path(path), 4, ScanRig::kWritten, signature, {}});
  EXPECT_TRUE(rig.pass().events.empty());
  // The rewrite keeps the default write time but changes the size, which alone breaks the match.
  rig.add("done.png", "kept, then replaced");
  EXPECT_EQ(count_kind(rig.pass(), HotFolderEventKind::detected), 1U);
}

// An entry that names the source's folder by another name skips it only when it was written for
// the watched folder: it carries that folder's identity on this machine or, written on another
// machine or by an older build, its name, size, time and signature match the source. The entry's
// folder, which may be a share that never answers, is never asked about.
TEST(HotFolderScanPass, AJournalEntryUnderAnotherFolderNameSkipsOnlyASourceWrittenHere) {
  enum class Folder { none, watched, other, other_machine };
  struct Case {
    const char *name;
    std::string entry; // below the share, or below the watched folder when it starts with '/'
    std::uint64_t size;
    std::int64_t written;
    bool same_signature;
    Folder folder; // the identity the entry carries
    bool skipped;
  };
  const Case cases[] = {
      {"the same source by another name", "done.png", 4, ScanRig::kWritten, true, Folder::watched,
       true},
      {"the same source, of an older build", "done.png", 4, ScanRig::kWritten, true, Folder::none,
       true},
      {"the same file in another folder", "done.png", 4, ScanRig::kWritten, true, Folder::other,
       false},
      {"the same source, written on another machine", "done.png", 4, ScanRig::kWritten, true,
       Folder::other_machine, true},
      {"another file, written on another machine", "done.png", 4, ScanRig::kWritten, false,
       Folder::other_machine, false},
      {"another name", "other.png", 4, ScanRig::kWritten, true, Folder::none, false},
      {"another size", "done.png", 5, ScanRig::kWritten, true, Folder::none, false},
      {"another time", "done.png", 4, ScanRig::kWritten + 1, true, Folder::none, false},
      {"another signature", "done.png", 4, ScanRig::kWritten, false, Folder::none, false},
      {"a file below the watched folder", "/sub/done.png", 4, ScanRig::kWritten, true, Folder::none,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanRig rig;
    const std::string path = rig.add("done.png", "kept");
    std::string signature;
    ASSERT_TRUE(probe_source_signature(path, signature));
    const std::optional<FolderIdentity> watched = look_up_folder(rig.folder());
    ASSERT_TRUE(watched);
    std::optional<PrintedFolder> folder;
    if (c.folder != Folder::none) {
      // The entry carries no folder, or one of three: this host with the watched identity, this
      // host with the watched device but 1 as its other field, or the host name "elsewhere".
      folder = PrintedFolder{
          c.folder == Folder::other_machine ? "elsewhere" : platform::host_name(),
          c.folder == Folder::watched ? *watched : FolderIdentity{watched->device, 1}};
    }
    // Relative names sit under "/share/kept/", and names starting with '/' sit under the watched
    // folder itself. A false signature is swapped for a fixed other string.
    rig.journal.push_back({c.entry.starts_with('/') ? normalize_source_path(rig.folder()) + c.entry
                                                    : "/share/kept/" + c.entry,
                           c.size, c.written,
                           c.same_signature ? signature : std::string("0123456789abcdef"), folder});
    std::vector<std::string> asked;
    // Records each lookup of a path under "/share" and passes every lookup on, so the entry's
    // folder can be seen never to be asked about.
    rig.folder_identity = [&](const std::string &asked_of) -> std::optional<FolderIdentity> {
      if (asked_of.starts_with("/share")) {
        asked.push_back(asked_of);
      }
      return look_up_folder(asked_of);
    };
    const std::size_t detected = count_kind(rig.pass(), HotFolderEventKind::detected);
    // A source that is not skipped gives one detection on the first pass and one ready file on the
    // second, 2 in all; a skipped source gives 0.
    EXPECT_EQ(rig.pass().ready_files.size() + detected, c.skipped ? 0U : 2U);
    EXPECT_EQ(asked, std::vector<std::string>{});
  }
}

TEST(HotFolderScanPass, NamesThatAreNotUtf8AreSkippedWithOneWarning) {
  ScanRig rig;
  { std::ofstream(rig.folder() + "/bad\xff.png") << "x"; }
  test::LogCapture log;
  // Written directly rather than through add, the name keeps its invalid byte and is skipped
  // before enumeration.
  EXPECT_EQ(rig.pass().files_enumerated, 0U);
  rig.pass();
  // Two passes still log the warning only once, with the byte escaped as text.
  EXPECT_EQ(log.count_containing("not valid UTF-8: bad\\xff.png"), 1U);
}

TEST(HotFolderScanPass, DisablingForgetsEverything) {
  ScanRig rig;
  rig.add("a.png", "x");
  rig.pass();
  rig.settings.enabled = false;
  const HotFolderScanResult off = rig.pass();
  EXPECT_FALSE(off.path_available);
  // Disabling clears the tracked table, so after re-enabling the scan detects the file anew
  // instead of making it ready.
  EXPECT_TRUE(rig.state.tracked.empty());
  rig.settings.enabled = true;
  EXPECT_EQ(count_kind(rig.pass(), HotFolderEventKind::detected), 1U);
}

} // namespace
} // namespace pelmo
