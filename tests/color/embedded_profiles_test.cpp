/*
 * Checks how ICC profiles are embedded into a package's JSON and restored as files. Export reads
 * each profile path set in IccSettings and checks that the file exists, is at most 32 MiB and
 * carries the ICC signature. It then stores, under the role's key, the original path, a sanitized
 * file name, a SHA-256 digest and the bytes as base64. Import checks every entry in that order
 * before writing anything, then writes each profile into a per-tag folder and points the job's
 * settings at it. Exact error texts are pinned, and so is where the default import folder lies.
 */
#include "color/embedded_profiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "color/test_profiles.h"
#include "foundation/base64.h"
#include "foundation/digest.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The smallest bytes that pass for an ICC profile: a header with the file signature.
std::string fake_profile(char fill) {
  std::string bytes(128, fill);
  // The signature sits at byte offset 36 of a 128-byte header; these bytes pass both export and
  // import checks, as the successful imports below show.
  bytes.replace(36, 4, "acsp");
  return bytes;
}

std::string upper(std::string text) {
  for (char &c : text) {
    // Only ASCII letters change; it is used to show that import accepts a digest in upper-case
    // hex.
    c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

// Digest and payload come from the same bytes, so a test can break one field at a time; the fixed
// name "p.icc" is what import errors quote.
Json entry_for(const std::string &bytes) {
  return {{"file_name", "p.icc"},
          {"sha256", sha256_digest(bytes)},
          {"bytes_base64", base64_encode(bytes)}};
}

// Each unkept byte becomes one underscore, so "(v2)" gives "_v2_". Leading dots, underscores and
// dashes are cut, so "../../etc/passwd" keeps no separator and ends as one name. A name left empty
// falls back to "profile.icc".
TEST(SanitizeProfileFileName, KeepsSafeBytesAndCutsLeadingPunctuation) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"profile.icc", "profile.icc"},
      {"Studio CMYK (v2).icc", "Studio_CMYK__v2_.icc"},
      {"._-.", "profile.icc"},
      {"", "profile.icc"},
      {"\xD0\x9F\xD1\x80\xD0\xBE.icc", "icc"},
      {"../../etc/passwd", "etc_passwd"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sanitize_profile_file_name(c.in), c.out) << c.in;
  }
}

// Gives each test a folder of its own to write profiles and imports into.
class EmbeddedProfilesTest : public ::testing::Test {
protected:
  test::TempFolder folder_;
};

// Export ignores icc.enabled; only roles with a path appear, so two keys come back and
// input_cmyk_profile, left empty, is absent.
TEST_F(EmbeddedProfilesTest, ExportEmbedsEveryNamedProfileEvenWithConversionOff) {
  IccSettings icc;
  icc.enabled = false;
  const std::string cmyk = test::make_cmyk_profile_bytes();
  icc.output_profile = folder_.write_file("My Printer.icc", cmyk);
  icc.input_rgb_profile = folder_.write_file("srgb.icc", test::make_srgb_profile_bytes());
  std::string error;
  const Json profiles = export_embedded_profiles(icc, &error);
  // Failure is signalled by a null result with the reason in error, so an object means success.
  ASSERT_TRUE(profiles.is_object()) << error;
  EXPECT_EQ(profiles.size(), 2U);
  EXPECT_FALSE(profiles.contains("input_cmyk_profile"));
  const Json &out = profiles["output_profile"];
  EXPECT_EQ(out["original_path"], icc.output_profile);
  // The name is sanitized ("My Printer.icc" to "My_Printer.icc") while original_path keeps the
  // path as given.
  EXPECT_EQ(out["file_name"], "My_Printer.icc");
  EXPECT_EQ(out["sha256"], sha256_digest(cmyk));
  std::string decoded;
  ASSERT_TRUE(base64_decode_strict(out["bytes_base64"].get<std::string>(), decoded));
  EXPECT_EQ(decoded, cmyk);
  // With no path set the result is an empty object, not null, so "nothing to embed" is not an
  // error.
  EXPECT_EQ(export_embedded_profiles(IccSettings{}, &error), Json::object());
}

