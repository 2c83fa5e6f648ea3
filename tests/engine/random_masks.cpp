/*
 * Writes a cache file of uniformly random thresholds from a seeded mt19937, using the fixture's
 * file layout and name, with at least six masks.
 */
#include "engine/random_masks.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "engine/mask_cache.h"
#include "engine/mask_fixture.h"

namespace pelmo::test {

void write_random_mask_cache(const std::string &folder, std::uint32_t seed) {
  MaskParams params;
  params.n_masks = std::max<std::uint32_t>(params.n_masks, 6);
  std::vector<std::uint8_t> masks(std::size_t{params.tile_w} * params.tile_h * params.n_masks);
  std::mt19937 rng(seed);
  for (auto &b : masks) {
    b = static_cast<std::uint8_t>(rng() & 0xFF);
  }
  write_bytes((std::filesystem::path(folder) / mask_cache_file_name(params)).string(),
              cache_file_bytes(params, masks));
}

} // namespace pelmo::test
