#pragma once

// A child process that takes something (a lock) and holds it until the test kills it, as a
// program the operator kills would hold it until its end; and the id of a process that is gone.

#include <functional>

#include <sys/types.h>

namespace pelmo::test {

class ChildHolder {
public:
  // Forks; the child runs `take` and then waits to be killed. What `take` takes must outlive the
  // call (an object of the test, unused by the parent).
  explicit ChildHolder(const std::function<bool()> &take);
  ~ChildHolder();
  ChildHolder(const ChildHolder &) = delete;
  ChildHolder &operator=(const ChildHolder &) = delete;

  // Whether the child reported that `take` succeeded.
  bool took() const { return took_; }
  // Ends the child with SIGKILL, nothing run on its way out, and waits until it is gone.
  void kill();

private:
  pid_t child_ = -1;
  bool took_ = false;
};

// The id of a child that has ended and been reaped: no process has it here until the system
// hands it out again. -1 when the child cannot be started or reaped.
pid_t ended_process_id();

} // namespace pelmo::test
