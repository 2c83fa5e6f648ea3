/*
 * Free functions over ProjectState: id allocation, lookups of files and nests by id, nest
 * creation, selection pruning and queries about a nest layout's unplaced items. Lookups scan the
 * vectors linearly and hand back pointers into them, so a pointer lasts only until that vector
 * next grows, shrinks or reorders. New nests go in at the front of nest_entries and take their id
 * from the same counter as files. Creating a nest also makes it current, clears the selection and
 * sets rows_dirty so the rows are rebuilt.
 */
#include "gui/shell/project_model.h"

#include <algorithm>
#include <cstdio>

namespace pelmo {
namespace {

// The key by which unplaced items are counted: the source id, or the item's own id when the source
// id is empty. Copies of one source therefore collapse into one key.
std::string unplaced_key(const UnplacedItem &item) {
  return item.source_id.empty() ? item.id : item.source_id;
}

} // namespace

// The id uses the counter's value before the increment: with entry_counter at 7 the result is "f7"
// and the counter is left at 8.
std::string next_entry_id(ProjectState &project) {
  return "f" + std::to_string(project.entry_counter++);
}

// Linear scan. Returns the first entry with that id, or nullptr when no entry has it.
FileEntry *find_file_entry(ProjectState &project, const std::string &id) {
  for (FileEntry &entry : project.file_entries) {
    if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

const FileEntry *find_file_entry(const ProjectState &project, const std::string &id) {
  // The const overload reuses the mutable scan so there is one loop, and it hands the result back
  // as const.
  return find_file_entry(const_cast<ProjectState &>(project), id);
}

// Same linear scan over the nests. Returns the first match or nullptr.
NestEntry *find_nest_entry(ProjectState &project, const std::string &id) {
  for (NestEntry &entry : project.nest_entries) {
    if (entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

const NestEntry *find_nest_entry(const ProjectState &project, const std::string &id) {
  return find_nest_entry(const_cast<ProjectState &>(project), id);
}

NestEntry &new_named_nest_entry(ProjectState &project, const std::string &name) {
  NestEntry nest;
  nest.id = next_entry_id(project);
  if (name.empty()) {
    char text[32];
    // The default number is the nest count before insertion plus one, so with 2 nests the new one
    // is "Nest 3". Names are not checked against the existing ones.
    std::snprintf(text, sizeof text, "Nest %d", static_cast<int>(project.nest_entries.size() + 1));
    nest.name = text;
  } else {
    nest.name = name;
  }
  // The id is read here, before nest is moved into the vector below.
  project.current_nest_id = nest.id;
  project.selected_ids.clear();
  // Front insertion keeps the newest nest first. It shifts every other nest, so pointers or
  // references to nests taken earlier no longer hold.
  project.nest_entries.insert(project.nest_entries.begin(), std::move(nest));
  project.rows_dirty = true;
  return project.nest_entries.front();
}

// An empty name selects the numbered default.
NestEntry &new_nest_entry(ProjectState &project) { return new_named_nest_entry(project, {}); }

// All four vectors are indexed by sheet, so they are cleared together to keep their lengths equal.
void free_nest_sheet_bitmaps(NestEntry &nest) {
  nest.sheet_bitmaps.clear();
  nest.sheet_bitmap_widths_px.clear();
  nest.sheet_bitmap_heights_px.clear();
  nest.sheet_bitmap_steps_px.clear();
}

std::set<std::string> all_file_ids(const ProjectState &project) {
  std::set<std::string> ids;
  for (const FileEntry &entry : project.file_entries) {
    ids.insert(entry.id);
  }
  return ids;
}

std::set<std::string> all_nest_ids(const ProjectState &project) {
  std::set<std::string> ids;
  for (const NestEntry &nest : project.nest_entries) {
    ids.insert(nest.id);
  }
  return ids;
}

// True when any nest's member list holds the id. The cost grows with the number of nests times
// their members.
bool is_file_in_any_nest(const ProjectState &project, const std::string &file_id) {
  return std::any_of(project.nest_entries.begin(), project.nest_entries.end(),
                     [&](const NestEntry &nest) {
                       return std::find(nest.member_ids.begin(), nest.member_ids.end(), file_id) !=
                              nest.member_ids.end();
                     });
}

// Keeps only the selected ids that name a file, so nest ids and ids of removed files are dropped.
std::set<std::string> selected_file_ids(const ProjectState &project) {
  std::set<std::string> ids;
  for (const std::string &id : project.selected_ids) {
    if (find_file_entry(project, id) != nullptr) {
      ids.insert(id);
    }
  }
  return ids;
}

void prune_selection(const std::set<std::string> &file_ids, const std::set<std::string> &nest_ids,
                     std::set<std::string> &selection, std::string &current_nest_id) {
  // An id survives when it is in either set. For example, the id of a removed file goes.
  std::erase_if(selection, [&](const std::string &id) {
    return file_ids.count(id) == 0 && nest_ids.count(id) == 0;
  });
  // An empty current nest id means no nest is current and is left as it is.
  if (!current_nest_id.empty() && nest_ids.count(current_nest_id) == 0) {
    current_nest_id.clear();
  }
}

// Counts distinct keys, so three unplaced copies of one source count as one file.
std::int32_t count_unplaced_files(const NestEntry &nest) {
  std::set<std::string> keys;
  for (const UnplacedItem &item : nest.layout.unplaced) {
    keys.insert(unplaced_key(item));
  }
  return static_cast<std::int32_t>(keys.size());
}

// Only the last underscore counts. "logo_12" gives "logo", "a_b_3" gives "a_b" and "_5" gives "".
// "logo_" and "logo_a1" come back unchanged.
std::string strip_numeric_copy_suffix(const std::string &name) {
  const std::size_t underscore = name.rfind('_');
  if (underscore == std::string::npos || underscore + 1 == name.size()) {
    return name;
  }
  for (std::size_t i = underscore + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return name;
    }
  }
  return name.substr(0, underscore);
}

UnplacedInfo member_unplaced_info(const NestEntry &nest, const std::string &member_id) {
  UnplacedInfo info;
  for (const UnplacedItem &item : nest.layout.unplaced) {
    // The key is the item's own id when it has one. Otherwise it is the source id with any copy
    // suffix stripped.
    const std::string key = item.id.empty() ? strip_numeric_copy_suffix(item.source_id) : item.id;
    // Copies are laid out as "<id>_<k>" with the member as their source.
    const bool match = key == member_id || item.source_id == member_id ||
                       strip_numeric_copy_suffix(item.id) == member_id;
    if (match) {
      // The reason comes from the first matching item in layout order. count counts every matching
      // instance, unlike count_unplaced_files.
      if (info.count == 0) {
        info.reason = item.reason;
      }
      ++info.count;
    }
  }
  return info;
}

// The output follows order, not set order. Selected ids that are absent from order never appear.
std::vector<std::string> ordered_selection_ids(const std::vector<std::string> &order,
                                               const std::set<std::string> &selected,
                                               const std::set<std::string> &excluded) {
  std::vector<std::string> out;
  for (const std::string &id : order) {
    if (selected.count(id) != 0 && excluded.count(id) == 0) {
      out.push_back(id);
    }
  }
  return out;
}

std::string format_file_count(std::size_t count) { return std::to_string(count) + " file(s)"; }

// Shows at most three items joined by "; " and counts the rest. Five items give "a; b; c; +2
// more".
std::string summarize_source_list(const std::vector<std::string> &items) {
  if (items.empty()) {
    return "(none)";
  }
  std::string out;
  const std::size_t shown = std::min<std::size_t>(items.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    out += (i == 0 ? "" : "; ") + items[i];
  }
  if (items.size() > 3) {
    out += "; +" + std::to_string(items.size() - 3) + " more";
  }
  return out;
}

} // namespace pelmo
