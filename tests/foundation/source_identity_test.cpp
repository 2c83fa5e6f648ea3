/*
 * Checks the content signature used to identify a source file. It is a 64-bit FNV-1a hash of the
 * size, the first 64 KiB and, for larger files, the last 64 KiB, printed as 16 hex digits. An
 * independent reference hash is compared against probe_source_signature, probe_source_metadata and
 * compute_content_signature, and the error texts for unusable paths are checked. The file also
 * covers path normalisation and SourcePlaces, which decides whether two texts name the same folder
 * and asks the system about each folder at most once.
 */
#include "foundation/source_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Reference FNV-1a with the system's seed, written independently of the implementation.
std::string reference_signature(const std::string &content) {
  std::uint64_t state = 0x14650FB0739D0383ULL;
  auto mix = [&state](unsigned char b) { state = (state ^ b) * 0x100000001B3ULL; };
  // The size is hashed first as eight bytes, lowest first, so equal bytes with different sizes
  // differ.
  const std::uint64_t size = content.size();
  for (int i = 0; i < 8; ++i) {
    mix(static_cast<unsigned char>((size >> (8 * i)) & 0xFF));
  }
  // The head is the whole content when the content is 64 KiB or less.
  const std::size_t head = std::min<std::size_t>(content.size(), 65536);
  for (std::size_t i = 0; i < head; ++i) {
    mix(static_cast<unsigned char>(content[i]));
  }
  if (content.size() > 65536) {
    // For 65537 bytes the tail starts at offset 1, so bytes 1 to 65535 are hashed twice, once in
    // the head and once in the tail.
    for (std::size_t i = content.size() - 65536; i < content.size(); ++i) {
      mix(static_cast<unsigned char>(content[i]));
    }
  }
  return format_content_signature(state);
}

std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Adding i / 251 breaks the 256-byte period of i * 31, so the head and tail blocks hold
    // different bytes.
    s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  }
  return s;
}

TEST(SourceIdentity, SignatureCoversSizeHeadAndTail) {
  test::TempFolder dir;
  // Empty, exactly one block, one past a block (overlapping head and tail), far larger.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string content = patterned(size);
    const std::string path = dir.write_file("f" + std::to_string(size) + ".bin", content);
    std::string signature;
    std::string error;
    ASSERT_TRUE(probe_source_signature(path, signature, &error)) << error;
    EXPECT_EQ(signature, reference_signature(content));
    // Always 16 characters, one hex digit per four bits of the 64-bit state.
    EXPECT_EQ(signature.size(), 16U);
    std::string same;
    ASSERT_TRUE(probe_source_metadata(path, same));
    EXPECT_EQ(same, signature);
  }
}

TEST(SourceIdentity, SameBytesUnderTwoSizesDiffer) {
  test::TempFolder dir;
  const std::string path = dir.write_file("a.bin", "abc");
  std::string a;
  std::string b;
  ASSERT_TRUE(compute_content_signature(path, 3, a));
  // A size larger than the file still succeeds, and the size alone changes the signature.
  ASSERT_TRUE(compute_content_signature(path, 4, b));
  EXPECT_NE(a, b);
}

TEST(SourceIdentity, MiddleChangeOfLargeFileIsNotSeen) {
  test::TempFolder dir;
  std::string content = patterned(200000);
  const std::string path = dir.write_file("big.bin", content);
  std::string before;
  ASSERT_TRUE(probe_source_signature(path, before));
  // Offset 100000 lies past the 65536-byte head and before the tail, which starts at 200000 -
  // 65536 = 134464, so the change is not seen.
  content[100000] = static_cast<char>(content[100000] + 1);
  dir.write_file("big.bin", content);
  std::string after;
  ASSERT_TRUE(probe_source_signature(path, after));
  EXPECT_EQ(before, after);
  // Offset 10 is inside the head, so this change alters the signature.
  content[10] = static_cast<char>(content[10] + 1);
  dir.write_file("big.bin", content);
  ASSERT_TRUE(probe_source_signature(path, after));
  EXPECT_NE(before, after);
}

