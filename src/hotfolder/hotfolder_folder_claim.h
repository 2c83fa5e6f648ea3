#pragma once

// One watched folder, one program, whatever its settings folder or user: the program that serves
// a folder holds a kernel lock on the folder itself, which nothing removed from the folder can
// undo. Where the file system cannot lock a folder, the lock is on ".pelmo_hotfolder.lock" inside
// it, and the holder stops serving at the first pass that finds that file gone or replaced. The
// lock file is taken in addition wherever it can be, which keeps out programs that lock only it.
// Who serves, and what each program printed there, is in the records of
// hotfolder_folder_records.h.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"

namespace pelmo {

inline constexpr const char *kHotFolderLockName = ".pelmo_hotfolder.lock";
// The record of the program that served the folder, as programs that lock only the lock file
// keep and read it: {"program", "process_id", "settings_folder"}, the process 0 once it let go.
// This program writes it too when it takes the folder and lets it go, so that such a program
// taking over reads its journal and prints nothing twice.
inline constexpr const char *kHotFolderHolderName = ".pelmo_hotfolder.holder.json";

// Who a serving program is.
struct HotFolderHolder {
  std::string program; // file name of the running program
  std::uint64_t process_id = 0;
  std::string settings_folder;
};

// This program.
HotFolderHolder this_hotfolder_holder();

// Writes the holder record of `folder` as programs that lock only the lock file write it, with
// `holder` (its process 0 once it let go). `unprotected` as write_hotfolder_share says. False
// with the reason.
bool save_hotfolder_holder_record(const std::string &folder, const HotFolderHolder &holder,
                                  std::string &error, bool *unprotected = nullptr);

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
    // changed about the lock, if anything.
    std::string text;
    // serving: the folder was taken by this call (not held by this program before).
    bool taken = false;
  };

  HotFolderClaim() = default;
  HotFolderClaim(const HotFolderClaim &) = delete;
  HotFolderClaim &operator=(const HotFolderClaim &) = delete;
  ~HotFolderClaim() { release(); }

  // Makes sure this program serves `folder`: a claim on it is kept while its lock still holds
  // there; any other claim is given up first. An empty folder gives up the claim.
  Outcome claim(const std::string &folder);
  void release();
  bool serving() const { return folder_lock_.held() || file_lock_.held(); }

private:
  platform::ExclusiveFolderLock folder_lock_;
  platform::ExclusiveFileLock file_lock_;
  std::string folder_;
};

// "pelmo_rip_gui (process 1234, settings folder /home/ann/.config/PELMO_RIP)": the program that
// serves `folder` by the newest record that says it serves; one that has not recorded itself
// yet says so.
std::string describe_hotfolder_holder(const std::string &folder);

} // namespace pelmo
