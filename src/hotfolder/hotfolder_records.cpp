#include "hotfolder/hotfolder_records.h"

namespace pelmo {

const char *hotfolder_counter_name(std::size_t index) {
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
  return index < kHotFolderCounterCount ? kNames[index] : "";
}

const char *hotfolder_service_state_word(const HotFolderServiceStatus &status) {
  if (status.state == HotFolderServiceState::stopped) {
    return "stopped";
  }
  return status.paused ? "paused" : "running";
}

void copy_scan_diagnostics(const HotFolderServiceStatus &status, HotFolderRuntimeDiagnostics &d) {
  const HotFolderScanDiagnostics &scan = status.diagnostics;
  d.last_scan_unix_seconds = scan.last_scan_unix_seconds;
  d.last_scan_duration_ms = scan.last_scan_duration_ms;
  d.avg_scan_duration_ms = scan.avg_scan_duration_ms;
  d.scan_pass_count = scan.scan_pass_count;
  d.files_enumerated_last_scan = scan.files_enumerated_last_scan;
  d.files_processed_last_scan = scan.files_processed_last_scan;
  d.ready_emitted_last_scan = scan.ready_emitted_last_scan;
  d.deferred_by_limits_last_scan = scan.deferred_by_limits_last_scan;
  d.deferred_by_limits_total = scan.deferred_by_limits_total;
  d.path_available = status.path_available;
  d.last_warning_or_error = status.last_warning_or_error;
}

} // namespace pelmo
