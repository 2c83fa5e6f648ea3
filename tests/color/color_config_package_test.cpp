/*
 * Tests the two package formats of ColorConfigPackage: linearization packages (.pelmolin), which
 * hold the five channel curves, and color config packages (.pelmocolor), which also hold job
 * settings and embedded ICC profiles. PackageTest provides a temporary folder and a curved
 * RipSettings as the current settings that imports merge into. ColorConfigTest adds JobSettings
 * that point at two generated CMYK profiles in that folder. A test either exports the current
 * settings and imports the file back, or builds a JSON root with channels_with and
 * linearization_root and imports it. Each refusal is checked against its exact error text.
 */
#include "color/color_config_package.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "color/embedded_profiles.h"
#include "color/test_profiles.h"
#include "foundation/digest.h"
#include "settings/job_settings_override.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Differs from the defaults in three places. Channel 1 has a 256-entry table (entry i is 0.7·i +
// 0.1, so 0.1 at 0 and 178.6 at 255). Channel 4 has limit 254.5 and gamma 0.35 with no table. The
// output folder path is one that imports must keep from the current settings rather than take from
// a package.
RipSettings curved_settings() {
  RipSettings s;
  s.channels[1].lut.resize(256);
  for (std::size_t i = 0; i < 256; ++i) {
    s.channels[1].lut[i] = static_cast<float>(i) * 0.7F + 0.1F;
  }
  s.channels[4] = ChannelCurve{254.5F, 0.35F, {}};
  s.custom_output_folder_path = "/keep/me";
  return s;
}

// All five channels start valid (limit 200, gamma 1.5, null table), and only C is replaced. A test
// thus varies one entry, reads it back as channels[0], and its errors name channel C.
Json channels_with(const Json &c_entry) {
  Json channels = Json::object();
  for (const char *name : {"C", "M", "Y", "K", "W"}) {
    channels[name] = {{"limit", 200}, {"gamma", 1.5}, {"lut", nullptr}};
  }
  channels["C"] = c_entry;
  return channels;
}

// Carries the fields the import checks before it reads any channel: the linearization type, schema
// version 1 and a created_at string.
Json linearization_root(const Json &channels) {
  return {{"type", kLinearizationPackageType},
          {"schema_version", 1},
          {"created_at", "0"},
          {"linearization", {{"channels", channels}}}};
}

class PackageTest : public ::testing::Test {
protected:
  std::string write_json(const std::string &name, const Json &root) {
    return folder_.write_file(name, root.dump());
  }

  // Every call overwrites the same in.pelmolin, and current_ is the base whose values fill what
  // the file leaves out.
  bool import_lin(const Json &root, RipSettings &out, std::string &error) {
    return ColorConfigPackage::import_linearization(write_json("in.pelmolin", root), current_, out,
                                                    &error);
  }

  test::TempFolder folder_;
  RipSettings current_ = curved_settings();
};

