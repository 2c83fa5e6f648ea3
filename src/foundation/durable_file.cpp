#include "foundation/durable_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/json_text.h"
#include "foundation/text.h"
#include "platform/file_status.h"

namespace pelmo {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxTempAttempts = 128;
// An older build's temporary is not touched while it may still be written: no writer of those
// went this long without writing.
constexpr long long kUnlockedTempQuietSeconds = 60 * 60;
constexpr int kMaxReplaceAttempts = 32;
constexpr auto kReplaceRetryDelay = std::chrono::milliseconds(2);
// Largest count handed to one write call.
constexpr std::size_t kMaxWriteChunk = std::size_t{1} << 30;

std::atomic<std::uint64_t> g_temp_sequence{0};

// 0 lets the real call run; anything else is the injected outcome of the step.
int injected_fault(const AtomicWriteFaultHook &fault, AtomicWriteStep step,
                   const std::string &path) {
  return fault ? fault(step, path) : 0;
}

std::string system_message(int error_code) { return std::system_category().message(error_code); }

// Retryable rename failures: the target is briefly busy.
bool is_transient_replace_error(int error_code) {
  return error_code == EACCES || error_code == EBUSY || error_code == ETXTBSY;
}

// Only the lock tells whether a writer still writes: it takes the lock right after creating its
// temporary and keeps it until the move into place, and the kernel lets go of it however the
// writer ends, in whatever PID namespace or on whatever computer it ran; the process id in the
// name says nothing about a process this one cannot see. The file is removed while the lock is
// held here and only while the name still names the locked file: a writer that had created the
// file but not yet locked it gets the lock only after the removal, sees its name gone and starts
// again under another name (create_temp_file_from), and a writer that finished has moved the file
// away. An older build's temporary carries no lock, so the lock being free proves nothing there.
bool remove_if_writer_ended(const std::string &path, unsigned long long pid, bool locking) {
  int error = 0;
  const platform::FileHandle file = platform::open_file_for_lock(path, error);
  if (!file.valid() ||
      platform::try_lock_open_file(file.get(), error) != platform::LockAttempt::taken) {
    return false; // a live writer holds it, or a file system without locks cannot tell
  }
  if (!locking) {
    const long long quiet = platform::seconds_since_written(file.get(), error);
    if (error != 0 || quiet < kUnlockedTempQuietSeconds || !platform::process_is_gone(pid)) {
      return false;
    }
  }
  if (!platform::path_names_open_file(path, file.get())) {
    return false;
  }
  std::error_code ec;
  return fs::remove(fs::path(path), ec);
}

bool read_file_capped_impl(const std::string &path, std::uint64_t max_bytes, std::string &out,
                           std::string *error, bool *not_found) {
  const fs::path native = path_from_utf8(path);
  std::error_code ec;
  const fs::file_status status = fs::status(native, ec);
  if (ec || !fs::exists(status)) {
    if (not_found != nullptr) {
      *not_found = true;
    }
    return false;
  }
  const std::uintmax_t size = fs::file_size(native, ec);
  if (ec) {
    set_error(error, "Cannot determine file size: " + ec.message());
    return false;
  }
  if (max_bytes != 0 && size > max_bytes) {
    set_error(error, "File exceeds size cap (" + std::to_string(size) + " bytes > " +
                         std::to_string(max_bytes) + "): " + path);
    return false;
  }
  std::ifstream stream(native, std::ios::binary);
  if (!stream.is_open()) {
    set_error(error, "Cannot open file: " + path);
    return false;
  }
  out.resize(static_cast<std::size_t>(size));
  if (size == 0) {
    return true;
  }
  stream.read(out.data(), static_cast<std::streamsize>(size));
  const auto got = static_cast<std::uintmax_t>(stream.gcount());
  if (stream.fail() && !stream.eof()) {
    out.clear();
    set_error(error, "Cannot read file contents: " + path);
    return false;
  }
  if (got < size) {
    out.clear();
    set_error(error, "Short read while reading file: " + path);
    return false;
  }
  return true;
}

bool write_file_atomic_impl(const std::string &path, std::string_view content, std::string *error,
                            const AtomicWriteFaultHook &fault) {
  const fs::path native = path_from_utf8(path);
  if (native.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(native.parent_path(), ec);
    if (ec) {
      set_error(error, "Cannot create parent directory: " + ec.message());
      return false;
    }
  }
  UniqueTempFile temp = create_unique_temp_file(path, error, fault);
  if (!temp.handle.valid()) {
    return false;
  }
  TempFileRemover remover(temp.path);
  if (!write_and_commit_temp_file(temp, content, error, fault)) {
    return false;
  }
  std::string replace_error;
  if (!replace_file_with_retry(path, temp.path, &replace_error, fault)) {
    set_error(error, replace_error);
    return false;
  }
  remover.disarm();
  // The new content is in place, but it only survives a crash once the folder is on disk.
  return flush_parent_directory(path, error, fault);
}

} // namespace

