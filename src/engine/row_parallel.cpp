#include "engine/row_parallel.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace pelmo {

namespace {

struct Block {
  std::size_t first;
  std::size_t end;
};

Block block_of(std::size_t worker, std::size_t workers, std::size_t count) {
  // Products in 64 bits, as the split rule asks.
  const auto c = static_cast<std::uint64_t>(count);
  const auto w = static_cast<std::uint64_t>(worker);
  const auto n = static_cast<std::uint64_t>(workers);
  return {static_cast<std::size_t>(w * c / n), static_cast<std::size_t>((w + 1) * c / n)};
}

void run_block(const RowBlockBody &body, Block block, std::exception_ptr &slot) noexcept {
  try {
    body(block.first, block.end);
  } catch (...) {
    slot = std::current_exception();
  }
}

} // namespace

void parallel_for_rows(std::size_t count, std::size_t threads, const RowBlockBody &body) {
  const std::size_t workers = count < threads ? count : threads;
  if (workers <= 1) {
    body(0, count);
    return;
  }

  std::vector<std::exception_ptr> errors(workers);
  std::vector<std::thread> started;
  started.reserve(workers - 1);
  std::exception_ptr start_error;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      started.emplace_back(run_block, std::cref(body), block_of(w, workers, count),
                           std::ref(errors[w]));
    } catch (const std::system_error &e) {
      start_error = std::make_exception_ptr(std::runtime_error(
          std::string("parallel_for_rows: cannot start row thread: ") + e.what()));
      break;
    }
  }
  // A pass whose threads could not all start fails as a whole; the started ones still finish.
  if (!start_error) {
    run_block(body, block_of(0, workers, count), errors[0]);
  }
  for (auto &t : started) {
    t.join();
  }
  if (start_error) {
    std::rethrow_exception(start_error);
  }
  for (const auto &e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

} // namespace pelmo
