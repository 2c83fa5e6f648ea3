/*
 * Tests UiEventQueue: events drain in posting order, including those posted by a handler during
 * the drain. Posts are refused once shutdown has begun, and every payload is freed whether it is
 * handled, refused or discarded. With several threads posting at once, each thread's own order is
 * kept and no accepted post is lost around shutdown. Counted payloads make a leak or a double free
 * show in a shared counter.
 */
#include "gui/shell/ui_event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pelmo {
namespace {

// Counts live payloads, so a leak or a double free shows.
struct CountedPayload final : UiPayload {
  // The counter must outlive the payload; construction adds one and destruction takes one away.
  explicit CountedPayload(std::atomic<int> &live, int initial) : live_(live), value(initial) {
    ++live_;
  }
  ~CountedPayload() override { --live_; }
  std::atomic<int> &live_;
  int value;
};

TEST(UiEventQueue, DrainsInPostingOrderIncludingPostsMadeWhileDraining) {
  UiEventQueue queue;
  queue.post_text(UiMessage::LogLine, "a");
  // A post may carry no payload, only a parameter, here 210.
  queue.post(UiMessage::Command, nullptr, 210);
  queue.post_text(UiMessage::StatusText, "b");
  std::vector<std::string> seen;
  queue.drain([&](UiEvent &event) {
    if (event.message == UiMessage::Command) {
      seen.push_back("cmd" + std::to_string(event.param));
      // A post made by a handler is drained in the same call, after the events already waiting.
      queue.post_text(UiMessage::LogLine, "posted while draining");
      return;
    }
    seen.push_back(static_cast<TextPayload &>(*event.payload).text);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "cmd210", "b", "posted while draining"}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(UiEventQueue, RefusesPostsOnceShutdownBeganAndFreesEveryPayload) {
  std::atomic<int> live{0};
  {
    UiEventQueue queue;
    EXPECT_TRUE(queue.post(UiMessage::JobProgress, std::make_unique<CountedPayload>(live, 1)));
    EXPECT_TRUE(queue.post(UiMessage::JobFinished, std::make_unique<CountedPayload>(live, 2)));
    EXPECT_EQ(live.load(), 2);
    EXPECT_TRUE(queue.begin_shutdown());
    // Only the first call begins shutdown.
    EXPECT_FALSE(queue.begin_shutdown());
    EXPECT_FALSE(queue.post(UiMessage::JobProgress, std::make_unique<CountedPayload>(live, 3)));
    EXPECT_EQ(live.load(), 2); // the refused payload is gone already
    EXPECT_EQ(queue.discard_pending(), 2u);
    EXPECT_EQ(live.load(), 0);
    // Even a post without a payload is refused after shutdown.
    EXPECT_TRUE(queue.post(UiMessage::LogLine) == false);
  }
  EXPECT_EQ(live.load(), 0);
}

TEST(UiEventQueue, PayloadIsFreedAfterItsHandler) {
  std::atomic<int> live{0};
  UiEventQueue queue;
  queue.post(UiMessage::PreviewBitmap, std::make_unique<CountedPayload>(live, 7));
  int value = 0;
  queue.drain([&](UiEvent &event) {
    // The payload is still alive while its handler runs and is freed right after it.
    EXPECT_EQ(live.load(), 1);
    value = static_cast<CountedPayload &>(*event.payload).value;
  });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(live.load(), 0);
}

TEST(UiEventQueue, ConcurrentPostersKeepTheirOwnOrderAndRacingShutdownLosesNothing) {
  std::atomic<int> live{0};
  UiEventQueue queue;
  std::atomic<int> wakes{0};
  queue.set_wake([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        if (queue.post(UiMessage::JobProgress,
                       std::make_unique<CountedPayload>(live, t * kPosts + i))) {
          ++accepted;
        }
      }
    });
  }
  std::vector<int> last(kThreads, -1);
  int handled = 0;
  // Drains until half the posts are handled, then starts shutdown while the threads may still be
  // posting.
  while (handled < kThreads * kPosts / 2) {
    handled += static_cast<int>(queue.drain([&](UiEvent &event) {
      const int value = static_cast<CountedPayload &>(*event.payload).value;
      // Each value is t * kPosts + i, so value / kPosts is the thread and value % kPosts its post
      // index, which must only grow.
      EXPECT_GT(value % kPosts, last[static_cast<std::size_t>(value / kPosts)]);
      last[static_cast<std::size_t>(value / kPosts)] = value % kPosts;
    }));
  }
  queue.begin_shutdown();
  for (std::thread &thread : threads) {
    thread.join();
  }
  const std::size_t discarded = queue.discard_pending();
  // Every accepted post was either handled or discarded, and each one woke the queue exactly once.
  EXPECT_EQ(static_cast<int>(discarded) + handled, accepted.load());
  EXPECT_EQ(wakes.load(), accepted.load());
  EXPECT_EQ(live.load(), 0);
}

} // namespace
} // namespace pelmo
