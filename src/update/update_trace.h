#pragma once

// The update trace log: one compact JSON object per line in logs/update_trace.log of the settings
// folder, shared by every program of the installation. Writing never fails its caller.

#include <string>
#include <vector>

namespace pelmo {

struct UpdateTraceField {
  std::string key;
  std::string value;
};

void append_update_trace_event(const std::string &stage,
                               const std::vector<UpdateTraceField> &fields);

std::string resolve_update_trace_log_path();

// The text before the first "?" or "#".
std::string strip_url_query(const std::string &url);

} // namespace pelmo
