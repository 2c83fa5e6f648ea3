/*
 * Rebuilds one nest's sheet layout from its members' sizes and the default job settings with the
 * nest's override applied, and reports through optional callbacks. Missing members are skipped.
 * Members still without metadata or with unusable sizes empty the layout and store a reason per
 * nest id in not_ready_reasons_, so the log line is posted only when the reason changes, and the
 * first ready pass afterwards posts one [OK]. The unplaced count is compared with the one before
 * the rebuild, so the warning and the per-source breakdown are logged only when the count changes.
 */
#include "gui/shell/nest_relayout.h"

#include <algorithm>

#include "jobs/nesting_layout.h"
#include "settings/job_settings_override.h"

namespace pelmo {
namespace {

// Joins the first `limit` names and counts the rest: names a, b, c, d, e with limit 3 give "a, b,
// c +2 more".
std::string name_list(const std::vector<std::string> &names, std::size_t limit) {
  std::string text;
  const std::size_t shown = std::min(names.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > shown) {
    text += " +" + std::to_string(names.size() - shown) + " more";
  }
  return text;
}

// Freeing the bitmaps as well keeps previews from showing sheets of a layout that no longer
// exists.
void empty_layout(NestEntry &nest) {
  nest.layout = NestingResult{};
  free_nest_sheet_bitmaps(nest);
}

// An empty callback means the line is simply not reported; the same holds for status below.
void post(const RelayoutReports &reports, const std::string &line) {
  if (reports.post_log_line) {
    reports.post_log_line(line);
  }
}

void status(const RelayoutReports &reports, const std::string &text) {
  if (reports.set_status_text) {
    reports.set_status_text(text);
  }
}

} // namespace

// Instances are grouped by source id, and the reason comes from the first one: two unplaced copies
// with source "f1" give f1 with count 2.
std::map<std::string, UnplacedCount> count_unplaced_instances(const NestingResult &layout) {
  std::map<std::string, UnplacedCount> counts;
  for (const UnplacedItem &item : layout.unplaced) {
    UnplacedCount &entry = counts[item.source_id.empty() ? item.id : item.source_id];
    if (entry.count++ == 0) {
      entry.reason = item.reason;
    }
  }
  return counts;
}

void NestRelayout::relayout_nest(ProjectState &project, NestEntry &nest,
                                 const JobSettings &defaults, const RelayoutReports &reports,
                                 const std::function<void(NestEntry &)> &render_bitmaps) {
  const std::size_t previous_unplaced = nest.layout.unplaced.size();
  std::vector<std::string> waiting;
  std::vector<std::string> invalid;
  std::vector<NestingLayout::Item> items;
  for (const std::string &member_id : nest.member_ids) {
    const FileEntry *file = find_file_entry(project, member_id);
    if (file == nullptr) {
      continue;
    }
    if (!file->metadata_ready) {
      waiting.push_back(file->name);
      continue;
    }
    // An override size counts only when it is positive; otherwise the file's own size is used.
    const float width = file->override_width_in > 0.0F ? file->override_width_in : file->width_in;
    const float height =
        file->override_height_in > 0.0F ? file->override_height_in : file->height_in;
    // Not-a-number sizes are as unusable as zero ones.
    if (!(width > 0.0F) || !(height > 0.0F)) {
      invalid.push_back(file->name);
      continue;
    }
    items.push_back({file->id, file->path, width, height, file->copies});
  }

  // When both lists are filled, waiting for metadata is reported rather than invalid sizes. The
  // status is set on every pass; the log line only when the reason differs from the stored one.
  if (!waiting.empty() || !invalid.empty()) {
    empty_layout(nest);
    const std::string reason = !waiting.empty() ? "waiting for metadata: " + name_list(waiting, 3)
                                                : "invalid size metadata: " + name_list(invalid, 3);
    const auto known = not_ready_reasons_.find(nest.id);
    if (known == not_ready_reasons_.end() || known->second != reason) {
      post(reports, "[INFO] Nest '" + nest.name + "' " + reason + ".");
    }
    not_ready_reasons_[nest.id] = reason;
    status(reports, "Nest '" + nest.name + "' is not ready: " + reason + ".");
    return;
  }
  // erase returns non-zero only when the nest was not ready on an earlier pass.
  if (not_ready_reasons_.erase(nest.id) != 0) {
    post(reports, "[OK] Nest '" + nest.name + "': metadata is ready.");
  }
  // When every member is missing, the layout is emptied without any report.
  if (items.empty()) {
    empty_layout(nest);
    return;
  }

  const JobSettings settings =
      nest.job_settings_override
          ? apply_job_settings_override(defaults, *nest.job_settings_override)
          : defaults;
  // Negative margins count as zero: a 24 in sheet with 0.5 in margins on each side leaves 23. The
  // test below also rejects NaN.
  const float printable =
      std::max(0.0F, settings.sheet_width_in - std::max(0.0F, settings.sheet_margin_left_in) -
                         std::max(0.0F, settings.sheet_margin_right_in));
  if (!(printable > 0.0001F)) {
    empty_layout(nest);
    status(reports, "Nest '" + nest.name + "': invalid margins (no printable width).");
    post(reports, "[WARN] Nest '" + nest.name + "': left/right margins leave no printable width.");
    return;
  }

  // Width and maximum length are held at 0.01 or more, the gap at zero or more, and the layout may
  // use at most 40 sheets.
  SheetConstraints constraints;
  constraints.sheet_width_in = std::max(printable, 0.01F);
  constraints.max_length_in = std::max(settings.max_length_in, 0.01F);
  constraints.gap_in = std::max(settings.nesting_gap_in, 0.0F);
  constraints.max_sheets = 40;
  nest.layout = NestingLayout(constraints).build_layout(items);
  if (render_bitmaps) {
    render_bitmaps(nest);
  }

  // previous_unplaced was read before any emptying, so it is zero after a not-ready pass. The
  // status is set whenever items remain, but warnings are logged only when the count differs: 3
  // unplaced followed by 3 again logs nothing new.
  const std::size_t unplaced = nest.layout.unplaced.size();
  if (unplaced == 0) {
    if (previous_unplaced != 0) {
      post(reports, "[OK] Nest '" + nest.name + "': all items are placed.");
    }
    return;
  }
  status(reports, "Nest '" + nest.name + "': " + std::to_string(unplaced) + " unplaced item(s).");
  if (unplaced == previous_unplaced) {
    return;
  }
  post(reports, "[WARN] Nest '" + nest.name + "': " + std::to_string(unplaced) +
                    " item(s) could not be placed.");
  const std::map<std::string, UnplacedCount> counts = count_unplaced_instances(nest.layout);
  for (const auto &[key, entry] : counts) {
    const FileEntry *file = find_file_entry(project, key);
    post(reports, "  - " + (file != nullptr ? file->name : key) + " (" +
                      std::to_string(entry.count) + "x): " + entry.reason);
  }
  post(reports, "[WARN] Unplaced files: " + std::to_string(count_unplaced_files(nest)));
}

} // namespace pelmo