TEST(SourceIdentity, FailuresReportTheirTexts) {
  test::TempFolder dir;
  std::filesystem::create_directories(dir.path() / "folder.png");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "Source path is empty."},
      {dir.file("missing.png"), "Source path does not exist."},
      {dir.file("missing/below.png"), "Source path does not exist."},
      {dir.file("folder.png"), "Cannot open file for content signature."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // A stale value shows that failure clears the output instead of leaving old data.
    std::string signature = "stale";
    std::string error;
    EXPECT_FALSE(probe_source_signature(c.path, signature, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(signature.empty());
  }
  std::string signature;
  // The error pointer may be null; failure is still reported through the return value.
  EXPECT_FALSE(probe_source_signature(dir.file("missing.png"), signature, nullptr));
  // A file that opens but cannot be read (the unmapped first page of this process) fails
  // rather than hashing only its size.
  std::string error;
  EXPECT_FALSE(compute_content_signature("/proc/self/mem", 100, signature, &error));
  EXPECT_EQ(error, "Content signature read failed.");
  EXPECT_TRUE(signature.empty());
}

TEST(SourceIdentity, FormatsAndNormalizes) {
  EXPECT_EQ(format_content_signature(0), "0000000000000000");
  // Lowercase hex, zero-padded to 16 digits.
  EXPECT_EQ(format_content_signature(0xABCDEF0123456789ULL), "abcdef0123456789");
  EXPECT_EQ(normalize_source_path("/a/./b/../c//d.png"), "/a/c/d.png");
  const std::string relative = normalize_source_path("x/../y.png");
  // A relative path is resolved against the current folder before dots are removed.
  EXPECT_EQ(relative, (std::filesystem::current_path() / "y.png").string());
}

// One folder by every name of it; a folder that cannot be looked at (gone, or named with a NUL
// that would cut its path short) is told only by the same text.
TEST(SourcePlaces, KnowsAFolderByEveryNameOfIt) {
  test::TempFolder dir;
  const std::string real = dir.file("real");
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, dir.file("link"));
  std::filesystem::create_directory_symlink(dir.path(), dir.file("above"));
  struct Case {
    const char *name;
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"a link", real, dir.file("link"), true},
      {"a link above and a link", dir.file("above") + "/real", dir.file("link"), true},
      {"the folder above", real, dir.path().string(), false},
      {"a folder that is gone, by the same text", dir.file("gone"), dir.file("gone"), true},
      {"a folder that is gone", dir.file("gone"), real, false},
      {"a NUL", real + std::string("\0/sub", 5), real, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SourcePlaces places;
    EXPECT_EQ(places.same_folder(c.a, c.b), c.same);
  }
}

// The system is asked about a folder once, and never about one whose text alone tells.
TEST(SourcePlaces, AsksAboutEachFolderOnceAndNoneThatItsTextTells) {
  std::vector<std::string> asked;
  // The injected lookup records each query and gives every folder except /share/gone the same
  // identity, so /watch and /link count as one folder.
  SourcePlaces places([&](const std::string &folder) -> std::optional<FolderIdentity> {
    asked.push_back(folder);
    return FolderIdentity{1, folder == "/share/gone" ? 2U : 3U};
  });
  EXPECT_TRUE(places.same_folder("/watch", "/watch"));
  // Identical texts are judged equal without a lookup.
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(places.same_folder("/watch", "/link"));
  EXPECT_FALSE(places.same_folder("/share/gone", "/watch"));
  // /watch was asked about only once although it was compared three times, so answers are kept per
  // folder.
  EXPECT_EQ(asked, (std::vector<std::string>{"/watch", "/link", "/share/gone"}));
}

} // namespace
} // namespace pelmo
