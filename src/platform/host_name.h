#pragma once

#include <string>

namespace pelmo::platform {

// This computer's name (gethostname); empty when it cannot be read.
std::string host_name();

} // namespace pelmo::platform
