/*
 * Runs the autotune action against an AutotuneDialog. run_autotune reads the page form and makes a
 * private run folder under the temp root. It marks that folder with the owner's process id and
 * start ticks, generates a synthetic workload there unless the operator chose a folder, times each
 * case of the preset, and applies the judged winner to the dialog's working settings. The dialog's
 * state is shared by every step: autotune_running blocks a second start, and status_text and
 * process_log mirror what the page shows. Once the folder exists, every exit goes through
 * finish_run. remove_abandoned_autotune_runs reads the same owner mark to clear folders left by
 * programs that ended without finishing.
 */
#include "gui/dialogs/performance/autotune.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "gui/dialogs/performance/autotune_dialog.h"
#include "gui/dialogs/performance/autotune_results.h"
#include "gui/dialogs/performance/bench_process.h"
#include "gui/dialogs/performance/synthetic_workload.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_runner.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// Milliseconds since the system clock's epoch; used as the folder name stamp when the seams give
// no clock.
std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Empty or non-UTF-8 paths are rejected before touching the file system; a file system error
// counts as "not a folder" instead of throwing.
bool is_existing_folder(const std::string &path) {
  if (path.empty() || !is_valid_utf8(path)) {
    return false;
  }
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// Clears the running flag and the busy state together, so the next click can start a new run and
// the dialog can be closed again.
void end_run(AutotuneDialog &dialog) {
  dialog.state().autotune_running = false;
  dialog.set_busy(false);
}

constexpr std::string_view kRunFolderPrefix = "pelmo_rip_gui_autotune_run_";
constexpr std::string_view kOwnerMark = ".pelmo_autotune_owner";
constexpr std::string_view kGeneratedKind = "generated";
constexpr std::string_view kCustomKind = "custom";

// Contents of the owner mark file: the writer's process id, that process's start ticks and the
// folder kind. The ticks tell a reused pid apart from the original owner.
struct OwnerMark {
  unsigned long long pid = 0;
  unsigned long long start_ticks = 0;
  std::string kind;
};

// Reads three whitespace-separated fields. A missing file, a short or non-numeric line, or a kind
// other than generated or custom gives nullopt, and the cleanup then leaves that folder alone.
std::optional<OwnerMark> read_owner_mark(const fs::path &run_folder) {
  std::ifstream in(run_folder / kOwnerMark);
  OwnerMark mark;
  if (!(in >> mark.pid >> mark.start_ticks >> mark.kind) ||
      (mark.kind != kGeneratedKind && mark.kind != kCustomKind)) {
    return std::nullopt;
  }
  return mark;
}

// A mark with zero ticks is always treated as ended. Otherwise the owner counts as running only
// when the same pid reports the same start ticks, so a pid reused by another process reads as
// ended.
bool owner_runs(const OwnerMark &mark) {
  return mark.start_ticks != 0 && platform::process_start_ticks(mark.pid) == mark.start_ticks;
}

} // namespace

void append_log(AutotuneDialog &dialog, std::string_view line) {
  if (line.empty()) {
    return;
  }
  // Escaped first, so the stored log and the page get the same valid UTF-8 text; only the stored
  // copy gets the newline.
  const std::string text = escape_invalid_utf8(line);
  dialog.state().process_log += text;
  dialog.state().process_log.push_back('\n');
  dialog.page_append_log(text);
}

void show_status(AutotuneDialog &dialog, const std::string &text, bool error) {
  dialog.state().status_text = text;
  dialog.page_set_status(text, error);
}

std::string autotune_temp_root(const AutotuneSeams &seams) {
  if (!seams.temp_folder.empty()) {
    return seams.temp_folder;
  }
  return platform::temporary_folder();
}

// make_private_folder fills `failure` with an errno value when it returns empty; the text goes to
// `error` only when a pointer was given. With now_ms 1234 the name starts
// "pelmo_rip_gui_autotune_run_1234_".
std::string make_autotune_run_folder(const std::string &root, std::int64_t now_ms,
                                     std::string *error) {
  int failure = 0;
  std::string folder = platform::make_private_folder(
      root, "pelmo_rip_gui_autotune_run_" + std::to_string(now_ms) + "_", failure);
  if (folder.empty() && error != nullptr) {
    *error = "mkdtemp failed: " + platform::errno_text(failure);
  }
  return folder;
}

