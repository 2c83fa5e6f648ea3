#pragma once

// Reader of the spectrophotometer's RXF measurement files (XML): one measured tone curve
// (requested tone in percent against CIE L*) per ink C, M, Y, K from the single-ink patches.

#include <array>
#include <cstdint>
#include <string>

#include "color/tone_curve.h"

namespace pelmo {

struct RxfParseResult {
  bool ok = false;
  std::string error;
  std::array<ToneCurve, 4> curves; // C, M, Y, K; each empty or at least 3 points
};
// The name the linearization dialogs use for the same record.
using RxfCurves = RxfParseResult;

// Largest RXF file read; a bigger file is refused like an unreadable one.
inline constexpr std::uint64_t kMaxRxfFileBytes = 64ULL << 20;

bool parse_rxf_file(const std::string &path, RxfParseResult &result);

// The same over an in-memory document; `path` only names it in error texts.
bool parse_rxf_text(const std::string &text, const std::string &path, RxfParseResult &result);

// CIE L* of 36 reflectance factors (380..730 nm in 10 nm steps); 0 when fewer can be read.
float spectrum_to_lightness(const std::string &text);

} // namespace pelmo
