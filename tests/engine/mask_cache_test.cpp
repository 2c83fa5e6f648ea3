/*
 * Checks the mask cache that backs screening. It covers how MaskParams become a file name and
 * per-mask seeds, which parameters the constructor refuses, and how it generates, saves, loads and
 * validates cache files. A MaskCache constructor looks in its folders in order for a file named by
 * mask_cache_file_name. It takes that file when the header and CRC check out; otherwise it
 * generates masks with generate_void_and_cluster_mask and saves them, and the tests assert its log
 * lines at each step. The fixture's cache_file_bytes builds the expected file image. The prefetch
 * tests cover prefetch_mask_cache reading ahead and a later load taking that read only when the
 * file still looks unchanged; shared_mask_cache hands out one instance per parameter set.
 */
#include "engine/mask_cache.h"
#include "platform/file_system.h"

#include "mask_fixture.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::cache_file_bytes;
using test::put_u32;
using test::write_bytes;

// Small parameters: generation takes milliseconds.
MaskParams small_params() { return MaskParams{16, 8, 3, 1.5f, 5}; }

// Fills every mask byte with a fixed sequence so that a test can tell which file a load took. With
// salt 1 the bytes run 1, 8, 15, … and wrap modulo 256 (i = 37 gives 260, stored as 4). Two salts
// give different contents of the same size; for small_params that size is 16 × 8 × 3 = 384 bytes.
std::vector<std::uint8_t> pattern(const MaskParams &p, std::uint8_t salt) {
  std::vector<std::uint8_t> bytes(std::size_t{p.tile_w} * p.tile_h * p.n_masks);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + salt);
  }
  return bytes;
}

