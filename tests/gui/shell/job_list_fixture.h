/*
 * Builds a JobListController around a fake port and fake project services that store every call
 * they receive and answer with fields a test sets beforehand. ListHarness owns the shell and
 * project state, both fakes and a queue of background tasks. The controller holds references to
 * all of them and hands each scheduled task to that queue, reporting it accepted, so nothing runs
 * until a test calls it. Its helpers add sized files, make nests and turn row ids into points and
 * geometry, so tests can drive the controller with the same mouse calls the window makes.
 */
#pragma once

// A job list without a display: a port and services that record what they are asked, and
// background tasks kept until the test runs them.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/job_list.h"

namespace pelmo::test {

class FakeListPort final : public JobListPort {
public:
  std::vector<std::string> statuses;
  std::vector<std::string> log_lines;
  // Holds the last on or off state per timer id; a test reads timers[id] to see whether the
  // controller left a timer running.
  std::map<int, bool> timers;
  int relayouts = 0;
  int preview_invalidations = 0;
  bool scrollbar = false;
  // Returned by every context menu as the id of the chosen item; it stays 0 unless a test sets it.
  std::uint32_t menu_answer = 0;
  std::vector<ContextMenuItem> last_menu;
  bool editor_open = false;
  std::string editor_text;
  ListCursor cursor = ListCursor::Arrow;
  std::uint64_t now = 0;

  void set_status_text(const std::string &text) override { statuses.push_back(text); }
  void post_log_line(const std::string &text) override { log_lines.push_back(text); }
  void repaint_list() override {}
  void invalidate_preview(bool) override { ++preview_invalidations; }
  void invalidate_sidebar_header() override {}
  void relayout_main_window() override { ++relayouts; }
  void show_scrollbar(bool shown) override { scrollbar = shown; }
  void set_timer(int id, int, bool on) override { timers[id] = on; }
  std::uint32_t show_context_menu(const std::vector<ContextMenuItem> &items, Point) override {
    last_menu = items;
    return menu_answer;
  }
  void open_copies_editor(const Rect &, const std::string &text) override {
    editor_open = true;
    editor_text = text;
  }
  // Hands back editor_text, so a test "types" into the editor by assigning that field before the
  // edit ends.
  std::string close_copies_editor() override {
    editor_open = false;
    return editor_text;
  }
  void set_cursor(ListCursor value) override { cursor = value; }
  void capture_mouse(bool) override {}
  void focus_list() override {}
  // The controller's clock reads now, which only a test moves.
  std::uint64_t clock_ms() override { return now; }
};

class FakeProjectServices final : public ProjectServices {
public:
  std::vector<std::string> relayouts; // nest ids in call order
  std::vector<std::string> forgotten_nests;
  std::vector<std::pair<std::set<std::string>, std::string>> finalized;
  std::vector<std::string> zips;
  std::vector<std::string> prunes;
  std::vector<ListJobProgress> jobs;
  bool edit_accepts = false;
  EditSizeResult edit_answer;
  int dispatches = 0;

  void finalize_removed_hotfolder_sources(const std::set<std::string> &ids,
                                          const std::string &reason) override {
    finalized.emplace_back(ids, reason);
  }
  void import_zip_archive(const std::string &path) override { zips.push_back(path); }
  void prune_managed_imports(const std::string &reason) override { prunes.push_back(reason); }
  void dispatch_hotfolder_auto_rip() override { ++dispatches; }
  std::vector<ListJobProgress> running_jobs() override { return jobs; }
  void relayout_nest(ProjectState &, NestEntry &nest) override { relayouts.push_back(nest.id); }
  void forget_nest(const std::string &nest_id) override { forgotten_nests.push_back(nest_id); }
  // Copies edit_answer into the result whether or not the dialog counts as accepted.
  PageDialogResult edit_size(const EditSizeRequest &, EditSizeResult &result) override {
    result = edit_answer;
    return accepted_or_cancelled(edit_accepts);
  }
};

struct ListHarness {
  ShellState shell;
  ProjectState project;
  FakeListPort port;
  FakeProjectServices services;
  std::vector<std::function<void()>> tasks;
  // Declared after every member it refers to, so all of those are constructed before the
  // controller takes references to them.
  JobListController list{shell, project, port, services, [this](std::function<void()> task) {
                           tasks.push_back(std::move(task));
                           return true;
                         }};

  ListHarness(int width = 300, int height = 600) {
    shell.ui_language = UiLanguage::English;
    list.set_client_size(width, height);
  }

  // Files that already have their size (2 x 1 inches).
  std::vector<std::string> add_ready(int count) {
    // File numbers start at entry_counter, so names stay distinct across calls. Each new entry
    // then gets a 2 x 1 inch size, and the queued tasks are dropped so a test starts with an empty
    // queue.
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back("/jobs/file" + std::to_string(project.entry_counter + i) + ".png");
    }
    const std::vector<std::string> ids = list.add_file_entries(paths);
    for (const std::string &id : ids) {
      FileLoadResult meta;
      meta.id = id;
      meta.width_in = 2.0F;
      meta.height_in = 1.0F;
      list.apply_file_load_result(meta);
    }
    tasks.clear();
    return ids;
  }
  // A new nest holding `ids`, expanded when asked.
  std::string make_nest(const std::set<std::string> &ids, bool expanded = true) {
    project.selected_ids = ids;
    // An empty target makes a new nest from the selection and makes it current, which is how its
    // id is read back on the next line.
    list.add_selection_to_nest({});
    const std::string id = project.current_nest_id;
    find_nest_entry(project, id)->expanded = expanded;
    list.repaint_job_list();
    return id;
  }
  const JobListRow &row_of(const std::string &id) {
    // Rebuilds first so the rows match the project; the returned reference stays valid only until
    // the rows next rebuild.
    list.rebuild_rows_if_dirty();
    for (const JobListRow &row : list.list().rows) {
      if (row.id == id) {
        return row;
      }
    }
    throw std::runtime_error("no row " + id);
  }
  static Point centre(const Rect &r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // A point on the row's name, away from every button.
  Point text_point(const std::string &id) {
    const JobListRow &row = row_of(id);
    if (row.kind == JobListRowKind::Nest) {
      // These helpers compute geometry for a 300-pixel width at 96 DPI, whatever size the harness
      // was made with.
      return centre(nest_row_geometry(row, 300, list.list().scroll_offset, 96).name);
    }
    const FileRowGeometry g =
        file_row_geometry(row, 300, list.list().scroll_offset, 96, list.list().count_cell_width);
    return {g.text.left + 5, (g.text.top + g.text.bottom) / 2};
  }
  FileRowGeometry file_geometry(const std::string &id) {
    return file_row_geometry(row_of(id), 300, list.list().scroll_offset, 96,
                             list.list().count_cell_width);
  }
  void click(Point p, ListModifiers modifiers = {}) {
    list.on_button_down(p, modifiers);
    list.on_button_up(p);
  }
};

} // namespace pelmo::test
