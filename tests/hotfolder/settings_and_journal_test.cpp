/*
 * Checks how hot-folder settings and the processed-source journal are read, written and used.
 * Settings texts are loaded through HotFolderSettings::load_from, saved through save_default under
 * a scoped settings home, and read back. Journals are built from real files by journal_of, then
 * saved and loaded through HotFolderState. They are then given to a ScanRig through sources_taken,
 * which counts the sources a scan reports as new. Each test makes its own TempFolder, and
 * LogCapture records the warning and error lines that some tests look for.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"
#include "hotfolder/scan_rig.h"
#include "hotfolder/served_folder.h"
#include "platform/file_status.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Each case loads one settings text and checks only the fields it names. The table covers floors,
// values of the wrong JSON type, and a non-object document, which leaves defaults such as the
// interval of 2 and the file limit of 256 in place.
TEST(HotFolderSettingsFile, JudgesEveryKeyAlone) {
  test::TempFolder dir;
  struct Case {
    const char *text;
    void (*check)(const HotFolderSettings &);
  };
  const Case cases[] = {
      {"{}", [](const HotFolderSettings &s) { EXPECT_EQ(s.scan_interval_seconds, 2); }},
      {"[1,2]", [](const HotFolderSettings &s) { EXPECT_EQ(s.max_files_per_scan, 256); }},
      {R"({"scan_interval_seconds": 0, "settle_seconds": -1, "stale_intent_ttl_seconds": 0})",
       [](const HotFolderSettings &s) {
         // A value below its floor is raised to it: an interval of 0 becomes 1 and a settle time
         // of -1 becomes 0, while a TTL of 0 is accepted as it is.
         EXPECT_EQ(s.scan_interval_seconds, 1);
         EXPECT_EQ(s.settle_seconds, 0);
         EXPECT_EQ(s.stale_intent_ttl_seconds, 0);
       }},
      {R"({"scan_interval_seconds": -5, "max_ready_per_scan": 0})",
       [](const HotFolderSettings &s) {
         // A negative interval is floored the same way, and a ready limit of 0 is raised to 1.
         EXPECT_EQ(s.scan_interval_seconds, 1);
         EXPECT_EQ(s.max_ready_per_scan, 1);
       }},
      {R"({"scan_interval_seconds": 2.5, "settle_seconds": "5", "enabled": 1})",
       [](const HotFolderSettings &s) {
         // The interval 2.5 yields 2, the same value the empty object gives. The string "5" for
         // settle_seconds yields 3 and the integer 1 for enabled yields false, so a value of the
         // wrong type is not converted.
         EXPECT_EQ(s.scan_interval_seconds, 2);
         EXPECT_EQ(s.settle_seconds, 3);
         EXPECT_FALSE(s.enabled);
       }},
      {R"({"max_files_per_scan": 4294967297})", // low 32 bits: 1
       [](const HotFolderSettings &s) { EXPECT_EQ(s.max_files_per_scan, 1); }},
      {R"({"enabled": true, "folder_path": "/x/y", "incoming_file_mode": "auto_rip",
           "archive_import_mode": "import_to_list", "success_source_handling": "delete_source"})",
       [](const HotFolderSettings &s) {
         // Valid tokens map onto their enum values, and a string path is taken as given.
         EXPECT_TRUE(s.enabled);
         EXPECT_EQ(s.folder_path, "/x/y");
         EXPECT_EQ(s.incoming_file_mode, HotFolderIncomingFileMode::auto_rip);
         EXPECT_EQ(s.archive_import_mode, HotFolderArchiveImportMode::import_to_list);
         EXPECT_EQ(s.success_source_handling, HotFolderSuccessSourceHandling::delete_source);
       }},
  };
  // The check reads only the settings loaded from this case's text.
  for (const Case &c : cases) {
    c.check(HotFolderSettings::load_from(dir.write_file("s.json", c.text)));
  }
}

// Enum tokens match case by case: 'AUTO_RIP' is not 'auto_rip', and '' and 'x' are unknown too.
// Each unknown token falls back to the default for its key and logs one line that names the key,
// the token and the default used.
TEST(HotFolderSettingsFile, UnknownWordsWarnAndTakeTheNamedDefault) {
  test::TempFolder dir;
  test::LogCapture log;
  const HotFolderSettings s = HotFolderSettings::load_from(
      dir.write_file("s.json", R"({"incoming_file_mode": "AUTO_RIP", "archive_import_mode": "",
                    "success_source_handling": "x"})"));
  EXPECT_EQ(s.incoming_file_mode, HotFolderIncomingFileMode::add_to_rip);
  EXPECT_EQ(s.archive_import_mode, HotFolderArchiveImportMode::import_to_new_nest);
  EXPECT_TRUE(log.contains(
      "HotFolderSettings: unknown incoming_file_mode token 'AUTO_RIP'; using add_to_rip."));
  EXPECT_TRUE(log.contains(
      "HotFolderSettings: unknown archive_import_mode token ''; using import_to_new_nest."));
  EXPECT_TRUE(log.contains("HotFolderSettings: unknown success_source_handling token 'x'; using "
                           "keep_and_mark_processed."));
}

// A missing file leaves the log empty, while unparsable text logs a fallback line naming the path.
TEST(HotFolderSettingsFile, MissingIsSilentBrokenIsAnErrorLine) {
  test::TempFolder dir;
  test::LogCapture log;
  HotFolderSettings::load_from(dir.file("none.json"));
  EXPECT_TRUE(log.entries().empty());
  HotFolderSettings::load_from(dir.write_file("bad.json", "{not json"));
  EXPECT_TRUE(log.contains("HotFolderSettings: falling back to defaults for '"));
}

TEST(HotFolderSettingsFile, SavesWithFloorsAndRoundTrips) {
  // ScopedSettingsHome points the default settings path into a temporary home, so save_default and
  // load_default touch only that home.
  test::ScopedSettingsHome home;
  HotFolderSettings s;
  s.enabled = true;
  s.folder_path = "/watch";
  s.archive_auto_rip = true;
  s.max_ready_per_scan = 0;
  s.settle_seconds = 7;
  // save_default floors what it writes but leaves the caller's struct alone: s keeps 0 while the
  // file holds 1.
  ASSERT_TRUE(HotFolderSettings::save_default(s));
  EXPECT_EQ(s.max_ready_per_scan, 0);
  const json doc = json::parse(test::read_whole_file(hotfolder_settings_path()));
  // Thirteen keys are written, fields left unset included, so a new setting changes this count.
  EXPECT_EQ(doc.size(), 13U);
  EXPECT_EQ(doc["max_ready_per_scan"], 1);
  EXPECT_EQ(doc["success_source_handling"], "keep_and_mark_processed");
  EXPECT_EQ(hotfolder_settings_path(), home.settings_dir() + "/hotfolder_settings.json");
  const HotFolderSettings back = HotFolderSettings::load_default();
  EXPECT_EQ(back.folder_path, "/watch");
  EXPECT_EQ(back.settle_seconds, 7);
  EXPECT_TRUE(back.archive_auto_rip);
}

// auto_rip is on in the plan only when the settings ask for it and the second argument is true. In
// import_to_list mode it stays off even with both true, and the mode is passed through into the
// plan.
TEST(HotFolderSettingsFile, ArchiveImportPlan) {
  HotFolderSettings s;
  s.archive_auto_rip = true;
  EXPECT_TRUE(HotFolderSettings::archive_import_plan(s, true).auto_rip);
  EXPECT_FALSE(HotFolderSettings::archive_import_plan(s, false).auto_rip);
  s.archive_import_mode = HotFolderArchiveImportMode::import_to_list;
  const ArchiveImportPlan plan = HotFolderSettings::archive_import_plan(s, true);
  EXPECT_FALSE(plan.auto_rip);
  EXPECT_EQ(plan.import_mode, HotFolderArchiveImportMode::import_to_list);
}

TEST(ProcessedSourceJournal, KeyAndLookups) {
  // The key joins path, size and time with '|' and adds '|sig:' and the signature only when one is
  // given, so an empty signature leaves no trailing part.
  EXPECT_EQ(processed_source_key("/a/b.png", 10, -5, ""), "/a/b.png|10|-5");
  EXPECT_EQ(processed_source_key("/a/b.png", 10, 7, "00ff"), "/a/b.png|10|7|sig:00ff");
  ProcessedSourceList journal = {
      {"/p", 1, 2, "sig", {}}, {"/p", 1, 2, "", {}}, {"/q", 3, 4, "", {}}};
  // contains needs path, size, time and signature all equal. '/q' stored with an empty signature
  // does not match 'sig', and a time of 3 misses the stored 2.
  EXPECT_TRUE(HotFolderState::contains(journal, "/p", 1, 2, "sig"));
  EXPECT_FALSE(HotFolderState::contains(journal, "/q", 3, 4, "sig"));
  EXPECT_FALSE(HotFolderState::contains(journal, "/p", 1, 3, "sig"));
  // upsert on a path stored twice rewrites only the first entry. A path not yet stored is
  // appended, taking the list from 3 to 4 entries.
  HotFolderState::upsert(journal, "/p", 9, 9, "new");
  EXPECT_EQ(journal[0].size_bytes, 9U);
  EXPECT_EQ(journal[1].size_bytes, 1U); // only the first of two entries changes
  HotFolderState::upsert(journal, "/r", 5, 6, "");
  EXPECT_EQ(journal.size(), 4U);
}

TEST(ProcessedSourceJournal, LoadsTolerantlyAndRoundTrips) {
  test::TempFolder dir;
  const std::string real = dir.write_file("real.png", "x");
  const std::string text = R"({"processed_sources": [
      {"source_path_norm": ")" +
                           real + R"(", "size_bytes": -1, "last_write_unix_seconds": -7,
       "content_signature": ""},
      {"size_bytes": 3}, 5,
      {"source_path_norm": ")" +
                           real + R"(", "size_bytes": 1.5, "content_signature": "abcd",
       "folder_host": "h", "folder_device": 5, "folder_inode": 9},
      {"source_path_norm": ")" +
                           real + R"(", "folder_host": "h", "folder_device": 5, "folder_inode": 9,
       "folder_birth_unix_ns": 1700000000123456789}]})";
  // Of the five entries, the one without source_path_norm and the bare number 5 are dropped,
  // leaving 3.
  const ProcessedSourceList loaded = HotFolderState::load_from(dir.write_file("j.json", text));
  ASSERT_EQ(loaded.size(), 3U);
  // A size of -1 reads as 0, while the negative time is kept as written.
  EXPECT_EQ(loaded[0].size_bytes, 0U);
  EXPECT_EQ(loaded[0].last_write_unix_seconds, -7);
  EXPECT_EQ(loaded[1].content_signature, "abcd");
  // A folder identity is read only when host, device and inode are all present; the birth time is
  // optional and kept when given.
  EXPECT_EQ(loaded[0].folder, std::nullopt);
  EXPECT_EQ(loaded[1].folder, (PrintedFolder{"h", {5, 9}}));
  EXPECT_EQ(loaded[2].folder, (PrintedFolder{"h", {5, 9, 1'700'000'000'123'456'789}}));
  // Saving leaves out an empty content signature and the folder fields of an entry without a
  // folder, and loading the output gives back the same three entries.
  ASSERT_TRUE(HotFolderState::save_to(dir.file("out.json"), loaded));
  const json doc = json::parse(test::read_whole_file(dir.file("out.json")));
  EXPECT_FALSE(doc["processed_sources"][0].contains("content_signature"));
  EXPECT_FALSE(doc["processed_sources"][0].contains("folder_device"));
  // A birth time is kept only where the folder told one.
  EXPECT_FALSE(doc["processed_sources"][1].contains("folder_birth_unix_ns"));
  const ProcessedSourceList again = HotFolderState::load_from(dir.file("out.json"));
  ASSERT_EQ(again.size(), 3U);
  EXPECT_EQ(again[1].content_signature, "abcd");
  EXPECT_EQ(again[1].folder, (PrintedFolder{"h", {5, 9}}));
  EXPECT_EQ(again[2].folder, loaded[2].folder);
  // A processed_sources value that is an object rather than an array yields an empty list.
  EXPECT_TRUE(
      HotFolderState::load_from(dir.write_file("o.json", R"({"processed_sources": {}})")).empty());
}

// Journal entries for every file of `folder`, as marking them processed records them.
ProcessedSourceList journal_of(const std::string &folder) {
  ProcessedSourceList journal;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    int error = 0;
    // The error set by file_status is not looked at here.
    const platform::FileStatus st = platform::file_status(path, false, error);
    std::string signature;
    // The signature is probed on the normalized path, the same path the entry stores.
    probe_source_signature(normalize_source_path(path), signature);
    journal.push_back(
        {normalize_source_path(path), st.size, st.last_write_unix_seconds, signature, {}});
  }
  return journal;
}

// New sources a few scan passes over `folder` report with `journal`.
std::size_t sources_taken(const std::string &folder, const ProcessedSourceList &journal) {
  test::ScanRig rig;
  rig.settings.folder_path = folder;
  // The per-scan file limit is set far above the 10,005 files a test writes, so the limit does not
  // cap the count.
  rig.settings.max_files_per_scan = 1 << 20;
  rig.journal = journal;
  rig.now = hotfolder_unix_now() + 10; // the files were written just now
  std::size_t taken = 0;
  // The result is the total of ready files over all three passes.
  for (int pass = 0; pass < 3; ++pass) {
    taken += rig.pass().ready_files.size();
  }
  return taken;
}

// A journal that kept only the newest 10,000 entries forgot the oldest kept sources, which came
// back as new; marking them evicted the next ones, round and round.
TEST(ProcessedSourceJournal, KeepsEveryKeptSourceHoweverMany) {
  test::TempFolder dir;
  const std::string folder = dir.file("watch");
  std::filesystem::create_directories(folder);
  // Five files more than 10,000, so a journal capped at 10,000 entries would lose some of them.
  for (int i = 0; i < 10005; ++i) {
    dir.write_file("watch/print_" + std::to_string(i) + ".png", "x");
  }
  const ProcessedSourceList journal = journal_of(folder);
  ASSERT_EQ(journal.size(), 10005U);
  ASSERT_TRUE(HotFolderState::save_to(dir.file("j.json"), journal));
  const ProcessedSourceList loaded = HotFolderState::load_from(dir.file("j.json"));
  EXPECT_EQ(loaded.size(), 10005U);
  // With every entry present, no file comes back as new. With only the first entry removed,
  // exactly one file is reported, so the other 10,004 are still matched.
  EXPECT_EQ(sources_taken(folder, loaded), 0U);
  EXPECT_EQ(sources_taken(folder, ProcessedSourceList(loaded.begin() + 1, loaded.end())), 1U);
}

// Saving dropped every entry whose path could not be seen: after a share was away across a
// restart, everything on it printed again. A save looks only at the served folder's entries: one
// of another folder stays, its file gone or not, since that folder may be a share that no longer
// answers.
TEST(ProcessedSourceJournal, ASaveDropsOnlyTheServedFoldersRemovedSources) {
  test::TempFolder dir;
  const std::string share = dir.file("share");
  std::filesystem::create_directories(share);
  dir.write_file("share/a.png", "aa");
  dir.write_file("share/b.png", "bbb");
  const std::string local = dir.write_file("local/removed.png", "r");
  const std::string elsewhere = dir.write_file("elsewhere/removed.png", "e");
  ProcessedSourceList journal = journal_of(share);
  for (const std::string &folder : {dir.file("local"), dir.file("elsewhere")}) {
    const ProcessedSourceList more = journal_of(folder);
    journal.insert(journal.end(), more.begin(), more.end());
  }
  std::filesystem::remove(local);
  std::filesystem::remove(elsewhere);

  // Moving the share away leaves its files unseen during the save, as on an unmounted share.
  std::filesystem::rename(share, dir.file("share.away"));
  test::LogCapture log;
  // The served folder is 'local', so only its entries are checked against the disk.
  // local/removed.png is dropped, while elsewhere/removed.png and the unseen share files stay.
  ASSERT_TRUE(HotFolderState::save_to(dir.file("j.json"), journal, kHotFolderStateMaxBytes,
                                      hotfolder_sources_folder_text(dir.file("local"))));
  std::filesystem::rename(dir.file("share.away"), share);

  const ProcessedSourceList loaded = HotFolderState::load_from(dir.file("j.json"));
  ASSERT_EQ(loaded.size(), 3U); // the served folder's removed source alone is dropped
  EXPECT_TRUE(log.contains("HotFolderState: dropped 1 entries of sources removed"));
  EXPECT_EQ(sources_taken(share, loaded), 0U);
  // journal.back() is the entry for elsewhere/removed.png, from the last folder appended; its file
  // is gone but the entry is kept.
  EXPECT_TRUE(HotFolderState::contains(
      loaded, journal.back().source_path_norm, journal.back().size_bytes,
      journal.back().last_write_unix_seconds, journal.back().content_signature));

  // Serving no folder, a save looks at none.
  ASSERT_TRUE(HotFolderState::save_to(dir.file("j2.json"), journal));
  // With no served folder, every entry survives, removed files included.
  EXPECT_EQ(HotFolderState::load_from(dir.file("j2.json")).size(), journal.size());
}

// saved_bytes gives the exact size the journal takes on disk. A limit one byte short makes save_to
// fail, log a line and leave the old text untouched, while exactly that size succeeds. has_room
// needs kHotFolderStateRoomBytes on top of the saved size.
TEST(ProcessedSourceJournal, AJournalOverTheReadersLimitIsNotWrittenNorShortened) {
  test::TempFolder dir;
  const std::string kept = dir.write_file("kept.png", "x");
  ProcessedSourceList journal;
  for (std::uint64_t i = 0; i < 100; ++i) {
    journal.push_back({kept, i, static_cast<std::int64_t>(i), "0123456789abcdef", {}});
  }
  const std::string path = dir.write_file("j.json", R"({"processed_sources": []})");
  const std::uint64_t bytes = HotFolderState::saved_bytes(journal);
  test::LogCapture log;
  EXPECT_FALSE(HotFolderState::save_to(path, journal, bytes - 1));
  EXPECT_TRUE(log.contains("the file in place stays"));
  EXPECT_EQ(test::read_whole_file(path), R"({"processed_sources": []})");
  ASSERT_TRUE(HotFolderState::save_to(path, journal, bytes));
  EXPECT_EQ(HotFolderState::load_from(path).size(), 100U);
  EXPECT_TRUE(HotFolderState::has_room(journal, bytes + kHotFolderStateRoomBytes));
  EXPECT_FALSE(HotFolderState::has_room(journal, bytes + kHotFolderStateRoomBytes - 1));
}

} // namespace
} // namespace pelmo
