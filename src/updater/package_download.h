#pragma once

// The updater's private workspace and the download of the package into it over HTTPS: size caps,
// every redirect target checked against the host allow-list before it is contacted, progress,
// trace events and the stall rule.

#include <cstdint>
#include <string>

#include "updater/updater_config.h"

namespace pelmo {

class UpdaterProgressWindow;

enum class DownloadFailureKind : std::int32_t {
  none = 0,
  transport = 1,
  timeout = 2,
  stall = 3,
  http_status = 4,
  file_io = 5,
};

struct DownloadResult {
  bool ok = false;
  DownloadFailureKind failure_kind = DownloadFailureKind::none;
  std::string origin_role;
  std::string url;
  std::string effective_url;
  std::uint32_t http_status = 0;
  std::uint32_t transport_error_code = 0; // the transfer library's code of a failed transfer
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t avg_throughput_bps = 0;
  std::string error;
};

// A new private folder "pelmo_rip_updater_<steady nanoseconds>_<pid>_<start time>_XXXXXX" in the
// temporary folder, named after the running updater; empty when it cannot be made.
std::string create_updater_workspace(const UpdaterConfig &config = {});
// After a failed run: the package and the staging folders go, and the workspace with them when
// nothing else is left in it. The run's record stays in the update trace log.
void discard_failed_workspace(const std::string &workspace, FileOps &ops);

// Removes a file or a folder with its contents. What stays is named in the trace ("cleanup_fail":
// what, path, error); false then.
bool remove_or_trace(FileOps &ops, const std::string &path, const std::string &what);

// A non-zero declared_size (the manifest's size_bytes) caps the body below the size cap: a
// package that turns out larger stops the download and its partial file is removed.
bool download_update_package(const std::string &url, const std::string &package_path,
                             const std::string &role, DownloadResult &result, std::string *error,
                             UpdaterProgressWindow *window, const UpdaterConfig &config = {},
                             std::uint64_t declared_size = 0);

std::string download_failure_kind_name(DownloadFailureKind kind);
bool should_try_fallback(const DownloadResult &result);

} // namespace pelmo
