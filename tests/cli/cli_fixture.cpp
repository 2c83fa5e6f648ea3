/*
 * Test helpers for the command-line programs. run_program launches a program through the shell and
 * captures its output. ScopedCurrentPath swaps the working folder for the length of a scope.
 * write_mandatory_latch plants a mandatory-update latch that matches the running build.
 */
#include "cli/cli_fixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

#include "foundation/build_info.h"

namespace pelmo::test {

namespace {

// Wraps the text in single quotes and turns each ' into '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string shell_quote(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

} // namespace

CliRun run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::string &folder) {
  const std::string out_path = folder + "/program.out";
  const std::string err_path = folder + "/program.err";
  std::string command = "cd " + shell_quote(folder) + " && " + shell_quote(program);
  for (const std::string &arg : args) {
    command += " " + shell_quote(arg);
  }
  // Output and error go to separate files in the folder, and standard input from /dev/null gives
  // the program an empty input.
  command += " >" + shell_quote(out_path) + " 2>" + shell_quote(err_path) + " </dev/null";
  const int status = std::system(command.c_str());
  CliRun run;
  // A program ended by a signal has no exit status and is reported as -1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_whole_file(out_path);
  run.err = read_whole_file(err_path);
  // The capture files are removed so the next run in the same folder starts without them.
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

ScopedCurrentPath::ScopedCurrentPath(const std::filesystem::path &path)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

ScopedCurrentPath::~ScopedCurrentPath() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if the old folder is gone.
  std::filesystem::current_path(previous_, ec);
}

void write_mandatory_latch(const ScopedSettingsHome &home) {
  const AppBuildInfo build = app_build_info();
  std::filesystem::create_directories(home.settings_dir());
  // The fields come from app_build_info, so the latch names the build under test.
  const std::string json = "{\n  \"arch\": \"" + build.arch + "\",\n  \"channel\": \"" +
                           build.channel + "\",\n  \"current_build_id\": \"" + build.build_id +
                           "\",\n  \"current_version\": \"" + build.version +
                           "\",\n  \"mandatory_latched\": true,\n  \"platform\": \"" +
                           build.platform + "\"\n}\n";
  home.folder().write_file("config/PELMO_RIP/mandatory_update_latch.json", json);
}

} // namespace pelmo::test
