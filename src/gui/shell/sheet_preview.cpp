/*
 * Decides what the preview pane shows and paints it: one file's picture, a synthetic sheet of a
 * loose file's copies, the nests' sheets, a message or an empty state. resolve picks the subject
 * from the selection and renders or requests the bitmaps it needs. build_frame lays the subject
 * out as a list of draw steps, and paint runs those steps clipped to the damaged region. Zoom,
 * pan, scroll and drag state live in view_, which zoom commands, the wheel and pointer drags
 * change before invalidating the port. Decoded images arrive later as notices handled by
 * on_preview_bitmap into image_cache_. Sheets of copies are kept in synthetic_cache_.
 */
#include "gui/shell/sheet_preview.h"

#include <algorithm>
#include <cmath>

#include "foundation/display_units.h"
#include "foundation/ui_text.h"
#include "gui/shell/job_list_painter.h"
#include "settings/job_settings_override.h"

namespace pelmo {
namespace {

using platform::Colour;
using platform::FontRole;

constexpr Colour kTextColour{168, 182, 214};
constexpr Colour kTitleColour{231, 238, 252};
constexpr Colour kFrameColour{77, 163, 255};

// Limits values to plus or minus 2^30 so a coordinate fits an int and adding a width to it cannot
// overflow. For example, a y of five billion after scrolling becomes 2^30.
int clamp_to_int(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
}

// Builds a rect from an origin and a size. Right and bottom are summed in 64 bits before clamping,
// so a large width cannot wrap.
Rect rect_of(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {clamp_to_int(x), clamp_to_int(y), clamp_to_int(x + w), clamp_to_int(y + h)};
}

// Checkerboard, picture and (for sheets) a frame: the steps of one shown picture.
void add_picture(std::vector<PreviewDrawStep> &steps, const Rect &rect, const SharedBitmap &bitmap,
                 int cell, bool frame) {
  // The board goes first so it lies under the picture. When there is no bitmap yet, the board
  // alone marks the place.
  PreviewDrawStep board;
  board.kind = PreviewDrawStep::Kind::Checkerboard;
  board.rect = rect;
  board.cell = cell;
  steps.push_back(board);
  if (bitmap) {
    PreviewDrawStep picture;
    picture.kind = PreviewDrawStep::Kind::Bitmap;
    picture.rect = rect;
    picture.bitmap = bitmap;
    steps.push_back(picture);
  }
  if (frame) {
    PreviewDrawStep outline;
    outline.kind = PreviewDrawStep::Kind::Frame;
    outline.rect = rect;
    outline.colour = kFrameColour;
    steps.push_back(outline);
  }
}

void add_text(std::vector<PreviewDrawStep> &steps, std::string text, const Rect &rect,
              FontRole role, Colour colour, unsigned flags) {
  PreviewDrawStep step;
  step.kind = PreviewDrawStep::Kind::Text;
  step.text = std::move(text);
  step.rect = rect;
  step.role = role;
  step.colour = colour;
  step.flags = flags;
  steps.push_back(std::move(step));
}

} // namespace

// Margins are scaled to the screen dpi: 20 left and right, 30 at the top (20+10) and 58 below
// (30+20+8) for the caption. The max calls keep the area at least 40 wide and high even for a zero
// client. Where s leaves values unchanged, a 300 by 200 client gives left 20, top 30, right 280
// and bottom 142, so the area is 260 by 112.
PreviewPaintArea preview_paint_area(int client_width, int client_height, int dpi) {
  const auto s = [dpi](int value) { return scale_px(value, dpi); };
  PreviewPaintArea area;
  area.left = s(20);
  area.top = s(20) + s(10);
  area.right = std::max(s(40) + s(20), client_width - s(20));
  area.bottom = std::max(s(40) + area.top, client_height - s(30) - s(20) - s(8));
  area.available_width = std::max(s(40), area.right - area.left);
  area.available_height = std::max(s(40), area.bottom - area.top);
  return area;
}

// shell, project and port are held by reference and must outlive the preview. The decoder is moved
// into image_cache_.
SheetPreview::SheetPreview(ShellState &shell, ProjectState &project, PreviewPort &port,
                           CopiesPlanner planner, SubmitTask submit, ScaledDecoder decoder)
    : shell_(shell), project_(project), port_(port), planner_(std::move(planner)),
      submit_(std::move(submit)), image_cache_(std::move(decoder)) {}

void SheetPreview::set_client_size(int width, int height) {
  // Negative sizes are stored as 0.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

PreviewScale SheetPreview::scale() const {
  PreviewScale scale;
  scale.manual = view_.manual_zoom;
  scale.zoom = view_.zoom;
  // The reference width is at least one inch, so a zero or unset sheet width cannot make it zero.
  scale.reference_width_in = std::max(shell_.job_settings.sheet_width_in, 1.0F);
  return scale;
}

// Returns false and leaves the outputs untouched when the pane has no size yet. Callers then fall
// back to 500 by 500.
bool SheetPreview::preview_content_area(std::int64_t &width, std::int64_t &height) const {
  if (!has_size()) {
    return false;
  }
  const PreviewPaintArea area = preview_paint_area(width_, height_, shell_.screen_dpi);
  width = area.available_width;
  height = area.available_height;
  return true;
}

JobSettings SheetPreview::effective_settings(const std::optional<JobSettingsOverride> &item) const {
  // With an override, it is applied over the shell's settings. Otherwise the shell's settings are
  // returned as they are.
  return item ? apply_job_settings_override(shell_.job_settings, *item) : shell_.job_settings;
}

ThumbnailLookup SheetPreview::thumbnails() const {
  // The lambda captures this. The pointer it returns belongs to the entry's shared bitmap and
  // holds only while that entry keeps it. Unknown ids and files without a thumbnail give nullptr.
  return [this](const std::string &id) -> const PreviewBitmap * {
    const FileEntry *file = find_file_entry(project_, id);
    return file != nullptr && file->thumbnail ? file->thumbnail.get() : nullptr;
  };
}

const FileEntry *SheetPreview::single_file() const {
  // A single file counts only when no nest is current and exactly one id is selected. If that id
  // names a nest, find_file_entry returns nullptr.
  if (!project_.current_nest_id.empty() || project_.selected_ids.size() != 1) {
    return nullptr;
  }
  return find_file_entry(project_, *project_.selected_ids.begin());
}

PreviewShows SheetPreview::shows() const {
  // The order of the checks matters. A loose file with two or more copies shows a synthetic sheet
  // even when its thumbnail is ready. A thumbnail of nonzero width shows alone. A file whose
  // thumbnail task has not answered shows a message. A failed thumbnail, or no single file, falls
  // through to the nests.
  if (const FileEntry *file = single_file()) {
    if (!is_file_in_any_nest(project_, file->id) && file->copies >= 2) {
      return PreviewShows::SyntheticSheet;
    }
    if (file->thumbnail && file->thumbnail_width_px > 0) {
      return PreviewShows::SingleImage;
    }
    if (!file->thumbnail_ready) {
      return PreviewShows::Message;
    }
  }
  return PreviewShows::Nests;
}

void SheetPreview::render_nest_sheet_bitmaps(NestEntry &nest, bool repaint) {
  // The old bitmaps are freed before rendering, so a failed render leaves none rather than stale
  // ones. resolve passes repaint false because it runs while a frame is being built for painting.
  free_nest_sheet_bitmaps(nest);
  PreviewArea area;
  area.scale = scale();
  if (!preview_content_area(area.width, area.height)) {
    area.width = 500;
    area.height = 500;
  }
  SheetBitmapSet set = render_sheet_bitmaps(
      nest.layout, effective_settings(nest.job_settings_override), area, thumbnails());
  nest.sheet_bitmaps = std::move(set.bitmaps);
  nest.sheet_bitmap_widths_px = std::move(set.widths_px);
  nest.sheet_bitmap_heights_px = std::move(set.heights_px);
  nest.sheet_bitmap_steps_px = std::move(set.steps_px);
  if (repaint) {
    port_.invalidate(true);
  }
}

bool SheetPreview::nest_bitmaps_need_refresh(const NestEntry &nest) {
  // Uses the same scale and fallback area as render_nest_sheet_bitmaps, so the check compares
  // against what a fresh render would produce.
  PreviewArea area;
  area.scale = scale();
  if (!preview_content_area(area.width, area.height)) {
    area.width = 500;
    area.height = 500;
  }
  SheetBitmapSet set{nest.sheet_bitmaps, nest.sheet_bitmap_widths_px, nest.sheet_bitmap_heights_px,
                     nest.sheet_bitmap_steps_px};
  return sheet_bitmaps_need_refresh(nest.layout, effective_settings(nest.job_settings_override),
                                    set, area);
}

SheetPreview::Subject SheetPreview::resolve() {
  // Besides choosing the subject, this can render nest bitmaps and request decodes as side
  // effects.
  Subject subject;
  const UiLanguage language = current_ui_language(shell_);
  const PreviewPaintArea area = preview_paint_area(width_, height_, shell_.screen_dpi);
  const std::int64_t aw = area.available_width;
  const PreviewScale zoom = scale();
  subject.shows = shows();
  const FileEntry *file = single_file();

  if (subject.shows == PreviewShows::Message) {
    // Message is only chosen for a single file whose thumbnail task has not answered, so file is
    // non-null here. The text tells whether metadata is still loading.
    subject.message = ui_text(file->metadata_ready ? UiStringId::PreviewGenerating
                                                   : UiStringId::PreviewLoadingMetadata,
                              language);
    return subject;
  }

  if (subject.shows == PreviewShows::SyntheticSheet) {
    // The subject starts as a message and becomes SyntheticSheet only once a sheet bitmap exists.
    // Every early return below leaves a message.
    subject.shows = PreviewShows::Message;
    if (pending_refresh_ != nullptr && pending_refresh_->count(file->id) != 0) {
      subject.message = ui_text(UiStringId::PreviewUpdating, language);
      return subject;
    }
    subject.message_in_client = true;
    subject.message = ui_text(UiStringId::PreviewSyntheticNotReady, language);
    const JobSettings settings = effective_settings(file->job_settings_override);
    NestingResult layout;
    std::string error;
    // Without a planner, after a failed plan, or with a plan that has no sheets, the not-ready
    // text stays unless the planner gave an error.
    if (!planner_ || !planner_(*file, settings, layout, error) || layout.sheets.empty()) {
      if (!error.empty()) {
        subject.message = error;
      }
      return subject;
    }
    // The width is floored at 0.01 inch so divisions by it stay finite.
    const float w = std::max(settings.sheet_width_in, 0.01F);
    const SheetLayout placed = place_sheet_for_preview(layout.sheets.front(), settings, w);
    // The pixel width comes from the zoom in manual mode, or from the available width (at least 1)
    // when fitting. The cache key holds the file id, copy count, sheet width and layout hash.
    const std::int32_t step =
        sheet_step_for(zoom.manual ? sheet_px_width(w, aw, zoom) : std::max<std::int64_t>(aw, 1));
    const RenderedSheet sheet = synthetic_cache_.get(
        {file->id, file->copies, w, sheet_layout_hash(placed)}, step,
        [&](std::int32_t width) { return render_sheet_bitmap(placed, w, width, thumbnails()); });
    // If the cache gives no bitmap, the not-ready message stays.
    if (!sheet.bitmap) {
      return subject;
    }
    subject.shows = PreviewShows::SyntheticSheet;
    subject.picture = sheet.bitmap;
    subject.picture_width = sheet.width;
    subject.picture_height = sheet.height;
    subject.width_in = w;
    subject.length_in = placed.used_length_in;
    // For example "name  |  x4  |  " followed by the sheet size in the display units.
    subject.caption = file->name + "  |  x" + std::to_string(file->copies) + "  |  " +
                      format_size_in_display_units(w, placed.used_length_in, units(), 2);
    return subject;
  }

  if (subject.shows == PreviewShows::SingleImage) {
    // Override sizes take precedence over the file's own size when they are positive.
    const float width_in =
        file->override_width_in > 0.0F ? file->override_width_in : file->width_in;
    const float height_in =
        file->override_height_in > 0.0F ? file->override_height_in : file->height_in;
    const std::int64_t need =
        zoom.manual ? sheet_px_width(width_in, aw, zoom) : std::max<std::int64_t>(aw, 1);
    // A decode at the needed width is requested on every resolve. The PDF flag uses the file's own
    // size and dpi, not the override.
    image_cache_.request(
        file->id, file->path, need, shell_.events, submit_, &shell_.pdf_previews,
        pdf_preview_takes_turns(file->path, file->width_in, file->height_in, file->dpi));
    // The thumbnail is shown until a decoded picture of the needed width is in the cache. Once one
    // is, it replaces the thumbnail and its size.
    subject.picture = file->thumbnail;
    subject.picture_width = file->thumbnail_width_px;
    subject.picture_height = file->thumbnail_height_px;
    if (SharedBitmap decoded = image_cache_.picture(file->id, need)) {
      subject.picture = decoded;
      subject.picture_width = decoded->width;
      subject.picture_height = decoded->height;
    }
    subject.width_in = width_in;
    DisplayUnits display = DisplayUnits::Inches;
    parse_display_units_token(units(), display);
    subject.caption =
        file->name + "  |  " + format_size_in_display_units(width_in, height_in, units(), 2) +
        (file->source_format == 3 ? std::string("  |  PDF")
                                  : "  |  " + std::to_string(preview_round(file->dpi)) + " dpi") +
        "  |  " + format_length(width_in, display, 2);
    return subject;
  }

  // Nest view: the current nest, or every nest.
  DisplayUnits display = DisplayUnits::Inches;
  parse_display_units_token(units(), display);
  // Only the current nest is shown when one is set. Otherwise every nest is shown, newest first.
  // Nests without sheets are skipped. Missing or stale bitmaps are rendered here.
  for (NestEntry &nest : project_.nest_entries) {
    if (!project_.current_nest_id.empty() && nest.id != project_.current_nest_id) {
      continue;
    }
    if (nest.layout.sheets.empty()) {
      continue;
    }
    if (nest.sheet_bitmaps.empty() || nest_bitmaps_need_refresh(nest)) {
      render_nest_sheet_bitmaps(nest, false);
    }
    const float w = std::max(effective_settings(nest.job_settings_override).sheet_width_in, 0.01F);
    // The min guards against bitmap and sheet counts that differ. A missing size reads as 0, which
    // tile_size turns into 1 by 1, and build_frame then draws no picture for that tile.
    const std::size_t count = std::min(nest.sheet_bitmaps.size(), nest.layout.sheets.size());
    for (std::size_t i = 0; i < count; ++i) {
      Tile tile;
      tile.bitmap = nest.sheet_bitmaps[i];
      tile.width = i < nest.sheet_bitmap_widths_px.size() ? nest.sheet_bitmap_widths_px[i] : 0;
      tile.height = i < nest.sheet_bitmap_heights_px.size() ? nest.sheet_bitmap_heights_px[i] : 0;
      tile.sheet_width_in = w;
      const JobSettings settings = effective_settings(nest.job_settings_override);
      // The used length from placing the sheet is what the tile's caption shows.
      tile.length_in = place_sheet_for_preview(nest.layout.sheets[i], settings, w).used_length_in;
      tile.nest_name = nest.name;
      tile.number = static_cast<int>(i) + 1;
      subject.tiles.push_back(std::move(tile));
    }
  }
  // If no nest gave a tile, the empty state is shown.
  if (subject.tiles.empty()) {
    subject.shows = PreviewShows::EmptyState;
  }
  return subject;
}

PixelSize SheetPreview::tile_size(const Tile &tile, std::int64_t aw, std::int64_t ah) const {
  // A tile without a valid size gets 1 by 1. In fit mode the bitmap is fitted into the area. In
  // manual mode the width follows the zoom and the height keeps the bitmap's aspect: a 500 by 1000
  // tile drawn 300 wide is 600 high.
  if (tile.width < 1 || tile.height < 1) {
    return {1, 1};
  }
  if (!view_.manual_zoom) {
    return fit_size(tile.width, tile.height, aw, ah);
  }
  const std::int64_t width = sheet_px_width(tile.sheet_width_in, aw, scale());
  return {width, std::max<std::int64_t>(preview_round(static_cast<double>(tile.height) * width /
                                                      static_cast<double>(tile.width)),
                                        1)};
}

PreviewFrame SheetPreview::build_frame() {
  PreviewFrame frame;
  const Subject subject = resolve();
  // The content height comes from the same subject, so scrolling and drawing agree on what is
  // shown.
  frame.content_height = content_height_of(subject);
  const UiLanguage language = current_ui_language(shell_);
  const PreviewPaintArea a = preview_paint_area(width_, height_, shell_.screen_dpi);
  const std::int64_t aw = a.available_width;
  const std::int64_t ah = a.available_height;
  const Rect content{a.left, a.top, a.right, a.bottom};
  const Rect client{0, 0, width_, height_};

  switch (subject.shows) {
  case PreviewShows::Message:
    add_text(frame.steps, subject.message, subject.message_in_client ? client : content,
             FontRole::Menu, kTextColour, platform::kTextCentre | platform::kTextVCentre);
    break;
  case PreviewShows::EmptyState: {
    const bool has_files = !project_.file_entries.empty();
    const bool has_nests = !project_.nest_entries.empty();
    // No files gives the no-jobs texts. Files without nests give the no-nests texts. Files and
    // nests with nothing drawable give the no-preview texts.
    const UiStringId title = !has_files  ? UiStringId::EmptyStateNoJobsTitle
                             : has_nests ? UiStringId::EmptyStateNoPreviewTitle
                                         : UiStringId::EmptyStateNoNestsTitle;
    const UiStringId hint = !has_files  ? UiStringId::EmptyStateNoJobsHint
                            : has_nests ? UiStringId::EmptyStateNoPreviewHint
                                        : UiStringId::EmptyStateNoNestsHint;
    // The title sits 28 above the middle of the area, and the hint starts 6 below the title.
    const int title_top = a.top + clamp_to_int(ah / 2) - px(28);
    const Rect title_rect{a.left, title_top, a.right, title_top + px(26)};
    add_text(frame.steps, ui_text(title, language), title_rect, FontRole::UiSemibold, kTitleColour,
             platform::kTextCentre | platform::kTextVCentre | platform::kTextEllipsis);
    const int hint_top = title_rect.bottom + px(6);
    add_text(frame.steps, ui_text(hint, language), {a.left, hint_top, a.right, hint_top + px(44)},
             FontRole::Menu, kTextColour, platform::kTextCentre | platform::kTextWrap);
    break;
  }
  case PreviewShows::SyntheticSheet:
  case PreviewShows::SingleImage: {
    const bool sheet = subject.shows == PreviewShows::SyntheticSheet;
    PixelSize size;
    if (sheet) {
      // In manual zoom a sheet's width follows the zoom and its height keeps the picture's aspect.
      // Otherwise the picture is fitted into the area.
      if (view_.manual_zoom) {
        size.width = sheet_px_width(subject.width_in, aw, scale());
        size.height = preview_round(static_cast<double>(size.width) * subject.picture_height /
                                    static_cast<double>(subject.picture_width));
      } else {
        size = fit_size(subject.picture_width, subject.picture_height, aw, ah);
      }
    } else {
      size = preview_image_size(subject.picture_width, subject.picture_height, subject.width_in, aw,
                                ah, scale());
    }
    // The picture is centred horizontally and shifted by the pan. It is centred vertically when it
    // fits, or starts at the top when it does not, and scrolling moves it up.
    const std::int64_t x = a.left + (aw - size.width) / 2 + view_.pan_x;
    const std::int64_t y =
        (size.height <= ah ? a.top + (ah - size.height) / 2 : a.top) - view_.scroll_y;
    // Sheets get a finer checker cell (8 against 12) and a frame. Single images get no frame.
    add_picture(frame.steps, rect_of(x, y, size.width, size.height), subject.picture,
                px(sheet ? 8 : 12), sheet);
    // The caption sits 4 below the picture and moves with the pan.
    const std::int64_t caption_top = y + size.height + 4;
    add_text(frame.steps, subject.caption,
             {clamp_to_int(a.left + view_.pan_x), clamp_to_int(caption_top),
              clamp_to_int(a.right + view_.pan_x), clamp_to_int(caption_top + 30)},
             FontRole::Menu, kTextColour,
             platform::kTextCentre | platform::kTextVCentre | platform::kTextEllipsis);
    break;
  }
  case PreviewShows::Nests: {
    std::vector<PixelSize> sizes;
    // Every column is as wide as the widest tile.
    std::int64_t column_width = 1;
    for (const Tile &tile : subject.tiles) {
      sizes.push_back(tile_size(tile, aw, ah));
      column_width = std::max(column_width, sizes.back().width);
    }
    const std::int64_t gap = px(20);
    // The last column needs no trailing gap, so gap is added to aw before dividing. With aw 1000,
    // gap 20 and widths of 300, 1020/320 gives 3 columns.
    const std::int64_t columns = std::max<std::int64_t>((gap + aw) / (column_width + gap), 1);
    const std::int64_t used =
        std::min<std::int64_t>(static_cast<std::int64_t>(subject.tiles.size()), columns);
    // The leftover space centres the used columns: 1020 - 3*320 = 60, so 30 is added at the left.
    const std::int64_t first_x =
        a.left + std::max<std::int64_t>(0, (gap + aw - used * (column_width + gap)) / 2) +
        view_.pan_x;
    std::int64_t x = first_x;
    std::int64_t y = a.top - view_.scroll_y;
    std::int64_t row_height = 0;
    std::int64_t column = 0;
    DisplayUnits display = DisplayUnits::Inches;
    parse_display_units_token(units(), display);
    for (std::size_t i = 0; i < subject.tiles.size(); ++i) {
      const Tile &tile = subject.tiles[i];
      // A full row moves the next tiles down by the tallest tile of the row plus a gap on each
      // side.
      if (column == columns) {
        y += gap + row_height + gap;
        row_height = 0;
        x = first_x;
        column = 0;
      }
      add_text(frame.steps,
               tile.nest_name + "  #" + std::to_string(tile.number) + "  " +
                   format_length(tile.length_in, display, 1),
               rect_of(x, y, column_width, px(16)), FontRole::Menu, kTextColour,
               platform::kTextVCentre | platform::kTextEllipsis);
      add_text(frame.steps,
               format_size_in_display_units(tile.sheet_width_in, tile.length_in, units(), 1),
               rect_of(x, y + px(18), column_width, px(14)), FontRole::Menu, kTextColour,
               platform::kTextCentre | platform::kTextVCentre | platform::kTextEllipsis);
      // Without a usable bitmap the texts are still drawn but the picture is left out.
      const bool usable = tile.bitmap && tile.width > 0 && tile.height > 0;
      if (usable) {
        add_picture(frame.steps,
                    rect_of(x + (column_width - sizes[i].width) / 2, y + px(34), sizes[i].width,
                            sizes[i].height),
                    tile.bitmap, px(8), true);
      }
      // The row height is the 34 of the texts plus the picture plus 6 below.
      row_height = std::max(row_height, px(34) + (usable ? sizes[i].height : 0) + px(6));
      x += column_width + gap;
      ++column;
    }
    break;
  }
  }
  return frame;
}

std::int64_t SheetPreview::content_height_of(const Subject &subject) const {
  // The scroll range is estimated with fixed, unscaled margins: t is the top offset (12+16), and
  // aw and ah the area left after fixed margins, each at least 40. A 1000 by 600 client gives aw
  // 968 and ah 532.
  const std::int64_t t = 12 + 16;
  const std::int64_t aw = std::max<std::int64_t>(40, std::max<std::int64_t>(56, width_ - 16) - 16);
  const std::int64_t ah =
      std::max<std::int64_t>(40, std::max<std::int64_t>(40 + t, height_ - 24 - 16) - t);
  std::int64_t total = height_;
  const auto single = [&](PixelSize size) {
    // A single picture needs 4, then t plus half the spare height when it fits (only t when it
    // does not), then its own height, then 40 for the caption and bottom margin.
    return 4 + (size.height > ah ? t : t + (ah - size.height) / 2) + size.height + 24 + 16;
  };
  if (subject.shows == PreviewShows::SyntheticSheet) {
    // A synthetic sheet is estimated as 500 px wide with the sheet's aspect: 20 in wide and 60 in
    // long gives 1500 px, at least 20.
    const std::int64_t h = std::max<std::int64_t>(
        preview_round(500.0 / std::max(subject.width_in, 0.01F) * subject.length_in), 20);
    total = single(preview_image_size(500, h, subject.width_in, aw, ah, scale()));
  } else if (subject.shows == PreviewShows::SingleImage) {
    total = single(preview_image_size(subject.picture_width, subject.picture_height,
                                      subject.width_in, aw, ah, scale()));
  } else if (subject.shows == PreviewShows::Nests) {
    std::vector<PixelSize> sizes;
    std::int64_t column_width = 1;
    for (const Tile &tile : subject.tiles) {
      sizes.push_back(tile_size(tile, aw, ah));
      column_width = std::max(column_width, sizes.back().width);
    }
    // Nest rows use a 16 gap. Each new row adds 36 plus the previous row's height.
    const std::int64_t columns = std::max<std::int64_t>((aw + 16) / (column_width + 16), 1);
    std::int64_t height = t;
    std::int64_t row = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (i != 0 && static_cast<std::int64_t>(i) % columns == 0) {
        height += 16 + 20 + row;
        row = 0;
      }
      row = std::max(row, 34 + sizes[i].height + 6);
    }
    total = height + 16 + row;
  }
  // The result is never below the client height, so short content yields no scroll range.
  return std::max<std::int64_t>(total, height_);
}

std::int64_t SheetPreview::preview_content_height() { return content_height_of(resolve()); }

void SheetPreview::clamp_preview_scroll() {
  // The limit is content minus client height, at least 0 and at most INT32_MAX. This calls
  // resolve, so it can render bitmaps.
  const std::int64_t limit = std::max<std::int64_t>(0, preview_content_height() - height_);
  view_.scroll_y = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(view_.scroll_y, 0, std::min<std::int64_t>(limit, INT32_MAX)));
}