// Copies a span into a vector so that EXPECT_EQ can compare mask contents and print them on
// failure.
std::vector<std::uint8_t> as_vector(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

// The name records the format version, the tile size and the mask count, with sigma in a coarse
// form: 1.5 and 1.55 both give sg15. Two parameter sets can therefore share a file, and only the
// header tells them apart.
TEST(MaskCache, FileNameCarriesTheParameters) {
  struct Case {
    MaskParams params;
    const char *name;
  };
  const Case cases[] = {
      {MaskParams{}, "bnmask_v5_1024x1024_m6_sg15.bin"},
      {MaskParams{1024, 1024, 7, 1.5f, 5}, "bnmask_v5_1024x1024_m7_sg15.bin"},
      {MaskParams{1024, 1024, 6, 1.55f, 5}, "bnmask_v5_1024x1024_m6_sg15.bin"},
      {MaskParams{64, 32, 2, 0.2f, 12}, "bnmask_v12_64x32_m2_sg2.bin"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(mask_cache_file_name(c.params), c.name);
  }
}

TEST(MaskCache, SeedsMixTheTileSizeWithoutSignedOverflow) {
  // The expected seeds follow one shape: the square of the size as a wrapped signed 32-bit
  // product, sign-extended and multiplied by one constant; the size times a second constant; and a
  // third constant, all XORed. With size 1 each constant enters once.
  EXPECT_EQ(mask_seed(0), 0xdeadbeefcafebabeULL);
  EXPECT_EQ(mask_seed(1), 0x6c62272e07bb0142ULL ^ 0x9e3779b97f4a7c15ULL ^ 0xdeadbeefcafebabeULL);
  // 65536 * 65536 wraps to 0 as a signed 32-bit product.
  EXPECT_EQ(mask_seed(65536), (65536ULL * 0x9e3779b97f4a7c15ULL) ^ 0xdeadbeefcafebabeULL);
  // 46341^2 overflows to a negative product, sign-extended before the multiply.
  const auto sq = static_cast<std::uint64_t>(std::int64_t{-2147479015});
  // 46341² = 2,147,488,281 is 4,634 past INT32_MAX, so the wrapped product is 2,147,488,281 −
  // 4,294,967,296 = −2,147,479,015. The seed must come out as if that negative value were
  // sign-extended, while the computation itself avoids undefined overflow.
  EXPECT_EQ(mask_seed(46341), (sq * 0x6c62272e07bb0142ULL) ^ (46341ULL * 0x9e3779b97f4a7c15ULL) ^
                                  0xdeadbeefcafebabeULL);
}

// Pins fnv1a64 to fixed 64-bit results for an empty input, a single byte and a six-byte word, so
// any change to the hash shows up here.
TEST(MaskCache, FnvHashMatchesReferenceValues) {
  EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ULL);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(fnv1a64(a), 0xaf63dc4c8601ec8cULL);
  const std::uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(fnv1a64(foobar), 0x85944171f73967e8ULL);
}

TEST(MaskCache, RefusesInvalidParameters) {
  test::TempFolder dir;
  struct Case {
    MaskParams params;
    const char *message;
  };
  // Each dimension at 2^31 fails the range check. Three values just below 2^31 pass it, and their
  // product must then be judged too large instead of wrapping to a small size. A 1×1 tile passes
  // the size checks but is refused because it holds only one pixel. Sigma must be finite, above
  // zero and at most 64.
  const Case cases[] = {
      {{0, 8, 1, 1.5f, 5}, "MaskCache: tile_w/tile_h/n_masks must be > 0"},
      {{8, 8, 0, 1.5f, 5}, "MaskCache: tile_w/tile_h/n_masks must be > 0"},
      {{0x80000000u, 1, 1, 1.5f, 5}, "MaskCache: dimensions exceed supported range"},
      {{1, 1, 0x80000000u, 1.5f, 5}, "MaskCache: dimensions exceed supported range"},
      {{65536, 65536, 1, 1.5f, 5}, "MaskCache: requested cache is too large"},
      {{0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 1.5f, 5}, "MaskCache: requested cache is too large"},
      {{16384, 16384, 3, 1.5f, 5}, "MaskCache: requested cache is too large"},
      {{1, 1, 4, 1.5f, 5}, "MaskCache: tile must contain at least two pixels"},
      {{8, 8, 1, 0.0f, 5}, "MaskCache: sigma must be finite and within supported range"},
      {{8, 8, 1, -1.0f, 5}, "MaskCache: sigma must be finite and within supported range"},
      {{8, 8, 1, 64.01f, 5}, "MaskCache: sigma must be finite and within supported range"},
      {{8, 8, 1, std::numeric_limits<float>::infinity(), 5},
       "MaskCache: sigma must be finite and within supported range"},
      {{8, 8, 1, std::nanf(""), 5}, "MaskCache: sigma must be finite and within supported range"},
  };
  for (const auto &c : cases) {
    // The constructor runs inside the lambda so that the exception comes from construction itself,
    // and the message must match exactly.
    EXPECT_THAT([&] { MaskCache cache(c.params, dir.path().string()); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::StrEq(c.message)));
  }
  // A refused parameter set leaves nothing behind: no folder entry and no partial file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MaskCache, GeneratesSavesAndLoadsTheSameMasks) {
  test::TempFolder dir;
  const MaskParams params = small_params();
  const std::string file = dir.file(mask_cache_file_name(params));
  std::vector<std::uint8_t> generated;
  {
    test::LogCapture log;
    MaskCache cache(params, dir.path().string());
    EXPECT_TRUE(cache.ready());
    EXPECT_TRUE(log.contains("MaskCache: bn_cache NOT FOUND"));
    EXPECT_TRUE(log.contains("Generating 3 Blue Noise masks 16x8"));
    EXPECT_TRUE(log.contains("Generating mask 2/3 (sigma=1.5)..."));
    EXPECT_TRUE(log.contains("Mask 3/3 done."));
    EXPECT_TRUE(log.contains("MaskCache: all masks generated."));
    EXPECT_TRUE(log.contains("MaskCache: saved to " + file));
    generated = as_vector(cache.data());
  }
  // 16 × 8 pixels per mask times 3 masks, with the masks stored one after another.
  ASSERT_EQ(generated.size(), 16u * 8u * 3u);
  // Each mask is the generator's mask with that mask's seed.
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> one(128);
    generate_void_and_cluster_mask(one.data(), 16, 8, mask_seed(i), 1.5f);
    // Mask i takes bytes i·128 to i·128 + 127, and regenerating it alone with mask_seed(i) must
    // give the same bytes. Generation is therefore deterministic and independent of the other
    // masks.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), generated.begin() + i * 128));
  }

  const std::string bytes = test::read_whole_file(file);
  EXPECT_EQ(bytes, cache_file_bytes(params, generated));
  // The folder holds only the cache file, so saving leaves no temporary file beside it.
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string(), mask_cache_file_name(params));
  }

  test::LogCapture log;
  MaskCache again(params, dir.path().string());
  EXPECT_TRUE(log.contains("MaskCache: loaded from " + file));
  // The second construction reads the saved file and does no generation.
  EXPECT_FALSE(log.contains("Generating"));
  EXPECT_EQ(as_vector(again.data()), generated);
}

