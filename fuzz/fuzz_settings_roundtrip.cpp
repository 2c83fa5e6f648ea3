// Each of the three settings files: load the input, save what was loaded, load that again. The
// writer must never write a file its reader refuses or reads differently, so the run stops on a
// failed save, an error while reloading, or a reloaded record that differs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/logger.h"
#include "platform/file_system.h"
#include "settings/icc_settings.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process, removed again when the run ends normally.
class FuzzFolder {
public:
  // The folder name carries the process id, so fuzzing processes running side by side each get
  // their own folder. create_directories throws here if the folder cannot be made.
  FuzzFolder()
      : path_(fs::temp_directory_path() /
              ("pelmo_fuzz_settings_" + std::to_string(pelmo::platform::current_process_id()))) {
    fs::create_directories(path_);
  }
  // Errors go into ec, so the destructor never throws. std::abort in fail skips static
  // destructors, which leaves the files of a failing input on disk.
  ~FuzzFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const char *name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

// Made on first use and shared by every round trip in the process; all inputs reuse the same three
// file names inside it.
const FuzzFolder &folder() {
  static const FuzzFolder instance;
  return instance;
}

// Set by the log sink from LLVMFuzzerInitialize on any Error. round_trip clears it just before
// saving, so only errors logged from the save onward make the run fail.
bool g_error_logged = false;

// Aborting makes libFuzzer record the current input as a crash.
[[noreturn]] void fail(const char *file, const char *what) {
  std::fprintf(stderr, "settings round trip of %s: %s\n", file, what);
  std::abort();
}

// trunc keeps a shorter input from leaving the tail of the previous one in the file; write errors
// are not checked.
void write_input(const std::string &path, const std::uint8_t *data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

template <typename Record, typename Load, typename Save>
void round_trip(const char *name, const std::uint8_t *data, std::size_t size, Load load,
                Save save) {
  const std::string input = folder().file(name);
  const std::string saved = input + ".saved";
  std::error_code ec;
  // A saved file left by an earlier input is removed, so the reload can only see what this save
  // wrote.
  fs::remove(saved, ec);
  write_input(input, data, size);
  // The input is arbitrary, so this load may log errors; the reset on the next line discards them.
  const Record first = load(input);
  g_error_logged = false;
  if (!save(first, saved)) {
    fail(name, "saving the loaded record failed");
  }
  const Record second = load(saved);
  if (g_error_logged) {
    fail(name, "the saved file was refused on reloading");
  }
  // Record needs only operator== here.
  if (!(second == first)) {
    fail(name, "the reloaded record differs");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The message text is dropped; only the level matters.
  pelmo::Logger::instance().set_sink([](pelmo::LogLevel level, const std::string &) {
    if (level == pelmo::LogLevel::Error) {
      g_error_logged = true;
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace pelmo;
  // The same bytes are fed to all three loaders in turn.
  round_trip<RipSettings>(
      "settings.json", data, size, [](const std::string &p) { return load_rip_settings_file(p); },
      [](const RipSettings &s, const std::string &p) { return save_rip_settings_file(s, p); });
  round_trip<IccSettings>(
      "icc_settings.json", data, size,
      [](const std::string &p) { return load_icc_settings_file(p); },
      [](const IccSettings &s, const std::string &p) { return save_icc_settings_file(s, p); });
  // The job loader also takes rip and ICC settings. Default-constructed ones are passed on both
  // loads, so any difference between the two records comes from the file. Note that the save takes
  // the path first.
  round_trip<JobSettings>(
      "job_settings.json", data, size,
      [](const std::string &p) { return load_job_settings_file(p, RipSettings{}, IccSettings{}); },
      [](const JobSettings &s, const std::string &p) { return save_job_settings_file(p, s); });
  return 0;
}