bool read_file_capped(const std::string &path, std::uint64_t max_bytes, std::string &out,
                      std::string *error, bool *not_found) {
  out.clear();
  if (error != nullptr) {
    error->clear();
  }
  if (not_found != nullptr) {
    *not_found = false;
  }
  try {
    return read_file_capped_impl(path, max_bytes, out, error, not_found);
  } catch (const std::exception &e) {
    out.clear();
    set_error(error, e.what());
  } catch (...) {
    out.clear();
    set_error(error, "Unknown bounded file read error.");
  }
  return false;
}

bool load_json_file(const std::string &path, std::uint64_t max_bytes, nlohmann::json &out,
                    std::string *error, bool *not_found) {
  out = nullptr;
  std::string bytes;
  if (!read_file_capped(path, max_bytes, bytes, error, not_found)) {
    return false;
  }
  std::string reason;
  if (!parse_json_text(bytes, out, &reason)) {
    // A plain syntax error keeps the short text; a refused nesting says why.
    const bool too_deep = json_nesting_depth(bytes) > kMaxJsonDepth;
    return set_error(error, "Cannot parse JSON: " + path + (too_deep ? ": " + reason : ""));
  }
  return true;
}

bool save_json_file(const std::string &path, const nlohmann::json &value, int indent,
                    std::string *error, std::uint64_t max_bytes) {
  const std::string text =
      value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  if (text.size() > max_bytes) {
    return set_error(error, "File would exceed size cap (" + std::to_string(text.size()) +
                                " bytes > " + std::to_string(max_bytes) + " bytes).");
  }
  return write_file_atomic(path, text, error);
}

bool write_file_atomic(const std::string &path, std::string_view content, std::string *error,
                       const AtomicWriteOptions &options) {
  if (error != nullptr) {
    error->clear();
  }
  try {
    return write_file_atomic_impl(path, content, error, options.fault);
  } catch (const std::exception &e) {
    set_error(error, e.what());
  } catch (...) {
    set_error(error, "Unknown atomic write error.");
  }
  return false;
}

TempFileRemover::~TempFileRemover() {
  if (armed_ && !path_.empty()) {
    std::error_code ec;
    fs::remove(fs::path(path_), ec);
  }
}

std::string make_temp_token() {
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  const auto ticks_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count();
  const auto counter = std::chrono::duration_cast<std::chrono::nanoseconds>(since_boot).count();
  const std::uint64_t sequence = g_temp_sequence.fetch_add(1);
  return std::to_string(platform::current_process_id()) + "." +
         std::to_string(static_cast<std::uint64_t>(ticks_ms)) + "." +
         std::to_string(static_cast<std::uint64_t>(counter)) + "." + std::to_string(sequence);
}

std::optional<unsigned long long> atomic_temp_writer_pid(std::string_view file_name) {
  if (file_name.ends_with(kLockedTempMark)) {
    file_name.remove_suffix(kLockedTempMark.size());
  }
  const std::size_t at = file_name.rfind(".tmp.");
  if (at == std::string_view::npos || at == 0) {
    return std::nullopt;
  }
  std::string_view rest = file_name.substr(at + 5);
  unsigned long long pid = 0;
  // Five dot-separated numbers, the first the process id.
  for (int part = 0; part < 5; ++part) {
    const std::size_t end = part < 4 ? rest.find('.') : rest.size();
    if (end == 0 || end == std::string_view::npos || end > 20) {
      return std::nullopt;
    }
    const std::string_view digits = rest.substr(0, end);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if (part == 0) {
      pid = std::stoull(std::string(digits));
    }
    rest = part < 4 ? rest.substr(end + 1) : std::string_view{};
  }
  return pid;
}

std::vector<std::string> remove_orphaned_temp_files(
    const std::string &folder,
    const std::function<std::optional<unsigned long long>(std::string_view file_name)> &writer_pid,
    int depth) {
  std::vector<std::string> removed;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder.empty() ? "." : folder), ec);
  if (ec) {
    return removed;
  }
  const unsigned me = platform::current_user_id();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const fs::path path = it->path();
    int error = 0;
    const platform::FileStatus status = platform::file_status(path.string(), false, error);
    if (error != 0 || status.owner != me) {
      continue;
    }
    if (status.is_directory) {
      if (depth > 0) {
        const auto below = remove_orphaned_temp_files(path.string(), writer_pid, depth - 1);
        removed.insert(removed.end(), below.begin(), below.end());
      }
      continue;
    }
    const std::string name = path.filename().string();
    const std::optional<unsigned long long> pid = writer_pid(name);
    // This process's own temporaries may be written right now by another of its threads.
    if (!status.is_regular || !pid || *pid == platform::current_process_id()) {
      continue;
    }
    if (remove_if_writer_ended(path.string(), *pid, name.ends_with(kLockedTempMark))) {
      removed.push_back(path.string());
    }
  }
  return removed;
}

UniqueTempFile create_unique_temp_file(const std::string &target_path, std::string *error,
                                       const AtomicWriteFaultHook &fault) {
  const fs::path target(target_path);
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  return create_temp_file_from(
      [&](int attempt) {
        const std::string temp_name = name + ".tmp." + make_temp_token() + "." +
                                      std::to_string(attempt) + std::string(kLockedTempMark);
        return folder.empty() ? temp_name : (folder / temp_name).string();
      },
      error, fault);
}

