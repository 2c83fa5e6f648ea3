/*
 * Tests output path planning. A single-file job gets a device file path and a sheet job gets a
 * base path, placed beside the source or in an enabled custom folder. The name comes from a
 * sanitised base name or from the source stem, and the print head picks the extension. A sheet
 * base then expands to one file per sheet, with _S<n> suffixes replacing any trailing device
 * extension of the base. Failure cases check that planning returns false, empties the out path and
 * writes an error, and that folder validation gives the same verdict.
 */
#include "jobs/output_paths.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace pelmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds default job settings that differ only in print head, which is what decides between the
// .prt and .prn extensions in the cases below.
JobSettings head(PrintHead print_head) {
  JobSettings settings;
  settings.print_head = print_head;
  return settings;
}

// Turns the custom output folder on with the given path; an empty path is kept as is so the
// refusal test can reach the empty-path check.
RipSettings custom_folder(const std::string &path) {
  RipSettings settings;
  settings.custom_output_folder_enabled = true;
  settings.custom_output_folder_path = path;
  return settings;
}

TEST(OutputPaths, PlansBesideTheSourceWithSanitisedNameAndHeadExtension) {
  const test::TempFolder temp;
  const std::string art = temp.file("art");
  // In each case, an empty base name falls back to the source stem. A source with no folder plans
  // into "./", and a stem that sanitises to nothing becomes job.
  const struct {
    std::string source;
    std::string base_name;
    PrintHead head;
    std::string file_path;
    std::string sheet_base;
  } cases[] = {
      {art + "/logo.png", "", PrintHead::i3200, art + "/logo.prt", art + "/logo"},
      {art + "/logo.png", "", PrintHead::i1600, art + "/logo.prn", art + "/logo"},
      {art + "/logo.png", "", PrintHead::xp600, art + "/logo.prt", art + "/logo"},
      {"logo.png", "", PrintHead::i3200, "./logo.prt", "./logo"},
      {art + "/logo.png", "my nest", PrintHead::i3200, art + "/my_nest.prt", art + "/my_nest"},
      {art + "/CON.png", "", PrintHead::i3200, art + "/CON_.prt", art + "/CON_"},
      {art + "/._..png", "", PrintHead::i3200, art + "/job.prt", art + "/job"},
      {art + "/.hidden", "", PrintHead::i3200, art + "/.hidden.prt", art + "/.hidden"},
  };
  // Default rip settings leave the custom folder off, so every case plans beside its own source.
  const RipSettings beside;
  for (const auto &c : cases) {
    // Starting from "stale" shows the call replaces the out path rather than appending to it.
    std::string path = "stale";
    std::string error;
    ASSERT_TRUE(plan_file_output_path(c.source, c.base_name, beside, head(c.head), path, error))
        << c.source;
    EXPECT_EQ(path, c.file_path);
    // The sheet base reuses the same sanitised name without any extension; the per-sheet extension
    // is added when sheet file names are expanded.
    ASSERT_TRUE(plan_sheet_output_path(c.source, c.base_name, beside, path, error));
    EXPECT_EQ(path, c.sheet_base);
    EXPECT_TRUE(error.empty());
  }
}

TEST(OutputPaths, PlansIntoTheCustomFolderCreatingItOnDemand) {
  const test::TempFolder temp;
  // Two nested levels that do not exist yet, so the test proves the planner creates the whole
  // chain, checked by is_directory below.
  const std::string folder = temp.file("out/deeper");
  const std::string source = temp.file("art/logo.png");
  std::string path;
  std::string error;
  ASSERT_TRUE(
      plan_file_output_path(source, "", custom_folder(folder), head(PrintHead::i3200), path, error))
      << error;
  EXPECT_EQ(path, folder + "/logo.prt");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The base name "nest 1" has its space replaced, giving nest_1 inside the same custom folder.
  ASSERT_TRUE(plan_sheet_output_path(source, "nest 1", custom_folder(folder), path, error));
  EXPECT_EQ(path, folder + "/nest_1");
}