TEST_F(PackageTest, LinearizationRoundTripsBitForBitInTheStoredFormat) {
  // Export writes the stored format, and import of that file must give back the same floats
  // exactly.
  const std::string path = folder_.file("out.pelmolin");
  std::string error;
  ASSERT_TRUE(ColorConfigPackage::export_linearization(path, current_, &error)) << error;
  const std::string text = test::read_whole_file(path);
  // The text begins with created_at at two-space indent, because the keys come out in alphabetical
  // order, and it has no final newline.
  EXPECT_EQ(text.rfind("{\n  \"created_at\": \"", 0), 0U);
  EXPECT_NE(text.back(), '\n');
  // Channels left at their defaults are written as limit 220 and gamma 1.2. The gamma is the float
  // 1.2 printed at double precision, which is what lets it read back to the same float.
  EXPECT_NE(text.find("\"limit\": 220.0,"), std::string::npos);
  EXPECT_NE(text.find("\"gamma\": 1.2000000476837158,"), std::string::npos);
  // The channel keys appear sorted as C, K, M, W, Y, not in the channel index order C, M, Y, K, W.
  EXPECT_LT(text.find("\"C\""), text.find("\"K\""));
  EXPECT_LT(text.find("\"K\""), text.find("\"M\""));
  EXPECT_LT(text.find("\"M\""), text.find("\"W\""));
  EXPECT_LT(text.find("\"W\""), text.find("\"Y\""));
  const Json root = Json::parse(text);
  EXPECT_TRUE(root["created_at"].is_string());
  EXPECT_EQ(root["created_at"].get<std::string>().find_first_not_of("0123456789"),
            std::string::npos);
  // A channel without a table stores null, not an empty array.
  EXPECT_TRUE(root["linearization"]["channels"]["C"]["lut"].is_null());

  // The base settings have a different folder path, so only the channels may come from the file.
  RipSettings other;
  other.custom_output_folder_path = "/other";
  RipSettings result;
  ASSERT_TRUE(ColorConfigPackage::import_linearization(path, other, result, &error)) << error;
  EXPECT_EQ(result.channels, current_.channels);
  EXPECT_EQ(result.custom_output_folder_path, "/other");
}

TEST_F(PackageTest, ImportReplacesTablesAndKeepsMissingLimitAndGamma) {
  // C gets only a gamma and M only a limit. Channel N and the root key extra are unknown and must
  // be ignored.
  Json channels = channels_with({{"gamma", 2}});
  channels["M"] = {{"limit", 100}};
  channels["N"] = "ignored sixth channel";
  Json root = linearization_root(channels);
  root["extra"] = true;
  RipSettings result;
  std::string error;
  ASSERT_TRUE(import_lin(root, result, error)) << error;
  // C's limit falls back to the base's 220. The table is empty because the entry has no lut key.
  EXPECT_EQ(result.channels[0], (ChannelCurve{220.0F, 2.0F, {}}));
  // The base had a 256-entry table on this channel, yet an entry without a lut key ends with none.
  EXPECT_EQ(result.channels[1], (ChannelCurve{100.0F, 1.2F, {}})); // its table is dropped
  EXPECT_EQ(result.custom_output_folder_path, "/keep/me");
}

// Values out of range are clamped, not refused. Limits go to 0..255 and gammas to 0.1..5. A limit
// of 1e-50, too small for a float, comes back as exactly 0. Table entries are clamped to 0..255,
// so -1 becomes 0 and 256.5 becomes 255.
TEST_F(PackageTest, ImportClampsLimitsGammasAndTables) {
  Json lut = Json::array();
  for (int i = 0; i < 256; ++i) {
    lut.push_back(i == 0 ? -1.0 : (i == 255 ? 256.5 : i));
  }
  const struct {
    Json entry;
    ChannelCurve expected;
  } cases[] = {
      {{{"limit", -20}, {"gamma", 0}}, {0.0F, 0.1F, {}}},
      {{{"limit", 300}, {"gamma", 9}}, {255.0F, 5.0F, {}}},
      {{{"limit", 1e-50}, {"gamma", 1}}, {0.0F, 1.0F, {}}},
  };
  for (const auto &c : cases) {
    RipSettings result;
    std::string error;
    ASSERT_TRUE(import_lin(linearization_root(channels_with(c.entry)), result, error)) << error;
    EXPECT_EQ(result.channels[0], c.expected) << c.entry.dump();
  }
  RipSettings result;
  std::string error;
  ASSERT_TRUE(import_lin(linearization_root(channels_with({{"lut", lut}})), result, error));
  ASSERT_EQ(result.channels[0].lut.size(), 256U);
  EXPECT_EQ(result.channels[0].lut[0], 0.0F);
  EXPECT_EQ(result.channels[0].lut[100], 100.0F);
  EXPECT_EQ(result.channels[0].lut[255], 255.0F);
}

