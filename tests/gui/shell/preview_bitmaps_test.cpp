/*
 * Tests for the preview bitmap code: choosing pixel steps for a needed width, moving a sheet's
 * placements to where the preview shows them, drawing a sheet into a transparent ARGB bitmap,
 * hashing a sheet layout, clipping a scaled blit, and deciding when sheet bitmaps need rendering
 * again. Most tests build a SheetLayout from placements in inches and read single pixels back from
 * the rendered bitmap. Widths and positions are picked so that inches map to whole pixels, which
 * lets each pixel check follow from simple arithmetic.
 */
#include "gui/shell/preview_bitmaps.h"

#include "jobs/sheet_rip_setup.h"
#include "jobs/stream_rip_options.h"

#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Builds a placement from inches; source is the id used to look up a thumbnail, and rotated marks
// a placement turned a quarter.
NestingLayout::Placement placement(std::string id, float x, float y, float w, float h,
                                   std::string source = {}, bool rotated = false) {
  NestingLayout::Placement p;
  p.id = std::move(id);
  p.source_id = std::move(source);
  p.x_in = x;
  p.y_in = y;
  p.width_in = w;
  p.height_in = h;
  p.rotated = rotated;
  return p;
}

// Pixels are filled row by row, width x height of them, all set to the same value.
PreviewBitmap solid(std::int32_t width, std::int32_t height, std::uint32_t pixel) {
  PreviewBitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), pixel);
  return bitmap;
}

// Reads the pixel at column x and row y, with rows sheet.width pixels long.
std::uint32_t at(const RenderedSheet &sheet, std::int64_t x, std::int64_t y) {
  return sheet.bitmap->pixels[static_cast<std::size_t>(y * sheet.width + x)];
}

// The lookup holds a reference to the map, so the map must outlive every call to it; an unknown id
// gives nullptr.
ThumbnailLookup lookup(const std::map<std::string, PreviewBitmap> &thumbnails) {
  return [&thumbnails](const std::string &id) -> const PreviewBitmap * {
    const auto it = thumbnails.find(id);
    return it == thumbnails.end() ? nullptr : &it->second;
  };
}

TEST(PreviewSteps, PickTheSmallestStepNotBelowTheNeed) {
  struct Case {
    std::int64_t need;
    std::int32_t sheet;
    std::int32_t image;
  };
  // Sheet steps include 640, 960 and 1600, and image steps start at 960; a need above the largest
  // step, like 1700, gets 1600.
  for (const Case &c : {Case{700, 960, 960}, Case{1700, 1600, 1600}, Case{500, 640, 960},
                        Case{640, 640, 960}, Case{0, 640, 960}, Case{1281, 1600, 1600}}) {
    EXPECT_EQ(sheet_step_for(c.need), c.sheet) << c.need;
    EXPECT_EQ(image_step_for(c.need), c.image) << c.need;
  }
}

TEST(PlaceSheetForPreview, PutsTheContentWhereEachModeSaysAndMovesItToTheTopMargin) {
  JobSettings settings;
  settings.sheet_margin_left_in = 0.25F;
  settings.sheet_margin_right_in = 0.5F;
  settings.sheet_margin_top_in = 1.0F;
  settings.sheet_margin_bottom_in = 2.0F;
  SheetLayout sheet;
  sheet.placements = {placement("a", 1.0F, 3.0F, 4.0F, 2.0F),
                      placement("b", 6.0F, 4.0F, 5.0F, 2.0F)};
  sheet.used_length_in = 6.0F;
  struct Case {
    SheetPlacementMode mode;
    float width;
    float left_edge;
  };
  // Content spans x 1 to 11 and y 3 to 6, so it is 10 wide and 3 tall; 23 - 0.25 - 0.5 leaves
  // 22.25 printable, so centring puts it at 0.25 + (22.25 - 10) / 2 = 6.375 and right alignment at
  // 23 - 0.5 - 10 = 12.5.
  for (const Case &c : {Case{SheetPlacementMode::AlignCenter, 23.0F, 6.375F},
                        Case{SheetPlacementMode::AlignRight, 23.0F, 12.5F},
                        Case{SheetPlacementMode::AlignLeft, 23.0F, 0.25F},
                        // Content wider than the printable width starts at the left margin.
                        Case{SheetPlacementMode::AlignRight, 10.5F, 0.25F}}) {
    settings.sheet_placement_mode = c.mode;
    const SheetLayout placed = place_sheet_for_preview(sheet, settings, c.width);
    EXPECT_FLOAT_EQ(placed.placements[0].x_in, c.left_edge);
    EXPECT_FLOAT_EQ(placed.placements[1].x_in, c.left_edge + 5.0F);
    // The top of the content moves from 3 to the 1 inch top margin, so a goes to 1 and b from 4 to
    // 2.
    EXPECT_FLOAT_EQ(placed.placements[0].y_in, 1.0F);
    EXPECT_FLOAT_EQ(placed.placements[1].y_in, 2.0F);
    // Content 3 tall between margins of 1 and 2; the shifted old length is smaller.
    EXPECT_FLOAT_EQ(placed.used_length_in, 6.0F);
  }
  // An empty sheet gives an empty result.
  EXPECT_TRUE(place_sheet_for_preview(SheetLayout{}, settings, 23.0F).placements.empty());
}

