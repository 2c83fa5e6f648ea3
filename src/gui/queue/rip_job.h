#pragma once

// One job of the RIP queue and the two messages its thread posts to the GUI thread. A plain
// value type: the job thread works on its own copy.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/queue/repeated_copies.h"
#include "gui/shell/ui_event_queue.h"
#include "jobs/nesting_layout.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

enum class RipJobKind : std::uint32_t { single_file = 0, nest = 1, synthetic_sheet = 2 };

// "single-file", "nest" or "synthetic-sheet".
const char *rip_job_kind_word(RipJobKind kind);

struct RipJob {
  std::uint64_t id = 0; // 0 until the queue hands one out
  RipJobKind kind = RipJobKind::single_file;
  std::string name;
  std::string input_path;      // single-file
  std::string source_entry_id; // single-file
  float placed_width_in = 0.0F;
  float placed_height_in = 0.0F;
  std::string output_path; // single-file
  std::vector<SheetLayout> sheets;
  std::string sheet_output_base; // sheet jobs, without extension
  float sheet_width_in = 0.0F;
  std::string entry_id;
  std::string entry_name;
  std::vector<InstanceRef> placed_instances;
  std::vector<InstanceRef> unplaced_instances;
  RipSettings rip_settings;
  JobSettings job_settings;

  bool is_sheet() const { return kind != RipJobKind::single_file; }
};

// The project file ids a job draws on (ascending, distinct) and its nest id (nest jobs).
struct JobDispatchKeys {
  std::vector<std::string> entry_ids;
  std::string nest_id;
};

enum class JobStatus : std::uint32_t { succeeded = 0, failed = 1, cancelled = 2 };

struct JobProgressUpdate final : UiPayload {
  std::uint64_t job_id = 0;
  float percent = 0.0F; // already clamped
  std::vector<std::string> entry_ids;
  std::string nest_id;
};

struct JobFinishedNotice final : UiPayload {
  std::uint64_t job_id = 0;
  JobStatus status = JobStatus::succeeded;
  bool is_sheet = false;
  bool has_unplaced = false;
};

// NaN and infinities give 0; otherwise clamped to 0..100.
float clamp_percent(float percent);

// The application settings with the job's print mode (or its head's default) and sheet values.
RipSettings rip_settings_with_job_settings(const RipSettings &current, const JobSettings &job);

} // namespace pelmo
