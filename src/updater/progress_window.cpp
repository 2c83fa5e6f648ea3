/*
 * Computes the updater window's content without a display and drives an UpdaterUi to show it. Each
 * setter on UpdaterProgressWindow changes the held ProgressState and calls refresh. refresh
 * rebuilds the whole scene with build_progress_scene, hands it to the UI and then pumps events.
 * pump is where a Force close click becomes force_close_requested. The failure helpers close the
 * window before any box is shown, and without a UI the text goes to standard error.
 */
#include "updater/progress_window.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace pelmo {

namespace {

using platform::Scene;
using platform::SceneColour;
using platform::SceneRect;
using platform::SceneText;

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 236;
// Width kept free at the footer's right end for the Force close button: its 170 plus a gap of 14,
// in 96-dpi units.
constexpr int kForceCloseReserve = 184;
constexpr const char *kForceCloseLabel = "Force close PELMO RIP";
constexpr const char *kClosingLabel = "Closing...";

// Converts a 96-dpi length to dpi, rounding to nearest: 1 at 144 dpi is (144 + 48) / 96 = 2. The
// long long product keeps large values from overflowing int.
int scale(int value, int dpi) {
  return static_cast<int>((static_cast<long long>(value) * dpi + 48) / 96);
}

std::string one_decimal(double value, const char *unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, unit);
  return buffer;
}

} // namespace

// Thresholds and divisors are powers of 1024, shown with one decimal: 1536 gives "1.5 KB", and
// 1023 stays "1023 B".
std::string format_byte_size(std::uint64_t bytes) {
  constexpr double kKb = 1024.0;
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  if (bytes < 1048576) {
    return one_decimal(static_cast<double>(bytes) / kKb, "KB");
  }
  if (bytes < 1073741824) {
    return one_decimal(static_cast<double>(bytes) / (kKb * kKb), "MB");
  }
  return one_decimal(static_cast<double>(bytes) / (kKb * kKb * kKb), "GB");
}

Scene build_progress_scene(const ProgressState &state, int dpi) {
  // An invalid scale falls back to 100 %. Without this, a dpi of 0 would turn every length into (0
  // + 48) / 96 = 0.
  if (dpi < 1) {
    dpi = 96;
  }
  // Every layout number below is in 96-dpi units and passes through s, so the scene's size and
  // positions follow the scale.
  const auto s = [dpi](int v) { return scale(v, dpi); };
  Scene scene;
  scene.caption = kUpdaterCaption;
  scene.width = s(kClientWidth);
  scene.height = s(kClientHeight);
  const int w = scene.width;
  scene.fills.push_back({{0, 0, w, scene.height}, {31, 35, 40}, false});

  SceneText title;
  // An empty title shows "Preparing update...", so a fresh window never has a blank heading.
  title.text = state.title.empty() ? "Preparing update..." : state.title;
  title.rect = {s(28), s(26), w - s(28), s(54)};
  title.weight = 600;
  title.colour = {234, 242, 252};
  title.ellipsis = true;
  scene.texts.push_back(title);

  SceneText detail;
  detail.text = state.detail;
  detail.rect = {s(28), s(66), w - s(28), s(118)};
  detail.colour = {221, 231, 244};
  detail.wrap = true;
  detail.ellipsis = true;
  scene.texts.push_back(detail);

  const SceneRect bar{s(28), s(146), w - s(28), s(184)};
  scene.fills.push_back({bar, {15, 18, 22}, false});
  scene.fills.push_back({bar, {64, 74, 88}, true});
  // A negative percent means the size is unknown: no fill is added and the label reads
  // "Working...". Values above 100 are capped, so 150 draws a full bar labelled "100%".
  if (state.percent >= 0) {
    const int capped = std::min(state.percent, 100);
    // Integer division rounds the fill down, and a fill of 0 adds no rectangle.
    const int fill = bar.width() * capped / 100;
    if (fill > 0) {
      scene.fills.push_back(
          {{bar.left, bar.top, bar.left + fill, bar.bottom}, {91, 158, 245}, false});
    }
  }
  SceneText percent;
  percent.text =
      state.percent < 0 ? "Working..." : std::to_string(std::min(state.percent, 100)) + "%";
  // The label spans the bar and reaches 3 units past it above and below; it is centred and not
  // clipped.
  percent.rect = {bar.left, bar.top - s(3), bar.right, bar.bottom + s(3)};
  percent.points = 12;
  percent.weight = 600;
  percent.colour = {255, 255, 255};
  percent.centre = true;
  percent.clip = false;
  scene.texts.push_back(percent);

  if (!state.footer.empty()) {
    SceneText footer;
    footer.text = state.footer;
    // While the button is shown, the footer stops 184 units short so its text does not run under
    // the button.
    footer.rect = {s(28), s(198),
                   w - s(28) - (state.force_close_available ? s(kForceCloseReserve) : 0), s(224)};
    footer.points = 9;
    footer.colour = {190, 205, 223};
    footer.ellipsis = true;
    scene.texts.push_back(footer);
  }

  scene.button.visible = state.force_close_available;
  // After a request the button stays visible but disabled and reads "Closing...", so it cannot be
  // pressed again.
  scene.button.enabled = state.force_close_available && !state.force_close_requested;
  scene.button.label = state.force_close_requested ? kClosingLabel : kForceCloseLabel;
  scene.button.rect = {w - s(28) - s(170), s(194), w - s(28), s(194) + s(32)};
  return scene;
}

