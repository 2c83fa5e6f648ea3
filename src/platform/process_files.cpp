/*
 * Finds which processes of this user hold a file by comparing device and inode through /proc, and
 * reads start times and parents from /proc/<pid>/stat. Every /proc read allows for a process
 * vanishing midway: an unreadable file reads as empty, and that process is skipped or counted as
 * gone. Stat lines are parsed after the last ')' because the command name may hold blanks and
 * brackets. wait_for_process_end waits on a pidfd in slices, so the caller can do work between
 * them.
 */
#include "platform/process_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace pelmo::platform {

namespace {

// Lets unique_ptr close each opened /proc folder on every return path.
struct DirClose {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

// Accepts only a non-empty run of decimal digits that is not zero, so "self", "." and other /proc
// entries are skipped; the test before each multiply stops at once on numbers far past 32 bits.
bool parse_pid(const char *name, std::uint32_t &pid) {
  if (name[0] == '\0') {
    return false;
  }
  unsigned long value = 0;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > 0xFFFFFFFFul / 10) {
      return false;
    }
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  pid = static_cast<std::uint32_t>(value);
  return value != 0 && value <= 0xFFFFFFFFul;
}

std::string read_link(const std::string &path) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  // A missing or unreadable link gives an empty string; readlink adds no terminator, so the buffer
  // is cut to the returned length.
  if (n <= 0) {
    return {};
  }
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// An unreadable file gives an empty line, which callers take as a process that has gone.
std::string first_line(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool same_file(const std::string &path, dev_t device, ino_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// /proc/<pid>/maps lines carry "dev inode" as "maj:min inode" in the fourth and fifth fields.
bool maps_name_file(const std::string &maps_path, dev_t device, ino_t inode) {
  std::ifstream in(maps_path);
  std::string line;
  const unsigned want_major = major(device);
  const unsigned want_minor = minor(device);
  while (std::getline(in, line)) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long node = 0;
    // The three skipped fields are address range, permissions and offset; for a line like "...
    // r-xp 00000000 08:01 1234 /usr/bin/x" this reads major 8, minor 1 (hex) and inode 1234.
    // Anonymous mappings carry 00:00 and inode 0.
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major_number, &minor_number, &node) ==
            3 &&
        node == static_cast<unsigned long long>(inode) && major_number == want_major &&
        minor_number == want_minor) {
      return true;
    }
  }
  return false;
}

bool fds_name_file(const std::string &fd_folder, dev_t device, ino_t inode) {
  std::unique_ptr<DIR, DirClose> dir(::opendir(fd_folder.c_str()));
  if (!dir) {
    return false;
  }
  // Each entry is a link to an open file; stat follows it, so the comparison is made against the
  // file itself.
  while (const dirent *entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    if (same_file(fd_folder + "/" + entry->d_name, device, inode)) {
      return true;
    }
  }
  return false;
}

bool is_zombie_or_gone(std::uint32_t pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows ") " after the last ')'; a missing or too short line counts as ended.
  const std::size_t close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) {
    return true;
  }
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

} // namespace

bool find_file_holders(const std::string &path, std::vector<FileHolder> &holders,
                       std::string *error) {
  holders.clear();
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    return true; // nothing there, nothing held
  }
  std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
  if (!proc) {
    if (error != nullptr) {
      *error = "cannot list /proc (errno " + std::to_string(errno) + ")";
    }
    return false;
  }
  const uid_t me = ::getuid();
  const auto self = static_cast<std::uint32_t>(::getpid());
  while (const dirent *entry = ::readdir(proc.get())) {
    std::uint32_t pid = 0;
    // Leaves out this process, so its own use of the file never counts as a holder.
    if (!parse_pid(entry->d_name, pid) || pid == self) {
      continue;
    }
    const std::string base = std::string("/proc/") + entry->d_name;
    struct stat owner {};
    // The owner of /proc/<pid> is the process's user; other users' processes, and ones that ended
    // since the listing, are skipped.
    if (::stat(base.c_str(), &owner) != 0 || owner.st_uid != me) {
      continue;
    }
    // Cheapest first: the program link, the descriptors, then the mapped files.
    const bool holds = same_file(base + "/exe", target.st_dev, target.st_ino) ||
                       fds_name_file(base + "/fd", target.st_dev, target.st_ino) ||
                       maps_name_file(base + "/maps", target.st_dev, target.st_ino);
    if (!holds) {
      continue;
    }
    FileHolder holder;
    holder.pid = pid;
    holder.name = first_line(base + "/comm");
    holder.exe = read_link(base + "/exe");
    // The kernel appends " (deleted)" to the exe link when the program file was removed; for
    // example "/opt/x/app (deleted)" becomes "/opt/x/app".
    static const std::string kDeleted = " (deleted)";
    if (holder.exe.size() > kDeleted.size() &&
        holder.exe.compare(holder.exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      holder.exe.resize(holder.exe.size() - kDeleted.size());
    }
    holders.push_back(std::move(holder));
  }
  return true;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  if (pid == 0) {
    return std::nullopt;
  }
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  // Fields after the name: state (3), then up to the start time (22).
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  rest >> state;
  if (state == "Z" || state == "X") {
    return std::nullopt;
  }
  std::string field;
  // Reads fields 4 to 21, eighteen tokens, so the next read is field 22; a line that is too short
  // gives none.
  for (int index = 4; index < 22; ++index) {
    if (!(rest >> field)) {
      return std::nullopt;
    }
  }
  std::uint64_t start = 0;
  if (!(rest >> start)) {
    return std::nullopt;
  }
  return start;
}

std::map<std::uint32_t, std::uint32_t> process_parents() {
  std::map<std::uint32_t, std::uint32_t> parents;
  std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
  if (!proc) {
    return parents;
  }
  while (const dirent *entry = ::readdir(proc.get())) {
    std::uint32_t pid = 0;
    if (!parse_pid(entry->d_name, pid)) {
      continue;
    }
    const std::string stat = first_line(std::string("/proc/") + entry->d_name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    unsigned long parent = 0;
    // The parent id is field 4, the token right after the state; entries whose stat cannot be read
    // are left out of the map.
    if (rest >> state >> parent) {
      parents[pid] = static_cast<std::uint32_t>(parent);
    }
  }
  return parents;
}

int ask_process_to_end(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : errno;
}

int kill_process(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 0 : errno;
}

bool wait_for_process_end(std::uint32_t pid, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds slice, const std::function<void()> &between) {
  // A pidfd becomes readable once the process has ended, a zombie included.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    // ESRCH means there is no such process; on any other failure the state in /proc decides once,
    // without waiting.
    return errno == ESRCH || is_zombie_or_gone(pid);
  }
  const std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *p) {
    ::close(*p);
    delete p;
  });
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (elapsed >= timeout) {
      return false;
    }
    // Example: a timeout of 250 ms and a slice of 100 ms wait 100, 100 and then 50 ms, calling
    // between after each, and then give up.
    const auto wait = std::min(slice, timeout - elapsed);
    pollfd entry{fd, POLLIN, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (rc > 0) {
      return true;
    }
    // An interrupted poll is treated like a slice that ran out; any other poll error gives false.
    if (rc < 0 && errno != EINTR) {
      return false;
    }
    if (between) {
      between();
    }
  }
}

} // namespace pelmo::platform
