#pragma once

// What the autotune needs of the RIP Performance dialog. The page dialog implements it over
// its running page; tests implement it without a window.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gui/dialogs/performance/performance_model.h"

namespace pelmo {

class AutotuneDialog {
public:
  virtual ~AutotuneDialog() = default;
  virtual RipPerformanceDialogState &state() = 0;
  // The page's form (getModelJson); false with the error text.
  virtual bool read_page_form(nlohmann::json &form, std::string &error) = 0;
  // The page functions setStatus (text, error flag), appendLog (line) and clearLog.
  virtual void page_set_status(const std::string &text, bool error) = 0;
  virtual void page_append_log(const std::string &line) = 0;
  virtual void page_clear_log() = 0;
  // The whole model again (values, status, metadata, log).
  virtual void push_model() = 0;
  // Lets the window work: clicks, repaint, the page's log lines.
  virtual void pump() = 0;
  // While busy, every way of closing the dialog is refused.
  virtual void set_busy(bool busy) = 0;
  // True once the program has been asked to close: the autotune stops at once.
  virtual bool close_requested() const = 0;
};

// Keeps the line (bytes that are not UTF-8 as "\xNN") in the dialog's log and sends it to the
// page; an empty line is skipped.
void append_log(AutotuneDialog &dialog, std::string_view line);
// Stores the status text and shows it.
void show_status(AutotuneDialog &dialog, const std::string &text, bool error);

} // namespace pelmo
