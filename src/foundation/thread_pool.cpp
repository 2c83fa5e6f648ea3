#include "foundation/thread_pool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/cpu_count.h"
#include "foundation/logger.h"

namespace pelmo {

std::size_t ThreadPool::resolve_thread_count(std::size_t requested, std::size_t hardware_threads) {
  if (requested != 0) {
    return requested;
  }
  return hardware_threads == 0 ? 1 : hardware_threads;
}

ThreadPool::ThreadPool(std::size_t thread_count) : state_(std::make_shared<State>()) {
  const std::size_t count = resolve_thread_count(thread_count, usable_cpu_count());
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      workers_.emplace_back(&ThreadPool::worker_loop, state_);
    }
  } catch (...) {
    // Workers already started must not run on without an owner.
    shutdown(true);
    throw;
  }
}

ThreadPool::~ThreadPool() {
  try {
    shutdown(false);
  } catch (...) {
    // A destructor cannot report a failed join; the workers are released below either way.
  }
}

namespace {

thread_local std::stop_token t_pool_stop;

} // namespace

std::stop_token pool_stop_token() { return t_pool_stop; }

void ThreadPool::shutdown(bool discard_pending) {
  std::shared_ptr<State> state = state_;
  // Outside the lock: the callbacks of running tasks run here.
  state->stopping.request_stop();
  {
    std::deque<std::function<void()>> discarded;
    std::unique_lock lock(state->mutex);
    if (discard_pending) {
      discarded.swap(state->tasks);
    }
    state->stop = true;
    lock.unlock();
    // `discarded` dies here, outside the lock: the futures of its tasks see a broken promise.
  }
  state->cv.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread &worker : workers_) {
    if (!worker.joinable()) {
      continue;
    }
    if (worker.get_id() == self) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void ThreadPool::worker_loop(std::shared_ptr<State> state) {
  t_pool_stop = state->stopping.get_token();
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->cv.wait(lock, [&] { return state->stop || !state->tasks.empty(); });
    if (state->tasks.empty()) {
      return;
    }
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

namespace {

std::atomic<bool> g_background_pool_accepting{true};
std::atomic<bool> g_app_shutting_down{false};

// A pool destroyed at exit may still have tasks that log: the logger is never destroyed.
struct BackgroundPoolHolder {
  std::unique_ptr<ThreadPool> pool;
};

BackgroundPoolHolder &background_holder() {
  static BackgroundPoolHolder holder;
  return holder;
}

} // namespace

std::atomic<bool> &background_pool_accepting() { return g_background_pool_accepting; }
std::atomic<bool> &app_shutting_down() { return g_app_shutting_down; }
bool has_background_pool() { return background_holder().pool != nullptr; }

std::size_t background_pool_thread_count(std::size_t hardware_threads) {
  return std::max<std::size_t>(2, hardware_threads / 2);
}

void start_background_pool() {
  BackgroundPoolHolder &holder = background_holder();
  g_app_shutting_down = false;
  g_background_pool_accepting = true;
  auto pool = std::make_unique<ThreadPool>(background_pool_thread_count(usable_cpu_count()));
  // The earlier pool is destroyed only after the new one is in place.
  std::unique_ptr<ThreadPool> previous = std::exchange(holder.pool, std::move(pool));
  previous.reset();
}

void run_logged_background_task(const std::function<void()> &task) {
  try {
    task();
  } catch (const std::exception &e) {
    Logger::instance().error("Background task failed: ", e.what());
  } catch (...) {
    Logger::instance().error("Background task failed: unknown exception");
  }
}

bool submit_background_task(std::function<void()> task) {
  BackgroundPoolHolder &holder = background_holder();
  if (g_app_shutting_down || !g_background_pool_accepting || !holder.pool) {
    return false;
  }
  try {
    holder.pool->submit([owned = std::move(task)]() mutable { run_logged_background_task(owned); });
  } catch (...) {
    return false;
  }
  return true;
}

void destroy_background_pool(bool discard_pending) {
  BackgroundPoolHolder &holder = background_holder();
  if (!holder.pool) {
    return;
  }
  holder.pool->shutdown(discard_pending);
  holder.pool.reset();
}

bool SerialLane::submit(const Submit &submit, std::function<void()> task, bool ahead) {
  Entry entry{submit, std::move(task)};
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->running) {
      if (ahead) {
        state_->queue.push_front(std::move(entry));
      } else {
        state_->queue.push_back(std::move(entry));
      }
      return true;
    }
    state_->running = true;
  }
  if (start(state_, std::move(entry))) {
    return true;
  }
  start_next(state_);
  return false;
}

std::size_t SerialLane::pending() const {
  const std::lock_guard lock(state_->mutex);
  return state_->queue.size() + (state_->running ? 1 : 0);
}

// One task handed to a pool: it lets the lane's next task start once it has run, or once the pool
// has dropped it without running it (a pool that stops and discards what waits), so that the lane
// is never left marked running with nothing running.
struct SerialLane::Turn {
  enum Phase { Handing, Handed, Over };

  Turn(std::shared_ptr<State> lane, std::function<void()> work)
      : state(std::move(lane)), task(std::move(work)) {}
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  // The last copy of the task handed over is gone.
  ~Turn() {
    if (phase.exchange(Over) == Handed) {
      start_next(state);
    }
  }

  void run() {
    struct End {
      Turn &turn;
      ~End() {
        if (turn.phase.exchange(Over) != Over) {
          start_next(turn.state);
        }
      }
    } end{*this};
    task();
  }

  std::shared_ptr<State> state;
  std::function<void()> task;
  std::atomic<Phase> phase{Handing};
};

// Hands the entry to its submit function. A submit function that refuses it, by false or by a
// throw, has not run it: the caller goes on with the next.
bool SerialLane::start(const std::shared_ptr<State> &state, Entry entry) noexcept {
  if (!entry.submit) {
    return false;
  }
  std::shared_ptr<Turn> turn;
  bool taken = false;
  try {
    turn = std::make_shared<Turn>(state, std::move(entry.task));
    taken = entry.submit([turn] { turn->run(); });
  } catch (...) {
    taken = false;
  }
  if (!taken) {
    if (turn) {
      turn->phase = Turn::Over;
    }
    return false;
  }
  // Unless it has run already. Should the pool have dropped it meanwhile, `turn` is the last copy
  // and starts the next as it ends here.
  Turn::Phase handing = Turn::Handing;
  turn->phase.compare_exchange_strong(handing, Turn::Handed);
  return true;
}

// Starts the first queued task that its submit function takes, or marks the lane idle.
void SerialLane::start_next(const std::shared_ptr<State> &state) noexcept {
  for (;;) {
    Entry entry;
    {
      const std::lock_guard lock(state->mutex);
      if (state->queue.empty()) {
        state->running = false;
        return;
      }
      entry = std::move(state->queue.front());
      state->queue.pop_front();
    }
    if (start(state, std::move(entry))) {
      return;
    }
  }
}

} // namespace pelmo