// The printed sheet is the preview seen from the other side: for content that fits, the
// device's left edge and the preview's left edge add up to sheet width minus content width.
TEST(PlaceSheetForPreview, MirrorsTheDevicePlacementForContentThatFits) {
  JobSettings settings;
  settings.sheet_margin_left_in = 0.75F;
  settings.sheet_margin_right_in = 0.3F;
  settings.white_choke_enabled = false; // no canvas pad
  SheetLayout sheet;
  sheet.placements = {placement("a", 2.0F, 0.0F, 4.0F, 4.0F),
                      placement("b", 6.5F, 1.0F, 2.5F, 3.0F)};
  sheet.used_length_in = 4.0F;
  for (const SheetPlacementMode mode :
       {SheetPlacementMode::AlignLeft, SheetPlacementMode::AlignCenter,
        SheetPlacementMode::AlignRight}) {
    settings.sheet_placement_mode = mode;
    // The device placement comes from the stream RIP options on a 23 inch sheet, the same width
    // the preview uses.
    StreamRipOptions options = make_stream_rip_options(settings);
    options.configured_sheet_width_in = 23.0F;
    const SheetCanvas device = build_sheet_canvas(sheet, options);
    const SheetLayout preview = place_sheet_for_preview(sheet, settings, 23.0F);
    // The content spans 2 to 9, 7 inches wide, so the preview's left edge is 23 minus the device's
    // left edge minus 7.
    EXPECT_NEAR(preview.placements[0].x_in, 23.0F - device.placements[0].x_in - 7.0F, 1e-4F)
        << static_cast<int>(mode);
    // The gap between the two placements stays 6.5 - 2 = 4.5 inches.
    EXPECT_NEAR(preview.placements[1].x_in - preview.placements[0].x_in, 4.5F, 1e-5F);
  }
}

TEST(RenderSheetBitmap, HeightFollowsTheSheetWithAFloorOfTwentyRows) {
  struct Case {
    float width_in;
    float length_in;
    std::int32_t bitmap_width;
    std::int32_t height;
  };
  // 960 pixels for 20 inches is 48 per inch, so 40 inches gives 1920 rows, and 640 pixels gives 32
  // per inch, so 3 inches gives 96; 0.2 inches, a negative length and NaN all give the 20-row
  // floor.
  for (const Case &c : {Case{20.0F, 40.0F, 960, 1920}, Case{20.0F, 3.0F, 640, 96},
                        Case{20.0F, 0.2F, 640, 20}, Case{20.0F, -5.0F, 640, 20},
                        Case{20.0F, std::numeric_limits<float>::quiet_NaN(), 640, 20}}) {
    SheetLayout sheet;
    sheet.used_length_in = c.length_in;
    const RenderedSheet rendered = render_sheet_bitmap(sheet, c.width_in, c.bitmap_width, {});
    ASSERT_TRUE(rendered.bitmap);
    EXPECT_EQ(rendered.width, c.bitmap_width);
    EXPECT_EQ(rendered.height, c.height) << c.length_in;
    EXPECT_EQ(rendered.bitmap->pixels.size(),
              static_cast<std::size_t>(rendered.width) * static_cast<std::size_t>(rendered.height));
  }
  // A bitmap width of 0 gives no bitmap at all.
  EXPECT_FALSE(render_sheet_bitmap(SheetLayout{}, 20.0F, 0, {}).bitmap);
}

