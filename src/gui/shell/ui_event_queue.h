#pragma once

// The main window's queue of posted messages. Any thread may post; the GUI thread drains. The
// queue owns each payload from a successful post until its handler is done with it; a refused
// post destroys the payload at once, so nothing is ever leaked or freed twice.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pelmo {

// The private message numbers stay the system's own constants.
enum class UiMessage : std::uint32_t {
  Command = 0x0111,
  LogLine = 1025,
  FileMetadata = 1034,
  StartUpdateCheck = 1044,
  CheckResult = 1045,
  HotFolderImport = 1046,
  StatusText = 1047,
  HotFolderSourceChange = 1048,
  HotFolderHistory = 1049,
  PreviewBitmap = 1050,
  JobProgress = 1051,
  JobFinished = 1052,
  OpenCaptionMenu = 33388,
};

struct UiPayload {
  virtual ~UiPayload() = default;
};

struct TextPayload final : UiPayload {
  explicit TextPayload(std::string value) : text(std::move(value)) {}
  std::string text;
};

struct UiEvent {
  UiMessage message = UiMessage::Command;
  std::uint64_t param = 0; // the command id for Command
  std::unique_ptr<UiPayload> payload;
};

class UiEventQueue {
public:
  // Queues the event; false once shutdown has begun (the payload is then destroyed here).
  bool post(UiMessage message, std::unique_ptr<UiPayload> payload = nullptr,
            std::uint64_t param = 0);
  bool post_text(UiMessage message, std::string text);

  // From here on every post is refused. Returns false when shutdown had already begun.
  bool begin_shutdown();
  bool shutting_down() const;

  // GUI thread: hands every queued event to `handler` in posting order, including events
  // posted while draining; each payload is destroyed after its handler returns.
  std::size_t drain(const std::function<void(UiEvent &)> &handler);
  // Removes and destroys whatever is still queued; the number removed.
  std::size_t discard_pending();
  std::size_t size() const;

  // Called after each successful post, outside the lock (the toolkit schedules a drain).
  void set_wake(std::function<void()> wake);

private:
  mutable std::mutex mutex_;
  std::deque<UiEvent> events_;
  bool shutting_down_ = false;
  std::function<void()> wake_;
};

} // namespace pelmo
