#include "engine/strip_compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "color/icc_converter.h"
#include "color/test_profiles.h"
#include "engine/compose_sampling.h"
#include "engine/source_signature.h"
#include "foundation/logger.h"
#include "image/fixtures.h"
#include "image/image_loader.h"
#include "image/tiff_fixtures.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::LogCapture;
using test::ScopedEnv;
using test::TempFolder;

constexpr std::uint32_t kDpi = 100;

// Five ink planes and the explicit-white flag of a whole sheet.
struct Sheet {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::vector<std::uint8_t>> planes = std::vector<std::vector<std::uint8_t>>(5);
  std::vector<std::uint8_t> coverage;

  void resize(std::uint32_t w, std::uint32_t h) {
    width = w;
    height = h;
    for (auto &p : planes) {
      p.assign(std::size_t{w} * h, 0);
    }
    coverage.assign(std::size_t{w} * h, 0);
  }
};

StripCompositor::Config config_for(float width_in, std::uint32_t dpi = kDpi) {
  StripCompositor::Config c;
  c.sheet_width_in = width_in;
  c.sheet_height_in = 10.0F;
  c.dpi = dpi;
  c.default_rows = 64;
  c.channels = 5;
  c.color_resampling_linear_light = false;
  return c;
}

// Composes sheet rows [0, height) in strips of `rows` and stitches them.
Sheet compose_sheet(StripCompositor &comp, std::uint32_t height, std::uint32_t rows) {
  Sheet sheet;
  for (std::uint32_t y = 0; y < height; y += rows) {
    const std::uint32_t n = std::min(rows, height - y);
    const ComposedStrip strip = comp.compose_strip(y, n);
    if (sheet.width == 0) {
      sheet.resize(strip.width, height);
    }
    EXPECT_EQ(strip.first_row, y);
    EXPECT_EQ(strip.rows, n);
    for (std::size_t k = 0; k < 5; ++k) {
      std::copy(strip.planes[k].begin(), strip.planes[k].end(),
                sheet.planes[k].begin() + std::size_t{y} * strip.width);
    }
    std::copy(strip.coverage.begin(), strip.coverage.end(),
              sheet.coverage.begin() + std::size_t{y} * strip.width);
  }
  return sheet;
}

// ---- Reference composition, written independently of the compositor ----

// A decoded source as the reference sees it: interleaved pixels plus its white coverage.
struct RefImage {
  std::uint32_t w = 0, h = 0, n = 0;
  bool cmyk = false;
  bool white = false;
  std::vector<std::uint8_t> px;
  std::vector<std::uint8_t> cov;
};

RefImage ref_from(const LoadedImage &img) {
  RefImage r;
  r.w = img.width;
  r.h = img.height;
  r.n = img.channel_count;
  r.cmyk = img.is_cmyk != 0 && img.is_rgb == 0;
  r.white = has_channel_role(img.channels, ChannelRole::White);
  r.px = img.pixels;
  r.cov = img.white_coverage;
  return r;
}

// The image turned a quarter turn clockwise.
RefImage turned(const RefImage &s) {
  RefImage t = s;
  t.w = s.h;
  t.h = s.w;
  for (std::uint32_t y = 0; y < t.h; ++y) {
    for (std::uint32_t x = 0; x < t.w; ++x) {
      const std::size_t from = std::size_t{s.h - 1 - x} * s.w + y;
      const std::size_t to = std::size_t{y} * t.w + x;
      for (std::uint32_t c = 0; c < s.n; ++c) {
        t.px[to * s.n + c] = s.px[from * s.n + c];
      }
      t.cov[to] = s.cov[from];
    }
  }
  return t;
}

