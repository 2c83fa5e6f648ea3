/*
 * Maps hot-folder counters to their JSON keys, turns service status into a state word, and copies
 * the service's scan figures into the program's runtime diagnostics.
 */
#include "hotfolder/hotfolder_records.h"

namespace pelmo {

const char *hotfolder_counter_name(std::size_t index) {
  // Listed in the order of HotFolderCounter's values, 0 through 10.
  static constexpr const char *kNames[kHotFolderCounterCount] = {"detected",
                                                                 "imported",
                                                                 "queued_for_rip",
                                                                 "processed",
                                                                 "deleted_source",
                                                                 "marked_processed",
                                                                 "deferred",
                                                                 "dropped_invalid",
                                                                 "dropped_duplicate",
                                                                 "zip_not_ready_yet",
                                                                 "path_unavailable_events"};
  // An index past the last counter gives an empty string instead of reading past the table.
  return index < kHotFolderCounterCount ? kNames[index] : "";
}

const char *hotfolder_service_state_word(const HotFolderServiceStatus &status) {
  // A stopped service reads "stopped" even when paused is set.
  if (status.state == HotFolderServiceState::stopped) {
    return "stopped";
  }
  return status.paused ? "paused" : "running";
}

void copy_scan_diagnostics(const HotFolderServiceStatus &status, HotFolderRuntimeDiagnostics &d) {
  // Assigning through the base reference copies only the HotFolderScanFigures part, leaving
  // dropped_by_limits_total as it was.
  static_cast<HotFolderScanFigures &>(d) = status.diagnostics;
  d.path_available = status.path_available;
  d.last_warning_or_error = status.last_warning_or_error;
}

} // namespace pelmo
