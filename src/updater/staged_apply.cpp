/*
 * Installs a staged release folder over an installation folder in fixed phases: a validation pass
 * turns every regular staged file into a PlannedFile or stops, locked programs and libraries are
 * waited for, an interrupted earlier install is resolved, then a journal is saved, existing
 * targets are backed up, and each file is replaced through a temporary copy and a rename. The
 * journal's file list and the plan share one order, so index i names the same file in both, and
 * rollback depends on it. Every file operation goes through the FileOps from the config, or
 * real_file_ops() when none is set, and lock-like errors are retried up to config.replace_attempts
 * times.
 */
#include "updater/staged_apply.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/checks.h"
#include "foundation/text.h"
#include "platform/file_system.h"
#include "update/file_ops.h"
#include "update/update_journal.h"
#include "update/update_trace.h"
#include "update/updater_launch.h"
#include "updater/lock_probe.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

// pelmo_pdf_worker opens and renders each PDF page of the other programs in a process of its own.
const char *const kExecutables[] = {"pelmo_rip_gui", "pelmo_rip", "pelmo_updater",
                                    "pelmo_nest_bench", "pelmo_pdf_worker"};
// Used only by the payload allow-list for top-level names; the lock probe instead matches any name
// ending in ".so".
const char *const kLibraries[] = {"libpdfium.so", "libpelmo_system_pdf.so"};
const char *const kDocuments[] = {"release_notes.json", "THIRD_PARTY_NOTICES.txt",
                                  "PDFIUM_LICENSE.txt"};
// Compared against a lowercased extension that includes its dot, so every entry must be lowercase
// and start with ".".
const char *const kExecutableExtensions[] = {".exe", ".dll", ".com", ".bat", ".cmd", ".ps1", ".vbs",
                                             ".js",  ".msi", ".msp", ".scr", ".so",  ".sh"};

// Lets a config substitute its own FileOps; otherwise the real file system is used.
FileOps &ops_of(const UpdaterConfig &config) {
  return config.file_ops != nullptr ? *config.file_ops : real_file_ops();
}

// Takes the text from the last dot, so "a.tar.gz" gives ".gz". A name without a dot, or whose only
// dot is the first character such as ".hidden", has no extension.
std::string extension_of(const std::string &name) {
  if (name == "." || name == "..") {
    return {};
  }
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) {
    return {};
  }
  return name.substr(dot);
}

// Splits on both separators, so "lang\\de.json" and "lang/de.json" both give "de.json".
std::string file_name_of(const std::string &path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lowercases both sides, so "PELMO_RIP" matches the entry "pelmo_rip".
bool in_table(const std::string &name, const char *const *begin, const char *const *end) {
  const std::string lower = ascii_lower(name);
  return std::any_of(begin, end,
                     [&lower](const char *entry) { return ascii_lower(entry) == lower; });
}

bool is_program_name(const std::string &name) {
  return in_table(name, std::begin(kExecutables), std::end(kExecutables));
}

// Needs at least one character before ".so": "x.so" matches, ".so" alone does not.
bool is_library_name(const std::string &name) {
  const std::string lower = ascii_lower(name);
  return lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".so") == 0;
}

// Begins by closing the quote the caller opened around a path; code 13 gives "' (code=13,
// message='<system text>')." using the standard text for that errno value.
std::string error_part(int code) {
  return "' (code=" + std::to_string(code) + ", message='" + std::generic_category().message(code) +
         "').";
}

// Errors that a running or open file can cause; any other error fails at once without waiting.
bool is_retryable(int code) {
  return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY;
}

unsigned mode_of(const std::string &path) { return platform::file_mode_bits(path, 0644); }

// weakly_canonical also resolves paths whose tail does not exist yet; an empty result stands for
// "unknown" to every caller.
std::string canonical_or_empty(const fs::path &path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? std::string() : out.string();
}