TEST(RenderSheetBitmap, SheetsTallerThanASurfaceRenderNarrowerWithTheSameAspect) {
  // 200 copies of a 12-inch square on the default roll: one sheet about 2,500 inches long.
  SheetLayout sheet;
  sheet.used_length_in = 2500.0F;
  sheet.placements = {placement("f1_1", 0.0F, 0.0F, 12.0F, 12.0F, "f1"),
                      placement("f1_200", 0.0F, 2488.0F, 12.0F, 12.0F, "f1")};
  // At 1280 pixels for 23 inches, 2500 inches would need about 139000 rows, so the height is
  // capped and the width is cut to keep the ratio near 2500 / 23.
  const RenderedSheet rendered = render_sheet_bitmap(sheet, 23.0F, 1280, {});
  ASSERT_TRUE(rendered.bitmap);
  EXPECT_LE(rendered.height, kPreviewBitmapMaxRows);
  EXPECT_GT(rendered.height, kPreviewBitmapMaxRows - 100);
  EXPECT_LT(rendered.width, 1280);
  EXPECT_NEAR(static_cast<double>(rendered.height) / rendered.width, 2500.0 / 23.0, 0.5);
  // The last copy is drawn at the bottom.
  EXPECT_NE(at(rendered, 1, rendered.height - 2), 0U);

  // A sheet width at its floor of 0.01 inch stays under the cap as well.
  SheetLayout narrow;
  narrow.used_length_in = 50.0F;
  // At 0.01 inch wide, 1600 pixels would need millions of rows for 50 inches, so the cap must hold
  // with a width of at least one pixel.
  const RenderedSheet thin = render_sheet_bitmap(narrow, 0.01F, 1600, {});
  ASSERT_TRUE(thin.bitmap);
  EXPECT_LE(thin.height, kPreviewBitmapMaxRows);
  EXPECT_GE(thin.width, 1);
}

TEST(RenderSheetBitmap, DrawsPlaceholdersThumbnailsAndBorders) {
  // 10 x 10 inch sheet at 100 pixels: 10 pixels per inch.
  SheetLayout sheet;
  sheet.used_length_in = 10.0F;
  // The last three placements lie off the sheet, have a NaN position, or hold huge values; drawing
  // them must leave the pixels checked below unchanged.
  sheet.placements = {
      placement("missing", 0.0F, 0.0F, 3.0F, 3.0F),
      placement("f2_1", 5.0F, 0.0F, 4.0F, 4.0F, "f2"),
      placement("tiny", 2.0F, 6.0F, 0.05F, 0.05F),
      placement("off", 40.0F, 40.0F, 3.0F, 3.0F),
      placement("nan", std::numeric_limits<float>::quiet_NaN(), 1.0F, 3.0F, 3.0F),
      placement("huge", -1e30F, -1e30F, 1e30F, 1e30F),
  };
  std::map<std::string, PreviewBitmap> thumbnails;
  thumbnails["f2"] = solid(8, 8, 0xFF00FF00U);
  const RenderedSheet rendered = render_sheet_bitmap(sheet, 10.0F, 100, lookup(thumbnails));
  ASSERT_TRUE(rendered.bitmap);
  ASSERT_EQ(rendered.height, 100);
  // No thumbnail: brown inside a blue border.
  EXPECT_EQ(at(rendered, 0, 0), kPreviewBorderPixel);
  // The missing placement covers pixels 0 to 29, so its one-pixel border is at both 0 and 29.
  EXPECT_EQ(at(rendered, 29, 29), kPreviewBorderPixel);
  EXPECT_EQ(at(rendered, 15, 15), kPreviewPlaceholderPixel);
  // The thumbnail fills its placement.
  EXPECT_EQ(at(rendered, 70, 20), 0xFF00FF00U);
  // The border is drawn over the thumbnail too, at the placement's left edge, x 50.
  EXPECT_EQ(at(rendered, 50, 0), kPreviewBorderPixel);
  // A placement under two pixels is still drawn as a 2 x 2 border.
  EXPECT_EQ(at(rendered, 20, 60), kPreviewBorderPixel);
  EXPECT_EQ(at(rendered, 21, 61), kPreviewBorderPixel);
  EXPECT_EQ(at(rendered, 22, 62), 0U);
  // Untouched pixels stay fully transparent.
  EXPECT_EQ(at(rendered, 95, 95), 0U);
}

