#pragma once

// Waiting for a group of tasks that read their caller's data: every task is waited for before
// any failure leaves, so none outlives what it reads.

#include <exception>
#include <future>
#include <type_traits>
#include <vector>

namespace pelmo {

// Waits for every future in order, then raises `earlier` (a failure met while the tasks were
// being started) or else the first failing task's error; otherwise returns the results in order.
template <typename T>
auto join_all(std::vector<std::future<T>> &futures, std::exception_ptr earlier = nullptr) {
  std::exception_ptr failure = std::move(earlier);
  if constexpr (std::is_void_v<T>) {
    for (auto &f : futures) {
      try {
        f.get();
      } catch (...) {
        if (!failure) {
          failure = std::current_exception();
        }
      }
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
  } else {
    std::vector<T> results;
    results.reserve(futures.size());
    for (auto &f : futures) {
      try {
        results.push_back(f.get());
      } catch (...) {
        if (!failure) {
          failure = std::current_exception();
        }
      }
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    return results;
  }
}

} // namespace pelmo