// With root /s, the file /s/lang/de.json gives "lang/de.json". The result is refused when
// canonicalization fails (code then holds the error), or when the relative path is empty, ".", or
// begins with "..", which means the file resolved outside the root.
bool relative_of(const fs::path &file, const fs::path &root_canonical, std::string &relative,
                 int &code) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(file, ec);
  if (!ec) {
    relative = canonical.lexically_relative(root_canonical).generic_string();
  }
  code = ec ? ec.value() : 0;
  return !ec && !relative.empty() && relative != "." && relative.rfind("..", 0) != 0;
}

// The backup copy: overwrites an existing file, 8 attempts, 200 ms apart on a lock-like error.
bool copy_with_retry(FileOps &ops, const std::string &source, const std::string &target,
                     const std::string &context, unsigned mode, const UpdaterConfig &config,
                     std::string *error) {
  // Overwrites the target each attempt; attempt 1 through replace_attempts, sleeping between, and
  // the attempt number goes into the error text.
  for (int attempt = 1;; ++attempt) {
    const int code = ops.copy(source, target, true, mode);
    if (code == 0) {
      return true;
    }
    if (!is_retryable(code) || attempt >= config.replace_attempts) {
      return set_error(error, format_copy_retry_failure(context, source, target, code, attempt));
    }
    std::this_thread::sleep_for(config.replace_retry_wait);
  }
}

// source is the staged file, target its place in the installation, relative its path inside the
// payload and installation.
struct PlannedFile {
  std::string relative;
  std::string source;
  std::string target;
};

// A folder and those between it and `root`, whose names a sync must make durable as well.
void add_folder_chain(std::set<std::string> &folders, fs::path folder, const fs::path &root) {
  // From root/a/b it inserts root/a/b and root/a, then stops at root; the length check also ends
  // the walk if the folder is not below root, and root itself is inserted in every case.
  while (!folder.empty() && folder != root && folder.string().size() > root.string().size()) {
    folders.insert(folder.string());
    folder = folder.parent_path();
  }
  folders.insert(root.string());
}

// An already existing folder is not an error, so this returns 0 for it.
int make_parent_folders(const fs::path &folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec ? ec.value() : 0;
}

} // namespace

// The configured path wins over the process's own path; either is canonicalized so it can be
// compared with canonical targets.
std::string own_executable_path(const UpdaterConfig &config) {
  const std::string path =
      config.own_executable.empty() ? platform::program_path() : config.own_executable;
  return path.empty() ? std::string() : canonical_or_empty(path);
}

// Case-insensitive: "RUN.SH" and "x.Dll" count, "notes.txt" and "Makefile" do not.
bool has_executable_extension(const std::string &path) {
  const std::string extension = ascii_lower(extension_of(file_name_of(path)));
  return !extension.empty() &&
         std::find(std::begin(kExecutableExtensions), std::end(kExecutableExtensions), extension) !=
             std::end(kExecutableExtensions);
}

// Programs by exact name and any ".so" library get a lock probe before the install starts.
bool needs_lock_probe(const std::string &target) {
  const std::string name = file_name_of(target);
  return is_program_name(name) || is_library_name(name);
}

unsigned install_mode_for(const std::string &relative_path) {
  return is_program_name(file_name_of(relative_path)) ? 0755u : 0644u;
}

