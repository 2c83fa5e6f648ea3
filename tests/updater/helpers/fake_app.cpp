// Stands in for the desktop and console programs of an installation in the updater tests.
// Appends one line "<argv0 file name> <arguments...>" to the file named by
// PELMO_FAKE_APP_RECORD, then:
//   --run-ms=N       keeps running for N ms (its own program file stays in use)
//   --hold=PATH      keeps PATH open while it runs
//   --ignore-term    ignores SIGTERM
//   --ready=PATH     creates PATH once it is set up
// Without --run-ms it exits at once with 0.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  long run_ms = 0;
  std::string ready;
  std::string line = argc > 0 ? argv[0] : "";
  const std::size_t slash = line.find_last_of('/');
  if (slash != std::string::npos) {
    line = line.substr(slash + 1);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    line += " " + argument;
    if (argument.rfind("--run-ms=", 0) == 0) {
      run_ms = std::atol(argument.c_str() + 9);
    } else if (argument.rfind("--hold=", 0) == 0) {
      if (::open(argument.c_str() + 7, O_RDONLY) < 0) {
        return 3;
      }
    } else if (argument == "--ignore-term") {
      std::signal(SIGTERM, SIG_IGN);
    } else if (argument.rfind("--ready=", 0) == 0) {
      ready = argument.substr(8);
    }
  }
  if (const char *record = std::getenv("PELMO_FAKE_APP_RECORD")) {
    if (FILE *file = std::fopen(record, "a")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
  if (!ready.empty()) {
    if (FILE *file = std::fopen(ready.c_str(), "w")) {
      std::fclose(file);
    }
  }
  for (long waited = 0; waited < run_ms; waited += 10) {
    ::usleep(10000);
  }
  return 0;
}
