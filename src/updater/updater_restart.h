#pragma once

// The two operations that close a run: moving a staged new updater over the installed one (an
// immediate rename; a running program's file can be replaced so) and starting a program.

#include <string>

namespace pelmo {

class FileOps;

bool replace_updater_deferred(const std::string &source, const std::string &target,
                              std::string *error = nullptr, FileOps *ops = nullptr);

// Starts `executable` detached; `arguments`, when not empty, is passed as one argument.
bool start_process(const std::string &executable, const std::string &arguments,
                   std::string *error = nullptr);

} // namespace pelmo