TEST_F(PackageTest, ImportRefusesInvalidChannelEntries) {
  // short_lut is never filled, so it is an empty array. text_lut and huge_lut are spoiled only at
  // index 7.
  Json short_lut = Json::array();
  Json text_lut = Json::array();
  Json huge_lut = Json::array();
  for (int i = 0; i < 256; ++i) {
    text_lut.push_back(i == 7 ? Json("7") : Json(i));
    huge_lut.push_back(i == 7 ? Json(1e39) : Json(i));
  }
  // Clamping does not cover every bad value. A value of 1e39 lies beyond float range and -1e300
  // cannot become a float, so both are refused. An object in place of the table fails the size
  // check.
  const struct {
    Json entry;
    std::string error;
  } cases[] = {
      {5, "Channel entry is not an object."},
      {{{"limit", true}}, "Channel limit is not numeric."},
      {{{"gamma", "1"}}, "Channel gamma is not numeric."},
      {{{"limit", 1e39}}, "Channel limit/gamma contains invalid values."},
      {{{"gamma", -1e300}}, "Channel limit/gamma contains invalid values."},
      {{{"lut", short_lut}}, "Channel LUT must contain exactly 256 values."},
      {{{"lut", Json::object()}}, "Channel LUT must contain exactly 256 values."},
      {{{"lut", text_lut}}, "Channel LUT contains a non-numeric value."},
      {{{"lut", huge_lut}}, "Channel LUT contains an invalid value."},
  };
  for (const auto &c : cases) {
    RipSettings result;
    std::string error;
    // Each message is prefixed with the channel name, here C.
    EXPECT_FALSE(import_lin(linearization_root(channels_with(c.entry)), result, error));
    EXPECT_EQ(error, "Invalid channel C: " + c.error) << c.entry.dump();
  }
}

TEST_F(PackageTest, ImportRefusesBrokenPackages) {
  // Each case spoils one field of an otherwise valid root. Type 1 fails for not being a string,
  // and the color config type fails as the wrong kind.
  Json no_w = channels_with({{"limit", 1}});
  no_w.erase("W");
  Json no_version = linearization_root(channels_with({}));
  no_version.erase("schema_version");
  Json text_version = linearization_root(channels_with({}));
  text_version["schema_version"] = "1";
  Json version_two = linearization_root(channels_with({}));
  version_two["schema_version"] = 2;
  Json typed_type = linearization_root(channels_with({}));
  typed_type["type"] = 1;
  Json color_type = linearization_root(channels_with({}));
  color_type["type"] = kColorConfigPackageType;
  Json no_section = linearization_root(channels_with({}));
  no_section.erase("linearization");
  const struct {
    Json root;
    std::string error;
  } cases[] = {
      {linearization_root(no_w), "Linearization package is missing channel W."},
      {linearization_root(Json::array()), "Linearization package does not contain channels."},
      {Json::array(), "Package root is not an object."},
      {no_version, "Unsupported package schema version."},
      {text_version, "Unsupported package schema version."},
      {version_two, "Unsupported package schema version."},
      {typed_type, "Wrong package type."},
      {color_type, "Wrong package type."},
      {no_section, "Linearization file does not contain linearization data."},
  };
  for (const auto &c : cases) {
    RipSettings result;
    std::string error;
    EXPECT_FALSE(import_lin(c.root, result, error)) << c.root.dump();
    EXPECT_EQ(error, c.error);
  }
  // A missing file is refused with its own message before anything is parsed.
  RipSettings result;
  std::string error;
  EXPECT_FALSE(ColorConfigPackage::import_linearization(folder_.file("none.pelmolin"), current_,
                                                        result, &error));
  EXPECT_EQ(error, "Linearization file does not exist.");
  // The file is grown to one byte past the cap with zero bytes after the "{}". It cannot parse,
  // yet the size error is reported, so the size is checked before the content is read.
  const std::string big = folder_.write_file("big.pelmolin", "{}");
  fs::resize_file(big, kMaxLinearizationPackageBytes + 1);
  EXPECT_FALSE(ColorConfigPackage::import_linearization(big, current_, result, &error));
  EXPECT_EQ(error.rfind("File exceeds size cap (", 0), 0U) << error;
  // Text that is not JSON gives the parser's message after the fixed prefix.
  EXPECT_FALSE(ColorConfigPackage::import_linearization(folder_.write_file("x.pelmolin", "{,}"),
                                                        current_, result, &error));
  EXPECT_EQ(error.rfind("Cannot parse JSON: ", 0), 0U) << error;
}

