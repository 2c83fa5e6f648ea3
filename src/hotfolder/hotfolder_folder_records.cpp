#include "hotfolder/hotfolder_folder_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/json_text.h"
#include "hotfolder/state_files.h"
#include "platform/file_system.h"
#include "platform/owned_file.h"

namespace pelmo {
namespace {

using nlohmann::json;

constexpr const char *kWriterPrefix = ".pelmo_hotfolder.writer.";
constexpr const char *kJobPrefix = ".pelmo_hotfolder.job.";

std::string share_errno_text(int error) { return std::generic_category().message(error); }

// A short stable name for a settings folder (FNV-1a), so that two programs of one user with two
// settings folders keep two records.
std::string folder_id(const std::string &settings_folder) {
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
  const std::string_view head(prefix);
  if (!name.starts_with(head)) {
    return std::nullopt;
  }
  const std::size_t dot = name.find('.', head.size());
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

// Why a file of `folder` owned and moded so cannot be believed as `named` user's; empty when it
// can.
std::string distrust(const std::string &folder, unsigned owner, unsigned mode,
                     std::optional<unsigned> named) {
  if (named && owner != *named) {
    return "it belongs to user " + std::to_string(owner) + ", not to user " +
           std::to_string(*named) + " as its name says";
  }
  if ((mode & 022U) != 0) {
    return "users other than its owner may write it";
  }
  if (owner == platform::current_user_id() || owner == 0) {
    return {};
  }
  // Unknown rights count as the worst.
  const unsigned folder_mode = platform::file_mode_bits(folder, 0777U);
  if ((folder_mode & 01000U) == 0 && (folder_mode & 022U) != 0) {
    return "it belongs to user " + std::to_string(owner) + " and " + folder +
           " lets every user who may write it replace another's files (no sticky bit)";
  }
  return {};
}

bool read_trusted(const std::string &folder, const std::string &path, std::optional<unsigned> named,
                  std::uint64_t max_bytes, std::string &text, std::string &why, std::string &error,
                  bool &missing) {
  text.clear();
  why.clear();
  error.clear();
  missing = false;
  platform::OwnedFileText file;
  if (const int read_error = platform::read_owned_file(path, max_bytes, file); read_error != 0) {
    missing = platform::is_not_found_error(read_error);
    error = read_error == ELOOP ? std::string("it is a link") : share_errno_text(read_error);
    return false;
  }
  why = distrust(folder, file.owner, file.mode, named);
  text = std::move(file.text);
  return why.empty();
}

bool writer_from_json(const json &doc, HotFolderWriterRecord &record) {
  if (!doc.is_object()) {
    return false;
  }
  json_take_string(doc, "program", record.program);
  json_take_uint64(doc, "process_id", record.process_id);
  json_take_string(doc, "host", record.host);
  json_take_string(doc, "settings_folder", record.settings_folder);
  json_take_int64(doc, "claimed_unix_ns", record.claimed_unix_ns);
  const auto list = doc.find("printed");
  if (list == doc.end() || !list->is_array()) {
    return false;
  }
  take_processed_sources(*list, record.printed);
  return true;
}

} // namespace

std::string hotfolder_writer_record_path(const std::string &folder, unsigned user,
                                         const std::string &settings_folder) {
  return (std::filesystem::path(folder) /
          (kWriterPrefix + std::to_string(user) + "." + folder_id(settings_folder) + ".json"))
      .string();
}

std::string hotfolder_job_share_path_of(const std::string &folder, unsigned user,
                                        const std::string &record_name) {
  return (std::filesystem::path(folder) / (kJobPrefix + std::to_string(user) + "." + record_name))
      .string();
}

bool make_hotfolder_share_readable(const std::string &path, std::string &error) {
  if (const int mode_error = platform::set_file_mode(path, 0644); mode_error != 0) {
    error = "cannot make " + path + " readable by all: " + share_errno_text(mode_error);
    return false;
  }
  return true;
}

bool save_hotfolder_writer_record(const HotFolderWriterRecord &record, std::string &error) {
  json doc = json::object();
  doc["program"] = json_safe_text(record.program);
  doc["process_id"] = record.process_id;
  doc["host"] = json_safe_text(record.host);
  doc["settings_folder"] = json_safe_text(record.settings_folder);
  doc["claimed_unix_ns"] = record.claimed_unix_ns;
  doc["printed"] = processed_sources_to_json(record.printed);
  try {
    if (!save_json_file(record.path, doc, 1, &error, kHotFolderWriterRecordMaxBytes)) {
      error = "cannot write " + record.path + ": " + error;
      return false;
    }
  } catch (const std::exception &e) {
    error = "cannot write " + record.path + ": " + e.what();
    return false;
  }
  return make_hotfolder_share_readable(record.path, error);
}

bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path, unsigned named,
                                 std::uint64_t max_bytes, std::string &text, std::string &why,
                                 std::string &error, bool &missing) {
  return read_trusted(folder, path, named, max_bytes, text, why, error, missing);
}

bool read_trusted_hotfolder_file(const std::string &folder, const std::string &path,
                                 std::uint64_t max_bytes, std::string &text, std::string &why,
                                 std::string &error, bool &missing) {
  return read_trusted(folder, path, std::nullopt, max_bytes, text, why, error, missing);
}

HotFolderFolderRecords read_hotfolder_folder_records(const std::string &folder,
                                                     std::string *error) {
  HotFolderFolderRecords records;
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if ((name.starts_with(kWriterPrefix) && name.ends_with(".json")) ||
        name.starts_with(kJobPrefix)) {
      names.push_back(std::move(name));
    }
  }
  if (ec) {
    if (error != nullptr) {
      *error = ec.message();
    }
    return records;
  }
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    // A killed writer's temporary file is no record.
    if (name.find(".tmp.") != std::string::npos) {
      continue;
    }
    const bool writer = name.starts_with(kWriterPrefix);
    const std::optional<unsigned> user = named_user(name, writer ? kWriterPrefix : kJobPrefix);
    const std::string path = (std::filesystem::path(folder) / name).string();
    if (!user) {
      records.refused.push_back(path + ": its name gives no user");
      continue;
    }
    std::string text;
    std::string why;
    std::string read_error;
    bool missing = false;
    const std::uint64_t cap = writer ? kHotFolderWriterRecordMaxBytes : kHotFolderJobRecordMaxBytes;
    const bool believed = read_trusted(folder, path, user, cap, text, why, read_error, missing);
    if (!believed && why.empty()) {
      if (!missing) { // gone since the listing: its program took it back
        records.unreadable.push_back(path + ": " + read_error);
      }
      continue;
    }
    if (!believed) {
      records.refused.push_back(path + ": " + why);
    }
    json doc;
    std::string parse_error;
    if (!parse_json_text(text, doc, &parse_error)) {
      if (believed) {
        records.unreadable.push_back(path + ": " + parse_error);
      }
      continue;
    }
    if (writer) {
      HotFolderWriterRecord record;
      record.path = path;
      record.user = *user;
      if (!writer_from_json(doc, record)) {
        if (believed) {
          records.unreadable.push_back(path + ": it is no record of a program");
        }
        continue;
      }
      (believed ? records.writers : records.unbelieved_writers).push_back(std::move(record));
    } else if (believed) {
      HotFolderJobShare share;
      share.path = path;
      if (!hotfolder_job_record_from_json(doc, share.record)) {
        records.unreadable.push_back(path + ": it is no job record");
        continue;
      }
      records.jobs.push_back(std::move(share));
    }
  }
  for (auto *list : {&records.writers, &records.unbelieved_writers}) {
    std::stable_sort(list->begin(), list->end(),
                     [](const HotFolderWriterRecord &a, const HotFolderWriterRecord &b) {
                       return a.claimed_unix_ns > b.claimed_unix_ns;
                     });
  }
  return records;
}

} // namespace pelmo
