#pragma once

// One watched folder, one program on this computer, whatever its settings folder or user: the
// program that serves a folder holds a kernel lock on ".pelmo_hotfolder.lock" inside it and
// says who it is in ".pelmo_hotfolder.holder.json" beside it, so that another program can name
// it. The record stays, without a process, once the program lets the folder go, so that the next
// one knows whose kept sources it takes over. Neither file has an image or archive extension,
// so no scan pass takes them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace pelmo {

inline constexpr const char *kHotFolderLockName = ".pelmo_hotfolder.lock";
inline constexpr const char *kHotFolderHolderName = ".pelmo_hotfolder.holder.json";

// What a serving program records about itself.
struct HotFolderHolder {
  std::string program; // file name of the running program
  std::uint64_t process_id = 0;
  std::string settings_folder;
};

// This program's own record.
HotFolderHolder this_hotfolder_holder();

class HotFolderClaim {
public:
  enum class State {
    idle,             // no folder to serve
    serving,          // this program holds the folder
    served_elsewhere, // another program holds it: do not scan
    unlockable,       // no lock can be made (no folder yet, no rights): scan anyway
  };
  struct Outcome {
    State state = State::idle;
    // served_elsewhere: who serves the folder; unlockable: why there is no lock; serving: what
    // could not be read or recorded, if anything.
    std::string text;
    // serving, just taken: the settings folder of the program that served the folder before,
    // when it is not this program's.
    std::string earlier_settings_folder;
  };

  // Without a holder this program records itself (this_hotfolder_holder) once it serves.
  explicit HotFolderClaim(std::optional<HotFolderHolder> self = std::nullopt)
      : self_(std::move(self)) {}
  HotFolderClaim(const HotFolderClaim &) = delete;
  HotFolderClaim &operator=(const HotFolderClaim &) = delete;
  ~HotFolderClaim();

  // Makes sure this program serves `folder`: a claim on it is kept while its lock file still
  // stands there; any other claim is given up first. An empty folder gives up the claim.
  Outcome claim(const std::string &folder);
  // Rewrites this program's record without its process, then lets the lock go. False with the
  // reason when the record could not be rewritten (the lock goes all the same).
  bool release(std::string *error = nullptr);
  bool serving() const { return lock_.held(); }

private:
  std::optional<HotFolderHolder> self_;
  platform::ExclusiveFileLock lock_;
  std::string folder_;
};

// "pelmo_rip_gui (process 1234, settings folder /home/ann/.config/PELMO_RIP)", from the record
// in `folder`; a record that is missing, unreadable or left by an ended program says so.
std::string describe_hotfolder_holder(const std::string &folder);

} // namespace pelmo
