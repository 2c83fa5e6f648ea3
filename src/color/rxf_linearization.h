#pragma once

// Correction tables for C, M, Y, K from a measured chart: each table sends requested tone i/255
// to the device value whose lightness lies i/255 of the way from paper to the darkest response.

#include <array>
#include <string>
#include <vector>

#include "settings/rip_settings.h"

namespace pelmo {

struct RxfLinearizationResult {
  bool ok = false;
  std::string error;
  std::array<std::vector<float>, 4> luts; // C, M, Y, K; 256 non-falling values when ok
};

// `channels` are the curves C, M, Y, K with which the chart was printed.
void derive_rxf_linearization(RxfLinearizationResult &result, const std::string &path,
                              const std::array<ChannelCurve, 4> &channels);

// The same for the five curves of the settings (the white curve is not used).
RxfLinearizationResult
derive_rxf_linearization(const std::string &path,
                         const std::array<ChannelCurve, kRipChannelCount> &channels);

} // namespace pelmo
