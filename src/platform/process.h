#pragma once

// Starting a detached program and making private folders. Failures come back as an errno value
// (0 = success); nothing throws.

#include <string>
#include <vector>

namespace pelmo::platform {

// Starts `program` with the argument vector (arguments[0] is the program's own name) in a new
// session, with `working_folder` as its current folder, standard streams on /dev/null and no other
// inherited descriptor. The caller's environment is passed on. Does not wait for the program.
int spawn_detached(const std::string &program, const std::vector<std::string> &arguments,
                   const std::string &working_folder, long long *process_id = nullptr);

// Creates a new folder, readable by the user only, named `prefix` followed by six random
// characters inside `parent`; never reuses an existing one. Returns its path or "" (with `error`).
std::string make_private_folder(const std::string &parent, const std::string &prefix, int &error);

} // namespace pelmo::platform