void remove_autotune_run_folder(const std::string &root, const std::string &run_folder) {
  // The containment check keeps this from deleting anything outside the temp root. Removal is
  // tried up to ten times and stops at the first pass without error; if every try fails, only a
  // warning is logged.
  if (root.empty() || run_folder.empty() || !is_path_inside_folder(root, run_folder)) {
    return;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    fs::remove_all(run_folder, ec);
    if (!ec) {
      return;
    }
  }
  Logger::instance().warn("Autotune: cannot remove run folder: ", run_folder);
}

// Writes "<pid> <start ticks> <kind>" and a newline atomically, so a reader never sees half a
// mark. Failure is logged and returned as false; run_autotune goes on without a mark.
bool mark_autotune_run_folder(const std::string &run_folder, bool generated) {
  const unsigned long long pid = platform::current_process_id();
  const std::string text = std::to_string(pid) + " " +
                           std::to_string(platform::process_start_ticks(pid)) + " " +
                           std::string(generated ? kGeneratedKind : kCustomKind) + "\n";
  std::string error;
  if (!write_file_atomic((fs::path(run_folder) / kOwnerMark).string(), text, &error)) {
    Logger::instance().warn("Autotune: run folder not marked: ", error);
    return false;
  }
  return true;
}

void unmark_autotune_run_folder(const std::string &run_folder) {
  std::error_code ec;
  fs::remove(fs::path(run_folder) / kOwnerMark, ec);
}

void remove_abandoned_autotune_runs(const std::string &root) {
  std::error_code ec;
  fs::directory_iterator walk(root, ec);
  // Candidates are collected first and handled after the walk, so removals do not disturb the
  // iterator. An iteration error ends the walk with whatever was gathered so far.
  std::vector<fs::path> folders;
  for (; !ec && walk != fs::directory_iterator(); walk.increment(ec)) {
    const std::string name = walk->path().filename().string();
    std::error_code status_error;
    // Only real folders whose name starts with the run prefix qualify; a symlink is skipped, so
    // the cleanup never follows it to another place.
    if (name.rfind(kRunFolderPrefix, 0) == 0 && !walk->is_symlink(status_error) &&
        walk->is_directory(status_error)) {
      folders.push_back(walk->path());
    }
  }
  for (const fs::path &folder : folders) {
    const std::optional<OwnerMark> mark = read_owner_mark(folder);
    // Folders with no readable mark, and folders whose owner still runs, are left untouched.
    if (!mark || owner_runs(*mark)) {
      continue;
    }
    Logger::instance().warn("Autotune: removing what an ended run left: ", folder.string());
    // A generated folder holds only this program's files and goes as a whole. A custom run's
    // folder is kept, so only its case device files and the mark are removed.
    if (mark->kind == kGeneratedKind) {
      remove_autotune_run_folder(root, folder.string());
    } else {
      remove_case_device_files(folder.string());
      unmark_autotune_run_folder(folder.string());
    }
  }
}