// Checks run in order: existence, size, signature. A path ending in "/" names a folder and is
// reported as not existing. The 4-byte "acsp" file is too short to hold the signature at its
// offset.
TEST_F(EmbeddedProfilesTest, ExportRefusesWhatIsNoReadableProfile) {
  const std::string not_icc = folder_.write_file("notes.txt", std::string(4096, 'x'));
  const std::string tiny = folder_.write_file("tiny.icc", "acsp");
  const std::string empty = folder_.write_file("empty.icc", "");
  const std::string big = folder_.write_file("big.icc", fake_profile('b'));
  // One byte over 32 MiB; the header is valid, so only the size check can refuse it.
  fs::resize_file(big, 33'554'433);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {folder_.file("missing.icc"), "Profile file does not exist: " + folder_.file("missing.icc")},
      {folder_.path().string() + "/",
       "Profile file does not exist: " + folder_.path().string() + "/"},
      {big, "Profile file is too large: " + big},
      {not_icc, "Profile file is not an ICC profile: " + not_icc},
      {tiny, "Profile file is not an ICC profile: " + tiny},
      {empty, "Profile file is not an ICC profile: " + empty},
  };
  for (const auto &c : cases) {
    IccSettings icc;
    icc.input_cmyk_profile = c.path;
    std::string error;
    EXPECT_TRUE(export_embedded_profiles(icc, &error).is_null()) << c.path;
    // Each message is prefixed with the role key whose path failed.
    EXPECT_EQ(error, "Cannot export ICC profile (input_cmyk_profile): " + c.reason);
  }
}

// 33,554,432 = 32 × 1024 × 1024; the cap is inclusive for both read_profile_bytes and export.
TEST_F(EmbeddedProfilesTest, ReadsAProfileOfExactly32MiB) {
  const std::string path = folder_.write_file("at_cap.icc", fake_profile('a'));
  fs::resize_file(path, 33'554'432);
  std::string bytes;
  std::string error;
  ASSERT_TRUE(read_profile_bytes(path, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), 33'554'432U);
  IccSettings icc;
  icc.output_profile = path;
  EXPECT_TRUE(export_embedded_profiles(icc, &error).is_object());
}

// Keys that name no role, here "unknown_role" with a number, are skipped. The file name is the
// role, an underscore and the sanitized file_name, inside the tag's folder. Roles absent from the
// JSON keep their old paths.
TEST_F(EmbeddedProfilesTest, ImportWritesOneFilePerRoleIntoThePackageFolder) {
  const std::string rgb = fake_profile('r');
  JobSettings job;
  job.icc.input_cmyk_profile = "/elsewhere/cmyk.icc";
  job.icc.output_profile = "/elsewhere/out.icc";
  Json profiles = {{"input_rgb_profile", entry_for(rgb)}, {"unknown_role", 5}};
  profiles["input_rgb_profile"]["file_name"] = "Studio CMYK.icc";
  std::vector<std::string> written;
  std::string error;
  ASSERT_TRUE(import_embedded_profiles(profiles, "0123456789abcdef", folder_.path().string(), job,
                                       &written, &error))
      << error;
  const std::string expected =
      (folder_.path() / "0123456789abcdef" / "input_rgb_profile_Studio_CMYK.icc").string();
  EXPECT_EQ(written, std::vector<std::string>{expected});
  EXPECT_EQ(job.icc.input_rgb_profile, expected);
  EXPECT_EQ(job.icc.input_cmyk_profile, "/elsewhere/cmyk.icc");
  EXPECT_EQ(job.icc.output_profile, "/elsewhere/out.icc");
  EXPECT_EQ(test::read_whole_file(expected), rgb);

  // Again: the same file, replaced whole; another tag: a folder of its own.
  ASSERT_TRUE(import_embedded_profiles(profiles, "0123456789abcdef", folder_.path().string(), job,
                                       nullptr, &error));
  // An empty tag falls back to a folder named "package".
  ASSERT_TRUE(
      import_embedded_profiles(profiles, "", folder_.path().string(), job, nullptr, &error));
  EXPECT_TRUE(fs::exists(folder_.path() / "package" / "input_rgb_profile_Studio_CMYK.icc"));
  // Only the tag folder and "package" exist, so the repeated import reused its folder rather than
  // making another.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2);
}

