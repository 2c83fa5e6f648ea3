#pragma once

// The print size of a project file and the layout of its copies on roll sheets of their own,
// shared by the job builders and the sheet preview.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/project_model.h"
#include "jobs/nesting_layout.h"
#include "settings/job_settings.h"
#include "settings/job_settings_override.h"

namespace pelmo {

// One copy of a project file on a layout.
struct InstanceRef {
  std::string instance_id;
  std::string source_id;
  friend bool operator==(const InstanceRef &, const InstanceRef &) = default;
};

// What the builders read of a project file entry.
struct FileFacts {
  std::string id;
  std::string path;
  std::string name;
  float edited_width_in = 0.0F; // 0 until the operator sets a size
  float edited_height_in = 0.0F;
  float width_in = 0.0F; // from the image metadata
  float height_in = 0.0F;
  std::int32_t copies = 1;
  bool metadata_ready = false;
  std::optional<JobSettingsOverride> job_settings_override;
};

// The facts of any project entry record with the project list's field names.
template <class Entry> FileFacts file_facts(const Entry &entry) {
  FileFacts facts;
  facts.id = entry.id;
  facts.path = entry.path;
  facts.name = entry.name;
  facts.edited_width_in = entry.override_width_in;
  facts.edited_height_in = entry.override_height_in;
  facts.width_in = entry.width_in;
  facts.height_in = entry.height_in;
  facts.copies = entry.copies;
  facts.metadata_ready = entry.metadata_ready;
  facts.job_settings_override = entry.job_settings_override;
  return facts;
}

// The edited size where set, else the metadata size; false with the operator's message when
// the metadata is still loading or the size is not a positive finite number.
bool file_print_size(const FileFacts &file, float *width_in, float *height_in, std::string *error);

// Lays the file's copies out on up to 40 sheets of the printable width; copies that do not fit
// stay in the result's unplaced items. False with the operator's message when no sheet results.
bool plan_repeated_copies_sheet(const FileFacts &file, const JobSettings &settings,
                                NestingResult &layout, std::string *error);

// The same for a file entry of the project list (the preview's copies planner).
bool file_print_size(const FileEntry &file, float *width_in, float *height_in, std::string *error);
bool plan_repeated_copies_sheet(const FileEntry &file, const JobSettings &settings,
                                NestingResult &layout, std::string *error);

// One ref per placement, sheet by sheet; the source is the placement's own or, when empty, its
// id without a trailing "_<digits>".
std::vector<InstanceRef> placed_instance_refs(const NestingResult &layout);
std::vector<InstanceRef> unplaced_instance_refs(const NestingResult &layout);

// The source entry id of a layout item.
std::string instance_source_id(const std::string &item_id, const std::string &source_id);

// `value` when it is at least `low`, else `low` (also for NaN).
float at_least(float value, float low);

// Printable width of the settings: sheet width less the positive side margins.
float printable_sheet_width(float sheet_width_in, const JobSettings &settings);

// Widths are compared with this tolerance, in inches.
inline constexpr float kWidthToleranceIn = 0.0001F;

} // namespace pelmo
