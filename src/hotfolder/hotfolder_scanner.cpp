/*
 * Runs one polling pass over the hot folder. It lists its regular files, skips sources the
 * processed-source journal already holds for this folder, and carries each remaining file across
 * passes until it is stable and ready. HotFolderScannerState is the memory between passes: files
 * being watched (tracked), fingerprints already emitted (reported), rejected archives, the
 * batching cursor and the once-only warning flags. A local Pass object binds the settings, state,
 * result and one timestamp so that every event gets the same time and produces both an event and a
 * log line. Probes are injectable; empty ones are filled from HotFolderScanProbes::defaults.
 */
#include "hotfolder/hotfolder_scanner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "foundation/hex.h"
#include "foundation/logger.h"
#include "foundation/source_identity.h"
#include "foundation/text.h"
#include "hotfolder/served_folder.h"
#include "image/image_loader.h"
#include "platform/file_status.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// path is the name as listed; normalized is the key used in every state map and in fingerprints.
struct Candidate {
  std::string path;
  std::string normalized;
};

// Keeps printable ASCII except backslash and hex-escapes every other byte. The backslash itself is
// escaped, so an escape in the output cannot be confused with a literal character in the name.
std::string escape_name(const std::string &name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(c);
    } else {
      append_hex_escape(out, b);
    }
  }
  return out;
}

// Holds references only, so it must not outlive the settings, state and result handed to
// scan_pass.
class Pass {
public:
  Pass(const HotFolderSettings &settings, HotFolderScannerState &state, HotFolderScanResult &result,
       std::int64_t now)
      : settings_(settings), state_(state), result_(result), now_(now) {}

  void announce(HotFolderEventLevel level, HotFolderEventKind kind, std::string message,
                const std::string &source_path, const std::string &fingerprint) {
    HotFolderEvent event;
    event.unix_seconds = now_;
    event.level = level;
    event.kind = kind;
    event.source_path = source_path;
    event.archive_fingerprint = fingerprint;
    event.message = std::move(message);
    result_.log_lines.push_back(format_hotfolder_event_line(event));
    result_.events.push_back(std::move(event));
  }

  // Announces only when the status word changes, so a file that waits in "settle" for many passes
  // is announced once.
  void announce_status(HotFolderTrackedFile &record, const char *word, HotFolderEventLevel level,
                       HotFolderEventKind kind, std::string message, const std::string &path) {
    if (record.last_status == word) {
      return;
    }
    record.last_status = word;
    announce(level, kind, std::move(message), path, {});
  }

  // Remembering the fingerprint in invalid_archives makes later passes skip the unchanged archive.
  // Erasing the tracked record invalidates any reference to it, so the caller must move on to the
  // next candidate.
  void drop_invalid_archive(const Candidate &c, const std::string &fingerprint,
                            const std::string &reason) {
    std::string message = "Hot Folder dropped invalid archive: " + c.path;
    if (!reason.empty()) {
      message += " (" + reason + ")";
    }
    announce(HotFolderEventLevel::warning, HotFolderEventKind::dropped_invalid, message, c.path,
             fingerprint);
    result_.telemetry[HotFolderCounter::dropped_invalid] += 1;
    state_.invalid_archives[c.normalized] = fingerprint;
    state_.tracked.erase(c.normalized);
  }

  // The folder cannot be used this pass: announce once, keep every table.
  void folder_unavailable() {
    // Batching is reset so that the first usable pass afterwards announces batching again if it
    // applies. The pending count still reports the tracked files that were kept.
    result_.path_available = false;
    state_.batching_active = false;
    state_.batch_total = 0;
    if (!state_.path_unavailable_reported) {
      announce(HotFolderEventLevel::warning, HotFolderEventKind::path_unavailable,
               "Hot Folder path is not available: " + settings_.folder_path, settings_.folder_path,
               {});
      state_.path_unavailable_reported = true;
      result_.telemetry[HotFolderCounter::path_unavailable_events] += 1;
    }
    result_.pending_candidates_count = state_.tracked.size();
  }

  const HotFolderSettings &settings_;
  HotFolderScannerState &state_;
  HotFolderScanResult &result_;
  std::int64_t now_;
};

// True only for a status lookup that succeeds and reports a directory.
bool folder_available(const std::string &folder) {
  int error = 0;
  const platform::FileStatus status = platform::file_status(folder, true, error);
  return error == 0 && status.is_directory;
}

