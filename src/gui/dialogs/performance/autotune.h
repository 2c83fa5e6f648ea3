#pragma once

// The "Run Autotune" action: prepares a private run folder, writes a generated workload or uses
// the operator's folder, times every case of the preset with the benchmark program, and applies
// the fastest case to the dialog's working settings unless Auto is within 3 % of it. A close of
// the program stops the running case, starts no other and applies nothing.

#include <cstdint>
#include <functional>
#include <string>

namespace pelmo {

class AutotuneDialog;

struct AutotuneSeams {
  std::string program_folder; // where the benchmark program is; empty: beside this program
  std::string temp_folder;    // where run folders go; empty: $TMPDIR or the system's
  std::function<std::int64_t()> now_ms; // empty: the system clock
};

void run_autotune(AutotuneDialog &dialog, const AutotuneSeams &seams = {});

// $TMPDIR, else the system temporary folder.
std::string autotune_temp_root(const AutotuneSeams &seams);

// A new folder, private to this user, "pelmo_rip_gui_autotune_run_<ms>_" and six random
// characters inside `root`; never one that already exists. Empty with `error` on failure.
std::string make_autotune_run_folder(const std::string &root, std::int64_t now_ms,
                                     std::string *error);

// Removes the run folder and everything in it, only when it lies inside `root`.
void remove_autotune_run_folder(const std::string &root, const std::string &run_folder);

// Marks a run folder as this program's while the run goes on, so that a later start can tell a
// folder that a killed program left. `generated`: the whole folder goes then; otherwise (a
// custom workload's run, kept by design) only its device files and the mark.
bool mark_autotune_run_folder(const std::string &run_folder, bool generated);
void unmark_autotune_run_folder(const std::string &run_folder);

// Clears what killed programs left in `root`: the marked run folders whose owner has ended.
// Folders of a running program and folders without a mark are left alone.
void remove_abandoned_autotune_runs(const std::string &root);

} // namespace pelmo
