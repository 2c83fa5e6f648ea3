// The list's rows and their geometry at a DPI.

#include "gui/shell/job_list.h"

#include <algorithm>

#include "gui/shell/job_list_detail.h"

namespace pelmo {

using job_list_detail::clamp_int;

// Base heights are 62 for a nest, 50 for a member and 58 for a loose file, scaled for the DPI;
// loose is also the fallback after the switch.
int row_height(JobListRowKind kind, int dpi) {
  switch (kind) {
  case JobListRowKind::Nest:
    return scale_px(62, dpi);
  case JobListRowKind::NestMember:
    return scale_px(50, dpi);
  case JobListRowKind::LooseFile:
    break;
  }
  return scale_px(58, dpi);
}

// Lays out the stepper from the right with the plus cell fixed. Example, taking s(v) as v: width
// 300, count 30 gives x = 300 − 88 − 12 = 200. Minus spans 200–218, count 218–248, plus 248–266.
// With count 18, x is 212 and plus still ends at 266.
FileRowGeometry file_row_geometry(const JobListRow &row, int width, std::int64_t scroll, int dpi,
                                  int count_width) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  const int t = clamp_int(row.top - scroll);
  const int h = row_height(row.kind, dpi);
  const int indent = row.kind == JobListRowKind::NestMember ? s(20) : 0;
  FileRowGeometry g;
  const bool member = row.kind == JobListRowKind::NestMember;
  const int cell = s(18);
  const int count = std::max(cell, count_width);
  // The stepper sits on the name line so the info line below it can use the row's width (a
  // size in millimetres needs it).
  const int cell_top = t + (member ? s(5) : s(8));
  const int info_top = t + (member ? s(23) : s(28));
  // A wider count cell grows to the left so the plus cell stays where it is.
  const int x = width - s(88) - (count - cell);
  g.minus = {x, cell_top, x + cell, cell_top + cell};
  g.count = {x + cell, cell_top, x + cell + count, cell_top + cell};
  g.plus = {g.count.right, cell_top, g.count.right + cell, cell_top + cell};
  // The pill surrounds the stepper with s(10) at the sides. Its top never goes above the row, and
  // its bottom never passes the info line.
  g.pill = {g.minus.left - s(10), std::max(t, cell_top - s(6)), g.plus.right + s(10),
            std::min(g.plus.bottom + s(6), info_top)};
  g.trash = {width - s(26), t + s(10), width - s(2), t + h - s(10)};
  g.thumb_box = {indent + s(6), t + s(10), indent + s(6) + s(38), t + h - s(6)};
  const int left = g.thumb_box.right + s(8);
  // Text and info are at least s(40) wide even when the controls leave less room.
  g.text = {left, t, std::max(left + s(40), g.minus.left - s(8)), t + h};
  g.info = {left, info_top, std::max(left + s(40), g.trash.left - s(8)), t + h - s(3)};
  return g;
}

// Three s(24) buttons are right-aligned with s(6) gaps and an s(2) margin, centred vertically. The
// name ends s(10) before the expand button and is at most s(22) tall, and the info line sits s(3)
// below it.
NestRowGeometry nest_row_geometry(const JobListRow &row, int width, std::int64_t scroll, int dpi) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  const int t = clamp_int(row.top - scroll);
  const int h = row_height(JobListRowKind::Nest, dpi);
  const int button = s(24);
  const int gap = s(6);
  const int top = t + (h - button) / 2;
  NestRowGeometry g;
  const int a = width - 3 * button - 2 * gap - s(2);
  g.expand = {a, top, a + button, top + button};
  g.ungroup = {g.expand.right + gap, top, g.expand.right + gap + button, top + button};
  g.remove = {g.ungroup.right + gap, top, g.ungroup.right + gap + button, top + button};
  g.name = {s(14), t + s(7), g.expand.left - s(10), std::min(t + s(7) + s(22), t + h - s(6))};
  const int info_top = g.name.bottom + s(3);
  g.info = {s(14), info_top, g.name.right, std::max(t + h - s(6), info_top)};
  return g;
}

// Rows come in this order: each nest, its members if expanded, then loose files in file order,
// skipping files in any nest. Tops accumulate from 0. Only when nests exist does the first loose
// row get an s(6) gap and gap_above, which the painter turns into a divider.
std::vector<JobListRow> build_job_list_rows(const ProjectState &project, int dpi) {
  std::vector<JobListRow> rows;
  std::int64_t y = 0;
  for (const NestEntry &nest : project.nest_entries) {
    rows.push_back({JobListRowKind::Nest, nest.id, {}, y, false});
    y += row_height(JobListRowKind::Nest, dpi);
    if (nest.expanded) {
      for (const std::string &member : nest.member_ids) {
        rows.push_back({JobListRowKind::NestMember, member, nest.id, y, false});
        y += row_height(JobListRowKind::NestMember, dpi);
      }
    }
  }
  bool first = true;
  for (const FileEntry &entry : project.file_entries) {
    if (is_file_in_any_nest(project, entry.id)) {
      continue;
    }
    bool gap = false;
    if (first && !project.nest_entries.empty()) {
      y += scale_px(6, dpi);
      gap = true;
    }
    first = false;
    rows.push_back({JobListRowKind::LooseFile, entry.id, {}, y, gap});
    y += row_height(JobListRowKind::LooseFile, dpi);
  }
  return rows;
}

// Adds up the same heights and gap as build_job_list_rows without building rows; the two must be
// changed together.
std::int64_t job_list_content_height(const ProjectState &project, int dpi) {
  std::int64_t y = 0;
  for (const NestEntry &nest : project.nest_entries) {
    y += row_height(JobListRowKind::Nest, dpi);
    if (nest.expanded) {
      y += static_cast<std::int64_t>(nest.member_ids.size()) *
           row_height(JobListRowKind::NestMember, dpi);
    }
  }
  // All member ids are gathered once, so each file is a single set lookup.
  std::set<std::string> members;
  for (const NestEntry &nest : project.nest_entries) {
    members.insert(nest.member_ids.begin(), nest.member_ids.end());
  }
  std::int64_t loose = 0;
  for (const FileEntry &entry : project.file_entries) {
    loose += members.count(entry.id) == 0 ? 1 : 0;
  }
  if (loose > 0) {
    y += (project.nest_entries.empty() ? 0 : scale_px(6, dpi)) +
         loose * row_height(JobListRowKind::LooseFile, dpi);
  }
  return y;
}

} // namespace pelmo
