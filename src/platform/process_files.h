#pragma once

// Which processes hold a file, read from /proc (program, mapped files, open descriptors, matched
// by device and inode), and the signals and waits used to close them. Only processes of the
// current user are looked at. Failures are errno values or false; nothing throws.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::platform {

struct FileHolder {
  std::uint32_t pid = 0;
  std::string name; // the short command name (/proc/<pid>/comm)
  std::string exe;  // full path of its program; empty when it cannot be read
};

// Processes of this user other than this one that run, map or have open the file at `path`.
// False with `error` when /proc cannot be listed.
bool find_file_holders(const std::string &path, std::vector<FileHolder> &holders,
                       std::string *error = nullptr);

// When the process started, in clock ticks since boot (/proc/<pid>/stat); none when it does not
// run. A process id and its start time name one process even after the id is reused.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// Parent process id of every process that can be read.
std::map<std::uint32_t, std::uint32_t> process_parents();

// kill(2) with SIGTERM or SIGKILL; errno or 0.
int ask_process_to_end(std::uint32_t pid);
int kill_process(std::uint32_t pid);

// True once the process has ended (a zombie counts as ended) or does not exist. Waits in slices
// of at most `slice`, calling `between` after each slice; gives up after `timeout`.
bool wait_for_process_end(std::uint32_t pid, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds slice = std::chrono::milliseconds(100),
                          const std::function<void()> &between = {});

} // namespace pelmo::platform