float SheetPreview::fit_zoom_of(const Subject &subject) const {
  // Finds the zoom that matches what is on screen now. For nests it uses the first tile,
  // estimating 500 px wide with the sheet's aspect when that tile has no bitmap. Messages and the
  // empty state give 1.
  const PreviewPaintArea a = preview_paint_area(width_, height_, shell_.screen_dpi);
  const std::int64_t aw = a.available_width;
  const std::int64_t ah = a.available_height;
  std::int64_t pixel_w = 0, pixel_h = 0;
  float width_in = 0.0F;
  if (subject.shows == PreviewShows::SyntheticSheet || subject.shows == PreviewShows::SingleImage) {
    pixel_w = subject.picture_width;
    pixel_h = subject.picture_height;
    width_in = subject.width_in;
  } else if (subject.shows == PreviewShows::Nests && !subject.tiles.empty()) {
    const Tile &tile = subject.tiles.front();
    width_in = tile.sheet_width_in;
    if (tile.bitmap && tile.width > 0 && tile.height > 0) {
      pixel_w = tile.width;
      pixel_h = tile.height;
    } else {
      pixel_w = 500;
      pixel_h = std::max<std::int64_t>(preview_round(500.0 / width_in * tile.length_in), 20);
    }
  } else {
    return 1.0F;
  }
  // In manual mode the current pixel width comes from the zoom, otherwise from the fitted size.
  // fit_zoom_for_width turns that width into a zoom.
  const std::int64_t now = view_.manual_zoom ? sheet_px_width(width_in, aw, scale())
                                             : fit_size(pixel_w, pixel_h, aw, ah).width;
  return fit_zoom_for_width(now, width_in, aw, scale());
}