// Rejects absolute paths, empty paths and anything beginning with a separator.
bool is_allowed_payload_path(const std::string &relative_path) {
  if (relative_path.empty() || relative_path.front() == '/' || relative_path.front() == '\\') {
    return false;
  }
  // Drive names and device prefixes of packages made for other systems.
  if (relative_path.size() >= 2 && relative_path[1] == ':') {
    return false;
  }
  // Runs of separators collapse, so "lang//de.json" splits into "lang" and "de.json"; a trailing
  // separator leaves an empty last element and the path is refused.
  std::vector<std::string> elements;
  std::string current;
  bool previous_separator = false;
  for (const char c : relative_path) {
    if (c == '/' || c == '\\') {
      if (!previous_separator) {
        elements.push_back(current);
        current.clear();
      }
      previous_separator = true;
      continue;
    }
    previous_separator = false;
    current += c;
  }
  elements.push_back(current);
  for (const std::string &element : elements) {
    if (element.empty() || element == "." || element == "..") {
      return false;
    }
  }
  if (elements.size() == 1) {
    const std::string &name = elements.front();
    return in_table(name, std::begin(kExecutables), std::end(kExecutables)) ||
           in_table(name, std::begin(kLibraries), std::end(kLibraries)) ||
           in_table(name, std::begin(kDocuments), std::end(kDocuments));
  }
  const std::string first = ascii_lower(elements.front());
  const std::string last_extension = ascii_lower(extension_of(elements.back()));
  // The first folder is compared in lowercase; "bn_cache/x.bin" passes, "bn_cache/a/x.bin" does
  // not, because these folders allow exactly one level.
  if (first == "bn_cache") {
    return elements.size() == 2 && last_extension == ".bin";
  }
  if (first == "lang") {
    return elements.size() == 2 && last_extension == ".json";
  }
  // Any depth under this folder is allowed as long as the last name has no executable extension.
  if (first == "pdfium_licenses") {
    return !has_executable_extension(elements.back());
  }
  return false;
}

std::string make_replace_temp_name(const std::string &target, int attempt, int index) {
  return make_update_temp_name(target, attempt, index);
}

// The target is never written in place: each attempt copies into an unused temporary name and
// renames it over the target.
bool replace_file_atomically(const std::string &source, const std::string &target,
                             const std::string &context, std::string *error, unsigned mode,
                             const UpdaterConfig &config) {
  FileOps &ops = ops_of(config);
  for (int attempt = 1;; ++attempt) {
    std::string temporary;
    // Up to 32 candidate names per attempt; one whose query fails or that exists is passed over,
    // and if all 32 are taken the attempt fails with EEXIST.
    for (int index = 0; index < 32 && temporary.empty(); ++index) {
      const std::string candidate = make_replace_temp_name(target, attempt, index);
      PathKind kind = PathKind::missing;
      if (ops.query(candidate, kind) == 0 && kind == PathKind::missing) {
        temporary = candidate;
      }
    }
    if (temporary.empty()) {
      return set_error(error, format_copy_retry_failure(context, source, target, EEXIST, attempt));
    }
    // The copy refuses to overwrite, so a temporary name taken between the query and the copy
    // fails the attempt.
    int code = ops.copy(source, temporary, false, mode);
    if (code == 0) {
      code = ops.rename(temporary, target);
      if (code == 0) {
        return true;
      }
    }
    // The temporary file is removed after a failed copy or a failed rename, then the same retry
    // rule as the backup copy applies.
    ops.remove(temporary);
    if (!is_retryable(code) || attempt >= config.replace_attempts) {
      return set_error(error, format_copy_retry_failure(context, source, target, code, attempt));
    }
    std::this_thread::sleep_for(config.replace_retry_wait);
  }
}

