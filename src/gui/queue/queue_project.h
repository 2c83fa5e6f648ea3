#pragma once

// What the queue reads and changes of the project list, so that it runs against the real
// project model in the program and a small table in tests.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/queue/repeated_copies.h"
#include "jobs/nesting_layout.h"
#include "settings/job_settings_override.h"

namespace pelmo {

struct NestFacts {
  std::string id;
  std::string name;
  std::vector<std::string> member_ids;
  NestingResult layout;
  std::optional<JobSettingsOverride> job_settings_override;
};

enum class RemoveReason {
  manual_remove = 0,
  successful_rip_cleanup = 1,
  external_source_change = 2
};

class QueueProject {
public:
  virtual ~QueueProject() = default;
  virtual std::optional<FileFacts> file(const std::string &id) const = 0;
  virtual std::optional<NestFacts> nest(const std::string &id) const = 0;
  virtual std::vector<std::string> file_ids_in_list_order() const = 0;
  virtual std::vector<std::string> nest_ids_in_list_order() const = 0;
  // Ordered by the byte values of the ids.
  virtual std::set<std::string> selection() const = 0;
  virtual std::string current_nest_id() const = 0;
  virtual bool is_file_in_any_nest(const std::string &id) const = 0;

  virtual void set_copies(const std::string &id, std::int32_t copies) = 0;
  // Also drops the ids from every nest and the selection and lays the nests out again.
  virtual void remove_file_entries(const std::set<std::string> &ids, RemoveReason reason) = 0;
  // Nest membership rebuilt and every nest laid out again, then the list and preview redrawn.
  virtual void refresh_after_copy_change() = 0;
  virtual void relayout_all_nests() = 0;
  virtual void refresh_job_list() = 0;
  virtual void repaint_preview() = 0;
};

} // namespace pelmo