// Lists the regular files of the folder. False when the listing broke off with an error.
bool list_folder(const std::string &folder, HotFolderScannerState &state,
                 std::vector<Candidate> &out, std::unordered_set<std::string> &seen) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) {
    return true; // the pass sees no files
  }
  // Collects this listing's invalid names. Trimming skipped_bad_names to them afterwards means a
  // name that disappears and later returns is warned about again.
  std::set<std::string> bad_names_seen;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing the iterator stops the listing, and scan_pass then treats the
    // folder as unavailable.
    if (ec) {
      return false;
    }
    const fs::path entry = it->path();
    std::error_code status_ec;
    const fs::file_status status = fs::status(entry, status_ec);
    // fs::status follows symbolic links, so a link to a regular file is listed and a broken link
    // is skipped.
    if (status_ec || !fs::is_regular_file(status)) {
      continue;
    }
    const std::string name = entry.filename().string();
    if (!is_valid_utf8(name)) {
      // Such a name cannot travel through the UTF-8 records and JSON files: skip it, say so once.
      bad_names_seen.insert(name);
      if (state.skipped_bad_names.insert(name).second) {
        Logger::instance().log(LogLevel::Warn,
                               "Hot Folder skipped a file whose name is not valid "
                               "UTF-8: ",
                               escape_name(name));
      }
      continue;
    }
    Candidate c;
    c.path = entry.string();
    c.normalized = normalize_source_path(c.path);
    // seen includes files later filtered out by extension or temp name. The end-of-pass cleanup
    // therefore drops state only for files that are really gone from the listing.
    seen.insert(c.normalized);
    out.push_back(std::move(c));
  }
  std::erase_if(state.skipped_bad_names,
                [&](const std::string &name) { return !bad_names_seen.contains(name); });
  return true;
}

} // namespace

// Mixes each byte by xor and then multiply, so byte order matters. The 64-bit result is truncated
// to size_t where that type is narrower.
std::size_t HotFolderKeyHash::operator()(const std::string &key) const noexcept {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : key) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  }
  return static_cast<std::size_t>(h);
}

// Wall-clock seconds, so the value can jump backwards or forwards when the system clock is
// changed.
std::int64_t hotfolder_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets only clock, lock_probe and zip_probe. write_activity and folder_identity stay empty, and
// scan_pass does not fill them.
HotFolderScanProbes HotFolderScanProbes::defaults() {
  HotFolderScanProbes probes;
  probes.clock = hotfolder_unix_now;
  probes.lock_probe = probe_source_hold;
  probes.zip_probe = probe_zip_archive;
  return probes;
}

