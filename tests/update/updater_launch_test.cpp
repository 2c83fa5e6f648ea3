/*
 * Tests how the updater helper is launched. A request is checked, the helper beside the program is
 * located, and it is copied to a private staging folder. It is then started detached with one
 * argument per option. The fixture points TMPDIR at a temporary folder, so staging folders can be
 * inspected. It builds an install folder holding the program and a stub helper. The stub writes
 * its arguments, working folder, session state and open descriptors to the file named by
 * `PELMO_UPDATER_STUB_RECORD`. Other tests cover argument building, cleanup of old staging
 * folders, copy retries under a real ETXTBSY lock, failure texts, and HTTPS URL parsing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/process.h"
#include "support/child_holder.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "update/update_build_settings.h"
#include "update/updater_launch.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder. The two environment guards are declared after
// `folder_`, so they are built after it and restored before it is removed.
class UpdaterLaunchTest : public ::testing::Test {
protected:
  UpdaterLaunchTest()
      : tmp_env_("TMPDIR", folder_.file("tmp")),
        record_env_("PELMO_UPDATER_STUB_RECORD", folder_.file("record.txt")) {
    // Staging folders are created under this folder, because TMPDIR points here.
    fs::create_directories(folder_.file("tmp"));
    fs::create_directories(install());
    folder_.write_file("Program Files/pelmo/pelmo_rip_gui", "program");
    // The stub is copied in under the exact helper name that the locate step requires.
    fs::copy_file(PELMO_TEST_UPDATER_STUB, install() + "/pelmo_updater");
  }

  // Install folder holding the restart program and the helper; the space in its name checks that
  // arguments stay whole.
  std::string install() const { return folder_.file("Program Files/pelmo"); }

  // A request that validation accepts, using the first two allowed hosts for the main URL and the
  // fallback URL.
  UpdaterLaunchRequest request() const {
    const std::vector<std::string> hosts = update_download_host_allowlist();
    UpdaterLaunchRequest r;
    r.pid = 4242;
    r.download_url = "https://" + hosts.at(0) + "/pelmo-2.zip";
    r.fallback_download_url = "https://" + hosts.at(1) + "/pelmo.zip";
    // Mixed-case hex with a trailing line feed. Validation accepts it, and the launch test shows
    // the text reaches the helper unchanged.
    r.sha256 = std::string(32, 'a') + std::string(32, 'F') + "\n";
    r.target_dir = install();
    r.restart_exe = install() + "/pelmo_rip_gui";
    return r;
  }

  // The stub's record, once it has written it.
  std::vector<std::string> wait_for_record() const {
    // Polls until the stub has written its record, then splits the record into lines.
    const fs::path path = folder_.file("record.txt");
    EXPECT_TRUE(test::wait_for([&] { return fs::exists(path); }));
    std::vector<std::string> lines;
    const std::string text = test::read_whole_file(path);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  test::TempFolder folder_;
  test::ScopedEnv tmp_env_;
  test::ScopedEnv record_env_;
};

// Each row breaks one rule and expects that rule's exact text. Launching must refuse the same
// request.
TEST_F(UpdaterLaunchTest, ValidationRefusesEachFaultWithItsText) {
  using Edit = void (*)(UpdaterLaunchRequest &, const std::string &install);
  struct Case {
    const char *name;
    Edit edit;
    const char *error;
  };
  const Case cases[] = {
      {"empty sha",
       [](UpdaterLaunchRequest &r, const std::string &) {
         r.sha256.clear();
         // A relative target is set as well, yet the completeness error is expected, so
         // completeness is checked before any path rule.
         r.target_dir = "relative";
       },
       "Update payload is incomplete."},
      {"restart args", [](UpdaterLaunchRequest &r, const std::string &) { r.restart_args = "-x"; },
       "Updater restart arguments are not supported."},
      {"target not UTF-8",
       [](UpdaterLaunchRequest &r, const std::string &) { r.target_dir = "/opt/\xff"; },
       "Update target directory path is not valid UTF-8."},
      {"relative target",
       [](UpdaterLaunchRequest &r, const std::string &) { r.target_dir = "Program Files/pelmo"; },
       "Update target directory must be an absolute path."},
      {"relative restart",
       [](UpdaterLaunchRequest &r, const std::string &) { r.restart_exe = "pelmo_rip_gui"; },
       "Restart executable path must be absolute."},
      {"root target", [](UpdaterLaunchRequest &r, const std::string &) { r.target_dir = "//"; },
       "Update target directory cannot be a filesystem root."},
      {"other program",
       [](UpdaterLaunchRequest &r, const std::string &i) { r.restart_exe = i + "/pelmo_updater"; },
       "Restart executable must be pelmo_rip_gui or pelmo_rip."},
      {"missing target",
       [](UpdaterLaunchRequest &r, const std::string &i) { r.target_dir = i + "/gone"; },
       "Update target directory must exist and be a directory."},
      {"missing program",
       [](UpdaterLaunchRequest &r, const std::string &i) { r.restart_exe = i + "/pelmo_rip"; },
       "Restart executable must exist and be a regular file."},
      {"program elsewhere",
       [](UpdaterLaunchRequest &r, const std::string &i) {
         r.target_dir = fs::path(i).parent_path().string();
       },
       "Restart executable must be directly inside the update target directory."},
      {"plain http",
       [](UpdaterLaunchRequest &r, const std::string &) {
         r.download_url = "http://" + update_download_host_allowlist().at(0) + "/p.zip";
       },
       "Update URL must use HTTPS"},
      {"foreign host",
       [](UpdaterLaunchRequest &r, const std::string &) {
         r.fallback_download_url = "https://Mirror.Example/p.zip";
       },
       "Update download host is not allowed: mirror.example"},
      {"short sha", [](UpdaterLaunchRequest &r, const std::string &) { r.sha256 = "abc"; },
       "Update SHA-256 must be a 64-character hex string."},
  };
  for (const Case &c : cases) {
    UpdaterLaunchRequest r = request();
    c.edit(r, install());
    std::string error;
    EXPECT_FALSE(validate_updater_launch_request(r, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(launch_updater_helper(r, &error)) << c.name;
  }
  // Refused requests never create a staging folder.
  EXPECT_TRUE(fs::is_empty(folder_.file("tmp"))); // validation leaves nothing on disk
}

// The program name check ignores case, so "PELMO_RIP_GUI" passes where another program name fails.
TEST_F(UpdaterLaunchTest, ProgramNameIsComparedWithoutCase) {
  folder_.write_file("Program Files/pelmo/PELMO_RIP_GUI", "program");
  UpdaterLaunchRequest r = request();
  r.restart_exe = install() + "/PELMO_RIP_GUI";
  std::string error;
  EXPECT_TRUE(validate_updater_launch_request(r, &error)) << error;
}

// Unlike the program name, the helper name must match exactly. The helper must also resolve to a
// file in the program's own folder.
TEST_F(UpdaterLaunchTest, HelperMustBeTheExactFileBesideTheProgram) {
  fs::path helper;
  std::string error;
  ASSERT_TRUE(locate_updater_helper(install() + "/pelmo_rip_gui", helper, &error)) << error;
  EXPECT_EQ(helper, fs::canonical(install() + "/pelmo_updater"));

  // Renaming the helper to upper case makes locate fail, so its name is compared with case.
  fs::rename(install() + "/pelmo_updater", install() + "/PELMO_UPDATER");
  EXPECT_FALSE(locate_updater_helper(install() + "/pelmo_rip_gui", helper, &error));
  EXPECT_EQ(error, "Updater helper must be named exactly pelmo_updater.");

  folder_.write_file("elsewhere/pelmo_updater", "x");
  // A symlink at the right name that points elsewhere is refused, because the resolved file is not
  // beside the program.
  fs::create_symlink(folder_.file("elsewhere/pelmo_updater"), install() + "/pelmo_updater");
  EXPECT_FALSE(locate_updater_helper(install() + "/pelmo_rip_gui", helper, &error));
  EXPECT_EQ(error, "Updater helper must be next to the restart executable.");

  // Naming the helper itself as the restart program is refused.
  EXPECT_FALSE(locate_updater_helper(install() + "/pelmo_updater", helper, &error));
  EXPECT_EQ(error, "Restart executable path is invalid.");
}

TEST_F(UpdaterLaunchTest, StartsAStagedCopyDetachedWithOneArgumentPerOption) {
  folder_.write_file("Program Files/pelmo/libpdfium.so", "library");
  // A time `days` days before now, used to age folders and files.
  const auto days_ago = [](int days) {
    return fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
  };
  // A folder is in use while the program that staged it runs or its updater runs.
  const pid_t gone = test::ended_process_id();
  const std::string dead = std::to_string(gone);
  // Expected outcomes: this folder (dead owner, 8 days old) is removed; `recent` (this test's own
  // live pid) is kept; `ended` (dead owner, no running helper) is removed; `running` (its helper
  // still runs) is kept; `stale_file` is kept, because it is a plain file.
  const std::string stale = folder_.file("tmp/pelmo_updater_launch_1_" + dead + "_old");
  const std::string recent =
      folder_.file("tmp/pelmo_updater_launch_2_" + std::to_string(::getpid()) + "_recent");
  const std::string ended = folder_.file("tmp/pelmo_updater_launch_3_" + dead + "_ended");
  const std::string running = folder_.file("tmp/pelmo_updater_launch_4_" + dead + "_running");
  const std::string stale_file = folder_.file("tmp/pelmo_updater_launch_file");
  fs::create_directories(stale + "/inner");
  fs::create_directories(recent);
  folder_.write_file("tmp/pelmo_updater_launch_3_" + dead + "_ended/pelmo_updater", "x");
  fs::create_directories(running);
  // A copy of sleep named as the helper, started from inside the folder, plays an updater that is
  // still running.
  fs::copy_file("/bin/sleep", running + "/pelmo_updater");
  long long updater = 0;
  ASSERT_EQ(
      platform::spawn_detached(running + "/pelmo_updater", {"pelmo_updater", "20"}, "", &updater),
      0);
  // Once it runs as the copy in its folder.
  EXPECT_TRUE(test::wait_for([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(updater) + "/exe", ec) ==
           fs::path(running + "/pelmo_updater");
  }));
  folder_.write_file("tmp/pelmo_updater_launch_file", "x");
  fs::last_write_time(stale, days_ago(8));
  fs::last_write_time(recent, days_ago(6));
  fs::last_write_time(stale_file, days_ago(8));

  // Not marked close-on-exec: the updater must not inherit it all the same.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const UpdaterLaunchRequest r = request();
  std::string error;
  const bool launched = launch_updater_helper(r, &error);
  ::close(leaked);
  ASSERT_TRUE(launched) << error;

  const std::vector<std::string> record = wait_for_record();
  ASSERT_GE(record.size(), 9u);
  // Removes the "arg:" prefix, leaving the staged helper path passed as argv[0].
  const std::string staged = record[0].substr(4);
  const fs::path staging = fs::path(staged).parent_path();
  EXPECT_EQ(fs::path(staged).filename(), "pelmo_updater");
  EXPECT_EQ(staging.parent_path(), fs::path(folder_.file("tmp")));
  EXPECT_EQ(staging.filename().string().rfind("pelmo_updater_launch_", 0), 0u);
  // One argument per option, in this order, followed by the working folder (the staging folder)
  // and confirmation that the helper leads its own session.
  const std::vector<std::string> expected = {
      "arg:" + staged,
      "arg:--pid=4242",
      "arg:--download-url=" + r.download_url,
      "arg:--fallback-download-url=" + r.fallback_download_url,
      "arg:--sha256=" + r.sha256.substr(0, 64),
      "", // the line feed kept in the SHA-256 text ends the recorded line
      "arg:--target-dir=" + r.target_dir,
      "arg:--restart-exe=" + r.restart_exe,
      "cwd:" + staging.string(),
      "session_leader:1",
  };
  // The first ten record lines are compared; everything after them lists the descriptors the
  // helper inherited.
  EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 10), expected);
  const std::vector<std::string> descriptors(record.begin() + 10, record.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"fd:0", "fd:1", "fd:2"}));

  // Shared libraries beside the program are staged with the helper, and the staging folder is
  // readable by its owner only.
  EXPECT_TRUE(fs::exists(staging / "libpdfium.so"));
  struct stat info {};
  ASSERT_EQ(::stat(staging.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(stale_file));
  ::kill(static_cast<pid_t>(updater), SIGKILL);
  ::waitpid(static_cast<pid_t>(updater), nullptr, 0);
}

// With no fallback URL the option is left out completely rather than passed empty, leaving six
// arguments.
TEST_F(UpdaterLaunchTest, EmptyFallbackIsLeftOut) {
  UpdaterLaunchRequest r = request();
  r.fallback_download_url.clear();
  const std::vector<std::string> arguments = updater_arguments(r, "/tmp/x/pelmo_updater");
  EXPECT_EQ(arguments.size(), 6u);
  for (const std::string &argument : arguments) {
    EXPECT_EQ(argument.find("--fallback-download-url"), std::string::npos);
  }
}

TEST_F(UpdaterLaunchTest, DeclaredPackageSizeIsHandedOver) {
  UpdaterLaunchRequest r = request();
  r.size_bytes = 176000000;
  const std::vector<std::string> arguments = updater_arguments(r, "/tmp/x/pelmo_updater");
  const auto sha = std::find(arguments.begin(), arguments.end(), "--sha256=" + r.sha256);
  ASSERT_NE(sha, arguments.end());
  // The declared size comes directly after the SHA-256 argument.
  EXPECT_EQ(*(sha + 1), "--size-bytes=176000000");
}

// Two calls in a row must give two different folders.
TEST_F(UpdaterLaunchTest, EveryStagingFolderIsNew) {
  const std::string a = make_staging_folder();
  const std::string b = make_staging_folder();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
}

// Each staging step reports its own failure: a missing helper, a TMPDIR that is a file, and a copy
// from a missing source.
TEST_F(UpdaterLaunchTest, StagingFailures) {
  fs::path staged;
  fs::path staging;
  std::vector<std::string> libraries;
  std::string error;
  const std::string missing = install() + "/nothing";
  EXPECT_FALSE(stage_updater_helper(missing, staged, staging, libraries, &error));
  EXPECT_EQ(error, "Updater helper is missing: " + missing);

  test::ScopedEnv unusable("TMPDIR", folder_.write_file("not_a_folder", "x"));
  EXPECT_FALSE(
      stage_updater_helper(install() + "/pelmo_updater", staged, staging, libraries, &error));
  EXPECT_EQ(error, "Cannot create temporary updater helper directory.");

  // The copy error includes the context, both paths, a reason class, the errno value, and the
  // system message.
  EXPECT_FALSE(
      copy_file_with_retry(missing, folder_.file("copy"), "helper staging copy failed", &error));
  EXPECT_EQ(error, "helper staging copy failed: source='" + missing + "', target='" +
                       folder_.file("copy") + "', reason=missing_path, code=" +
                       std::to_string(ENOENT) + ", message='No such file or directory'");
}

TEST(CopyRetryFailure, ReasonsAndAttempts) {
  // With an empty source the source part is left out. EBUSY is classed as "lock", and the attempt
  // count is added at the end.
  EXPECT_EQ(format_copy_retry_failure("ctx", "", "/b", EBUSY, 8),
            "ctx: target='/b', reason=lock, code=" + std::to_string(EBUSY) +
                ", message='Device or resource busy', attempts=8");
  // EACCES is classed as "permission_or_lock", and ENOSPC as "filesystem_error".
  EXPECT_NE(
      format_copy_retry_failure("ctx", "/a", "/b", EACCES, 1).find("reason=permission_or_lock"),
      std::string::npos);
  EXPECT_NE(format_copy_retry_failure("ctx", "/a", "/b", ENOSPC, 1).find("reason=filesystem_error"),
            std::string::npos);
}

TEST(ParseHttpsUpdateUrl, PartsAndErrors) {
  // Surrounding spaces are trimmed and an explicit port is read. The path keeps its query string.
  const ParsedUpdateUrl parsed = parse_https_update_url(" https://Host.example:8443/a/b?c=d ");
  EXPECT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.port, 8443);
  EXPECT_EQ(parsed.path, "/a/b?c=d");
  // A URL with no path gets "/".
  EXPECT_EQ(parse_https_update_url("https://host.example").path, "/");
  EXPECT_EQ(parse_https_update_url("").error, "Invalid URL");
  // Text with no scheme cannot be parsed, while a plain "http" scheme fails with the HTTPS rule.
  EXPECT_EQ(parse_https_update_url("host only").error, "Cannot parse update URL");
  EXPECT_EQ(parse_https_update_url("http://host.example/").error, "Update URL must use HTTPS");
}

} // namespace
} // namespace pelmo

namespace pelmo {
namespace {

// A program file that is running cannot be overwritten (ETXTBSY): a real lock that ends when the
// program does.
TEST(CopyFileWithRetry, WaitsOutAShortLockAndGivesUpOnALongOne) {
  test::TempFolder folder;
  const std::string source = folder.write_file("new", "replacement");
  // Copies sleep to `name` and runs it, so while it runs that file cannot be overwritten
  // (ETXTBSY).
  const auto run_locked_copy = [&folder](const std::string &name, const char *seconds) {
    const std::string busy = folder.file(name);
    fs::copy_file("/bin/sleep", busy);
    EXPECT_EQ(platform::spawn_detached(busy, {busy, seconds}, ""), 0);
    return busy;
  };

  std::string error;
  // A 0.4 s lock ends within the retry period, so the copy succeeds and the file holds the new
  // content.
  const std::string short_lock = run_locked_copy("short", "0.4");
  EXPECT_TRUE(copy_file_with_retry(source, short_lock, "ctx", &error)) << error;
  EXPECT_EQ(test::read_whole_file(short_lock), "replacement");

  // A 3 s lock outlasts every retry. The copy fails with the lock reason after eight attempts.
  const std::string long_lock = run_locked_copy("long", "3");
  EXPECT_FALSE(copy_file_with_retry(source, long_lock, "ctx", &error));
  EXPECT_NE(error.find("reason=lock, code=" + std::to_string(ETXTBSY)), std::string::npos) << error;
  EXPECT_NE(error.find(", attempts=8"), std::string::npos) << error;
}

} // namespace
} // namespace pelmo
