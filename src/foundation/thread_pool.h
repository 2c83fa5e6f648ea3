#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace pelmo {

// A fixed set of worker threads over one first-in, first-out task queue.
class ThreadPool {
public:
  struct State {
    std::deque<std::function<void()>> tasks;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    // Stopped as the pool begins to stop, before its workers are joined.
    std::stop_source stopping;
  };

  // 0 threads means one per CPU the process may run on (usable_cpu_count).
  explicit ThreadPool(std::size_t thread_count);
  ~ThreadPool();
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  // Queues `f`; its result or exception arrives through the future. Throws std::runtime_error
  // "ThreadPool stopped" once the pool is stopping.
  template <typename F> auto submit(F f) -> std::future<std::invoke_result_t<F &>> {
    using R = std::invoke_result_t<F &>;
    std::shared_ptr<State> state = state_;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    {
      std::lock_guard lock(state->mutex);
      if (state->stop) {
        throw std::runtime_error("ThreadPool stopped");
      }
      state->tasks.emplace_back([task] { (*task)(); });
    }
    state->cv.notify_one();
    return result;
  }

  // Stops the pool: its stop token is stopped (pool_stop_token), then queued tasks are drained
  // (or dropped with `discard_pending`) and workers joined. A worker calling this on its own pool
  // is detached instead of joined.
  void shutdown(bool discard_pending);

  std::size_t thread_count() const { return workers_.size(); }

  // The worker count used for a requested count, given the hardware thread count.
  static std::size_t resolve_thread_count(std::size_t requested, std::size_t hardware_threads);

private:
  static void worker_loop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;
};

// On a pool's worker thread, the pool's stop token: stopped once the pool begins to stop, so that a
// task waiting for work nobody will wait for (a preview's render) can end that work rather than
// hold the pool's join. Elsewhere a token that never stops.
std::stop_token pool_stop_token();

// The desktop program's process-wide background pool and its flags.
std::atomic<bool> &background_pool_accepting();
std::atomic<bool> &app_shutting_down();
bool has_background_pool();

// Worker count of the background pool: max(2, hardware_threads / 2).
std::size_t background_pool_thread_count(std::size_t hardware_threads);

// Creates the background pool (replacing an earlier one, which is destroyed after the new one is
// in place) and opens it for tasks: clears the shutdown flag and sets the accepting flag.
void start_background_pool();

// Queues a task on the background pool; false (task never runs) when the program is shutting
// down, the pool does not accept tasks or does not exist. A failure of the task is logged.
bool submit_background_task(std::function<void()> task);

// Shuts the background pool down and destroys it; nothing happens when there is none.
void destroy_background_pool(bool discard_pending);

// Runs one background task and logs its failure at ERROR.
void run_logged_background_task(const std::function<void()> &task);

// Runs the tasks handed to it one at a time, in the order given, each through the submit function
// it came with: work that needs much memory never runs twice at once, and no pool thread waits for
// its turn. A task refused by its submit function (false, or a throw) never runs; the lane goes on
// with the next.
class SerialLane {
public:
  using Submit = std::function<bool(std::function<void()>)>;

  // False when the task was refused at once; a task queued behind others is refused later, when
  // its turn comes, if its submit function then refuses it. `ahead` queues it before the tasks
  // waiting, not behind them.
  bool submit(const Submit &submit, std::function<void()> task, bool ahead = false);
  // Tasks queued or running.
  std::size_t pending() const;

private:
  struct Entry {
    Submit submit;
    std::function<void()> task;
  };
  struct State {
    mutable std::mutex mutex;
    std::deque<Entry> queue;
    bool running = false;
  };
  struct Turn;
  static bool start(const std::shared_ptr<State> &state, Entry entry) noexcept;
  static void start_next(const std::shared_ptr<State> &state) noexcept;

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace pelmo
