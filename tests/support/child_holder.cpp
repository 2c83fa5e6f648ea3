/*
 * Forks a child that runs a callback, sends its result to the parent as one byte over a pipe, then
 * sleeps in pause until the parent kills it with SIGKILL and reaps it. A separate helper forks a
 * child that exits at once and returns its reaped id.
 */
#include "support/child_holder.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace pelmo::test {

ChildHolder::ChildHolder(const std::function<bool()> &take) {
  int taken[2];
  if (::pipe(taken) != 0) {
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(taken[0]);
    const char word = take() ? 't' : 'f';
    if (::write(taken[1], &word, 1) != 1) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(taken[1]);
  char word = 0;
  // The parent closes its write end first, so a child that dies before writing gives end of file
  // instead of a blocked read; a failed fork skips the read.
  took_ = child_ > 0 && ::read(taken[0], &word, 1) == 1 && word == 't';
  ::close(taken[0]);
}

ChildHolder::~ChildHolder() { kill(); }

void ChildHolder::kill() {
  if (child_ <= 0) {
    return;
  }
  ::kill(child_, SIGKILL);
  int status = 0;
  ::waitpid(child_, &status, 0);
  // Resetting to -1 makes a second kill, and the destructor after an explicit kill, do nothing.
  child_ = -1;
}

pid_t ended_process_id() {
  const pid_t ended = ::fork();
  if (ended == 0) {
    ::_exit(0);
  }
  if (ended < 0 || ::waitpid(ended, nullptr, 0) != ended) {
    return -1;
  }
  return ended;
}

} // namespace pelmo::test
