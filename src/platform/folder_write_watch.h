#pragma once

// What the kernel tells a watcher of one folder about writers of its files: a file created or
// modified is open for writing until a write-close follows its last modification. This answers
// for files of every user, where a lease can be asked only by the owner.

#include <string>
#include <unordered_map>

namespace pelmo::platform {

enum class WriteActivity {
  unknown, // no event since the watch began (the file was there before), or events were lost
  writing, // created or modified, and not closed for writing since
  closed   // a write-close, or a whole file moved in, after its last modification
};

class FolderWriteWatch {
public:
  // Starts watching `folder`; valid() is false when the kernel refuses (no inotify, the
  // watch limit reached, not a folder).
  explicit FolderWriteWatch(const std::string &folder);
  FolderWriteWatch(const FolderWriteWatch &) = delete;
  FolderWriteWatch &operator=(const FolderWriteWatch &) = delete;
  ~FolderWriteWatch();

  // False also once the folder itself was removed or moved away.
  bool valid() const { return fd_ >= 0 && watch_ >= 0; }
  const std::string &folder() const { return folder_; }

  // Takes in the events that arrived since the last call, without waiting.
  void drain();
  // What the events taken in so far say of the file `name` directly inside the folder.
  WriteActivity activity(const std::string &name) const;

private:
  void close_watch() noexcept;

  std::string folder_;
  int fd_ = -1;
  int watch_ = -1;
  std::unordered_map<std::string, WriteActivity> files_;
};

} // namespace pelmo::platform