TEST(RenderSheetBitmap, RotatedPlacementShowsTheThumbnailTurnedClockwiseAndFitted) {
  // 300 x 100 thumbnail: left third red, the rest green; turned clockwise the red part is on
  // top. The placement is 1 x 3 inches, the thumbnail's aspect after turning.
  PreviewBitmap thumb = solid(300, 100, 0xFF00FF00U);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      thumb.pixels[static_cast<std::size_t>(y * 300 + x)] = 0xFFFF0000U;
    }
  }
  std::map<std::string, PreviewBitmap> thumbnails{{"f1", thumb}};
  SheetLayout sheet;
  sheet.used_length_in = 4.0F;
  sheet.placements = {placement("f1", 0.0F, 0.0F, 1.0F, 3.0F, "", true)};
  // At 100 pixels per inch the 1 x 3 inch placement is 100 x 300 pixels; the turned thumbnail is
  // 100 x 300 too, so red fills the top 100 rows and green the rest.
  const RenderedSheet rendered = render_sheet_bitmap(sheet, 4.0F, 400, lookup(thumbnails));
  ASSERT_TRUE(rendered.bitmap);
  EXPECT_EQ(at(rendered, 50, 20), 0xFFFF0000U);
  EXPECT_EQ(at(rendered, 50, 150), 0xFF00FF00U);
  EXPECT_EQ(at(rendered, 50, 280), 0xFF00FF00U);

  // Unturned into a wider slot the picture keeps its aspect: 390 x 65 pixels show it 195 x 65,
  // centred, with transparent sides.
  sheet.placements = {placement("f1", 0.0F, 0.0F, 3.9F, 0.65F, "", false)};
  // The 300 x 100 picture scaled to 65 rows is 195 wide, centred in 390 from about 97 to 292; its
  // red third ends near 162, so 120 is red, 250 is green, and 10 and 300 are clear.
  const RenderedSheet wide = render_sheet_bitmap(sheet, 4.0F, 400, lookup(thumbnails));
  EXPECT_EQ(at(wide, 10, 32), 0U);
  EXPECT_EQ(at(wide, 120, 32), 0xFFFF0000U);
  EXPECT_EQ(at(wide, 250, 32), 0xFF00FF00U);
  EXPECT_EQ(at(wide, 300, 32), 0U);
}

TEST(RenderSheetBitmap, CompositesPremultipliedPixelsOver) {
  std::map<std::string, PreviewBitmap> thumbnails;
  thumbnails["under"] = solid(4, 4, 0xFF0000FFU);
  thumbnails["over"] = solid(4, 4, 0x80800000U); // half red, premultiplied
  thumbnails["clear"] = solid(4, 4, 0x00000000U);
  SheetLayout sheet;
  sheet.used_length_in = 10.0F;
  sheet.placements = {placement("under", 0.0F, 0.0F, 4.0F, 4.0F),
                      placement("over", 0.0F, 0.0F, 4.0F, 4.0F),
                      placement("clear", 5.0F, 5.0F, 4.0F, 4.0F)};
  // At 10 pixels per inch, (20, 20) lies under both of the first two placements, and (70, 70) only
  // under the fully transparent one.
  const RenderedSheet rendered = render_sheet_bitmap(sheet, 10.0F, 100, lookup(thumbnails));
  // red 0x80 + 0 ; blue 0 + 255 * 127 / 255 ; alpha 0x80 + 255 * 127 / 255
  EXPECT_EQ(at(rendered, 20, 20), 0xFF80007FU);
  // A fully transparent source leaves the transparent sheet unchanged.
  EXPECT_EQ(at(rendered, 70, 70), 0U);
}

