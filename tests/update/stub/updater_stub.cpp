// Stands in for the updater program in tests: records how it was started into the file named by
// PELMO_UPDATER_STUB_RECORD (written under another name, then renamed, so readers see it whole).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  const char *record = std::getenv("PELMO_UPDATER_STUB_RECORD");
  if (record == nullptr) {
    return 2;
  }
  std::string text;
  for (int i = 0; i < argc; ++i) {
    text += std::string("arg:") + argv[i] + "\n";
  }
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd) != nullptr) {
    text += std::string("cwd:") + cwd + "\n";
  }
  text += std::string("session_leader:") + (getsid(0) == getpid() ? "1" : "0") + "\n";
  if (DIR *fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (const dirent *entry = readdir(fds)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && std::atoi(name.c_str()) != own) {
        text += "fd:" + name + "\n";
      }
    }
    closedir(fds);
  }
  const std::string partial = std::string(record) + ".partial";
  std::FILE *file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) {
    return 3;
  }
  std::fputs(text.c_str(), file);
  std::fclose(file);
  return std::rename(partial.c_str(), record) == 0 ? 0 : 4;
}
