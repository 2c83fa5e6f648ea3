/*
 * Checks that the usable CPU count follows the process affinity mask. While the test is limited to
 * one or two CPUs, usable_cpu_count and a ThreadPool(0) must both drop to the smaller of that
 * limit and the unrestricted count. Afterwards the unrestricted count must come back.
 */
#include "foundation/cpu_count.h"

#include <gtest/gtest.h>

#include "foundation/thread_pool.h"
#include "platform/cpu_count.h"
#include "support/cpu_affinity.h"

namespace pelmo {
namespace {

TEST(CpuCount, FollowsTheAffinityMask) {
  const std::size_t allowed = test::allowed_cpus();
  ASSERT_GE(allowed, 1u);
  EXPECT_EQ(platform::affinity_cpu_count(), allowed);
  const std::uint32_t unrestricted = usable_cpu_count();
  EXPECT_GE(unrestricted, 1u);
  EXPECT_LE(unrestricted, allowed);
  for (const std::size_t keep : {std::size_t{1}, std::size_t{2}}) {
    std::uint32_t seen = 0;
    std::size_t pool = 0;
    if (!test::run_on_cpus(keep, [&] {
          seen = usable_cpu_count();
          pool = ThreadPool(0).thread_count();
        })) {
      // If run_on_cpus cannot apply this restriction on this machine, the case is skipped rather
      // than failed.
      continue;
    }
    const auto expected = std::min<std::uint32_t>(static_cast<std::uint32_t>(keep), unrestricted);
    EXPECT_EQ(seen, expected) << keep << " CPUs";
    EXPECT_EQ(pool, expected) << keep << " CPUs";
  }
  // Leaving run_on_cpus restores the earlier mask, so the count returns to its first value.
  EXPECT_EQ(usable_cpu_count(), unrestricted);
}

} // namespace
} // namespace pelmo
