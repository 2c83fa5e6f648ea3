/*
 * Tests the checks and extraction a downloaded package goes through before it is applied: SHA-256
 * comparison, the ZIP extension and signature, extraction through a temporary sibling folder named
 * with "_tmp", refusal of entries that escape the stage or are links, and finding the payload
 * root. Packages are built in memory with the test ZIP writer and written into a TempFolder.
 * Failure cases check that neither the stage nor its _tmp folder is left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "archive/test_zip_writer.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "update/updater_launch.h"
#include "updater/package_verify.h"
#include "updater_rig.h"

namespace fs = std::filesystem;

namespace pelmo {
namespace {

using test::build_package;
using test::TempFolder;

TEST(PackageChecksum, ComparesTrimmedAndCaseFolded) {
  TempFolder folder;
  const std::string path = folder.write_file("p.zip", "package bytes");
  const std::string hex = test::sha256_hex_of("package bytes");
  std::string upper = hex;
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_TRUE(verify_package_sha256(path, hex));
  // The expected hex is trimmed of spaces and tabs and compared without regard to case.
  EXPECT_TRUE(verify_package_sha256(path, "  " + upper + "\t"));
  std::string error;
  EXPECT_FALSE(verify_package_sha256(path, test::sha256_hex_of("other"), &error));
  EXPECT_EQ(error, "Downloaded package checksum mismatch.");
  EXPECT_FALSE(verify_package_sha256(folder.file("none.zip"), hex, &error));
  EXPECT_EQ(error, "Cannot open file for SHA-256.");

  const std::string empty = folder.write_file("empty.zip", "");
  // An empty file still hashes, but it is not an archive, so extraction fails.
  EXPECT_TRUE(verify_package_sha256(empty, test::sha256_hex_of("")));
  EXPECT_FALSE(extract_zip_to_directory(empty, folder.file("stage"), &error));
}

TEST(PackageFormat, ExtensionOrSignature) {
  TempFolder folder;
  EXPECT_TRUE(package_has_zip_extension("https://h/p.ZIP"));
  // Anything after ".zip", such as a query, fails the extension check.
  EXPECT_FALSE(package_has_zip_extension("https://h/p.zip?x=1"));
  EXPECT_TRUE(package_has_zip_signature(folder.write_file("a", build_package({{"x", "y"}}))));
  EXPECT_FALSE(package_has_zip_signature(folder.write_file("b", "<html>")));
  // The two letters alone are too short to count as the signature.
  EXPECT_FALSE(package_has_zip_signature(folder.write_file("c", "PK")));
}

TEST(PackageExtraction, ReplacesStaleTemporaryFolderAndLeavesNothingOnFailure) {
  TempFolder folder;
  const std::string stage = folder.file("stage");
  // A stale _tmp folder from an earlier run is cleared, so its file never reaches the stage.
  folder.write_file("stage_tmp/stale.txt", "old");
  const std::string good = folder.write_file(
      "good.zip", build_package({{"pelmo_rip_gui", "gui"}, {"lang/en.json", "{}"}}));
  std::string error;
  ASSERT_TRUE(extract_zip_to_directory(good, stage, &error)) << error;
  EXPECT_EQ(test::read_whole_file(stage + "/lang/en.json"), "{}");
  EXPECT_FALSE(fs::exists(stage + "/stale.txt"));
  EXPECT_FALSE(fs::exists(stage + "_tmp"));

  std::vector<test::TestZipEntry> entries = {{"a", "aaaa"}, {"b", "bbbb"}};
  // A wrong CRC in the central directory of the second entry fails the whole extraction, and
  // neither folder is left.
  entries[1].central_crc = 1234;
  const std::string bad = folder.write_file("bad.zip", test::build_test_zip(entries));
  EXPECT_FALSE(extract_zip_to_directory(bad, folder.file("stage2"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(folder.file("stage2")));
  EXPECT_FALSE(fs::exists(folder.file("stage2_tmp")));

  EXPECT_FALSE(extract_zip_to_directory(folder.write_file("p.bin", "x"), stage, &error));
  EXPECT_EQ(error, "Not a ZIP archive");
}

// Its removals were unchecked: a stale folder that stayed would have gone into the stage.
TEST(PackageExtraction, AFolderThatCannotBeClearedStopsTheExtractionAndIsNamed) {
  // The settings home is redirected, so the trace log is read from the test's own folder.
  test::ScopedSettingsHome home;
  TempFolder folder;
  const std::string stage = folder.file("stage");
  folder.write_file("stage_tmp/stale.txt", "old");
  const std::string good = folder.write_file("good.zip", build_package({{"pelmo_rip_gui", "gui"}}));
  test::FaultyFileOps ops;
  ops.fault = [&](const std::string &op, const std::string &path, const std::string &) {
    // Only removing stage_tmp fails, with EBUSY; every other operation goes through.
    return op == "remove_tree" && path == stage + "_tmp" ? EBUSY : 0;
  };
  std::string error;
  EXPECT_FALSE(extract_zip_to_directory(good, stage, &error, &ops));
  EXPECT_EQ(error, "Cannot clear temporary extraction directory");
  // The extraction stops before the stage is made, and the trace names the folder that could not
  // be cleared.
  EXPECT_FALSE(fs::exists(stage));
  const std::string trace = test::read_whole_file(home.settings_dir() + "/logs/update_trace.log");
  EXPECT_NE(trace.find("\"stage\":\"cleanup_fail\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("\"path\":\"" + stage + "_tmp\""), std::string::npos) << trace;
}

TEST(PackageExtraction, EntryOutsideTheFolderOrALinkRefusesTheWholePackage) {
  TempFolder folder;
  const auto link = [](const char *name, const char *points_to) {
    test::TestZipEntry entry(name, points_to);
    // 0120777 is the Unix mode of a symbolic link; its target points out of the folder.
    entry.unix_mode = 0120777;
    return entry;
  };
  const std::string outside = "Update package entry would land outside the installation folder: '";
  // Each case adds one entry to the two required programs, so the failure comes from that entry
  // alone. Parent steps, a leading slash, a backslash and a drive letter count as outside;
  // lang/../pelmo_nest_bench stays inside yet is refused with its own message.
  const std::pair<test::TestZipEntry, std::string> cases[] = {
      {{"../x", "x"}, outside + "../x'."},
      {{"lang/../../x.json", "{}"}, outside + "lang/../../x.json'."},
      {{"/pelmo_nest_bench", "x"}, outside + "/pelmo_nest_bench'."},
      {{"..\\pelmo_rip", "x"}, outside + "..\\pelmo_rip'."},
      {{"C:/x/pelmo_rip", "x"}, outside + "C:/x/pelmo_rip'."},
      {{"lang/../pelmo_nest_bench", "x"},
       "Update package entry has a name that cannot be installed: 'lang/../pelmo_nest_bench'."},
      {link("lang/en.json", "../../../etc/passwd"),
       "Update package entry is a symbolic link: 'lang/en.json'."},
  };
  for (const auto &[entry, message] : cases) {
    const std::string package = folder.write_file(
        "p.zip", test::build_test_zip({{"pelmo_rip_gui", "gui"}, {"pelmo_rip", "cli"}, entry}));
    std::string error;
    EXPECT_FALSE(extract_zip_to_directory(package, folder.file("stage"), &error)) << entry.name;
    EXPECT_EQ(error, message);
    EXPECT_FALSE(fs::exists(folder.file("stage")));
    EXPECT_FALSE(fs::exists(folder.file("stage_tmp")));
  }

  // Regular files made on Unix pass.
  test::TestZipEntry regular("lang/en.json", "{}");
  // 0100644 is the mode of a regular file, so Unix permission bits alone do not refuse an entry.
  regular.unix_mode = 0100644;
  const std::string package = folder.write_file(
      "ok.zip", test::build_test_zip({{"pelmo_rip_gui", "gui"}, {"pelmo_rip", "cli"}, regular}));
  std::string error;
  EXPECT_TRUE(extract_zip_to_directory(package, folder.file("stage"), &error)) << error;
  EXPECT_EQ(test::read_whole_file(folder.file("stage/lang/en.json")), "{}");
}

// The root must hold pelmo_rip_gui and pelmo_rip, either directly or inside one top-level folder;
// loose files beside that folder are allowed. In these cases the wrapper sentence is added only
// when the stage holds a folder.
TEST(PackageLayout, FlatOrSingleWrapperFolder) {
  const std::string wrapper_sentence =
      " Supported layout is either flat ZIP root or a single top-level wrapper folder containing "
      "those files.";
  struct Case {
    const char *name;
    std::vector<std::string> files;
    std::string root; // relative to the stage; "-" = refused
    std::string error;
  };
  const Case cases[] = {
      {"flat", {"pelmo_rip_gui", "pelmo_rip", "lang/en.json"}, ".", ""},
      {"wrapper with loose files", {"w/pelmo_rip_gui", "w/pelmo_rip", "readme.txt"}, "w", ""},
      {"two folders",
       {"a/pelmo_rip_gui", "a/pelmo_rip", "b/x"},
       "-",
       "Update package layout mismatch. Required files are missing: pelmo_rip_gui, pelmo_rip." +
           wrapper_sentence},
      {"wrapper lacks console program",
       {"w/pelmo_rip_gui"},
       "-",
       "Update package layout mismatch. Required files are missing: pelmo_rip_gui, pelmo_rip." +
           wrapper_sentence},
      {"no folder, no programs",
       {"readme.txt"},
       "-",
       "Update package layout mismatch. Required files are missing: pelmo_rip_gui, pelmo_rip."},
  };
  for (const Case &c : cases) {
    TempFolder folder;
    for (const std::string &file : c.files) {
      folder.write_file("stage/" + file, "x");
    }
    const std::string stage = folder.file("stage");
    std::string root;
    std::string error;
    const bool ok = resolve_package_payload_root(stage, root, &error);
    if (std::string(c.root) == "-") {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
    } else {
      ASSERT_TRUE(ok) << c.name << ": " << error;
      // "." means the stage itself; otherwise the root is the wrapper folder inside it.
      EXPECT_EQ(root, c.root == "." ? stage : stage + "/" + c.root) << c.name;
    }
  }
}

} // namespace
} // namespace pelmo
