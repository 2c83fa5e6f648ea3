/*
 * Tests ImageMetaProbe, which reads size, kind and resolution from an image without loading it and
 * caches the answer. A cache entry is keyed by canonical path and revalidated against the file's
 * state: size, last write time and a signature of its content. The cache evicts the least recently
 * used entry once 64 are held. decodes_during tells a cache hit from a fresh decode by counting
 * the "TIFF meta: " log lines emitted while fn runs. Failed probes are not cached, and
 * probe_source_state reports the file state or logs why it could not.
 */
#include "image/image_meta_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/fixtures.h"
#include "image/tiff_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test::TiffLayout;

// Each uncached probe of a TIFF logs one "TIFF meta: " line; a cache hit logs nothing.
std::size_t decodes_during(const std::function<void()> &fn) {
  // Only lines logged while this capture is alive are counted, so each call measures just its own
  // fn.
  test::LogCapture log;
  fn();
  return log.count_containing("TIFF meta: ");
}

// The first probe decodes the file and the identical second probe is served from the cache.
TEST(ImageMetaProbe, CacheFollowsTheFileState) {
  test::TempFolder dir;
  const std::string path = dir.file("a.tif");
  TiffLayout s;
  s.width = 10;
  s.height = 6;
  test::write_tiff(path, s);
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(path); }), 1U);
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(path); }), 0U);

  // A new last write time.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(path); }), 1U);

  // The same size and time but other first bytes.
  const auto stamp = fs::last_write_time(path);
  auto bytes = test::read_bytes(path);
  // Flipping a byte keeps the size, and the timestamp is restored below, so only the content
  // signature can notice the change.
  bytes[10] ^= 0x5A; // a pixel byte: the strips come before the directory
  test::write_bytes(path, bytes);
  fs::last_write_time(path, stamp);
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(path); }), 1U);

  // A file replaced under the same name is sized from its new content.
  s.width = 30;
  test::write_tiff(path, s);
  fs::last_write_time(path, stamp);
  // The file is rewritten with a wider layout but the old timestamp restored. The probe still
  // returns the new width.
  EXPECT_EQ(ImageMetaProbe::probe(path).width, 30U);
}

// Sixty-five files are written (indices 0 to 64), but only the first 64 are probed, which fills
// the cache exactly.
TEST(ImageMetaProbe, EvictsTheLeastRecentlyUsed) {
  test::TempFolder dir;
  std::vector<std::string> paths;
  for (int i = 0; i <= 64; ++i) {
    paths.push_back(dir.file("f" + std::to_string(i) + ".tif"));
    TiffLayout s;
    s.width = static_cast<std::uint32_t>(i + 1);
    test::write_tiff(paths.back(), s);
  }
  for (int i = 0; i < 64; ++i) {
    ImageMetaProbe::probe(paths[static_cast<std::size_t>(i)]);
  }
  // This hit makes file 0 the most recently used entry. Probing file 64 then evicts file 1, the
  // oldest remaining entry, so file 0 still hits and file 1 decodes again.
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(paths[0]); }), 0U);
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(paths[64]); }), 1U);
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(paths[0]); }), 0U);
  EXPECT_EQ(decodes_during([&] { ImageMetaProbe::probe(paths[1]); }), 1U);
}

// "a/../b/x.tif" and "b/x.tif" resolve to the same canonical path, so they share one cache entry.
TEST(ImageMetaProbe, EquivalentPathsShareOneEntry) {
  test::TempFolder dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  const std::string direct = dir.file("b/x.tif");
  test::write_tiff(direct, TiffLayout{});
  const std::string dotted = dir.file("a/../b/x.tif");
  const ImageMeta first = ImageMetaProbe::probe(dotted);
  EXPECT_EQ(first.absolute_path, fs::canonical(direct).string());
  ImageMeta second;
  EXPECT_EQ(decodes_during([&] { second = ImageMetaProbe::probe(direct); }), 0U);
  // The cached record is returned as stored, so source_path is still the spelling used by the
  // first probe.
  EXPECT_EQ(second.source_path, dotted);
}

