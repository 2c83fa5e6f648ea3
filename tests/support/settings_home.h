#pragma once

#include <string>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo::test {

// Points XDG_CONFIG_HOME, HOME and XDG_RUNTIME_DIR at fresh folders for the lifetime of the
// object, so that nothing reads or writes the real settings folder and no two tests share a
// command socket. Use as a member of a test fixture.
class ScopedSettingsHome {
public:
  ScopedSettingsHome();

  std::string config_home() const { return folder_.file("config"); }
  std::string home() const { return folder_.file("home"); }
  // The settings folder the foundation resolves under this home.
  std::string settings_dir() const { return folder_.file("config/PELMO_RIP"); }
  const TempFolder &folder() const { return folder_; }

private:
  TempFolder folder_;
  ScopedEnv config_;
  ScopedEnv home_;
  ScopedEnv runtime_;
};

} // namespace pelmo::test
