#pragma once

// Rips one sheet of placed images (or one image file) into one device file: strips of the sheet
// are composed, ripped channel by channel and written at their place in the device file, from
// the bottom of the sheet up, or from the top down when a source decodes forward only. When threads
// are allowed, the next strips are composed and their choke contexts built (two at once where a
// strip has four row threads) while a strip's channels rip, and the finished strip is written
// meanwhile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/row_store.h"
#include "jobs/nesting_layout.h"
#include "jobs/stream_rip_options.h"
#include "settings/rip_settings.h"

namespace pelmo {

// Test seams. `before_strip` runs before strip `index` (0 = top) is composed, throwing fails the
// RIP there; `before_choke` before its choke context is built, on the thread that builds it;
// `force_full_buffer` takes the whole-sheet path where the sheet could stream;
// `top_down` sets the strip order that the sources would choose; `free_space` stands in for the
// free space of the output folder.
struct StreamRipSeams {
  std::function<void(std::uint32_t index)> before_strip;
  std::function<void(std::uint32_t index)> before_choke;
  bool force_full_buffer = false;
  std::optional<bool> top_down;
  FreeSpaceQuery free_space;
};

class StreamRip {
public:
  // Writes `output_path` through a temporary file replaced only on success; true once it is in
  // place. A device file its disk cannot hold is refused (DeviceFileSpaceError) before anything
  // is composed or written; false (after a warning, no file) when the sheet holds nothing to rip. Throws on every
  // failure and RipCancelledError on cancellation; the target is untouched then.
  static bool rip_sheet(const StreamRipContext &context, const SheetLayout &sheet,
                        const std::string &output_path, const StreamRipOptions &options,
                        const RipSettings &settings, const StreamRipSeams *seams = nullptr);

  // One image at a requested size in inches (<= 0 or not finite: from its natural size); the
  // result as for rip_sheet.
  static bool rip_single(const StreamRipContext &context, const std::string &input_path,
                         const std::string &output_path, const RipSettings &settings,
                         float width_in, float height_in);
};

} // namespace pelmo
