// Scrolling: the scroll metrics of the list and the log, the wheel and the list scrollbar.

#include "gui/shell/job_list.h"

#include <algorithm>

namespace pelmo {

// Clamps the caller's `offset` in place, so the stored offset stays in range as a side effect of
// asking for metrics. When `track` is below 1, only `track` is set and every other field keeps the
// value `ListScrollMetrics` starts with.
ListScrollMetrics list_scroll_metrics(std::int64_t track, std::int64_t content,
                                      std::int64_t &offset, int dpi) {
  ListScrollMetrics m;
  m.track = track;
  if (track < 1) {
    return m;
  }
  m.content = content;
  // For example, content 1000 and track 400 give max_offset 600. Content no taller than the track
  // gives 0, and the scrollbar is then not needed.
  m.max_offset = std::max<std::int64_t>(content - track, 0);
  offset = std::clamp<std::int64_t>(offset, 0, m.max_offset);
  m.needed = m.max_offset > 0;
  if (!m.needed) {
    return m;
  }
  // The thumb takes the share of the track that the view takes of the content, floored at
  // scale_px(22) and capped at the track. With track 400 and content 1000 that is 160; with
  // content 10000 it is 16, which is raised to the floor.
  m.thumb_length =
      std::min(track, std::max<std::int64_t>(scale_px(22, dpi),
                                             track * track / std::max<std::int64_t>(content, 1)));
  // Maps offset 0..max_offset onto 0..(track - thumb_length), a factor that is never below 1. With
  // track 400, thumb 160, offset 300 and max 600, this gives 240 * 300 / 600 = 120.
  m.thumb_position = std::max<std::int64_t>(track - m.thumb_length, 1) * offset / m.max_offset;
  return m;
}

// Unlike the list version, `first_line` is taken by value and its clamped value is returned in
// `m.first_line`. The thumb length is computed even when no scrollbar is needed.
LogScrollMetrics log_scroll_metrics(std::int64_t track, std::int64_t line_count,
                                    std::int64_t first_line, std::int64_t line_height, int dpi) {
  LogScrollMetrics m;
  m.track = track;
  if (track < 1) {
    return m;
  }
  m.line_count = line_count;
  // A line height of zero or less falls back to scale_px(16), so the division below never divides
  // by zero.
  const std::int64_t height = line_height > 0 ? line_height : scale_px(16, dpi);
  // At least one line always counts as visible, even on a track shorter than a line. A track of
  // 300 with a height of 16 gives 18 lines.
  m.visible_lines = std::max<std::int64_t>(track / height, 1);
  // With 50 lines and 18 visible, the top line can go down to 32.
  m.max_first_line = std::max<std::int64_t>(line_count - m.visible_lines, 0);
  m.first_line = std::clamp<std::int64_t>(first_line, 0, m.max_first_line);
  m.needed = m.max_first_line > 0;
  // When every line fits, visible_lines * track / line_count is at least the track, so the thumb
  // fills it. The max with 1 keeps a line_count of 0 from dividing by zero.
  m.thumb_length = std::min(
      track, std::max<std::int64_t>(scale_px(20, dpi), m.visible_lines * track /
                                                           std::max<std::int64_t>(line_count, 1)));
  // This guard avoids a division by zero; without a range, thumb_position keeps its initial value.
  if (m.max_first_line > 0) {
    m.thumb_position =
        std::max<std::int64_t>(track - m.thumb_length, 1) * m.first_line / m.max_first_line;
  }
  return m;
}

// Wheel deltas come in steps of 120 per notch, and a negative delta (toward the user) scrolls
// down. Integer division drops partial notches, so a delta of 60 does not move the list. Each
// notch moves half of scale_px(58): with that at 58, a delta of -240 adds 2 * 58 / 2 = 58.
void JobListController::on_wheel(int delta) {
  const std::int64_t notches = delta / -120;
  set_scroll_offset(list_.scroll_offset + notches * scale_px(58, dpi()) / 2);
}

// Clamping comes first because the scrollbar update and the repaint both read the stored offset.
void JobListController::set_scroll_offset(std::int64_t offset) {
  list_.scroll_offset = offset;
  clamp_list_scroll();
  update_list_scrollbar();
  port_.repaint_list();
}

// Applies the same limit as list_scroll_metrics without computing the thumb. A list with no height
// is reset to the top.
void JobListController::clamp_list_scroll() {
  if (list_.height <= 0) {
    list_.scroll_offset = 0;
    return;
  }
  const std::int64_t content = job_list_content_height(project_, dpi());
  const std::int64_t max_offset = std::max<std::int64_t>(content - list_.height, 0);
  list_.scroll_offset = std::clamp<std::int64_t>(list_.scroll_offset, 0, max_offset);
}

ListScrollMetrics JobListController::scroll_metrics() {
  return list_scroll_metrics(list_.height, job_list_content_height(project_, dpi()),
                             list_.scroll_offset, dpi());
}

// A change in visibility relayouts the main window. If that relayout calls back in here, the flag
// makes the nested call skip the relayout and go straight to show_scrollbar.
void JobListController::update_list_scrollbar() {
  const bool needed = scroll_metrics().needed;
  if (needed != list_.scrollbar_shown) {
    list_.scrollbar_shown = needed;
    if (!list_.scrollbar_relayout_running) {
      list_.scrollbar_relayout_running = true;
      port_.relayout_main_window();
      list_.scrollbar_relayout_running = false;
      return;
    }
  }
  port_.show_scrollbar(needed);
}

// A press within the thumb, counting both ends, starts a drag. Any other press pages toward the
// click.
void JobListController::scrollbar_button_down(int y) {
  port_.focus_list();
  const ListScrollMetrics m = scroll_metrics();
  if (!m.needed) {
    return;
  }
  if (y >= m.thumb_position && y <= m.thumb_position + m.thumb_length) {
    list_.thumb_dragging = true;
    list_.thumb_drag_start_y = y;
    list_.thumb_drag_start_offset = list_.scroll_offset;
    port_.show_scrollbar(true);
    return;
  }
  // A page is the track less scale_px(58): 400 - 58 = 342. A tiny track still moves at least 1.
  std::int64_t page = m.track - scale_px(58, dpi());
  if (page < 2) {
    page = 1;
  }
  const std::int64_t next =
      y < m.thumb_position ? list_.scroll_offset - page : list_.scroll_offset + page;
  set_scroll_offset(std::clamp<std::int64_t>(next, 0, m.max_offset));
}

// The offset is recomputed from the values saved at the press, not step by step, so rounding does
// not add up. With max 600, track 400 and thumb 160 there are 240 px of travel, so dragging 60 px
// adds 150.
void JobListController::scrollbar_mouse_move(int y) {
  if (!list_.thumb_dragging) {
    return;
  }
  const ListScrollMetrics m = scroll_metrics();
  const std::int64_t next = list_.thumb_drag_start_offset +
                            static_cast<std::int64_t>(y - list_.thumb_drag_start_y) * m.max_offset /
                                std::max<std::int64_t>(m.track - m.thumb_length, 1);
  const std::int64_t clamped = std::clamp<std::int64_t>(next, 0, m.max_offset);
  if (clamped != list_.scroll_offset) {
    set_scroll_offset(clamped);
  }
}

// Restores the visibility from the stored state, undoing the forced show done when the drag began.
void JobListController::scrollbar_button_up() {
  list_.thumb_dragging = false;
  port_.show_scrollbar(list_.scrollbar_shown);
}

} // namespace pelmo