// The manual-install lines are added only when there is a link. This matches the Yes/No choice
// that show_apply_failure_dialog asks for when it passes a non-empty link.
std::string apply_failure_text(const std::string &text, const std::string &link) {
  std::string out = "Automatic update failed during apply stage.\n\n";
  out += text.empty() ? "No additional error details." : text;
  if (!link.empty()) {
    out += "\n\nYou can install the latest package manually:\n" + link +
           "\n\nUse Yes to open the link now, No to copy it to clipboard.";
  }
  return out;
}

void UpdaterProgressWindow::refresh() {
  if (ui_ == nullptr) {
    return;
  }
  // A window that cannot be created is tried again at the next call.
  shown_ = ui_->show_progress(build_progress_scene(state_));
  // Events are handled after every change, so clicks are taken even when the caller only calls
  // setters.
  pump();
}

void UpdaterProgressWindow::pump() {
  if (ui_ == nullptr || !shown_) {
    return;
  }
  ui_->pump();
  // The click is taken even when the button is not available or was already used, and is then
  // dropped. Only the first valid click sets the request, and the scene is redrawn at once to show
  // the disabled button.
  if (ui_->take_force_close_click() && state_.force_close_available &&
      !state_.force_close_requested) {
    state_.force_close_requested = true;
    ui_->show_progress(build_progress_scene(state_));
  }
}

void UpdaterProgressWindow::set_stage(const std::string &title, const std::string &detail,
                                      int percent) {
  state_.title = title;
  state_.detail = detail;
  state_.percent = percent;
  // Clears the footer so byte counts from a download do not stay under a later stage.
  state_.footer.clear();
  refresh();
}

void UpdaterProgressWindow::set_download_progress(const std::string &role,
                                                  std::uint64_t bytes_downloaded,
                                                  std::uint64_t total_bytes,
                                                  std::uint64_t bytes_per_second) {
  // Only the role "rf_fallback" switches the texts; any other role gets the primary wording.
  if (role == "rf_fallback") {
    state_.title = "Downloading update from RF mirror...";
    state_.detail = "Primary server was unavailable. Using RF fallback.";
  } else {
    state_.title = "Downloading update...";
    state_.detail = "Please wait while the update package is downloaded.";
  }
  // With a known total, the percent is bytes times 100 over total, capped at 100: 512 MiB of 1 GiB
  // gives 50. Without a total the bar is indeterminate.
  if (total_bytes > 0) {
    // Downloaded bytes never pass the 1 GiB cap by much, so the product fits.
    state_.percent =
        static_cast<int>(std::min<std::uint64_t>(100, bytes_downloaded * 100 / total_bytes));
    state_.footer = format_byte_size(bytes_downloaded) + " of " + format_byte_size(total_bytes);
  } else {
    state_.percent = -1;
    state_.footer = format_byte_size(bytes_downloaded) + " downloaded";
  }
  // A zero rate adds nothing to the footer.
  if (bytes_per_second > 0) {
    state_.footer += "  (" + format_byte_size(bytes_per_second) + "/s)";
  }
  refresh();
}

void UpdaterProgressWindow::set_force_close_available(bool available) {
  state_.force_close_available = available;
  // Withdrawing the button also withdraws an earlier request, so a later offer starts unrequested.
  if (!available) {
    state_.force_close_requested = false;
  }
  refresh();
}

void UpdaterProgressWindow::destroy() {
  // destroy_progress is called only when a window was shown. Resetting shown_ makes a second call,
  // as from the destructor, do nothing.
  if (ui_ != nullptr && shown_) {
    ui_->destroy_progress();
  }
  shown_ = false;
}

void show_updater_error(UpdaterUi *ui, const std::string &text) {
  // An empty text still gives a readable message.
  const std::string shown = text.empty() ? "Updater failed." : text;
  if (ui == nullptr) {
    std::cerr << kUpdaterCaption << ": " << shown << "\n";
    return;
  }
  ui->show_error(kUpdaterCaption, shown);
}

void show_apply_failure_dialog(UpdaterUi *ui, const std::string &text, const std::string &link) {
  const std::string message = apply_failure_text(text, link);
  if (ui == nullptr) {
    std::cerr << kUpdaterCaption << ": " << message << "\n";
    return;
  }
  const ApplyFailureAnswer answer = ui->ask_apply_failure(kUpdaterCaption, message, !link.empty());
  // Yes opens the link and No copies it. When either fails, the link is shown in a warning so it
  // can still be copied by hand. Other answers do nothing more.
  if (answer == ApplyFailureAnswer::yes && !ui->open_link(link)) {
    ui->show_warning(kUpdaterCaption, "Cannot open browser automatically.\n\n" + link);
  } else if (answer == ApplyFailureAnswer::no && !ui->copy_link(link)) {
    ui->show_warning(kUpdaterCaption, "Cannot copy download link to clipboard.\n\n" + link);
  }
}

// The window is destroyed before the box, so the box never shares the screen with the progress
// window.
int fail_with_updater_error(UpdaterProgressWindow &window, const std::string &text) {
  window.destroy();
  show_updater_error(window.ui(), text);
  return 2;
}

int fail_with_apply_failure_dialog(UpdaterProgressWindow &window, const std::string &text,
                                   const std::string &link) {
  window.destroy();
  show_apply_failure_dialog(window.ui(), text, link);
  return 2;
}

} // namespace pelmo