struct Tap {
  std::uint32_t i0, i1;
  double f;
};
Tap ref_tap(std::uint32_t i, std::uint32_t d, std::uint32_t s) {
  if (s == 1) {
    return {0, 0, 0.0};
  }
  const double p = std::clamp((i + 0.5) * s / d - 0.5, 0.0, s - 1.0);
  const auto i0 = static_cast<std::uint32_t>(p);
  return {i0, std::min(s - 1, i0 + 1), p - i0};
}
std::uint8_t ref_blend(double a, double b, double c, double d, double fx, double fy) {
  const double v =
      (1 - fy) * (1 - fx) * a + (1 - fy) * fx * b + fy * (1 - fx) * c + fy * fx * d + 0.5;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Draws an opaque (no alpha) image scaled to dw x dh at sheet pixel (x0, y0), smooth sampling.
void ref_draw(Sheet &sheet, const RefImage &s, std::int64_t x0, std::int64_t y0, std::uint32_t dw,
              std::uint32_t dh) {
  for (std::uint32_t y = 0; y < dh; ++y) {
    const Tap ty = ref_tap(y, dh, s.h);
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::int64_t sx = x0 + x;
      const std::int64_t sy = y0 + y;
      if (sx < 0 || sx >= sheet.width || sy < 0 || sy >= sheet.height) {
        continue;
      }
      const Tap tx = ref_tap(x, dw, s.w);
      auto at = [&](std::uint32_t xx, std::uint32_t yy, std::uint32_t c) {
        return s.px[(std::size_t{yy} * s.w + xx) * s.n + c];
      };
      auto sample = [&](std::uint32_t c) {
        return ref_blend(at(tx.i0, ty.i0, c), at(tx.i1, ty.i0, c), at(tx.i0, ty.i1, c),
                         at(tx.i1, ty.i1, c), tx.f, ty.f);
      };
      std::uint8_t cmyk[4];
      if (s.cmyk) {
        for (std::uint32_t c = 0; c < 4; ++c) {
          cmyk[c] = sample(c);
        }
      } else {
        const std::uint8_t rgb[3] = {sample(0), sample(1), sample(2)};
        simple_rgb_to_cmyk(rgb, cmyk, 1);
      }
      std::uint8_t w = 0;
      if (s.white && (dw < s.w || dh < s.h)) {
        // Box mean of the coverage the destination pixel covers.
        const std::uint32_t xl = x * s.w / dw, xh = ((x + 1) * s.w + dw - 1) / dw;
        const std::uint32_t yl = y * s.h / dh, yh = ((y + 1) * s.h + dh - 1) / dh;
        unsigned sum = 0, count = 0;
        for (std::uint32_t yy = yl; yy < yh; ++yy) {
          for (std::uint32_t xx = xl; xx < xh; ++xx) {
            sum += s.cov[std::size_t{yy} * s.w + xx];
            ++count;
          }
        }
        w = static_cast<std::uint8_t>((sum + count / 2) / count);
      } else {
        auto cv = [&](std::uint32_t xx, std::uint32_t yy) {
          return s.cov[std::size_t{yy} * s.w + xx];
        };
        w = ref_blend(cv(tx.i0, ty.i0), cv(tx.i1, ty.i0), cv(tx.i0, ty.i1), cv(tx.i1, ty.i1), tx.f,
                      ty.f);
      }
      if (s.white && !s.cmyk && w == 0) {
        continue; // RGB with a white channel writes only where there is white
      }
      const std::size_t i = static_cast<std::size_t>(sy) * sheet.width + sx;
      const unsigned c = s.white && !s.cmyk ? w : 255;
      for (int k = 0; k < 4; ++k) {
        sheet.planes[k][i] =
            static_cast<std::uint8_t>(c == 255 ? cmyk[k] : (cmyk[k] * c + 127) / 255);
      }
      sheet.planes[4][i] = w;
      sheet.coverage[i] = s.white ? 255 : 0;
    }
  }
}

void expect_same(const Sheet &got, const Sheet &want, const std::string &what) {
  ASSERT_EQ(got.width, want.width) << what;
  const char *names[5] = {"C", "M", "Y", "K", "W"};
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t i = 0; i < want.planes[k].size(); ++i) {
      if (got.planes[k][i] != want.planes[k][i]) {
        ADD_FAILURE() << what << ": plane " << names[k] << " differs at x=" << i % want.width
                      << " y=" << i / want.width << ": " << int(got.planes[k][i]) << " vs "
                      << int(want.planes[k][i]);
        return;
      }
    }
  }
  EXPECT_EQ(got.coverage, want.coverage) << what;
}

// Sources of the reference tests: an RGB PNG, a JPEG and a CMYK TIFF with a white channel.
struct Artwork {
  TempFolder folder;
  std::string png, jpeg, tiff;

  Artwork() {
    png = folder.file("art.png");
    test::write_png(png, 23, 17, test::rgba_pattern(23, 17, false), {.color = test::PngColor::Rgb});
    jpeg = folder.file("photo.jpg");
    test::write_jpeg(jpeg, 16, 12, test::rgba_pattern(16, 12, false));
    tiff = folder.file("cmykw.tif");
    test::TiffLayout layout;
    layout.width = 20;
    layout.height = 14;
    layout.samples = 5;
    layout.photometric = 5; // separated
    layout.extra_samples = std::vector<std::uint16_t>{0};
    layout.pixels = test::tiff_pattern(layout);
    // A white channel with solid, empty and partial areas.
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      for (std::uint32_t x = 0; x < layout.width; ++x) {
        layout.pixels[(std::size_t{y} * layout.width + x) * 5 + 4] =
            x < 6 ? 0 : (x < 12 ? 255 : static_cast<std::uint8_t>(x * 9 + y * 5));
      }
    }
    test::write_tiff(tiff, layout);
  }
};

StripCompositor::Placement place(const std::string &path, float x_px, float y_px, float w_px,
                                 float h_px, bool rotated = false) {
  return {path, x_px / kDpi, y_px / kDpi, w_px / kDpi, h_px / kDpi, rotated};
}

