#pragma once

// A dialog without a window for the autotune: it answers the form read with a JSON object the
// test sets, records what reaches the page, and runs a hook from its pump.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/dialogs/performance/autotune_dialog.h"

namespace pelmo::test {

class HeadlessAutotuneDialog final : public AutotuneDialog {
public:
  explicit HeadlessAutotuneDialog(const RipPerformanceDialogInput &input) {
    start_performance_dialog(state_, input);
    form = build_performance_page_model(state_);
  }

  RipPerformanceDialogState &state() override { return state_; }
  bool read_page_form(nlohmann::json &out, std::string &error) override {
    if (!read_error.empty()) {
      error = read_error;
      return false;
    }
    out = form;
    return true;
  }
  void page_set_status(const std::string &text, bool error) override {
    statuses.push_back((error ? "E:" : "S:") + text);
  }
  void page_append_log(const std::string &line) override {
    log.push_back(line);
    if (on_log) {
      on_log(line);
    }
  }
  void page_clear_log() override { ++clears; }
  void push_model() override { pushed.push_back(build_performance_page_model(state_)); }
  void pump() override {
    ++pumps;
    if (on_pump) {
      on_pump();
    }
  }
  void set_busy(bool busy) override { busy_changes.push_back(busy); }
  bool close_requested() const override { return closing; }

  nlohmann::json form;
  std::string read_error;
  std::vector<std::string> statuses;
  std::vector<std::string> log;
  std::vector<nlohmann::json> pushed;
  std::vector<bool> busy_changes;
  int clears = 0;
  int pumps = 0;
  bool closing = false; // the program was asked to close
  std::function<void()> on_pump;
  std::function<void(const std::string &)> on_log;

private:
  RipPerformanceDialogState state_;
};

} // namespace pelmo::test
