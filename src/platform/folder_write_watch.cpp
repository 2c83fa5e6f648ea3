/*
 * Keeps a record of which files in one folder are being written, using a non-blocking inotify
 * watch. The constructor opens the watch, and drain reads every pending event record into a map
 * from file name to WriteActivity. activity only looks in that map, so callers drain first and ask
 * afterwards. When the folder goes away or the watch is dropped, the map is cleared and the
 * descriptor closed, and from then on valid() is false.
 */
#include "platform/folder_write_watch.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace pelmo::platform {

namespace {

// IN_ONLYDIR makes adding the watch fail on anything but a folder. IN_CLOSE_WRITE fires only when
// a descriptor opened for writing is closed.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                         IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

} // namespace

FolderWriteWatch::FolderWriteWatch(const std::string &folder) : folder_(folder) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    return;
  }
  watch_ = ::inotify_add_watch(fd_, folder.c_str(), kWatchedEvents);
  if (watch_ < 0) {
    close_watch();
  }
}

FolderWriteWatch::~FolderWriteWatch() { close_watch(); }

void FolderWriteWatch::close_watch() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  watch_ = -1;
}

void FolderWriteWatch::drain() {
  if (!valid()) {
    return;
  }
  // Aligned so the buffer can hold whole inotify_event records, each a header followed by `len`
  // bytes of name.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return; // EAGAIN: nothing more for now
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      const char *name = buffer + at + sizeof event;
      // The position moves past the header and name before any continue, so the next pass starts
      // at the next record.
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: nothing is known of any file from here on.
        files_.clear();
        continue;
      }
      // IN_IGNORED arrives when the kernel drops the watch, for example after the folder is
      // removed or unmounted.
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        files_.clear();
        close_watch();
        return;
      }
      // Events about the watched folder itself carry no name.
      if (event.len == 0) {
        continue;
      }
      // The name is padded with nulls up to `len`, so strnlen trims it.
      const std::string file(name, ::strnlen(name, event.len));
      if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        files_.erase(file);
      } else if ((event.mask & (IN_CREATE | IN_MODIFY)) != 0) {
        // A modification after a close turns the file back to writing.
        files_[file] = WriteActivity::writing;
      } else if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        files_[file] = WriteActivity::closed;
      }
    }
  }
}

WriteActivity FolderWriteWatch::activity(const std::string &name) const {
  const auto it = files_.find(name);
  return it == files_.end() ? WriteActivity::unknown : it->second;
}

} // namespace pelmo::platform