TEST(MaskCache, RejectsDamagedFilesAndRegenerates) {
  const MaskParams params = small_params();
  const std::string valid = cache_file_bytes(params, pattern(params, 1));
  MaskParams other_sigma = params;
  other_sigma.sigma = 1.55f; // same file name, other header
  struct Case {
    const char *what;
    std::string bytes;
    const char *line; // expected log line, or nullptr for none
  };
  std::vector<Case> cases;
  cases.push_back(
      {"wrong magic", "BMSX" + valid.substr(4), "MaskCache: params mismatch, regenerating."});
  std::string v4 = valid;
  // Writes 4 into the format-version word at byte offset 4, leaving the magic and everything else
  // as they were.
  put_u32(v4, 4, 4);
  cases.push_back({"format version 4", v4, "MaskCache: params mismatch, regenerating."});
  cases.push_back({"other sigma", cache_file_bytes(other_sigma, pattern(params, 1)),
                   "MaskCache: params mismatch, regenerating."});
  std::string other_version = valid;
  // Byte offset 24 holds the parameter version, which is the last MaskParams field; 6 differs from
  // small_params' 5.
  put_u32(other_version, 24, 6);
  cases.push_back({"other version", other_version, "MaskCache: params mismatch, regenerating."});
  cases.push_back(
      {"short header", valid.substr(0, 40), "MaskCache: params mismatch, regenerating."});
  // A file that ends inside the masks is treated as not found: no mismatch line is logged, only
  // the NOT FOUND line checked below.
  cases.push_back({"ends inside the masks", valid.substr(0, valid.size() - 1), nullptr});
  std::string flipped = valid;
  // Flips one bit in the mask area, so every header check passes and only the CRC catches it.
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
  cases.push_back({"changed mask byte", flipped, "MaskCache: CRC mismatch, regenerating."});

  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    const std::string file = dir.file(mask_cache_file_name(params));
    write_bytes(file, c.bytes);
    test::LogCapture log;
    MaskCache cache(params, dir.path().string());
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line));
    } else {
      EXPECT_FALSE(log.contains("mismatch"));
    }
    // Each rejected file also ends in the NOT FOUND line before generation starts.
    EXPECT_TRUE(log.contains("MaskCache: bn_cache NOT FOUND"));
    EXPECT_TRUE(cache.ready());
    // The generated masks differ from the stored pattern, which proves the damaged bytes were not
    // used.
    EXPECT_NE(as_vector(cache.data()), pattern(params, 1));
    // The damaged file has been replaced by a valid one.
    EXPECT_EQ(test::read_whole_file(file), cache_file_bytes(params, as_vector(cache.data())));
  }
}

