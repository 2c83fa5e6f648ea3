/*
 * Tests the cache where ZIP archives are extracted below the settings home, with each extraction
 * folder named from a source key string. Each test gets its own scoped settings home, archive
 * writes a built ZIP into it, and children lists the cache root. The tests cover folder naming and
 * reuse of a folder marked ".ready". They also cover durable writes checked through an injected
 * fault hook, the ".refused" record kept for archives that failed or gave no images, the
 * free-space check made before extracting, and which folders prune_managed_import_cache keeps or
 * removes.
 */
#include "hotfolder/managed_import_cache.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "archive/test_zip_writer.h"
#include "hotfolder/hotfolder_state.h"
#include "scan_rig.h"
#include "support/log_capture.h"
#include "support/settings_home.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::TestZipEntry;

class ManagedImportCache : public ::testing::Test {
protected:
  std::string archive(const std::string &name, const std::vector<TestZipEntry> &entries) {
    return home.folder().write_file("in/" + name, test::build_test_zip(entries));
  }
  // Tests also reach this same folder through a path relative to home.folder().
  std::string root() const { return home.settings_dir() + "/managed_imports"; }
  std::vector<std::string> children() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root())) {
      names.push_back(e.path().filename().string());
    }
    // Sorted so that comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::ScopedSettingsHome home;
};

TEST_F(ManagedImportCache, FolderNames) {
  // An empty key gets a fixed name. Otherwise "zip_" is followed by the key with each byte that is
  // not a letter or digit replaced by '_', so the two non-ASCII bytes become two underscores.
  EXPECT_EQ(managed_import_folder_name(""), "zip_archive");
  EXPECT_EQ(managed_import_folder_name("/a/b c.zip|10|20"), "zip__a_b_c_zip_10_20");
  EXPECT_EQ(managed_import_folder_name("|.*"), "zip____");
  EXPECT_EQ(managed_import_folder_name("\xC3\xA4"), "zip___");
}

// A cache folder that cannot be made is no cache, and the log says why.
TEST_F(ManagedImportCache, AFolderThatCannotBeMadeIsNoneAndSaysWhy) {
  // A plain file where the root folder should be makes creating the root fail.
  home.folder().write_file("config/PELMO_RIP/managed_imports", "a file in the way");
  test::LogCapture log;
  EXPECT_EQ(managed_import_cache_root(), "");
  EXPECT_TRUE(log.contains("Managed import cache: cannot create '" + root() + "': "));
  const ManagedZipExtraction refused = extract_zip_to_managed_cache(
      archive("a.zip", {{"a.png", "x"}}), "a.zip|1|2", ManagedZipExtractionOptions{});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Managed import cache root is unavailable");
}

// "zip_" + key used to exceed the 255-byte name limit for long paths, so such archives could
// never be imported.
TEST_F(ManagedImportCache, LongPathsAreHashedTheSameWayWithOrWithoutSignature) {
  const std::string path = "/" + std::string(300, 'p') + ".zip";
  const std::string key = path + "|123|-4";
  const std::string signed_key = key + "|sig:0123456789abcdef";
  // The name of the signed key begins with the name of the key plus "|sig:", which lets the
  // sig-less key find the folder. A different path of the same length still gives another name.
  const std::string name = managed_import_folder_name(signed_key);
  EXPECT_LE(name.size(), kManagedImportMaxFolderName);
  EXPECT_TRUE(name.starts_with(managed_import_folder_name(key + "|sig:")));
  EXPECT_NE(name, managed_import_folder_name("/" + std::string(300, 'q') + ".zip|123|-4|sig:0"));
  EXPECT_LE(managed_import_folder_name(std::string(400, 'k')).size(), kManagedImportMaxFolderName);

  // The ready folder is kept while its sig-less key is active and removed once that key is
  // released. The last argument is the age threshold for temporary folders.
  fs::create_directories(root() + "/" + name);
  home.folder().write_file("config/PELMO_RIP/managed_imports/" + name + "/.ready", "ok");
  const ManagedImportPruneResult kept = prune_managed_import_cache({key}, {}, 60);
  EXPECT_EQ(kept.kept_active_dirs, 1U);
  const ManagedImportPruneResult released = prune_managed_import_cache({}, {key}, 60);
  EXPECT_EQ(released.removed_archive_dirs, 1U);
}