TEST(StripCompositor, MatchesReferencePlanesForPngJpegAndCmykWhiteTiffAtSeveralScales) {
  Artwork art;
  struct Case {
    const char *name;
    std::string path;
    double scale;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {"png 1:1", art.png, 1.0, false},          {"png x2", art.png, 2.0, false},
      {"png turned", art.png, 1.0, true},        {"png turned x2", art.png, 2.0, true},
      {"jpeg 1:1", art.jpeg, 1.0, false},        {"jpeg x0.5", art.jpeg, 0.5, false},
      {"jpeg turned x2", art.jpeg, 2.0, true},   {"tiff 1:1", art.tiff, 1.0, false},
      {"tiff x2", art.tiff, 2.0, false},         {"tiff x0.5", art.tiff, 0.5, false},
      {"tiff turned x0.5", art.tiff, 0.5, true},
  };
  for (const Case &c : cases) {
    const RefImage src = ref_from(ImageLoader::load(c.path));
    const RefImage drawn = c.rotated ? turned(src) : src;
    const auto dw = static_cast<std::uint32_t>(drawn.w * c.scale);
    const auto dh = static_cast<std::uint32_t>(drawn.h * c.scale);
    // Two copies: one cut by the left sheet edge, one crossing strip boundaries.
    StripCompositor comp(config_for(1.2F));
    comp.set_items(
        {place(c.path, -5, 3, dw, dh, c.rotated), place(c.path, 60, 20, dw, dh, c.rotated)});
    const Sheet got = compose_sheet(comp, 80, 13);
    Sheet want;
    want.resize(120, 80);
    ref_draw(want, drawn, -5, 3, dw, dh);
    ref_draw(want, drawn, 60, 20, dw, dh);
    expect_same(got, want, c.name);
  }
}

// Many separate items on every strip, some turned, some scaled, from all three formats.
std::vector<StripCompositor::Placement> busy_sheet(const Artwork &art) {
  std::vector<StripCompositor::Placement> items;
  const std::string paths[3] = {art.png, art.jpeg, art.tiff};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 5; ++col) {
      const std::string &path = paths[(row + col) % 3];
      const bool rotated = (row + col) % 2 == 1;
      items.push_back(
          place(path, col * 50.0F + 2, row * 50.0F + 1, 30.0F + row * 4, 40.0F, rotated));
    }
  }
  return items;
}

TEST(StripCompositor, SerialAndParallelCompositionGiveIdenticalStrips) {
  Artwork art;
  TempFolder profiles;
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = profiles.write_file("printer.icc", test::make_cmyk_profile_bytes());
  icc.input_cmyk_profile = icc.output_profile;
  for (const bool with_icc : {false, true}) {
    Sheet sheets[2];
    const char *modes[2] = {"off", "force"};
    for (int m = 0; m < 2; ++m) {
      ScopedEnv mode("PELMO_RIP_PARALLEL_COMPOSE_ITEMS", modes[m]);
      ScopedEnv threads("PELMO_RIP_COMPOSE_THREADS", "3");
      StripCompositor comp(config_for(2.5F));
      comp.set_items(busy_sheet(art));
      comp.set_config(with_icc ? icc : IccSettings{});
      sheets[m] = compose_sheet(comp, 200, 45);
    }
    expect_same(sheets[1], sheets[0], with_icc ? "with ICC" : "without ICC");
    EXPECT_GT(std::count(sheets[0].planes[0].begin(), sheets[0].planes[0].end(), 0),
              0); // the sheet has gaps
  }
}

TEST(StripCompositor, StripThatOpensSeveralSourcesComposesThemSideBySide) {
  Artwork art;
  ScopedEnv mode("PELMO_RIP_PARALLEL_COMPOSE_ITEMS", "auto");
  ScopedEnv threads("PELMO_RIP_COMPOSE_THREADS", "3");
  StripCompositor comp(config_for(2.0F));
  comp.set_profiling(true);
  // Few pixels, but two sources still to be opened (the copy of one of them counts once).
  comp.set_items({place(art.png, 0, 0, 20, 20), place(art.tiff, 40, 0, 20, 20),
                  place(art.png, 80, 0, 20, 20)});
  comp.compose_strip(0, 10);
  EXPECT_EQ(comp.profile_snapshot()[StripCompositor::parallel_strips], 1U);
  // Both open now: too few pixels to share out.
  comp.compose_strip(10, 10);
  EXPECT_EQ(comp.profile_snapshot()[StripCompositor::parallel_strips], 1U);

  // One source to open, in two copies: composed in turn, so that it is opened once.
  StripCompositor one(config_for(2.0F));
  one.set_profiling(true);
  one.set_items({place(art.jpeg, 0, 0, 20, 20), place(art.jpeg, 40, 0, 20, 20)});
  one.compose_strip(0, 10);
  EXPECT_EQ(one.profile_snapshot()[StripCompositor::parallel_strips], 0U);
}

TEST(StripCompositor, ParallelTaskFailureFailsTheStripAfterAllTasksFinish) {
  Artwork art;
  TempFolder folder;
  ScopedEnv mode("PELMO_RIP_PARALLEL_COMPOSE_ITEMS", "force");
  StripCompositor comp(config_for(2.0F));
  const std::string gone = folder.file("gone.png");
  comp.set_items(
      {place(art.png, 0, 0, 20, 20), place(gone, 40, 0, 20, 20), place(art.tiff, 80, 0, 20, 20)});
  LogCapture log;
  try {
    comp.compose_strip(0, 30);
    FAIL() << "a missing source must fail the strip";
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find(gone), std::string::npos) << e.what();
  }
}

