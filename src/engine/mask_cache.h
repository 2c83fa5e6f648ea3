#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/void_and_cluster.h"

namespace pelmo {

// Parameters of one set of blue-noise threshold masks; the defaults are the engine's.
struct MaskParams {
  std::uint32_t tile_w = 1024;
  std::uint32_t tile_h = 1024;
  std::uint32_t n_masks = 6;
  float sigma = 1.5f;
  std::uint32_t version = 5;
};

// Seed of mask i of a set.
std::uint64_t mask_seed(std::uint32_t index);

// "bnmask_v5_1024x1024_m6_sg15.bin" for the default parameters.
std::string mask_cache_file_name(const MaskParams &params);

// FNV-1a, 64-bit variant.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);

// Blue-noise threshold masks of one parameter set, loaded from a bnmask file or generated and
// saved. Read-only once constructed, so any number of threads may read it.
class MaskCache {
public:
  // Validates the parameters (std::invalid_argument), then loads or generates the masks. With a
  // non-empty `folder_override` only that folder is used for the cache file.
  explicit MaskCache(const MaskParams &params, const std::string &folder_override = {});

  // True when the file held valid masks for these parameters; they are then held.
  bool load(const std::string &path);
  // Creates `folder` and writes the cache file there; true on success.
  bool save(const std::string &folder) const;
  // Generates every mask (one task per mask).
  void generate_all();

  // Threshold of mask m at column x, row y; coordinates wrap around the tile.
  std::uint8_t threshold(std::int32_t m, std::int32_t x, std::int32_t y) const;

  // Row y (0 <= y < tile_h) of mask m (0 <= m < n_masks); valid only when ready().
  const std::uint8_t *mask_row(std::uint32_t m, std::uint32_t y) const {
    return masks_.data() + m * plane_ + std::uint64_t{y} * tile_w_;
  }

  const MaskParams &params() const { return params_; }
  bool ready() const { return ready_; }
  std::uint32_t tile_w() const { return tile_w_; }
  std::uint32_t tile_h() const { return tile_h_; }
  std::uint32_t n_masks() const { return n_masks_; }
  std::uint64_t plane() const { return plane_; }
  std::uint32_t tile_w_mask() const { return w_mask_; }
  std::uint32_t tile_h_mask() const { return h_mask_; }
  bool tile_w_pow2() const { return w_pow2_; }
  bool tile_h_pow2() const { return h_pow2_; }
  std::span<const std::uint8_t> data() const { return masks_; }
  const std::string &file_name() const { return file_name_; }
  // The folders tried for the cache file, in order.
  const std::vector<std::string> &folders() const { return folders_; }

private:
  // The first valid cache file of the folders in order; else generates the masks and saves them
  // into the first folder that takes them.
  void load_or_generate();

  MaskParams params_;
  std::vector<std::uint8_t> masks_;
  std::uint32_t tile_w_ = 0;
  std::uint32_t tile_h_ = 0;
  std::uint32_t n_masks_ = 0;
  std::uint64_t plane_ = 0;
  std::uint64_t total_ = 0;
  std::uint32_t w_mask_ = 0;
  std::uint32_t h_mask_ = 0;
  bool w_pow2_ = false;
  bool h_pow2_ = false;
  bool ready_ = false;
  std::string file_name_;
  std::vector<std::string> folders_;
};

// The process-wide mask cache for these parameters and folder: built on first use, then shared by
// every engine of the process. Concurrent first users wait for one build.
std::shared_ptr<const MaskCache> shared_mask_cache(const MaskParams &params,
                                                   const std::string &folder_override = {});

// Starts reading and checking, on a thread of its own and without logging, the cache file a
// MaskCache for these parameters and folder tries first, so that the file's read and hash overlap
// the caller's other start-up work. The first load of that file for these parameters takes the
// bytes, waiting for the read if need be, when they were valid and the file's size and
// modification time are unchanged; otherwise it reads the file as it would without the prefetch.
// Does nothing for invalid parameters, a prefetch already pending or a cache already shared.
void prefetch_mask_cache(const MaskParams &params,
                         const std::string &folder_override = {}) noexcept;

// Waits until every pending prefetch has read its file; they stay pending for their loads.
void wait_for_mask_prefetches();

} // namespace pelmo
