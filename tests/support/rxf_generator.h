#pragma once

// RXF measurement files for the linearization dialogs' tests, built from ramps of single-ink
// patches: named shapes (full CMYK, C and K only, two patches, flat, only to 60 %, rising
// again) and broken documents.

#include <array>
#include <string>
#include <vector>

namespace pelmo::test {

struct RxfRamp {
  std::vector<float> tones;     // requested ink percent
  std::vector<float> lightness; // measured L*, one per tone
};

// A falling ramp from paper white (95) to `solid` over 0..`top` % in `steps` + 1 patches.
RxfRamp falling_ramp(float solid, float top = 100.0F, int steps = 10);

// A document with one ramp per ink (C, M, Y, K); an empty ramp leaves the ink out.
std::string make_rxf_text(const std::array<RxfRamp, 4> &ramps);

enum class RxfShape { cmyk, c_and_k, two_patches, flat, to_60_percent, rising_again };
std::string rxf_text(RxfShape shape);
std::string malformed_rxf_text();

// Writes `text` as `name` in `folder`; the file's path.
std::string write_rxf_file(const std::string &folder, const std::string &name,
                           const std::string &text);

} // namespace pelmo::test
