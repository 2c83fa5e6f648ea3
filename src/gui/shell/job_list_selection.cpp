// Hit tests and the selection: single, range, all and by marquee.

#include "gui/shell/job_list.h"

#include <algorithm>
#include <cstdlib>

namespace pelmo {

// Rows are rebuilt lazily. Writers set `project_.rows_dirty`, and every reader of `list_.rows`
// calls this first.
void JobListController::rebuild_rows_if_dirty() {
  if (project_.rows_dirty) {
    list_.rows = build_job_list_rows(project_, dpi());
    project_.rows_dirty = false;
  }
}

// `y` is in view coordinates; adding the scroll offset gives the content coordinate. The returned
// pointer points into `list_.rows` and does not survive the next rebuild.
const JobListRow *JobListController::hit_test_row(int y) {
  rebuild_rows_if_dirty();
  const std::int64_t content_y = static_cast<std::int64_t>(y) + list_.scroll_offset;
  // Rows are in ascending order of top: binary search keeps long lists fast.
  auto it = std::upper_bound(list_.rows.begin(), list_.rows.end(), content_y,
                             [](std::int64_t v, const JobListRow &row) { return v < row.top; });
  // No row starts at or above the point, so it lies above the first row.
  if (it == list_.rows.begin()) {
    return nullptr;
  }
  --it;
  // The row before the upper bound is the only candidate. The point may still fall below its
  // bottom, so its height is checked.
  if (content_y < it->top + row_height(it->kind, dpi())) {
    return &*it;
  }
  return nullptr;
}

// A current nest is set only when the row is a nest member; any other click clears it.
void JobListController::select_single_row(const JobListRow &row) {
  project_.selected_ids = {row.id};
  project_.current_nest_id = row.kind == JobListRowKind::NestMember ? row.nest_id : std::string();
}

void JobListController::clear_selection() {
  project_.selected_ids.clear();
  project_.current_nest_id.clear();
}

// Picks the current nest in order: `preferred`, if it is selected and names a nest. Otherwise the
// existing current nest, if it is still selected and still a nest. Otherwise the first selected id
// in set order that is a nest. Otherwise none.
void JobListController::sync_current_nest(const std::string &preferred) {
  if (!preferred.empty() && project_.selected_ids.count(preferred) != 0 &&
      find_nest_entry(project_, preferred) != nullptr) {
    project_.current_nest_id = preferred;
    return;
  }
  if (!project_.current_nest_id.empty() &&
      project_.selected_ids.count(project_.current_nest_id) != 0 &&
      find_nest_entry(project_, project_.current_nest_id) != nullptr) {
    return;
  }
  project_.current_nest_id.clear();
  for (const std::string &id : project_.selected_ids) {
    if (find_nest_entry(project_, id) != nullptr) {
      project_.current_nest_id = id;
      return;
    }
  }
}

void JobListController::select_all() {
  rebuild_rows_if_dirty();
  clear_selection();
  for (const JobListRow &row : list_.rows) {
    project_.selected_ids.insert(row.id);
  }
  // clear_selection has already emptied the current nest, so this takes the first selected nest.
  sync_current_nest({});
  repaint_job_list();
  port_.invalidate_preview(false);
}

void JobListController::select_by_marquee() {
  const int top = std::min(list_.marquee_start.y, list_.marquee_end.y);
  const int bottom = std::max(list_.marquee_start.y, list_.marquee_end.y);
  // A marquee under 2 px in either direction is treated as a click, and the selection is left as
  // it was.
  if (std::abs(list_.marquee_end.x - list_.marquee_start.x) < 2 || bottom - top < 2) {
    return;
  }
  rebuild_rows_if_dirty();
  clear_selection();
  for (const JobListRow &row : list_.rows) {
    // Rows are moved into view coordinates to match the marquee. A row that only touches an edge
    // still counts.
    const std::int64_t t = row.top - list_.scroll_offset;
    const std::int64_t b = t + row_height(row.kind, dpi());
    if (t > bottom || b < top) {
      continue;
    }
    // Only nest rows and rows whose id is a file entry are selected; other rows inside the marquee
    // are skipped.
    if (row.kind == JobListRowKind::Nest || find_file_entry(project_, row.id) != nullptr) {
      project_.selected_ids.insert(row.id);
    }
  }
  sync_current_nest({});
  port_.repaint_list();
  port_.invalidate_preview(false);
}

// Content height may have changed with the rows, so the offset is clamped before painting and
// updating the scrollbar.
void JobListController::repaint_job_list() {
  project_.rows_dirty = true;
  clamp_list_scroll();
  port_.repaint_list();
  update_list_scrollbar();
}

// The anchor is the first id in the selection's iteration order. Rows are walked in display order:
// the range opens at whichever end comes first and closes at the other. Selected ids outside the
// range stay selected.
void JobListController::range_select(const std::string &clicked) {
  // With nothing selected, the clicked item alone becomes the selection, without a walk.
  if (project_.selected_ids.empty()) {
    project_.selected_ids.insert(clicked);
    return;
  }
  const std::string anchor = *project_.selected_ids.begin();
  rebuild_rows_if_dirty();
  bool open = false;
  for (const JobListRow &row : list_.rows) {
    const bool end = row.id == anchor || row.id == clicked;
    if (!open) {
      if (end) {
        open = true;
        project_.selected_ids.insert(row.id);
      }
      continue;
    }
    project_.selected_ids.insert(row.id);
    if (end && anchor != clicked) {
      break;
    }
  }
}

// Ctrl toggles the item and Shift extends a range. A plain click on an item that is already part
// of a multi-selection only sets `pending_single_select`, leaving the selection whole for now. Any
// other click selects the item alone.
void JobListController::apply_modifiers(const std::string &id, ListModifiers modifiers,
                                        bool allow_pending) {
  if (modifiers.ctrl) {
    // erase returns the number removed; 0 means the item was not selected, so it is added.
    if (!project_.selected_ids.erase(id)) {
      project_.selected_ids.insert(id);
    }
  } else if (modifiers.shift) {
    range_select(id);
  } else if (allow_pending && project_.selected_ids.count(id) != 0 &&
             project_.selected_ids.size() > 1) {
    list_.pending_single_select = true;
  } else {
    clear_selection();
    project_.selected_ids.insert(id);
  }
}

} // namespace pelmo