TEST(StripCompositor, SourceThatCannotBeReadFailsTheSheetNamingTheFile) {
  TempFolder folder;
  const std::string corrupt = folder.write_file("broken.png", "not an image at all");
  const std::string missing = folder.file("missing.tif");
  for (const std::string &path : {corrupt, missing}) {
    StripCompositor comp(config_for(1.0F));
    comp.set_items({place(path, 0, 0, 10, 10)});
    LogCapture log;
    try {
      comp.compose_strip(0, 10);
      FAIL() << path << " was skipped silently";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // The failure says why; a warning of the compositor before it said it a second time.
    EXPECT_FALSE(log.contains("StripCompositor: cannot open"));
  }
}

TEST(StripCompositor, SourceThatVanishesOrChangesBetweenStripsIsNeverServedFromCache) {
  TempFolder folder;
  const std::string path = folder.file("swap.png");
  auto flat = [](std::uint8_t r, std::uint32_t w) {
    std::vector<std::uint8_t> px(std::size_t{w} * 10 * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = r;
      px[i + 1] = 0;
      px[i + 2] = 0;
    }
    return px;
  };
  test::write_png(path, 10, 10, flat(255, 10), {.color = test::PngColor::Rgb}); // red: M+Y
  StripCompositor comp(config_for(1.0F));
  comp.set_items({place(path, 0, 0, 10, 20)});
  ComposedStrip top = comp.compose_strip(0, 10);
  EXPECT_EQ(top.planes[0][0], 0);
  EXPECT_EQ(top.planes[1][0], 255);

  // Rewritten with other content (and size): the next strip decodes the new file.
  test::write_png(path, 12, 10, flat(0, 12), {.color = test::PngColor::Rgb}); // black: K
  ComposedStrip bottom = comp.compose_strip(10, 10);
  EXPECT_EQ(bottom.planes[1][0], 0);
  EXPECT_EQ(bottom.planes[3][0], 255);
  EXPECT_EQ(comp.cache_sizes().images, 2U);

  std::filesystem::remove(path);
  LogCapture log;
  EXPECT_THROW(comp.compose_strip(0, 10), std::runtime_error);
}

// A placed PDF page is rendered once for the sheet: a render that failed or was refused fails the
// sheet without a second one, and a page placed turned, which only the whole image draws, is not
// rendered for a row source as well.
TEST(StripCompositor, PlacedPdfPagesAreRenderedOnce) {
  TempFolder folder;
  test::PdfWriter plain;
  plain.add_page("/MediaBox [0 0 72 72]", "1 0 0 rg 0 0 72 36 re f");
  const std::string page = folder.file("plain.pdf");
  ASSERT_TRUE(plain.save(page));
  // A tiling pattern whose cells stand 1/100 pt apart: past any short deadline.
  test::PdfWriter slow;
  const int tile = slow.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                   "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01 /Resources << >>",
                                   "0 0 1 1 re f");
  slow.add_page("/MediaBox [0 0 72 72] /Resources << /Pattern << /P1 " +
                    test::PdfWriter::ref(tile) + " >> >>",
                "/Pattern cs /P1 scn 0 0 72 72 re f");
  const std::string late = folder.file("slow.pdf");
  ASSERT_TRUE(slow.save(late));
  struct DebugLines {
    DebugLines() { Logger::instance().set_min_level(LogLevel::Debug); }
    ~DebugLines() { Logger::instance().set_min_level(LogLevel::Info); }
  } debug;
  const struct {
    std::string path;
    bool rotated;
  } cases[] = {{page, false}, {page, true}, {late, false}, {late, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path + (c.rotated ? ", turned" : ""));
    // Time enough to open the page, not to draw the slow one.
    const ScopedEnv limits("PELMO_RIP_PDF_WORKER_LIMITS",
                           c.path == late ? std::optional<std::string>("4096:3000") : std::nullopt);
    StripCompositor comp(config_for(1.0F));
    comp.set_items({place(c.path, 0, 0, 50, 100, c.rotated)});
    LogCapture log;
    try {
      compose_sheet(comp, 100, 30);
      EXPECT_EQ(c.path, page);
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(c.path, late);
      const std::string refusal = "refused '" + late + "': the renderer took longer than 3 s";
      EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
      EXPECT_EQ(log.count_containing(refusal), 0U);
    }
    EXPECT_EQ(log.count_containing("renders page 1 of '" + c.path + "'"), 1U);
  }
}

