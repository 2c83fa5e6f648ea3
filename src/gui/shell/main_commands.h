#pragma once

// The main window's commands that open a dialog and apply what the operator accepted: job,
// printer, language, filename-copies, About, What's New and Update Status, the loose-file menu,
// and the output-folder check before a RIP. The dialogs are the program's settings and
// application families; the commands act on what they end with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ui_text.h"
#include "gui/shell/job_list.h"
#include "gui/shell/job_settings_request.h"
#include "gui/shell/menu_commands.h"
#include "gui/shell/program_dialogs.h"
#include "gui/shell/project_model.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"
#include "settings/filename_copies.h"
#include "settings/job_settings.h"
#include "settings/job_settings_override.h"

namespace pelmo {

// The running build's release notes in one language.
struct ReleaseNotesText {
  bool present = false;
  std::string title; // may be empty
  std::string body;
  std::string identity_key;
};

// What the commands ask of the rest of the window.
struct CommandSeams {
  std::function<bool(const JobSettings &)> save_job_settings;
  std::function<bool(const RipSettings &)> save_rip_settings;
  // The running build's notes in the language; false with an error text when not available.
  std::function<bool(UiLanguage, ReleaseNotesText &, std::string &)> load_release_notes;
  std::function<void(const std::string &)> post_log_line;
  std::function<void()> refresh_list;
  std::function<void(bool erase)> invalidate_preview;
  std::function<void()> apply_ui_language;
  std::function<void(NestEntry &)> relayout_nest;
  UpdateDialogActions update_actions;
  // Loose-file menu actions of the list.
  std::function<void(const std::string &file_id)> open_edit_size;
  std::function<void()> remove_selected_files;
  std::function<void()> add_selection_to_nest;
};

// Seams over the real settings files; the window fills in the rest.
CommandSeams default_command_seams();

class MainCommands {
public:
  MainCommands(ShellState &state, ProjectState &project, UiPort &port, ProgramDialogs &dialogs,
               CommandSeams seams);

  // The settings and information commands it owns; false for any other command.
  bool run_menu_command(MenuCommand command);

  void show_about_dialog();
  void edit_filename_copies_settings();
  void edit_default_job_settings();
  void edit_file_job_settings(const std::string &file_id);
  void edit_nest_job_settings(const std::string &nest_id);
  void edit_language_settings();
  void edit_printer_settings();
  void show_update_status_dialog();
  void open_whats_new_dialog();

  // The loose-file context menu: the items for the row and what a chosen id does.
  std::vector<ContextMenuItem> loose_file_menu_items(const std::string &file_id) const;
  void run_loose_file_command(std::uint32_t id, const std::string &file_id);

  // False with the operator's text when a custom output folder is on but cannot be used.
  bool probe_output_policy(std::string &error) const;

private:
  void set_status(const std::string &text);
  void log_line(const std::string &text);
  void relayout_all_nests();
  void refresh_list();
  void invalidate_preview(bool erase);
  // Saves the default job settings and the application settings derived from them, lays the
  // nests out again and reports `updated`, or that `what` could not be saved.
  void save_default_settings(const char *updated, const char *what);
  // Runs the job settings dialog for one file's or nest's override and stores the answer; the
  // entry, or null when it is gone or the dialog was cancelled.
  template <typename Entry, typename Find>
  Entry *edit_item_override(const std::string &id, JobSettingsDialogMode mode, Find find,
                            const char *applied, const char *removed);
  JobSettingsDialogRequest request_for(JobSettingsDialogMode mode, const std::string &label,
                                       const std::optional<JobSettingsOverride> &item) const;
  // The values stay in effect; the status and a warning say they were not saved.
  void report_not_saved(const std::string &what);

  ShellState &state_;
  ProjectState &project_;
  UiPort &port_;
  ProgramDialogs &dialogs_;
  CommandSeams seams_;
};

} // namespace pelmo