float SheetPreview::compute_fit_zoom() {
  if (!has_size()) {
    return 1.0F;
  }
  return fit_zoom_of(resolve());
}

void SheetPreview::zoom_by(float factor, bool from_wheel) {
  // Leaving fit mode starts from the zoom matching the fitted view, so the first step is relative
  // to what is on screen.
  if (!view_.manual_zoom) {
    view_.zoom = compute_fit_zoom();
    view_.manual_zoom = true;
  }
  const float before = view_.zoom;
  view_.zoom = std::clamp(view_.zoom * factor, kPreviewZoomMin, kPreviewZoomMax);
  // A wheel step re-clamps the scroll because the content height changed. If the zoom was already
  // at a limit and did not move, nothing is repainted and the status is not updated.
  if (from_wheel) {
    clamp_preview_scroll();
    if (std::fabs(view_.zoom - before) <= 0.0001F) {
      return;
    }
  }
  port_.invalidate(false);
  // For example the status prefix followed by "121%".
  port_.set_status_text(ui_text(UiStringId::PreviewZoomStatusPrefix, current_ui_language(shell_)) +
                        " " + std::to_string(preview_round(view_.zoom * 100.0)) + "%");
}

bool SheetPreview::run_zoom_command(MenuCommand command) {
  switch (command) {
  case MenuCommand::PreviewZoomOut:
    preview_zoom_out();
    return true;
  case MenuCommand::PreviewZoomIn:
    preview_zoom_in();
    return true;
  case MenuCommand::PreviewZoomFit:
    preview_zoom_fit();
    return true;
  default:
    return false;
  }
}

