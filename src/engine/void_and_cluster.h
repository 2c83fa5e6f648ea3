#pragma once

#include <cstdint>

namespace pelmo {

// What one void-and-cluster run did, for callers that want to watch the settle loop.
struct VoidAndClusterStats {
  std::uint64_t settle_iterations = 0;
  bool settle_bound_reached = false;
};

// Writes one w x h threshold mask (row-major, thresholds 0..255) into `destination`, which must
// hold w * h bytes. Throws std::invalid_argument for bad parameters.
void generate_void_and_cluster_mask(std::uint8_t *destination, std::int64_t w, std::int64_t h,
                                    std::uint64_t seed, float sigma,
                                    VoidAndClusterStats *stats = nullptr);

// Upper bound on the settle loop of the initial pattern: the loop normally ends after far fewer
// steps; float residues could otherwise make two pixels swap forever.
std::uint64_t void_and_cluster_settle_bound(std::uint64_t pixels);

namespace detail {
// The generator with an explicit settle bound, so the bound itself can be exercised.
void generate_void_and_cluster_mask_bounded(std::uint8_t *destination, std::int64_t w,
                                            std::int64_t h, std::uint64_t seed, float sigma,
                                            std::uint64_t settle_bound, VoidAndClusterStats *stats);
} // namespace detail

} // namespace pelmo
