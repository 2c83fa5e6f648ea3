/*
 * Stores each hot-folder job as a JSON record file in a records folder and, when the job has a
 * watched folder, as a second copy in that folder, and reads such files back into
 * HotFolderJobRecord values. Writing runs through save_hotfolder_job_record, which converts ready
 * files, entry ids and waiting archives to JSON; reading runs through parse_record, which rebuilds
 * them and skips malformed parts. Record names carry a zero-padded timestamp, so a plain sort of
 * the names gives creation order. Removal, entry release and start-up settlement act on the record
 * and on its ".done" marker, which sits beside it.
 */
#include "hotfolder/hotfolder_job_records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/json_text.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/state_files.h"
#include "platform/file_system.h"
#include "platform/owned_file.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Record names start with this prefix and end with this suffix; the marker appends kDoneSuffix to
// the whole record name, so a marker never matches the record-name test.
constexpr const char *kRecordPrefix = "job-";
constexpr const char *kRecordSuffix = ".json";
constexpr const char *kDoneSuffix = ".done";

json ready_file_to_json(const HotFolderReadyFile &f) {
  json out = json::object();
  // Stored as a word; the reader turns any other word, or a missing one, back into image_file.
  out["kind"] = f.kind == SourceKind::zip_archive ? "zip_archive" : "image_file";
  out["path"] = json_safe_text(f.path);
  out["normalized_path"] = json_safe_text(f.normalized_path);
  out["size_bytes"] = f.size_bytes;
  out["last_write_unix_seconds"] = f.last_write_unix_seconds;
  out["fingerprint"] = json_safe_text(f.fingerprint);
  out["content_signature"] = json_safe_text(f.content_signature);
  if (f.folder) {
    put_printed_folder(*f.folder, out);
  }
  return out;
}

bool ready_file_from_json(const json &value, HotFolderReadyFile &f) {
  if (!value.is_object()) {
    return false;
  }
  std::string kind;
  json_take_string(value, "kind", kind);
  f.kind = kind == "zip_archive" ? SourceKind::zip_archive : SourceKind::image_file;
  json_take_string(value, "path", f.path);
  json_take_string(value, "normalized_path", f.normalized_path);
  json_take_uint64(value, "size_bytes", f.size_bytes);
  json_take_int64(value, "last_write_unix_seconds", f.last_write_unix_seconds);
  json_take_string(value, "fingerprint", f.fingerprint);
  json_take_string(value, "content_signature", f.content_signature);
  f.folder = take_printed_folder(value);
  // A ready file is accepted only with a normalized path; the caller drops those rejected here
  // instead of failing the whole record.
  return !f.normalized_path.empty();
}

json strings_to_json(const std::vector<std::string> &texts) {
  json list = json::array();
  for (const std::string &text : texts) {
    list.push_back(json_safe_text(text));
  }
  return list;
}

// A missing key or a non-array gives an empty list, and non-string items are skipped, so a damaged
// list shrinks rather than failing the parse.
std::vector<std::string> strings_from_json(const json &doc, const char *key) {
  std::vector<std::string> out;
  const auto list = doc.find(key);
  if (list == doc.end() || !list->is_array()) {
    return out;
  }
  for (const json &item : *list) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    }
  }
  return out;
}

bool parse_record(const json &doc, HotFolderJobRecord &record) {
  if (!doc.is_object()) {
    return false;
  }
  json_take_uint64(doc, "job_id", record.job_id);
  json_take_string(doc, "watched_folder", record.watched_folder);
  record.outputs = strings_from_json(doc, "outputs");
  record.entry_ids = strings_from_json(doc, "entry_ids");
  if (const auto sources = doc.find("sources"); sources != doc.end() && sources->is_array()) {
    for (const json &item : *sources) {
      HotFolderReadyFile source;
      if (ready_file_from_json(item, source)) {
        record.sources.push_back(std::move(source));
      }
    }
  }
  if (const auto waiting = doc.find("waiting_archives");
      waiting != doc.end() && waiting->is_array()) {
    for (const json &item : *waiting) {
      HotFolderJobRecord::WaitingArchive archive;
      std::string key;
      // A waiting archive needs a non-empty key and a readable source or it is skipped; when two
      // entries share a key, the later one replaces the earlier.
      if (!item.is_object() || !json_take_string(item, "key", key) || key.empty()) {
        continue;
      }
      if (const auto source = item.find("source");
          source == item.end() || !ready_file_from_json(*source, archive.source)) {
        continue;
      }
      archive.entry_ids = strings_from_json(item, "entry_ids");
      record.waiting_archives[key] = std::move(archive);
    }
  }
  // A record with no outputs counts as no record, so readers report it as unreadable.
  return !record.outputs.empty();
}

bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string hotfolder_job_records_folder() { return hotfolder_file_path("hotfolder_jobs"); }

std::string hotfolder_job_records_folder_in(const std::string &settings_folder) {
  return (std::filesystem::path(settings_folder) / "hotfolder_jobs").string();
}

std::string new_hotfolder_job_record_path(const std::string &folder) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  char stamp[32];
  // Zero-padding to 20 digits keeps names of equal length, so text order matches time order:
  // 1234567890123456789 ns becomes "01234567890123456789".
  std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(ns));
  const std::string name =
      std::string(kRecordPrefix) + stamp + "-" + make_temp_token() + kRecordSuffix;
  return (std::filesystem::path(folder) / name).string();
}

std::string hotfolder_job_done_marker(const std::string &record_path) {
  return record_path + kDoneSuffix;
}

// The record path is read only here, from the copy in the watched folder; a record in the records
// folder takes its path from the file it was read from.
bool hotfolder_job_record_from_json(const nlohmann::json &doc, HotFolderJobRecord &record) {
  if (!parse_record(doc, record)) {
    return false;
  }
  json_take_string(doc, "record_path", record.path);
  return true;
}

std::string hotfolder_job_share_path(const std::string &watched_folder,
                                     const std::string &record_path) {
  // The copy's name is derived from the current user's id and the record's file name, so each
  // user's copies of equally named records stay apart.
  return hotfolder_job_share_path_of(watched_folder, platform::current_user_id(),
                                     std::filesystem::path(record_path).filename().string());
}

bool save_hotfolder_job_record(const HotFolderJobRecord &record, std::string *error) {
  json doc = json::object();
  doc["job_id"] = record.job_id;
  if (!record.watched_folder.empty()) {
    doc["watched_folder"] = json_safe_text(record.watched_folder);
  }
  doc["outputs"] = strings_to_json(record.outputs);
  doc["entry_ids"] = strings_to_json(record.entry_ids);
  json sources = json::array();
  for (const HotFolderReadyFile &source : record.sources) {
    sources.push_back(ready_file_to_json(source));
  }
  doc["sources"] = std::move(sources);
  json waiting = json::array();
  for (const auto &[key, archive] : record.waiting_archives) {
    json item = json::object();
    item["key"] = json_safe_text(key);
    item["source"] = ready_file_to_json(archive.source);
    item["entry_ids"] = strings_to_json(archive.entry_ids);
    waiting.push_back(std::move(item));
  }
  doc["waiting_archives"] = std::move(waiting);
  try {
    // The record is written before the copy; if this write fails, no copy is attempted.
    if (!save_json_file(record.path, doc, 2, error, kHotFolderJobRecordMaxBytes)) {
      return false;
    }
    if (record.watched_folder.empty()) {
      return true;
    }
    // The copy after the record: a copy never names a job its program does not know of.
    doc["record_path"] = json_safe_text(record.path);
    const std::string share = hotfolder_job_share_path(record.watched_folder, record.path);
    std::string share_error;
    // A few tries: a clean-up of the folder's hidden files may take the temporary file away
    // between its write and its rename.
    bool shared = false;
    // The strict error handler throws on text that is not valid UTF-8; the catch below turns that
    // into a false return with the message.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    // An oversized copy is not tried at all: the loop condition fails at once, shared stays false
    // and this message is reported.
    if (text.size() > kHotFolderJobRecordMaxBytes) {
      share_error = "it would exceed " + std::to_string(kHotFolderJobRecordMaxBytes) + " bytes";
    }
    // At most three tries, ending at the first success.
    for (int attempt = 0; attempt < 3 && !shared && text.size() <= kHotFolderJobRecordMaxBytes;
         ++attempt) {
      shared = write_hotfolder_share(share, text, share_error);
    }
    if (!shared) {
      if (error != nullptr) {
        *error = "cannot put a copy of the job record in the watched folder: " + share_error;
      }
      return false;
    }
    return true;
  } catch (const std::exception &e) {
    if (error != nullptr) {
      *error = e.what();
    }
    return false;
  }
}

std::vector<HotFolderJobRecord> load_hotfolder_job_records(const std::string &folder,
                                                           std::vector<std::string> *unreadable) {
  std::error_code ec;
  // Temporary-file clean-up runs only here, for this program's own folder;
  // read_hotfolder_job_records leaves another program's folder untouched.
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    remove_orphaned_temp_files(folder, atomic_temp_writer_pid);
  }
  return read_hotfolder_job_records(folder, unreadable);
}

