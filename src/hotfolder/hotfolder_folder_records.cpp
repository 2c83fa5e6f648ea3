/*
 * Reads and writes the per-user records that programs leave in a watched folder or a settings
 * folder. For each file it decides, from owner, mode and link count, whether the file can be
 * believed. Writer records and job copies carry a prefix, then the user id, then more. read_record
 * checks that the file's owner matches that user before parsing. A streaming SAX reader parses
 * writer records without building a document. read_hotfolder_writer_heads caches parsed heads per
 * folder by file version, so repeated polling parses only files that changed. A write goes to a
 * temp file set to mode 0644, which is committed and renamed into place; its seams are swapped
 * under a mutex.
 */
#include "hotfolder/hotfolder_folder_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/json_text.h"
#include "hotfolder/state_files.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/owned_file.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Writer record names end in ".json"; a job copy name may have any ending after the user.
constexpr const char *kWriterPrefix = ".pelmo_hotfolder.writer.";
constexpr const char *kJobPrefix = ".pelmo_hotfolder.job.";

std::string share_errno_text(int error) { return std::generic_category().message(error); }

// A short stable name for a settings folder (FNV-1a), so that two programs of one user with two
// settings folders keep two records.
std::string folder_id(const std::string &settings_folder) {
  // The result is exactly 16 zero-padded lowercase hex digits, whatever the length of the folder
  // path.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : settings_folder) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The user a file name after `prefix` gives ("<digits>." follows the prefix).
std::optional<unsigned> named_user(const std::string &name, const char *prefix) {
  // Example: ".pelmo_hotfolder.writer.1000.abc.json" with the writer prefix gives 1000. No digits,
  // more than ten digits, a non-digit, or a value above 32 bits gives nullopt.
  const std::string_view head(prefix);
  if (!name.starts_with(head)) {
    return std::nullopt;
  }
  const std::size_t dot = name.find('.', head.size());
  // At most ten digits keep the 64-bit accumulator from overflowing before the 32-bit check.
  if (dot == std::string::npos || dot == head.size() || dot - head.size() > 10) {
    return std::nullopt;
  }
  unsigned long long user = 0;
  for (std::size_t i = head.size(); i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return std::nullopt;
    }
    user = user * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (user > 0xffffffffULL) {
    return std::nullopt;
  }
  return static_cast<unsigned>(user);
}

// Why a file of `folder` owned, moded and linked so cannot be believed as `named` user's; empty
// when it can.
std::string distrust(const std::string &folder, const platform::OwnedFileText &file,
                     std::optional<unsigned> named, bool unprotected) {
  // A file named for one user but owned by another is refused before any other check.
  if (named && file.owner != *named) {
    return "it belongs to user " + std::to_string(file.owner) + ", not to user " +
           std::to_string(*named) + " as its name says";
  }
  if (unprotected) {
    // Owners and modes there are the mount's, the same for every file.
    if (!named || *named != platform::current_user_id()) {
      return "the file system of " + folder +
             " keeps no owners or modes, so only this user's records are believed there";
    }
    return {};
  }
  // Write permission for group or others (mode bits 022) gets the file refused.
  if ((file.mode & 022U) != 0) {
    return "users other than its owner may write it";
  }
  // A file with any hard link besides its own name is refused; the link count must be exactly 1.
  if (file.links != 1) {
    return "it has another name besides, which may be any file of its owner";
  }
  // A named file that passed the owner check, or a file owned by this user or by root, is
  // believed.
  if (named || file.owner == platform::current_user_id() || file.owner == 0) {
    return {};
  }
  // A file that names no user is believed from another user only where no third could have
  // replaced it. Unknown rights count as the worst.
  const unsigned folder_mode = platform::file_mode_bits(folder, 0777U);
  // Example: a folder mode of 0777 without the sticky bit 01000 refuses the file, while 01777 or
  // 0755 lets it be believed.
  if ((folder_mode & 01000U) == 0 && (folder_mode & 022U) != 0) {
    return "it belongs to user " + std::to_string(file.owner) + " and " + folder +
           " lets every user who may write it replace another's files (no sticky bit)";
  }
  return {};
}

bool read_trusted(const std::string &folder, const std::string &path, std::optional<unsigned> named,
                  std::uint64_t max_bytes, bool unprotected, platform::OwnedFileText &file,
                  std::string &why, std::string &error, bool &missing) {
  // Outputs are cleared first, so callers see only this read's results. missing is set only for a
  // not-found error, and ELOOP is worded as the file being a link.
  why.clear();
  error.clear();
  missing = false;
  if (const int read_error = platform::read_owned_file(path, max_bytes, file); read_error != 0) {
    missing = platform::is_not_found_error(read_error);
    error = read_error == ELOOP ? std::string("it is a link") : share_errno_text(read_error);
    return false;
  }
  // A believed file leaves why empty. A failed read also leaves why empty but sets error, which is
  // how callers tell the two apart.
  why = distrust(folder, file, named, unprotected);
  return why.empty();
}

// Overload for callers who want only the text. The owner and mode checks run as on a file system
// that keeps them.
bool read_trusted(const std::string &folder, const std::string &path, std::optional<unsigned> named,
                  std::uint64_t max_bytes, std::string &text, std::string &why, std::string &error,
                  bool &missing) {
  platform::OwnedFileText file;
  const bool believed =
      read_trusted(folder, path, named, max_bytes, false, file, why, error, missing);
  text = std::move(file.text);
  return believed;
}

std::mutex &seams_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Replacements for fault injection and mode setting in write_hotfolder_share, read and replaced
// only under seams_mutex.
HotFolderShareWriteSeams &share_write_seams() {
  static HotFolderShareWriteSeams seams;
  return seams;
}

// Reads a writer record's text straight into a record, with no document of it in between: a
// record may list a hundred thousand sources. Fields of the wrong type are left alone and list
// items without a source path passed over, as the document readers of state_files.h do; a
// repeated member counts by its last value.
class WriterRecordReader final : public nlohmann::json_sax<json> {
public:
  // With with_sources false only the head is kept: printed entries are still walked, but none is
  // stored.
  WriterRecordReader(HotFolderWriterRecord &record, bool with_sources)
      : record_(record), with_sources_(with_sources) {}

  // False with the reason when the text is no JSON, or no record of a program.
  bool read(const std::string &text, std::string &error) {
    // sax_parse fails on a parse error, whose message parse_error stored. It also fails when a
    // callback returns false, which only parse_error does.
    if (!json::sax_parse(text, this)) {
      error = error_.empty() ? std::string("it is no JSON") : error_;
      return false;
    }
    // A root that is not an object, or a printed member that is missing or not an array, means the
    // text is no record.
    if (!root_object_ || !printed_is_list_) {
      error = "it is no record of a program";
      return false;
    }
    // The record's folder fills in each printed entry that named no folder of its own.
    record_.folder = folder_.whole();
    if (record_.folder) {
      for (ProcessedSource &entry : record_.printed) {
        if (!entry.folder) {
          entry.folder = record_.folder;
        }
      }
    }
    return true;
  }

  // Values that are otherwise unused still go through other_value, which notices a printed member
  // that is not a list.
  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t value) override {
    // The parser reports a negative integer through number_integer and a non-negative one through
    // number_unsigned, so claimed_unix_ns is stored in both.
    if (top_value() && key_ == "claimed_unix_ns") {
      record_.claimed_unix_ns = value;
    } else if (entry_value() && entry_key_ == "last_write_unix_seconds") {
      entry_.last_write_unix_seconds = value;
    }
    return other_value();
  }
  bool number_unsigned(number_unsigned_t value) override {
    // process_id and the folder numbers are taken only as unsigned values; a negative one is
    // ignored.
    if (top_value() && key_ == "process_id") {
      record_.process_id = value;
    } else if (top_value() && key_ == kFolderDeviceKey) {
      folder_.device = value;
    } else if (top_value() && key_ == kFolderInodeKey) {
      folder_.inode = value;
    } else if (top_value() && key_ == kFolderBirthKey) {
      folder_.birth = value;
    } else if (top_value() && key_ == "claimed_unix_ns") {
      record_.claimed_unix_ns = static_cast<std::int64_t>(value);
    } else if (entry_value() && entry_key_ == "size_bytes") {
      entry_.size_bytes = value;
    } else if (entry_value() && entry_key_ == "last_write_unix_seconds") {
      entry_.last_write_unix_seconds = static_cast<std::int64_t>(value);
    } else if (entry_value() && entry_key_ == kFolderDeviceKey) {
      entry_folder_.device = value;
    } else if (entry_value() && entry_key_ == kFolderInodeKey) {
      entry_folder_.inode = value;
    } else if (entry_value() && entry_key_ == kFolderBirthKey) {
      entry_folder_.birth = value;
    }
    return other_value();
  }
  bool number_float(number_float_t, const string_t &) override { return other_value(); }
  bool string(string_t &value) override {
    if (top_value()) {
      if (key_ == "program") {
        record_.program = std::move(value);
      } else if (key_ == "host") {
        record_.host = std::move(value);
      } else if (key_ == "settings_folder") {
        record_.settings_folder = std::move(value);
      } else if (key_ == kFolderHostKey) {
        folder_.host = std::move(value);
      }
    } else if (entry_value()) {
      if (entry_key_ == kFolderHostKey) {
        entry_folder_.host = std::move(value);
      } else if (entry_key_ == "source_path_norm") {
        entry_.source_path_norm = std::move(value);
        entry_has_path_ = true;
      } else if (entry_key_ == "content_signature") {
        entry_.content_signature = std::move(value);
      }
    }
    return other_value();
  }
  bool binary(binary_t &) override { return other_value(); }
  // depth_ counts open containers: 1 inside the root object, 2 inside the printed array, 3 inside
  // one entry object.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      root_object_ = true;
    } else if (in_printed_ && depth_ == 2) {
      entry_ = ProcessedSource{};
      entry_has_path_ = false;
      entry_folder_ = {};
      entry_key_.clear();
      in_entry_ = true;
    } else {
      other_value();
    }
    ++depth_;
    return true;
  }
  bool key(string_t &value) override {
    // Only keys of the root and of an entry are kept; keys of deeper objects are ignored.
    if (depth_ == 1) {
      key_ = std::move(value);
    } else if (in_entry_ && depth_ == 3) {
      entry_key_ = std::move(value);
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    // An entry without source_path_norm is dropped, and so is every entry when only the head is
    // read.
    if (in_entry_ && depth_ == 2) {
      in_entry_ = false;
      entry_.folder = entry_folder_.whole();
      if (entry_has_path_ && with_sources_) {
        record_.printed.push_back(std::move(entry_));
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    // A later printed array replaces the entries read from an earlier one, since the last repeated
    // member counts.
    if (top_value() && key_ == "printed") {
      printed_is_list_ = true;
      in_printed_ = true;
      record_.printed.clear();
    } else {
      other_value();
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    // Only an array that is a member of the root brings depth back to 1.
    if (depth_ == 1) {
      in_printed_ = false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string &,
                   const nlohmann::detail::exception &problem) override {
    error_ = problem.what();
    return false;
  }

private:
  // A value of a member of the record itself, or of a source in its list.
  bool top_value() const { return root_object_ && depth_ == 1; }
  bool entry_value() const { return in_entry_ && depth_ == 3; }
  // Any value given to "printed" that is not the list it takes.
  bool other_value() {
    // A scalar or object given to printed, even after a list, unsets printed_is_list_ and drops
    // the entries, so the last value decides.
    if (top_value() && key_ == "printed" && !in_printed_) {
      printed_is_list_ = false;
      record_.printed.clear();
    }
    return true;
  }

  HotFolderWriterRecord &record_;
  bool with_sources_;
  int depth_ = 0;
  bool root_object_ = false;
  bool printed_is_list_ = false;
  bool in_printed_ = false;
  bool in_entry_ = false; // an object item of the list
  std::string key_;
  std::string entry_key_;
  ProcessedSource entry_;
  bool entry_has_path_ = false;
  // The members of a PrintedFolder, as they come: of the record, and of the entry read.
  struct FolderParts {
    std::optional<std::string> host;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> inode;
    std::uint64_t birth = 0; // not told where absent
    // host, device and inode are all needed to make a folder; a missing birth is passed to
    // folder_birth_from_json as 0.
    std::optional<PrintedFolder> whole() const {
      if (!host || !device || !inode) {
        return std::nullopt;
      }
      return PrintedFolder{*host, {*device, *inode, folder_birth_from_json(birth)}};
    }
  };
  FolderParts folder_;
  FolderParts entry_folder_;
  std::string error_;
};

bool is_record_name(const std::string &name) {
  // A killed writer's temporary file is no record.
  return ((name.starts_with(kWriterPrefix) && name.ends_with(".json")) ||
          name.starts_with(kJobPrefix)) &&
         name.find(".tmp.") == std::string::npos;
}

// The version fields that tell whether a file changed since it was read.
HotFolderFileVersion version_of(const platform::OwnedFileText &file) {
  return {file.size, file.changed_ns, file.inode, file.device, file.owner, file.mode, file.links};
}

// The names of the records in `folder`, sorted; false with the reason when it cannot be listed.
bool list_record_names(const std::string &folder, std::vector<std::string> &names,
                       std::string *error) {
  // A listing error stops the loop and returns false. Names are sorted, so records are read in a
  // fixed order.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_record_name(name)) {
      names.push_back(std::move(name));
    }
  }
  if (ec) {
    if (error != nullptr) {
      *error = ec.message();
    }
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

// What a writer record said when it was last parsed, and the version of the file it came from.
struct CachedHead {
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  unsigned owner = 0;
  HotFolderWriterRecord head;
};

std::mutex &heads_mutex() {
  static std::mutex mutex;
  return mutex;
}

// By folder, then by record path.
std::map<std::string, std::map<std::string, CachedHead>> &cached_heads() {
  // Read and replaced only under heads_mutex.
  static std::map<std::string, std::map<std::string, CachedHead>> heads;
  return heads;
}

// Reads the record or job copy `name` of `folder` into `records`, by what it is and whether it
// is believed.
void read_record(const std::string &folder, const std::string &name,
                 const HotFolderRecordReading &reading, HotFolderFolderRecords &records) {
  // Job copies follow the same rule of a user id in the name, after the job prefix.
  const bool writer = name.starts_with(kWriterPrefix);
  const std::optional<unsigned> user = named_user(name, writer ? kWriterPrefix : kJobPrefix);
  const std::string path = (std::filesystem::path(folder) / name).string();
  // A name whose user part is not a plain number is refused without reading.
  if (!user) {
    records.refused.push_back(path + ": its name gives no user");
    return;
  }
  platform::OwnedFileText file;
  std::string why;
  std::string read_error;
  bool missing = false;
  // Writer records are capped by the caller's limit, job copies by the fixed job limit.
  const std::uint64_t cap = writer ? reading.writer_max_bytes : kHotFolderJobRecordMaxBytes;
  const bool believed =
      read_trusted(folder, path, user, cap, reading.unprotected, file, why, read_error, missing);
  const std::string text = std::move(file.text);
  // Not believed with no distrust reason means the read itself failed. An oversized writer record,
  // recognized by comparing the error text with EFBIG's, is listed as too large.
  if (!believed && why.empty()) {
    if (writer && read_error == share_errno_text(EFBIG)) {
      records.too_large.push_back(path);
    } else if (!missing) { // gone since the listing: its program took it back
      records.unreadable.push_back(path + ": " + read_error);
    }
    return;
  }
  // A distrusted file is listed as refused. A distrusted writer record is still parsed and kept
  // among unbelieved_writers, but a distrusted job copy stops here.
  if (!believed) {
    records.refused.push_back(path + ": " + why);
  }
  if (writer) {
    HotFolderWriterRecord record;
    record.path = path;
    record.user = *user;
    record.version = version_of(file);
    std::string parse_error;
    if (!WriterRecordReader(record, true).read(text, parse_error)) {
      // A parse failure is reported only for a believed record.
      if (believed) {
        records.unreadable.push_back(path + ": " + parse_error);
      }
      return;
    }
    (believed ? records.writers : records.unbelieved_writers).push_back(std::move(record));
    return;
  }
  if (!believed) {
    return;
  }
  json doc;
  std::string parse_error;
  if (!parse_json_text(text, doc, &parse_error)) {
    records.unreadable.push_back(path + ": " + parse_error);
    return;
  }
  HotFolderJobShare share;
  share.path = path;
  share.user = *user;
  share.version = version_of(file);
  if (!hotfolder_job_record_from_json(doc, share.record)) {
    records.unreadable.push_back(path + ": it is no job record");
    return;
  }
  records.jobs.push_back(std::move(share));
}

} // namespace

// Looks at the file's status without reading it; any error gives nullopt.
std::optional<HotFolderFileVersion> hotfolder_file_version(const std::string &path) {
  platform::OwnedFileText file;
  if (platform::look_at_owned_file(path, file) != 0) {
    return std::nullopt;
  }
  return version_of(file);
}

HotFolderSettingsFolderFiles
read_hotfolder_settings_folder(const std::string &settings_folder,
                               const std::vector<std::string> &own_folders, bool with_jobs) {
  HotFolderSettingsFolderFiles files;
  platform::OpenFolder folder;
  // A settings folder that is not there gives empty files and no error.
  if (const int error = folder.open(settings_folder); error != 0) {
    if (!platform::is_not_found_error(error)) {
      files.error = share_errno_text(error);
    }
    return files;
  }
  // A settings folder that is, by device and inode, one of this program's own is marked own and
  // not read further.
  for (const std::string &own : own_folders) {
    int error = 0;
    const platform::FileStatus status = platform::file_status(own, true, error);
    if (error == 0 && status.is_directory && status.device == folder.device() &&
        status.inode == folder.inode()) {
      files.own = true;
      return files;
    }
  }
  const std::string journal_path = hotfolder_state_path_in(settings_folder);
  platform::OwnedFileText file;
  // The journal is read through the open folder handle, by file name only.
  const int read_error = folder.read_file(std::filesystem::path(journal_path).filename().string(),
                                          kHotFolderStateMaxBytes, file);
  if (read_error == 0) {
    files.journal_version = version_of(file);
    nlohmann::json doc;
    std::string error;
    // journal_version is kept even when the text is not JSON. A document without a
    // processed_sources array leaves the journal empty.
    if (!parse_json_text(file.text, doc, &error)) {
      files.error = error;
    } else if (doc.is_object()) {
      if (const auto list = doc.find("processed_sources"); list != doc.end() && list->is_array()) {
        take_processed_sources(*list, files.journal);
      }
    }
  } else if (!platform::is_not_found_error(read_error)) {
    files.error = read_error == ELOOP ? std::string("it is a link") : share_errno_text(read_error);
  }
  if (!with_jobs) {
    return files;
  }
  const std::string jobs_path = hotfolder_job_records_folder_in(settings_folder);
  platform::OpenFolder jobs;
  std::vector<std::string> names;
  // A records folder that is a link, or not there, holds no record of this program's.
  if (jobs.open_in(folder, std::filesystem::path(jobs_path).filename().string()) != 0 ||
      jobs.list(names) != 0) {
    return files;
  }
  // Sorted so that job records come in a fixed order; names that are not job record names are
  // skipped.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    if (!is_hotfolder_job_record_name(name)) {
      continue;
    }
    HotFolderJobShare job;
    job.path = (std::filesystem::path(jobs_path) / name).string();
    // Unreadable or unparseable job records are listed and skipped; the rest take their file's
    // owner as their user.
    if (const int error = jobs.read_file(name, kHotFolderJobRecordMaxBytes, file); error != 0) {
      files.unreadable_jobs.push_back(job.path + ": " + share_errno_text(error));
      continue;
    }
    if (!hotfolder_job_record_from_text(file.text, job.path, job.record)) {
      files.unreadable_jobs.push_back(job.path + ": it is no job record");
      continue;
    }
    job.user = file.owner;
    job.version = version_of(file);
    files.jobs.push_back(std::move(job));
  }
  return files;
}

// Example: user 1000 gives ".pelmo_hotfolder.writer.1000.<16 hex digits>.json", the hex part being
// folder_id of the settings folder. Each settings folder of one user thus gets its own record.
std::string hotfolder_writer_record_path(const std::string &folder, unsigned user,
                                         const std::string &settings_folder) {
  return (std::filesystem::path(folder) /
          (kWriterPrefix + std::to_string(user) + "." + folder_id(settings_folder) + ".json"))
      .string();
}

// A job share name has no folder_id: the record's own name follows the user.
std::string hotfolder_job_share_path_of(const std::string &folder, unsigned user,
                                        const std::string &record_name) {
  return (std::filesystem::path(folder) / (kJobPrefix + std::to_string(user) + "." + record_name))
      .string();
}

void set_hotfolder_share_write_seams(HotFolderShareWriteSeams seams) {
  std::lock_guard lock(seams_mutex());
  share_write_seams() = std::move(seams);
}

bool write_hotfolder_share(const std::string &path, std::string_view text, std::string &error,
                           bool *unprotected) {
  // The seams are copied under the lock, so the write itself runs without holding it.
  HotFolderShareWriteSeams seams;
  {
    std::lock_guard lock(seams_mutex());
    seams = share_write_seams();
  }
  if (unprotected != nullptr) {
    *unprotected = false;
  }
  UniqueTempFile temp = create_unique_temp_file(path, &error, seams.fault);
  if (!temp.handle.valid()) {
    error = "cannot write " + path + ": " + error;
    return false;
  }
  // Removed on failure only while the name is still this file: in a folder without the sticky
  // bit another user may have put something else there.
  platform::OwnedFileText made;
  // The temp file's owner, inode and device are captured at once, so the remover deletes only that
  // same file.
  platform::look_at_open_file(temp.handle.get(), made);
  struct TempRemover {
    const std::string &path;
    const platform::OwnedFileText &made;
    bool armed = true;
    ~TempRemover() {
      if (armed) {
        platform::remove_owned_file(path, made.owner, made.inode, made.device);
      }
    }
  } remover{temp.path, made};
  // On the open file, whatever the umask: the name may be someone else's by the time it is
  // renamed into place.
  const int mode_error = seams.set_mode ? seams.set_mode(temp.handle.get(), 0644)
                                        : platform::set_open_file_mode(temp.handle.get(), 0644);
  // A file system that keeps no modes is accepted and reported through unprotected; any other mode
  // error fails the write.
  if (mode_error != 0) {
    if (!platform::file_system_keeps_no_modes(mode_error)) {
      error = "cannot make " + path + " readable by all: " + share_errno_text(mode_error);
      return false;
    }
    if (unprotected != nullptr) {
      *unprotected = true;
    }
  }
  // The content is committed before the rename replaces the record, and the parent directory is
  // flushed after it.
  if (!write_and_commit_temp_file(temp, text, &error, seams.fault) ||
      !replace_file_with_retry(path, temp.path, &error, seams.fault)) {
    error = "cannot write " + path + ": " + error;
    return false;
  }
  // After the rename the temp name is the record itself, so it must no longer be removed.
  remover.armed = false;
  if (!flush_parent_directory(path, &error, seams.fault)) {
    error = "cannot write " + path + ": " + error;
    return false;
  }
  return true;
}

bool save_hotfolder_writer_record(const HotFolderWriterRecord &record, std::string &error,
                                  bool *unprotected, std::uint64_t max_bytes) {
  json doc = json::object();
  doc["program"] = json_safe_text(record.program);
  doc["process_id"] = record.process_id;
  doc["host"] = json_safe_text(record.host);
  doc["settings_folder"] = json_safe_text(record.settings_folder);
  doc["claimed_unix_ns"] = record.claimed_unix_ns;
  if (record.folder) {
    put_printed_folder(*record.folder, doc);
  }
  doc["printed"] = processed_sources_to_json(record.printed, !record.folder);
  std::string text;
  try {
    // The strict handler makes invalid UTF-8 throw, which is caught and returned as an error.
    text = doc.dump(1, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception &e) {
    error = "cannot write " + record.path + ": " + e.what();
    return false;
  }
  // Example: with max_bytes 1000, a 1200-byte dump is refused before anything is written.
  if (text.size() > max_bytes) {
    error = "cannot write " + record.path + ": it would hold " + std::to_string(text.size()) +
            " bytes, more than the " + std::to_string(max_bytes) + " a record may";
    return false;
  }
  return write_hotfolder_share(record.path, text, error, unprotected);
}

bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path, unsigned named,
                                 std::uint64_t max_bytes, std::string &text, std::string &why,
                                 std::string &error, bool &missing) {
  // The owner of the file must be `named`, as for a record whose name carries that user.
  return read_trusted(folder, path, named, max_bytes, text, why, error, missing);
}

bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path,
                                 std::uint64_t max_bytes, std::string &text, std::string &why,
                                 std::string &error, bool &missing, unsigned *owner) {
  // With no user in the name, the owner checks of distrust apply. owner is set from whatever the
  // read filled in, even when the file is not believed.
  platform::OwnedFileText file;
  const bool believed =
      read_trusted(folder, path, std::nullopt, max_bytes, false, file, why, error, missing);
  if (owner != nullptr) {
    *owner = file.owner;
  }
  text = std::move(file.text);
  return believed;
}