TEST(MaskCache, LoadAcceptsAnyValidFileAndKeepsMasksOnFailure) {
  test::TempFolder dir;
  const MaskParams params = small_params();
  MaskCache cache(params, dir.path().string());
  const auto held = as_vector(cache.data());

  const std::string good = dir.file("good.bin");
  write_bytes(good, cache_file_bytes(params, pattern(params, 9)));
  const std::string bad = dir.file("bad.bin");
  write_bytes(bad, cache_file_bytes(params, pattern(params, 9)).substr(0, 70));

  EXPECT_FALSE(cache.load(dir.file("missing.bin")));
  // A missing file and a 70-byte truncation both make load return false. The masks already held
  // stay as they were.
  EXPECT_FALSE(cache.load(bad));
  EXPECT_EQ(as_vector(cache.data()), held);
  // load accepts any valid file path, not only the cache's own file name.
  EXPECT_TRUE(cache.load(good));
  EXPECT_EQ(as_vector(cache.data()), pattern(params, 9));
}

TEST(MaskCache, FailedSaveIsNotCritical) {
  test::TempFolder dir;
  // A regular file stands where the cache folder's parent should be, so creating the folder fails.
  const std::string blocker = dir.write_file("not_a_folder", "x");
  const std::string folder = blocker + "/bn_cache";
  test::LogCapture log;
  MaskCache cache(small_params(), folder);
  // The cache still works from generated masks; the failure only produces log lines.
  EXPECT_TRUE(cache.ready());
  EXPECT_EQ(cache.data().size(), 16u * 8u * 3u);
  EXPECT_TRUE(log.contains("MaskCache: cannot create cache dir " + folder + " ("));
  EXPECT_TRUE(log.contains("MaskCache: could not save to " + folder + "/" +
                           mask_cache_file_name(small_params())));
  EXPECT_TRUE(log.contains("MaskCache: could not save (not critical)"));
}

TEST(MaskCache, SaveRefusesADirectoryStandingAtTheTarget) {
  test::TempFolder dir;
  MaskCache cache(small_params(), dir.path().string());
  const std::string target = dir.file(mask_cache_file_name(small_params()));
  fs::remove(target);
  fs::create_directory(target);
  test::LogCapture log;
  // save returns false and leaves the directory in place instead of replacing it.
  EXPECT_FALSE(cache.save(dir.path().string()));
  EXPECT_TRUE(log.contains("MaskCache: could not save to " + target));
  EXPECT_TRUE(fs::is_directory(target));
  // No temporary file is left beside the target.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path())) {
    ++entries;
  }
  // The only entry is the blocking directory, so no temporary file survives the failed save.
  EXPECT_EQ(entries, 1u);
}

// Without an override the folder beside the program comes first, then the settings folder.
class MaskCacheFolders : public ::testing::Test {
protected:
  MaskCacheFolders() {
    // A version of our own keeps these files apart from any other cache beside the program.
    params_ = MaskParams{
        4, 2, 1, 1.5f, 900000 + static_cast<std::uint32_t>(platform::current_process_id() % 90000)};
    // The program folder is a bn_cache folder beside the running executable.
    program_file_ = (fs::path(platform::program_path()).parent_path() / "bn_cache" /
                     mask_cache_file_name(params_))
                        .string();
    settings_file_ = home_.settings_dir() + "/bn_cache/" + mask_cache_file_name(params_);
  }
  ~MaskCacheFolders() override {
    std::error_code ec;
    // The program-folder file lives outside any temporary folder, so it is removed here; the error
    // code keeps a missing file from throwing in the destructor.
    fs::remove(program_file_, ec);
  }

  test::ScopedSettingsHome home_;
  MaskParams params_;
  std::string program_file_;
  std::string settings_file_;
};

