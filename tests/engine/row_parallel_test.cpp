/*
 * Tests parallel_for_rows. It splits count rows into contiguous blocks, one per worker, and the
 * calling thread runs the first block. When workers throw, the first failing block's exception is
 * rethrown after all blocks end, and a single worker's error passes through directly. It must also
 * do every row exactly once under concurrent and nested calls.
 */
#include "engine/row_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace pelmo {
namespace {

// One block call: its half-open row range and the thread that ran it.
struct Call {
  std::size_t first;
  std::size_t end;
  std::thread::id thread;
};

// Records each block under a mutex and sorts by first row, since workers may finish in any order.
std::vector<Call> run(std::size_t count, std::size_t threads) {
  std::mutex mutex;
  std::vector<Call> calls;
  parallel_for_rows(count, threads, [&](std::size_t first, std::size_t end) {
    std::lock_guard lock(mutex);
    calls.push_back({first, end, std::this_thread::get_id()});
  });
  std::sort(calls.begin(), calls.end(),
            [](const Call &a, const Call &b) { return a.first < b.first; });
  return calls;
}

TEST(ParallelForRows, SplitsIntoContiguousBlocks) {
  struct Case {
    std::size_t count;
    std::size_t threads;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
  };
  // Block k starts at k * count / threads rounded down, so 10 rows on 4 threads give 0, 2, 5, 7,
  // 10; zero rows still make one empty call, and zero threads count as one.
  const Case cases[] = {
      {10, 4, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}}, // one worker per row
      {7, 1, {{0, 7}}},
      {1, 8, {{0, 1}}},
      {0, 8, {{0, 0}}},
      {0, 0, {{0, 0}}},
      {5, 0, {{0, 5}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " rows, " + std::to_string(c.threads) + " threads");
    const auto calls = run(c.count, c.threads);
    ASSERT_EQ(calls.size(), c.blocks.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].first, c.blocks[i].first);
      EXPECT_EQ(calls[i].end, c.blocks[i].second);
    }
    // The calling thread works on the first block.
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  }
}

TEST(ParallelForRows, RethrowsTheFirstWorkersErrorAfterAllFinish) {
  std::atomic<int> finished{0};
  try {
    parallel_for_rows(40, 4, [&](std::size_t first, std::size_t) {
      // 40 rows on 4 threads give blocks of 10, so first / 10 is the block index.
      const std::size_t worker = first / 10;
      if (worker == 2) {
        throw std::runtime_error("worker 2");
      }
      if (worker == 1) {
        // Fail later than worker 2, so the order of failure does not decide.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        throw std::logic_error("worker 1");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ++finished;
    });
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error &e) {
    EXPECT_STREQ(e.what(), "worker 1");
    // Blocks 0 and 3 finish their 40 ms sleep before the rethrow.
    EXPECT_EQ(finished.load(), 2);
  }
}

TEST(ParallelForRows, ConcurrentAndNestedCallsCoverEveryRowOnce) {
  // Calls from several threads at once, each block calling again: every row of every call is
  // done exactly once, whichever threads are free.
  constexpr std::size_t kCallers = 6;
  constexpr std::size_t kOuter = 24;
  constexpr std::size_t kInner = 50;
  // One counter for each caller, outer row and inner row.
  std::vector<std::atomic<int>> hits(kCallers * kOuter * kInner);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      parallel_for_rows(kOuter, 8, [&](std::size_t first, std::size_t end) {
        for (std::size_t o = first; o < end; ++o) {
          parallel_for_rows(kInner, 4, [&](std::size_t a, std::size_t b) {
            for (std::size_t i = a; i < b; ++i) {
              ++hits[(c * kOuter + o) * kInner + i];
            }
          });
        }
      });
    });
  }
  for (auto &t : callers) {
    t.join();
  }
  for (std::size_t i = 0; i < hits.size(); ++i) {
    ASSERT_EQ(hits[i].load(), 1) << i;
  }
}

TEST(ParallelForRows, SingleWorkerErrorPropagatesDirectly) {
  // With one worker the block's own exception type reaches the caller.
  EXPECT_THROW(
      parallel_for_rows(5, 1, [](std::size_t, std::size_t) { throw std::out_of_range("only"); }),
      std::out_of_range);
}

} // namespace
} // namespace pelmo