bool apply_staged_update(const std::string &payload_root, const std::string &target_dir,
                         std::uint32_t pid, UpdaterProgressWindow *window, std::string *error,
                         const UpdaterConfig &config) {
  FileOps &ops = ops_of(config);
  std::error_code ec;
  // symlink_status does not follow links, so a payload root that is a symbolic link counts as
  // missing.
  if (!fs::is_directory(fs::symlink_status(payload_root, ec)) || ec) {
    return set_error(error, "Staged update directory is missing: '" + payload_root + "'.");
  }
  const fs::path root_canonical = fs::weakly_canonical(payload_root, ec);
  if (ec) {
    return set_error(error, "Staged update directory is missing: '" + payload_root + "'.");
  }
  const std::string own_exe = own_executable_path(config);
  const fs::path target_root(target_dir);
  // The running updater's own file is skipped: it is neither checked against the allow-list nor
  // planned for installation.
  const auto is_own = [&own_exe](const fs::path &target) {
    const std::string canonical = canonical_or_empty(target);
    return !canonical.empty() && !own_exe.empty() && canonical == own_exe;
  };

  // Validation pass: nothing in the installation changes before every file has passed. Its list
  // is what the journal records and the copy pass installs.
  std::vector<PlannedFile> plan;
  std::set<std::string> lock_targets;
  {
    fs::recursive_directory_iterator it(payload_root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // Only regular files are planned; links, folders and special files are passed over without
      // error.
      if (it->symlink_status(type_ec).type() != fs::file_type::regular || type_ec) {
        continue;
      }
      std::string relative;
      int code = 0;
      if (!relative_of(it->path(), root_canonical, relative, code)) {
        return set_error(error, "Cannot resolve staged relative path during validation for '" +
                                    it->path().string() + error_part(code));
      }
      const fs::path target = target_root / relative;
      if (is_own(target)) {
        continue;
      }
      if (!is_allowed_payload_path(relative)) {
        return set_error(error, "Staged update contains an unexpected file outside the updater "
                                "payload allowlist: '" +
                                    relative + "'.");
      }
      // The set removes duplicates, so each program or library is probed once.
      if (needs_lock_probe(target.string())) {
        lock_targets.insert(target.string());
      }
      plan.push_back({relative, it->path().string(), target.string()});
    }
    if (ec) {
      return set_error(error, "Cannot enumerate staged update tree for validation: '" +
                                  payload_root + error_part(ec.value()));
    }
  }

  // Any probe that fails ends the install while nothing has yet been written.
  for (const std::string &target : lock_targets) {
    if (!ensure_targets_unlocked(target, target_dir, pid, window, error, config)) {
      return false;
    }
  }

  // An earlier install that was interrupted is finished first; one that still runs blocks.
  const UpdateRecovery earlier = recover_interrupted_update(target_dir, &ops);
  // Both outcomes stop this install with the recovery's own message.
  if (earlier.outcome == UpdateRecoveryOutcome::busy ||
      earlier.outcome == UpdateRecoveryOutcome::failed) {
    return set_error(error, earlier.message);
  }

  UpdateJournal journal = new_update_journal();
  for (const PlannedFile &file : plan) {
    PathKind kind = PathKind::missing;
    // Without knowing what is there, no backup could be made and a rollback would delete the
    // original: the install fails instead.
    if (const int query_code = ops.query(file.target, kind); query_code != 0) {
      return set_error(error,
                       "Cannot query update target: '" + file.target + error_part(query_code));
    }
    UpdateJournalFile entry;
    entry.path = fs::path(file.relative).generic_string();
    entry.existed = kind != PathKind::missing;
    // An existing file keeps its current mode for its backup and restore; a new file is recorded
    // with the mode it will be installed with.
    entry.mode = entry.existed ? mode_of(file.target) : install_mode_for(file.relative);
    journal.files.push_back(std::move(entry));
  }

  // The journal is on disk before the first backup, the backups before the first replacement.
  const fs::path backup_root = update_backup_folder(target_dir);
  // Saved in its initial state before any backup exists.
  if (!save_update_journal(target_dir, journal, ops, error)) {
    return false;
  }
  std::string failure;
  // A journal or backup that stays is finished by a later start; the trace names it meanwhile.
  const auto close_journal = [&] {
    std::string close_error;
    if (!close_update_journal(target_dir, ops, &close_error)) {
      append_update_trace_event("cleanup_fail",
                                {{"what", "update journal"}, {"error", close_error}});
    }
  };
  // Used only before any replacement, so the installation is still unchanged when the journal is
  // closed.
  const auto abandon = [&](std::string text) {
    close_journal();
    return set_error(error, std::move(text));
  };
  if (const int code = make_parent_folders(backup_root); code != 0) {
    return abandon("Cannot create rollback backup directory: '" + backup_root.string() +
                   error_part(code));
  }
  // Holds every backup folder up to and including the backup root; each is synced so the backup
  // names survive a crash.
  std::set<std::string> backup_folders = {backup_root.string()};
  for (const UpdateJournalFile &entry : journal.files) {
    if (!entry.existed) {
      continue;
    }
    const fs::path backup = backup_root / entry.path;
    if (const int code = make_parent_folders(backup.parent_path()); code != 0) {
      return abandon("Cannot create rollback path: '" + backup.parent_path().string() +
                     error_part(code));
    }
    add_folder_chain(backup_folders, backup.parent_path(), backup_root);
    if (!copy_with_retry(ops, (target_root / entry.path).string(), backup.string(),
                         "rollback backup copy failed", entry.mode, config, &failure)) {
      return abandon(failure);
    }
  }
  for (const std::string &folder : backup_folders) {
    if (const int code = ops.sync_folder(folder); code != 0) {
      return abandon("Cannot create rollback path: '" + folder + error_part(code));
    }
  }
  // From this save on, the journal's state says targets may already be changed.
  journal.state = UpdateJournalState::replacing;
  if (!save_update_journal(target_dir, journal, ops, &failure)) {
    return abandon(failure);
  }

  // Copy pass, in the journal's order; `replaced` counts the files already put in place.
  std::size_t replaced = 0;
  std::set<std::string> target_folders;
  bool failed = false;
  // On a break, replaced is the index of the file that failed; files 0 to replaced-1 are in place
  // and the failed one is not counted.
  for (; replaced < plan.size(); ++replaced) {
    const PlannedFile &file = plan[replaced];
    const fs::path parent = fs::path(file.target).parent_path();
    if (const int parent_code = make_parent_folders(parent); parent_code != 0) {
      failure = "Cannot create target directory for update: '" + parent.string() +
                error_part(parent_code);
      failed = true;
      break;
    }
    add_folder_chain(target_folders, parent, target_root);
    if (!replace_file_atomically(file.source, file.target, "apply update copy failed", &failure,
                                 install_mode_for(file.relative), config)) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    // Only reached when every replacement succeeded; each target folder and its parents up to the
    // root is synced.
    for (const std::string &folder : target_folders) {
      if (const int code = ops.sync_folder(folder); code != 0) {
        failure = "Cannot make the installed files durable in '" + folder + error_part(code);
        failed = true;
        break;
      }
    }
  }
  if (!failed) {
    journal.state = UpdateJournalState::complete;
    // A failed save of "complete" is treated like a failed replacement and leads to rollback.
    failed = !save_update_journal(target_dir, journal, ops, &failure);
    if (failed) {
      // The rename may have landed before the folder sync failed: a crash during the rollback
      // below must not find "complete".
      journal.state = UpdateJournalState::replacing;
      save_update_journal(target_dir, journal, ops);
    }
  }
  if (!failed) {
    // Every file is in place; what is left to remove a later start also removes.
    close_journal();
    return true;
  }

  // Rollback, last replacement first, with the same retrying replace.
  std::vector<std::string> not_restored;
  // Counts down from replaced-1 to 0: with replaced = 3 it visits 2, 1, 0.
  for (std::size_t i = replaced; i-- > 0;) {
    const UpdateJournalFile &entry = journal.files[i];
    // The plan and the journal share one order, so index i names the same file in both.
    const std::string target = plan[i].target;
    if (entry.existed) {
      std::string restore_error;
      if (!replace_file_atomically((backup_root / entry.path).string(), target,
                                   "rollback restore failed", &restore_error, entry.mode, config)) {
        not_restored.push_back(target);
      }
    } else {
      // A file that is already gone counts as restored.
      const int code = ops.remove(target);
      if (code != 0 && code != ENOENT) {
        not_restored.push_back(target);
      }
    }
  }
  // When every file is back, the journal is closed and the original failure is returned.
  if (not_restored.empty()) {
    close_journal();
    return set_error(error, failure);
  }
  // The journal stays: the next start of the updater or of either program tries again.
  std::string names;
  // Joins the paths as 'a', 'b' for the error text and the trace.
  for (std::size_t i = 0; i < not_restored.size(); ++i) {
    names += (i == 0 ? "'" : ", '") + not_restored[i] + "'";
  }
  failure += " Rollback incomplete: not restored " + names + "; backup kept in '" +
             backup_root.string() + "'.";
  append_update_trace_event(
      "apply_rollback_incomplete",
      {{"error", failure}, {"not_restored", names}, {"backup_dir", backup_root.string()}});
  return set_error(error, failure);
}

} // namespace pelmo
