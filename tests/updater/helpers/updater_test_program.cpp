// The updater program as the tests run it: the same entry without a window, with the download
// trust anchor, hosts and waits of the test configuration taken from its environment. Built
// only for the tests; the shipped program has no such switches.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "updater/run_updater.h"
#include "updater/updater_config.h"

int main(int argc, char **argv) {
  pelmo::UpdaterConfig config;
  if (const char *ca = std::getenv("PELMO_UPDATER_TEST_CA")) {
    config.extra_ca_file = ca;
  }
  if (const char *hosts = std::getenv("PELMO_UPDATER_TEST_HOSTS")) {
    std::stringstream list(hosts);
    std::string host;
    while (std::getline(list, host, ',')) {
      config.allowed_hosts.push_back(host);
    }
  }
  config.main_exit_timeout = std::chrono::milliseconds(5000);
  config.close_cycle_wait = std::chrono::milliseconds(20);
  config.probe_wait = std::chrono::milliseconds(10);
  config.replace_retry_wait = std::chrono::milliseconds(5);
  const std::vector<std::string> arguments(argv, argv + argc);
  return pelmo::run_updater(arguments, nullptr, config);
}
