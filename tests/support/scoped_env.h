#pragma once

#include <optional>
#include <string>

namespace pelmo::test {

// Sets (or unsets, with nullopt) one environment variable and restores the old state on exit.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  ~ScopedEnv();

private:
  std::string name_;
  std::optional<std::string> previous_;
};

} // namespace pelmo::test
