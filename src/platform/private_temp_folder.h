#pragma once

#include <string>

namespace pelmo::platform {

// Creates a new folder readable only by this user in $TMPDIR (else /tmp), named
// `prefix` and six random characters; empty with `error` set when it cannot be made.
std::string make_private_temp_folder(const std::string &prefix, std::string *error = nullptr);

} // namespace pelmo::platform
