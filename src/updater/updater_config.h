#pragma once

// Everything about a run that is fixed in the program but shortened or redirected by tests: the
// download hosts and trust anchor, caps, waits and the file-operations seam. The program passes
// the built-in values; nothing here is read from the environment.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "update/update_build_settings.h"

namespace pelmo {

class FileOps;

struct UpdaterConfig {
  std::vector<std::string> allowed_hosts; // empty: the built-in download host allow-list
  std::string extra_ca_file = update_extra_ca_file(); // PEM trust anchor added to the system's

  std::uint64_t package_size_cap = 1073741824;
  std::uint64_t progress_step = 1048576;
  long connect_timeout_ms = 5000;
  long receive_timeout_ms = 30000;
  int max_redirects = 5;
  std::chrono::milliseconds stall_after{30000};
  std::uint64_t stall_threshold_bps = 2048;

  std::chrono::milliseconds main_exit_timeout{180000};

  int close_cycles = 240;
  int close_resend_every = 10;
  std::chrono::milliseconds close_cycle_wait{500};
  int probe_attempts = 12;
  std::chrono::milliseconds probe_wait{250};
  std::chrono::milliseconds force_close_wait{5000};
  int replace_attempts = 8;
  std::chrono::milliseconds replace_retry_wait{200};

  std::string temp_folder;     // empty: $TMPDIR, else /tmp
  std::string own_executable;  // empty: the running program
  std::string command_socket;  // empty: the desktop program's socket in the runtime folder
  FileOps *file_ops = nullptr; // null: the real file operations
};

} // namespace pelmo