TEST(SheetLayoutHash, MatchesTheFixedValueAndNoticesChanges) {
  SheetLayout sheet;
  sheet.used_length_in = 7.5F;
  sheet.placements = {placement("f1_1", 0.5F, 0.25F, 2.0F, 3.0F, "f1"),
                      placement("f1_2", 3.0F, 0.25F, 3.0F, 2.0F, "f1", true)};
  // The fixed value pins the hash, so any change to what it reads or how it combines them fails
  // here.
  EXPECT_EQ(sheet_layout_hash(sheet), 0xE8B049AED957259FULL);
  SheetLayout turned = sheet;
  turned.placements[1].rotated = false;
  EXPECT_NE(sheet_layout_hash(turned), sheet_layout_hash(sheet));
  SheetLayout moved = sheet;
  // A shift of 0.001 inch is enough to change the hash.
  moved.placements[0].x_in = 0.501F;
  EXPECT_NE(sheet_layout_hash(moved), sheet_layout_hash(sheet));
}

TEST(VisibleBlitRect, ClipsTheDestinationAndMapsTheSource) {
  // A 200 x 100 picture shown at 400 x 200 from (-50, 10), clipped to 0..300 x 0..100.
  const auto rects = visible_blit_rect(-50, 10, 400, 200, 200, 100, {0, 0, 300, 100});
  ASSERT_TRUE(rects);
  EXPECT_EQ(rects->dest_x, 0);
  EXPECT_EQ(rects->dest_y, 10);
  EXPECT_EQ(rects->dest_width, 300);
  EXPECT_EQ(rects->dest_height, 90);
  EXPECT_EQ(rects->src_x, 25);
  EXPECT_EQ(rects->src_y, 0);
  EXPECT_EQ(rects->src_width, 150);
  EXPECT_EQ(rects->src_height, 45);
  // Minified: the source part is at least one pixel and rounds outwards.
  const auto small = visible_blit_rect(0, 0, 10, 10, 1000, 1000, {3, 3, 4, 4});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->src_x, 300);
  EXPECT_EQ(small->src_width, 100);
  // A clip outside the destination gives nothing, and so does a zero display width.
  EXPECT_FALSE(visible_blit_rect(0, 0, 10, 10, 10, 10, {20, 20, 30, 30}));
  EXPECT_FALSE(visible_blit_rect(0, 0, 0, 10, 10, 10, {0, 0, 30, 30}));
}

TEST(SheetBitmaps, NeedRefreshOnlyWhenMissingOrRenderedForASmallerStep) {
  JobSettings settings;
  NestingResult layout;
  SheetLayout sheet;
  sheet.used_length_in = 30.0F;
  sheet.placements = {placement("a", 0.0F, 0.0F, 5.0F, 5.0F)};
  layout.sheets = {sheet, sheet};
  PreviewArea area{800, 600, {}};
  area.scale.manual = true;
  area.scale.zoom = 1.0F;
  // With manual zoom 1 the need is 80 % of the 800 pixel area width, so both bitmaps are rendered
  // at the 640 step.
  const SheetBitmapSet set = render_sheet_bitmaps(layout, settings, area, {});
  ASSERT_EQ(set.bitmaps.size(), 2U);
  EXPECT_EQ(set.steps_px[0], 640); // 80 % of 800
  EXPECT_FALSE(sheet_bitmaps_need_refresh(layout, settings, set, area));
  area.scale.zoom = 0.5F; // zooming out keeps the bitmaps
  EXPECT_FALSE(sheet_bitmaps_need_refresh(layout, settings, set, area));
  // At 1.3 the need is 800 x 0.8 x 1.3 = 832, more than the 640 the bitmaps were rendered at.
  area.scale.zoom = 1.3F; // past the step
  EXPECT_TRUE(sheet_bitmaps_need_refresh(layout, settings, set, area));
  area.scale.zoom = 1.0F;
  SheetBitmapSet short_set = set;
  // With one bitmap missing for two sheets, a refresh is needed even at the same zoom.
  short_set.bitmaps.pop_back();
  EXPECT_TRUE(sheet_bitmaps_need_refresh(layout, settings, short_set, area));
  // An empty layout with an empty set needs no refresh.
  EXPECT_FALSE(sheet_bitmaps_need_refresh(NestingResult{}, settings, SheetBitmapSet{}, area));
}

} // namespace
} // namespace pelmo
