/*
 * Implements the hot folder's project by forwarding each call to the job list once one is bound,
 * and implements the list's hot-folder hooks by forwarding to the hot folder GUI. Until bind
 * supplies a list, queries return empty results and commands do nothing. While the project runs a
 * removal, removing() reads true, and the hooks skip the list's finalize and prune calls.
 */
#include "gui/app/hotfolder_wiring.h"

namespace pelmo {

// Every forwarding method here follows this pattern: with no bound list, queries give nullopt, an
// empty container, an empty string or false, and commands return without effect.
std::optional<FileFacts> ProgramHotFolderProject::file(const std::string &id) const {
  return list_ ? list_->file(id) : std::nullopt;
}
std::optional<NestFacts> ProgramHotFolderProject::nest(const std::string &id) const {
  return list_ ? list_->nest(id) : std::nullopt;
}
std::vector<std::string> ProgramHotFolderProject::file_ids_in_list_order() const {
  return list_ ? list_->file_ids_in_list_order() : std::vector<std::string>{};
}
std::vector<std::string> ProgramHotFolderProject::nest_ids_in_list_order() const {
  return list_ ? list_->nest_ids_in_list_order() : std::vector<std::string>{};
}
std::set<std::string> ProgramHotFolderProject::selection() const {
  return list_ ? list_->selection() : std::set<std::string>{};
}
std::string ProgramHotFolderProject::current_nest_id() const {
  return list_ ? list_->current_nest_id() : std::string{};
}
bool ProgramHotFolderProject::is_file_in_any_nest(const std::string &id) const {
  return list_ && list_->is_file_in_any_nest(id);
}
void ProgramHotFolderProject::set_copies(const std::string &id, std::int32_t copies) {
  if (list_) {
    list_->set_copies(id, copies);
  }
}
// removing_ is true only while the list's removal runs, which is the window in which
// HotFolderListHooks skips finalize and prune.
void ProgramHotFolderProject::remove_file_entries(const std::set<std::string> &ids,
                                                  RemoveReason reason) {
  if (!list_) {
    return;
  }
  removing_ = true;
  // If the list throws, the flag is cleared before the exception goes on, so later removals that
  // start from the list are not silenced.
  try {
    list_->remove_file_entries(ids, reason);
  } catch (...) {
    removing_ = false;
    throw;
  }
  removing_ = false;
}
void ProgramHotFolderProject::refresh_after_copy_change() {
  if (list_) {
    list_->refresh_after_copy_change();
  }
}
void ProgramHotFolderProject::relayout_all_nests() {
  if (list_) {
    list_->relayout_all_nests();
  }
}
void ProgramHotFolderProject::refresh_job_list() {
  if (list_) {
    list_->refresh_job_list();
  }
}
void ProgramHotFolderProject::repaint_preview() {
  if (list_) {
    list_->repaint_preview();
  }
}
// With no bound list nothing is added and the returned vector is empty.
std::vector<std::string>
ProgramHotFolderProject::add_file_entries(const std::vector<std::string> &paths) {
  return list_ ? list_->add_file_entries(paths) : std::vector<std::string>{};
}
std::optional<HotFolderReadyFile>
ProgramHotFolderProject::hotfolder_origin(const std::string &id) const {
  return list_ ? list_->hotfolder_origin(id) : std::nullopt;
}
void ProgramHotFolderProject::set_hotfolder_origin(const std::string &id,
                                                   const HotFolderReadyFile &origin) {
  if (list_) {
    list_->set_hotfolder_origin(id, origin);
  }
}
// With no bound list the returned nest id is an empty string.
std::string ProgramHotFolderProject::add_nest_with_files(const std::string &name) {
  return list_ ? list_->add_nest_with_files(name) : std::string{};
}
void ProgramHotFolderProject::move_files_to_nest(const std::string &nest_id,
                                                 const std::vector<std::string> &ids) {
  if (list_) {
    list_->move_files_to_nest(nest_id, ids);
  }
}
void ProgramHotFolderProject::relayout_nest(const std::string &nest_id) {
  if (list_) {
    list_->relayout_nest(nest_id);
  }
}

// Skipped while ProgramHotFolderProject::remove_file_entries is running, since that removal was
// asked for by the hot folder itself.
void HotFolderListHooks::finalize_removed_hotfolder_sources(const std::set<std::string> &ids,
                                                            const std::string &reason) {
  if (!project_.removing()) {
    gui_.finalize_removed_hotfolder_sources(ids, reason);
  }
}
void HotFolderListHooks::import_zip_archive(const std::string &path) {
  gui_.import_zip_archive(path, nullptr);
}
// Uses the same guard as finalize_removed_hotfolder_sources.
void HotFolderListHooks::prune_managed_imports(const std::string &reason) {
  if (!project_.removing()) {
    gui_.prune_managed_imports({}, reason);
  }
}
// Always returns false; only nest intents are forwarded to the GUI.
bool HotFolderListHooks::drop_auto_rip_intents(bool nest, const std::string &id) {
  // A nest's intents go here (the hot folder saves its state itself); a removed file's intent
  // is dropped as stale before the next batch.
  if (nest) {
    gui_.drop_nest_auto_rip_intents(id);
  }
  return false;
}
void HotFolderListHooks::persist_hotfolder_runtime_state() {
  gui_.persist_hotfolder_runtime_state();
}
void HotFolderListHooks::dispatch_hotfolder_auto_rip() { gui_.dispatch_hotfolder_auto_rip(); }

} // namespace pelmo
