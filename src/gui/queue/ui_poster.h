#pragma once

// Posting to the GUI thread from any thread: nothing is posted once the program is shutting
// down, and a refused payload is destroyed by the queue.

#include <atomic>
#include <memory>
#include <string>

#include "gui/shell/ui_event_queue.h"

namespace pelmo {

struct UiPoster {
  UiEventQueue *events = nullptr;
  const std::atomic<bool> *shutting_down = nullptr;

  bool closing() const { return shutting_down != nullptr && shutting_down->load(); }
  bool log(const std::string &line) const {
    return events != nullptr && !closing() && events->post_text(UiMessage::LogLine, line);
  }
  bool post(UiMessage message, std::unique_ptr<UiPayload> payload) const {
    return events != nullptr && !closing() && events->post(message, std::move(payload));
  }
};

} // namespace pelmo