// Adds job settings that export embeds, so round trips also cover the profiles and the job
// section.
class ColorConfigTest : public PackageTest {
protected:
  void SetUp() override {
    // Job settings start from the defaults passed through apply_job_settings_override with no
    // override, the same normalising step the round-trip test applies to its expected value. Both
    // profiles use the same generated CMYK bytes. One of them has a space in its file name.
    job_ = apply_job_settings_override(JobSettings{}, std::nullopt);
    job_.sheet_width_in = 30.5F;
    job_.icc.enabled = true;
    job_.icc.input_cmyk_profile = folder_.write_file("src/Press CMYK.icc", cmyk_bytes_);
    job_.icc.output_profile = folder_.write_file("src/printer.icc", cmyk_bytes_);
    job_.icc.intent = 0;
  }

  // Imports on top of default settings and writes the embedded profiles under folder_/imported, so
  // a test can check that folder's absence.
  bool import_color(const std::string &path, RipSettings &rip, JobSettings &job,
                    ColorConfigImportReport *report, std::string &error) {
    return ColorConfigPackage::import_color_config(
        path, RipSettings{}, JobSettings{}, folder_.file("imported"), rip, job, report, &error);
  }

  std::string cmyk_bytes_ = test::make_cmyk_profile_bytes();
  JobSettings job_;
};

TEST_F(ColorConfigTest, RoundTripsWithEmbeddedProfilesLandingInThePackageFolder) {
  const std::string path = folder_.file("setup.pelmocolor");
  std::string error;
  ASSERT_TRUE(ColorConfigPackage::export_color_config(path, current_, job_, &error)) << error;
  const std::string text = test::read_whole_file(path);
  const std::size_t created = text.find("\n  \"created_at\"");
  const std::size_t job = text.find("\n  \"job_settings\"");
  const std::size_t lin = text.find("\n  \"linearization\"");
  const std::size_t profiles = text.find("\n  \"profiles\"");
  const std::size_t version = text.find("\n  \"schema_version\"");
  const std::size_t type = text.find("\n  \"type\"");
  // The top-level keys are also written in alphabetical order.
  EXPECT_TRUE(created < job && job < lin && lin < profiles && profiles < version && version < type);

  RipSettings rip;
  JobSettings imported;
  ColorConfigImportReport report;
  // The stale entry shows that a successful import replaces the list instead of appending to it.
  report.imported_profile_paths = {"stale"};
  ASSERT_TRUE(import_color(path, rip, imported, &report, error)) << error;
  // The profiles land in a folder named by the first 16 hex digits of the package text's SHA-256.
  // Each file is named by its ICC field and its original file name with the space turned into an
  // underscore, so "Press CMYK.icc" becomes input_cmyk_profile_Press_CMYK.icc.
  const fs::path tag_folder =
      fs::path(folder_.file("imported")) / sha256_digest(text).substr(0, 16);
  const std::string cmyk_copy = (tag_folder / "input_cmyk_profile_Press_CMYK.icc").string();
  const std::string out_copy = (tag_folder / "output_profile_printer.icc").string();
  EXPECT_EQ(report.imported_profile_paths, (std::vector<std::string>{cmyk_copy, out_copy}));
  // Packages carry no signature, so the report always states that authenticity is unverified.
  EXPECT_FALSE(report.authenticity_verified);
  EXPECT_EQ(report.authenticity_warning, "Package authenticity was not verified; .pelmocolor "
                                         "files are unsigned user-supplied packages.");
  EXPECT_EQ(test::read_whole_file(cmyk_copy), cmyk_bytes_);
  EXPECT_EQ(rip.channels, current_.channels);

  // The imported job settings equal the exported ones after normalisation, except that the profile
  // paths point at the new copies.
  JobSettings expected = apply_job_settings_override(job_, std::nullopt);
  expected.icc.input_cmyk_profile = cmyk_copy;
  expected.icc.output_profile = out_copy;
  EXPECT_EQ(imported, expected);
}