void SheetPreview::preview_zoom_in() { zoom_by(1.1F, false); }
void SheetPreview::preview_zoom_out() { zoom_by(1.0F / 1.1F, false); }
// 0.9090909 is about 1/1.1, so one notch in and one notch out roughly cancel.
void SheetPreview::on_wheel(int delta) { zoom_by(delta > 0 ? 1.1F : 0.9090909F, true); }

// Fit mode resets zoom, pan and scroll together.
void SheetPreview::preview_zoom_fit() {
  view_.manual_zoom = false;
  view_.zoom = 1.0F;
  view_.pan_x = 0;
  view_.scroll_y = 0;
  port_.invalidate(false);
  port_.set_status_text(ui_text(UiStringId::PreviewFitStatus, current_ui_language(shell_)));
}

bool SheetPreview::on_button_down(Point point) {
  // A drag starts only when there is something to move: a manual zoom, or content taller than the
  // client. Otherwise false leaves the click unhandled.
  if (!view_.manual_zoom && preview_content_height() <= height_) {
    return false;
  }
  view_.dragging = true;
  view_.drag_start = point;
  view_.drag_pan_x = view_.pan_x;
  view_.drag_scroll_y = view_.scroll_y;
  port_.capture_pointer(true);
  port_.set_hand_cursor(true);
  return true;
}

