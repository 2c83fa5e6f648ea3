#include "foundation/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/cpu_count.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace pelmo {
namespace {

// Holds workers inside a task until released, so queue states can be set up without timing.
class Gate {
public:
  void open() { promise_.set_value(); }
  void wait() const { future_.wait(); }

private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Returns once `pool` refuses work, that is once its shutdown has begun.
void wait_until_stopping(ThreadPool &pool) {
  for (;;) {
    try {
      pool.submit([] {});
    } catch (const std::runtime_error &) {
      return;
    }
    std::this_thread::yield();
  }
}

TEST(ThreadPool, ResolvesTheThreadCount) {
  struct Case {
    std::size_t requested, hardware, expected;
  };
  for (const Case &c : {Case{0, 8, 8}, Case{0, 0, 1}, Case{3, 8, 3}, Case{64, 2, 64}}) {
    EXPECT_EQ(ThreadPool::resolve_thread_count(c.requested, c.hardware), c.expected)
        << c.requested << "/" << c.hardware;
  }
  ThreadPool pool(3);
  EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(ThreadPool, ReturnsResultsAndKeepsServingAfterATaskThrows) {
  ThreadPool pool(2);
  auto failing = pool.submit([]() -> int { throw std::logic_error("bad channel"); });
  auto value = pool.submit([] { return 41 + 1; });
  EXPECT_THAT([&] { failing.get(); },
              ::testing::ThrowsMessage<std::logic_error>(::testing::StrEq("bad channel")));
  EXPECT_EQ(value.get(), 42);
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(ThreadPool, ShutdownDrainsQueuedTasks) {
  ThreadPool pool(1);
  Gate gate;
  std::atomic<int> ran{0};
  pool.submit([&] { gate.wait(); });
  std::vector<std::future<void>> queued;
  for (int i = 0; i < 5; ++i) {
    queued.push_back(pool.submit([&] { ++ran; }));
  }
  gate.open();
  pool.shutdown(false);
  EXPECT_EQ(ran.load(), 5);
}

TEST(ThreadPool, DiscardingShutdownDropsQueuedTasksWithBrokenPromises) {
  ThreadPool pool(1);
  Gate gate;
  std::promise<void> started;
  std::atomic<int> ran{0};
  auto running = pool.submit([&] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  auto queued = pool.submit([&] { ++ran; });
  std::thread opener([&] {
    // Let the running task end only once its pool is stopping.
    wait_until_stopping(pool);
    gate.open();
  });
  pool.shutdown(true);
  opener.join();
  running.get();
  EXPECT_EQ(ran.load(), 0);
  try {
    queued.get();
    FAIL() << "expected a broken promise";
  } catch (const std::future_error &e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

// A task sees its pool begin to stop before the pool joins it, so that it can end what it waits
// for; a task still queued when the pool stops, and run as the queue drains, sees it at once.
// Threads of no pool see no stop.
TEST(ThreadPool, ATaskSeesItsPoolStopBeforeItIsJoined) {
  EXPECT_FALSE(pool_stop_token().stop_possible());
  ThreadPool pool(1);
  std::promise<void> started;
  std::atomic<bool> told{false};
  std::atomic<bool> queued_saw_stop{false};
  pool.submit([&] {
    const std::stop_callback stopping(pool_stop_token(), [&] { told = true; });
    started.set_value();
    // Only what the stop tells it ends the wait.
    test::wait_for([&] { return told.load(); });
  });
  pool.submit([&] { queued_saw_stop = pool_stop_token().stop_requested(); });
  started.get_future().wait();
  pool.shutdown(false);
  EXPECT_TRUE(told.load());
  EXPECT_TRUE(queued_saw_stop.load());
}

TEST(ThreadPool, RefusesTasksOnceStoppedAndShutsDownTwiceHarmlessly) {
  ThreadPool pool(2);
  pool.shutdown(false);
  pool.shutdown(false);
  EXPECT_THAT([&] { pool.submit([] {}); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("ThreadPool stopped")));
}

TEST(ThreadPool, ATaskMayShutDownItsOwnPool) {
  auto pool = std::make_unique<ThreadPool>(2);
  Gate gate;
  std::atomic<int> after{0};
  std::atomic<bool> returned{false};
  auto first = pool->submit([&] {
    gate.wait();
    pool->shutdown(false);
    returned = true;
  });
  pool->submit([&] { gate.wait(); });
  auto left = pool->submit([&] { ++after; });
  gate.open();
  first.get();
  left.get(); // the queue is drained, by the detached worker or the joined one
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(after.load(), 1);
  pool.reset(); // the destructor finds nothing left to join
}

TEST(ThreadPool, TasksMaySubmitToTheirOwnPool) {
  ThreadPool pool(1);
  std::promise<int> inner;
  pool.submit([&] { pool.submit([&] { inner.set_value(5); }); });
  EXPECT_EQ(inner.get_future().get(), 5);
}

// A lane runs its tasks one at a time in the order given, on a pool of many threads; a task the
// pool refuses is skipped and the lane goes on, and a task that throws does not stop it.
TEST(ThreadPool, ASerialLaneRunsOneTaskAtATimeInOrder) {
  ThreadPool pool(4);
  bool refuse = false;
  const SerialLane::Submit submit = [&](std::function<void()> task) {
    if (refuse) {
      return false;
    }
    pool.submit(std::move(task));
    return true;
  };
  SerialLane lane;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> last;
  const auto task = [&](int i) {
    return [&, i] {
      overlapped = overlapped || ++running > 1;
      std::this_thread::yield();
      {
        const std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      if (i == 3) {
        throw std::runtime_error("a failed task");
      }
      if (i == 9) {
        last.set_value();
      }
    };
  };
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(lane.submit(submit, task(i)));
  }
  last.get_future().get();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  pool.shutdown(false);
  EXPECT_EQ(lane.pending(), 0U);

  refuse = true;
  EXPECT_FALSE(lane.submit(submit, task(10)));
  EXPECT_EQ(lane.pending(), 0U);
}

// A task queued ahead runs before those waiting, after the one running.
TEST(ThreadPool, ASerialLaneRunsATaskQueuedAheadBeforeTheOthersWaiting) {
  std::vector<std::function<void()>> handed;
  const SerialLane::Submit submit = [&handed](std::function<void()> task) {
    handed.push_back(std::move(task));
    return true;
  };
  SerialLane lane;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    lane.submit(submit, [&order, i] { order.push_back(i); });
  }
  lane.submit(
      submit, [&order] { order.push_back(9); }, true);
  while (!handed.empty()) {
    auto task = std::move(handed.front());
    handed.erase(handed.begin());
    task();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 9, 1, 2}));
  EXPECT_EQ(lane.pending(), 0U);
}

// However a task fails to run (its submit function throws at once or when its turn comes, or the
// pool drops it unrun, as a pool that stops does), the lane goes on with the next and ends idle.
TEST(ThreadPool, ASerialLaneIsNeverLeftRunningWithNothingRunning) {
  SerialLane lane;
  std::vector<int> ran;
  const SerialLane::Submit throws = [](std::function<void()>) -> bool {
    throw std::runtime_error("ThreadPool stopped");
  };
  EXPECT_FALSE(lane.submit(throws, [&ran] { ran.push_back(0); }));
  EXPECT_EQ(lane.pending(), 0U);

  std::vector<std::function<void()>> pool;
  const SerialLane::Submit to_pool = [&pool](std::function<void()> task) {
    pool.push_back(std::move(task));
    return true;
  };
  EXPECT_TRUE(lane.submit(to_pool, [&ran] { ran.push_back(1); }));
  EXPECT_TRUE(lane.submit(throws, [&ran] { ran.push_back(2); }));
  EXPECT_TRUE(lane.submit(to_pool, [&ran] { ran.push_back(3); }));
  std::exchange(pool, {}).at(0)(); // the next one throws; the one after it reaches the pool
  ASSERT_EQ(pool.size(), 1U);
  EXPECT_EQ(lane.pending(), 1U);
  pool.clear();
  EXPECT_EQ(lane.pending(), 0U);
  EXPECT_TRUE(lane.submit(to_pool, [&ran] { ran.push_back(4); }));
  std::exchange(pool, {}).at(0)();
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
  EXPECT_EQ(lane.pending(), 0U);
}

TEST(BackgroundPool, WorkerCountIsHalfTheHardwareThreadsAtLeastTwo) {
  struct Case {
    std::size_t hardware, expected;
  };
  for (const Case &c : {Case{0, 2}, Case{1, 2}, Case{5, 2}, Case{6, 3}, Case{7, 3}, Case{16, 8}}) {
    EXPECT_EQ(background_pool_thread_count(c.hardware), c.expected) << c.hardware;
  }
}

class BackgroundPoolTest : public testing::Test {
protected:
  void TearDown() override {
    destroy_background_pool(false);
    app_shutting_down() = false;
    background_pool_accepting() = true;
  }
};

TEST_F(BackgroundPoolTest, RefusesTasksWithoutAPoolOrWhileShuttingDown) {
  std::atomic<int> ran{0};
  destroy_background_pool(false);
  EXPECT_FALSE(submit_background_task([&] { ++ran; }));

  start_background_pool();
  app_shutting_down() = true;
  EXPECT_FALSE(submit_background_task([&] { ++ran; }));
  app_shutting_down() = false;
  background_pool_accepting() = false;
  EXPECT_FALSE(submit_background_task([&] { ++ran; }));

  destroy_background_pool(false);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(BackgroundPoolTest, RunsTasksAndLogsTheirFailures) {
  test::LogCapture capture;
  start_background_pool();
  EXPECT_TRUE(has_background_pool());
  std::atomic<int> ran{0};
  EXPECT_TRUE(submit_background_task([&] { ++ran; }));
  EXPECT_TRUE(submit_background_task([] { throw std::runtime_error("disk full"); }));
  EXPECT_TRUE(submit_background_task([] { throw 42; }));
  EXPECT_TRUE(submit_background_task(std::function<void()>()));
  destroy_background_pool(false);
  EXPECT_FALSE(has_background_pool());

  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(capture.count_containing("Background task failed: disk full"), 1u);
  EXPECT_EQ(capture.count_containing("Background task failed: unknown exception"), 1u);
  EXPECT_EQ(capture.count_containing("Background task failed: "), 3u);
  for (const auto &entry : capture.entries()) {
    EXPECT_EQ(entry.level, LogLevel::Error);
  }
}

TEST_F(BackgroundPoolTest, DiscardingDestroyDropsQueuedTasks) {
  start_background_pool();
  Gate gate;
  std::atomic<int> ran{0};
  // Occupy every worker, then queue more work behind them.
  std::vector<std::promise<void>> started(background_pool_thread_count(usable_cpu_count()));
  for (auto &promise : started) {
    ASSERT_TRUE(submit_background_task([&gate, &promise] {
      promise.set_value();
      gate.wait();
    }));
  }
  for (auto &promise : started) {
    promise.get_future().wait();
  }
  ASSERT_TRUE(submit_background_task([&] { ++ran; }));
  std::thread opener([&] {
    while (submit_background_task([] {})) {
      std::this_thread::yield();
    }
    gate.open();
  });
  destroy_background_pool(true);
  opener.join();
  EXPECT_EQ(ran.load(), 0);
}

// At exit a background pool still holding work is destroyed by its owner; its tasks log while
// it drains, so the logger and its sinks must still be alive then.
TEST(BackgroundPoolDeathTest, LoggerOutlivesThePoolAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The pool comes first here, before anything has used the logger.
        start_background_pool();
        Logger::instance().set_sink(
            [](LogLevel, const std::string &line) { std::cerr << line << std::endl; });
        submit_background_task([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          Logger::instance().error("late background line");
        });
        std::exit(0);
      },
      testing::ExitedWithCode(0), "late background line");
}

} // namespace
} // namespace pelmo