TEST_F(ColorConfigTest, ExportWritesNothingWhenAProfileCannotBeRead) {
  // An existing package file must survive a failed export.
  const std::string path = folder_.write_file("setup.pelmocolor", "previous");
  job_.icc.input_rgb_profile = folder_.file("gone.icc");
  std::string error;
  EXPECT_FALSE(ColorConfigPackage::export_color_config(path, current_, job_, &error));
  // The error names the ICC field and the missing path.
  EXPECT_EQ(error, "Cannot export ICC profile (input_rgb_profile): Profile file does not exist: " +
                       folder_.file("gone.icc"));
  EXPECT_EQ(test::read_whole_file(path), "previous");
  // A file that is no profile is not carried off either.
  job_.icc.input_rgb_profile = folder_.write_file("secret.txt", std::string(512, 's'));
  // A readable file that is no ICC profile is refused the same way, and nothing is written.
  EXPECT_FALSE(ColorConfigPackage::export_color_config(path, current_, job_, &error));
  EXPECT_EQ(test::read_whole_file(path), "previous");
}

TEST_F(ColorConfigTest, WithoutProfilesThePathsStayAsWrittenAndAreReported) {
  const std::string path = folder_.file("setup.pelmocolor");
  std::string error;
  ASSERT_TRUE(ColorConfigPackage::export_color_config(path, current_, job_, &error)) << error;
  Json root = Json::parse(test::read_whole_file(path));
  // Removing the profiles section and pointing the output profile elsewhere simulates a package
  // whose paths refer to another machine.
  root.erase("profiles");
  root["job_settings"]["icc"]["output_profile"] = "/far/away/out.icc";
  test::LogCapture log;
  RipSettings rip;
  JobSettings imported;
  ColorConfigImportReport report;
  ASSERT_TRUE(import_color(write_json("bare.pelmocolor", root), rip, imported, &report, error))
      << error;
  // Without embedded profiles nothing is copied, no imported folder is made, and every path stays
  // as written with a log line naming it.
  EXPECT_TRUE(report.imported_profile_paths.empty());
  EXPECT_FALSE(fs::exists(folder_.file("imported")));
  EXPECT_EQ(imported.icc.output_profile, "/far/away/out.icc");
  EXPECT_TRUE(
      log.contains("not embedded in the imported package; keeping path: /far/away/out.icc"));
  EXPECT_TRUE(log.contains(job_.icc.input_cmyk_profile));
}