TEST_F(ManagedImportCache, ExtractsOnceAndReusesTheCompleteFolder) {
  const std::string zip =
      archive("a.zip", {TestZipEntry("one.png", "1"), TestZipEntry("deep/two.jpg", "2"),
                        TestZipEntry("notes.txt", "t")});
  const ManagedZipExtraction first = extract_zip_to_managed_cache(zip, "/in/a.zip|5|6");
  ASSERT_TRUE(first.ok) << first.error;
  // "/in/a.zip|5|6" becomes "zip__in_a_zip_5_6". Only the .png and the .jpg count as images,
  // including the one in a subfolder.
  EXPECT_EQ(first.extraction_dir, root() + "/zip__in_a_zip_5_6");
  EXPECT_EQ(first.image_paths.size(), 2U);
  EXPECT_EQ(test::read_whole_file(first.extraction_dir + "/.ready"), "ok\r\n");

  fs::remove(zip); // a complete extraction is reused without opening the archive
  const ManagedZipExtraction again = extract_zip_to_managed_cache(zip, "/in/a.zip|5|6");
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.image_paths.size(), 2U);

  // A new key does not reuse the old folder, so the removed archive has to be opened, and the call
  // fails as incomplete.
  const ManagedZipExtraction changed = extract_zip_to_managed_cache(zip, "/in/a.zip|5|7");
  EXPECT_FALSE(changed.ok);
  EXPECT_TRUE(changed.incomplete);
  EXPECT_EQ(changed.error, "cannot open ZIP");
  // x.rar is never written, yet the error names the type rather than a failed open, so the type is
  // rejected before any open.
  EXPECT_EQ(extract_zip_to_managed_cache(home.folder().file("x.rar"), "k").error,
            "Not a ZIP archive");
}

// The ".ready" marker and the extracted files were written in place with plain streams, so a
// crash could leave a marker over a folder whose files were not yet on disk.
TEST_F(ManagedImportCache, EveryFileIsSyncedBeforeItIsPutInPlaceAndAFailedMarkerMeansExtractAgain) {
  const std::string zip =
      archive("s.zip", {TestZipEntry("one.png", "1"), TestZipEntry("two.jpg", "2")});
  std::vector<std::pair<AtomicWriteStep, std::string>> steps;
  bool fail_marker = true;
  ManagedZipExtractionOptions options;
  // The hook sees every step with its file. Returning EIO fails only the rename of ".ready" while
  // fail_marker is set, and 0 lets every other step go on.
  options.write.fault = [&](AtomicWriteStep step, const std::string &path) {
    steps.emplace_back(step, fs::path(path).filename().string());
    const bool marker = fs::path(path).filename() == ".ready";
    return marker && fail_marker && step == AtomicWriteStep::Rename ? EIO : 0;
  };
  // The temporary file beside the target is synced before the target's name is taken.
  auto synced_then_renamed = [&](const std::string &name) {
    // The sync is matched on the temporary name "<name>.tmp.", the rename on the final name, and
    // their positions in steps give their order.
    const auto sync = std::find_if(steps.begin(), steps.end(), [&](const auto &s) {
      return s.first == AtomicWriteStep::Sync && s.second.starts_with(name + ".tmp.");
    });
    const auto rename =
        std::find(steps.begin(), steps.end(), std::pair(AtomicWriteStep::Rename, name));
    return sync != steps.end() && rename != steps.end() && sync < rename;
  };

  const ManagedZipExtraction first = extract_zip_to_managed_cache(zip, "k", options);
  ASSERT_TRUE(first.ok) << first.error;
  for (const char *name : {"one.png", "two.jpg", ".ready"}) {
    EXPECT_TRUE(synced_then_renamed(name)) << name;
  }
  // The failed marker still leaves ok true. Without ".ready" the folder is not reused, the two
  // images remain and no temporary file is left.
  EXPECT_FALSE(fs::exists(first.extraction_dir + "/.ready"));
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(first.extraction_dir)) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"one.png", "two.jpg"}));

  steps.clear();
  fail_marker = false;
  const ManagedZipExtraction second = extract_zip_to_managed_cache(zip, "k", options);
  ASSERT_TRUE(second.ok) << second.error;
  // With no marker, the second call extracts again instead of trusting the folder.
  EXPECT_TRUE(synced_then_renamed("one.png")); // extracted again
  EXPECT_EQ(test::read_whole_file(second.extraction_dir + "/.ready"), "ok\r\n");
}

