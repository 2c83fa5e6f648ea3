#include "gui/shell/job_list.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "gui/shell/log_panel_model.h"

#include "image/image_meta_probe.h"
#include "image/input_formats.h"
#include "image/thumbnail.h"
#include "settings/filename_copies.h"

namespace pelmo {
namespace {

constexpr int kTimerCopies = 1001;
constexpr int kTimerMarquee = 1002;
constexpr int kMaxCopies = 999;

bool has_zip_extension(const std::string &path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
    return false;
  }
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return ext == "zip";
}

FileLoadResult run_metadata_task(const std::string &path) {
  FileLoadResult result;
  try {
    const ImageMeta meta = ImageMetaProbe::probe(path);
    if (meta.width == 0 || meta.height == 0) {
      throw std::runtime_error("Empty image");
    }
    const float x_dpi = meta.dpi_x > 0.0F ? meta.dpi_x : 96.0F;
    const float y_dpi = meta.dpi_y > 0.0F ? meta.dpi_y : x_dpi;
    result.width_in = static_cast<float>(meta.width) / x_dpi;
    result.height_in = static_cast<float>(meta.height) / y_dpi;
    result.dpi = x_dpi;
    result.source_format = static_cast<std::uint8_t>(meta.kind);
  } catch (const std::exception &error) {
    result = FileLoadResult{};
    result.width_in = -1.0F;
    result.dpi = 300.0F;
    result.error = error.what();
  }
  return result;
}

FileLoadResult run_thumbnail_task(const std::string &path) {
  FileLoadResult result;
  Thumbnail thumb;
  try {
    thumb = ThumbGen::decode_scaled(path, 500);
  } catch (const std::exception &error) {
    thumb.ok = false;
    thumb.error = error.what();
  }
  if (thumb.ok && thumb.bitmap && thumb.bitmap->width > 0 && thumb.bitmap->height > 0) {
    result.bitmap_width_px = thumb.bitmap->width;
    result.bitmap_height_px = thumb.bitmap->height;
    result.bitmap = std::make_shared<const PreviewBitmap>(std::move(*thumb.bitmap));
    result.is_thumbnail = true;
  }
  result.width_in = thumb.ok ? thumb.width_in : 0.0F;
  result.height_in = thumb.ok ? thumb.height_in : 0.0F;
  result.dpi = thumb.dpi;
  result.source_format = static_cast<std::uint8_t>(thumb.kind);
  result.flag2 = thumb.has_alpha ? 1 : 0;
  result.error = thumb.error;
  result.warnings = thumb.notes;
  return result;
}

bool contains(const std::vector<std::string> &list, const std::string &id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

void erase_id(std::vector<std::string> &list, const std::string &id) { std::erase(list, id); }

bool in_rect(const Rect &rect, Point p) { return point_in_rect(rect, p); }

int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min() / 2,
                                                   std::numeric_limits<int>::max() / 2));
}

} // namespace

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
  g.pill = {g.minus.left - s(10), std::max(t, cell_top - s(6)), g.plus.right + s(10),
            std::min(g.plus.bottom + s(6), info_top)};
  g.trash = {width - s(26), t + s(10), width - s(2), t + h - s(10)};
  g.thumb_box = {indent + s(6), t + s(10), indent + s(6) + s(38), t + h - s(6)};
  const int left = g.thumb_box.right + s(8);
  g.text = {left, t, std::max(left + s(40), g.minus.left - s(8)), t + h};
  g.info = {left, info_top, std::max(left + s(40), g.trash.left - s(8)), t + h - s(3)};
  return g;
}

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

