// Small files that declare huge images must fail on their missing data, not on buffers taken
// for the declared size. Each case runs in a child process whose peak resident size may grow
// only a little; outside the sanitizers its address space is capped as well, so that a fault
// costs the test at most about one buffer of the declared size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "image/codec_decode.h"
#include "image/fixtures.h"
#include "image/image_loader.h"
#include "image/raster_source.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCapWorks = false; // the sanitizers reserve terabytes up front
#else
constexpr bool kAddressSpaceCapWorks = true;
#endif

constexpr std::uint32_t kSide = 16384;
constexpr std::uint64_t kResidentHeadroomBytes = 128ULL << 20;
constexpr std::uint64_t kAddressSpaceHeadroomBytes = 1536ULL << 20;

struct MemoryInUse {
  std::uint64_t address_space = 0;
  std::uint64_t resident = 0;
};

MemoryInUse memory_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return {size * page, resident * page};
}

// The peak resident size of this process image. Unlike getrusage's, it starts again at exec, so
// a death test's child is not charged with the size of the parent it was forked from.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024; // in kB
    }
  }
  return 0;
}

// In the child: every way in must fail, each with the decoder's own reason.
[[noreturn]] void decode_every_way_under_a_cap(const std::string &path) {
  const MemoryInUse before = memory_in_use();
  if (kAddressSpaceCapWorks) {
    const rlim_t cap = before.address_space + kAddressSpaceHeadroomBytes;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      std::fprintf(stderr, "setrlimit failed\n");
      std::_Exit(2);
    }
  }
  int faults = 0;
  const auto expect_failure = [&faults](const char *way, const std::function<void()> &fn) {
    try {
      fn();
      std::fprintf(stderr, "%s: succeeded\n", way);
      ++faults;
    } catch (const std::bad_alloc &) {
      std::fprintf(stderr, "%s: std::bad_alloc\n", way);
      ++faults;
    } catch (const std::exception &e) {
      // Decoders that manage their own memory report the cap as "Insufficient memory".
      const std::string what = e.what();
      if (what.find("bad_alloc") != std::string::npos || what.find("memory") != std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", way, e.what());
        ++faults;
      }
    }
  };
  expect_failure("full load", [&] { ImageLoader::load(path); });
  expect_failure("scaled decode", [&] { codec_decode_scaled(path, 256); });
  expect_failure("full-size scaled decode", [&] { codec_decode_scaled(path, 0); });
  expect_failure("row source", [&] {
    const auto source = RasterSource::open(path);
    std::vector<std::uint8_t> rows;
    std::string error;
    const std::uint32_t height = source->metadata().height;
    // The native read fails, the source falls back to a full decode, which fails too.
    if (!source->read_rows(height - 16, 16, rows, &error)) {
      throw std::runtime_error(error);
    }
  });
  const std::uint64_t peak = peak_resident();
  if (peak > before.resident + kResidentHeadroomBytes) {
    std::fprintf(stderr, "resident size grew by %llu MiB\n",
                 static_cast<unsigned long long>((peak - before.resident) >> 20));
    ++faults;
  }
  // The death test re-ran the test body in this process, with a folder of its own.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
  std::fflush(stderr);
  std::_Exit(faults == 0 ? 0 : 1);
}

TEST(HostileImages, TinyFilesDeclaringHugeSizesFailWithoutTakingTheirBuffers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempFolder dir;
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"plain.png", test::hostile_png(kSide, kSide)},
      {"interlaced.png", test::hostile_png(kSide, kSide, true)},
      {"cut.jpg", test::hostile_jpeg(dir.file("scratch.jpg"), false)},
      {"progressive.jpg", test::hostile_jpeg(dir.file("scratch.jpg"), true)},
      {"cut.webp", test::hostile_webp(dir.file("scratch.webp"))},
      {"rle.bmp", test::hostile_rle_bmp()},
  };
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_LE(bytes.size(), 2048U); // the BMP carries a 256-colour palette
    const std::string path = dir.file(name);
    test::write_bytes(path, bytes);
    if (name.ends_with(".jpg")) {
      // The header alone tells that the data cannot fill the blocks it declares.
      EXPECT_THAT([&] { codec_probe_frame(path); },
                  ::testing::ThrowsMessage<std::runtime_error>(
                      ::testing::HasSubstr(": JPEG: file too short for its declared size")));
    } else {
      EXPECT_EQ(codec_probe_frame(path).width, name == "cut.webp" ? 16383U : kSide);
    }
    EXPECT_EXIT(decode_every_way_under_a_cap(path), ::testing::ExitedWithCode(0), "");
  }
}

} // namespace
} // namespace pelmo
