#pragma once

// The "Run Autotune" action: prepares a private run folder, writes a generated workload or uses
// the operator's folder, times every case of the preset with the benchmark program, and applies
// the fastest case to the dialog's working settings unless Auto is within 3 % of it.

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

} // namespace pelmo