std::int64_t job_list_content_height(const ProjectState &project, int dpi) {
  std::int64_t y = 0;
  for (const NestEntry &nest : project.nest_entries) {
    y += row_height(JobListRowKind::Nest, dpi);
    if (nest.expanded) {
      y += static_cast<std::int64_t>(nest.member_ids.size()) *
           row_height(JobListRowKind::NestMember, dpi);
    }
  }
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

ListScrollMetrics list_scroll_metrics(std::int64_t track, std::int64_t content,
                                      std::int64_t &offset, int dpi) {
  ListScrollMetrics m;
  m.track = track;
  if (track < 1) {
    return m;
  }
  m.content = content;
  m.max_offset = std::max<std::int64_t>(content - track, 0);
  offset = std::clamp<std::int64_t>(offset, 0, m.max_offset);
  m.needed = m.max_offset > 0;
  if (!m.needed) {
    return m;
  }
  m.thumb_length =
      std::min(track, std::max<std::int64_t>(scale_px(22, dpi),
                                             track * track / std::max<std::int64_t>(content, 1)));
  m.thumb_position = std::max<std::int64_t>(track - m.thumb_length, 1) * offset / m.max_offset;
  return m;
}

LogScrollMetrics log_scroll_metrics(std::int64_t track, std::int64_t line_count,
                                    std::int64_t first_line, std::int64_t line_height, int dpi) {
  LogScrollMetrics m;
  m.track = track;
  if (track < 1) {
    return m;
  }
  m.line_count = line_count;
  const std::int64_t height = line_height > 0 ? line_height : scale_px(16, dpi);
  m.visible_lines = std::max<std::int64_t>(track / height, 1);
  m.max_first_line = std::max<std::int64_t>(line_count - m.visible_lines, 0);
  m.first_line = std::clamp<std::int64_t>(first_line, 0, m.max_first_line);
  m.needed = m.max_first_line > 0;
  m.thumb_length = std::min(
      track, std::max<std::int64_t>(scale_px(20, dpi), m.visible_lines * track /
                                                           std::max<std::int64_t>(line_count, 1)));
  if (m.max_first_line > 0) {
    m.thumb_position =
        std::max<std::int64_t>(track - m.thumb_length, 1) * m.first_line / m.max_first_line;
  }
  return m;
}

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

namespace {

// "Name (*.a;*.b)" with the extensions it matches.
AddFilesFilter named_filter(const std::string &name, std::vector<std::string> extensions) {
  std::string patterns;
  for (const std::string &extension : extensions) {
    patterns += (patterns.empty() ? "*." : ";*.") + extension;
  }
  return {name + " (" + patterns + ")", std::move(extensions)};
}

} // namespace

const std::vector<AddFilesFilter> &add_files_filters() {
  static const std::vector<AddFilesFilter> filters = [] {
    std::vector<std::string> images;
    for (const InputFormat &format : kInputFormats) {
      images.emplace_back(format.extension);
    }
    std::vector<std::string> archives = images;
    archives.emplace_back("zip");
    return std::vector<AddFilesFilter>{named_filter("Image/Archive Files", std::move(archives)),
                                       named_filter("Image Files", std::move(images)),
                                       named_filter("PDF Files", {"pdf"}),
                                       named_filter("ZIP Archives", {"zip"}),
                                       {"All Files", {}}};
  }();
  return filters;
}

std::vector<std::string> usable_dropped_paths(const std::vector<std::string> &paths) {
  std::vector<std::string> out;
  for (const std::string &path : paths) {
    if (path.empty()) {
      continue;
    }
    if (!is_valid_utf8(path)) {
      Logger::instance().warn("Dropped file skipped: its name is not UTF-8: ",
                              printable_log_text(path));
      continue;
    }
    out.push_back(path);
  }
  return out;
}

AddToNestItems
add_to_nest_menu_items(const std::vector<std::pair<std::string, std::string>> &nests) {
  AddToNestItems out;
  std::set<std::string> seen;
  std::vector<AddToNestItem> nest_items;
  for (const auto &[id, name] : nests) {
    if (!id.empty() && seen.insert(id).second) {
      nest_items.push_back({AddToNestItem::Kind::ExistingNest, id, name});
    }
  }
  if (nest_items.empty()) {
    return out;
  }
  out.items.push_back({AddToNestItem::Kind::NewNest, {}, "NEW NEST"});
  out.items.push_back({AddToNestItem::Kind::Separator, {}, {}});
  out.items.insert(out.items.end(), nest_items.begin(), nest_items.end());
  out.has_nests = true;
  return out;
}

AddToNestChoice resolve_add_to_nest_choice(const AddToNestItems &items,
                                           std::optional<std::size_t> chosen) {
  if (!items.has_nests) {
    return {AddToNestChoice::Kind::NewNest, {}};
  }
  if (!chosen || *chosen >= items.items.size()) {
    return {};
  }
  const AddToNestItem &item = items.items[*chosen];
  if (item.kind == AddToNestItem::Kind::ExistingNest && !item.nest_id.empty()) {
    return {AddToNestChoice::Kind::ExistingNest, item.nest_id};
  }
  if (item.kind == AddToNestItem::Kind::NewNest) {
    return {AddToNestChoice::Kind::NewNest, {}};
  }
  return {};
}

JobListController::JobListController(ShellState &shell, ProjectState &project, JobListPort &port,
                                     ProjectServices &services, Submit submit)
    : shell_(shell), project_(project), port_(port), services_(services),
      submit_(std::move(submit)) {}

UiLanguage JobListController::language() const { return current_ui_language(shell_); }

void JobListController::set_status(const std::string &text) {
  shell_.status_text = text;
  port_.set_status_text(text);
}

// ---------------------------------------------------------------------------------------
// Project

void JobListController::queue_metadata_task(const FileEntry &entry) {
  UiEventQueue *events = &shell_.events;
  const std::string path = entry.path;
  const std::string id = entry.id;
  const bool queued = submit_ && submit_([events, path, id] {
                        auto result = std::make_unique<FileLoadResult>(run_metadata_task(path));
                        result->id = id;
                        events->post(UiMessage::FileMetadata, std::move(result));
                      });
  if (!queued && !shell_.shutting_down.load()) {
    port_.post_log_line("[FAIL] Cannot queue file load task: " + entry.name);
  }
}

std::vector<std::string>
JobListController::add_file_entries(const std::vector<std::string> &paths) {
  std::vector<std::string> ids;
  for (const std::string &path : paths) {
    FileEntry entry;
    entry.id = next_entry_id(project_);
    entry.path = path;
    entry.name = file_name_from_path(path);
    if (const std::optional<std::uint32_t> copies = parse_copies_from_file_name(
            entry.name, shell_.rip_settings.filename_copies, 1, kMaxCopies)) {
      entry.copies = static_cast<std::int32_t>(*copies);
    }
    const std::string absolute = absolute_path_utf8(path);
    if (const auto it = project_.pending_hotfolder_imports.find(absolute);
        it != project_.pending_hotfolder_imports.end()) {
      entry.hotfolder_origin = it->second;
      project_.pending_hotfolder_imports.erase(it);
    }
    ids.push_back(entry.id);
    project_.file_entries.push_back(entry);
    queue_metadata_task(entry);
  }
  refresh_job_list(true);
  return ids;
}

void JobListController::add_paths(const std::vector<std::string> &paths) {
  std::vector<std::string> images;
  std::vector<std::string> archives;
  for (const std::string &path : paths) {
    if (path.empty()) {
      continue;
    }
    (has_zip_extension(path) ? archives : images).push_back(path);
  }
  if (!images.empty()) {
    add_file_entries(images);
  }
  for (const std::string &archive : archives) {
    services_.import_zip_archive(archive);
  }
}

void JobListController::request_file_thumbnail(FileEntry &entry) {
  if (!entry.metadata_ready || entry.thumbnail_pending || entry.thumbnail_ready) {
    return;
  }
  entry.thumbnail_pending = true;
  UiEventQueue *events = &shell_.events;
  const std::string path = entry.path;
  const std::string id = entry.id;
  const bool queued = submit_ && submit_([events, path, id] {
                        auto result = std::make_unique<FileLoadResult>(run_thumbnail_task(path));
                        result->id = id;
                        events->post(UiMessage::FileMetadata, std::move(result));
                      });
  if (!queued) {
    entry.thumbnail_pending = false;
  }
}

bool JobListController::handle_event(UiEvent &event) {
  if (event.message != UiMessage::FileMetadata) {
    return false;
  }
  if (auto *result = dynamic_cast<FileLoadResult *>(event.payload.get())) {
    apply_file_load_result(*result);
  }
  return true;
}

void JobListController::apply_file_load_result(FileLoadResult &result) {
  const std::string id = result.id;
  FileEntry *entry = find_file_entry(project_, id);
  if (entry == nullptr) {
    return;
  }
  entry->warnings = result.warnings;
  if (!result.warnings.empty()) {
    const std::string text = entry->name + ": " + result.warnings.front();
    port_.post_log_line("[WARN] " + text);
    set_status("Warning: " + text);
  }
  if (!result.is_thumbnail && !result.bitmap) {
    if (result.width_in < 0.0F) {
      port_.post_log_line("Error reading file: " + result.error);
      remove_file_entries({id}, 3);
    } else if (result.width_in > 0.0F) {
      entry->width_in = result.width_in;
      entry->height_in = result.height_in;
      entry->dpi = result.dpi;
      entry->metadata_ready = true;
      entry->source_format = result.source_format;
      for (NestEntry &nest : project_.nest_entries) {
        if (contains(nest.member_ids, id)) {
          services_.relayout_nest(project_, nest);
        }
      }
      if (FileEntry *again = find_file_entry(project_, id)) {
        request_file_thumbnail(*again);
      }
    }
  } else {
    entry->thumbnail_pending = false;
    if (result.is_thumbnail && result.bitmap) {
      entry->thumbnail_ready = true;
      entry->thumbnail = std::move(result.bitmap);
      entry->thumbnail_width_px = result.bitmap_width_px;
      entry->thumbnail_height_px = result.bitmap_height_px;
      if (result.source_format != 0) {
        entry->source_format = result.source_format;
      }
      services_.forget_file_previews(id);
      for (NestEntry &nest : project_.nest_entries) {
        if (contains(nest.member_ids, id)) {
          services_.render_nest_sheet_bitmaps(nest);
        }
      }
    }
  }
  port_.repaint_list();
  port_.invalidate_preview(false);
  services_.dispatch_hotfolder_auto_rip();
}

void JobListController::remove_file_entries(const std::set<std::string> &ids, int reason) {
  if ((reason == 0 || reason == 1) && !ids.empty()) {
    services_.finalize_removed_hotfolder_sources(ids, reason == 0 ? "manual remove"
                                                                  : "successful RIP cleanup");
  }
  for (const std::string &id : ids) {
    services_.forget_file_previews(id);
    if (const FileEntry *entry = find_file_entry(project_, id);
        entry != nullptr && entry->hotfolder_origin &&
        !entry->hotfolder_origin->normalized_path.empty()) {
      project_.in_project_hotfolder_sources.erase(entry->hotfolder_origin->normalized_path);
    }
    std::erase_if(project_.file_entries, [&](const FileEntry &e) { return e.id == id; });
    for (NestEntry &nest : project_.nest_entries) {
      erase_id(nest.member_ids, id);
    }
    project_.selected_ids.erase(id);
    if (!id.empty() && services_.drop_auto_rip_intents(false, id)) {
      services_.persist_hotfolder_runtime_state();
    }
  }
  refresh_nest_membership(true);
  services_.prune_managed_imports("post-remove");
  refresh_job_list(true);
}

void JobListController::refresh_job_list(bool update_status) {
  if (update_status) {
    set_status(format_file_count(project_.file_entries.size()));
  }
  shell_.file_count = project_.file_entries.size();
  shell_.nest_count = project_.nest_entries.size();
  port_.invalidate_sidebar_header();
  repaint_job_list();
  port_.invalidate_preview(true);
}

void JobListController::refresh_nest_membership(bool relayout_all) {
  const std::set<std::string> files = all_file_ids(project_);
  for (NestEntry &nest : project_.nest_entries) {
    std::erase_if(nest.member_ids, [&](const std::string &id) { return files.count(id) == 0; });
  }
  if (relayout_all) {
    for (NestEntry &nest : project_.nest_entries) {
      services_.relayout_nest(project_, nest);
    }
  }
  prune_selection(files, all_nest_ids(project_), project_.selected_ids, project_.current_nest_id);
  project_.rows_dirty = true;
}

void JobListController::remove_nest_entry(const std::string &nest_id) {
  for (NestEntry &nest : project_.nest_entries) {
    if (nest.id == nest_id) {
      free_nest_sheet_bitmaps(nest);
    }
  }
  std::erase_if(project_.nest_entries, [&](const NestEntry &n) { return n.id == nest_id; });
  services_.forget_nest(nest_id);
  if (project_.current_nest_id == nest_id) {
    project_.current_nest_id.clear();
  }
  project_.selected_ids.erase(nest_id);
  if (!nest_id.empty() && services_.drop_auto_rip_intents(true, nest_id)) {
    services_.persist_hotfolder_runtime_state();
  }
  prune_selection(all_file_ids(project_), all_nest_ids(project_), project_.selected_ids,
                  project_.current_nest_id);
  refresh_job_list(false);
}

// ---------------------------------------------------------------------------------------
// Rows and selection

void JobListController::rebuild_rows_if_dirty() {
  if (project_.rows_dirty) {
    list_.rows = build_job_list_rows(project_, dpi());
    project_.rows_dirty = false;
  }
}

const JobListRow *JobListController::hit_test_row(int y) {
  rebuild_rows_if_dirty();
  const std::int64_t content_y = static_cast<std::int64_t>(y) + list_.scroll_offset;
  // Rows are in ascending order of top: binary search keeps long lists fast.
  auto it = std::upper_bound(list_.rows.begin(), list_.rows.end(), content_y,
                             [](std::int64_t v, const JobListRow &row) { return v < row.top; });
  if (it == list_.rows.begin()) {
    return nullptr;
  }
  --it;
  if (content_y < it->top + row_height(it->kind, dpi())) {
    return &*it;
  }
  return nullptr;
}

void JobListController::select_single_row(const JobListRow &row) {
  project_.selected_ids = {row.id};
  project_.current_nest_id = row.kind == JobListRowKind::NestMember ? row.nest_id : std::string();
}

void JobListController::clear_selection() {
  project_.selected_ids.clear();
  project_.current_nest_id.clear();
}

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
  sync_current_nest({});
  repaint_job_list();
  port_.invalidate_preview(false);
}

