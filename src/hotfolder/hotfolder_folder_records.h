#pragma once

// What the programs that served a watched folder leave in it for the one that takes it over next,
// whatever that one's user or the rights on their settings folders. Each program (its user and
// settings folder) keeps ".pelmo_hotfolder.writer.<user>.<id>.json" there: who it is, whether and
// since when it serves the folder, and the sources it printed and kept there; and, for each of
// its hot folder jobs in flight, ".pelmo_hotfolder.job.<user>.<record name>", a copy of the job's
// record. Every file is its writer's own, since a folder with the sticky bit lets nobody replace
// another user's file. None has an image or archive extension, so no scan pass takes them.
//
// A file is believed only when its writer can be trusted: its owner is the user its name gives,
// nobody else may write it, and either it is this user's or the administrator's, or the folder
// lets no other user replace it (the sticky bit, or no write for group and others).

#include <cstdint>
#include <string>
#include <vector>

#include "hotfolder/hotfolder_job_records.h"
#include "hotfolder/hotfolder_state.h"

namespace pelmo {

struct HotFolderWriterRecord {
  std::string path; // the record's own file; not stored in it
  unsigned user = 0;
  std::string program;
  std::uint64_t process_id = 0; // 0 while the program does not serve the folder
  std::string host;
  std::string settings_folder;
  std::int64_t claimed_unix_ns = 0; // when it last took the folder
  ProcessedSourceList printed;      // the sources of this folder it printed and kept
};

// Largest record the reader takes and the writer writes: the journal's own bound.
inline constexpr std::uint64_t kHotFolderWriterRecordMaxBytes = kHotFolderStateMaxBytes;

// The record of the program of `user` and `settings_folder` in `folder`.
std::string hotfolder_writer_record_path(const std::string &folder, unsigned user,
                                         const std::string &settings_folder);
// The copy of `user`'s job record named `record_name` in `folder`.
std::string hotfolder_job_share_path_of(const std::string &folder, unsigned user,
                                        const std::string &record_name);
// Writes record.path, readable by all and written by its owner alone.
bool save_hotfolder_writer_record(const HotFolderWriterRecord &record, std::string &error);
// Makes a file this program wrote in the watched folder readable by all and writable by nobody
// else, as a reader requires; false with the reason.
bool make_hotfolder_share_readable(const std::string &path, std::string &error);

// The copy of a job record: the record as its program keeps it (its path there), and the copy's.
struct HotFolderJobShare {
  std::string path;
  HotFolderJobRecord record;
};

struct HotFolderFolderRecords {
  std::vector<HotFolderWriterRecord> writers; // newest claim first
  // Records of programs that are not believed: good for naming who serves, never for skipping.
  std::vector<HotFolderWriterRecord> unbelieved_writers;
  std::vector<HotFolderJobShare> jobs;
  std::vector<std::string> refused;    // "<path>: <why it is not believed>"
  std::vector<std::string> unreadable; // "<path>: <error>"
};
// Every record in `folder` (none when it cannot be listed: `error` says why).
HotFolderFolderRecords read_hotfolder_folder_records(const std::string &folder,
                                                     std::string *error = nullptr);

// The file at `path` in `folder` as written by `named_user`: true when it is believed, else false
// with why in `why` (empty when it could not be read at all, then in `error`). `missing` tells a
// file that is not there.
bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path,
                                 unsigned named_user, std::uint64_t max_bytes, std::string &text,
                                 std::string &why, std::string &error, bool &missing);
// The same for a file that names no user: its owner's, who must still be trusted.
bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path,
                                 std::uint64_t max_bytes, std::string &text, std::string &why,
                                 std::string &error, bool &missing);

} // namespace pelmo