TEST(OutputPaths, RefusesUnusableCustomFolders) {
  const test::TempFolder temp;
  const std::string file = temp.write_file("plain.txt", "x");
  const std::string source = temp.file("art/logo.png");
  // Each unusable folder is matched only on the start of its error, because the creation failure
  // appends the file system's own message after the colon.
  const struct {
    std::string folder;
    std::string error_start;
  } cases[] = {
      {"", "Custom output folder is enabled, but path is empty."},
      {file, "Custom output folder path is not a directory."},
      {file + "/sub", "Cannot create custom output folder: "},
      {temp.file("\xff\xfe"), "Custom output folder path is invalid"},
  };
  for (const auto &c : cases) {
    std::string path = "stale";
    std::string error;
    // A failed plan must return false and leave the out path empty even though it started as
    // "stale".
    EXPECT_FALSE(plan_file_output_path(source, "", custom_folder(c.folder), head(PrintHead::i3200),
                                       path, error));
    EXPECT_THAT(error, StartsWith(c.error_start)) << c.folder;
    EXPECT_TRUE(path.empty());
    std::filesystem::path out;
    // The validator alone rejects the same folders, so a caller that only checks the folder
    // reaches the same verdict as the planner.
    EXPECT_FALSE(validate_custom_output_folder(source, custom_folder(c.folder), out));
  }
}

TEST(OutputPaths, SanitisesNamesForWindowsFileSystems) {
  // Blank names, and names left with nothing after trimming, become job. Forbidden characters and
  // control bytes become underscores. Reserved device names in any case, with or without an
  // extension, gain a trailing underscore; COM0 and longer words such as console do not. Trailing
  // dots and spaces are dropped, and bytes above ASCII pass through unchanged.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "job"},
      {"  ", "job"},
      {"my file:2?", "my_file_2_"},
      {"._.", "job"},
      {"CON", "CON_"},
      {"lpt1.backup", "lpt1.backup_"},
      {"com0", "com0"},
      {"COM9", "COM9_"},
      {"nul.txt", "nul.txt_"},
      {"console", "console"},
      {"a\x01"
       "b\x7f",
       "a_b_"},
      {"x<>|\"*/\\", "x_______"},
      {"name. . ", "name"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a .", "a"},
      {"tail?", "tail_"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sanitize_output_base_name(c.in), c.out) << c.in;
  }
}

TEST(OutputPaths, SourceStemFallsBackToFileNameThenJob) {
  // Only the last extension is removed, a leading-dot name or .. is kept whole, and a path ending
  // in a separator or an empty path gives job.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/a/b.tar.gz", "b.tar"},
      {"/a/.hidden", ".hidden"},
      {"/a/..", ".."},
      {"/a/", "job"},
      {"", "job"},
      {"plain", "plain"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(source_file_stem(c.in), c.out) << c.in;
  }
}

// One sheet uses the base alone; several sheets append _S1, _S2 and so on, counting from one. A
// trailing .prt or .prn on the base, in any case, is replaced, while any other extension is kept.
// Zero sheets give no paths at all.
TEST(SheetOutputFiles, NameOneFilePerSheetWithoutADeviceExtensionOfTheBase) {
  EXPECT_THAT(sheet_output_file_paths("/out/nest", 1, ".prt"), ElementsAre("/out/nest.prt"));
  EXPECT_THAT(sheet_output_file_paths("/out/job.PRT", 3, ".prn"),
              ElementsAre("/out/job_S1.prn", "/out/job_S2.prn", "/out/job_S3.prn"));
  EXPECT_THAT(sheet_output_file_paths("/out/a.b", 2, ".prt"),
              ElementsAre("/out/a.b_S1.prt", "/out/a.b_S2.prt"));
  EXPECT_THAT(sheet_output_file_paths("/out/x.prn", 1, ".prt"), ElementsAre("/out/x.prt"));
  EXPECT_THAT(sheet_output_file_paths("/out/nest", 0, ".prt"), IsEmpty());
  // This variant takes the extension from the head rather than as an argument: .prn for i1600,
  // replacing the .prt of the base.
  EXPECT_THAT(plan_sheet_output_paths("/out/job.prt", 2, head(PrintHead::i1600)),
              ElementsAre("/out/job_S1.prn", "/out/job_S2.prn"));
}

TEST(SheetOutputFiles, RecognisesDeviceExtensionsInAnyCase) {
  // Only a .prt or .prn suffix, in any case, after a non-empty stem counts; a bare extension name,
  // a later suffix or a trailing separator does not.
  const struct {
    std::string path;
    bool device;
  } cases[] = {
      {"a.prt", true},    {"/x/a.PrN", true}, {"a.prt.bak", false}, {".prt", false},
      {"/x/.prn", false}, {"a", false},       {"a.prx", false},     {"/x.prt/", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(has_device_file_extension(c.path), c.device) << c.path;
  }
}

} // namespace
} // namespace pelmo
