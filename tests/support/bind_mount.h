#pragma once

#include <string>

namespace pelmo::test {

// Bind-mounts a folder at another path (made if missing) and unmounts it when it ends. Needs
// root; `error` says why it could not be made.
class BindMount {
public:
  BindMount(const std::string &folder, const std::string &at);
  ~BindMount();
  BindMount(const BindMount &) = delete;
  BindMount &operator=(const BindMount &) = delete;

  const std::string &error() const { return error_; }

private:
  std::string at_;
  std::string error_;
};

} // namespace pelmo::test
