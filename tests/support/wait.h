#pragma once

// Waits on a state (a file, another process, a connection) without a display: the state is asked
// until it holds. The timeout only bounds a failure and is generous so that a loaded machine
// does not fail a sound test.

#include <chrono>
#include <functional>
#include <thread>

namespace pelmo::test {

// How long a wait may take before the test fails.
inline constexpr std::chrono::milliseconds kFailAfter = std::chrono::seconds(60);
// How often a wait asks about a state nothing tells it of.
inline constexpr std::chrono::milliseconds kAskEvery = std::chrono::milliseconds(20);

// Until `done` holds; false when it still does not after `timeout`.
inline bool wait_for(const std::function<bool()> &done,
                     std::chrono::milliseconds timeout = kFailAfter) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(kAskEvery);
  }
  return true;
}

} // namespace pelmo::test
