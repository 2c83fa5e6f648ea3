#pragma once

#include <cstdint>

#include "settings/job_settings.h"

namespace pelmo {

// The engine's choke algorithm. Distinct from the job's WhiteChokeAlgorithm (four codes) and from
// WhiteChokeStrategy (the compose-grid routines): the codes overlap but do not mean the same.
enum class RipAlgorithm : std::uint8_t { production = 0, adaptive = 1 };

// "production" or "adaptive"; unknown codes read as production.
const char *rip_algorithm_name(RipAlgorithm algorithm);

// The job's adaptive choice becomes the adaptive engine algorithm; every other job algorithm
// (baseline and legacy included) chokes on the device grid as production.
RipAlgorithm rip_algorithm_for(WhiteChokeAlgorithm job_algorithm);

} // namespace pelmo
