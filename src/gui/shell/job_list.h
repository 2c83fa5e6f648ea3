#pragma once

// The project's operations and the job list's behaviour without a toolkit: files entering and
// leaving, the background metadata and thumbnail tasks, rows, selection, drags, list actions,
// the copies stepper with its inline edit, scrolling and the list scrollbar. The toolkit
// forwards its input here and does what the JobListPort is asked.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/preview_cache.h"
#include "gui/shell/project_model.h"
#include "gui/shell/project_services.h"
#include "gui/shell/shell_state.h"

namespace pelmo {

enum class JobListRowKind : std::int32_t { LooseFile = 0, Nest = 1, NestMember = 2 };

struct JobListRow {
  JobListRowKind kind = JobListRowKind::LooseFile;
  std::string id;
  std::string nest_id;
  std::int64_t top = 0; // content pixels
  bool gap_above = false;
};

struct JobListState {
  std::vector<JobListRow> rows;
  std::int64_t scroll_offset = 0;
  bool marquee_active = false;
  Point marquee_start, marquee_end;
  std::set<std::string> drag_ids;
  bool dragging = false;
  bool pending_single_select = false;
  std::string drop_target_nest_id;
  Point press_point, drag_point;
  bool button_down = false;
  std::string hover_id;
  std::string hover_part; // "trash", "ub" or empty
  bool marquee_timer_on = false;
  int width = 0; // client size of the list
  int height = 0;
  int count_cell_width = 0; // measured by the painter so "999" fits; 0 until the first paint
  int wheel_remainder = 0;

  // Inline copies edit.
  bool edit_open = false;
  bool edit_cancelled = false;
  std::string edit_file_id;
  std::string edit_nest_id;

  // Deferred copies refresh: every pending nest and file until timer 1001 runs.
  std::set<std::string> pending_refresh_nest_ids;
  std::set<std::string> pending_refresh_file_ids;

  // List scrollbar.
  bool scrollbar_shown = false;
  bool scrollbar_relayout_running = false;
  bool thumb_dragging = false;
  int thumb_drag_start_y = 0;
  std::int64_t thumb_drag_start_offset = 0;
};

struct ListScrollMetrics {
  bool needed = false;
  std::int64_t track = 0;
  std::int64_t content = 0;
  std::int64_t max_offset = 0;
  std::int64_t thumb_length = 0;
  std::int64_t thumb_position = 0;
};

struct LogScrollMetrics {
  bool needed = false;
  std::int64_t track = 0;
  std::int64_t line_count = 0;
  std::int64_t visible_lines = 0;
  std::int64_t first_line = 0;
  std::int64_t max_first_line = 0;
  std::int64_t thumb_length = 0;
  std::int64_t thumb_position = 0;
};

// Row heights and geometry at a DPI.
struct FileRowGeometry {
  Rect minus, count, plus, pill, trash, thumb_box;
  Rect text; // the name line's column, left of the stepper
  Rect info; // the info line, below the stepper up to the delete button
};
struct NestRowGeometry {
  Rect expand, ungroup, remove, name, info;
};
int row_height(JobListRowKind kind, int dpi);
// `count_width` is the copies count cell in pixels; 0 gives the square 18-px cell. The plus cell
// keeps its place whatever the count cell's width.
FileRowGeometry file_row_geometry(const JobListRow &row, int width, std::int64_t scroll, int dpi,
                                  int count_width = 0);
NestRowGeometry nest_row_geometry(const JobListRow &row, int width, std::int64_t scroll, int dpi);
std::vector<JobListRow> build_job_list_rows(const ProjectState &project, int dpi);
std::int64_t job_list_content_height(const ProjectState &project, int dpi);
ListScrollMetrics list_scroll_metrics(std::int64_t track, std::int64_t content,
                                      std::int64_t &offset, int dpi);
LogScrollMetrics log_scroll_metrics(std::int64_t track, std::int64_t line_count,
                                    std::int64_t first_line, std::int64_t line_height, int dpi);
// The leading decimal number of the text (0 when none), saturating, limited to 1..999.
std::int32_t parse_copies_text(const std::string &text);

// The keys the list acts on, named by the window layer (which alone knows the toolkit's key
// values); every other key is Other.
enum class ListKey { Other, Delete, A };

// The filters of the Add files chooser: label and lower-case extensions (none: all files).
struct AddFilesFilter {
  std::string label;
  std::vector<std::string> extensions;
};
const std::vector<AddFilesFilter> &add_files_filters();

// Dropped paths as bytes: a name that is not UTF-8 is skipped with a WARN line showing it
// escaped.
std::vector<std::string> usable_dropped_paths(const std::vector<std::string> &paths);

// The Add to Nest menu: "NEW NEST", a separator, then one item per nest.
struct AddToNestItem {
  enum class Kind : std::int32_t { ExistingNest = 0, NewNest = 1, Separator = 2 };
  Kind kind = Kind::ExistingNest;
  std::string nest_id;
  std::string label;
};
struct AddToNestItems {
  std::vector<AddToNestItem> items;
  bool has_nests = false;
};
struct AddToNestChoice {
  enum class Kind : std::int32_t { Nothing = 0, ExistingNest = 1, NewNest = 2 };
  Kind kind = Kind::Nothing;
  std::string nest_id;
};
AddToNestItems
add_to_nest_menu_items(const std::vector<std::pair<std::string, std::string>> &nests);
AddToNestChoice resolve_add_to_nest_choice(const AddToNestItems &items,
                                           std::optional<std::size_t> chosen);

struct ContextMenuItem {
  std::uint32_t id = 0; // 0: a separator
  std::string label;
};

// Ids of the list's own pop-up menus: a nest row's, a nested file's, and Add to Nest's targets
// (the first target's id, then one more for each).
enum class ListMenuCommand : std::uint32_t {
  RemoveFromNest = 1,
  DeleteFile = 2,
  EditSize = 3,
  FileJobSettingsOverride = 4,
  NestJobSettingsOverride = 11,
  UngroupNest = 12,
  DeleteNestAndFiles = 13,
  FirstAddToNestTarget = 100,
};

constexpr std::uint32_t list_menu_id(ListMenuCommand command) {
  return static_cast<std::uint32_t>(command);
}

enum class ListCursor { Arrow, Move, Hand };

class JobListPort {
public:
  virtual ~JobListPort() = default;
  virtual void set_status_text(const std::string &text) = 0;
  virtual void post_log_line(const std::string &text) = 0;
  virtual void repaint_list() = 0;
  virtual void invalidate_preview(bool erase) = 0;
  virtual void invalidate_sidebar_header() = 0;
  // The list scrollbar appeared or went: the main window places its children again.
  virtual void relayout_main_window() = 0;
  virtual void show_scrollbar(bool shown) = 0;
  // Timers 1001 (copies refresh) and 1002 (name scrolling); starting a running one restarts it.
  virtual void set_timer(int id, int milliseconds, bool on) = 0;
  // The chosen id, or 0 when dismissed.
  virtual std::uint32_t show_context_menu(const std::vector<ContextMenuItem> &items,
                                          Point point) = 0;
  virtual void open_copies_editor(const Rect &cell, const std::string &text) = 0;
  // Closes the editor and returns its text.
  virtual std::string close_copies_editor() = 0;
  virtual void set_cursor(ListCursor cursor) = 0;
  virtual void capture_mouse(bool on) = 0;
  virtual void focus_list() = 0;
  virtual std::uint64_t clock_ms() = 0;
};

struct ListModifiers {
  bool shift = false;
  bool ctrl = false;
};

class JobListController {
public:
  using Submit = std::function<bool(std::function<void()>)>;
  JobListController(ShellState &shell, ProjectState &project, JobListPort &port,
                    ProjectServices &services, Submit submit);

