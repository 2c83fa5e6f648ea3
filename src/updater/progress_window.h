#pragma once

// The updater's progress window and failure boxes. The window's content is computed here without
// a display (texts, percent, footer, layout); an UpdaterUi draws it, hands back clicks and shows
// the boxes. Without a UI everything still runs and failures go to standard error.

#include <cstdint>
#include <string>

#include "platform/progress_scene.h"

namespace pelmo {

enum class ApplyFailureAnswer { ok, yes, no, cancel };

class UpdaterUi {
public:
  virtual ~UpdaterUi() = default;
  // Creates the window when needed and shows the scene; false when it cannot be created.
  virtual bool show_progress(const platform::Scene &scene) = 0;
  // Handles the waiting events of the window.
  virtual void pump() = 0;
  // True once after each click on Force close.
  virtual bool take_force_close_click() = 0;
  virtual void destroy_progress() = 0;
  virtual void show_error(const std::string &caption, const std::string &text) = 0;
  virtual void show_warning(const std::string &caption, const std::string &text) = 0;
  // Yes/No/Cancel when `with_link`, otherwise OK only.
  virtual ApplyFailureAnswer ask_apply_failure(const std::string &caption, const std::string &text,
                                               bool with_link) = 0;
  virtual bool open_link(const std::string &link) = 0;
  virtual bool copy_link(const std::string &link) = 0;
};

struct ProgressState {
  std::string title;
  std::string detail;
  std::string footer;
  int percent = 0;
  bool force_close_available = false;
  bool force_close_requested = false;
};

inline constexpr const char *kUpdaterCaption = "PELMO RIP Updater";

// "1023 B", "1.0 KB", "5.0 MB", "1.5 GB".
std::string format_byte_size(std::uint64_t bytes);
// The window's content at the given scale (96 = 100 %).
platform::Scene build_progress_scene(const ProgressState &state, int dpi = 96);
// The apply failure box's text.
std::string apply_failure_text(const std::string &text, const std::string &link);

class UpdaterProgressWindow {
public:
  explicit UpdaterProgressWindow(UpdaterUi *ui) : ui_(ui) {}
  UpdaterProgressWindow(const UpdaterProgressWindow &) = delete;
  UpdaterProgressWindow &operator=(const UpdaterProgressWindow &) = delete;
  ~UpdaterProgressWindow() { destroy(); }

  void set_stage(const std::string &title, const std::string &detail, int percent);
  void set_download_progress(const std::string &role, std::uint64_t bytes_downloaded,
                             std::uint64_t total_bytes, std::uint64_t bytes_per_second);
  void set_force_close_available(bool available);
  bool force_close_requested() const { return state_.force_close_requested; }
  // Handles waiting events; a click on Force close is taken here.
  void pump();
  void destroy();

  const ProgressState &state() const { return state_; }
  bool shown() const { return shown_; }
  UpdaterUi *ui() const { return ui_; }

private:
  void refresh();

  UpdaterUi *ui_;
  ProgressState state_;
  bool shown_ = false;
};

void show_updater_error(UpdaterUi *ui, const std::string &text);
void show_apply_failure_dialog(UpdaterUi *ui, const std::string &text, const std::string &link);
// The run's two failure exits: close the window, show the box, return the exit code 2.
int fail_with_updater_error(UpdaterProgressWindow &window, const std::string &text);
int fail_with_apply_failure_dialog(UpdaterProgressWindow &window, const std::string &text,
                                   const std::string &link);

} // namespace pelmo
