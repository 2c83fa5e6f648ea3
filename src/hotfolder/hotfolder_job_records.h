#pragma once

// Records of hot-folder jobs in flight (the folder "hotfolder_jobs" beside settings.json). A job
// that will finalise hot-folder sources gets a record before its thread starts: the device files
// it puts in place and the sources its success finalises. Once its last device file is in place
// the job thread adds a marker beside the record; the record goes once the sources are
// finalised. A record found at start-up is what a crash or a close left between the device
// files and the journal: settled then, so that a source is neither printed twice nor lost.
// A copy of the record stands in the watched folder for as long as the record does, so that a
// program that takes the folder over learns of the job whatever its user or the rights on this
// program's settings folder (see hotfolder_folder_records.h).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hotfolder_records.h"

namespace pelmo {

struct HotFolderJobRecord {
  std::string path; // the record's own file; not stored in it
  // The folder the sources come from, where the record's copy stands; none: no copy.
  std::string watched_folder;
  std::uint64_t job_id = 0;
  std::vector<std::string> outputs;
  // The list entries the job's success takes off the list.
  std::vector<std::string> entry_ids;
  // Finalised by the job's success as the list stands now.
  std::vector<HotFolderReadyFile> sources;
  // Archives the job touches whose other entries are still listed: key -> source and the ids
  // of those entries. An archive whose list empties becomes one of `sources`.
  struct WaitingArchive {
    HotFolderReadyFile source;
    std::vector<std::string> entry_ids;
  };
  std::map<std::string, WaitingArchive> waiting_archives;

  bool needed() const { return !sources.empty() || !waiting_archives.empty(); }
};

// Largest record the reader takes and the writer writes.
inline constexpr std::uint64_t kHotFolderJobRecordMaxBytes = std::uint64_t{16} << 20;

std::string hotfolder_job_records_folder();
// The records folder in the settings folder `settings_folder`, another program's maybe.
std::string hotfolder_job_records_folder_in(const std::string &settings_folder);
// A new record path in `folder` ("job-<token>.json"), unique for this process.
std::string new_hotfolder_job_record_path(const std::string &folder);
// The marker the job thread writes once all of the job's device files are in place.
std::string hotfolder_job_done_marker(const std::string &record_path);

bool save_hotfolder_job_record(const HotFolderJobRecord &record, std::string *error = nullptr);
// Every record of `folder`, oldest name first, after removing the temporary files of killed
// writers. A record that cannot be read is reported in `unreadable` and left in place.
std::vector<HotFolderJobRecord> load_hotfolder_job_records(const std::string &folder,
                                                           std::vector<std::string> *unreadable);
// The same records, read only: for a folder that belongs to another program.
std::vector<HotFolderJobRecord> read_hotfolder_job_records(const std::string &folder,
                                                           std::vector<std::string> *unreadable);
// Whether `name` is that of a record in a records folder.
bool is_hotfolder_job_record_name(const std::string &name);
// The record at `path` from its file's text; false for what is no record.
bool hotfolder_job_record_from_text(const std::string &text, const std::string &path,
                                    HotFolderJobRecord &record);
// Removes the record, its marker and its copy in the watched folder; true when none is left.
bool remove_hotfolder_job_record(const HotFolderJobRecord &record);
// The copy in `watched_folder` of this user's record at `record_path`.
std::string hotfolder_job_share_path(const std::string &watched_folder,
                                     const std::string &record_path);
// A record from its JSON; false for what is no record. A copy keeps the record's path.
bool hotfolder_job_record_from_json(const nlohmann::json &doc, HotFolderJobRecord &record);
// Drops `removed` entry ids from the waiting archives; an archive left with no entries moves
// into `sources`. True when the record changed.
bool release_hotfolder_job_entries(HotFolderJobRecord &record,
                                   const std::vector<std::string> &removed);

// What a record found at start-up means.
struct HotFolderJobSettlement {
  // All device files are in place: the sources are finalised as after a success.
  bool finished = false;
  // Not finished: the device files it did put in place, removed as a failed job's are.
  std::vector<std::string> partial_outputs;
};
// `is_file` tells whether a path names a regular file now.
HotFolderJobSettlement
settle_hotfolder_job_record(const HotFolderJobRecord &record,
                            const std::function<bool(const std::string &)> &is_file);

} // namespace pelmo
