// The copies stepper, its inline edit and the deferred copies refresh.

#include "gui/shell/job_list.h"

#include <algorithm>
#include <utility>

#include "gui/shell/job_list_detail.h"

namespace pelmo {

using job_list_detail::in_rect;
using job_list_detail::kMaxCopies;
using job_list_detail::kTimerCopies;

// Reads only the first 30 characters. The running value is capped at 1000000, so value*10 cannot
// overflow and long digit runs still end at 999. Worked cases: "  12x" gives 12; "-5" gives -5,
// clamped to 1; "abc" gives 0, clamped to 1; "99999999" saturates and is clamped to 999.
std::int32_t parse_copies_text(const std::string &text) {
  // Like the C runtime's decimal conversion of the first 30 characters, but saturating.
  const std::string head = text.substr(0, 30);
  std::size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < head.size() && (head[i] == '+' || head[i] == '-')) {
    negative = head[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    value = std::min<std::int64_t>(value * 10 + (head[i] - '0'), 1000000);
  }
  if (negative) {
    value = -value;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 1, kMaxCopies));
}

// Nest rows and missing files return false, so the caller handles the press as an ordinary click.
// Minus stops at 1 and plus at 999. At a limit the click still selects and repaints but schedules
// no refresh.
bool JobListController::copies_stepper_click(const JobListRow &row, Point point) {
  if (row.kind == JobListRowKind::Nest) {
    return false;
  }
  FileEntry *entry = find_file_entry(project_, row.id);
  if (entry == nullptr) {
    return false;
  }
  const FileRowGeometry g = file_row_geometry(row, list_.width, list_.scroll_offset, dpi(),
                          list_.count_cell_width);
  if (in_rect(g.minus, point) || in_rect(g.plus, point)) {
    const bool plus = in_rect(g.plus, point);
    select_single_row(row);
    if (plus ? entry->copies < kMaxCopies : entry->copies > 1) {
      entry->copies += plus ? 1 : -1;
      schedule_copies_refresh(row);
    }
    repaint_job_list();
    port_.invalidate_preview(false);
    return true;
  }
  if (in_rect(g.count, point)) {
    select_single_row(row);
    begin_copies_edit(row.id, row.nest_id, g.count);
    port_.invalidate_preview(false);
    return true;
  }
  return false;
}

// An editor that is already open is closed first. Its text is dropped and nothing is committed.
// The editor shows at least 1, even when the stored count is lower.
void JobListController::begin_copies_edit(const std::string &file_id, const std::string &nest_id,
                                          const Rect &cell) {
  const FileEntry *entry = find_file_entry(project_, file_id);
  if (entry == nullptr) {
    return;
  }
  if (list_.edit_open) {
    port_.close_copies_editor();
    list_.edit_open = false;
  }
  list_.edit_file_id = file_id;
  list_.edit_nest_id = nest_id;
  list_.edit_cancelled = false;
  list_.edit_open = true;
  port_.open_copies_editor(cell, std::to_string(std::max(entry->copies, 1)));
}

// Enter commits the edit. Any other key marks it cancelled, so end_copies_edit closes the editor
// without writing.
void JobListController::copies_edit_key(bool enter) {
  list_.edit_cancelled = !enter;
  end_copies_edit(true);
}

// edit_open is cleared before the editor is closed, so any call made while it closes returns at
// the check above. The row is rebuilt from the stored ids rather than from a list row. If the file
// was deleted during the edit, the text is discarded.
void JobListController::end_copies_edit(bool commit) {
  if (!list_.edit_open) {
    return;
  }
  list_.edit_open = false;
  const std::string text = port_.close_copies_editor();
  if (commit && !list_.edit_cancelled) {
    if (FileEntry *entry = find_file_entry(project_, list_.edit_file_id)) {
      entry->copies = parse_copies_text(text);
      JobListRow row;
      row.kind =
          list_.edit_nest_id.empty() ? JobListRowKind::LooseFile : JobListRowKind::NestMember;
      row.id = list_.edit_file_id;
      row.nest_id = list_.edit_nest_id;
      select_single_row(row);
      schedule_copies_refresh(row);
    }
  }
  list_.edit_cancelled = false;
  list_.edit_file_id.clear();
  list_.edit_nest_id.clear();
  repaint_job_list();
  port_.invalidate_preview(true);
  port_.focus_list();
}

void JobListController::schedule_copies_refresh(const JobListRow &row) {
  // Every pending nest and file is kept: an edit of one row followed by a click on another
  // must not drop the first nest's relayout.
  if (row.kind == JobListRowKind::NestMember) {
    list_.pending_refresh_nest_ids.insert(row.nest_id);
  } else {
    list_.pending_refresh_file_ids.insert(row.id);
  }
  // The 30 ms timer restarts on each call, so quick repeated clicks collapse into one refresh.
  port_.set_timer(kTimerCopies, 30, true);
}

// Both pending sets are emptied before any work, so ids scheduled later wait for the next tick.
// Only nests are relaid; a loose file just needs its preview invalidated. The timer is stopped at
// the end, so it fires once per batch.
void JobListController::run_copies_refresh() {
  const std::set<std::string> nests = std::exchange(list_.pending_refresh_nest_ids, {});
  const std::set<std::string> files = std::exchange(list_.pending_refresh_file_ids, {});
  for (const std::string &id : nests) {
    if (NestEntry *nest = find_nest_entry(project_, id)) {
      services_.relayout_nest(project_, *nest);
    }
  }
  for (const std::string &id : files) {
    if (find_file_entry(project_, id) != nullptr) {
      port_.invalidate_preview(false);
    }
  }
  repaint_job_list();
  port_.invalidate_preview(false);
  port_.set_timer(kTimerCopies, 30, false);
}

} // namespace pelmo
