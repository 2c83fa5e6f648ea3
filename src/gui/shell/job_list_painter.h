#pragma once

// Paints the job list through a canvas: rows with thumbnails, names, info lines, copies
// steppers, buttons, progress of running jobs, the rubber band and the drag overlay. Also the
// list scrollbar and the small drawing helpers the preview shares.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/job_list.h"
#include "platform/canvas/canvas.h"

namespace pelmo {

// Light grey squares of `cell` pixels aligned to the canvas origin, clipped to `rect`.
void draw_checkerboard(platform::Canvas &canvas, const Rect &rect, int cell);
// "%.*f x %.*f <unit>" in the display units named by `units_token` (inches when unknown).
std::string format_size_in_display_units(double width_in, double height_in,
                                         const std::string &units_token, int decimals);

// The largest progress of the jobs that match the row, limited to 0..100; none when no job
// matches.
std::optional<double> row_progress(const JobListRow &row, const std::vector<ListJobProgress> &jobs);
void draw_progress_bar(platform::Canvas &canvas, const Rect &rect, double percent, bool selected,
                       bool nest_row, int dpi);
// Scrolls text wider than `rect` back and forth when `animate`; true while it animates.
bool draw_marquee_text(platform::Canvas &canvas, const std::string &text, const Rect &rect,
                       platform::FontRole role, platform::Colour colour, bool animate,
                       std::uint64_t now_ms, int dpi);

struct FileRowInfo {
  std::string text;
  bool warning = false;
  bool error = false;
};
FileRowInfo file_row_info_text(const FileEntry &entry, const NestEntry *nest,
                               const std::string &units_token, UiLanguage language);

struct JobListPaintInput {
  std::vector<ListJobProgress> jobs;
  std::uint64_t now_ms = 0;
  UiLanguage language = UiLanguage::English;
  std::string units_token = "in";
};

// Paints the list's client area (origin at the list's top-left corner). Asks for missing
// thumbnails of visible rows and switches the name-scrolling timer.
void paint_job_list(platform::Canvas &canvas, JobListController &list,
                    const JobListPaintInput &input);
void paint_list_scrollbar(platform::Canvas &canvas, JobListController &list, int width);

} // namespace pelmo
