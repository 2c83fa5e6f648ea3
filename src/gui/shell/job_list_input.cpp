// Mouse, key and timer input: clicks on a row's parts, drags, hover and the list's keys.

#include "gui/shell/job_list.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "gui/shell/job_list_detail.h"

namespace pelmo {

using job_list_detail::clamp_int;
using job_list_detail::in_rect;
using job_list_detail::kTimerCopies;
using job_list_detail::kTimerMarquee;

// The scroll offset is clamped before the scrollbar update, so the scrollbar reads an offset that
// fits the new height.
void JobListController::set_client_size(int width, int height) {
  list_.width = width;
  list_.height = height;
  clamp_list_scroll();
  update_list_scrollbar();
}

// An open copies edit is committed first, so clicking elsewhere keeps the typed value. A press on
// empty space starts a marquee and clears the selection. A file row checks trash, then the
// stepper, then selects and arms a drag. A nest row checks remove, ungroup and expand before
// selecting.
void JobListController::on_button_down(Point point, ListModifiers modifiers) {
  if (list_.edit_open) {
    end_copies_edit(true);
  }
  list_.press_point = point;
  list_.pending_single_select = false;
  list_.button_down = true;
  const JobListRow *hit = hit_test_row(point.y);
  if (hit == nullptr) {
    list_.marquee_active = true;
    list_.marquee_start = list_.marquee_end = point;
    clear_selection();
    port_.capture_mouse(true);
    port_.focus_list();
    port_.repaint_list();
    port_.invalidate_preview(false);
    return;
  }
  // Copied by value, so the checks below do not rely on the rows vector staying unchanged.
  const JobListRow row = *hit;
  if (row.kind != JobListRowKind::Nest) {
    const FileRowGeometry g = file_row_geometry(row, list_.width, list_.scroll_offset, dpi(),
                          list_.count_cell_width);
    if (in_rect(g.trash, point)) {
      clear_selection();
      remove_file_entries({row.id}, 0);
      return;
    }
    if (find_file_entry(project_, row.id) != nullptr && copies_stepper_click(row, point)) {
      return;
    }
    apply_modifiers(row.id, modifiers, true);
    sync_current_nest({});
    port_.invalidate_preview(false);
    // The drag set is taken after the modifiers are applied. No drag begins until the mouse moves
    // far enough.
    list_.drag_ids = selected_file_ids(project_);
    list_.dragging = false;
    list_.drop_target_nest_id.clear();
    list_.drag_point = list_.press_point;
    port_.capture_mouse(true);
    port_.focus_list();
    port_.repaint_list();
    return;
  }
  const NestRowGeometry g = nest_row_geometry(row, list_.width, list_.scroll_offset, dpi());
  if (in_rect(g.remove, point)) {
    clear_selection();
    const NestEntry *nest = find_nest_entry(project_, row.id);
    // Members are copied before the nest entry is removed, so its files can still be deleted
    // afterwards.
    const std::vector<std::string> members = nest ? nest->member_ids : std::vector<std::string>{};
    remove_nest_entry(row.id);
    remove_file_entries({members.begin(), members.end()}, 0);
    return;
  }
  if (in_rect(g.ungroup, point)) {
    clear_selection();
    remove_nest_entry(row.id);
    return;
  }
  if (in_rect(g.expand, point)) {
    if (NestEntry *nest = find_nest_entry(project_, row.id)) {
      project_.selected_ids = {row.id};
      project_.current_nest_id = row.id;
      nest->expanded = !nest->expanded;
      repaint_job_list();
      port_.invalidate_preview(false);
    }
    return;
  }
  // Nest rows allow no pending single select, and clearing drag_ids means a nest row never starts
  // a drag.
  apply_modifiers(row.id, modifiers, false);
  list_.drag_ids.clear();
  sync_current_nest(row.id);
  port_.invalidate_preview(false);
  port_.capture_mouse(true);
  port_.focus_list();
  port_.repaint_list();
}

void JobListController::on_mouse_move(Point point, bool left_button_down) {
  if (list_.marquee_active) {
    list_.marquee_end = point;
    select_by_marquee();
    port_.repaint_list();
    return;
  }
  // The drag starts only once x or y has moved 4 px from the press. A move from (10,10) to (13,12)
  // is ignored; a move to (14,10) starts the drag. Once dragging, the threshold no longer applies.
  if (!list_.drag_ids.empty() && left_button_down) {
    if (!list_.dragging && std::abs(point.x - list_.press_point.x) < 4 &&
        std::abs(point.y - list_.press_point.y) < 4) {
      return;
    }
    list_.dragging = true;
    list_.pending_single_select = false;
    const JobListRow *hit = hit_test_row(point.y);
    list_.drop_target_nest_id.clear();
    // A nest row, or any member row, targets its nest. Anything else drops the files loose into
    // the list, shown with the Move cursor.
    if (hit != nullptr && hit->kind == JobListRowKind::Nest) {
      list_.drop_target_nest_id = hit->id;
    } else if (hit != nullptr && hit->kind == JobListRowKind::NestMember) {
      list_.drop_target_nest_id = hit->nest_id;
    }
    list_.drag_point = point;
    port_.set_cursor(list_.drop_target_nest_id.empty() ? ListCursor::Move : ListCursor::Hand);
    port_.repaint_list();
    return;
  }
  std::string hover_id;
  std::string hover_part;
  if (const JobListRow *hit = hit_test_row(point.y)) {
    hover_id = hit->id;
    if (hit->kind == JobListRowKind::Nest) {
      const NestRowGeometry g = nest_row_geometry(*hit, list_.width, list_.scroll_offset, dpi());
      hover_part = in_rect(g.remove, point) ? "trash" : in_rect(g.ungroup, point) ? "ub" : "";
    } else {
      const FileRowGeometry g = file_row_geometry(*hit, list_.width, list_.scroll_offset, dpi(),
                          list_.count_cell_width);
      hover_part = in_rect(g.trash, point) ? "trash" : "";
    }
  }
  // Repaints only when the hovered row or part changes, not on every move.
  if (hover_id != list_.hover_id || hover_part != list_.hover_part) {
    list_.hover_id = std::move(hover_id);
    list_.hover_part = std::move(hover_part);
    port_.repaint_list();
  }
}

void JobListController::on_mouse_leave() {
  list_.hover_id.clear();
  list_.hover_part.clear();
  port_.repaint_list();
}

// A marquee or a drag ends here. A press that left a pending single select and never dragged
// clears the selection. The drag state is reset on every path, and capture is released last.
void JobListController::on_button_up(Point point) {
  list_.button_down = false;
  if (list_.marquee_active) {
    list_.marquee_end = point;
    select_by_marquee();
    list_.marquee_active = false;
    port_.capture_mouse(false);
    port_.repaint_list();
    return;
  }
  if (list_.dragging) {
    const bool to_list = list_.drop_target_nest_id.empty();
    const std::set<std::string> ids = list_.drag_ids;
    const std::string target = list_.drop_target_nest_id;
    if (move_dragged_files(ids, target, to_list)) {
      set_status(ui_text(to_list ? UiStringId::StatusMoveSelectedToList
                                 : UiStringId::StatusMoveSelectedToNest,
                         language()));
    } else {
      set_status(ui_text(UiStringId::StatusDropTargetInvalid, language()));
    }
  } else if (list_.pending_single_select) {
    clear_selection();
    port_.invalidate_preview(false);
  }
  list_.pending_single_select = false;
  list_.dragging = false;
  list_.drag_ids.clear();
  list_.drop_target_nest_id.clear();
  port_.set_cursor(ListCursor::Arrow);
  port_.repaint_list();
  port_.capture_mouse(false);
}

// Resets the drag state without calling move_dragged_files, so nothing is dropped when capture is
// lost.
void JobListController::on_capture_lost() {
  list_.button_down = false;
  list_.marquee_active = false;
  list_.dragging = false;
  list_.drag_ids.clear();
  list_.drop_target_nest_id.clear();
  list_.pending_single_select = false;
  port_.set_cursor(ListCursor::Arrow);
  port_.repaint_list();
}

void JobListController::on_double_click(Point point) {
  const JobListRow *hit = hit_test_row(point.y);
  if (hit == nullptr || hit->kind == JobListRowKind::Nest) {
    return;
  }
  const JobListRow row = *hit;
  const FileRowGeometry g = file_row_geometry(row, list_.width, list_.scroll_offset, dpi(),
                          list_.count_cell_width);
  // A double click on the pill repeats the stepper click, so the second click of the pair also
  // counts.
  if (in_rect(g.pill, point)) {
    if (find_file_entry(project_, row.id) != nullptr) {
      copies_stepper_click(row, point);
    }
    return;
  }
  // Name area: from 6 scaled px below the row's visible top to 6 px above its bottom, ending 6 px
  // left of the pill. For example, with top 100 and scroll 40, t is 60 and the area starts at 60
  // plus the scaled 6.
  const int t = clamp_int(row.top - list_.scroll_offset);
  const int h = row_height(row.kind, dpi());
  const Rect text{g.text.left, t + scale_px(6, dpi()),
                  std::max(g.text.left, g.pill.left - scale_px(6, dpi())),
                  std::max(t + h - scale_px(6, dpi()), t + scale_px(6, dpi()))};
  if ((in_rect(text, point) || in_rect(g.info, point)) &&
      find_file_entry(project_, row.id) != nullptr) {
    project_.selected_ids = {row.id};
    open_edit_size(row.id);
  }
}

// Ctrl+A is checked first. Delete works with or without Ctrl. A without Ctrl is not used.
bool JobListController::on_key(ListKey key, bool ctrl) {
  if (ctrl && key == ListKey::A) {
    select_all();
    return true;
  }
  if (key == ListKey::Delete) {
    delete_selection();
    return true;
  }
  return false;
}

// Any other timer id is ignored.
void JobListController::on_timer(int id) {
  if (id == kTimerCopies) {
    run_copies_refresh();
  } else if (id == kTimerMarquee) {
    port_.repaint_list();
  }
}

// The port is called only when the state changes. set_timer restarts a running timer, so repeated
// calls would keep delaying the 50 ms repaint.
void JobListController::set_marquee_timer(bool on) {
  if (on != list_.marquee_timer_on) {
    list_.marquee_timer_on = on;
    port_.set_timer(kTimerMarquee, 50, on);
  }
}

} // namespace pelmo