std::vector<HotFolderJobRecord> read_hotfolder_job_records(const std::string &folder,
                                                           std::vector<std::string> *unreadable) {
  std::vector<HotFolderJobRecord> records;
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    return records;
  }
  std::vector<std::string> names;
  // Listing ends at the first error; records found until then are still read.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (is_hotfolder_job_record_name(it->path().filename().string())) {
      names.push_back(it->path().string());
    }
  }
  // Names begin with the padded timestamp, so this sort puts the oldest record first.
  std::sort(names.begin(), names.end());
  for (const std::string &path : names) {
    HotFolderJobRecord record;
    record.path = path;
    json doc;
    std::string error;
    if (!load_json_file(path, kHotFolderJobRecordMaxBytes, doc, &error) ||
        !parse_record(doc, record)) {
      if (unreadable != nullptr) {
        // A file that loads but is no record has no error text, and only its path is reported.
        unreadable->push_back(path + (error.empty() ? std::string() : ": " + error));
      }
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool is_hotfolder_job_record_name(const std::string &name) {
  // rfind from position 0 tests only for a leading prefix.
  return name.rfind(kRecordPrefix, 0) == 0 && ends_with(name, kRecordSuffix);
}

bool hotfolder_job_record_from_text(const std::string &text, const std::string &path,
                                    HotFolderJobRecord &record) {
  // Cleared first because parse_record appends to sources and adds to waiting_archives instead of
  // replacing them.
  record = HotFolderJobRecord{};
  record.path = path;
  json doc;
  return parse_json_text(text, doc) && parse_record(doc, record);
}

bool remove_hotfolder_job_record(const HotFolderJobRecord &record) {
  std::error_code ec;
  bool share_gone = true;
  // The copy first: a copy without its record could stand for a job that no longer is.
  if (!record.watched_folder.empty()) {
    // Only while it is this user's: anyone may have put a file under that name.
    const int error = platform::remove_owned_file(
        hotfolder_job_share_path(record.watched_folder, record.path), platform::current_user_id());
    // EPERM: the name is another user's now, and the copy is gone all the same.
    share_gone = error == 0 || error == EPERM || platform::is_not_found_error(error);
  }
  // The marker next: a record without its marker is settled by looking at the outputs.
  std::filesystem::remove(hotfolder_job_done_marker(record.path), ec);
  // Removing a file that does not exist leaves ec clear, so an absent marker or record counts as
  // gone.
  const bool marker_gone = !ec;
  std::filesystem::remove(record.path, ec);
  // True only when the copy, the marker and the record all are gone; a failure at one step still
  // lets the later removals run.
  return share_gone && marker_gone && !ec;
}

bool release_hotfolder_job_entries(HotFolderJobRecord &record,
                                   const std::vector<std::string> &removed) {
  bool changed = false;
  // Example: an archive waiting on {a, b} with removed {a} keeps {b}; with removed {a, b} its list
  // empties, its source joins sources and the archive is erased.
  for (auto it = record.waiting_archives.begin(); it != record.waiting_archives.end();) {
    std::vector<std::string> &ids = it->second.entry_ids;
    const std::size_t before = ids.size();
    std::erase_if(ids, [&](const std::string &id) {
      return std::find(removed.begin(), removed.end(), id) != removed.end();
    });
    changed = changed || ids.size() != before;
    if (ids.empty()) {
      record.sources.push_back(it->second.source);
      it = record.waiting_archives.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

HotFolderJobSettlement
settle_hotfolder_job_record(const HotFolderJobRecord &record,
                            const std::function<bool(const std::string &)> &is_file) {
  HotFolderJobSettlement settlement;
  // The marker settles the record as finished even when none of its outputs can still be found.
  if (is_file(hotfolder_job_done_marker(record.path))) {
    // Device files taken away since (a printer's spooler may move them) were still made.
    settlement.finished = true;
    return settlement;
  }
  for (const std::string &output : record.outputs) {
    if (is_file(output)) {
      settlement.partial_outputs.push_back(output);
    }
  }
  // Finished only when every output is present; with 3 outputs and 2 present, the result is
  // unfinished and lists those 2 for removal.
  if (!record.outputs.empty() && settlement.partial_outputs.size() == record.outputs.size()) {
    settlement.finished = true;
    settlement.partial_outputs.clear();
  }
  return settlement;
}

} // namespace pelmo