  ProjectState &project() { return project_; }
  JobListState &list() { return list_; }
  const JobListState &list() const { return list_; }
  int dpi() const { return shell_.screen_dpi; }

  // Project.
  std::vector<std::string> add_file_entries(const std::vector<std::string> &paths);
  // Add files and drops: images first in one call, then each ZIP archive.
  void add_paths(const std::vector<std::string> &paths);
  void apply_file_load_result(FileLoadResult &result);
  void request_file_thumbnail(FileEntry &entry);
  void remove_file_entries(const std::set<std::string> &ids, int reason);
  void refresh_job_list(bool update_status);
  void refresh_nest_membership(bool relayout_all);
  void remove_nest_entry(const std::string &nest_id);
  // Handles a FileMetadata event; false for other events.
  bool handle_event(UiEvent &event);

  // Rows and selection.
  void rebuild_rows_if_dirty();
  const JobListRow *hit_test_row(int y);
  void select_single_row(const JobListRow &row);
  void clear_selection();
  void sync_current_nest(const std::string &preferred);
  void select_all();
  void select_by_marquee();
  void repaint_job_list();

  // Input.
  void set_client_size(int width, int height);
  void on_button_down(Point point, ListModifiers modifiers);
  void on_mouse_move(Point point, bool left_button_down);
  void on_mouse_leave();
  void on_button_up(Point point);
  void on_capture_lost();
  void on_double_click(Point point);
  void on_right_button_down(Point point);
  // Returns true when the key was used (Ctrl+A, Delete).
  bool on_key(ListKey key, bool ctrl);
  // Notches of 120 per step, positive away from the user.
  void on_wheel(int delta);
  void on_timer(int id);

  // Actions.
  void add_selection_to_nest(const std::string &target_nest_id);
  // The Add to Nest command: a menu of the nests at `point`, or a new nest when none exist.
  void add_to_nest_command(Point point);
  bool move_dragged_files(const std::set<std::string> &ids, const std::string &target_nest_id,
                          bool to_list);
  void remove_files_from_nest(const std::string &nest_id, const std::set<std::string> &ids);
  void delete_selection();
  void open_edit_size(const std::string &file_id);

  // Copies.
  bool copies_stepper_click(const JobListRow &row, Point point);
  void begin_copies_edit(const std::string &file_id, const std::string &nest_id, const Rect &cell);
  void copies_edit_key(bool enter);
  void end_copies_edit(bool commit);
  void schedule_copies_refresh(const JobListRow &row);
  void run_copies_refresh();

  // Scrolling.
  void clamp_list_scroll();
  ListScrollMetrics scroll_metrics();
  void update_list_scrollbar();
  void scrollbar_button_down(int y);
  void scrollbar_mouse_move(int y);
  void scrollbar_button_up();

  // Painting asks for thumbnails of visible rows; reports whether any name scrolls.
  void set_marquee_timer(bool on);

private:
  void queue_metadata_task(const FileEntry &entry);
  // Lets go of the pages a probe kept for a PDF that no entry of the list names any more.
  void let_go_of_unlisted_pages(const std::string &path);
  void set_status(const std::string &text);
  void repaint_after_nest_change();
  void range_select(const std::string &clicked);
  void apply_modifiers(const std::string &id, ListModifiers modifiers, bool allow_pending);
  void set_scroll_offset(std::int64_t offset);
  UiLanguage language() const;

  ShellState &shell_;
  ProjectState &project_;
  JobListPort &port_;
  ProjectServices &services_;
  Submit submit_;
  JobListState list_;
  // Of the thumbnails asked for and not yet answered, by file id.
  std::map<std::string, PreviewTicket> thumbnail_tickets_;
};

} // namespace pelmo