TEST_F(ColorConfigTest, FailedImportsLeaveTheResultsUntouched) {
  const std::string path = folder_.file("setup.pelmocolor");
  std::string error;
  ASSERT_TRUE(ColorConfigPackage::export_color_config(path, current_, job_, &error)) << error;
  const Json good = Json::parse(test::read_whole_file(path));

  // Each variant spoils one part of a good export.
  Json mismatch = good;
  // A sha256 that does not match the embedded bytes must be refused.
  mismatch["profiles"]["output_profile"]["sha256"] = sha256_digest("other");
  Json no_job = good;
  no_job.erase("job_settings");
  Json lin_type = good;
  lin_type["type"] = kLinearizationPackageType;
  Json bad_channel = good;
  bad_channel["linearization"]["channels"]["K"]["gamma"] = nullptr;
  // A blob that is no profile, with its true hash: export would never have embedded it.
  Json not_profile = good;
  // The 70,000-byte blob has a matching hash, so only the profile check can refuse it. Its error
  // names the original file name printer.icc.
  const std::string blob(70'000, 'z');
  not_profile["profiles"]["output_profile"]["sha256"] = sha256_digest(blob);
  not_profile["profiles"]["output_profile"]["bytes_base64"] = encode_base64(blob);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {write_json("mismatch.pelmocolor", mismatch),
       "Embedded ICC profile hash mismatch: output_profile"},
      {write_json("not_profile.pelmocolor", not_profile),
       "Cannot import ICC profile (output_profile): Profile file is not an ICC profile: "
       "printer.icc"},
      {write_json("no_job.pelmocolor", no_job),
       "Color config package is missing required sections."},
      {write_json("lin.pelmocolor", lin_type), "Wrong package type."},
      {write_json("bad.pelmocolor", bad_channel),
       "Invalid channel K: Channel gamma is not numeric."},
      {folder_.write_file("text.pelmocolor", "{\"type\": 1} trailing"),
       "Cannot parse color config JSON."},
      {folder_.file("missing.pelmocolor"), "Color config file does not exist."},
  };
  for (const auto &c : cases) {
    // The outputs start equal to known values and the report holds a stale entry. After every
    // failure the outputs must be unchanged, the list must be empty and no profile folder may be
    // left behind.
    RipSettings rip = current_;
    JobSettings imported = job_;
    ColorConfigImportReport report;
    report.imported_profile_paths = {"stale"};
    EXPECT_FALSE(import_color(c.path, rip, imported, &report, error)) << c.path;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(rip, current_);
    EXPECT_EQ(imported, job_);
    EXPECT_TRUE(report.imported_profile_paths.empty());
    EXPECT_FALSE(fs::exists(folder_.file("imported"))) << c.path;
  }
  // A linearization package is the wrong type for this import, and the reverse.
  const std::string lin = folder_.file("lin.pelmolin");
  // Export succeeds here, so the only fault is the package type.
  ASSERT_TRUE(ColorConfigPackage::export_linearization(lin, current_, &error));
  RipSettings rip;
  JobSettings imported;
  // A null report is accepted.
  EXPECT_FALSE(import_color(lin, rip, imported, nullptr, error));
  EXPECT_EQ(error, "Wrong package type.");
  EXPECT_FALSE(ColorConfigPackage::import_linearization(path, current_, rip, &error));
  EXPECT_EQ(error, "Wrong package type.");
}

TEST_F(ColorConfigTest, RefusesPackagesAboveTheCapUnread) {
  const std::string big = folder_.write_file("big.pelmocolor", "{}");
  // The cap is 100663296 bytes (96 × 1048576), and the message shows both sizes for a file one
  // byte over.
  fs::resize_file(big, kMaxColorConfigPackageBytes + 1);
  RipSettings rip;
  JobSettings imported;
  std::string error;
  EXPECT_FALSE(import_color(big, rip, imported, nullptr, error));
  EXPECT_EQ(error.rfind("File exceeds size cap (100663297 bytes > 100663296)", 0), 0U) << error;
}

TEST_F(ColorConfigTest, DefaultImportWritesUnderTheSettingsFolder) {
  // ScopedSettingsHome redirects the settings folder, so the default profile folder lies inside
  // the test's own space.
  test::ScopedSettingsHome home;
  const std::string path = folder_.file("setup.pelmocolor");
  std::string error;
  ASSERT_TRUE(ColorConfigPackage::export_color_config(path, current_, job_, &error)) << error;
  RipSettings rip;
  JobSettings imported;
  ASSERT_TRUE(ColorConfigPackage::import_color_config_default(path, RipSettings{}, JobSettings{},
                                                              rip, imported, nullptr, &error))
      << error;
  // The default import copies profiles under default_imported_profiles_folder(), and the new path
  // is a real file.
  EXPECT_EQ(imported.icc.output_profile.rfind(default_imported_profiles_folder(), 0), 0U);
  EXPECT_TRUE(fs::is_regular_file(imported.icc.output_profile));
}

} // namespace
} // namespace pelmo
