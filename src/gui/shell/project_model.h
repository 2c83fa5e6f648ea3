#pragma once

// The project of one program run: the files of the job list and the nests that group them.
// Owned by the GUI thread; background tasks hand their results back as posted events.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/ui_event_queue.h"
#include "hotfolder/hotfolder_records.h"
#include "image/thumbnail.h"
#include "jobs/nesting_layout.h"
#include "settings/job_settings_override.h"

namespace pelmo {

// Shared so that copying an entry (the vector grows) neither frees nor duplicates a picture.
using SharedBitmap = std::shared_ptr<const PreviewBitmap>;

struct FileEntry {
  std::string id;
  std::string path;
  std::string name;
  float override_width_in = 0.0F;
  float override_height_in = 0.0F;
  float width_in = 0.0F;
  float height_in = 0.0F;
  float dpi = 300.0F;
  std::uint8_t source_format = 0; // 0 none, 1 TIFF, 2 other raster, 3 PDF
  std::int32_t copies = 1;
  bool metadata_ready = false;
  bool thumbnail_pending = false;
  // The thumbnail task has answered: `thumbnail` holds its bitmap, or none when it failed.
  bool thumbnail_ready = false;
  SharedBitmap thumbnail;
  std::int32_t thumbnail_width_px = 0;
  std::int32_t thumbnail_height_px = 0;
  std::optional<JobSettingsOverride> job_settings_override;
  std::optional<HotFolderReadyFile> hotfolder_origin;
  std::vector<std::string> warnings;
};

struct NestEntry {
  std::string id;
  std::string name;
  std::vector<std::string> member_ids;
  NestingResult layout;
  std::vector<SharedBitmap> sheet_bitmaps;
  std::vector<std::int32_t> sheet_bitmap_widths_px;
  std::vector<std::int32_t> sheet_bitmap_heights_px;
  std::vector<std::int32_t> sheet_bitmap_steps_px;
  bool expanded = false;
  std::optional<JobSettingsOverride> job_settings_override;
};

// What a metadata or thumbnail task hands back for one entry (posted as FileMetadata).
struct FileLoadResult final : UiPayload {
  std::string id;
  std::string path; // of the metadata task's file
  SharedBitmap bitmap;
  std::int32_t bitmap_width_px = 0;
  std::int32_t bitmap_height_px = 0;
  float width_in = 0.0F; // -1 when the metadata task failed
  float height_in = 0.0F;
  float dpi = 300.0F;
  std::uint8_t source_format = 0;
  std::uint8_t flag2 = 0;
  bool is_thumbnail = false;
  // Set on every answer of the thumbnail task, a failed one too, which has no bitmap.
  bool thumbnail_answer = false;
  std::string error;
  std::vector<std::string> warnings;
};

struct ProjectState {
  std::vector<FileEntry> file_entries;
  std::vector<NestEntry> nest_entries; // newest first
  std::set<std::string> selected_ids;
  std::string current_nest_id;
  std::uint32_t entry_counter = 1;
  std::map<std::string, HotFolderReadyFile> pending_hotfolder_imports;
  std::set<std::string> in_project_hotfolder_sources;
  bool rows_dirty = true;
};

// "f" + the counter, which then grows; files and nests share it.
std::string next_entry_id(ProjectState &project);
FileEntry *find_file_entry(ProjectState &project, const std::string &id);
const FileEntry *find_file_entry(const ProjectState &project, const std::string &id);
NestEntry *find_nest_entry(ProjectState &project, const std::string &id);
const NestEntry *find_nest_entry(const ProjectState &project, const std::string &id);

// A nest at the front named "Nest <n>" (or `name` when given); it becomes current and the
// selection is cleared.
NestEntry &new_nest_entry(ProjectState &project);
NestEntry &new_named_nest_entry(ProjectState &project, const std::string &name);
void free_nest_sheet_bitmaps(NestEntry &nest);

std::set<std::string> all_file_ids(const ProjectState &project);
std::set<std::string> all_nest_ids(const ProjectState &project);
bool is_file_in_any_nest(const ProjectState &project, const std::string &file_id);
std::set<std::string> selected_file_ids(const ProjectState &project);
// Drops selected ids that are in neither set; clears the current nest when it is gone.
void prune_selection(const std::set<std::string> &file_ids, const std::set<std::string> &nest_ids,
                     std::set<std::string> &selection, std::string &current_nest_id);
// Distinct unplaced sources of the nest's layout.
std::int32_t count_unplaced_files(const NestEntry &nest);

struct UnplacedInfo {
  std::int32_t count = 0;
  std::string reason;
};
// The unplaced instances of one member in the nest's layout and the first reason.
UnplacedInfo member_unplaced_info(const NestEntry &nest, const std::string &member_id);
// The name without a trailing "_" + digits.
std::string strip_numeric_copy_suffix(const std::string &name);

// Ids of `order` that are selected and not excluded, in that order.
std::vector<std::string> ordered_selection_ids(const std::vector<std::string> &order,
                                               const std::set<std::string> &selected,
                                               const std::set<std::string> &excluded);
std::string format_file_count(std::size_t count);
std::string summarize_source_list(const std::vector<std::string> &items);

} // namespace pelmo
