#include "gui/queue/job_list_project.h"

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

void JobListProject::set_copies(const std::string &id, std::int32_t copies) {
  if (FileEntry *entry = find_file_entry(project_, id)) {
    entry->copies = copies;
  }
}

void JobListProject::refresh_after_copy_change() {
  list_.refresh_nest_membership(true);
  list_.refresh_job_list(false);
  port_.invalidate_preview(true);
}

} // namespace pelmo