HotFolderFolderRecords read_hotfolder_folder_records(const std::string &folder, std::string *error,
                                                     const HotFolderRecordReading &reading) {
  HotFolderFolderRecords records;
  std::vector<std::string> names;
  if (!list_record_names(folder, names, error)) {
    return records;
  }
  for (const std::string &name : names) {
    read_record(folder, name, reading, records);
  }
  // Newest first by claimed_unix_ns; the sort is stable, so equal times keep the order of the
  // sorted names.
  for (auto *list : {&records.writers, &records.unbelieved_writers}) {
    std::stable_sort(list->begin(), list->end(),
                     [](const HotFolderWriterRecord &a, const HotFolderWriterRecord &b) {
                       return a.claimed_unix_ns > b.claimed_unix_ns;
                     });
  }
  return records;
}

HotFolderFolderRecords read_hotfolder_record(const std::string &folder, const std::string &path,
                                             const HotFolderRecordReading &reading) {
  HotFolderFolderRecords records;
  const std::string name = std::filesystem::path(path).filename().string();
  // Reads one record only when its file name is a record name; the path is rebuilt from `folder`
  // and that name.
  if (is_record_name(name)) {
    read_record(folder, name, reading, records);
  }
  return records;
}

} // namespace pelmo

namespace pelmo {

// Heads are read without their printed lists, and without read_record's owner, mode or link
// checks; only the user in the name is taken.
std::vector<HotFolderWriterRecord> read_hotfolder_writer_heads(const std::string &folder) {
  std::vector<HotFolderWriterRecord> heads;
  std::vector<std::string> names;
  if (!list_record_names(folder, names, nullptr)) {
    return heads;
  }
  // known is a copy taken under the lock, so reading runs unlocked; seen becomes the new cache for
  // the folder.
  std::map<std::string, CachedHead> seen;
  std::map<std::string, CachedHead> known;
  {
    std::lock_guard lock(heads_mutex());
    known = cached_heads()[folder];
  }
  for (const std::string &name : names) {
    const std::optional<unsigned> user = named_user(name, kWriterPrefix);
    if (!name.starts_with(kWriterPrefix) || !user) {
      continue;
    }
    const std::string path = (std::filesystem::path(folder) / name).string();
    platform::OwnedFileText file;
    // Files over the writer size limit are skipped without being read.
    if (platform::look_at_owned_file(path, file) != 0 ||
        file.size > kHotFolderWriterRecordMaxBytes) {
      continue;
    }
    const auto cached = known.find(path);
    // Same size, change time, inode, device and owner reuse the cached head without reading the
    // file.
    if (cached != known.end() && cached->second.size == file.size &&
        cached->second.changed_ns == file.changed_ns && cached->second.inode == file.inode &&
        cached->second.device == file.device && cached->second.owner == file.owner) {
      seen[path] = cached->second;
      heads.push_back(cached->second.head);
      continue;
    }
    // A file that cannot be read or parsed is skipped and not cached, so it is tried again at the
    // next call.
    if (platform::read_owned_file(path, kHotFolderWriterRecordMaxBytes, file) != 0) {
      continue;
    }
    CachedHead entry{file.size, file.changed_ns, file.inode, file.device, file.owner, {}};
    entry.head.path = path;
    entry.head.user = *user;
    std::string parse_error;
    if (!WriterRecordReader(entry.head, false).read(file.text, parse_error)) {
      continue;
    }
    heads.push_back(entry.head);
    seen[path] = std::move(entry);
  }
  {
    // Only the records still there are remembered.
    std::lock_guard lock(heads_mutex());
    cached_heads()[folder] = std::move(seen);
  }
  return heads;
}

} // namespace pelmo