TEST_F(ManagedImportCache, AFailedExtractionLeavesNothingBehind) {
  const std::string zip =
      archive("bad.zip",
              {TestZipEntry("a.png", "fine"),
               test::with(TestZipEntry("b.png", "bad"), [](TestZipEntry &e) { e.central_crc = 1; }),
               TestZipEntry("../../../../escape.png", "e")});
  fs::create_directories(root() + "/zip_k"); // an older, interrupted attempt
  const ManagedZipExtraction r = extract_zip_to_managed_cache(zip, "k");
  EXPECT_FALSE(r.ok);
  // A CRC fault is not incomplete: the archive is whole but bad, so it is recorded as refused.
  EXPECT_FALSE(r.incomplete);
  EXPECT_EQ(r.error, "ZIP entry CRC mismatch");
  // Only the record that this version failed stays.
  EXPECT_EQ(children(), std::vector<std::string>{"zip_k"});
  // The older folder is emptied down to a ".refused" file that holds the error text.
  EXPECT_EQ(test::read_whole_file(root() + "/zip_k/.refused"), "ZIP entry CRC mismatch");
  EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/zip_k"), fs::directory_iterator()), 1);
  // Neither the home folder nor the settings folder receives the entry whose name climbs out with
  // "..".
  EXPECT_FALSE(fs::exists(home.folder().file("escape.png")));
  EXPECT_FALSE(fs::exists(home.settings_dir() + "/escape.png"));
}

// A 0.5 MB archive left 500 MB in the cache when its import gave nothing, and was extracted
// again at every start.
TEST_F(ManagedImportCache, AnArchiveThatGaveNothingIsNotExtractedAgainWhileUnchanged) {
  const std::string zip = archive("notes.zip", {TestZipEntry("notes.txt", std::string(4096, 'n'))});
  // An archive with no image still extracts with ok true, and its non-image file is not kept in
  // the folder.
  const ManagedZipExtraction first = extract_zip_to_managed_cache(zip, "/in/notes.zip|1|2");
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.image_paths.empty());
  const std::string folder = root() + "/" + managed_import_folder_name("/in/notes.zip|1|2");
  EXPECT_FALSE(fs::exists(folder + "/notes.txt"));

  fs::remove(zip); // an unchanged archive is not opened again
  const ManagedZipExtraction again = extract_zip_to_managed_cache(zip, "/in/notes.zip|1|2");
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.refused_before);
  EXPECT_EQ(again.error, "refused before, unchanged since: the archive holds no supported image");
  // Pruning keeps the record while the archive may come back; released, it goes.
  EXPECT_EQ(prune_managed_import_cache({}, {}, 60).removed_archive_dirs, 0U);
  // With nothing active or released, the refusal record stays; releasing its key removes it.
  EXPECT_EQ(prune_managed_import_cache({}, {"/in/notes.zip|1|2"}, 60).removed_archive_dirs, 1U);

  // Images the list could not take: the caller refuses the version, its files go.
  const std::string images = archive("images.zip", {TestZipEntry("a.png", "not a png")});
  ASSERT_TRUE(extract_zip_to_managed_cache(images, "/in/images.zip|3|4").ok);
  // Refusing a successful extraction deletes its files, and later calls report refused_before.
  refuse_managed_import("/in/images.zip|3|4", "no image of the archive could be added");
  const std::string extracted = root() + "/" + managed_import_folder_name("/in/images.zip|3|4");
  EXPECT_FALSE(fs::exists(extracted + "/a.png"));
  EXPECT_TRUE(extract_zip_to_managed_cache(images, "/in/images.zip|3|4").refused_before);
}

