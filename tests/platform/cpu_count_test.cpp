/*
 * Checks how cgroup CPU limits become whole CPU counts, and how a limit is chosen from a
 * membership text under a given mount root. cpu_max_quota reads v2 "quota period" text and
 * cfs_quota reads v1 quota and period texts; each divides quota by period and rounds up, refusing
 * any malformed text. cgroup_cpu_quota finds the v2 or v1 cpu group named in the membership lines
 * and takes the smallest limit from that group up to the mount root.
 */
#include "platform/cpu_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace pelmo::platform {
namespace {

TEST(CpuCount, CpuMaxTextGivesWholeCpusRoundedUp) {
  const struct {
    const char *text;
    // nullopt stands both for "no limit" and for text that cannot be read; 150000/100000 = 1.5
    // rounds up to 2, and 1000/100000 = 0.01 rounds up to 1.
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},
      {"100000 100000", 1},
      {"1000 100000\n", 1},
      {"  400000\t100000  \n", 4},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"200000", std::nullopt},
      {"200000 0", std::nullopt},
      {"-1 100000", std::nullopt},
      {"200000 100000 7", std::nullopt},
      {"2e5 100000", std::nullopt},
  };
  for (const auto &c : cases) {
    // The input is printed in quotes so that a failure shows its exact whitespace.
    EXPECT_EQ(cpu_max_quota(c.text), c.cpus) << '"' << c.text << '"';
  }
  // Under v1 a quota of -1 means no limit.
  EXPECT_EQ(cfs_quota("-1\n", "100000\n"), std::nullopt);
  // 250000 / 100000 = 2.5, rounded up to 3.
  EXPECT_EQ(cfs_quota("250000\n", "100000\n"), 3u);
  EXPECT_EQ(cfs_quota("x", "100000"), std::nullopt);
}

TEST(CpuCount, CgroupQuotaIsTheSmallestOnTheWayUpToTheRoot) {
  test::TempFolder root;
  // v2: the job's own group sets none, its parent 3 CPUs, the root 6.
  root.write_file("cpu.max", "600000 100000\n");
  root.write_file("slice/cpu.max", "250000 100000\n");
  root.write_file("slice/job/cpu.max", "max 100000\n");
  // job sets none, slice gives 2.5 rounded up to 3, and the root gives 6, so the smallest is 3.
  EXPECT_EQ(cgroup_cpu_quota(root.path().string(), "0::/slice/job\n"), 3u);
  EXPECT_EQ(cgroup_cpu_quota(root.path().string(), "0::/\n"), 6u);
  // A group that is not there inside a container's namespace: its mount root holds the limit.
  EXPECT_EQ(cgroup_cpu_quota(root.path().string(), "0::/elsewhere/deep\n"), 6u);
  // A path climbing above the mount root is not followed, so the mount root's 6 applies.
  EXPECT_EQ(cgroup_cpu_quota(root.path().string(), "0::/../outside\n"), 6u);

  // v1: the cpu controller's hierarchy, named by its controllers or by the plain "cpu" mount.
  test::TempFolder v1;
  v1.write_file("cpu,cpuacct/docker/cpu.cfs_quota_us", "150000\n");
  v1.write_file("cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n");
  v1.write_file("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  v1.write_file("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  const std::string membership = "4:memory:/docker\n3:cpu,cpuacct:/docker\n0::/\n";
  // Only the line naming the cpu controller is used: docker gives 1.5 rounded up to 2, and its
  // parent's -1 adds no limit.
  EXPECT_EQ(cgroup_cpu_quota(v1.path().string(), membership), 2u);
  EXPECT_EQ(cgroup_cpu_quota(v1.path().string(), "3:cpu,cpuacct:/\n"), std::nullopt);
  test::TempFolder plain;
  plain.write_file("cpu/cpu.cfs_quota_us", "400000");
  plain.write_file("cpu/cpu.cfs_period_us", "100000");
  // Controllers listed in another order still lead to the plain "cpu" folder.
  EXPECT_EQ(cgroup_cpu_quota(plain.path().string(), "2:cpuacct,cpu:/x\n"), 4u);
  // A line without the cpu controller yields no quota.
  EXPECT_EQ(cgroup_cpu_quota(plain.path().string(), "2:cpuset:/x\n"), std::nullopt);

  // Nothing readable: no quota.
  test::TempFolder empty;
  EXPECT_EQ(cgroup_cpu_quota(empty.path().string(), "0::/a\n1:cpu:/a\n"), std::nullopt);
  EXPECT_EQ(cgroup_cpu_quota(empty.path().string(), "not a membership text"), std::nullopt);
}

} // namespace
} // namespace pelmo::platform
