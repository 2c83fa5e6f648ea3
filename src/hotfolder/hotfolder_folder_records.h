#pragma once

// What the programs that served a watched folder leave in it for the one that takes it over next,
// whatever that one's user or the rights on their settings folders. Each program (its user and
// settings folder) keeps ".pelmo_hotfolder.writer.<user>.<id>.json" there: who it is, whether and
// since when it serves the folder, and the sources it printed itself and kept there that are
// still there; and, for each of its hot folder jobs in flight,
// ".pelmo_hotfolder.job.<user>.<record name>", a copy of the job's record. Every file is its
// writer's own. None has an image or archive extension, so no scan pass takes them.
//
// A file is believed only when its writer can be trusted: its owner is the user its name gives,
// nobody else may write it and it has no other name (a file of that user linked in from
// elsewhere). That holds in a folder without the sticky bit as well, since no other user can make
// a file that user's. A record of another user is believed but said with a warning, and only
// while it stands: a taker keeps no copy of that word, and a program's record lists only what it
// printed itself, so that no word spreads beyond its writer or outlives its record.
// Where the file system keeps no modes or owners (FAT), only this user's records are believed.
//
// Nothing in the folder is changed through a name another user could have put there: a file is
// given its mode while it is still the writer's open temporary, and a file is removed only while
// it is its remover's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/durable_file.h"

#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/hotfolder_state.h"

namespace pelmo {

// What tells one version of a file from another without reading it: a file written again,
// replaced, given other rights or another name is another version.
struct HotFolderFileVersion {
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  unsigned owner = 0;
  unsigned mode = 0;
  unsigned long long links = 0;

  bool operator==(const HotFolderFileVersion &) const = default;
};
// The version of the file at `path` as it stands now (not following a link); none when nothing
// readable stands there.
std::optional<HotFolderFileVersion> hotfolder_file_version(const std::string &path);

struct HotFolderWriterRecord {
  std::string path; // the record's own file; not stored in it
  unsigned user = 0;
  HotFolderFileVersion version; // of the file read; not stored in it
  std::string program;
  std::uint64_t process_id = 0; // 0 while the program does not serve the folder
  std::string host;
  std::string settings_folder;
  std::int64_t claimed_unix_ns = 0; // when it last took the folder
  // The folder it lies in as its program saw it, which its sources were printed in: kept once
  // for them all. Entries read take it where they keep none of their own.
  std::optional<PrintedFolder> folder;
  ProcessedSourceList printed; // the sources of this folder it printed and kept
};

// Largest record the reader takes and the writer writes: about 100,000 sources kept in one
// folder. A larger record is not read, and said so.
inline constexpr std::uint64_t kHotFolderWriterRecordMaxBytes = std::uint64_t{16} << 20;

// The record of the program of `user` and `settings_folder` in `folder`.
std::string hotfolder_writer_record_path(const std::string &folder, unsigned user,
                                         const std::string &settings_folder);
// The copy of `user`'s job record named `record_name` in `folder`.
std::string hotfolder_job_share_path_of(const std::string &folder, unsigned user,
                                        const std::string &record_name);

// Test seams of the writes into the watched folder: the atomic write's own, and the mode change
// of the open temporary (fchmod when empty).
struct HotFolderShareWriteSeams {
  AtomicWriteFaultHook fault;
  std::function<int(int fd, unsigned mode)> set_mode;
};
void set_hotfolder_share_write_seams(HotFolderShareWriteSeams seams);

// Writes `text` to `path` in the watched folder, readable by all and written by its owner alone:
// the temporary gets its mode before it is renamed into place. `unprotected` is set when the file
// system keeps no modes (the file is written all the same). False with the reason.
bool write_hotfolder_share(const std::string &path, std::string_view text, std::string &error,
                           bool *unprotected = nullptr);
// Writes record.path so; a record larger than `max_bytes` is not written.
bool save_hotfolder_writer_record(const HotFolderWriterRecord &record, std::string &error,
                                  bool *unprotected = nullptr,
                                  std::uint64_t max_bytes = kHotFolderWriterRecordMaxBytes);

// The copy of a job record: the record as its program keeps it (its path there), and the copy's.
struct HotFolderJobShare {
  std::string path;
  unsigned user = 0; // its writer's
  HotFolderFileVersion version;
  HotFolderJobRecord record;
};

struct HotFolderFolderRecords {
  std::vector<HotFolderWriterRecord> writers; // newest claim first
  // Records of programs that are not believed: good for naming who serves, never for skipping.
  std::vector<HotFolderWriterRecord> unbelieved_writers;
  std::vector<HotFolderJobShare> jobs;
  std::vector<std::string> refused;    // "<path>: <why it is not believed>"
  std::vector<std::string> unreadable; // "<path>: <error>"
  std::vector<std::string> too_large;  // paths of records larger than the reader takes
};
struct HotFolderRecordReading {
  std::uint64_t writer_max_bytes = kHotFolderWriterRecordMaxBytes;
  // The folder's file system keeps no modes or owners: only this user's records are believed,
  // whatever modes they show.
  bool unprotected = false;
};
// Every record in `folder` (none when it cannot be listed: `error` says why).
HotFolderFolderRecords read_hotfolder_folder_records(const std::string &folder,
                                                     std::string *error = nullptr,
                                                     const HotFolderRecordReading &reading = {});
// The record or job copy at `path` in `folder` alone, read as the above reads each one.
HotFolderFolderRecords read_hotfolder_record(const std::string &folder, const std::string &path,
                                             const HotFolderRecordReading &reading = {});

// What the settings folder of another program holds for a taker: its journal and its job
// records, each with the version (and so the owner) of the very file read, all of them read
// through the folder held open once. A link on the folder's path swapped while they are read
// cannot mix one folder's files with another's, nor pass one file's owner off as another's.
struct HotFolderSettingsFolderFiles {
  // The folder is one of `own_folders` (this program's own), whatever name led to it: nothing
  // of it is read.
  bool own = false;
  std::string error; // why the journal cannot be read; a missing folder or journal is no error
  std::optional<HotFolderFileVersion> journal_version; // none when there is no journal
  ProcessedSourceList journal;
  std::vector<HotFolderJobShare> jobs;      // path: the record's; user: its file's owner
  std::vector<std::string> unreadable_jobs; // "<path>: <error>"
};
HotFolderSettingsFolderFiles
read_hotfolder_settings_folder(const std::string &settings_folder,
                               const std::vector<std::string> &own_folders, bool with_jobs);

// Who each writer record in `folder` says it is, without the sources it lists (`printed` stays
// empty) and believed or not: for naming the program that serves. A record is parsed again only
// once its size, time or file changed, so a program that waits for the folder reads little.
std::vector<HotFolderWriterRecord> read_hotfolder_writer_heads(const std::string &folder);

// The file at `path` in `folder` as written by `named_user`: true when it is believed, else false
// with why in `why` (empty when it could not be read at all, then in `error`). `missing` tells a
// file that is not there.
bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path,
                                 unsigned named_user, std::uint64_t max_bytes, std::string &text,
                                 std::string &why, std::string &error, bool &missing);
// The same for a file that names no user: its owner's (in `owner`), who must still be trusted.
bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path,
                                 std::uint64_t max_bytes, std::string &text, std::string &why,
                                 std::string &error, bool &missing, unsigned *owner = nullptr);

} // namespace pelmo
