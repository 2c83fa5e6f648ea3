/*
 * Tests the pure helpers in image_records: extension parsing and classification of a path as TIFF,
 * raster codec or PDF, file-name sanitizing, path normalization, filling the path fields of an
 * ImageInfo, and LoadedImage defaults.
 */
#include "image/image_records.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmo {
namespace {

// lower_extension returns the lowercased text after the last dot even when a '/' follows it
// ("dir.pdf/file" gives "pdf/file"). A trailing dot or no dot gives an empty extension.
TEST(ImageRecords, ExtensionRules) {
  struct Case {
    const char *path;
    const char *ext;
    bool tiff;
    bool codec;
    bool pdf;
  };
  const Case cases[] = {
      {"scan.TIF", "tif", true, false, false},
      {"archive.tar.gz", "gz", false, false, false},
      {"ends.", "", false, false, false},
      {"nodot", "", false, false, false},
      {"photo.PNG", "png", false, true, false},
      {"webp", "", false, true, false}, // four bytes, no dot: the whole text counts
      {"png", "", false, false, false}, // shorter than four bytes
      {"x.gif", "gif", false, false, false},
      {"a.JPEG", "jpeg", false, true, false},
      {"doc.PDF", "pdf", false, false, true},
      {"dir.pdf/file", "pdf/file", false, false, false},
      {"/jobs.old/art", "old/art", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lower_extension(c.path), c.ext);
    EXPECT_EQ(is_tiff_path(c.path), c.tiff);
    EXPECT_EQ(is_codec_path(c.path), c.codec);
    EXPECT_EQ(has_pdf_extension(c.path), c.pdf);
  }
}

TEST(ImageRecords, NameHelpers) {
  // Reserved path characters ':', '?', '\\', '/', '*', '"', '<', '>' and '|', plus the control
  // bytes tab and DEL, each become '_'. Non-ASCII UTF-8 bytes are kept, and an empty name becomes
  // "image".
  EXPECT_EQ(sanitize_file_name("a:b?.png"), "a_b_.png");
  EXPECT_EQ(sanitize_file_name(""), "image");
  EXPECT_EQ(sanitize_file_name("x\\y/z*\"<>|\t\x7f.tif"), "x_y_z_______.tif");
  EXPECT_EQ(sanitize_file_name("Ünïcode.png"), "Ünïcode.png");
  EXPECT_EQ(file_name_utf8("/a/b/c.png"), "c.png");
  EXPECT_EQ(file_name_utf8("name.png"), "name.png");
  // "." and ".." are resolved textually, and a relative path is anchored at the current directory.
  EXPECT_EQ(normalized_absolute_path("/a/./b/../c.tif"), "/a/c.tif");
  EXPECT_EQ(normalized_absolute_path("x/../y.tif"),
            (std::filesystem::current_path() / "y.tif").string());

  ImageInfo info;
  // '|' survives in file_name and is replaced only in safe_name.
  fill_image_paths(info, "/in/a|b.png");
  EXPECT_EQ(info.source_path, "/in/a|b.png");
  EXPECT_EQ(info.absolute_path, "/in/a|b.png");
  EXPECT_EQ(info.file_name, "a|b.png");
  EXPECT_EQ(info.safe_name, "a_b.png");
}

TEST(ImageRecords, Defaults) {
  const LoadedImage image;
  EXPECT_EQ(image.kind, ImageKind::None);
  EXPECT_EQ(image.dpi_x, 96.0F);
  EXPECT_EQ(image.dpi_y, 96.0F);
  EXPECT_EQ(image.channel_count, 0);
  // ChannelRole values are fixed numbers, None 255 and Alpha 6, so stored or exchanged roles keep
  // their meaning.
  EXPECT_EQ(static_cast<int>(ChannelRole::None), 255);
  EXPECT_EQ(static_cast<int>(ChannelRole::Alpha), 6);
}

} // namespace
} // namespace pelmo