TEST(StripCompositor, ItemWhoseRoundedBottomRowReachesIntoTheStripIsComposed) {
  TempFolder folder;
  const std::string path = folder.file("flat.png");
  test::write_png(path, 4, 4, std::vector<std::uint8_t>(64, 0), {.color = test::PngColor::Rgb});
  StripCompositor comp(config_for(1.0F, 300));
  // Top at 0.5 px rounds to row 1; 299.1 px high rounds up to 300 rows: rows 1..300. In
  // inches the item ends at 299.6 px, before the strip that starts at row 300.
  comp.set_items({{path, 0.0F, 0.5F / 300, 4.0F / 300, 299.1F / 300, false}});
  ASSERT_EQ(comp.collect_strip_items(300, 10).size(), 1U);
  const ComposedStrip strip = comp.compose_strip(300, 10);
  EXPECT_EQ(strip.planes[3][0], 255); // black
  EXPECT_EQ(strip.planes[3][strip.width], 0);
  // Pixel rows decide at both ends: the item's last row is 300, and it starts at row 1.
  EXPECT_TRUE(comp.collect_strip_items(301, 10).empty());
  EXPECT_TRUE(comp.collect_strip_items(0, 1).empty());
  EXPECT_EQ(comp.collect_strip_items(0, 2).size(), 1U);
}

TEST(StripCompositor, StripBasics) {
  Artwork art;
  StripCompositor comp(config_for(1.0F));
  comp.set_profiling(true);
  comp.set_items({place(art.png, 0, 20, 23, 17)});
  // Zero rows means the configured default; a strip no item meets is blank.
  const ComposedStrip blank = comp.compose_strip(0, 0);
  EXPECT_EQ(blank.rows, 64U);
  EXPECT_EQ(blank.width, 100U);
  EXPECT_EQ(blank.channels, 5U);
  ASSERT_EQ(blank.planes.size(), 5U);
  EXPECT_GT(comp.profile_snapshot()[StripCompositor::white_underbase_ns], 0U);
  comp.reset_profile();
  const ComposedStrip none = comp.compose_strip(37, 10);
  for (const auto &plane : none.planes) {
    EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](auto v) { return v == 0; }));
  }
  const auto profile = comp.profile_snapshot();
  EXPECT_EQ(profile[StripCompositor::compose_calls], 1U);
  EXPECT_EQ(profile[StripCompositor::items_seen], 0U);
  EXPECT_EQ(profile[StripCompositor::white_underbase_ns], 0U);

  // Placements far off the sheet are clipped away without harm.
  comp.set_items({{art.png, -1e20F, 0.0F, 0.2F, 0.2F, false},
                  {art.png, 0.0F, 1e20F, 0.2F, 0.2F, true},
                  {art.png, NAN, 0.0F, 0.2F, 0.2F, false}});
  const ComposedStrip far = comp.compose_strip(0, 30);
  EXPECT_TRUE(
      std::all_of(far.planes[4].begin(), far.planes[4].end(), [](auto v) { return v == 0; }));

  // A sheet 0 inches wide gives empty planes.
  StripCompositor narrow(config_for(0.0F));
  narrow.set_items({place(art.png, 0, 0, 23, 17)});
  const ComposedStrip empty = narrow.compose_strip(0, 10);
  EXPECT_EQ(empty.width, 0U);
  EXPECT_TRUE(empty.planes[0].empty());
}

TEST(StripCompositor, AlphaPremultipliesAndLeavesTransparentPixelsUntouched) {
  TempFolder folder;
  const std::string under = folder.file("under.png");
  const std::string over = folder.file("over.png");
  test::write_png(under, 3, 1, std::vector<std::uint8_t>(12, 255), {.color = test::PngColor::Rgb});
  // Black at alpha 0, 128 and 255.
  const std::vector<std::uint8_t> rgba = {0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 255};
  test::write_png(over, 3, 1, rgba);
  StripCompositor comp(config_for(1.0F));
  comp.set_items({place(under, 0, 0, 3, 1), place(over, 0, 0, 3, 1)});
  const ComposedStrip s = comp.compose_strip(0, 1);
  struct Want {
    std::uint8_t k, w;
  };
  const Want want[3] = {{0, 255}, {(255 * 128 + 127) / 255, 128}, {255, 255}};
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(s.planes[3][x], want[x].k) << x;
    EXPECT_EQ(s.planes[4][x], want[x].w) << x;
    EXPECT_EQ(s.coverage[x], 0) << x;
  }
}