bool SheetPreview::on_mouse_move(Point point) {
  if (!view_.dragging) {
    return false;
  }
  const std::int32_t pan = view_.pan_x;
  const std::int32_t scroll = view_.scroll_y;
  // Pan follows the pointer's x. Scroll moves against its y, so dragging down shows content higher
  // up. Both are summed in 64 bits and clamped to int32. The scroll is then limited to the
  // content, while the pan is not limited.
  view_.pan_x = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      std::int64_t{view_.drag_pan_x} + (point.x - view_.drag_start.x), INT32_MIN, INT32_MAX));
  view_.scroll_y = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      std::int64_t{view_.drag_scroll_y} - (point.y - view_.drag_start.y), INT32_MIN, INT32_MAX));
  clamp_preview_scroll();
  port_.set_hand_cursor(true);
  // Nothing is invalidated when neither value moved.
  if (view_.pan_x == pan && view_.scroll_y == scroll) {
    return false;
  }
  port_.invalidate(false); // a scroll is a redraw: the toolkit double-buffers
  return true;
}

void SheetPreview::on_button_up() {
  // Capture and cursor are released only if a drag is in progress.
  if (!view_.dragging) {
    return;
  }
  view_.dragging = false;
  port_.capture_pointer(false);
  port_.set_hand_cursor(false);
}