TEST_F(MaskCacheFolders, ProgramFolderComesFirst) {
  write_bytes(program_file_, cache_file_bytes(params_, pattern(params_, 1)));
  write_bytes(settings_file_, cache_file_bytes(params_, pattern(params_, 2)));
  MaskCache cache(params_);
  ASSERT_EQ(cache.folders().size(), 2u);
  EXPECT_EQ(cache.folders()[0], fs::path(program_file_).parent_path().string());
  EXPECT_EQ(fs::path(cache.folders()[1]), fs::path(settings_file_).parent_path());
  // Both folders hold valid files, and the masks carry pattern 1, which proves the program folder
  // was read first.
  EXPECT_EQ(as_vector(cache.data()), pattern(params_, 1));
}

TEST_F(MaskCacheFolders, SettingsFolderIsTriedBeforeGenerating) {
  std::string broken = cache_file_bytes(params_, pattern(params_, 1));
  // A wrong first magic byte makes the program-folder file fail its header check.
  broken[0] = 'X';
  write_bytes(program_file_, broken);
  write_bytes(settings_file_, cache_file_bytes(params_, pattern(params_, 2)));
  test::LogCapture log;
  MaskCache cache(params_);
  EXPECT_TRUE(log.contains("MaskCache: params mismatch, regenerating."));
  EXPECT_FALSE(log.contains("Generating"));
  // After the mismatch the settings file (pattern 2) is loaded, and no masks are generated.
  EXPECT_EQ(as_vector(cache.data()), pattern(params_, 2));
}

TEST(MaskCache, RelativeOverrideIsMadeAbsolute) {
  test::TempFolder dir;
  struct RestoreCwd {
    // Records the working directory so that the destructor restores it even when an assertion ends
    // the test early.
    fs::path previous = fs::current_path();
    ~RestoreCwd() { fs::current_path(previous); }
  } restore;
  fs::current_path(dir.path());
  MaskCache cache(small_params(), "rel/cache");
  // The relative override is resolved against the working directory at construction.
  EXPECT_EQ(cache.folders(), std::vector<std::string>{(dir.path() / "rel" / "cache").string()});
  // The generated masks were saved into the resolved folder.
  EXPECT_TRUE(fs::exists(dir.path() / "rel" / "cache" / mask_cache_file_name(small_params())));
}

// A prefetch is taken only when it read a valid file that is still there unchanged; otherwise the
// load runs and logs as it does without one.
struct LoadRun {
  std::vector<std::string> lines;
  std::vector<std::uint8_t> masks;
};

LoadRun construct_and_log(const MaskParams &params, const std::string &folder) {
  test::LogCapture log;
  MaskCache cache(params, folder);
  // Returns every log line of one construction together with the resulting masks, so a run with a
  // prefetch can be compared line for line with a run without one.
  return {log.messages(), as_vector(cache.data())};
}

// Rewrites a file in place and gives it back its modification time, so that only the content
// tells which bytes a load used.
void rewrite_keeping_time(const std::string &file, const std::string &bytes) {
  const auto modified = fs::last_write_time(file);
  write_bytes(file, bytes);
  // With the time restored, a check by modification time alone would see the file as unchanged.
  fs::last_write_time(file, modified);
}

