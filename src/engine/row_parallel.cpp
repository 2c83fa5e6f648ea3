#include "engine/row_parallel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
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

// One call's blocks 1.., taken one at a time by pool threads and by the calling thread itself.
struct Job {
  const RowBlockBody *body = nullptr;
  std::size_t count = 0;
  std::size_t workers = 0;
  std::size_t next = 1;    // next block nobody has taken (under the pool's mutex)
  std::size_t running = 0; // blocks taken and not yet finished (under the pool's mutex)
  std::vector<std::exception_ptr> errors;
  std::condition_variable finished;
};

void run_block(const Job &job, std::size_t index, std::exception_ptr &slot) noexcept {
  const Block block = block_of(index, job.workers, job.count);
  try {
    (*job.body)(block.first, block.end);
  } catch (...) {
    slot = std::current_exception();
  }
}

// Threads that stay for the life of the process: a call would otherwise start and join a thread
// per block, dozens of times per strip. A call never waits for a free pool thread, since its own
// thread takes any block still untaken; nested and concurrent calls therefore always progress.
class RowPool {
public:
  static RowPool &instance() {
    // Never destroyed: its threads may still wait for work while the process exits.
    static RowPool *pool = new RowPool();
    return *pool;
  }

  void run(Job &job) {
    std::unique_lock lock(mutex_);
    grow(job.workers - 1, lock);
    queue_.push_back(&job);
    lock.unlock();
    work_.notify_all();

    run_block(job, 0, job.errors[0]);

    lock.lock();
    while (job.next < job.workers) {
      const std::size_t index = take(job);
      lock.unlock();
      run_block(job, index, job.errors[index]);
      lock.lock();
      --job.running;
    }
    job.finished.wait(lock, [&] { return job.running == 0; });
  }

private:
  RowPool() = default;

  // Takes the job's next block; the job leaves the queue with its last block.
  std::size_t take(Job &job) {
    const std::size_t index = job.next++;
    ++job.running;
    if (job.next == job.workers) {
      std::erase(queue_, &job);
    }
    return index;
  }

  // Starts threads up to `wanted`; with fewer the calling threads do more of the blocks.
  void grow(std::size_t wanted, std::unique_lock<std::mutex> &) {
    while (threads_ < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error &) {
        return;
      }
      ++threads_;
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      Job &job = *queue_.front();
      const std::size_t index = take(job);
      lock.unlock();
      run_block(job, index, job.errors[index]);
      lock.lock();
      if (--job.running == 0 && job.next == job.workers) {
        job.finished.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job *> queue_;
  std::size_t threads_ = 0;
};

} // namespace

void parallel_for_rows(std::size_t count, std::size_t threads, const RowBlockBody &body) {
  const std::size_t workers = count < threads ? count : threads;
  if (workers <= 1) {
    body(0, count);
    return;
  }
  Job job;
  job.body = &body;
  job.count = count;
  job.workers = workers;
  job.errors.resize(workers);
  RowPool::instance().run(job);
  for (const auto &e : job.errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

} // namespace pelmo