// PNG without resolution data reports 96 dpi, while a TIFF without it reports 300. With x 300 and
// y 150, dpi_y stays 150 and dpi is 300.
TEST(ImageMetaProbe, ResolutionRules) {
  test::TempFolder dir;
  test::write_png(dir.file("plain.png"), 3, 2, test::rgba_pattern(3, 2, false));
  const ImageMeta png = ImageMetaProbe::probe(dir.file("plain.png"));
  EXPECT_EQ(png.kind, ImageKind::Codec);
  EXPECT_EQ(png.width, 3U);
  EXPECT_EQ(png.dpi_x, 96.0F);
  EXPECT_EQ(png.dpi_y, 96.0F);
  EXPECT_EQ(png.dpi, 96.0F);

  test::write_tiff(dir.file("plain.tif"), TiffLayout{});
  const ImageMeta tif = ImageMetaProbe::probe(dir.file("plain.tif"));
  EXPECT_EQ(tif.kind, ImageKind::Tiff);
  EXPECT_EQ(tif.dpi, 300.0F);

  TiffLayout aniso;
  aniso.x_resolution = 300.0F;
  aniso.y_resolution = 150.0F;
  aniso.resolution_unit = std::uint16_t{2};
  test::write_tiff(dir.file("aniso.tif"), aniso);
  const ImageMeta a = ImageMetaProbe::probe(dir.file("aniso.tif"));
  EXPECT_EQ(a.dpi_y, 150.0F);
  EXPECT_EQ(a.dpi, 300.0F);

  struct Dpi {
    float x, y, fallback, expected;
  };
  // The traced cases give this order: a positive x is used, else a positive y, else a positive
  // fallback, else 300. For example, x −1 with y 72 gives 72, and x 0 with y 200 gives 200 even
  // with fallback 150.
  for (const Dpi &d : {Dpi{0, 0, 0, 300}, Dpi{0, 0, 150, 150}, Dpi{0, 200, 150, 200},
                       Dpi{300, 150, 0, 300}, Dpi{-1, 72, 0, 72}}) {
    EXPECT_EQ(effective_dpi(d.x, d.y, d.fallback), d.expected);
  }
  // choose_layout_dpi returns 300 while no entry exceeds 350, and 600 as soon as one does (351).
  // An empty list gives 300.
  const std::vector<float> low{300.0F, 350.0F};
  const std::vector<float> high{72.0F, 351.0F};
  EXPECT_EQ(choose_layout_dpi(low), 300);
  EXPECT_EQ(choose_layout_dpi(high), 600);
  EXPECT_EQ(choose_layout_dpi({}), 300);
  EXPECT_EQ(default_source_dpi(), 300);
}

TEST(ImageMetaProbe, FailuresPassThrough) {
  test::TempFolder dir;
  const std::string gif = dir.write_file("anim.gif", "GIF89a");
  const std::string missing = dir.file("missing.tif");
  struct Case {
    std::string path;
    std::string message;
  };
  // The unsupported-extension error carries the ImageMetaProbe prefix. The TIFF reader's error
  // passes through unwrapped, unlike ImageLoader, which adds its own prefix.
  for (const Case &c : {Case{gif, "ImageMetaProbe: unsupported image extension: " + gif},
                        Case{missing, "TiffReader: cannot open '" + missing + "'"}}) {
    try {
      ImageMetaProbe::probe(c.path);
      ADD_FAILURE() << "probed " << c.path;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A file that failed once is probed afresh after it is fixed.
  test::write_tiff(missing, TiffLayout{});
  // The earlier failure left no cache entry, so the repaired file is decoded afresh. A default
  // TiffLayout is 4 pixels wide.
  EXPECT_EQ(ImageMetaProbe::probe(missing).width, 4U);
}

TEST(ImageMetaProbe, SourceSignatureOfMissingFileIsNotOkAndSaysWhy) {
  test::TempFolder dir;
  test::LogCapture log;
  // A missing file gives ok false and a log line naming the path and system error, stating that
  // the answer is not cached.
  EXPECT_FALSE(probe_source_state(dir.file("nothing")).ok);
  EXPECT_TRUE(log.contains("ImageMetaProbe: cannot identify '" + dir.file("nothing") +
                           "': No such file or directory; the answer is not cached"))
      << testing::PrintToString(log.messages());
  std::filesystem::create_directory(dir.file("folder"));
  // A directory exists but has no file size, so it fails with a message naming "size".
  EXPECT_FALSE(probe_source_state(dir.file("folder")).ok);
  EXPECT_TRUE(log.contains("cannot identify '" + dir.file("folder") + "': size: "))
      << testing::PrintToString(log.messages());
  // For a 5-byte file the state holds its size, a 16-byte content signature and a positive mtime.
  const std::string path = dir.write_file("x.bin", "12345");
  const ProbeSourceState sig = probe_source_state(path);
  EXPECT_TRUE(sig.ok);
  EXPECT_EQ(sig.size, 5U);
  EXPECT_EQ(sig.content_signature.size(), 16U);
  EXPECT_GT(sig.mtime, 0);
}

} // namespace
} // namespace pelmo