TEST(MaskCache, PrefetchedFileIsTakenAsTheLoadWouldReadIt) {
  test::TempFolder dir;
  const std::string folder = dir.path().string();
  const MaskParams params = small_params();
  const std::string file = dir.file(mask_cache_file_name(params));
  const std::string valid = cache_file_bytes(params, pattern(params, 5));
  write_bytes(file, valid);
  const LoadRun plain = construct_and_log(params, folder);
  ASSERT_EQ(plain.lines, std::vector<std::string>{"MaskCache: loaded from " + file});

  // Other parameters with the same file name (the sigma is not in it) keep a prefetch of their own.
  MaskParams other_sigma = params;
  other_sigma.sigma = 1.55f;
  test::TempFolder elsewhere;
  // The other-sigma cache uses another folder, so its construction generates there and does not
  // touch the prefetched file.
  MaskCache other(other_sigma, elsewhere.path().string());
  prefetch_mask_cache(params, folder);
  // Both parameter sets prefetch the same file name in the same folder.
  prefetch_mask_cache(other_sigma, folder);
  wait_for_mask_prefetches();
  std::string damaged = valid;
  damaged[100] = static_cast<char>(damaged[100] ^ 0x01);
  // Same size, same time, damaged content: the prefetch still counts as current.
  rewrite_keeping_time(file, damaged);
  {
    test::LogCapture log;
    // This load reads the damaged file itself. The header's sigma differs from other_sigma, so it
    // stops at the params check before the CRC.
    EXPECT_FALSE(other.load(file));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"MaskCache: params mismatch, regenerating."});
  }
  {
    test::LogCapture log;
    // Takes the prefetch read before the damage, so it logs only the plain "loaded from" line and
    // yields the valid masks.
    const auto shared = shared_mask_cache(params, folder);
    EXPECT_EQ(log.messages(), plain.lines);
    EXPECT_EQ(as_vector(shared->data()), plain.masks);
  }
  // Taken once: the next load reads the file.
  EXPECT_THAT(construct_and_log(params, folder).lines,
              ::testing::Contains("MaskCache: CRC mismatch, regenerating."));

  // Without waiting, the load waits for the read.
  write_bytes(file, valid);
  // The prefetch is started but not awaited, so the construction below must wait for the read to
  // finish.
  prefetch_mask_cache(params, folder);
  const LoadRun taken = construct_and_log(params, folder);
  EXPECT_EQ(taken.lines, plain.lines);
  EXPECT_EQ(taken.masks, plain.masks);
}

