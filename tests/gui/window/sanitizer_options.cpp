// The toolkit, font and page libraries keep allocations for the life of the process; the
// leak checker reads their suppressions from the file beside this one, and the undefined
// behaviour checker its own from ubsan.supp there.

#include <cstring>

extern "C" const char *__lsan_default_options() {
  return "suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

// Read before any constructor runs: plain characters only.
extern "C" const char *__ubsan_default_options() {
  static char options[4096];
  if (options[0] == '\0') {
    const char *lsan = PELMO_LSAN_SUPPRESSIONS;
    const char *slash = std::strrchr(lsan, '/');
    const std::size_t folder = slash != nullptr ? static_cast<std::size_t>(slash - lsan + 1) : 0;
    constexpr const char kKey[] = "print_stacktrace=1:suppressions=";
    constexpr const char kFile[] = "ubsan.supp";
    if (sizeof(kKey) + folder + sizeof(kFile) < sizeof(options)) {
      std::memcpy(options, kKey, sizeof(kKey) - 1);
      std::memcpy(options + sizeof(kKey) - 1, lsan, folder);
      std::memcpy(options + sizeof(kKey) - 1 + folder, kFile, sizeof(kFile));
    }
  }
  return options;
}