UniqueTempFile create_temp_file_from(const std::function<std::string(int attempt)> &name_for,
                                     std::string *error, const AtomicWriteFaultHook &fault) {
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    const std::string temp_path = name_for(attempt);
    if (temp_path.empty()) {
      continue;
    }
    last_error = injected_fault(fault, AtomicWriteStep::CreateTemp, temp_path);
    platform::FileHandle handle;
    if (last_error == 0) {
      handle = platform::create_new_file(temp_path, last_error);
    }
    if (handle.valid()) {
      // A sweep that opened the file before the lock below may take the lock first; it then
      // removes the file before letting go, so the name must still name this file once the lock
      // is ours. A file system without locks leaves the file unlocked, and a sweep there cannot
      // lock it either, so it stays.
      platform::OpenFileLock lock;
      if (lock.take(handle.get()) == 0 &&
          !platform::path_names_open_file(temp_path, handle.get())) {
        last_error = EEXIST;
        continue;
      }
      return UniqueTempFile{temp_path, std::move(handle), std::move(lock)};
    }
    if (last_error != EEXIST) {
      break;
    }
  }
  set_error(error,
            "Cannot create unique temp file for atomic write: " + system_message(last_error));
  return UniqueTempFile{};
}

bool write_and_commit_temp_file(UniqueTempFile &file, std::string_view content, std::string *error,
                                const AtomicWriteFaultHook &fault) {
  std::size_t offset = 0;
  while (offset < content.size()) {
    const std::size_t chunk = std::min(content.size() - offset, kMaxWriteChunk);
    int write_error = injected_fault(fault, AtomicWriteStep::Write, file.path);
    long long written = 0;
    if (write_error == 0) {
      written =
          platform::write_some(file.handle.get(), content.data() + offset, chunk, write_error);
    } else if (write_error == kShortWrite) {
      write_error = 0;
    }
    if (write_error != 0) {
      file.handle.close();
      set_error(error, "Cannot write temp file for atomic write: " + system_message(write_error));
      return false;
    }
    if (written == 0) {
      file.handle.close();
      set_error(error, "Short write to temp file for atomic write.");
      return false;
    }
    offset += static_cast<std::size_t>(written);
  }
  int sync_error = injected_fault(fault, AtomicWriteStep::Sync, file.path);
  if (sync_error == 0) {
    sync_error = platform::sync_file(file.handle.get());
  }
  if (sync_error != 0) {
    file.handle.close();
    set_error(error, "Cannot commit temp file for atomic write: " + system_message(sync_error));
    return false;
  }
  const int injected_close_error = injected_fault(fault, AtomicWriteStep::Close, file.path);
  const int close_error = file.handle.close();
  const int reported = injected_close_error != 0 ? injected_close_error : close_error;
  if (reported != 0) {
    set_error(error, "Cannot close temp file for atomic write: " + system_message(reported));
    return false;
  }
  return true;
}

bool replace_file_with_retry(const std::string &target_path, const std::string &temp_path,
                             std::string *error, const AtomicWriteFaultHook &fault) {
  int last_error = 0;
  for (int attempt = 0; attempt < kMaxReplaceAttempts; ++attempt) {
    last_error = injected_fault(fault, AtomicWriteStep::Rename, target_path);
    if (last_error == 0) {
      last_error = platform::rename_file(temp_path, target_path);
    }
    if (last_error == 0) {
      return true;
    }
    if (!is_transient_replace_error(last_error)) {
      break;
    }
    std::this_thread::sleep_for(kReplaceRetryDelay);
  }
  set_error(error, "Cannot atomically replace file: " + system_message(last_error));
  return false;
}

bool commit_file_no_replace(const std::string &target_path, const std::string &temp_path,
                            std::string *error, bool *target_exists,
                            const AtomicWriteFaultHook &fault) {
  if (target_exists != nullptr) {
    *target_exists = false;
  }
  int last_error = 0;
  for (int attempt = 0; attempt < kMaxReplaceAttempts; ++attempt) {
    last_error = injected_fault(fault, AtomicWriteStep::Rename, target_path);
    if (last_error == 0) {
      last_error = platform::rename_file_no_replace(temp_path, target_path);
    }
    if (last_error == 0) {
      return true;
    }
    if (!is_transient_replace_error(last_error)) {
      break;
    }
    std::this_thread::sleep_for(kReplaceRetryDelay);
  }
  if (last_error == EEXIST && target_exists != nullptr) {
    *target_exists = true;
  }
  set_error(error, "Cannot move file into place: " + system_message(last_error));
  return false;
}

bool flush_parent_directory(const std::string &target_path, std::string *error,
                            const AtomicWriteFaultHook &fault) {
  fs::path folder = fs::path(target_path).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  int sync_error = injected_fault(fault, AtomicWriteStep::SyncFolder, target_path);
  if (sync_error == 0) {
    sync_error = platform::sync_directory(folder.string());
  }
  if (sync_error != 0) {
    return set_error(error,
                     "Cannot sync folder after atomic replace: " + system_message(sync_error));
  }
  return true;
}

} // namespace pelmo
