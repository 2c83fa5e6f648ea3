/*
 * Checks how Hot Folder job records are saved, loaded, settled and released. Records are written
 * to fresh paths from new_hotfolder_job_record_path and read back from their folder, and files
 * that cannot be read are reported by path. Settlement is judged from the done marker and the
 * output files through an injected existence check. release_hotfolder_job_entries moves a waiting
 * archive into the job's sources once its other entries have left.
 */
#include "hotfolder/hotfolder_job_records.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "foundation/durable_file.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Every source built here shares size 7, one write time and signature "abc", so records differ
// only in path and kind.
HotFolderReadyFile source(const std::string &path, SourceKind kind = SourceKind::image_file) {
  HotFolderReadyFile f;
  f.kind = kind;
  f.path = path;
  f.normalized_path = path;
  f.size_bytes = 7;
  f.last_write_unix_seconds = 1'700'000'000;
  f.fingerprint = path + "|7|1700000000";
  f.content_signature = "abc";
  return f;
}

TEST(HotFolderJobRecords, SavedRecordsLoadBackInOrderAndUnreadableOnesAreNamed) {
  test::TempFolder dir;
  HotFolderJobRecord first;
  first.path = new_hotfolder_job_record_path(dir.path());
  first.job_id = 3;
  first.outputs = {"/out/A.prn"};
  first.entry_ids = {"f1"};
  first.sources = {source("/in/A.png")};
  // The last number is larger than a double can hold exactly, so comparing the loaded folder shows
  // the integer keeps all its digits through JSON.
  first.sources[0].folder = PrintedFolder{"h", {5, 9, 1'700'000'000'123'456'789}};
  first.waiting_archives["zipkey"] = {source("/in/B.zip", SourceKind::zip_archive), {"f7", "f8"}};
  HotFolderJobRecord second = first;
  second.path = new_hotfolder_job_record_path(dir.path());
  second.job_id = 4;
  ASSERT_TRUE(save_hotfolder_job_record(first));
  ASSERT_TRUE(save_hotfolder_job_record(second));
  // A file that is not JSON is listed as unreadable, is not loaded and is left on disk.
  std::ofstream(dir.file("job-zzz.json")) << "{not json";

  std::vector<std::string> unreadable;
  const std::vector<HotFolderJobRecord> loaded =
      load_hotfolder_job_records(dir.path(), &unreadable);
  ASSERT_EQ(loaded.size(), 2U);
  EXPECT_EQ(loaded[0].job_id, 3U);
  EXPECT_EQ(loaded[1].job_id, 4U);
  EXPECT_EQ(loaded[0].path, first.path);
  EXPECT_EQ(loaded[0].outputs, first.outputs);
  EXPECT_EQ(loaded[0].entry_ids, first.entry_ids);
  ASSERT_EQ(loaded[0].sources.size(), 1U);
  EXPECT_EQ(loaded[0].sources[0].fingerprint, first.sources[0].fingerprint);
  EXPECT_EQ(loaded[0].sources[0].content_signature, "abc");
  EXPECT_EQ(loaded[0].sources[0].folder, first.sources[0].folder);
  ASSERT_EQ(loaded[0].waiting_archives.count("zipkey"), 1U);
  EXPECT_EQ(loaded[0].waiting_archives.at("zipkey").source.kind, SourceKind::zip_archive);
  EXPECT_EQ(loaded[0].waiting_archives.at("zipkey").source.folder, std::nullopt);
  EXPECT_EQ(loaded[0].waiting_archives.at("zipkey").entry_ids,
            (std::vector<std::string>{"f7", "f8"}));
  ASSERT_EQ(unreadable.size(), 1U);
  EXPECT_NE(unreadable[0].find("job-zzz.json"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.file("job-zzz.json")));

  // Removing a record also deletes its done marker.
  ASSERT_TRUE(write_file_atomic(hotfolder_job_done_marker(first.path), "x"));
  EXPECT_TRUE(remove_hotfolder_job_record(first));
  EXPECT_FALSE(std::filesystem::exists(first.path));
  EXPECT_FALSE(std::filesystem::exists(hotfolder_job_done_marker(first.path)));
}

TEST(HotFolderJobRecords, SettlementFollowsTheMarkerAndTheDeviceFiles) {
  HotFolderJobRecord record;
  record.path = "/cfg/hotfolder_jobs/job-1.json";
  record.outputs = {"/out/S_1.prt", "/out/S_2.prt"};
  const std::string marker = hotfolder_job_done_marker(record.path);
  struct Case {
    std::set<std::string> files;
    bool finished;
    std::vector<std::string> partial;
  };
  // A record is finished when the marker exists or every output does. Otherwise partial_outputs
  // lists the outputs that exist, as with S_1 alone.
  const Case cases[] = {
      {{}, false, {}},                                      // killed while ripping
      {{"/out/S_1.prt"}, false, {"/out/S_1.prt"}},          // between two sheets
      {{"/out/S_1.prt", "/out/S_2.prt"}, true, {}},         // before the marker
      {{marker, "/out/S_1.prt", "/out/S_2.prt"}, true, {}}, // before the journal
      {{marker}, true, {}},                                 // files taken away since
  };
  for (const Case &c : cases) {
    const HotFolderJobSettlement s = settle_hotfolder_job_record(
        record, [&](const std::string &path) { return c.files.count(path) != 0; });
    // The file count printed on failure tells which case broke.
    EXPECT_EQ(s.finished, c.finished) << c.files.size();
    EXPECT_EQ(s.partial_outputs, c.partial) << c.files.size();
  }
}

TEST(HotFolderJobRecords, AnArchiveBecomesTheJobsOnceItsOtherEntriesLeave) {
  HotFolderJobRecord record;
  record.waiting_archives["k"] = {source("/in/B.zip", SourceKind::zip_archive), {"f7", "f8"}};
  // The result reports whether any waiting archive changed; "f1" is in no list, so it is false.
  EXPECT_FALSE(release_hotfolder_job_entries(record, {"f1"}));
  // Releasing f7 shortens the list, but the archive still waits for f8, so nothing joins sources
  // yet.
  EXPECT_TRUE(release_hotfolder_job_entries(record, {"f7"}));
  EXPECT_TRUE(record.sources.empty());
  // Once f8 leaves, the archive has no other entries and becomes the job's source. The unknown f9
  // is ignored.
  EXPECT_TRUE(release_hotfolder_job_entries(record, {"f8", "f9"}));
  ASSERT_EQ(record.sources.size(), 1U);
  EXPECT_EQ(record.sources[0].path, "/in/B.zip");
  EXPECT_TRUE(record.waiting_archives.empty());
}

} // namespace
} // namespace pelmo
