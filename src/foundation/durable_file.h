#pragma once

// Bounded reads and atomic writes of settings, state and package files. Failures are returned
// as false plus an optional error text; nothing here logs.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/file_descriptor_lock.h"
#include "platform/file_system.h"

namespace pelmo {

bool read_file_capped(const std::string &path, std::uint64_t max_bytes, std::string &out,
                      std::string *error = nullptr, bool *not_found = nullptr);

bool load_json_file(const std::string &path, std::uint64_t max_bytes, nlohmann::json &out,
                    std::string *error = nullptr, bool *not_found = nullptr);

// Serialises with `indent` spaces, UTF-8 unescaped, keys sorted; invalid UTF-8 in a string
// raises nlohmann::json::type_error. A text longer than max_bytes (the cap its reader applies)
// is not written, so the file in place stays.
bool save_json_file(const std::string &path, const nlohmann::json &value, int indent,
                    std::string *error = nullptr,
                    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Test seam: consulted before each system call of an atomic write. Returning 0 runs the real
// call; an errno value fails the step with it; kShortWrite makes a Write store nothing.
enum class AtomicWriteStep { CreateTemp, Write, Sync, Close, Rename, SyncFolder };
inline constexpr int kShortWrite = -1;
using AtomicWriteFaultHook = std::function<int(AtomicWriteStep step, const std::string &path)>;

struct AtomicWriteOptions {
  AtomicWriteFaultHook fault; // empty in production
};

bool write_file_atomic(const std::string &path, std::string_view content,
                       std::string *error = nullptr, const AtomicWriteOptions &options = {});

struct UniqueTempFile {
  std::string path;
  platform::FileHandle handle; // invalid when no file was created
  // Taken as the file is created and kept until this goes, after the move into place: a sweep
  // removes only temporaries whose lock it can take.
  platform::OpenFileLock lock;
};

// Ends the name of every temporary this build writes: its writer locks it while it writes.
inline constexpr std::string_view kLockedTempMark = ".lk";

// Deletes the temporary file on scope exit while armed.
class TempFileRemover {
public:
  explicit TempFileRemover(std::string path) : path_(std::move(path)) {}
  TempFileRemover(const TempFileRemover &) = delete;
  TempFileRemover &operator=(const TempFileRemover &) = delete;
  ~TempFileRemover();
  void disarm() { armed_ = false; }

private:
  std::string path_;
  bool armed_ = true;
};

UniqueTempFile create_unique_temp_file(const std::string &target_path, std::string *error = nullptr,
                                       const AtomicWriteFaultHook &fault = {});
// Creates and locks the first free file among name_for(0), name_for(1), ... for writers that
// name their own temporary files (ending the name with kLockedTempMark); an empty name skips that
// attempt. Stops at the first failure other than an existing file.
UniqueTempFile create_temp_file_from(const std::function<std::string(int attempt)> &name_for,
                                     std::string *error = nullptr,
                                     const AtomicWriteFaultHook &fault = {});
std::string make_temp_token();

// Writer process id in the name of a temporary file of create_unique_temp_file
// ("<name>.tmp.<pid>.<ms>.<ns>.<sequence>.<attempt>.lk", or without ".lk" from older builds), or
// none for any other name.
std::optional<unsigned long long> atomic_temp_writer_pid(std::string_view file_name);
// Removes the regular files of `folder` (and of its subfolders, `depth` levels down) for which
// `writer_pid` gives a process id other than this process's, that belong to this user and whose
// writer provably ended: what a killed writer left. A temporary named with kLockedTempMark goes
// when its lock is free, whatever process id it names (the writer may have run in another PID
// namespace or on another computer); one of an older build that never locked goes only when its
// lock is free, its process id is gone here and it has not been written for an hour. Returns the
// paths removed; failures are skipped.
std::vector<std::string> remove_orphaned_temp_files(
    const std::string &folder,
    const std::function<std::optional<unsigned long long>(std::string_view file_name)> &writer_pid,
    int depth = 0);
// Writes, fsyncs and closes; the handle is always closed on return.
bool write_and_commit_temp_file(UniqueTempFile &file, std::string_view content,
                                std::string *error = nullptr,
                                const AtomicWriteFaultHook &fault = {});
bool replace_file_with_retry(const std::string &target_path, const std::string &temp_path,
                             std::string *error = nullptr, const AtomicWriteFaultHook &fault = {});
// Moves the temporary file to target_path only while nothing is there, so that a file that
// appeared meanwhile is never replaced. False with the reason; `target_exists` is set when
// that was the reason (the temporary file then stays for the caller to remove).
bool commit_file_no_replace(const std::string &target_path, const std::string &temp_path,
                            std::string *error = nullptr, bool *target_exists = nullptr,
                            const AtomicWriteFaultHook &fault = {});
// Makes a rename into the folder of target_path durable; false with the reason when the folder
// cannot be synced (a file system that cannot sync folders at all counts as success).
bool flush_parent_directory(const std::string &target_path, std::string *error = nullptr,
                            const AtomicWriteFaultHook &fault = {});

} // namespace pelmo
