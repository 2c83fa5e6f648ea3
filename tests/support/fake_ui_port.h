#pragma once

// A window that records what the shell asks of it.

#include <string>
#include <vector>

#include "gui/shell/ui_port.h"

namespace pelmo::test {

class FakeUiPort final : public UiPort {
public:
  struct Message {
    std::string text;
    std::string caption;
    MessageKind kind;
  };
  std::vector<std::string> statuses;
  std::vector<std::string> log_lines;
  std::vector<Message> messages;
  std::vector<std::string> *order = nullptr; // shared record of ordered steps, when given
  int close_requests = 0;
  int repaints = 0;
  int layouts = 0;
  bool input_enabled = true;
  bool maximised = false;
  bool popup_open = false;
  bool popup_accepts = true;
  int popup_index = -1;
  bool destroyed = false;
  int fronted = 0;
  std::optional<Point> pointer;
  MessageAnswer answer = MessageAnswer::Ok;

  void note(const std::string &step) {
    if (order != nullptr) {
      order->push_back(step);
    }
  }
  void set_status_text(const std::string &text) override {
    statuses.push_back(text);
    note("status:" + text);
  }
  void append_log_line(const std::string &text) override { log_lines.push_back(text); }
  MessageAnswer show_message(const std::string &text, const std::string &caption, MessageKind kind,
                             MessageButtons, MessageAnswer) override {
    messages.push_back({text, caption, kind});
    return answer;
  }
  std::vector<std::string> choose_files(const std::string &) override { return {}; }
  void request_close() override { ++close_requests; }
  void repaint() override { ++repaints; }
  void flush_paint() override { note("flush_paint"); }
  void apply_layout() override { ++layouts; }
  void scroll_log_to_end() override { note("scroll_log_to_end"); }
  void set_input_enabled(bool enabled) override {
    input_enabled = enabled;
    note(enabled ? "enable" : "disable");
  }
  void minimize() override { note("minimize"); }
  void toggle_maximize() override { maximised = !maximised; }
  bool is_maximized() const override { return maximised; }
  void bring_to_front() override { ++fronted; }
  bool show_caption_popup(int index, const Rect &, std::vector<MenuItem>) override {
    popup_index = index;
    popup_open = popup_accepts;
    return popup_accepts;
  }
  void close_caption_popup() override {
    popup_open = false;
    note("close_popup");
  }
  bool caption_popup_open() const override { return popup_open; }
  std::optional<Point> pointer_with_left_button() const override { return pointer; }
  void destroy_window() override {
    destroyed = true;
    note("destroy_window");
  }
};

} // namespace pelmo::test
