/*
 * Draws the job list onto a platform canvas. paint_job_list clears the area, rebuilds rows if they
 * are dirty, and stores the copies-count cell width on the list state before any file row geometry
 * is computed. It then draws each visible nest or file row from the geometry helpers, collecting
 * thumbnail requests and whether any name is scrolling. Finally it draws the rubber band and the
 * drag overlay on top. The helpers for progress bars, marquee names, info lines, icons and the
 * checkerboard are also used on their own, and paint_list_scrollbar draws the separate scrollbar
 * strip.
 */
#include "gui/shell/job_list_painter.h"

#include <algorithm>
#include <cmath>

#include "foundation/display_units.h"

namespace pelmo {
namespace {

using platform::Canvas;
using platform::Colour;
using platform::FontRole;

constexpr Colour kBackground{0x18, 0x1D, 0x21};
constexpr Colour kLooseRow{0x1E, 0x23, 0x27};
constexpr Colour kMemberRow{0x2E, 0x31, 0x36};
constexpr Colour kSelectedRow{0x3A, 0x45, 0x59};
constexpr Colour kUnplacedRow{0x3D, 0x22, 0x25};
constexpr Colour kAccent{0x4D, 0xA3, 0xFF};
constexpr Colour kMainText{0xE7, 0xEE, 0xFC};
constexpr Colour kSecondary{0xA8, 0xB6, 0xD6};
constexpr Colour kError{0xEF, 0x44, 0x44};
constexpr Colour kUnplacedName{0xFF, 0xC4, 0xC4};
constexpr Colour kPlaceholder{0x2A, 0x2F, 0x33};
constexpr Colour kDivider{0x40, 0x46, 0x4D};
constexpr Colour kBand{0x46, 0x78, 0xB4};
constexpr Colour kOverlay{0x22, 0x2B, 0x36};
// Indexed by a nest's position in project.nest_entries modulo 8, so stripe colours repeat after
// eight nests.
constexpr Colour kNestPalette[8] = {{0x4D, 0xA3, 0xFF}, {0x10, 0xB9, 0x81}, {0xFB, 0xBF, 0x24},
                                    {0xEF, 0x44, 0x44}, {0x8B, 0x5C, 0xF6}, {0xEC, 0x48, 0x99},
                                    {0x14, 0xB8, 0xA6}, {0xF5, 0x9E, 0x0B}};

enum class Icon { Trash, Ungroup, Collapse, Expand };

// Our own line drawings in place of an icon font.
void draw_icon(Canvas &c, Icon icon, const Rect &box, Colour colour, int dpi) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  const int cx = (box.left + box.right) / 2;
  const int cy = (box.top + box.bottom) / 2;
  const int w = std::max(1, s(1));
  switch (icon) {
  case Icon::Trash: {
    const int half = s(5);
    c.line(cx - half - s(1), cy - s(4), cx + half + s(1), cy - s(4), colour, w);
    c.line(cx - s(2), cy - s(6), cx + s(2), cy - s(6), colour, w);
    c.line(cx - half, cy - s(4), cx - half + s(1), cy + s(6), colour, w);
    c.line(cx + half, cy - s(4), cx + half - s(1), cy + s(6), colour, w);
    c.line(cx - half + s(1), cy + s(6), cx + half - s(1), cy + s(6), colour, w);
    c.line(cx - s(2), cy - s(1), cx - s(2), cy + s(4), colour, w);
    c.line(cx + s(2), cy - s(1), cx + s(2), cy + s(4), colour, w);
    return;
  }
  case Icon::Ungroup:
    // Two boxes pulled apart.
    c.frame_rect({cx - s(7), cy - s(6), cx - s(1), cy}, colour, w);
    c.frame_rect({cx + s(1), cy, cx + s(7), cy + s(6)}, colour, w);
    c.line(cx - s(1), cy + s(3), cx - s(5), cy + s(3), colour, w);
    c.line(cx + s(1), cy - s(3), cx + s(5), cy - s(3), colour, w);
    return;
  case Icon::Collapse:
    c.line(cx - s(5), cy + s(2), cx, cy - s(3), colour, w + 1);
    c.line(cx, cy - s(3), cx + s(5), cy + s(2), colour, w + 1);
    return;
  case Icon::Expand:
    c.line(cx - s(5), cy - s(2), cx, cy + s(3), colour, w + 1);
    c.line(cx, cy + s(3), cx + s(5), cy - s(2), colour, w + 1);
    return;
  }
}

// Overlap of two rects; in draw_checkerboard each square reaches into the clip rect, so the result
// there is never empty.
Rect intersect(const Rect &a, const Rect &b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Division that rounds toward negative infinity for a positive divisor, where C++ division
// truncates toward zero. Example: floor_div(-5, 4) computes (5 + 3) / 4 = 2 and returns -2, where
// -5 / 4 gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The caller must only call this with a non-null thumbnail. An empty bitmap, an empty box, or a
// pixel buffer shorter than width × height draws nothing.
void draw_thumbnail(Canvas &c, const FileEntry &entry, const Rect &box, int dpi) {
  const PreviewBitmap &bitmap = *entry.thumbnail;
  const int box_w = box.right - box.left;
  const int box_h = box.bottom - box.top;
  if (bitmap.width < 1 || bitmap.height < 1 || box_w < 1 || box_h < 1 ||
      bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * bitmap.height) {
    return;
  }
  // Fit with the aspect kept, in 64 bits: thumbnails may be large.
  std::int64_t w = box_w;
  // Tries the full box width first, then fits to the height if that is too tall. Example: a
  // 400×200 bitmap in a 38×50 box gives h = 200·38/400 = 19, so a 38×19 image centred 15 px down.
  std::int64_t h = static_cast<std::int64_t>(bitmap.height) * box_w / bitmap.width;
  if (h > box_h) {
    h = box_h;
    w = static_cast<std::int64_t>(bitmap.width) * box_h / bitmap.height;
  }
  // Keeps at least one pixel on each side for extreme aspect ratios.
  w = std::max<std::int64_t>(w, 1);
  h = std::max<std::int64_t>(h, 1);
  const int left = box.left + static_cast<int>((box_w - w) / 2);
  const int top = box.top + static_cast<int>((box_h - h) / 2);
  const Rect fitted{left, top, left + static_cast<int>(w), top + static_cast<int>(h)};
  // The checkerboard is painted first, beneath the bitmap, over exactly the fitted area.
  draw_checkerboard(c, fitted, scale_px(4, dpi));
  c.draw_bitmap(fitted, bitmap.pixels.data(), bitmap.width, bitmap.height);
}

// Always gives the member count. Sheets are added only when the layout has sheets, and the
// unplaced count (from count_unplaced_files) only when the layout's unplaced list is non-empty.
// Example: 3 members, 2 sheets, none unplaced gives "3 <files> / 2 <sheets>".
std::string nest_info_text(const NestEntry &nest, UiLanguage language) {
  std::string text =
      std::to_string(nest.member_ids.size()) + " " + ui_text(UiStringId::ListWordFiles, language);
  if (!nest.layout.sheets.empty()) {
    text += " / " + std::to_string(nest.layout.sheets.size()) + " " +
            ui_text(UiStringId::ListWordSheets, language);
  }
  if (!nest.layout.unplaced.empty()) {
    text += " / " + std::to_string(count_unplaced_files(nest)) + " " +
            ui_text(UiStringId::ListWordUnplaced, language);
  }
  return text;
}

} // namespace

// Squares are aligned to multiples of `cell` from the canvas origin, not to rect's corner, so
// neighbouring rects draw one continuous pattern. Example: cell 4 and rect.left -6 give first_col
// -2; the first square spans -8..-4 and is clipped to -6..-4.
void draw_checkerboard(Canvas &canvas, const Rect &rect, int cell) {
  if (cell < 1 || rect.right <= rect.left || rect.bottom <= rect.top) {
    return;
  }
  const std::int64_t first_col = floor_div(rect.left, cell);
  const std::int64_t first_row = floor_div(rect.top, cell);
  for (std::int64_t row = first_row; row * cell < rect.bottom; ++row) {
    for (std::int64_t col = first_col; col * cell < rect.right; ++col) {
      // Adding 2 before the second % 2 keeps parity right when row + col is negative, where %
      // alone gives -1.
      const bool even = ((row + col) % 2 + 2) % 2 == 0;
      const Rect square{static_cast<int>(col * cell), static_cast<int>(row * cell),
                        static_cast<int>((col + 1) * cell), static_cast<int>((row + 1) * cell)};
      canvas.fill_rect(intersect(square, rect),
                       even ? Colour{190, 190, 190} : Colour{220, 220, 220});
    }
  }
}

std::string format_size_in_display_units(double width_in, double height_in,
                                         const std::string &units_token, int decimals) {
  DisplayUnits units = DisplayUnits::Inches;
  // A failed parse resets to inches, so nothing the parser left in `units` is used.
  if (!parse_display_units_token(units_token, units)) {
    units = DisplayUnits::Inches;
  }
  return format_size(width_in, height_in, units, decimals);
}

// Nest rows match jobs by nest id; file rows, loose or nested, match by membership in the job's
// entry ids. A non-finite percent counts as 0. Example: matching jobs at 40 and NaN give 40.
std::optional<double> row_progress(const JobListRow &row,
                                   const std::vector<ListJobProgress> &jobs) {
  std::optional<double> best;
  for (const ListJobProgress &job : jobs) {
    const bool match =
        row.kind == JobListRowKind::Nest ? job.nest_id == row.id : job.entry_ids.count(row.id) != 0;
    if (!match) {
      continue;
    }
    const double value = std::isfinite(job.percent) ? std::clamp(job.percent, 0.0, 100.0) : 0.0;
    best = best ? std::max(*best, value) : value;
  }
  return best;
}

// Draws nothing for a non-finite or non-positive percent. The fill is rounded, at least 2 px, and
// capped at the rect. Example: width 300 at 33.3% gives lround(99.9) = 100 px.
void draw_progress_bar(Canvas &canvas, const Rect &rect, double percent, bool selected,
                       bool nest_row, int dpi) {
  if (!std::isfinite(percent) || percent <= 0.0) {
    return;
  }
  percent = std::min(percent, 100.0);
  const int width = rect.right - rect.left;
  const int fill = std::max(2, static_cast<int>(std::lround(width * percent / 100.0)));
  const int end = std::min(rect.left + fill, rect.right);
  const Colour colour = selected   ? Colour{0x31, 0x58, 0x80}
                        : nest_row ? Colour{0x1F, 0x46, 0x65}
                                   : Colour{0x21, 0x4D, 0x77};
  canvas.fill_rect({rect.left, rect.top, end, rect.bottom}, colour);
  // The accent edge is the fill's last column, inset s(4) top and bottom. It is drawn only when
  // the fill is wider than 3 px and stops short of the right edge.
  if (end - rect.left > 3 && end < rect.right) {
    canvas.fill_rect({end - 1, rect.top + scale_px(4, dpi), end, rect.bottom - scale_px(4, dpi)},
                     kAccent);
  }
}

// One cycle pauses 1200 ms at the start, scrolls left for `travel` ms, pauses 1200 ms, then
// scrolls back. Example: overflow 44 px at speed 22 px/s gives travel = 2000 and period = 6400; at
// t = 2200 the offset is 44·1000/2000 = 22. Text that fits, or is not animated, is drawn once with
// an ellipsis.
bool draw_marquee_text(Canvas &canvas, const std::string &text, const Rect &rect, FontRole role,
                       Colour colour, bool animate, std::uint64_t now_ms, int dpi) {
  // Empty text is measured as a single space.
  const int text_w = canvas.text_width(text.empty() ? std::string(" ") : text, role);
  const int rect_w = rect.right - rect.left;
  if (text_w > rect_w && animate && rect_w > 0) {
    const std::int64_t overflow = text_w - rect_w;
    // Speed is in pixels per second, never below 18.
    const std::int64_t speed = std::max(scale_px(22, dpi), 18);
    const std::int64_t travel = std::max<std::int64_t>(overflow * 1000 / speed, 1);
    const std::uint64_t period = static_cast<std::uint64_t>(2 * (travel + 1200));
    const auto t = static_cast<std::int64_t>(now_ms % period);
    std::int64_t offset = 0;
    if (t < 1200) {
      offset = 0;
    } else if (t < 1200 + travel) {
      offset = overflow * (t - 1200) / travel;
    } else if (t < 2400 + travel) {
      offset = overflow;
    } else {
      offset = overflow - overflow * (t - 2400 - travel) / travel;
    }
    canvas.push_clip(rect);
    const int left = rect.left - static_cast<int>(offset);
    // While animating, the whole text is drawn 2 px wider than measured, shifted left inside the
    // clip, with no ellipsis.
    canvas.draw_text(text, {left, rect.top, left + text_w + 2, rect.bottom}, role, colour,
                     platform::kTextVCentre);
    canvas.pop_clip();
    return true;
  }
  canvas.draw_text(text, rect, role, colour, platform::kTextVCentre | platform::kTextEllipsis);
  return false;
}

// Picks one line by priority. First, being unplaced in its nest marks an error. Next, the first
// warning marks a warning. Then comes the size, using any positive override per dimension.
// Otherwise a loading or preview-pending message. Example: unplaced twice with no reason gives
// "<Unplaced> (2x)".
FileRowInfo file_row_info_text(const FileEntry &entry, const NestEntry *nest,
                               const std::string &units_token, UiLanguage language) {
  FileRowInfo info;
  if (nest != nullptr) {
    const UnplacedInfo unplaced = member_unplaced_info(*nest, entry.id);
    if (unplaced.count > 0) {
      info.text = ui_text(UiStringId::ListUnplaced, language);
      if (unplaced.count > 1) {
        info.text += " (" + std::to_string(unplaced.count) + "x)";
      }
      if (!unplaced.reason.empty()) {
        info.text += ": " + unplaced.reason;
      }
      info.error = true;
      return info;
    }
  }
  if (!entry.warnings.empty()) {
    info.text = "Warning: " + entry.warnings.front();
    info.warning = true;
    return info;
  }
  // Width and height are overridden independently, so an override of one keeps the file's own
  // value for the other.
  const float w = entry.override_width_in > 0.0F ? entry.override_width_in : entry.width_in;
  const float h = entry.override_height_in > 0.0F ? entry.override_height_in : entry.height_in;
  if (w > 0.0F && h > 0.0F) {
    info.text = format_size_in_display_units(w, h, units_token, 2);
  } else {
    info.text = ui_text(entry.metadata_ready ? UiStringId::ListPreviewPending
                                             : UiStringId::ListMetadataLoading,
                        language);
  }
  return info;
}

void paint_job_list(Canvas &c, JobListController &list, const JobListPaintInput &input) {
  ProjectState &project = list.project();
  const JobListState &st = list.list();
  const int dpi = list.dpi();
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  const int width = st.width;
  const int height = st.height;
  c.fill_rect({0, 0, width, height}, kBackground);
  // Must run before the loop; `st` refers to the same state, so it sees the rebuilt rows.
  list.rebuild_rows_if_dirty();
  // The largest count with a little room each side; hit tests use the same width.
  list.list().count_cell_width = std::max(s(18), c.text_width("999", FontRole::UiSemibold) + s(8));
  // `scrolling` becomes true if any name animates. Thumbnail ids are collected here and requested
  // only after every row is drawn.
  bool scrolling = false;
  std::vector<std::string> wanted_thumbnails;

  for (const JobListRow &row : st.rows) {
    const int h = row_height(row.kind, dpi);
    // Row tops are 64-bit; rows wholly above or below the view are skipped, and only visible ones
    // are narrowed to int.
    const std::int64_t top64 = row.top - st.scroll_offset;
    if (top64 + h <= 0 || top64 >= height) {
      continue;
    }
    const int t = static_cast<int>(top64);
    const Rect row_rect{0, t, width, t + h};
    const bool selected = project.selected_ids.count(row.id) != 0;
    const std::optional<double> progress = row_progress(row, input.jobs);

    if (row.kind == JobListRowKind::Nest) {
      const NestEntry *nest = find_nest_entry(project, row.id);
      c.fill_rect(row_rect, selected ? kSelectedRow : kBackground);
      if (progress) {
        draw_progress_bar(c, row_rect, *progress, selected, true, dpi);
      }
      if (st.dragging && st.drop_target_nest_id == row.id) {
        c.frame_rect({1, t + 1, width - 1, t + h - 1}, kAccent, 2);
      }
      // The nest's position in project order picks its stripe colour. An id that is not found
      // leaves index at the list size, which the modulo still maps into the palette.
      std::size_t index = 0;
      for (; index < project.nest_entries.size(); ++index) {
        if (project.nest_entries[index].id == row.id) {
          break;
        }
      }
      c.fill_rect({0, t, s(3), t + h}, kNestPalette[index % 8]);
      const NestRowGeometry g = nest_row_geometry(row, width, st.scroll_offset, dpi);
      if (nest != nullptr) {
        c.draw_text(nest->name, g.name, FontRole::UiSemibold, kAccent,
                    platform::kTextVCentre | platform::kTextEllipsis);
        c.draw_text(nest_info_text(*nest, input.language), g.info, FontRole::Large,
                    nest->layout.unplaced.empty() ? kSecondary : kError,
                    platform::kTextVCentre | platform::kTextEllipsis);
        // hover_part "trash" and "ub" light the nest's delete and ungroup icons; the expand icon
        // has no hover colour.
        const bool hovered = st.hover_id == row.id;
        draw_icon(c, Icon::Trash, g.remove,
                  hovered && st.hover_part == "trash" ? kError : kSecondary, dpi);
        draw_icon(c, Icon::Ungroup, g.ungroup,
                  hovered && st.hover_part == "ub" ? kAccent : kSecondary, dpi);
        draw_icon(c, nest->expanded ? Icon::Collapse : Icon::Expand, g.expand, kSecondary, dpi);
      }
    } else {
      const bool member = row.kind == JobListRowKind::NestMember;
      const int indent = member ? s(20) : 0;
      const FileEntry *entry = find_file_entry(project, row.id);
      const NestEntry *nest = member ? find_nest_entry(project, row.nest_id) : nullptr;
      // Only nest members can be unplaced; loose rows have no nest.
      const bool unplaced = nest != nullptr && member_unplaced_info(*nest, row.id).count > 0;
      // Fill priority is selected, then unplaced, then member, then loose.
      c.fill_rect(row_rect, selected   ? kSelectedRow
                            : unplaced ? kUnplacedRow
                            : member   ? kMemberRow
                                       : kLooseRow);
      if (progress) {
        draw_progress_bar(c, row_rect, *progress, selected, false, dpi);
      }
      if (selected) {
        c.fill_rect({indent, t, indent + s(3), t + h}, kAccent);
      }
      const FileRowGeometry g =
          file_row_geometry(row, width, st.scroll_offset, dpi, st.count_cell_width);
      if (entry != nullptr) {
        // Asks for a thumbnail only once metadata is ready and the thumbnail is neither ready nor
        // already pending.
        if (entry->metadata_ready && !entry->thumbnail_ready && !entry->thumbnail_pending) {
          wanted_thumbnails.push_back(entry->id);
        }
        if (entry->thumbnail_ready && entry->thumbnail) {
          draw_thumbnail(c, *entry, g.thumb_box, dpi);
        } else {
          c.fill_rect(g.thumb_box, kPlaceholder);
          c.draw_text(entry->metadata_ready ? "..." : "?", g.thumb_box, FontRole::Small, kSecondary,
                      platform::kTextCentre | platform::kTextVCentre);
        }
        // These offsets match cell_top in file_row_geometry, so the name shares the stepper's
        // line.
        const Rect name{g.text.left, member ? t + s(5) : t + s(8), g.text.right,
                        member ? t + s(22) : t + s(26)};
        const bool animate = selected || st.hover_id == row.id;
        scrolling |=
            draw_marquee_text(c, entry->name, name, FontRole::UiSemibold,
                              unplaced ? kUnplacedName : kMainText, animate, input.now_ms, dpi);
        const FileRowInfo info =
            file_row_info_text(*entry, nest, input.units_token, input.language);
        c.draw_text(info.text, g.info, FontRole::Large,
                    info.warning || info.error ? kError : kSecondary,
                    platform::kTextVCentre | platform::kTextEllipsis);
        c.fill_rect(g.minus, kPlaceholder);
        c.fill_rect(g.plus, kPlaceholder);
        const unsigned centred = platform::kTextCentre | platform::kTextVCentre;
        c.draw_text("-", g.minus, FontRole::UiSemibold, kSecondary, centred);
        c.draw_text("+", g.plus, FontRole::UiSemibold, kSecondary, centred);
        c.draw_text(std::to_string(entry->copies), g.count, FontRole::UiSemibold, kMainText,
                    centred);
        draw_icon(c, Icon::Trash, g.trash,
                  st.hover_id == row.id && st.hover_part == "trash" ? kError : kSecondary, dpi);
      }
    }
    // Centred in the s(6) gap that build_job_list_rows leaves above the first loose row.
    if (row.gap_above) {
      const int y = t - s(6) / 2;
      c.fill_rect({0, y, width, y + 1}, kDivider);
    }
    // Each row's bottom divider starts s(8) in from the left.
    c.fill_rect({s(8), t + h - 1, width, t + h}, kDivider);
  }

  for (const std::string &id : wanted_thumbnails) {
    if (FileEntry *entry = find_file_entry(project, id)) {
      list.request_file_thumbnail(*entry);
    }
  }
  // Keeps the timer running only while some name scrolls.
  list.set_marquee_timer(scrolling);

  if (st.marquee_active) {
    // Normalised from start and end, so dragging up or left also gives a proper band.
    const Rect band{std::min(st.marquee_start.x, st.marquee_end.x),
                    std::min(st.marquee_start.y, st.marquee_end.y),
                    std::max(st.marquee_start.x, st.marquee_end.x),
                    std::max(st.marquee_start.y, st.marquee_end.y)};
    c.fill_rect(band, kBand);
    c.frame_rect(band, kAccent, 1);
  }
  if (st.dragging && !st.drag_ids.empty()) {
    const int box_w = s(168);
    const int box_h = s(22);
    int left = st.drag_point.x + s(12);
    int top = st.drag_point.y + s(12);
    // Pulled back to stay s(2) inside the right and bottom edges; the left and top are not
    // clamped.
    left = std::min(left, width - s(2) - box_w);
    top = std::min(top, height - s(2) - box_h);
    const Rect box{left, top, left + box_w, top + box_h};
    c.fill_rect(box, kOverlay);
    c.frame_rect(box, kAccent, 1);
    // A nest target is shown by its id, not its name.
    const std::string target = st.drop_target_nest_id.empty()
                                   ? ui_text(UiStringId::ListDragTargetRipList, input.language)
                                   : ui_text(UiStringId::ListDragTargetNestPrefix, input.language) +
                                         " " + st.drop_target_nest_id;
    const std::string text = ui_text(UiStringId::ListDragOverlayPrefix, input.language) + " " +
                             std::to_string(st.drag_ids.size()) + " " +
                             ui_text(UiStringId::ListDragOverlayItemsWord, input.language) +
                             " -> " + target;
    c.draw_text(text, {box.left + s(6), box.top + s(4), box.right - s(4), box.bottom - s(2)},
                FontRole::Small, kMainText, platform::kTextVCentre | platform::kTextEllipsis);
  }
}

// The track is filled whether or not a thumb is needed. The thumb is inset one pixel each side and
// uses the accent colour while being dragged.
void paint_list_scrollbar(Canvas &c, JobListController &list, int width) {
  const ListScrollMetrics m = list.scroll_metrics();
  c.fill_rect({0, 0, width, static_cast<int>(m.track)}, kLooseRow);
  if (!m.needed) {
    return;
  }
  c.fill_rect({1, static_cast<int>(m.thumb_position), width - 1,
               static_cast<int>(m.thumb_position + m.thumb_length)},
              list.list().thumb_dragging ? kAccent : kDivider);
}

} // namespace pelmo
