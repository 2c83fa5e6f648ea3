/*
 * Adapts the main window's project state, job list controller and preview port to the
 * HotFolderProject interface. Queries read ProjectState; list changes go through
 * JobListController; repaints go through JobListPort. The object holds only references, so all
 * three must outlive it.
 */
#pragma once

// The queue's view of the project model and job list of the main window.

#include "gui/queue/hotfolder_gui_project.h"
#include "gui/shell/job_list.h"
#include "gui/shell/project_model.h"

namespace pelmo {

class JobListProject final : public HotFolderProject {
public:
  JobListProject(ProjectState &project, JobListController &list, JobListPort &port)
      : project_(project), list_(list), port_(port) {}

  std::optional<FileFacts> file(const std::string &id) const override;
  std::optional<NestFacts> nest(const std::string &id) const override;
  std::vector<std::string> file_ids_in_list_order() const override;
  std::vector<std::string> nest_ids_in_list_order() const override;
  // Returns the set by value, so callers may keep it while the selection changes.
  std::set<std::string> selection() const override { return project_.selected_ids; }
  std::string current_nest_id() const override { return project_.current_nest_id; }
  bool is_file_in_any_nest(const std::string &id) const override {
    return pelmo::is_file_in_any_nest(project_, id);
  }
  void set_copies(const std::string &id, std::int32_t copies) override;
  // The reason reaches the controller as its underlying int.
  void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) override {
    list_.remove_file_entries(ids, static_cast<int>(reason));
  }
  void refresh_after_copy_change() override;
  void relayout_all_nests() override { list_.refresh_nest_membership(true); }
  // Passes the same false argument that refresh_after_copy_change uses.
  void refresh_job_list() override { list_.refresh_job_list(false); }
  void repaint_preview() override { port_.invalidate_preview(true); }

  std::vector<std::string> add_file_entries(const std::vector<std::string> &paths) override {
    return list_.add_file_entries(paths);
  }
  std::optional<HotFolderReadyFile> hotfolder_origin(const std::string &id) const override;
  void set_hotfolder_origin(const std::string &id, const HotFolderReadyFile &origin) override;
  std::string add_nest_with_files(const std::string &name) override;
  void move_files_to_nest(const std::string &nest_id, const std::vector<std::string> &ids) override;
  // The list relayouts every nest; one more than asked costs little.
  void relayout_nest(const std::string & /*nest_id*/) override {
    list_.refresh_nest_membership(true);
  }

private:
  ProjectState &project_;
  JobListController &list_;
  JobListPort &port_;
};

} // namespace pelmo