// Unscaled, unturned items copy source rows without blending; that must give the blending
// path's bytes for every kind of source, sampling mode and edge.
TEST(StripCompositor, UnblendedRowsGiveTheBlendedPathsBytes) {
  Artwork art;
  TempFolder folder;
  // Every alpha value, and a cut-out whose alpha is only 0 or 255 (hard white takes the nearest).
  std::vector<std::uint8_t> rgba = test::rgba_pattern(29, 13, true);
  std::vector<std::uint8_t> cut = rgba;
  for (std::size_t i = 0; i < 29 * 13; ++i) {
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(i * 7 % 256);
    cut[i * 4 + 3] = (i / 3) % 2 == 0 ? 0 : 255;
  }
  rgba[3] = 0;
  rgba[7] = 255;
  const std::string alpha_png = folder.file("alpha.png");
  test::write_png(alpha_png, 29, 13, rgba);
  const std::string cut_png = folder.file("cut.png");
  test::write_png(cut_png, 29, 13, cut);
  // RGB with an unspecified extra sample: its white channel gives the coverage.
  test::TiffLayout layout;
  layout.width = 18;
  layout.height = 11;
  layout.samples = 4;
  layout.extra_samples = std::vector<std::uint16_t>{0};
  layout.pixels = test::tiff_pattern(layout);
  for (std::size_t i = 0; i < 18 * 11; ++i) {
    layout.pixels[i * 4 + 3] = i % 5 == 0 ? 255 : static_cast<std::uint8_t>(i * 13 % 256);
  }
  const std::string rgbw_tif = folder.file("rgbw.tif");
  test::write_tiff(rgbw_tif, layout);
  TempFolder profiles;
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = profiles.write_file("printer.icc", test::make_cmyk_profile_bytes());
  icc.input_cmyk_profile = icc.output_profile;

  struct Mode {
    const char *name;
    std::uint32_t color, white;
    bool linear, with_icc;
  };
  const Mode modes[] = {{"smooth", 0, 0, false, false},
                        {"linear light", 0, 0, true, false},
                        {"hard", 1, 1, false, false},
                        {"hard white, linear, ICC", 0, 1, true, true}};
  for (const Mode &mode : modes) {
    for (const std::string &path : {art.png, art.jpeg, art.tiff, alpha_png, cut_png, rgbw_tif}) {
      const LoadedImage image = ImageLoader::load(path);
      const auto w = static_cast<float>(image.width);
      const auto h = static_cast<float>(image.height);
      // Under an opaque item, cut by the left and right sheet edges, across strip boundaries,
      // and two scaled copies whose edge rows read one source row.
      const std::vector<StripCompositor::Placement> items = {
          place(art.png, 0, 0, 120, 70),    place(path, -5, 2, w, h),
          place(path, 105, 9, w, h),        place(path, 30, 25, w, h),
          place(path, 60, 20, w, 3.0F * h), place(path, 30, 45, w, 0.5F * h),
          place(path, 70, 50, 0.5F * w, h)};
      Sheet sheets[2];
      std::uint64_t direct[2] = {};
      for (int fast = 0; fast < 2; ++fast) {
        StripCompositor::Config config = config_for(1.2F);
        config.color_resampling_mode = mode.color;
        config.white_resampling_mode = mode.white;
        config.color_resampling_linear_light = mode.linear;
        config.direct_unscaled_rows = fast == 1;
        StripCompositor comp(config);
        comp.set_items(items);
        comp.set_config(mode.with_icc ? icc : IccSettings{});
        sheets[fast] = compose_sheet(comp, 80, 13);
        direct[fast] = comp.direct_rows();
      }
      const std::string what = std::string(mode.name) + " " + path;
      EXPECT_EQ(direct[0], 0U) << what;
      EXPECT_GT(direct[1], image.height) << what; // the 1:1 raster and stretched edge rows
      expect_same(sheets[1], sheets[0], what);
    }
  }
}

TEST(StripCompositor, RowWindowsOfALargeSourceMatchTheWholeDecodedImage) {
  // 2048 x 2048 pixels is the smallest TIFF read by row windows; the same pixels as a PNG are
  // decoded whole. Alpha exercises the coverage window.
  TempFolder folder;
  constexpr std::uint32_t kSide = 2048;
  std::vector<std::uint8_t> rgba = test::rgba_pattern(kSide, kSide, true);
  const std::string png = folder.file("big.png");
  test::write_png(png, kSide, kSide, rgba);
  const std::string tif = folder.file("big.tif");
  test::TiffLayout layout;
  layout.width = kSide;
  layout.height = kSide;
  layout.samples = 4;
  layout.extra_samples = std::vector<std::uint16_t>{2}; // unassociated alpha
  layout.rows_per_strip = 64;
  layout.pixels = std::move(rgba);
  test::write_tiff(tif, layout);

  struct Case {
    float size_px;
    std::uint32_t strip_rows;
    bool hard; // hard colour and white sampling, with the white classified by rows
  };
  for (const Case c :
       {Case{700.0F, 97, false}, Case{2048.0F, 512, false}, Case{3000.0F, 700, true}}) {
    Sheet sheets[2];
    std::uint64_t lowmem[2] = {};
    const std::string paths[2] = {tif, png};
    for (int i = 0; i < 2; ++i) {
      StripCompositor::Config config = config_for(c.size_px / kDpi + 0.2F);
      config.color_resampling_mode = c.hard ? 1 : 0;
      config.white_resampling_mode = c.hard ? 1 : 0;
      StripCompositor comp(config);
      comp.set_profiling(true);
      comp.set_items({place(paths[i], 7, 3, c.size_px, c.size_px)});
      sheets[i] = compose_sheet(comp, static_cast<std::uint32_t>(c.size_px) + 6, c.strip_rows);
      lowmem[i] = comp.profile_snapshot()[StripCompositor::lowmem_items];
    }
    EXPECT_GT(lowmem[0], 1U);
    EXPECT_EQ(lowmem[1], 0U);
    expect_same(sheets[0], sheets[1], "size " + std::to_string(c.size_px));
  }
}

