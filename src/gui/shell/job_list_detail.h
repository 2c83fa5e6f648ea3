/*
 * Shared constants and helpers for the job list's sources: the two timer ids that set_timer and
 * on_timer must agree on, the 999 copies cap, and id tests on member vectors.
 */
#pragma once

// Helpers and timer ids shared by the job list's source files.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gui/shell/chrome_layout.h"

namespace pelmo::job_list_detail {

constexpr int kTimerCopies = 1001;
constexpr int kTimerMarquee = 1002;
constexpr int kMaxCopies = 999;

inline bool contains(const std::vector<std::string> &list, const std::string &id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Removes every occurrence of the id, so a duplicated member disappears completely.
inline void erase_id(std::vector<std::string> &list, const std::string &id) {
  std::erase(list, id);
}

inline bool in_rect(const Rect &rect, Point p) { return point_in_rect(rect, p); }

// Clamps to half the int range so that adding a row height or a scaled offset to the result cannot
// overflow int.
inline int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min() / 2,
                                                   std::numeric_limits<int>::max() / 2));
}

} // namespace pelmo::job_list_detail