void JobListController::select_by_marquee() {
  const int top = std::min(list_.marquee_start.y, list_.marquee_end.y);
  const int bottom = std::max(list_.marquee_start.y, list_.marquee_end.y);
  if (std::abs(list_.marquee_end.x - list_.marquee_start.x) < 2 || bottom - top < 2) {
    return;
  }
  rebuild_rows_if_dirty();
  clear_selection();
  for (const JobListRow &row : list_.rows) {
    const std::int64_t t = row.top - list_.scroll_offset;
    const std::int64_t b = t + row_height(row.kind, dpi());
    if (t > bottom || b < top) {
      continue;
    }
    if (row.kind == JobListRowKind::Nest || find_file_entry(project_, row.id) != nullptr) {
      project_.selected_ids.insert(row.id);
    }
  }
  sync_current_nest({});
  port_.repaint_list();
  port_.invalidate_preview(false);
}

void JobListController::repaint_job_list() {
  project_.rows_dirty = true;
  clamp_list_scroll();
  port_.repaint_list();
  update_list_scrollbar();
}

void JobListController::range_select(const std::string &clicked) {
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

void JobListController::apply_modifiers(const std::string &id, ListModifiers modifiers,
                                        bool allow_pending) {
  if (modifiers.ctrl) {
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

// ---------------------------------------------------------------------------------------
// Input

void JobListController::set_client_size(int width, int height) {
  list_.width = width;
  list_.height = height;
  clamp_list_scroll();
  update_list_scrollbar();
}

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
  const JobListRow row = *hit;
  if (row.kind != JobListRowKind::Nest) {
    const FileRowGeometry g =
        file_row_geometry(row, list_.width, list_.scroll_offset, dpi(), list_.count_cell_width);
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
  if (!list_.drag_ids.empty() && left_button_down) {
    if (!list_.dragging && std::abs(point.x - list_.press_point.x) < 4 &&
        std::abs(point.y - list_.press_point.y) < 4) {
      return;
    }
    list_.dragging = true;
    list_.pending_single_select = false;
    const JobListRow *hit = hit_test_row(point.y);
    list_.drop_target_nest_id.clear();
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
      const FileRowGeometry g =
          file_row_geometry(*hit, list_.width, list_.scroll_offset, dpi(), list_.count_cell_width);
      hover_part = in_rect(g.trash, point) ? "trash" : "";
    }
  }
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
  const FileRowGeometry g =
      file_row_geometry(row, list_.width, list_.scroll_offset, dpi(), list_.count_cell_width);
  if (in_rect(g.pill, point)) {
    if (find_file_entry(project_, row.id) != nullptr) {
      copies_stepper_click(row, point);
    }
    return;
  }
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

void JobListController::on_right_button_down(Point point) {
  const JobListRow *hit = hit_test_row(point.y);
  if (hit == nullptr) {
    return;
  }
  const JobListRow row = *hit;
  if (project_.selected_ids.count(row.id) == 0) {
    project_.selected_ids = {row.id};
  }
  port_.repaint_list();
  if (row.kind == JobListRowKind::LooseFile) {
    services_.loose_file_menu(row.id, point);
    repaint_job_list();
    return;
  }
  using C = ListMenuCommand;
  std::vector<ContextMenuItem> items;
  if (row.kind == JobListRowKind::Nest) {
    items = {{list_menu_id(C::NestJobSettingsOverride), "Nest Job Settings Override..."},
             {0, {}},
             {list_menu_id(C::UngroupNest), "Ungroup Nest"},
             {list_menu_id(C::DeleteNestAndFiles), "Delete Nest and Files"}};
  } else {
    items = {{list_menu_id(C::FileJobSettingsOverride), "File Job Settings Override..."},
             {0, {}},
             {list_menu_id(C::EditSize), "Edit Size..."},
             {0, {}},
             {list_menu_id(C::RemoveFromNest), "Remove from Nest"},
             {0, {}},
             {list_menu_id(C::DeleteFile), "Delete file"}};
  }
  switch (static_cast<C>(port_.show_context_menu(items, point))) {
  case C::NestJobSettingsOverride:
    services_.nest_override_dialog(row.id);
    break;
  case C::UngroupNest:
    remove_nest_entry(row.id);
    break;
  case C::DeleteNestAndFiles: {
    const NestEntry *nest = find_nest_entry(project_, row.id);
    const std::vector<std::string> members = nest ? nest->member_ids : std::vector<std::string>{};
    remove_nest_entry(row.id);
    remove_file_entries({members.begin(), members.end()}, 0);
    break;
  }
  case C::FileJobSettingsOverride:
    services_.file_override_dialog(row.id);
    break;
  case C::EditSize:
    open_edit_size(row.id);
    break;
  case C::RemoveFromNest:
    remove_files_from_nest(row.nest_id, project_.selected_ids);
    break;
  case C::DeleteFile:
    remove_file_entries(std::set<std::string>(project_.selected_ids), 0);
    break;
  default:
    break;
  }
  repaint_job_list();
}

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

void JobListController::on_wheel(int delta) {
  const std::int64_t notches = delta / -120;
  set_scroll_offset(list_.scroll_offset + notches * scale_px(58, dpi()) / 2);
}

void JobListController::set_scroll_offset(std::int64_t offset) {
  list_.scroll_offset = offset;
  clamp_list_scroll();
  update_list_scrollbar();
  port_.repaint_list();
}

void JobListController::on_timer(int id) {
  if (id == kTimerCopies) {
    run_copies_refresh();
  } else if (id == kTimerMarquee) {
    port_.repaint_list();
  }
}

void JobListController::set_marquee_timer(bool on) {
  if (on != list_.marquee_timer_on) {
    list_.marquee_timer_on = on;
    port_.set_timer(kTimerMarquee, 50, on);
  }
}

// ---------------------------------------------------------------------------------------
// Actions

void JobListController::repaint_after_nest_change() {
  port_.invalidate_sidebar_header();
  shell_.file_count = project_.file_entries.size();
  shell_.nest_count = project_.nest_entries.size();
  repaint_job_list();
  port_.invalidate_preview(true);
}

void JobListController::add_selection_to_nest(const std::string &target_nest_id) {
  const std::set<std::string> chosen = project_.selected_ids;
  NestEntry *target = target_nest_id.empty() ? nullptr : find_nest_entry(project_, target_nest_id);
  if (target == nullptr) {
    target = &new_nest_entry(project_);
  }
  project_.current_nest_id = target->id;
  std::set<std::string> lost_members;
  for (const std::string &id : chosen) {
    if (find_file_entry(project_, id) == nullptr) {
      continue;
    }
    for (NestEntry &nest : project_.nest_entries) {
      if (contains(nest.member_ids, id) && nest.id != target->id) {
        lost_members.insert(nest.id);
      }
      erase_id(nest.member_ids, id);
    }
    if (!contains(target->member_ids, id)) {
      target->member_ids.push_back(id);
    }
  }
  services_.relayout_nest(project_, *target);
  // A nest that gave up a file must not keep (and print) a layout that still holds it.
  for (NestEntry &nest : project_.nest_entries) {
    if (lost_members.count(nest.id) != 0) {
      services_.relayout_nest(project_, nest);
    }
  }
  project_.selected_ids.clear();
  repaint_after_nest_change();
}

void JobListController::add_to_nest_command(Point point) {
  std::vector<std::pair<std::string, std::string>> nests;
  for (const NestEntry &nest : project_.nest_entries) {
    nests.emplace_back(nest.id, nest.name);
  }
  const AddToNestItems items = add_to_nest_menu_items(nests);
  if (!items.has_nests) {
    add_selection_to_nest({});
    return;
  }
  // The first target's id + the position among the items that are not separators.
  constexpr std::uint32_t kFirst = list_menu_id(ListMenuCommand::FirstAddToNestTarget);
  std::vector<ContextMenuItem> menu;
  std::vector<std::size_t> item_of_command;
  for (std::size_t i = 0; i < items.items.size(); ++i) {
    if (items.items[i].kind == AddToNestItem::Kind::Separator) {
      menu.push_back({0, {}});
      continue;
    }
    menu.push_back(
        {static_cast<std::uint32_t>(kFirst + item_of_command.size()), items.items[i].label});
    item_of_command.push_back(i);
  }
  const std::uint32_t command = port_.show_context_menu(menu, point);
  std::optional<std::size_t> chosen;
  if (command >= kFirst && command - kFirst < item_of_command.size()) {
    chosen = item_of_command[command - kFirst];
  }
  const AddToNestChoice choice = resolve_add_to_nest_choice(items, chosen);
  if (choice.kind == AddToNestChoice::Kind::ExistingNest) {
    add_selection_to_nest(choice.nest_id);
  } else if (choice.kind == AddToNestChoice::Kind::NewNest) {
    add_selection_to_nest({});
  }
}

bool JobListController::move_dragged_files(const std::set<std::string> &ids,
                                           const std::string &target_nest_id, bool to_list) {
  if (ids.empty()) {
    return false;
  }
  std::set<std::string> affected;
  for (const NestEntry &nest : project_.nest_entries) {
    for (const std::string &id : ids) {
      if (contains(nest.member_ids, id)) {
        affected.insert(nest.id);
      }
    }
  }
  if (!to_list) {
    if (find_nest_entry(project_, target_nest_id) == nullptr) {
      return false;
    }
    affected.insert(target_nest_id);
  }
  for (NestEntry &nest : project_.nest_entries) {
    for (const std::string &id : ids) {
      erase_id(nest.member_ids, id);
    }
  }
  if (!to_list) {
    NestEntry *target = find_nest_entry(project_, target_nest_id);
    for (const std::string &id : ids) {
      if (!contains(target->member_ids, id)) {
        target->member_ids.push_back(id);
      }
    }
  }
  for (NestEntry &nest : project_.nest_entries) {
    if (affected.count(nest.id) != 0) {
      services_.relayout_nest(project_, nest);
    }
  }
  refresh_nest_membership(false);
  project_.current_nest_id = to_list ? std::string() : target_nest_id;
  project_.selected_ids = ids;
  repaint_after_nest_change();
  return true;
}

void JobListController::remove_files_from_nest(const std::string &nest_id,
                                               const std::set<std::string> &ids) {
  NestEntry *nest = find_nest_entry(project_, nest_id);
  if (nest == nullptr) {
    return;
  }
  for (const std::string &id : ids) {
    erase_id(nest->member_ids, id);
  }
  refresh_nest_membership(true);
  refresh_job_list(false);
}

void JobListController::delete_selection() {
  std::set<std::string> files;
  std::vector<std::string> nests;
  for (const std::string &id : project_.selected_ids) {
    if (find_file_entry(project_, id) != nullptr) {
      files.insert(id);
    } else if (find_nest_entry(project_, id) != nullptr) {
      nests.push_back(id);
    }
  }
  if (files.empty() && nests.empty()) {
    set_status("Nothing selected.");
    return;
  }
  for (const std::string &nest_id : nests) {
    if (const NestEntry *nest = find_nest_entry(project_, nest_id)) {
      files.insert(nest->member_ids.begin(), nest->member_ids.end());
    }
    remove_nest_entry(nest_id);
  }
  if (!files.empty()) {
    remove_file_entries(files, 0);
  } else {
    project_.selected_ids.clear();
    repaint_after_nest_change();
  }
}

void JobListController::open_edit_size(const std::string &file_id) {
  FileEntry *entry = find_file_entry(project_, file_id);
  if (entry == nullptr) {
    return;
  }
  project_.selected_ids = {file_id};
  EditSizeRequest request;
  request.file_name = entry->name;
  request.width_in = entry->override_width_in > 0.0F ? entry->override_width_in : entry->width_in;
  request.height_in =
      entry->override_height_in > 0.0F ? entry->override_height_in : entry->height_in;
  request.display_units = shell_.rip_settings.display_units;
  request.ui_language = static_cast<std::int32_t>(language());
  EditSizeResult result;
  if (!services_.edit_size(request, result) || !result.changed) {
    return;
  }
  // The dialog may have let the project change under it.
  entry = find_file_entry(project_, file_id);
  if (entry == nullptr) {
    return;
  }
  entry->override_width_in = result.width_in;
  entry->override_height_in = result.height_in;
  for (NestEntry &nest : project_.nest_entries) {
    services_.relayout_nest(project_, nest);
  }
  refresh_job_list(false);
}

// ---------------------------------------------------------------------------------------
// Copies

bool JobListController::copies_stepper_click(const JobListRow &row, Point point) {
  if (row.kind == JobListRowKind::Nest) {
    return false;
  }
  FileEntry *entry = find_file_entry(project_, row.id);
  if (entry == nullptr) {
    return false;
  }
  const FileRowGeometry g =
      file_row_geometry(row, list_.width, list_.scroll_offset, dpi(), list_.count_cell_width);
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

void JobListController::copies_edit_key(bool enter) {
  list_.edit_cancelled = !enter;
  end_copies_edit(true);
}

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
  port_.set_timer(kTimerCopies, 30, true);
}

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

// ---------------------------------------------------------------------------------------
// Scrolling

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
  std::int64_t page = m.track - scale_px(58, dpi());
  if (page < 2) {
    page = 1;
  }
  const std::int64_t next =
      y < m.thumb_position ? list_.scroll_offset - page : list_.scroll_offset + page;
  set_scroll_offset(std::clamp<std::int64_t>(next, 0, m.max_offset));
}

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

void JobListController::scrollbar_button_up() {
  list_.thumb_dragging = false;
  port_.show_scrollbar(list_.scrollbar_shown);
}

} // namespace pelmo
