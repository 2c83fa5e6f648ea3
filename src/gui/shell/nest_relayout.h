#pragma once

// Lays a nest out again whenever it, its members or the settings change, and tells the
// operator once per change what is missing or left over.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/shell/project_model.h"
#include "settings/job_settings.h"

namespace pelmo {

// Where the refresh reports: posted log lines and the status bar.
struct RelayoutReports {
  std::function<void(const std::string &)> post_log_line;
  std::function<void(const std::string &)> set_status_text;
};

struct UnplacedCount {
  std::int32_t count = 0;
  std::string reason; // of the first unplaced instance
};

// Per source (the item's source id, or its own id when that is empty), in ascending key order.
std::map<std::string, UnplacedCount> count_unplaced_instances(const NestingResult &layout);

class NestRelayout {
public:
  // Recomputes the nest's layout under `defaults` with the nest's override. `render_bitmaps`
  // renders the nest's sheet previews again and repaints after a new layout.
  void relayout_nest(ProjectState &project, NestEntry &nest, const JobSettings &defaults,
                     const RelayoutReports &reports,
                     const std::function<void(NestEntry &)> &render_bitmaps);
  // A removed nest leaves the not-ready bookkeeping.
  void forget_nest(const std::string &nest_id) { not_ready_reasons_.erase(nest_id); }
  const std::map<std::string, std::string> &not_ready_reasons() const { return not_ready_reasons_; }

private:
  std::map<std::string, std::string> not_ready_reasons_;
};

} // namespace pelmo
