#pragma once

#include <cstdint>
#include <string>

namespace pelmo::test {

// A blue-noise mask cache of random thresholds for the engine's default mask parameters,
// written into `folder` so that no test waits for mask generation. Random thresholds give the
// same mean coverage as blue noise; only the engine's own tests need the generated masks.
void write_random_mask_cache(const std::string &folder, std::uint32_t seed = 7);

} // namespace pelmo::test