// Tests the lower-cased file name only. For example, "Report.PART" and "~$Budget.xlsx" both count
// as temporary.
bool is_hotfolder_temp_name(const std::string &path) {
  const std::string name = ascii_lower(fs::path(path).filename().string());
  if (name.starts_with("~$") || name.find(".~lock") != std::string::npos) {
    return true;
  }
  for (const char *suffix : {".tmp", ".part", ".partial", ".crdownload", ".download"}) {
    if (name.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

platform::FileHold probe_source_hold(const std::string &path) {
  // An empty path reports held, so such a file never passes the lock check.
  if (path.empty()) {
    return platform::FileHold::held;
  }
  int error = 0;
  return platform::probe_file_hold(path, error);
}

void HotFolderScanner::scan_pass(const HotFolderSettings &settings,
                                 const ProcessedSourceList &journal, HotFolderScannerState &state,
                                 HotFolderScanResult &result, HotFolderScanProbes probes) {
  // result is rebuilt every pass. probes is taken by value, so filling in defaults does not change
  // the caller's copy.
  result = HotFolderScanResult{};
  const HotFolderScanProbes defaults = HotFolderScanProbes::defaults();
  if (!probes.clock) {
    probes.clock = defaults.clock;
  }
  if (!probes.lock_probe) {
    probes.lock_probe = defaults.lock_probe;
  }
  if (!probes.zip_probe) {
    probes.zip_probe = defaults.zip_probe;
  }

  // A disabled or unconfigured folder forgets all per-file state except skipped_bad_names. It
  // reports no missing sources and leaves result at its defaults.
  if (!settings.enabled || settings.folder_path.empty()) {
    state.tracked.clear();
    state.reported.clear();
    state.invalid_archives.clear();
    state.path_unavailable_reported = false;
    state.batching_active = false;
    state.batch_total = 0;
    state.batch_cursor = 0;
    return;
  }

  // The clock is read once, so every age comparison and event in the pass uses the same now.
  const std::int64_t now = probes.clock();
  Pass pass(settings, state, result, now);
  if (!folder_available(settings.folder_path)) {
    pass.folder_unavailable();
    return;
  }

  std::vector<Candidate> candidates;
  std::unordered_set<std::string> seen;
  if (!list_folder(settings.folder_path, state, candidates, seen)) {
    // A listing that breaks off is treated like an unreachable folder for this pass.
    pass.folder_unavailable();
    return;
  }
  result.path_available = true;
  if (state.path_unavailable_reported) {
    pass.announce(HotFolderEventLevel::info, HotFolderEventKind::path_recovered,
                  "Hot Folder path is available again: " + settings.folder_path,
                  settings.folder_path, {});
    state.path_unavailable_reported = false;
  }

  // The journal may hold hundreds of thousands of sources: look them up by name, size, time and
  // signature. An entry that names the folder by another name is the same source only when it
  // was written for this folder, as the identity it carries tells.
  ServedFolder served(settings.folder_path, probes.folder_identity);
  std::unordered_multimap<std::string, const ProcessedSource *> processed;
  processed.reserve(journal.size());
  for (const ProcessedSource &entry : journal) {
    std::string_view folder;
    std::string_view name;
    // The index key uses only the file name, size, write time and signature, not the folder.
    // Journal entries whose path cannot be split are left out, and served decides below whether a
    // match belongs to this folder.
    if (split_source_path(entry.source_path_norm, folder, name)) {
      processed.emplace(processed_source_key(std::string(name), entry.size_bytes,
                                             entry.last_write_unix_seconds,
                                             entry.content_signature),
                        &entry);
    }
  }

  // Sorting by normalized path keeps the batch window stable between passes whatever order the
  // directory listing returns.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate &a, const Candidate &b) { return a.normalized < b.normalized; });

  const std::uint64_t total = candidates.size();
  // Limits below 1 are treated as 1, so every pass processes and can emit at least one file.
  const auto max_files = static_cast<std::uint64_t>(std::max(settings.max_files_per_scan, 1));
  const auto max_ready = static_cast<std::uint64_t>(std::max(settings.max_ready_per_scan, 1));
  const std::uint64_t count = std::min(max_files, total);
  result.files_enumerated = total;
  result.files_processed = count;
  std::uint64_t start = 0;
  if (total <= max_files) {
    state.batching_active = false;
    state.batch_total = total;
    state.batch_cursor = 0;
  } else {
    // Worked case with total 250 and max 100: pass 1 covers 0–99 and sets the cursor to 100, pass
    // 2 covers 100–199, and pass 3 covers 200–249 and wraps to 0–49, leaving the cursor at 50.
    // Each pass adds 150 to deferred_by_limits.
    start = state.batch_cursor % total;
    state.batch_cursor = (start + count) % total;
    result.deferred_by_limits += total - count;
    // Announced only when batching starts or the file count changes, not on every batched pass.
    if (!(state.batching_active && state.batch_total == total)) {
      pass.announce(HotFolderEventLevel::info, HotFolderEventKind::other,
                    "Hot Folder scan batching active: processing " + std::to_string(count) +
                        " of " + std::to_string(total) + " files per pass.",
                    settings.folder_path, {});
    }
    state.batching_active = true;
    state.batch_total = total;
  }

  for (std::uint64_t i = 0; i < count; ++i) {
    // Every candidate left in this pass's window counts as deferred, whether or not it would have
    // qualified. This message is not deduplicated, so it repeats on every pass that reaches the
    // cap.
    if (result.ready_files.size() >= max_ready) {
      result.deferred_by_limits += count - i;
      pass.announce(HotFolderEventLevel::info, HotFolderEventKind::other,
                    "Hot Folder ready batch limit reached (" + std::to_string(max_ready) +
                        "); remaining files will be queued in next pass.",
                    {}, {});
      break;
    }
    const Candidate &c = candidates[static_cast<std::size_t>((start + i) % total)];
    const bool is_zip = has_zip_extension(c.path);
    // Filtered files never enter tracked, but they stay in seen, so they cause no missing-source
    // reports.
    if (!is_zip && !is_supported_image_file(c.path)) {
      continue;
    }
    if (is_hotfolder_temp_name(c.path)) {
      continue;
    }
    int error = 0;
    const platform::FileStatus followed = platform::file_status(c.path, true, error);
    if (error != 0) {
      continue;
    }
    // Size comes from the first status lookup and the write time from the second; the two calls
    // differ only in the boolean flag.
    const std::uint64_t size = followed.size;
    const platform::FileStatus own = platform::file_status(c.path, false, error);
    if (error != 0) {
      continue;
    }
    const std::int64_t last_write = own.last_write_unix_seconds;
    std::string signature;
    // A failed signature probe leaves the signature empty, and the empty string still becomes part
    // of the journal key and the fingerprint.
    if (!probe_source_signature(c.normalized, signature)) {
      signature.clear();
    }
    // rfind returns npos when there is no '/', and npos + 1 wraps to 0, so the whole string is
    // taken as the name.
    const std::string name = c.normalized.substr(c.normalized.rfind('/') + 1);
    const auto [first, last] =
        processed.equal_range(processed_source_key(name, size, last_write, signature));
    // A journal entry with the same name, size, time and signature that names this folder means
    // the source was already processed here.
    if (std::any_of(first, last,
                    [&](const auto &entry) { return served.named_here(*entry.second); })) {
      continue;
    }
    // Matches recorded under another folder name are passed to served first. They count as this
    // source only if served then reports that it holds the entry.
    if (first != last) {
      served.add_found(name, size, last_write, signature);
      if (std::any_of(first, last,
                      [&](const auto &entry) { return served.holds(*entry.second); })) {
        continue;
      }
    }
    // Built with the same key function as the journal index, but from the full normalized path, so
    // two identical files in different paths get different fingerprints.
    const std::string fingerprint = processed_source_key(c.normalized, size, last_write, signature);
    const SourceKind kind = is_zip ? SourceKind::zip_archive : SourceKind::image_file;

    // An unchanged emitted file is skipped. A changed one is reported missing with its old
    // fingerprint and goes through detection again in this pass.
    if (const auto it = state.reported.find(c.normalized); it != state.reported.end()) {
      if (it->second == fingerprint) {
        continue;
      }
      const std::string old = it->second;
      result.missing_sources.push_back({kind, c.normalized, old});
      state.reported.erase(it);
      pass.announce(HotFolderEventLevel::info, HotFolderEventKind::dropped_invalid,
                    "Hot Folder source replaced/updated; old version invalidated: " + c.path,
                    c.path, old);
    }
    // A rejected archive stays ignored until its fingerprint changes; then it is forgotten and
    // probed again.
    if (const auto it = state.invalid_archives.find(c.normalized);
        it != state.invalid_archives.end()) {
      if (it->second == fingerprint) {
        continue;
      }
      state.invalid_archives.erase(it);
    }

    // operator[] creates the record on first sight, and its empty fingerprint marks it as new. A
    // newly seen file is therefore never emitted in the pass that first sees it.
    HotFolderTrackedFile &record = state.tracked[c.normalized];
    if (record.fingerprint.empty()) {
      record.size_bytes = size;
      record.last_write_unix_seconds = last_write;
      record.stable_probes = 1;
      record.zip_not_ready_probes = 0;
      record.unchanged_since = now;
      record.fingerprint = fingerprint;
      pass.announce_status(record, "detected", HotFolderEventLevel::info,
                           HotFolderEventKind::detected, "Hot Folder detected new file: " + c.path,
                           c.path);
      result.telemetry[HotFolderCounter::detected] += 1;
      continue;
    }
    if (record.size_bytes != size || record.last_write_unix_seconds != last_write ||
        record.fingerprint != fingerprint) {
      record.size_bytes = size;
      record.last_write_unix_seconds = last_write;
      record.fingerprint = fingerprint;
      record.stable_probes = 1;
      record.zip_not_ready_probes = 0;
      record.unchanged_since = now;
      // Clearing last_status makes "changing" announce again each time the file is seen changing,
      // unlike the other statuses.
      record.last_status.clear();
      pass.announce_status(record, "changing", HotFolderEventLevel::info,
                           HotFolderEventKind::settling,
                           "Hot Folder file still changing: " + c.path, c.path);
      continue;
    }
    record.stable_probes += 1;

    // Measured from the file's own write time. For example, with settle_seconds 10, a file written
    // at 100 still waits at now 105 and is eligible from 110.
    if (now - last_write < settings.settle_seconds) {
      pass.announce_status(record, "settle", HotFolderEventLevel::info,
                           HotFolderEventKind::settling,
                           "Hot Folder waiting for settle timeout: " + c.path, c.path);
      continue;
    }
    // With ready checks off, only the settle test and, for archives, the zip probe stand between a
    // stable file and readiness.
    if (settings.ready_checks_enabled) {
      const platform::FileHold hold = probes.lock_probe(c.path);
      if (hold == platform::FileHold::held) {
        pass.announce_status(record, "locked", HotFolderEventLevel::info,
                             HotFolderEventKind::locked_not_ready,
                             "Hot Folder file locked / not ready: " + c.path, c.path);
        continue;
      }
      // Files of other users and shares without leases give no answer. Then a write-close seen
      // after the last modification tells the file is whole, and one modified since is still
      // being written however long its writer pauses.
      const platform::WriteActivity activity =
          hold == platform::FileHold::unknown && probes.write_activity
              ? probes.write_activity(c.path)
              : platform::WriteActivity::unknown;
      if (hold == platform::FileHold::unknown && activity == platform::WriteActivity::writing) {
        pass.announce_status(record, "writing", HotFolderEventLevel::info,
                             HotFolderEventKind::locked_not_ready,
                             "Hot Folder file still open for writing: " + c.path, c.path);
        continue;
      }
      // Without a watcher's answer (no watcher, or the file predates it) only a file left alone
      // for the settle time counts as whole.
      if (hold == platform::FileHold::unknown && activity == platform::WriteActivity::unknown &&
          now - record.unchanged_since < std::max<std::int64_t>(settings.settle_seconds, 1)) {
        pass.announce_status(record, "unsure", HotFolderEventLevel::info,
                             HotFolderEventKind::settling,
                             "Hot Folder cannot tell whether the file is still being written; "
                             "waiting until it stays unchanged for the settle time: " +
                                 c.path,
                             c.path);
        continue;
      }
    }
    if (is_zip) {
      const ZipProbeResult probe = probes.zip_probe(c.path);
      if (probe.status == ZipProbeOutcome::invalid) {
        pass.drop_invalid_archive(c, fingerprint, probe.message);
        continue;
      }
      if (probe.status == ZipProbeOutcome::incomplete) {
        record.zip_not_ready_probes += 1;
        // Probes 1 to 4 that report an incomplete archive only wait. The fifth drops the archive
        // with a reason such as "archive not ready after 5 stable probes". A change resets the
        // count to 0.
        if (record.zip_not_ready_probes < 5) {
          pass.announce_status(record, "archive_not_ready", HotFolderEventLevel::info,
                               HotFolderEventKind::locked_not_ready,
                               "Hot Folder archive not ready yet: " + c.path, c.path);
          result.telemetry[HotFolderCounter::zip_not_ready_yet] += 1;
          continue;
        }
        const std::string reason =
            (probe.message.empty() ? std::string("archive not ready") : probe.message) + " after " +
            std::to_string(record.zip_not_ready_probes) + " stable probes";
        pass.drop_invalid_archive(c, fingerprint, reason);
        continue;
      }
      record.zip_not_ready_probes = 0;
    }
    // Once emitted, the file moves from tracked to reported. The record reference is invalid after
    // the erase, which is why nothing uses it afterwards.
    HotFolderReadyFile ready;
    ready.kind = kind;
    ready.path = c.path;
    ready.normalized_path = c.normalized;
    ready.size_bytes = size;
    ready.last_write_unix_seconds = last_write;
    ready.fingerprint = fingerprint;
    ready.content_signature = signature;
    ready.folder = served.printed_folder();
    result.ready_files.push_back(std::move(ready));
    state.reported[c.normalized] = fingerprint;
    state.tracked.erase(c.normalized);
  }
  result.ready_emitted = result.ready_files.size();

  // Drops tracked and invalid-archive entries for files absent from this listing. Emitted files
  // that vanished become missing sources, with the kind guessed from the extension and the last
  // emitted fingerprint.
  std::erase_if(state.tracked, [&](const auto &item) { return !seen.contains(item.first); });
  for (auto it = state.reported.begin(); it != state.reported.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    const SourceKind kind =
        has_zip_extension(it->first) ? SourceKind::zip_archive : SourceKind::image_file;
    result.missing_sources.push_back({kind, it->first, it->second});
    it = state.reported.erase(it);
  }
  std::erase_if(state.invalid_archives,
                [&](const auto &item) { return !seen.contains(item.first); });
  result.pending_candidates_count = state.tracked.size();
}

} // namespace pelmo
