/*
 * Replaces the installed updater with a staged file by one rename through a FileOps seam, and
 * starts a program detached through the platform spawn call; each function reports a failure as
 * text through set_error and does not throw.
 */
#include "updater/updater_restart.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "foundation/checks.h"
#include "foundation/text.h"
#include "platform/process.h"
#include "update/file_ops.h"

namespace pelmo {

bool replace_updater_deferred(const std::string &source, const std::string &target,
                              std::string *error, FileOps *ops) {
  // A null ops means the real file operations.
  FileOps &files = ops != nullptr ? *ops : real_file_ops();
  PathKind kind = PathKind::missing;
  // A failed query is treated like a missing source, so no rename is tried on a path whose state
  // is unknown.
  if (files.query(source, kind) != 0 || kind == PathKind::missing) {
    return set_error(error, "Deferred updater source file is missing.");
  }
  if (target.empty()) {
    return set_error(error, "Deferred updater target path is empty.");
  }
  const int code = files.rename(source, target);
  if (code == 0) {
    return true;
  }
  // The code is taken as an errno-style value, and std::generic_category turns it into readable
  // text for the message.
  return set_error(error, "Cannot replace updater file immediately: source='" + source +
                              "', target='" + target + "', code=" + std::to_string(code) +
                              ", message='" + std::generic_category().message(code) + "'.");
}

bool start_process(const std::string &executable, const std::string &arguments,
                   std::string *error) {
  // A std::string can hold a NUL byte; a path containing one is refused here, as are empty and
  // non-UTF-8 paths.
  if (executable.empty() || !is_valid_utf8(executable) ||
      executable.find('\0') != std::string::npos) {
    return set_error(error, "Invalid executable path.");
  }
  // The executable doubles as argv[0], and the whole arguments string becomes argv[1] without
  // being split on spaces.
  std::vector<std::string> argv = {executable};
  if (!arguments.empty()) {
    argv.push_back(arguments);
  }
  if (platform::spawn_detached(executable, argv, "") != 0) {
    return set_error(error, "Cannot restart application after update.");
  }
  return true;
}

} // namespace pelmo
