#pragma once

// The polling hot folder service: one worker thread runs a scan pass every scan interval,
// publishes its findings through four callbacks and keeps a status that any thread may read.
// It also owns the in-memory processed-source journal. A pass runs only while this service
// holds the watched folder's claim and keeps its record there of what it printed: a folder
// another program serves is not scanned, and is taken over at the first pass after that program
// lets it go, with what every believed record there says was printed.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hotfolder/hotfolder_folder_claim.h"
#include "hotfolder/hotfolder_folder_records.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_scanner.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"

namespace pelmo {

class ServedFolder;

struct HotFolderCallbacks {
  std::function<void(const std::string &)> on_log_line;
  std::function<void(const HotFolderEvent &)> on_event;
  std::function<void(const HotFolderReadyFile &)> on_ready_file;
  std::function<void(const HotFolderMissingSource &)> on_missing_source;
};

// How the worker reaches the world: the probes of its scan passes (empty ones take their
// defaults) and the length of one wait step. Tests shorten the step and inject the probes.
struct HotFolderServiceOptions {
  HotFolderScanProbes probes;
  std::chrono::milliseconds wait_step{100};
  // Bytes the journal may take; new sources are taken only while one more entry fits.
  std::uint64_t journal_max_bytes = kHotFolderStateMaxBytes;
  // Who this service says it is to a program that finds the folder served; none: this program.
  std::optional<HotFolderHolder> holder;
  // Largest record of a program in the watched folder that is read, and that is written.
  std::uint64_t record_max_bytes = kHotFolderWriterRecordMaxBytes;
};

class HotFolderService {
public:
  HotFolderService(HotFolderSettings settings, ProcessedSourceList journal,
                   HotFolderCallbacks callbacks, HotFolderServiceOptions options = {});
  HotFolderService(const HotFolderService &) = delete;
  HotFolderService &operator=(const HotFolderService &) = delete;
  ~HotFolderService();

  void start();
  void stop();
  void pause();
  void resume();
  void request_scan_now();
  // While held, no pass runs, but the folder's claim and this program's record there stay: the
  // program still prints what it took from the folder, and no other program may start those
  // sources meanwhile. The settings must not move the service to another folder while held.
  void hold_folder(bool hold);
  void update_settings(const HotFolderSettings &settings);
  void restore_counters(const HotFolderTelemetry &telemetry);
  void add_counter(HotFolderCounter counter, std::uint64_t amount);
  void reset_counters();
  void reset_perf();
  void reset_runtime_diagnostics();
  HotFolderServiceStatus status_snapshot() const;
  ProcessedSourceList processed_sources() const;
  bool clear_processed_journal(std::string *error = nullptr);
  bool mark_source_processed(const HotFolderReadyFile &file, std::string *error = nullptr);

private:
  void run();
  void wait_for_next_pass();
  // False, with the reason in the status and the log, while the journal has no room for the
  // sources a pass could take.
  bool journal_has_room();
  // False, with who serves the folder in the status and (once) in the log, while another
  // program serves it, and while this program cannot keep its record in the folder.
  bool claim_folder(const HotFolderSettings &settings, HotFolderClaim &claim,
                    const HotFolderCallbacks &callbacks);
  // Adds to the journal, and saves, what the believed records of this user in `folder` (and
  // the settings folders they name, where this program may read them) say other programs
  // printed and kept there, and the sources of their jobs that finished, so that a takeover
  // prints none of them. What only another user's records say is skipped while those records
  // stand (`others_`), never kept. Says how many it skips by each program (each one at Debug),
  // with a warning where another user's word is all there is, and each record it cannot use.
  // Takes from this program's own record what it printed there itself, and removes the records
  // of programs that let the folder go and whose sources are all gone from it.
  // `holder_settings` is the settings folder the holder record named before this program took
  // the folder (`holder_said`: why none is used).
  void take_over_processed_sources(
      const std::string &folder, const std::string &holder_settings, unsigned holder_user,
      const std::string &holder_said,
      const std::function<void(HotFolderEventLevel, const std::string &)> &announce);
  // Looks again at the records of other users that the skips of `folder` rest on: a source
  // that no record still standing says was printed is skipped no more, and said so.
  void recheck_others_word(const std::string &folder, const HotFolderCallbacks &callbacks);
  // The sources' folder of the folder this program is set to serve, as journals name it; empty
  // while it is set to serve none. A journal save checks only its entries for files gone.
  std::string served_sources_folder();
  // This program's settings folders: where its journal lies and the one it names itself by.
  std::vector<std::string> own_folders() const;
  // The journal with what other users' records say was printed in `folder`: what a pass skips.
  ProcessedSourceList scan_journal(const std::string &folder) const;
  // Writes this program's record in `folder` (none: the folder it keeps one in) with what it
  // printed there itself and is still there; `serving` tells whether it serves the folder now.
  // False with the reason.
  bool publish_record(const std::string &folder, std::optional<bool> serving, std::string &error);

