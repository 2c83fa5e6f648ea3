/*
 * Starts a detached program and makes user-only folders, reporting failures as errno values. Two
 * small owners wrap the posix_spawn action and attribute objects so that every early return
 * destroys what was initialised. spawn_detached fills them in order (new session, standard streams
 * to /dev/null, descriptors from 3 up closed, optional folder change) before it spawns with the
 * caller's environment.
 */
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "platform/process_runner.h"

extern char **environ;

namespace pelmo::platform {

namespace {

// Owns one file-actions object; destroy runs only when init succeeded, and copying is forbidden so
// no object is destroyed twice.
class SpawnActions {
public:
  SpawnActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnActions(const SpawnActions &) = delete;
  SpawnActions &operator=(const SpawnActions &) = delete;
  ~SpawnActions() {
    if (ready_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  bool ready() const { return ready_; }
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_{};
  bool ready_ = false;
};

class SpawnAttributes {
public:
  SpawnAttributes() { ready_ = posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;
  ~SpawnAttributes() {
    if (ready_) {
      posix_spawnattr_destroy(&attributes_);
    }
  }
  bool ready() const { return ready_; }
  posix_spawnattr_t *get() { return &attributes_; }

private:
  posix_spawnattr_t attributes_{};
  bool ready_ = false;
};

} // namespace

int spawn_detached(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &working_folder, long long *process_id) {
  SpawnActions actions;
  SpawnAttributes attributes;
  // A failure of either init is reported as ENOMEM, whatever error init itself gave.
  if (!actions.ready() || !attributes.ready()) {
    return ENOMEM;
  }
  int rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID);
  // Opens /dev/null in the child as descriptor 0 read-only and as 1 and 2 write-only; the rc test
  // stops the loop at the first failure.
  for (int fd = 0; rc == 0 && fd < 3; ++fd) {
    rc = posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                          fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (rc == 0) {
    // Queued after the opens, so the three /dev/null descriptors stay in the child while every
    // inherited one from 3 up is closed.
    rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  }
  if (rc == 0 && !working_folder.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(actions.get(), working_folder.c_str());
  }
  if (rc != 0) {
    return rc;
  }
  const std::vector<char *> argv = exec_pointers(arguments);
  pid_t child = 0;
  rc = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc == 0 && process_id != nullptr) {
    *process_id = child;
  }
  return rc;
}

std::string make_private_folder(const std::string &parent, const std::string &prefix, int &error) {
  error = 0;
  std::string pattern = parent;
  // Example: parent "/tmp" and prefix "job-" give "/tmp/job-XXXXXX", which mkdtemp rewrites in
  // place; an empty parent makes the folder relative to the current folder.
  if (!pattern.empty() && pattern.back() != '/') {
    pattern.push_back('/');
  }
  pattern += prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = errno;
    return {};
  }
  return pattern;
}

} // namespace pelmo::platform
