/*
 * Implements the queue's project interface over the main window's ProjectState, reading and
 * editing its file and nest entries directly while passing file additions, removals and list
 * refreshes to the job list controller. Edits that reshape rows set rows_dirty rather than
 * refreshing the list themselves; set_copies leaves refreshing to refresh_after_copy_change.
 */
#include "gui/queue/job_list_project.h"

#include <algorithm>

namespace pelmo {

std::optional<FileFacts> JobListProject::file(const std::string &id) const {
  const FileEntry *entry = find_file_entry(project_, id);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return file_facts(*entry);
}

std::optional<NestFacts> JobListProject::nest(const std::string &id) const {
  const NestEntry *entry = find_nest_entry(project_, id);
  if (entry == nullptr) {
    return std::nullopt;
  }
  NestFacts facts;
  facts.id = entry->id;
  facts.name = entry->name;
  facts.member_ids = entry->member_ids;
  facts.layout = entry->layout;
  facts.job_settings_override = entry->job_settings_override;
  return facts;
}

std::vector<std::string> JobListProject::file_ids_in_list_order() const {
  std::vector<std::string> ids;
  ids.reserve(project_.file_entries.size());
  for (const FileEntry &entry : project_.file_entries) {
    ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::string> JobListProject::nest_ids_in_list_order() const {
  std::vector<std::string> ids;
  ids.reserve(project_.nest_entries.size());
  for (const NestEntry &entry : project_.nest_entries) {
    ids.push_back(entry.id);
  }
  return ids;
}

// Unknown ids are ignored; the count is stored as given, with no range check and no refresh.
void JobListProject::set_copies(const std::string &id, std::int32_t copies) {
  if (FileEntry *entry = find_file_entry(project_, id)) {
    entry->copies = copies;
  }
}

// Relayouts nests before rebuilding the job list, then repaints the preview.
void JobListProject::refresh_after_copy_change() {
  list_.refresh_nest_membership(true);
  list_.refresh_job_list(false);
  port_.invalidate_preview(true);
}

std::optional<HotFolderReadyFile> JobListProject::hotfolder_origin(const std::string &id) const {
  const FileEntry *entry = find_file_entry(project_, id);
  return entry != nullptr ? entry->hotfolder_origin : std::nullopt;
}

// An empty normalized path still sets the origin but is not added to the in-project hot-folder
// sources.
void JobListProject::set_hotfolder_origin(const std::string &id, const HotFolderReadyFile &origin) {
  if (FileEntry *entry = find_file_entry(project_, id)) {
    entry->hotfolder_origin = origin;
    if (!origin.normalized_path.empty()) {
      project_.in_project_hotfolder_sources.insert(origin.normalized_path);
    }
  }
}

std::string JobListProject::add_nest_with_files(const std::string &name) {
  NestEntry &nest = name.empty() ? new_nest_entry(project_) : new_named_nest_entry(project_, name);
  project_.rows_dirty = true;
  return nest.id;
}

void JobListProject::move_files_to_nest(const std::string &nest_id,
                                        const std::vector<std::string> &ids) {
  NestEntry *target = find_nest_entry(project_, nest_id);
  // An unknown target nest leaves every nest unchanged.
  if (target == nullptr) {
    return;
  }
  // Each given id is first taken out of every nest, the target included, so a file ends up in one
  // nest only and an id already in the target moves to its end.
  for (NestEntry &nest : project_.nest_entries) {
    std::erase_if(nest.member_ids, [&](const std::string &member) {
      return std::find(ids.begin(), ids.end(), member) != ids.end();
    });
  }
  for (const std::string &id : ids) {
    // Ids with no file entry are removed from all nests but not added to the target.
    if (find_file_entry(project_, id) != nullptr) {
      target->member_ids.push_back(id);
    }
  }
  project_.rows_dirty = true;
}

} // namespace pelmo
