// List actions: files into, between and out of nests, deleting the selection, Edit Size.

#include "gui/shell/job_list.h"

#include <algorithm>

#include "gui/shell/job_list_detail.h"

namespace pelmo {

using job_list_detail::contains;
using job_list_detail::erase_id;

// Copies the file and nest counts into shell state before repainting, so the sidebar header and
// the preview show counts that match the lists. Run it after any change to membership or
// selection.
void JobListController::repaint_after_nest_change() {
  port_.invalidate_sidebar_header();
  shell_.file_count = project_.file_entries.size();
  shell_.nest_count = project_.nest_entries.size();
  repaint_job_list();
  port_.invalidate_preview(true);
}

void JobListController::add_selection_to_nest(const std::string &target_nest_id) {
  // Copied because selected_ids is cleared at the end. Ids that name nests or missing files are
  // skipped in the loop.
  const std::set<std::string> chosen = project_.selected_ids;
  // An empty or unknown target id makes a new nest, so the command always has a target.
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
    // The file is erased from every nest, the target too, and then pushed back onto the target. A
    // file already in the target therefore moves to the end of its member list, and it ends up in
    // exactly one nest.
    for (NestEntry &nest : project_.nest_entries) {
      // Only other nests count as losers; the target gets one relayout after the loop.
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

// Returns false for an empty id set or an unknown target before changing anything. The affected
// set holds every nest that held a dragged file, plus the target, and each of these is relaid
// once. With to_list the files are only erased, so they become loose.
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
    // Checked before the erase loop, so a drop on a nest that has gone leaves membership
    // unchanged.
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
  // The moved files stay selected after the drop.
  project_.selected_ids = ids;
  repaint_after_nest_change();
  return true;
}

// Does nothing for an unknown nest. Ids that are not members are ignored by erase_id.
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

// Sorts the selection into files and nests. Deleting a nest also deletes its member files. When
// only empty nests were selected, remove_file_entries is skipped, so the selection is cleared and
// the repaint done here.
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
    // Members are read before remove_nest_entry, because the entry is gone afterwards.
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

// The dialog opens at the override size when that is positive and at the file's own size
// otherwise. For example, override_width_in 0 with width_in 8.5 shows 8.5. A cancel, or an accept
// with nothing changed, leaves the entry untouched.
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
  if (services_.edit_size(request, result) != PageDialogResult::Accepted || !result.changed) {
    return;
  }
  // The dialog may have let the project change under it.
  entry = find_file_entry(project_, file_id);
  if (entry == nullptr) {
    return;
  }
  entry->override_width_in = result.width_in;
  entry->override_height_in = result.height_in;
  // Every nest is relaid because the entry is not checked against any one nest's members.
  for (NestEntry &nest : project_.nest_entries) {
    services_.relayout_nest(project_, nest);
  }
  refresh_job_list(false);
}

} // namespace pelmo
