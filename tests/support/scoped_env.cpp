/*
 * Swaps one environment variable for the object's lifetime; previous_ is read from name_ before
 * the change, which works because name_ is declared first and so is initialised first.
 */
#include "support/scoped_env.h"

#include "platform/file_system.h"

namespace pelmo::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(platform::environment_value(name_)) {
  if (value) {
    platform::set_environment_value(name_, *value);
  } else {
    platform::unset_environment_value(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    platform::set_environment_value(name_, *previous_);
  } else {
    platform::unset_environment_value(name_);
  }
}

} // namespace pelmo::test