TEST(StripCompositor, CachesHitAndMissByFileSizeAndSettings) {
  Artwork art;
  StripCompositor comp(config_for(2.0F));
  // Twice at one size, once at another: two prepared rasters over one decoded image. The
  // unscaled copy is composed straight from the image while no profile converts it.
  comp.set_items({place(art.png, 0, 0, 46, 34), place(art.png, 50, 0, 46, 34),
                  place(art.png, 100, 0, 69, 51), place(art.png, 170, 0, 23, 17)});
  comp.compose_strip(0, 40);
  auto sizes = comp.cache_sizes();
  EXPECT_EQ(sizes.images, 1U);
  EXPECT_EQ(sizes.prepared, 2U);
  comp.compose_strip(0, 40);
  EXPECT_EQ(comp.cache_sizes().prepared, 2U);
  // Other ICC settings make other rasters, the unscaled one too; the decoded image still serves.
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = "/nonexistent/printer.icc";
  comp.set_config(icc);
  LogCapture log;
  comp.compose_strip(0, 40);
  sizes = comp.cache_sizes();
  EXPECT_EQ(sizes.images, 1U);
  EXPECT_EQ(sizes.prepared, 5U);
  // New items empty every cache.
  comp.set_items({});
  sizes = comp.cache_sizes();
  EXPECT_EQ(sizes.images + sizes.prepared + sizes.sources + sizes.white, 0U);
}

TEST(StripCompositor, HardWhiteSamplingTakesTheNearestCoverageOnlyForBinaryWhite) {
  // Four pixels of a CMYK TIFF with white, drawn twice as wide with hard white sampling.
  struct Case {
    std::uint8_t coverage[4];
    std::uint8_t third_w; // W of the third destination pixel: nearest 2nd pixel, or a blend
  };
  const Case cases[] = {
      {{0, 3, 252, 255}, 3},    // binary: nearest
      {{0, 128, 255, 255}, 96}, // one value in between: smooth
  };
  for (const Case &c : cases) {
    TempFolder folder;
    const std::string path = folder.file("w.tif");
    test::TiffLayout layout;
    layout.width = 4;
    layout.height = 1;
    layout.samples = 5;
    layout.photometric = 5;
    layout.extra_samples = std::vector<std::uint16_t>{0};
    layout.pixels.assign(20, 0);
    for (int x = 0; x < 4; ++x) {
      layout.pixels[x * 5 + 4] = static_cast<std::uint8_t>(255 - c.coverage[x]);
    }
    test::write_tiff(path, layout);
    StripCompositor::Config config = config_for(1.0F);
    config.white_resampling_mode = 1;
    StripCompositor comp(config);
    comp.set_profiling(true);
    comp.set_items({place(path, 0, 0, 8, 2), place(path, 10, 0, 12, 2)});
    const ComposedStrip s = comp.compose_strip(0, 2);
    EXPECT_EQ(s.planes[4][2], c.third_w);
    // Classified once per file: the second size finds the answer.
    const auto profile = comp.profile_snapshot();
    EXPECT_EQ(profile[StripCompositor::white_classify_misses], 1U);
    EXPECT_EQ(profile[StripCompositor::white_classify_hits], 1U);
  }
}

TEST(StripCompositor, DecodedImageCacheKeepsTheNewestThirtyTwo) {
  TempFolder folder;
  std::vector<StripCompositor::Placement> items;
  for (int i = 0; i < 33; ++i) {
    const std::string path = folder.file("img" + std::to_string(i) + ".png");
    test::write_png(path, 2, 2, test::rgba_pattern(2, 2, false), {.color = test::PngColor::Rgb});
    items.push_back(place(path, static_cast<float>(i * 3), 0, 2, 2));
  }
  StripCompositor comp(config_for(1.0F));
  comp.set_items(items);
  const ComposedStrip strip = comp.compose_strip(0, 2);
  EXPECT_EQ(comp.cache_sizes().images, 32U);
  EXPECT_EQ(strip.planes[0][32 * 3], strip.planes[0][0]); // the last item was still drawn
}

TEST(SourceSignature, DescribesPathSizeTimeAndContent) {
  TempFolder folder;
  const std::string missing = folder.file("none.png");
  const SourceSignature gone = source_signature(missing);
  EXPECT_FALSE(gone.valid);
  EXPECT_EQ(gone.text, "path=" + std::to_string(missing.size()) + ":" + missing + "|missing=1:1|");

  const std::string path = folder.write_file("a.bin", "hello");
  const SourceSignature a = source_signature(path);
  EXPECT_TRUE(a.valid);
  EXPECT_NE(a.text.find("|size=5|mtime="), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("|fast_sig=16:"), std::string::npos) << a.text;
  folder.write_file("a.bin", "hello!");
  EXPECT_NE(source_signature(path).text, a.text);
}

