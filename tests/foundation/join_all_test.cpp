/*
 * Tests join_all, which waits for every future and returns their results in index order. After all
 * tasks have finished, it rethrows the failure of the lowest-indexed failing task. A non-null
 * earlier exception passed in is raised in its place. Tasks are staggered, so a failure that
 * happens after the others finish still has to be waited for.
 */
#include "foundation/join_all.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

// Task i sleeps a little longer than task i - 1 and fails when `fails` says so.
std::vector<std::future<int>> tasks(std::atomic<int> &finished, const std::vector<bool> &fails) {
  std::vector<std::future<int>> futures;
  for (std::size_t i = 0; i < fails.size(); ++i) {
    // Task i sleeps 5*i ms, counts itself in finished, then throws "task i" or returns 10*i.
    futures.push_back(std::async(std::launch::async, [&finished, &fails, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * static_cast<int>(i)));
      finished.fetch_add(1);
      if (fails[i]) {
        throw std::runtime_error("task " + std::to_string(i));
      }
      return static_cast<int>(i) * 10;
    }));
  }
  return futures;
}

// Returns what() of the std::exception that run throws, or "(none)" when it returns normally.
std::string failure_of(const std::function<void()> &run) {
  try {
    run();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "(none)";
}

TEST(JoinAll, WaitsForEveryTaskThenRaisesTheFirstFailureInOrder) {
  struct Case {
    std::vector<bool> fails;
    bool earlier;
    std::string failure;
  };
  const Case cases[] = {
      {{false, false, false}, false, "(none)"},
      {{false, true, true}, false, "task 1"},
      {{false, false, true}, false, "task 2"}, // the last task fails after the others finished
      {{true, false, false}, true, "not started"},
  };
  for (const Case &c : cases) {
    std::atomic<int> finished{0};
    auto futures = tasks(finished, c.fails);
    std::vector<int> results;
    const std::exception_ptr earlier =
        c.earlier ? std::make_exception_ptr(std::runtime_error("not started")) : nullptr;
    EXPECT_EQ(failure_of([&] { results = join_all(futures, earlier); }), c.failure);
    // finished equals the task count in every case, so join_all waited for all tasks even when it
    // raised a failure.
    EXPECT_EQ(finished.load(), static_cast<int>(c.fails.size()));
    if (c.failure == "(none)") {
      // Results keep task order: 0, 10, 20.
      EXPECT_EQ(results, (std::vector<int>{0, 10, 20}));
    }
  }
  // Futures of void are accepted too and give no results.
  std::vector<std::future<void>> none_failing;
  none_failing.push_back(std::async(std::launch::async, [] {}));
  EXPECT_NO_THROW(join_all(none_failing));
}

} // namespace
} // namespace pelmo
