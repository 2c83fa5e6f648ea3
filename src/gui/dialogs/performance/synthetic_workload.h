#pragma once

// Repeatable PNG workloads for the autotune: every image is computed from its size, a seed and
// a dense flag, so every run on every computer times the same pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace pelmo {

class AutotuneDialog;

struct SyntheticImageSpec {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi = 300.0;
  std::uint32_t seed = 0;
  bool dense = false;
};

// "synthetic_small": 13 small images; "synthetic_large": 3 panels; anything else the mix.
std::vector<SyntheticImageSpec> synthetic_workload_images(const std::string &workload);

// RGBA rows, top first, straight alpha.
void render_synthetic_image(const SyntheticImageSpec &shape, std::vector<std::uint8_t> &pixels);

// One PNG file with its resolution; false with `error` filled.
bool write_synthetic_png(const std::string &path, const SyntheticImageSpec &shape,
                         const std::vector<std::uint8_t> &pixels, std::string *error);

// Writes the set of the dialog's workload into `folder` (created when missing), logging each
// image and pumping between them. On failure the status already shows the error; a close of the
// program stops it too, with no error shown.
bool generate_synthetic_workload(AutotuneDialog &dialog, const std::string &folder);

} // namespace pelmo