void run_autotune(AutotuneDialog &dialog, const AutotuneSeams &seams) {
  RipPerformanceDialogState &state = dialog.state();
  // A second click while a run is going does nothing.
  if (state.autotune_running) {
    return;
  }
  const UiLanguage language = state.language();
  const auto t = [language](std::string_view english, std::string_view russian) {
    return pick_text(language, english, russian);
  };

  nlohmann::json form;
  std::string read_error;
  // The page's current form is read into the state first, so the run uses what the operator sees
  // now, not the last pushed model.
  if (!dialog.read_page_form(form, read_error)) {
    show_status(dialog, read_error, true);
    return;
  }
  read_performance_form(state, form);
  const bool custom = state.workload == "custom";
  // Checked before anything changes, so a rejected start leaves the log, the busy state and the
  // running flag untouched.
  if (custom && !is_existing_folder(state.folder_path)) {
    show_status(dialog,
                t("Select an existing benchmark folder first.",
                  "Сначала выберите существующую папку для замера."),
                true);
    return;
  }

  state.process_log.clear();
  dialog.page_clear_log();
  state.autotune_running = true;
  dialog.set_busy(true);
  const std::string running = t("Autotune is running. Progress is shown in the log.",
                                "Автозамер запущен. Ход работы виден в логе.");
  show_status(dialog, running, false);
  append_log(dialog, running);
  // Pumped so the page shows the cleared log and the running status before the long work starts.
  dialog.pump();

  const std::string root = autotune_temp_root(seams);
  std::string folder_error;
  const std::string run_folder = make_autotune_run_folder(
      root, seams.now_ms ? seams.now_ms() : system_now_ms(), &folder_error);
  if (run_folder.empty()) {
    const std::string text =
        t("Cannot create autotune temp folder.", "Не удалось создать временную папку автозамера.");
    Logger::instance().warn("Autotune: ", folder_error, " in ", root);
    show_status(dialog, text, true);
    append_log(dialog, text);
    end_run(dialog);
    return;
  }
  // The mark's kind follows the workload: generated for a synthetic run, custom when the operator
  // chose the folder.
  mark_autotune_run_folder(run_folder, !custom);
  // Every end of the run: a chosen folder stays (unmarked), a generated one goes.
  const auto finish_run = [&] {
    if (custom) {
      unmark_autotune_run_folder(run_folder);
    } else {
      remove_autotune_run_folder(root, run_folder);
      // Clearing folder_path drops the path into the run folder that was just removed, so the form
      // no longer points at it.
      state.folder_path.clear();
    }
    end_run(dialog);
  };

  if (!custom) {
    const std::string source = (fs::path(run_folder) / "source").string();
    // On a failed generation the run ends and the whole model is pushed, so the page matches the
    // state after the run.
    if (!generate_synthetic_workload(dialog, source)) {
      finish_run();
      dialog.push_model();
      return;
    }
    // From here on, the generated source is the state's folder_path, which every case below reads.
    state.folder_path = source;
  }

  const std::vector<AutotuneCase> cases = autotune_cases_for_preset(state.preset);
  std::vector<AutotuneCaseResult> results;
  BenchRunSeams bench;
  bench.program_folder = seams.program_folder;
  bench.line = [&dialog](const std::string &line) { append_log(dialog, line); };
  bench.pump = [&dialog] { dialog.pump(); };
  // The benchmark run polls this so that a program close stops the running case.
  bench.should_stop = [&dialog] { return dialog.close_requested(); };
  bool stopped = false;
  // The loop starts no further case once a close is requested or a case reports that it was
  // stopped.
  for (std::size_t i = 0; i < cases.size() && !stopped; ++i) {
    const AutotuneCase &autotune_case = cases[i];
    const std::string status = t("Running case ", "Замер варианта ") + autotune_case.name + " (" +
                               std::to_string(i + 1) + "/" + std::to_string(cases.size()) + ")";
    show_status(dialog, status, false);
    append_log(dialog, "=== " + status + " ===");
    dialog.pump();
    // Checked after pumping, so a close that arrives during this status update starts no case.
    if (dialog.close_requested()) {
      stopped = true;
      break;
    }
    // Read for every case: a folder chosen during a custom run is used by the cases after it.
    const BenchRunInputs inputs{state.folder_path, state.qty, state.input->job};
    results.push_back(run_autotune_case(
        autotune_case, (fs::path(run_folder) / autotune_case.name).string(), inputs, bench));
    append_log(dialog, autotune_case_log_line(results.back()));
    stopped = results.back().stopped || dialog.close_requested();
  }

  // A close of the program ends the run here: what was measured so far is no choice.
  if (stopped) {
    Logger::instance().warn("Autotune: stopped after ", results.size(), " of ", cases.size(),
                            " cases: the program is closing.");
    append_log(dialog, t("Autotune stopped: the program is closing.",
                         "Автозамер остановлен: программа закрывается."));
    finish_run();
    return;
  }

  std::string summary_error;
  // summary.txt is written best-effort: a failure is only logged, and judging goes on.
  if (!write_file_atomic((fs::path(run_folder) / "summary.txt").string(),
                         autotune_summary_text(results), &summary_error)) {
    Logger::instance().warn("Autotune: summary.txt not written: ", summary_error);
  }

  // nullopt only when no case both ran ok and exited with 0.
  const std::optional<std::size_t> winner = judge_autotune_results(results);
  if (!winner) {
    const std::string text = t("Autotune failed: all benchmark cases failed.",
                               "Автозамер не удался: все варианты завершились ошибкой.");
    show_status(dialog, text, true);
    append_log(dialog, text);
    finish_run();
    dialog.push_model();
    return;
  }

  AutotuneRecordInputs record;
  record.workload = state.workload;
  record.folder_path = state.folder_path;
  record.preset = state.preset;
  record.qty = state.qty;
  record.machine = machine_description();
  platform::local_time(std::time(nullptr), record.local_time);
  // Only state.working changes here. status_text is set directly instead of through show_status,
  // and it reaches the page with push_model below.
  state.working = apply_autotune_result(state.working, results[*winner], record);
  state.status_text = autotune_result_message(language, results[*winner]);
  append_log(dialog, state.status_text);
  finish_run();
  dialog.push_model();
}

} // namespace pelmo
