#pragma once

// Glue between the desktop program's pieces and its hot folder, for the objects that must exist
// before the piece they lead to: the window needs its services before the queue exists, and
// the hot folder needs its project before the job list exists.

#include <memory>

#include "gui/queue/hotfolder_gui.h"
#include "gui/queue/job_list_project.h"
#include "gui/shell/project_services.h"
#include "gui/shell/shell_services.h"

namespace pelmo {

// The job list as the hot folder's project; empty until the list exists. Removals asked here are
// the hot folder's own (it does its part around them), so the list's hooks stay quiet meanwhile.
class ProgramHotFolderProject final : public HotFolderProject {
public:
  void bind(std::unique_ptr<JobListProject> list) { list_ = std::move(list); }
  bool removing() const { return removing_; }

  std::optional<FileFacts> file(const std::string &id) const override;
  std::optional<NestFacts> nest(const std::string &id) const override;
  std::vector<std::string> file_ids_in_list_order() const override;
  std::vector<std::string> nest_ids_in_list_order() const override;
  std::set<std::string> selection() const override;
  std::string current_nest_id() const override;
  bool is_file_in_any_nest(const std::string &id) const override;
  void set_copies(const std::string &id, std::int32_t copies) override;
  void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) override;
  void refresh_after_copy_change() override;
  void relayout_all_nests() override;
  void refresh_job_list() override;
  void repaint_preview() override;
  std::vector<std::string> add_file_entries(const std::vector<std::string> &paths) override;
  std::optional<HotFolderReadyFile> hotfolder_origin(const std::string &id) const override;
  void set_hotfolder_origin(const std::string &id, const HotFolderReadyFile &origin) override;
  std::string add_nest_with_files(const std::string &name) override;
  void move_files_to_nest(const std::string &nest_id, const std::vector<std::string> &ids) override;
  void relayout_nest(const std::string &nest_id) override;

private:
  std::unique_ptr<JobListProject> list_;
  bool removing_ = false;
};

// The job list's hot-folder calls, handed to the hot folder.
class HotFolderListHooks final : public ProjectServices {
public:
  HotFolderListHooks(HotFolderGui &gui, const ProgramHotFolderProject &project)
      : gui_(gui), project_(project) {}

  void finalize_removed_hotfolder_sources(const std::set<std::string> &ids,
                                          const std::string &reason) override;
  void import_zip_archive(const std::string &path) override;
  void prune_managed_imports(const std::string &reason) override;
  bool drop_auto_rip_intents(bool nest, const std::string &id) override;
  void persist_hotfolder_runtime_state() override;
  void dispatch_hotfolder_auto_rip() override;

private:
  HotFolderGui &gui_;
  const ProgramHotFolderProject &project_;
};

// The window's services; calls go to `next` until `retarget` names the queue's services.
class LateShellServices final : public ShellServicesRelay {
public:
  explicit LateShellServices(ShellServices &next) : ShellServicesRelay(next) {}
  void retarget(ShellServices &target) { relay_to(target); }
};

} // namespace pelmo
