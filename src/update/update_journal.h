#pragma once

// The on-disk journal of an install in progress, and the recovery that finishes an install a
// crash or a kill interrupted. The journal lies in the installation folder beside the backups of
// the files it replaces, and is written (temporary file, fsync, rename, folder fsync) before the
// first file there changes. Its state says what recovery must do: "backup" (nothing replaced
// yet: drop the backups), "replacing" (put every backup back, delete the new files), "complete"
// (every new file is in place: drop the backups). The updater and both programs recover before
// anything else; an install whose owner still runs is left alone.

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

enum class UpdateRecoveryOutcome { nothing, busy, rolled_back, rolled_forward, failed };

struct UpdateRecovery {
  UpdateRecoveryOutcome outcome = UpdateRecoveryOutcome::nothing;
  std::string message; // for the program's log; empty when there was nothing to say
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
