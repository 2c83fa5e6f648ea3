#pragma once

// What the project and the job list ask of their neighbours that land with their own issues:
// the job queue and hot folder glue, the nest layout, the preview caches and the dialogs. Each
// call has a stand-in here, so the list runs before they exist.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/page_dialog.h"
#include "gui/shell/project_model.h"

namespace pelmo {

// One running job as the list sees it.
struct ListJobProgress {
  std::string nest_id;
  std::set<std::string> entry_ids;
  double percent = 0.0;
};

struct EditSizeRequest {
  std::string file_name;
  float width_in = 0.0F;
  float height_in = 0.0F;
  std::string display_units;
  std::int32_t ui_language = 0;
};

struct EditSizeResult {
  bool changed = false;
  float width_in = 0.0F;
  float height_in = 0.0F;
};

class ProjectServices {
public:
  virtual ~ProjectServices() = default;

  // Hot folder and queue.
  virtual void finalize_removed_hotfolder_sources(const std::set<std::string> & /*ids*/,
                                                  const std::string & /*reason*/) {}
  virtual void import_zip_archive(const std::string & /*path*/) {}
  virtual void prune_managed_imports(const std::string & /*reason*/) {}
  // Drops the pending automatic RIP intents for a loose file or a nest; true when any went.
  virtual bool drop_auto_rip_intents(bool /*nest*/, const std::string & /*id*/) { return false; }
  virtual void persist_hotfolder_runtime_state() {}
  virtual void dispatch_hotfolder_auto_rip() {}
  virtual std::vector<ListJobProgress> running_jobs() { return {}; }

  // Layout and preview.
  virtual void relayout_nest(ProjectState & /*project*/, NestEntry & /*nest*/) {}
  virtual void forget_file_previews(const std::string & /*file_id*/) {}
  virtual void render_nest_sheet_bitmaps(NestEntry & /*nest*/) {}
  // A removed nest leaves the layout's bookkeeping.
  virtual void forget_nest(const std::string & /*nest_id*/) {}

  // Dialogs and the commands of the main window. Edit Size: Accepted when a new size was
  // confirmed.
  virtual PageDialogResult edit_size(const EditSizeRequest & /*request*/,
                                     EditSizeResult & /*result*/) {
    return PageDialogResult::Cancelled;
  }
  virtual void file_override_dialog(const std::string & /*file_id*/) {}
  virtual void nest_override_dialog(const std::string & /*nest_id*/) {}
  // The menu of a loose file's row, opened at the list's client point.
  virtual void loose_file_menu(const std::string & /*file_id*/, Point /*point*/) {}
};

// Project services whose hot-folder and queue calls go on to `next` once it is set (none: the
// stand-ins), for a project that exists before its hot folder.
class HotFolderCallsRelay : public ProjectServices {
public:
  void relay_hot_folder_calls(ProjectServices *next) { next_ = next; }

  void finalize_removed_hotfolder_sources(const std::set<std::string> &ids,
                                          const std::string &reason) override {
    if (next_ != nullptr) {
      next_->finalize_removed_hotfolder_sources(ids, reason);
    }
  }
  void import_zip_archive(const std::string &path) override {
    if (next_ != nullptr) {
      next_->import_zip_archive(path);
    }
  }
  void prune_managed_imports(const std::string &reason) override {
    if (next_ != nullptr) {
      next_->prune_managed_imports(reason);
    }
  }
  bool drop_auto_rip_intents(bool nest, const std::string &id) override {
    return next_ != nullptr && next_->drop_auto_rip_intents(nest, id);
  }
  void persist_hotfolder_runtime_state() override {
    if (next_ != nullptr) {
      next_->persist_hotfolder_runtime_state();
    }
  }
  void dispatch_hotfolder_auto_rip() override {
    if (next_ != nullptr) {
      next_->dispatch_hotfolder_auto_rip();
    }
  }

private:
  ProjectServices *next_ = nullptr;
};

} // namespace pelmo