TEST(StripCompositor, IccFallbackWarnsOncePerConfiguration) {
  Artwork art;
  std::vector<StripCompositor::Placement> items;
  for (int i = 0; i < 10; ++i) {
    items.push_back(place(art.png, static_cast<float>(i * 25), 0, 23, 17 + static_cast<float>(i)));
  }
  items.push_back(place(art.png, 0, 40, 31, 17)); // a new size, first met by the second strip
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = "/nonexistent/printer.icc";
  StripCompositor comp(config_for(3.0F));
  comp.set_items(items);
  comp.set_config(icc);
  LogCapture log;
  const ComposedStrip s = comp.compose_strip(0, 30);
  const char *line = "StripCompositor: RGB->CMYK ICC unavailable; using simple RGB->CMYK fallback";
  EXPECT_EQ(log.count_containing(line), 1U);
  // The fallback colour is the profile-free conversion.
  std::uint8_t cmyk[4];
  const std::uint8_t rgb[3] = {0, 0, 40}; // the pattern's first pixel
  simple_rgb_to_cmyk(rgb, cmyk, 1);
  EXPECT_EQ(s.planes[2][0], cmyk[2]);
  // Once more after the configuration is set again, when a new raster needs a converter.
  comp.set_config(icc);
  comp.compose_strip(30, 30);
  EXPECT_EQ(log.count_containing(line), 2U);
}

TEST(StripCompositor, IccConvertsEachRowThroughTheProfiles) {
  TempFolder folder;
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = folder.write_file("printer.icc", test::make_cmyk_profile_bytes());
  const std::string path = folder.file("row.png");
  std::vector<std::uint8_t> rgba = test::rgba_pattern(8, 1, false);
  test::write_png(path, 8, 1, rgba, {.color = test::PngColor::Rgb});
  StripCompositor comp(config_for(1.0F));
  comp.set_items({place(path, 0, 0, 8, 1)});
  comp.set_config(icc);
  const ComposedStrip s = comp.compose_strip(0, 1);
  std::vector<std::uint8_t> rgb, want(32);
  for (std::size_t i = 0; i < 8; ++i) {
    rgb.insert(rgb.end(), rgba.begin() + i * 4, rgba.begin() + i * 4 + 3);
  }
  IccConverter conv;
  ASSERT_TRUE(conv.init_rgb_to_cmyk(icc));
  ASSERT_TRUE(conv.transform(rgb.data(), want.data(), 8));
  for (std::size_t x = 0; x < 8; ++x) {
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(s.planes[k][x], want[x * 4 + k]) << x << " " << k;
    }
  }
}

TEST(ComposeSampling, TapsAndSpansAtTheEdges) {
  struct Case {
    std::uint32_t i, d, s, i0, i1;
    float f;
    std::uint32_t lo, hi;
  };
  const Case cases[] = {
      {0, 4, 1, 0, 0, 0.0F, 0, 1},      // one source pixel
      {0, 4, 2, 0, 1, 0.0F, 0, 1},      // clamped at the top
      {3, 4, 2, 1, 1, 0.0F, 1, 2},      // clamped at the bottom
      {1, 4, 2, 0, 1, 0.25F, 0, 1},     // upscale
      {1, 2, 4, 2, 3, 0.5F, 2, 4},      // downscale
      {2, 3, 7, 5, 6, 0.333333F, 4, 7}, // uneven
  };
  for (const Case &c : cases) {
    const BilinearTap t = bilinear_tap(c.i, c.d, c.s);
    EXPECT_EQ(t.i0, c.i0);
    EXPECT_EQ(t.i1, c.i1);
    EXPECT_NEAR(t.f, c.f, 1e-5);
    const BoxSpan b = box_span(c.i, c.d, c.s);
    EXPECT_EQ(b.lo, c.lo);
    EXPECT_EQ(b.hi, c.hi);
  }
  EXPECT_EQ(box_span(0, 0, 5).hi, 0U);
}

} // namespace
} // namespace pelmo

namespace pelmo {
namespace {

TEST(ComposeSampling, LinearLightBlendGivesTheTransferFormulasBytes) {
  // Every pair of values at several weights, against the formula evaluated directly.
  for (int a = 0; a < 256; a += 3) {
    for (int b = 0; b < 256; b += 5) {
      for (const float f : {0.0F, 0.25F, 0.5F, 0.3333333F, 0.9F}) {
        const float *lin = srgb_to_linear_table();
        const auto pa = static_cast<std::uint8_t>(a);
        const auto pb = static_cast<std::uint8_t>(b);
        const float t = (1.0F - f) * lin[pa] + f * lin[pb];
        ASSERT_EQ(bilinear_u8_linear_light(pa, pb, pa, pb, f, 0.0F), linear_light_to_srgb_byte(t))
            << a << " " << b << " " << f;
      }
    }
  }
}

} // namespace
} // namespace pelmo
