/*
 * Downloads an update package over HTTPS into the run's workspace and cleans up a failed
 * workspace. download_update_package checks the first URL and each redirect target against the
 * allowed hosts before connecting. It then streams the answer through hooks that check the status
 * and size limits, write the file and measure throughput. Redirects are followed by its own loop:
 * each answer that names a redirect URL restarts the request there. Most failures pass through one
 * lambda, which fills DownloadResult, sets the caller's error text and traces download_fail; a
 * stall is traced separately. should_try_fallback then reads the result to decide whether another
 * origin is worth trying.
 */
#include "updater/package_download.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/process_files.h"
#include "update/file_ops.h"
#include "update/update_download_url.h"
#include "update/update_leftovers.h"
#include "update/update_trace.h"
#include "update/updater_launch.h"
#include "updater/progress_window.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

using Clock = std::chrono::steady_clock;

struct Failure {
  std::string reason;
  DownloadFailureKind kind = DownloadFailureKind::transport;
  std::string text;
  std::vector<UpdateTraceField> fields; // after origin_role and url
};

// Measured on the steady clock, so a change of wall time cannot distort durations.
std::uint64_t elapsed_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void update_timing(DownloadResult &result, Clock::time_point start) {
  result.elapsed_ms = elapsed_since(start);
  // For example, 2,000,000 bytes in 4,000 ms give 500,000 bytes per second. Zero elapsed
  // milliseconds give 0 instead of dividing by zero.
  result.avg_throughput_bps =
      result.elapsed_ms == 0 ? 0 : result.bytes_downloaded * 1000 / result.elapsed_ms;
}

// The answering URL must be a usable HTTPS URL on an allowed host; checked for every hop before
// anything connects to it.
std::optional<Failure> check_hop(const std::string &url, const UpdaterConfig &config) {
  // Parsing comes first; a parse failure with no message of its own gets a generic one.
  const ParsedUpdateUrl parsed = parse_https_update_url(url);
  if (!parsed.ok) {
    return Failure{"effective_url_validation",
                   DownloadFailureKind::transport,
                   parsed.error.empty() ? "Resolved update URL is invalid" : parsed.error,
                   {}};
  }
  std::string error;
  if (!check_update_download_url_host(url, config.allowed_hosts, &error)) {
    return Failure{"effective_url_host_allowlist", DownloadFailureKind::transport, error, {}};
  }
  return std::nullopt;
}

} // namespace

std::string create_updater_workspace(const UpdaterConfig &config) {
  const std::string parent = update_temp_parent(config.temp_folder);
  // No temporary parent means no workspace, reported as an empty path.
  if (parent.empty()) {
    return {};
  }
  // The owner and its start time, so a later run can tell a live workspace from a dead one.
  int error = 0;
  return platform::make_private_folder(parent, workspace_name_prefix(), error);
}

bool remove_or_trace(FileOps &ops, const std::string &path, const std::string &what) {
  const int code = ops.remove_tree(path);
  // A failed removal is traced but not returned as text; the caller sees only false.
  if (code != 0) {
    append_update_trace_event(
        "cleanup_fail",
        {{"what", what}, {"path", path}, {"error", std::generic_category().message(code)}});
  }
  return code == 0;
}

void discard_failed_workspace(const std::string &workspace, FileOps &ops) {
  // An empty path means no workspace was made, so there is nothing to remove.
  if (workspace.empty()) {
    return;
  }
  const fs::path folder(workspace);
  // '&', not '&&': each part is tried whatever became of the others.
  const bool parts_gone =
      remove_or_trace(ops, (folder / "update_package.zip").string(), "package") &
      remove_or_trace(ops, (folder / "stage").string(), "staging folder") &
      remove_or_trace(ops, (folder / "stage_tmp").string(), "staging folder");
  // Anything else the run left there stays with its folder, for the sweep of ended runs.
  if (const int code = ops.remove(workspace); parts_gone && code != 0 && code != ENOTEMPTY) {
    // Traced only when all three known parts went, since a leftover part would make the failure
    // expected.
    append_update_trace_event("cleanup_fail", {{"what", "workspace"},
                                               {"path", workspace},
                                               {"error", std::generic_category().message(code)}});
  }
}

