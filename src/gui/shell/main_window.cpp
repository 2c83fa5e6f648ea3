/*
 * Runs the main window's logic without a toolkit. on_create installs a log sink that sends every
 * logged line, with that thread's prefix, through the event queue; it then starts the background
 * pool and the hot folder and posts the start-up update check. The toolkit loop calls
 * drain_events, which passes each queued message to handle_event: commands go to on_command, and
 * payload messages this file does not handle go to ShellServices. Mouse handlers keep hover and
 * press state in ShellState and repaint through UiPort. on_close and on_destroy share
 * run_close_steps, which runs at most once.
 */
#include "gui/shell/main_window.h"

#include <utility>

#include "foundation/build_info.h"
#include "foundation/thread_pool.h"
#include "gui/shell/caption_menu.h"
#include "gui/shell/chrome_painter.h"
#include "gui/shell/program_entry.h"
#include "image/pdf_render_worker.h"
#include "settings/rip_performance.h"

namespace pelmo {
namespace {

constexpr UiStringId kUiTextUpdateCaption = UiStringId::UpdateDialogMessageCaption;
constexpr UiStringId kUiTextPreflightRunning = UiStringId::UpdatePreflightInProgress;
constexpr UiStringId kUiTextRunCheckFirst = UiStringId::UpdateErrorRunCheckFirst;

} // namespace

// Binds the seams to the process-wide pool. stop_accepting only clears the pool's accepting flag.
// destroy passes its discard flag to destroy_background_pool and then ends the kept PDF pages.
BackgroundTasks BackgroundTasks::process_pool() {
  BackgroundTasks tasks;
  tasks.start = [] { start_background_pool(); };
  tasks.submit = [](std::function<void()> task) { return submit_background_task(std::move(task)); };
  tasks.stop_accepting = [] { background_pool_accepting().store(false); };
  tasks.destroy = [](bool discard) {
    destroy_background_pool(discard);
    // What a probe kept for a later render serves none now; its worker ends with the close.
    end_kept_pdf_pages();
  };
  return tasks;
}

// The string is thread_local, so each thread sets its own prefix, and the sink reads the prefix of
// whichever thread logged. An empty prefix leaves lines unchanged.
std::string &log_line_prefix() {
  thread_local std::string prefix;
  return prefix;
}

MainWindowController::MainWindowController(ShellState &state, UiPort &port, ShellServices &services,
                                           UpdateService &updates, BackgroundTasks tasks)
    : state_(state), port_(port), services_(services), updates_(updates), tasks_(std::move(tasks)) {
}

MainWindowController::~MainWindowController() = default;

// Once shutting_down is set, lines are dropped rather than posted to a queue that is shutting
// down; otherwise the result of post_text is returned.
bool MainWindowController::post_ui_log_line(const std::string &text) {
  if (state_.shutting_down.load()) {
    return false;
  }
  return state_.events.post_text(UiMessage::LogLine, text);
}

void MainWindowController::on_create() {
  // The sink can run on any thread, so it never touches the port. It posts instead, and the line
  // reaches append_log_line when drain_events handles it.
  sink_ = std::make_unique<ScopedLogSink>([this](LogLevel, const std::string &line) {
    const std::string &prefix = log_line_prefix();
    post_ui_log_line(prefix.empty() ? line : prefix + line);
  });
  // Cleared before any line is posted, because post_ui_log_line refuses every line while
  // shutting_down is set.
  state_.shutting_down.store(false);
  state_.dispatch_stopped = false;
  if (tasks_.start) {
    tasks_.start();
  }
  apply_ui_language();
  port_.set_status_text(state_.status_text);
  // The ready line goes straight to the port, so it comes before the start-up lines, which are
  // only posted. std::exchange empties startup_log_lines, so each of them is posted once.
  port_.append_log_line(std::string(kReadyLine));
  for (const std::string &line : std::exchange(state_.startup_log_lines, {})) {
    post_ui_log_line(line);
  }
  const AppBuildInfo info = app_build_info();
  post_ui_log_line("[INFO] Version: " + info.version + " (" + info.build_id + "), channel=" +
                   info.channel + ", platform=" + info.platform + ", arch=" + info.arch);
  services_.reconcile_hotfolder_at_startup();
  services_.start_hotfolder_service();
  services_.apply_deferred_hotfolder_removals();
  // Posted rather than started here, so the check begins from drain_events after the lines above;
  // handle_event turns it into start_background_check(0, true, false).
  state_.events.post(UiMessage::StartUpdateCheck);
}

void MainWindowController::drain_events() {
  state_.events.drain([this](UiEvent &event) { handle_event(event); });
}

// A text message whose payload is not a TextPayload, or a check result without a
// CheckResultNotice, is ignored. Any message not listed goes to the services only when it carries
// a payload; one without a payload is dropped.
void MainWindowController::handle_event(UiEvent &event) {
  switch (event.message) {
  case UiMessage::Command:
    on_command(static_cast<MenuCommand>(event.param));
    return;
  case UiMessage::LogLine:
  case UiMessage::StatusText: {
    const auto *text = dynamic_cast<const TextPayload *>(event.payload.get());
    if (text == nullptr) {
      return;
    }
    if (event.message == UiMessage::LogLine) {
      port_.append_log_line(text->text);
    } else {
      state_.status_text = text->text;
      port_.set_status_text(text->text);
    }
    return;
  }
  case UiMessage::StartUpdateCheck:
    start_background_check(0, true, false);
    return;
  case UiMessage::CheckResult: {
    auto *notice = dynamic_cast<CheckResultNotice *>(event.payload.get());
    if (notice == nullptr) {
      return;
    }
    // The flag is cleared before the services see the result, so a check that on_check_result
    // starts is not refused by the guard in start_background_check.
    state_.check_in_progress = false;
    services_.on_check_result(*notice);
    return;
  }
  case UiMessage::OpenCaptionMenu: {
    // When the popup is already open, the posted request only repaints. Otherwise the hover and
    // open indices are reset, and a menu opens only when the port reports a pointer with the left
    // button over a menu title.
    if (port_.caption_popup_open()) {
      port_.repaint();
      return;
    }
    state_.hover_menu_index = -1;
    state_.open_menu_index = -1;
    if (const std::optional<Point> pointer = port_.pointer_with_left_button()) {
      const int index = caption_menu_at(state_.geometry, *pointer);
      if (index >= 0) {
        open_caption_menu(index);
      }
    }
    port_.repaint();
    return;
  }
  default:
    if (event.payload) {
      services_.handle_event(event);
    }
    return;
  }
}

// Only one check runs at a time: the flag is set before submitting. If there is no submit function
// or the pool refuses the task, the flag is cleared again. A RIP request that was waiting on this
// check is then dropped both here and in the services, since no result will arrive for it.
void MainWindowController::start_background_check(std::uint32_t reason, bool announce,
                                                  bool rip_request_waiting) {
  if (state_.check_in_progress) {
    return;
  }
  state_.check_in_progress = true;
  const CheckRequest request{reason, announce, rip_request_waiting};
  const bool queued = tasks_.submit && tasks_.submit([this, request] {
    run_background_check(request, updates_, update_lock_, state_.events);
  });
  if (!queued) {
    state_.check_in_progress = false;
    if (rip_request_waiting) {
      state_.rip_request_pending = false;
      services_.clear_pending_rip_request();
    }
  }
}

bool MainWindowController::update_check_now(std::string *message) {
  return pelmo::update_check_now(updates_, update_lock_, message);
}

// Passes the localized text that asks for a check first to the shared install routine, in the
// current UI language.
bool MainWindowController::update_install_now(std::string *message) {
  return pelmo::update_install_now(updates_, update_lock_, message,
                                   ui_text(kUiTextRunCheckFirst, current_ui_language(state_)));
}

// The in-memory values stay as they are; only the status bar and a logged warning report that they
// were not written.
void MainWindowController::report_save_failure(const std::string &what) {
  state_.status_text = what + " could not be saved.";
  port_.set_status_text(state_.status_text);
  Logger::instance().warn("Failed to save settings.json; ", what,
                          " stay in effect for this session only.");
}

// The dialog edits a copy, so any result other than Accepted leaves state_.rip_settings untouched.
// On accept, the copy is brought in line with the job settings before saving. Only a draft accept
// sets a success status; a plain accept leaves the status text as it was.
void MainWindowController::settings_dialog_command(bool draft) {
  RipSettings copy = state_.rip_settings;
  if (services_.show_linearization_dialog(draft, copy) != PageDialogResult::Accepted) {
    return;
  }
  state_.rip_settings = std::move(copy);
  sync_rip_settings_from_job_settings(state_.rip_settings, state_.job_settings);
  if (!services_.save_rip_settings(state_.rip_settings)) {
    report_save_failure(draft ? "Draft linearization" : "Linearization settings");
    return;
  }
  if (draft) {
    state_.status_text = "Draft linearization applied.";
    port_.set_status_text(state_.status_text);
  }
}

// Only the two custom-folder fields go into the dialog and come back from it; every other RIP
// setting is saved unchanged.
void MainWindowController::output_command() {
  OutputDialogSettings settings;
  settings.custom_folder_enabled = state_.rip_settings.custom_output_folder_enabled;
  settings.custom_folder_path = state_.rip_settings.custom_output_folder_path;
  if (services_.show_output_dialog(settings) != PageDialogResult::Accepted) {
    return;
  }
  state_.rip_settings.custom_output_folder_enabled = settings.custom_folder_enabled;
  state_.rip_settings.custom_output_folder_path = settings.custom_folder_path;
  if (!services_.save_rip_settings(state_.rip_settings)) {
    report_save_failure("Output policy");
    return;
  }
  if (settings.custom_folder_enabled) {
    state_.status_text = "Output policy updated: custom output folder enabled.";
    post_ui_log_line("[INFO] Output policy: custom folder enabled: " + settings.custom_folder_path);
  } else {
    state_.status_text = "Output policy updated: default output location.";
    post_ui_log_line("[INFO] Output policy: custom folder disabled.");
  }
  port_.set_status_text(state_.status_text);
}

// FallBack means the dialog could not be shown: the operator gets a warning and nothing changes.
// Accepted values are normalized before they are stored and saved.
void MainWindowController::performance_command() {
  RipPerformanceSettings working = state_.rip_settings.rip_performance;
  switch (services_.show_performance_dialog(working)) {
  case PageDialogResult::Accepted:
    break;
  case PageDialogResult::Cancelled:
    return;
  case PageDialogResult::FallBack:
    port_.show_message("RIP Performance dialog could not be opened.", "RIP Performance",
                       MessageKind::Warning);
    return;
  }
  state_.rip_settings.rip_performance = normalize_rip_performance_settings(working);
  if (!services_.save_rip_settings(state_.rip_settings)) {
    report_save_failure("RIP performance settings");
    return;
  }
  state_.status_text = "RIP performance settings updated.";
  port_.set_status_text(state_.status_text);
  post_ui_log_line("[INFO] RIP performance settings updated.");
}

// Lays the window out again with the last size and measure function, so the log area appears or
// disappears. The log scrolls to its end only when it becomes visible.
void MainWindowController::toggle_log() {
  state_.log_visible = !state_.log_visible;
  layout(width_, height_, measure_);
  port_.apply_layout();
  if (state_.log_visible) {
    port_.scroll_log_to_end();
  }
  port_.repaint();
}

// Update shows an information message instead of the status dialog while a check is running. The
// grouped commands go to the services. Any command not listed, including None and the loose-file
// ids, does nothing here.
void MainWindowController::on_command(MenuCommand command) {
  using C = MenuCommand;
  switch (command) {
  case C::Exit:
    port_.request_close();
    return;
  case C::Linearization:
  case C::DraftLinearization:
    settings_dialog_command(command == C::DraftLinearization);
    return;
  case C::Output:
    output_command();
    return;
  case C::Update:
    if (state_.check_in_progress) {
      const UiLanguage language = current_ui_language(state_);
      port_.show_message(ui_text(kUiTextPreflightRunning, language),
                         ui_text(kUiTextUpdateCaption, language), MessageKind::Information);
    } else {
      services_.show_update_status_dialog();
    }
    return;
  case C::LinearizationWizard:
    services_.run_linearization_wizard();
    return;
  case C::Performance:
    performance_command();
    return;
  case C::SendToRip:
    services_.send_to_rip();
    return;
  case C::LogToggle:
    toggle_log();
    return;
  case C::PreviewZoomOut:
  case C::PreviewZoomIn:
  case C::PreviewZoomFit:
    services_.preview_zoom(command);
    return;
  case C::AddImageFiles:
  case C::JobSettings:
  case C::HotFolder:
  case C::WhatsNew:
  case C::LanguageUnits:
  case C::About:
  case C::PrinterSettings:
  case C::ExportLinearization:
  case C::ImportLinearization:
  case C::ExportColorConfig:
  case C::ImportColorConfig:
  case C::FilenameCopies:
    services_.run_menu_command(command);
    return;
  default:
    return;
  }
}

// Order matters. New background tasks are refused and pending checks and RIP requests are cleared
// first. Hot folder state and history are written before the queue and bookkeeping are cleared.
// The hot folder service is stopped and RIP threads are joined while the log sink is still
// installed, and only then is the sink reset. A close request also shows "Shutting down...",
// disables input and flushes paint, so the text is visible during the joins.
void MainWindowController::run_close_steps(bool from_close) {
  port_.close_caption_popup();
  if (tasks_.stop_accepting) {
    tasks_.stop_accepting();
  }
  state_.dispatch_stopped = true;
  state_.check_in_progress = false;
  state_.rip_request_pending = false;
  services_.clear_pending_rip_request();
  services_.persist_hotfolder_runtime_state();
  services_.persist_hotfolder_history();
  services_.clear_rip_queue();
  services_.clear_hotfolder_bookkeeping();
  if (from_close) {
    state_.status_text = "Shutting down...";
    port_.set_status_text(state_.status_text);
    port_.set_input_enabled(false);
    port_.flush_paint();
  }
  services_.stop_hotfolder_service();
  services_.join_all_rip_threads();
  sink_.reset();
  if (tasks_.destroy) {
    // True makes destroy discard tasks still queued in the pool rather than keep them.
    tasks_.destroy(true);
  }
  state_.events.discard_pending();
  close_chain_ran_ = true;
}

// exchange makes a second close request return false without running anything. The queue begins
// shutdown before the close steps run and the window is destroyed.
bool MainWindowController::on_close() {
  if (state_.shutting_down.exchange(true)) {
    return false;
  }
  state_.events.begin_shutdown();
  run_close_steps(true);
  port_.destroy_window();
  return true;
}

// Sets the shutdown flag unconditionally. The close steps run here only when no close ran before;
// from_close is false, so the status and input of a window already going away are not touched.
void MainWindowController::on_destroy() {
  state_.shutting_down.store(true);
  state_.events.begin_shutdown();
  if (!close_chain_ran_) {
    run_close_steps(false);
  }
}

// Matches are exact. "command 210" posts Update (210) instead of running it, so it runs from
// drain_events like a menu choice. Any other line returns false without bringing the window
// forward.
bool MainWindowController::handle_socket_line(const std::string &line) {
  if (line == kBringToFrontSocketLine) {
    port_.bring_to_front();
    return true;
  }
  if (line != "command 210") {
    return false;
  }
  port_.bring_to_front();
  return state_.events.post(UiMessage::Command, nullptr, command_id(MenuCommand::Update));
}

// Only the three caption menu labels are refreshed. Layout runs only once a size is known (width_
// above zero), because the label widths feed the chrome geometry.
void MainWindowController::apply_ui_language() {
  const UiLanguage language = current_ui_language(state_);
  for (std::size_t i = 0; i < 3; ++i) {
    state_.menu_labels[i] = ui_text(kCaptionMenuTextIds[i], language);
  }
  if (width_ > 0) {
    layout(width_, height_, measure_);
  }
  port_.repaint();
}

// Keeps the size and measure function so toggle_log and apply_ui_language can lay out again with
// the same values.
void MainWindowController::layout(int width, int height,
                                  const std::function<int(const std::string &)> &measure) {
  width_ = width;
  height_ = height;
  measure_ = measure;
  state_.geometry = compute_chrome_geometry(width, height, state_.screen_dpi, state_.log_visible,
                                            state_.menu_labels, measure);
}

HitCode MainWindowController::hit_test(Point point) const {
  return hit_test_main_window(state_.geometry, point, port_.is_maximized());
}

// Moves during a size or move loop are ignored. A repaint happens only when one of the four hover
// values changes, so motion over the same element does not repaint.
void MainWindowController::on_mouse_move(Point point) {
  if (state_.in_size_move) {
    return;
  }
  const int menu = caption_menu_at(state_.geometry, point);
  const int caption = caption_button_at(state_.geometry, point);
  const int toolbar = toolbar_button_at(state_.geometry, point);
  const bool toggle = point_in_rect(state_.geometry.layout.log_header, point);
  if (menu != state_.hover_menu_index || caption != state_.hover_caption_button ||
      toolbar != state_.hover_toolbar_button || toggle != state_.log_toggle_hover) {
    state_.hover_menu_index = menu;
    state_.hover_caption_button = caption;
    state_.hover_toolbar_button = toolbar;
    state_.log_toggle_hover = toggle;
    port_.repaint();
  }
}

void MainWindowController::on_mouse_leave() {
  state_.hover_menu_index = -1;
  // 0 means no caption or toolbar button and -1 means no menu, matching the tests in
  // on_button_down.
  state_.hover_caption_button = 0;
  state_.hover_toolbar_button = 0;
  state_.log_toggle_hover = false;
  port_.repaint();
}

// A press is tried on the toolbar, then a caption button, then a menu title, then the log header,
// and finally by hit code. Toolbar and caption presses are only recorded; they act on release. The
// header toggles the log only when the hit test says Client, so a border or caption point there
// still moves or resizes the window. Any code other than Caption or Client is a resize edge.
PressOutcome MainWindowController::on_button_down(Point point) {
  PressOutcome outcome;
  if (const int toolbar = toolbar_button_at(state_.geometry, point); toolbar != 0) {
    state_.pressed_toolbar_button = toolbar;
    port_.repaint();
    return outcome;
  }
  if (const int caption = caption_button_at(state_.geometry, point); caption != 0) {
    state_.pressed_caption_button = caption;
    port_.repaint();
    return outcome;
  }
  if (const int menu = caption_menu_at(state_.geometry, point); menu >= 0) {
    open_caption_menu(menu);
    return outcome;
  }
  if (point_in_rect(state_.geometry.layout.log_header, point) &&
      hit_test(point) == HitCode::Client) {
    on_command(MenuCommand::LogToggle);
    return outcome;
  }
  const HitCode code = hit_test(point);
  if (code == HitCode::Caption) {
    outcome.kind = PressOutcome::Kind::Move;
  } else if (code != HitCode::Client) {
    outcome.kind = PressOutcome::Kind::Resize;
    outcome.edge = code;
  }
  return outcome;
}

// A release acts only when the pointer is still over the pressed button; the pressed index is
// cleared either way. The toolbar index picks the command by position, so 3 gives PreviewZoomFit.
// Caption button 1 minimizes, 2 toggles maximize and any other index requests a close.
void MainWindowController::on_button_up(Point point) {
  if (state_.pressed_toolbar_button != 0) {
    const int pressed = std::exchange(state_.pressed_toolbar_button, 0);
    if (toolbar_button_at(state_.geometry, point) == pressed) {
      static constexpr MenuCommand kCommands[] = {MenuCommand::None, MenuCommand::PreviewZoomOut,
                                                  MenuCommand::PreviewZoomIn,
                                                  MenuCommand::PreviewZoomFit, MenuCommand::SendToRip};
      on_command(kCommands[pressed]);
    }
    port_.repaint();
    return;
  }
  if (state_.pressed_caption_button != 0) {
    const int pressed = std::exchange(state_.pressed_caption_button, 0);
    if (caption_button_at(state_.geometry, point) == pressed) {
      if (pressed == 1) {
        port_.minimize();
      } else if (pressed == 2) {
        port_.toggle_maximize();
      } else {
        port_.request_close();
      }
    }
    port_.repaint();
  }
}

// Indexes outside 0 to 2 and menus with no items are ignored. The open index is painted before the
// popup shows and is reset when show_caption_popup returns false.
void MainWindowController::open_caption_menu(int index) {
  if (index < 0 || index > 2) {
    return;
  }
  std::vector<MenuItem> items = build_caption_menu_items(index, current_ui_language(state_));
  if (items.empty()) {
    return;
  }
  state_.open_menu_index = index;
  port_.repaint();
  if (!port_.show_caption_popup(index, state_.geometry.menu_titles[static_cast<std::size_t>(index)],
                                std::move(items))) {
    state_.open_menu_index = -1;
    port_.repaint();
  }
}

void MainWindowController::paint(platform::Canvas &canvas) const {
  ChromePaintInput input;
  input.state = &state_;
  input.maximised = port_.is_maximized();
  input.language = current_ui_language(state_);
  // The title shows the version followed by the build id in parentheses.
  input.title_version = app_build_info().version + " (" + app_build_info().build_id + ")";
  paint_main_window(canvas, input);
}

} // namespace pelmo