// Without file_name the role doubles as the name, giving "output_profile_output_profile.icc". The
// upper-cased digest still matches, so hex case is ignored.
TEST_F(EmbeddedProfilesTest, ImportNamesMissingFileNamesByRole) {
  const std::string bytes = fake_profile('o');
  Json entry = entry_for(bytes);
  entry.erase("file_name");
  entry["sha256"] = upper(sha256_digest(bytes));
  JobSettings job;
  std::string error;
  ASSERT_TRUE(import_embedded_profiles({{"output_profile", entry}}, "t", folder_.path().string(),
                                       job, nullptr, &error))
      << error;
  EXPECT_EQ(job.icc.output_profile,
            (folder_.path() / "t" / "output_profile_output_profile.icc").string());
  EXPECT_EQ(test::read_whole_file(job.icc.output_profile), bytes);
}

// Checks run in this order: the entry's shape and member types, base64 decoding, sha256 presence
// and type, its form (one character short, one long, a non-hex character), the digest match, and
// last export's own profile checks. A broken input_cmyk_profile entry stops the whole import, with
// nothing written.
TEST_F(EmbeddedProfilesTest, ImportRefusesBrokenEntriesAndStopsAtTheFirst) {
  const std::string bytes = fake_profile('p');
  const std::string digest = sha256_digest(bytes);
  // Builds a good entry with one key replaced.
  const auto with = [&](const char *key, const Json &value) {
    Json e = entry_for(bytes);
    e[key] = value;
    return e;
  };
  Json no_hash = entry_for(bytes);
  no_hash.erase("sha256");
  Json no_payload = entry_for(bytes);
  no_payload.erase("bytes_base64");
  const struct {
    Json entry;
    std::string error;
  } cases[] = {
      {Json::array(), "Embedded ICC profile is malformed: input_cmyk_profile"},
      {no_payload, "Embedded ICC profile is malformed: input_cmyk_profile"},
      {with("bytes_base64", 12), "Embedded ICC profile is malformed: input_cmyk_profile"},
      {with("file_name", 12), "Embedded ICC profile is malformed: input_cmyk_profile"},
      {with("bytes_base64", "QUJ"),
       "Cannot decode embedded ICC profile input_cmyk_profile: Invalid base64 payload length."},
      {with("bytes_base64", "QQ==QUJD"), "Cannot decode embedded ICC profile input_cmyk_profile: "
                                         "Invalid base64 padding position."},
      {no_hash, "Embedded ICC profile is missing sha256: input_cmyk_profile"},
      {with("sha256", 7), "Embedded ICC profile is missing sha256: input_cmyk_profile"},
      {with("sha256", digest.substr(1)),
       "Embedded ICC profile has invalid sha256: input_cmyk_profile"},
      {with("sha256", digest + "0"), "Embedded ICC profile has invalid sha256: input_cmyk_profile"},
      {with("sha256", "g" + digest.substr(1)),
       "Embedded ICC profile has invalid sha256: input_cmyk_profile"},
      {with("sha256", sha256_digest("other")),
       "Embedded ICC profile hash mismatch: input_cmyk_profile"},
      // What export refuses to embed, in export's words.
      {entry_for(""), "Cannot import ICC profile (input_cmyk_profile): Profile file is not an ICC "
                      "profile: p.icc"},
      {entry_for(std::string(4096, 'x')), "Cannot import ICC profile (input_cmyk_profile): "
                                          "Profile file is not an ICC profile: p.icc"},
  };
  // Every case is placed between two good entries, and none of them may be written or set in the
  // job.
  for (const auto &c : cases) {
    JobSettings job;
    std::vector<std::string> written;
    std::string error;
    const Json profiles = {{"input_rgb_profile", entry_for(bytes)},
                           {"input_cmyk_profile", c.entry},
                           {"output_profile", entry_for(bytes)}};
    EXPECT_FALSE(
        import_embedded_profiles(profiles, "tag", folder_.path().string(), job, &written, &error));
    EXPECT_EQ(error, c.error);
    // Not even the input RGB profile before it.
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(fs::exists(folder_.path() / "tag"));
    EXPECT_TRUE(job.icc.input_rgb_profile.empty());
  }
  JobSettings job;
  // Profiles that are not an object import nothing and succeed, with null written and error
  // pointers allowed.
  EXPECT_TRUE(import_embedded_profiles(Json::array(), "tag", folder_.path().string(), job, nullptr,
                                       nullptr));
}

