#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/image_records.h"

namespace pelmo {

// One state of a file on disk; `ok` only when all three were obtained.
struct ProbeSourceState {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string content_signature;
  bool ok = false;
};

// Size and resolution of an artwork file without decoding its pixels, cached per file state.
class ImageMetaProbe {
public:
  static ImageMeta probe(const std::string &path);
  static ImageMeta probe_uncached(const std::string &path);
};

std::string canonical_path_key(std::string_view path);
ProbeSourceState probe_source_state(const std::string &key);
float effective_dpi(float dpi_x, float dpi_y, float fallback);
int default_source_dpi();
int choose_layout_dpi(std::span<const float> source_dpis);

} // namespace pelmo
