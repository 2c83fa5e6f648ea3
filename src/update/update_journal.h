#pragma once

// The on-disk journal of an install in progress, and the recovery that finishes an install a
// crash or a kill interrupted. The journal lies in the installation folder beside the backups of
// the files it replaces, and is written (temporary file, fsync, rename, folder fsync) before the
// first file there changes. Its state says what recovery must do: "backup" (nothing replaced
// yet: drop the backups), "replacing" (put every backup back, delete the new files), "complete"
// (every new file is in place: drop the backups). The updater and both programs recover before
// anything else; an install whose owner still runs is left alone. A journal that cannot be used
// (unreadable, or a rollback whose backups are gone) is set aside under a dated name with its
// backups and never blocks: the next update installs every file of its release anyway.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

class FileOps;

inline constexpr const char *kUpdateJournalName = "pelmo_update_journal.json";
inline constexpr const char *kUpdateBackupFolderName = "pelmo_update_backup";
inline constexpr const char *kUpdateTempMarker = ".pelmo_update_tmp_";

enum class UpdateJournalState { backup, replacing, complete };

struct UpdateJournalFile {
  std::string path;     // relative to the installation folder, '/'-separated
  bool existed = false; // a backup of it lies under the same path in the backup folder
  unsigned mode = 0644; // permission bits it had
};

struct UpdateJournal {
  UpdateJournalState state = UpdateJournalState::backup;
  std::uint64_t owner_pid = 0;
  std::uint64_t owner_start = 0; // the owner's start time, so a reused id does not count
  std::vector<UpdateJournalFile> files;
};

std::string update_journal_path(const std::string &install_folder);
std::string update_backup_folder(const std::string &install_folder);
// "pelmo_update_journal.unusable-<YYYYMMDD-HHMMSS>.json" and "pelmo_update_backup.unusable-<...>"
// for a UTC time stamp; `number` above 1 is appended to the stamp ("-2") when a name is taken.
std::string set_aside_journal_name(const std::string &stamp, int number = 1);
std::string set_aside_backup_name(const std::string &stamp, int number = 1);

// "<target>.pelmo_update_tmp_<pid>_<ticks>_<attempt>_<index>" in the target's own folder.
std::string make_update_temp_name(const std::string &target, int attempt, int index);
// The writer's process id in such a name, or none for any other name.
std::optional<unsigned long long> update_temp_writer_pid(std::string_view file_name);

// A journal owned by this process, in state "backup".
UpdateJournal new_update_journal();
bool save_update_journal(const std::string &install_folder, const UpdateJournal &journal,
                         FileOps &ops, std::string *error = nullptr);
bool load_update_journal(const std::string &install_folder, UpdateJournal &journal,
                         std::string *error = nullptr, bool *missing = nullptr);
// Ends an install that is complete or undone: the backups, then the journal.
bool close_update_journal(const std::string &install_folder, FileOps &ops,
                          std::string *error = nullptr);

enum class UpdateRecoveryOutcome { nothing, busy, rolled_back, rolled_forward, failed, set_aside };

struct UpdateRecovery {
  UpdateRecoveryOutcome outcome = UpdateRecoveryOutcome::nothing;
  std::string message;    // for the program's log; empty when there was nothing to say
  bool left_over = false; // something that should have gone could not be removed (a warning)
};

// Finishes an interrupted install in `install_folder` and removes the temporaries that dead
// writers left there. Writes the trace event "update_recovery" when it acted.
UpdateRecovery recover_interrupted_update(const std::string &install_folder,
                                          FileOps *ops = nullptr);
// The same for the folder of the running program.
UpdateRecovery recover_own_installation();
// One log line for what a recovery did (none when it had nothing to say).
void log_update_recovery(const UpdateRecovery &recovery);

} // namespace pelmo