std::string download_failure_kind_name(DownloadFailureKind kind) {
  switch (kind) {
  case DownloadFailureKind::none:
    return "none";
  case DownloadFailureKind::transport:
    return "transport";
  case DownloadFailureKind::timeout:
    return "timeout";
  case DownloadFailureKind::stall:
    return "stall";
  case DownloadFailureKind::http_status:
    return "http_status";
  case DownloadFailureKind::file_io:
    return "file_io";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

bool should_try_fallback(const DownloadResult &result) {
  if (result.ok) {
    return false;
  }
  // Network trouble is worth another origin, and so is a server error: 503 tries the fallback, 404
  // does not. File errors and success never do.
  switch (result.failure_kind) {
  case DownloadFailureKind::transport:
  case DownloadFailureKind::timeout:
  case DownloadFailureKind::stall:
    return true;
  case DownloadFailureKind::http_status:
    return result.http_status >= 500;
  default:
    return false;
  }
}

bool download_update_package(const std::string &url, const std::string &package_path,
                             const std::string &role, DownloadResult &result, std::string *error,
                             UpdaterProgressWindow *window, const UpdaterConfig &config,
                             std::uint64_t declared_size) {
  // Reset first, so no field from an earlier attempt leaks into this one.
  result = DownloadResult{};
  result.origin_role = role;
  // The query string is stripped from the recorded URL, so traces and results never carry it;
  // requests still use the full URL.
  result.url = strip_url_query(url);
  const Clock::time_point start = Clock::now();
  append_update_trace_event("download_start", {{"origin_role", role}, {"url", result.url}});
  if (window != nullptr) {
    window->set_stage(role == "rf_fallback" ? "Connecting to RF mirror..."
                                            : "Connecting to update server...",
                      "Preparing download...", -1);
  }

  const auto fail = [&](Failure failure) {
    result.ok = false;
    result.failure_kind = failure.kind;
    result.error = failure.text;
    update_timing(result, start);
    std::string caller_text = failure.text;
    // Only the caller's text gets the transport code, e.g. "HTTPS send/receive failed: ...
    // (code=7)", while result.error keeps the bare text.
    if (result.transport_error_code != 0) {
      caller_text += " (code=" + std::to_string(result.transport_error_code) + ")";
    }
    if (error != nullptr) {
      *error = caller_text;
    }
    std::vector<UpdateTraceField> fields = {{"origin_role", role}, {"url", result.url}};
    fields.insert(fields.end(), failure.fields.begin(), failure.fields.end());
    fields.push_back({"reason", failure.reason});
    fields.push_back({"failure_kind", download_failure_kind_name(failure.kind)});
    fields.push_back({"error", failure.text});
    append_update_trace_event("download_fail", fields);
    // Returns false so each failure site can end with return fail(...).
    return false;
  };

  const ParsedUpdateUrl parsed = parse_https_update_url(url);
  if (!parsed.ok) {
    return fail({"url_parse", DownloadFailureKind::transport, parsed.error, {}});
  }
  if (std::optional<Failure> refused = check_hop(url, config)) {
    // The parse above has already passed, so a refusal here comes from the host check and is
    // traced under that name.
    refused->reason = "url_host_allowlist";
    return fail(*refused);
  }

  // The declared size tightens the limit only when it is set and below the cap. For example, with
  // a cap of 500 MB, a declared 120 MB limits the body to 120 MB, while a declared 0 or 600 MB
  // leaves the cap.
  const bool declared_caps = declared_size != 0 && declared_size < config.package_size_cap;
  const std::string declared_text = "Update package is larger than its declared size of " +
                                    std::to_string(declared_size) + " bytes";

  platform::HttpsStreamOptions options;
  options.user_agent = "pelmo_updater/1.0";
  options.extra_ca_file = config.extra_ca_file;
  options.connect_timeout_ms = config.connect_timeout_ms;
  options.idle_timeout_ms = config.receive_timeout_ms;
  options.max_body_bytes = declared_caps ? declared_size : config.package_size_cap;

  std::string current = url;
  result.effective_url = result.url;
  std::ofstream out;
  bool opened = false;
  // Progress is traced once per chunk crossing the next step. The mark moves one step at a time
  // even if a large chunk spans several steps.
  std::uint64_t next_mark = config.progress_step;
  std::optional<Failure> stop;
  bool stalled = false;

  for (int hop = 0;; ++hop) {
    platform::HttpsStreamHooks hooks;
    hooks.on_response = [&](long status, long long length) {
      // A negative status is stored as 0.
      result.http_status = static_cast<std::uint32_t>(status < 0 ? 0 : status);
      if (status < 200 || status > 299) {
        stop = Failure{"http_status",
                       DownloadFailureKind::http_status,
                       "Update download HTTP status " + std::to_string(status),
                       {{"http_status", std::to_string(status)}}};
        return false;
      }
      // A missing or non-positive length is taken as 0, which skips both length checks below; the
      // body limit in options still applies.
      result.total_bytes = length > 0 ? static_cast<std::uint64_t>(length) : 0;
      if (result.total_bytes > config.package_size_cap) {
        stop = Failure{"content_length_cap",
                       DownloadFailureKind::http_status,
                       "Update package exceeds maximum allowed size",
                       {{"declared_size", std::to_string(result.total_bytes)}}};
        return false;
      }
      if (declared_caps && result.total_bytes > declared_size) {
        stop = Failure{"declared_size_exceeded",
                       DownloadFailureKind::http_status,
                       declared_text,
                       {{"declared_size", std::to_string(declared_size)},
                        {"content_length", std::to_string(result.total_bytes)}}};
        return false;
      }
      append_update_trace_event("download_redirect_resolution",
                                {{"origin_role", role},
                                 {"requested_url", result.url},
                                 {"effective_url", result.effective_url}});
      std::error_code ec;
      const fs::path parent = fs::path(package_path).parent_path();
      if (!parent.empty()) {
        // A failure to create the folder is not checked here; it shows up as the open failure
        // below.
        fs::create_directories(parent, ec);
      }
      // Streamed into the run's own workspace and read only once its size and checksum have
      // passed; a partial file is never used, so it needs no temporary and replace.
      out.open(package_path, std::ios::binary | std::ios::trunc);
      if (!out) {
        stop = Failure{"open_output",
                       DownloadFailureKind::file_io,
                       "Cannot open update package destination file",
                       {}};
        return false;
      }
      // Marks that the body phase began, which later tells a read failure from a send/receive
      // failure.
      opened = true;
      return true;
    };
    hooks.on_data = [&](const char *data, std::size_t size) {
      out.write(data, static_cast<std::streamsize>(size));
      if (!out) {
        stop = Failure{
            "write_output", DownloadFailureKind::file_io, "Cannot write update package file", {}};
        return false;
      }
      result.bytes_downloaded += size;
      update_timing(result, start);
      if (window != nullptr) {
        window->set_download_progress(role, result.bytes_downloaded, result.total_bytes,
                                      result.avg_throughput_bps);
      }
      if (result.bytes_downloaded >= next_mark) {
        append_update_trace_event(
            "download_progress",
            {{"origin_role", role},
             {"bytes_downloaded", std::to_string(result.bytes_downloaded)},
             {"elapsed_ms", std::to_string(result.elapsed_ms)},
             {"avg_throughput_bps", std::to_string(result.avg_throughput_bps)}});
        next_mark += config.progress_step;
      }
      const auto stall_after = static_cast<std::uint64_t>(config.stall_after.count());
      // Throughput is the average since the start, connection included. For example, with
      // stall_after 30 s and a threshold of 50,000 bytes per second, 1,200,000 bytes at 30,000 ms
      // give 40,000 and the download stops. A zero average never counts as a stall.
      if (result.elapsed_ms >= stall_after && result.avg_throughput_bps > 0 &&
          result.avg_throughput_bps < config.stall_threshold_bps) {
        stalled = true;
        return false;
      }
      return true;
    };

    const platform::HttpsStreamResult answer = platform::https_get_stream(current, options, hooks);
    // Checked before stop, since returning false from on_data also ends the stream. A stall
    // bypasses fail, keeps its partial file and traces download_stall instead.
    if (stalled) {
      out.close();
      update_timing(result, start);
      result.failure_kind = DownloadFailureKind::stall;
      result.error = "Download stalled below throughput threshold";
      if (error != nullptr) {
        *error = result.error;
      }
      append_update_trace_event("download_stall",
                                {{"origin_role", role},
                                 {"bytes_downloaded", std::to_string(result.bytes_downloaded)},
                                 {"elapsed_ms", std::to_string(result.elapsed_ms)},
                                 {"avg_throughput_bps", std::to_string(result.avg_throughput_bps)},
                                 {"threshold_bps", std::to_string(config.stall_threshold_bps)}});
      return false;
    }
    if (stop) {
      out.close();
      if (stop->reason == "http_status") {
        // The hook's stored status is replaced by the one the stream call reports.
        result.http_status = static_cast<std::uint32_t>(answer.status);
      }
      return fail(*stop);
    }
    if (answer.too_large) {
      // A package larger than allowed is refused whole: the part already written goes too.
      out.close();
      remove_or_trace(config.file_ops != nullptr ? *config.file_ops : real_file_ops(), package_path,
                      "oversized package");
      const std::string received = std::to_string(result.bytes_downloaded);
      // The reason names the declared size when that size, not the cap, set the body limit.
      if (declared_caps) {
        return fail(
            {"declared_size_exceeded",
             DownloadFailureKind::file_io,
             declared_text,
             {{"declared_size", std::to_string(declared_size)}, {"bytes_downloaded", received}}});
      }
      return fail({"download_size_cap",
                   DownloadFailureKind::file_io,
                   "Update package exceeds maximum allowed size",
                   {{"bytes_downloaded", received}}});
    }
    if (!answer.ok) {
      out.close();
      result.transport_error_code = static_cast<std::uint32_t>(answer.error_code);
      const DownloadFailureKind kind =
          answer.timed_out ? DownloadFailureKind::timeout : DownloadFailureKind::transport;
      const std::string reason = opened ? "read_data" : "send_receive";
      const std::string text = opened ? "Update download read failed: " + answer.error
                                      : "HTTPS send/receive failed: " + answer.error;
      return fail(
          {reason, kind, text, {{"transport_error_code", std::to_string(answer.error_code)}}});
    }
    if (!answer.redirect_url.empty()) {
      // hop counts the redirects already followed. With max_redirects 5, redirects at hops 0 to 4
      // are followed, and one more at hop 5 fails.
      if (hop >= config.max_redirects) {
        return fail({"effective_url_validation",
                     DownloadFailureKind::transport,
                     "Too many redirects",
                     {{"effective_url", result.effective_url}}});
      }
      current = answer.redirect_url;
      result.effective_url = strip_url_query(current);
      // Each new target is checked before the next request connects to it; its URL is put first
      // among the refusal's trace fields.
      if (std::optional<Failure> refused = check_hop(current, config)) {
        refused->fields.insert(refused->fields.begin(), {"effective_url", result.effective_url});
        return fail(*refused);
      }
      continue;
    }
    break;
  }

  if (!opened) {
    // A 2xx answer whose hooks never ran cannot happen; treat it as unreadable.
    return fail({"status_query", DownloadFailureKind::transport, "HTTPS status query failed", {}});
  }
  out.close();
  // close flushes the last buffered bytes, so a write error can still surface here.
  if (out.fail()) {
    return fail(
        {"write_output", DownloadFailureKind::file_io, "Cannot write update package file", {}});
  }
  update_timing(result, start);
  result.ok = true;
  result.failure_kind = DownloadFailureKind::none;
  if (window != nullptr) {
    // A final update, so the window shows the complete byte count.
    window->set_download_progress(role, result.bytes_downloaded, result.total_bytes,
                                  result.avg_throughput_bps);
  }
  append_update_trace_event("download_complete",
                            {{"origin_role", role},
                             {"bytes_downloaded", std::to_string(result.bytes_downloaded)},
                             {"elapsed_ms", std::to_string(result.elapsed_ms)},
                             {"avg_throughput_bps", std::to_string(result.avg_throughput_bps)},
                             {"effective_url", result.effective_url}});
  return true;
}

} // namespace pelmo
