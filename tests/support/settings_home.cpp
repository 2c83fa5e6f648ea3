/*
 * Members initialise in declaration order, so folder_ exists before the three ScopedEnv members
 * point their variables into it; the body then creates the three folders.
 */
#include "support/settings_home.h"

#include <filesystem>

namespace pelmo::test {

ScopedSettingsHome::ScopedSettingsHome()
    : config_("XDG_CONFIG_HOME", folder_.file("config")), home_("HOME", folder_.file("home")),
      runtime_("XDG_RUNTIME_DIR", folder_.file("runtime")) {
  std::filesystem::create_directories(folder_.path() / "config");
  std::filesystem::create_directories(folder_.path() / "home");
  std::filesystem::create_directories(folder_.path() / "runtime");
}

} // namespace pelmo::test
