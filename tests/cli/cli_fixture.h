#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line_rip.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo::test {

// Output of one in-process run of a program entry.
struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

template <typename Entry> CliRun run_entry(Entry entry, const std::vector<std::string> &args) {
  std::ostringstream out;
  std::ostringstream err;
  CliRun run;
  run.code = entry(args, CliStreams{out, err});
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Output of a program started as its own process, standard output and error kept apart.
CliRun run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::string &folder);

// Changes the working folder for the lifetime of the object.
class ScopedCurrentPath {
public:
  explicit ScopedCurrentPath(const std::filesystem::path &path);
  ScopedCurrentPath(const ScopedCurrentPath &) = delete;
  ScopedCurrentPath &operator=(const ScopedCurrentPath &) = delete;
  ~ScopedCurrentPath();

private:
  std::filesystem::path previous_;
};

// Writes the mandatory-update latch of the running build into the settings folder.
void write_mandatory_latch(const ScopedSettingsHome &home);

} // namespace pelmo::test