// The largest profile export embeds is 32 MiB; one byte more is refused from the length of its
// text, before it is decoded, and nothing is written.
TEST_F(EmbeddedProfilesTest, ImportTakesAtMost32MiBAsExportDoes) {
  // Exactly 32 MiB imports and is written at full size.
  std::string largest = fake_profile('l');
  largest.resize(33'554'432, 'l');
  JobSettings job;
  std::string error;
  ASSERT_TRUE(import_embedded_profiles({{"output_profile", entry_for(largest)}}, "big",
                                       folder_.path().string(), job, nullptr, &error))
      << error;
  EXPECT_EQ(fs::file_size(job.icc.output_profile), largest.size());

  // Both 33,554,432 and 33,554,433 bytes encode to 44,739,244 characters: the first ends in one
  // "=", the second needs none. A length check on the text must count padding: 3 × 11,184,811 − 1
  // = 33,554,432 passes, 3 × 11,184,811 − 0 = 33,554,433 does not.
  largest.push_back('l');
  Json entry = entry_for(largest);
  // Blanks in the text do not count.
  entry["bytes_base64"] = " " + entry["bytes_base64"].get<std::string>() + "\n";
  std::vector<std::string> written;
  JobSettings refused;
  EXPECT_FALSE(import_embedded_profiles({{"output_profile", entry}}, "bigger",
                                        folder_.path().string(), refused, &written, &error));
  // The refusal reuses export's size message, naming the entry's file_name.
  EXPECT_EQ(error, "Cannot import ICC profile (output_profile): Profile file is too large: p.icc");
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(fs::exists(folder_.path() / "bigger"));
  EXPECT_TRUE(refused.icc.output_profile.empty());
}

TEST_F(EmbeddedProfilesTest, ImportReportsAFolderThatCannotBeWritten) {
  // A regular file takes the place the tag folder needs, so creating the folder fails.
  folder_.write_file("blocked", "a file where the package folder must go");
  JobSettings job;
  std::string error;
  EXPECT_FALSE(import_embedded_profiles({{"output_profile", entry_for(fake_profile('o'))}},
                                        "blocked", folder_.path().string(), job, nullptr, &error));
  // Only the prefix is pinned, as the rest comes from the filesystem's message.
  EXPECT_EQ(error.rfind("Cannot write imported ICC profile: ", 0), 0U) << error;
  EXPECT_TRUE(job.icc.output_profile.empty());
}

// The default folder is "profiles/imported" under the settings folder that ScopedSettingsHome
// provides.
TEST(DefaultImportedProfilesFolder, LiesBesideTheSettingsFile) {
  test::ScopedSettingsHome home;
  EXPECT_EQ(default_imported_profiles_folder(),
            (fs::path(home.settings_dir()) / "profiles" / "imported").string());
}

// The import fell back to "profiles/imported" below whatever folder the program ran in.
TEST(DefaultImportedProfilesFolder, AnUnknownSettingsFolderRefusesTheImport) {
  test::ScopedSettingsHome home;
  test::TempFolder dir;
  // With XDG_CONFIG_HOME set to this path the settings folder cannot be found, so the default
  // folder comes back empty.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.file("bad\xFF"));
  EXPECT_EQ(default_imported_profiles_folder(), "");
  JobSettings job;
  std::string error;
  EXPECT_FALSE(import_embedded_profiles({{"output_profile", entry_for(fake_profile('o'))}}, "tag",
                                        "", job, nullptr, &error));
  EXPECT_EQ(error, "Cannot write imported ICC profile: the settings folder is unknown.");
  EXPECT_TRUE(job.icc.output_profile.empty());
  EXPECT_FALSE(fs::exists("profiles"));
}

} // namespace
} // namespace pelmo