  mutable std::mutex mutex_;
  HotFolderSettings settings_;
  ProcessedSourceList journal_;
  HotFolderCallbacks callbacks_;
  HotFolderServiceOptions options_;
  std::thread worker_;
  std::atomic<std::thread::id> worker_id_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> pause_requested_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> scan_now_requested_{false};
  std::atomic<bool> hold_requested_{false};
  bool journal_full_ = false;                // worker thread only
  std::string claim_problem_;                // worker thread only: the last claim problem logged
  std::set<std::string> said_about_records_; // worker thread only: record problems logged
  HotFolderServiceStatus status_;
  HotFolderHolder self_;
  // This program's record in the watched folder: one writer at a time, its state with it.
  std::mutex record_mutex_;
  std::string record_folder_;
  bool record_serving_ = false;
  std::int64_t record_claimed_ns_ = 0;
  // What this program printed itself in own_folder_ (never what it took over): its record's list.
  std::string own_folder_;
  std::optional<PrintedFolder> own_printed_folder_; // own_folder_, as it told when taken
  ProcessedSourceList own_printed_;
  bool prune_own_ = false; // own_printed_ is checked against the folder at the next write
  // Folders whose file system keeps no modes or owners, as writes there showed.
  std::set<std::string> unprotected_folders_;
  std::uint64_t enumerated_last_pass_ = 0; // worker thread only
  // What only other users' records say was printed in the folder taken last, kept apart from
  // the journal: believed while a record that says so stands. Worker thread only.
  struct OthersRecord {
    // journal: that of a program that keeps no record in the folder, named by the holder record.
    enum class Kind { writer, job_copy, job_record, journal } kind = Kind::writer;
    std::string path;
    unsigned user = 0;
    std::optional<HotFolderFileVersion> version; // as last read; none: not there
    std::vector<std::string> keys;               // of the skipped sources it names

    // A record or job copy in the folder, which speaks of it by whatever name (not a file of a
    // settings folder).
    static bool lies_in_folder(Kind kind) { return kind == Kind::writer || kind == Kind::job_copy; }
    // What it says now was printed in `folder` (`here`), if still believed, as sources of that
    // folder; `version` becomes that of the file read.
    std::vector<ProcessedSource> sources(const std::string &folder,
                                         const HotFolderRecordReading &reading,
                                         const std::vector<std::string> &own_folders,
                                         ServedFolder &here);
  };
  struct OthersWord {
    std::string folder;
    std::vector<OthersRecord> records;
    std::unordered_map<std::string, ProcessedSource> skipped; // by processed_source_key
  };
  OthersWord others_;
};

// Removes the file at the ready file's listed path after a successful RIP. A path that is
// already gone counts as removed. The file is removed only while its size, last write time and
// content signature still match the ready file: a different file dropped under the same name
// is a new, unprinted source and stays for the scanner (false, with a text that says so).
bool delete_hotfolder_source_file(const HotFolderReadyFile &file, std::string *error = nullptr);

// Adds `source` to the record this program (`self`) keeps in `folder`, for a source it marks
// printed while no service of it serves that folder (a job its start settles): the program
// that serves the folder, or takes it over, learns of it there. False with the reason.
bool note_printed_in_hotfolder_record(const std::string &folder, const ProcessedSource &source,
                                      std::string &error,
                                      const HotFolderHolder &self = this_hotfolder_holder());

} // namespace pelmo
