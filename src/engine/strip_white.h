#pragma once

// Finishing the white plane of a composed strip: the white ink limit against a total ink budget
// and the compose-grid white choke.

#include <cstdint>

#include "engine/composed_strip.h"
#include "engine/white_choke.h"
#include "settings/job_settings.h"

namespace pelmo {

// The white settings the compositor passes with each strip. Percentages are of one ink's full
// coverage.
struct StripWhiteOptions {
  WhiteGenerationMode white_generation_mode = WhiteGenerationMode::SourceCoverage;
  bool white_choke_enabled = false;
  float white_choke_amount_px_at_300dpi = 0.0f;
  WhiteChokeStrategy white_choke_strategy = WhiteChokeStrategy::production;
  bool white_ink_limit_enabled = false;
  float total_ink_budget_pct = 300.0f;
  float max_white_pct = 400.0f;
  float min_white_pct = 10.0f;
};

// Rewrites the W plane of the strip in place (and, with a compose-grid choke, C, M, Y, K); a strip
// without five full planes is left as it is.
void scan_white_coverage(ComposedStrip &strip, std::uint32_t dpi, const StripWhiteOptions &options);

} // namespace pelmo