void SheetPreview::forget_file_previews(const std::string &file_id) {
  // Both caches drop the file's pictures.
  synthetic_cache_.drop(file_id);
  image_cache_.drop(file_id);
}

void SheetPreview::on_preview_bitmap(PreviewBitmapNotice &notice) {
  // The cache is told whether the file still exists. The pane repaints only when on_notice returns
  // true.
  const bool exists = find_file_entry(project_, notice.file_id) != nullptr;
  if (image_cache_.on_notice(notice, exists)) {
    port_.invalidate(false);
  }
}

void SheetPreview::release_all() {
  // Frees every nest's sheet bitmaps and empties both caches.
  for (NestEntry &nest : project_.nest_entries) {
    free_nest_sheet_bitmaps(nest);
  }
  image_cache_.clear();
  synthetic_cache_.clear();
}

void SheetPreview::paint(platform::Canvas &canvas, const Rect &clip) {
  // The clip is filled with the background first. The whole frame is then rebuilt, including a
  // resolve, on every paint.
  canvas.fill_rect(clip, {16, 19, 22});
  const PreviewFrame frame = build_frame();
  const ClipRect bounds{clip.left, clip.top, clip.right, clip.bottom};
  for (const PreviewDrawStep &step : frame.steps) {
    const Rect &r = step.rect;
    switch (step.kind) {
    case PreviewDrawStep::Kind::Checkerboard: {
      // The checkerboard is intersected with the clip and skipped when nothing of it is visible.
      const Rect visible{std::max(r.left, clip.left), std::max(r.top, clip.top),
                         std::min(r.right, clip.right), std::min(r.bottom, clip.bottom)};
      if (visible.left < visible.right && visible.top < visible.bottom) {
        draw_checkerboard(canvas, visible, step.cell);
      }
      break;
    }
    case PreviewDrawStep::Kind::Bitmap:
      // A bitmap is drawn only when visible_blit_rect finds part of it inside the clip. The pushed
      // clip keeps the scaled drawing from spilling past the damaged region.
      if (step.bitmap && visible_blit_rect(r.left, r.top, r.right - r.left, r.bottom - r.top,
                                           step.bitmap->width, step.bitmap->height, bounds)) {
        canvas.push_clip(clip);
        canvas.draw_bitmap(r, step.bitmap->pixels.data(), step.bitmap->width, step.bitmap->height);
        canvas.pop_clip();
      }
      break;
    case PreviewDrawStep::Kind::Frame:
      canvas.frame_rect(r, step.colour, 1);
      break;
    case PreviewDrawStep::Kind::Text:
      canvas.draw_text(step.text, r, step.role, step.colour, step.flags);
      break;
    }
  }
  // When the content fits, the scroll resets to 0 so a leftover offset cannot push a short view
  // off its place.
  if (frame.content_height <= height_) {
    view_.scroll_y = 0;
  }
}

} // namespace pelmo
