// Small files that declare huge images must fail on their missing data, not on buffers taken
// for the declared size. Each case runs in a child process whose address space is capped a
// little above what it already uses, so that a buffer of the declared size cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/fixtures.h"
#include "image/image_loader.h"
#include "image/raster_source.h"
#include "image/wic_decode.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCapWorks = false; // the sanitizers reserve terabytes up front
#else
constexpr bool kAddressSpaceCapWorks = true;
#endif

constexpr std::uint32_t kSide = 16384;
constexpr std::uint64_t kHeadroomBytes = 192ULL << 20;

std::vector<std::uint8_t> replace_bytes(std::vector<std::uint8_t> bytes, std::size_t at,
                                        std::initializer_list<std::uint8_t> value) {
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

std::size_t find_marker(const std::vector<std::uint8_t> &bytes, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
      return i;
    }
  }
  throw std::runtime_error("marker not found");
}

// A 16 x 16 JPEG whose frame header says 16384 x 16384, cut a little after its scan starts.
std::vector<std::uint8_t> hostile_jpeg(const test::TempFolder &dir) {
  const std::string path = dir.file("small.jpg");
  test::write_jpeg(path, 16, 16, test::rgba_pattern(16, 16, false));
  std::vector<std::uint8_t> bytes = test::read_bytes(path);
  const std::size_t sof = find_marker(bytes, 0xC0);
  bytes = replace_bytes(bytes, sof + 5, {0x40, 0x00, 0x40, 0x00});
  const std::size_t sos = find_marker(bytes, 0xDA);
  bytes.resize(sos + 2 + (std::size_t{bytes[sos + 2]} << 8 | bytes[sos + 3]) + 16);
  return bytes;
}

// A lossless 16 x 16 WebP whose header says 16383 x 16383 (the format's largest), cut short.
std::vector<std::uint8_t> hostile_webp(const test::TempFolder &dir) {
  const std::string path = dir.file("small.webp");
  test::write_webp(path, 16, 16, test::rgba_pattern(16, 16, false));
  std::vector<std::uint8_t> bytes = test::read_bytes(path);
  if (bytes.size() < 25 || bytes[20] != 0x2F) {
    throw std::runtime_error("not a simple lossless WebP");
  }
  std::uint32_t bits =
      bytes[21] | bytes[22] << 8 | bytes[23] << 16 | std::uint32_t{bytes[24]} << 24;
  bits = (bits & ~((1U << 28) - 1)) | 16382U | (16382U << 14);
  bytes =
      replace_bytes(bytes, 21,
                    {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
  bytes.resize(40);
  return bytes;
}

// A run-length BMP with 16 x 16 pixels of data whose header says 16384 x 16384, without its
// end-of-bitmap code.
std::vector<std::uint8_t> hostile_rle_bmp() {
  test::BmpOptions options;
  options.bpp = 8;
  options.rle8 = true;
  options.header_width = kSide;
  options.header_height = kSide;
  std::vector<std::uint8_t> bytes =
      test::bmp_bytes(16, 16, test::palette_pattern(16, 16, 4), options);
  bytes.resize(bytes.size() - 2);
  return bytes;
}

std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// In the child: every way in must fail, each with the decoder's own reason.
[[noreturn]] void decode_every_way_under_a_cap(const std::string &path) {
  const rlim_t cap = address_space_in_use() + kHeadroomBytes;
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::fprintf(stderr, "setrlimit failed\n");
    std::_Exit(2);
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
      if (std::string(e.what()).find("bad_alloc") != std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", way, e.what());
        ++faults;
      }
    }
  };
  expect_failure("full load", [&] { ImageLoader::load(path); });
  expect_failure("scaled decode", [&] { wic_decode_scaled(path, 256); });
  expect_failure("full-size scaled decode", [&] { wic_decode_scaled(path, 0); });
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
  std::fflush(stderr);
  std::_Exit(faults == 0 ? 0 : 1);
}

TEST(HostileImages, TinyFilesDeclaringHugeSizesFailWithoutTakingTheirBuffers) {
  if (!kAddressSpaceCapWorks) {
    GTEST_SKIP() << "address-space caps do not work under the sanitizers";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempFolder dir;
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"plain.png", test::hostile_png(kSide, kSide)},
      {"interlaced.png", test::hostile_png(kSide, kSide, true)},
      {"cut.jpg", hostile_jpeg(dir)},
      {"cut.webp", hostile_webp(dir)},
      {"rle.bmp", hostile_rle_bmp()},
  };
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_LE(bytes.size(), 2048U); // the BMP carries a 256-colour palette
    const std::string path = dir.file(name);
    test::write_bytes(path, bytes);
    EXPECT_EQ(wic_probe(path).width, name == "cut.webp" ? 16383U : kSide);
    EXPECT_EXIT(decode_every_way_under_a_cap(path), ::testing::ExitedWithCode(0), "");
  }
}

} // namespace
} // namespace pelmo