TEST_F(ManagedImportCache, AnArchiveItsDiskCannotHoldIsRefusedBeforeExtracting) {
  // The two entries need 100000 + 50000 = 150000 bytes.
  const std::string zip = archive("big.zip", {TestZipEntry("a.png", std::string(100000, 'a')),
                                              TestZipEntry("b.png", std::string(50000, 'b'))});
  std::string asked;
  ManagedZipExtractionOptions options;
  options.free_space = [&](const std::string &folder) {
    asked = folder;
    // With a 2^40-byte disk the amount kept free equals kFreeSpaceReserveCapBytes. Free space
    // minus that is 149999, one byte short.
    return FolderSpace{kFreeSpaceReserveCapBytes + 149999, std::uint64_t{1} << 40};
  };
  const ManagedZipExtraction r = extract_zip_to_managed_cache(zip, "/in/big.zip|1|1", options);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.refused_before);
  EXPECT_EQ(r.error, "not enough free disk space to extract the archive (150000 bytes needed, " +
                         std::to_string(kFreeSpaceReserveCapBytes + 149999) + " bytes free, " +
                         std::to_string(kFreeSpaceReserveCapBytes) + " kept free)");
  EXPECT_EQ(asked, root());
  // A space refusal leaves no record, so the root stays empty and a later call tries again.
  EXPECT_TRUE(children().empty()); // not remembered: space may be freed
  options.free_space = [](const std::string &) {
    // Exactly 150000 bytes above the reserve is enough, so the check allows equality.
    return FolderSpace{kFreeSpaceReserveCapBytes + 150000, std::uint64_t{1} << 40};
  };
  EXPECT_TRUE(extract_zip_to_managed_cache(zip, "/in/big.zip|1|1", options).ok);
}

TEST_F(ManagedImportCache, PruneRules) {
  auto folder = [this](const std::string &name, bool ready) {
    fs::create_directories(root() + "/" + name);
    if (ready) {
      home.folder().write_file("config/PELMO_RIP/managed_imports/" + name + "/.ready", "ok");
    }
  };
  folder(managed_import_folder_name("/w/active.zip|1|1|sig:aa"), true);
  folder(managed_import_folder_name("/w/journal.zip|2|2"), true);
  folder(managed_import_folder_name("/w/released.zip|3|3|sig:bb"), true);
  // Ready, and neither active, released nor journaled, so it stays.
  folder(managed_import_folder_name("/w/kept.zip|4|4"), true);
  // Not ready, so it counts as an interrupted extraction and is removed as an archive folder
  // whatever its age.
  folder(managed_import_folder_name("/w/interrupted.zip|5|5"), false);
  // Counted among temporary folders and spared while younger than the threshold.
  folder("zip_young_tmp", false);
  folder("other", false);
  home.folder().write_file("config/PELMO_RIP/managed_imports/zip_file", "x");

  // The journal entry must point at an existing file to survive the journal's own bound.
  const std::string journal_zip = home.folder().write_file("w/journal.zip", "z");
  // Saving the journal lets prune find the key of a processed archive and remove its ready folder.
  ProcessedSourceList journal = {{journal_zip, 2, 2, "", {}}};
  ASSERT_TRUE(HotFolderState::save_default(journal));
  const std::string journal_key = processed_source_key(journal_zip, 2, 2, "");
  folder(managed_import_folder_name(journal_key), true);
  // The active key protects its folder even when the journal lists the archive as processed.
  folder(managed_import_folder_name("/w/both.zip|6|6"), true);

  const ManagedImportPruneResult r = prune_managed_import_cache(
      {"/w/active.zip|1|1", "/w/both.zip|6|6"}, {"/w/released.zip|3|3"}, 60);
  EXPECT_EQ(r.kept_active_dirs, 2U);
  EXPECT_EQ(r.removed_archive_dirs,
            3U);                     // journal, released (through the sig-less key), interrupted
  EXPECT_EQ(r.removed_tmp_dirs, 0U); // too young
  const std::vector<std::string> left = children();
  EXPECT_NE(std::find(left.begin(), left.end(), managed_import_folder_name("/w/kept.zip|4|4")),
            left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "other"), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "zip_young_tmp"), left.end());

  // A threshold of 0 makes even the new temporary folder old enough to remove.
  const ManagedImportPruneResult old = prune_managed_import_cache({}, {}, 0);
  EXPECT_EQ(old.removed_tmp_dirs, 1U);
}

} // namespace
} // namespace pelmo
