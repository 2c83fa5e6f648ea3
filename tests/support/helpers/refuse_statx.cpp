// Runs a program as a sandbox whose system-call filter was written before statx runs it: every
// statx answers the given errno, every other call is allowed. The filter stays on the program and
// on everything it starts.
//
//   refuse_statx <EPERM|EINVAL|ENOSYS|EACCES> <program> [arguments...]
//
// Exits 125 when the filter cannot be put in place or does not hold, 127 when the program cannot
// be started.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#if defined(__x86_64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_AARCH64;
#else
#error "refuse_statx knows the audit arch of x86-64 and aarch64 only"
#endif

int errno_named(const std::string &name) {
  static const struct {
    const char *name;
    int value;
  } names[] = {{"EPERM", EPERM}, {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EACCES", EACCES}};
  for (const auto &known : names) {
    if (name == known.name) {
      return known.value;
    }
  }
  return 0;
}

bool refuse_statx(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "refuse_statx: no_new_privs: %s\n", std::strerror(errno));
    return false;
  }
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "refuse_statx: seccomp filter: %s\n", std::strerror(errno));
    return false;
  }
  // The filter must answer as it was told, or the program would run unfiltered and prove nothing.
  // The call itself is asked: the C library's statx answers ENOSYS from stat.
  struct statx st {};
  if (::syscall(SYS_statx, AT_FDCWD, "/", 0, STATX_BASIC_STATS, &st) == 0 || errno != error) {
    std::fprintf(stderr, "refuse_statx: statx still answers after the filter\n");
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: refuse_statx <errno> <program> [arguments...]\n");
    return 125;
  }
  const int error = errno_named(argv[1]);
  if (error == 0) {
    std::fprintf(stderr, "refuse_statx: unknown errno '%s'\n", argv[1]);
    return 125;
  }
  if (!refuse_statx(error)) {
    return 125;
  }
  ::execvp(argv[2], argv + 2);
  std::fprintf(stderr, "refuse_statx: cannot start %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