TEST(MaskCache, FileChangedAfterThePrefetchIsReadAgain) {
  const MaskParams params = small_params();
  const std::string first = cache_file_bytes(params, pattern(params, 1));
  const std::string second = cache_file_bytes(params, pattern(params, 2));
  std::string damaged = first;
  damaged[100] = static_cast<char>(damaged[100] ^ 0x01);
  struct Case {
    const char *what;
    std::function<void(const std::string &file)> change;
    const char *line;            // a line the load logs
    std::uint8_t loaded_pattern; // 0: the masks are generated
  };
  // Moves the modification time two seconds on, so a change check by time sees the file as
  // changed.
  const auto later = [](const std::string &file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  };
  const Case cases[] = {
      {"replaced by another valid file",
       [&](const std::string &file) {
         // Writing to a side file and renaming it over the original replaces the file instead of
         // rewriting it.
         write_bytes(file + ".new", second);
         fs::rename(file + ".new", file);
         later(file);
       },
       "MaskCache: loaded from ", 2},
      {"rewritten in place, damaged",
       [&](const std::string &file) {
         write_bytes(file, damaged);
         later(file);
       },
       "MaskCache: CRC mismatch, regenerating.", 0},
      {"cut short, same time",
       [&](const std::string &file) { rewrite_keeping_time(file, first.substr(0, 70)); },
       "MaskCache: bn_cache NOT FOUND", 0},
      {"removed", [](const std::string &file) { fs::remove(file); },
       "MaskCache: bn_cache NOT FOUND", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    const std::string file = dir.file(mask_cache_file_name(params));
    write_bytes(file, first);
    prefetch_mask_cache(params, dir.path().string());
    wait_for_mask_prefetches();
    c.change(file);
    const LoadRun run = construct_and_log(params, dir.path().string());
    EXPECT_THAT(run.lines, ::testing::Contains(::testing::StartsWith(c.line)));
    // loaded_pattern 0 marks the cases where the masks come from generation, not from a file.
    if (c.loaded_pattern != 0) {
      EXPECT_EQ(run.masks, pattern(params, c.loaded_pattern));
    } else {
      EXPECT_THAT(run.lines, ::testing::Contains("MaskCache: all masks generated."));
    }
  }
}

TEST(MaskCache, PrefetchOfABadFileLeavesTheLoadItsOwnLines) {
  // One mask: generation logs its lines in a fixed order.
  const MaskParams params{16, 8, 1, 1.5f, 5};
  const std::string valid = cache_file_bytes(params, pattern(params, 1));
  std::string flipped = valid;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
  MaskParams other_sigma = params;
  other_sigma.sigma = 1.55f;
  struct Case {
    const char *what;
    std::string bytes; // empty: no file
  };
  const Case cases[] = {
      {"changed mask byte", flipped},
      {"wrong magic", "BMSX" + valid.substr(4)},
      {"other sigma", cache_file_bytes(other_sigma, pattern(params, 1))},
      {"short header", valid.substr(0, 40)},
      {"ends inside the masks", valid.substr(0, valid.size() - 1)},
      {"missing", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    const std::string folder = dir.path().string();
    const std::string file = dir.file(mask_cache_file_name(params));
    const auto place = [&] {
      std::error_code ec;
      fs::remove(file, ec);
      if (!c.bytes.empty()) {
        write_bytes(file, c.bytes);
      }
    };
    place();
    const LoadRun plain = construct_and_log(params, folder);
    // The plain run regenerates and saves a valid file, so the bad bytes must be put back before
    // the prefetched run.
    place();
    prefetch_mask_cache(params, folder);
    const LoadRun prefetched = construct_and_log(params, folder);
    // A prefetch of a bad or missing file adds, drops and reorders no log line, and it leaves the
    // masks the same.
    EXPECT_EQ(prefetched.lines, plain.lines);
    EXPECT_EQ(prefetched.masks, plain.masks);
  }
  // A folder standing where the file belongs.
  test::TempFolder dir;
  // A directory at the file's path: the prefetch must fail quietly and the load must generate.
  fs::create_directories(dir.path() / mask_cache_file_name(params));
  MaskCache plain(params, dir.path().string());
  prefetch_mask_cache(params, dir.path().string());
  // Generation is seeded and the save fails each time, so a run with a prefetch gives the same
  // masks as one without.
  EXPECT_EQ(as_vector(MaskCache(params, dir.path().string()).data()), as_vector(plain.data()));
}

TEST(MaskCache, ExitWhileAPrefetchReadsEndsCleanly) {
  // The threadsafe style re-runs the test binary for the child, so the exit below happens in a
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with code 0 while the prefetch's read may still be running. Default
  // parameters give 1024 × 1024 × 6 = 6,291,456 mask bytes.
  EXPECT_EXIT(
      {
        // Built before the prefetch's thread list, so removed after that thread is joined.
        static test::TempFolder dir;
        const MaskParams params; // 6 MB: the read outlasts the exit below
        write_bytes(dir.file(mask_cache_file_name(params)),
                    cache_file_bytes(params, pattern(params, 3)));
        prefetch_mask_cache(params, dir.path().string());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MaskCache, SharedCacheIsBuiltOncePerParameterSet) {
  test::TempFolder dir;
  const auto a = shared_mask_cache(small_params(), dir.path().string());
  const auto b = shared_mask_cache(small_params(), dir.path().string());
  // The same parameters and folder give the same instance.
  EXPECT_EQ(a.get(), b.get());
  MaskParams other = small_params();
  other.n_masks = 4;
  const auto c = shared_mask_cache(other, dir.path().string());
  // A different mask count gives a separate instance.
  EXPECT_NE(a.get(), c.get());
  // Invalid parameters throw through shared_mask_cache just as they do through the constructor.
  EXPECT_THROW(shared_mask_cache(MaskParams{0, 1, 1, 1.5f, 5}, dir.path().string()),
               std::invalid_argument);
}

} // namespace
} // namespace pelmo
