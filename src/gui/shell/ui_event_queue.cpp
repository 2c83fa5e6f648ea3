/*
 * Implements the locked message queue: post appends under the mutex and then calls the wake hook,
 * drain pops one event at a time so handlers run unlocked and may post more, and begin_shutdown
 * latches the refusal of every later post.
 */
#include "gui/shell/ui_event_queue.h"

namespace pelmo {

bool UiEventQueue::post(UiMessage message, std::unique_ptr<UiPayload> payload,
                        std::uint64_t param) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) {
      return false; // `payload` is destroyed by the caller's frame
    }
    events_.push_back(UiEvent{message, param, std::move(payload)});
    // Copied under the lock so a concurrent set_wake cannot swap it mid-call, then called
    // unlocked, since a wake that posts would otherwise relock this non-recursive mutex.
    wake = wake_;
  }
  if (wake) {
    wake();
  }
  return true;
}

bool UiEventQueue::post_text(UiMessage message, std::string text) {
  return post(message, std::make_unique<TextPayload>(std::move(text)));
}

bool UiEventQueue::begin_shutdown() {
  std::lock_guard lock(mutex_);
  const bool first = !shutting_down_;
  shutting_down_ = true;
  return first;
}

bool UiEventQueue::shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

std::size_t UiEventQueue::drain(const std::function<void(UiEvent &)> &handler) {
  std::size_t handled = 0;
  for (;;) {
    UiEvent event;
    {
      std::lock_guard lock(mutex_);
      if (events_.empty()) {
        return handled;
      }
      event = std::move(events_.front());
      events_.pop_front();
    }
    handler(event);
    ++handled;
  }
}

std::size_t UiEventQueue::discard_pending() {
  std::deque<UiEvent> pending;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out lets the payloads be destroyed when `pending` leaves scope, after the
    // lock is released.
    pending.swap(events_);
  }
  return pending.size();
}

std::size_t UiEventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void UiEventQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

} // namespace pelmo
