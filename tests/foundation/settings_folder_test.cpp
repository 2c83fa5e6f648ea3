/*
 * Exercises how the settings folder is resolved from the environment. The first choice is
 * XDG_CONFIG_HOME, then HOME/.config, and after that a private folder under XDG_RUNTIME_DIR or
 * TMPDIR. Each test sets or clears variables with scoped helpers and then checks the returned
 * paths, the folders created on disk and the log lines captured. A folder that cannot be used
 * gives empty results everywhere, with one logged reason however often it is asked for. The tests
 * also pin the per-folder command socket name and how settings_file_path derives sibling file
 * names.
 */
#include "foundation/settings_folder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/digest.h"
#include "platform/file_system.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFolder, LivesUnderXdgConfigHomeAndIsCreatedQuietly) {
  test::ScopedSettingsHome home;
  test::LogCapture capture;
  const std::string path = settings_json_path();
  // The folder name PELMO_RIP sits directly below the config home, with settings.json inside it.
  EXPECT_EQ(path, home.config_home() + "/PELMO_RIP/settings.json");
  // Asking for the path is what creates the folder, so the folder exists after the first call.
  EXPECT_TRUE(fs::is_directory(home.settings_dir()));
  EXPECT_EQ(settings_json_path(), path); // an existing folder logs nothing
  EXPECT_EQ(settings_directory_utf8(), home.settings_dir());
  // Neither creating the folder nor finding it again writes a log entry.
  EXPECT_TRUE(capture.entries().empty());
}

TEST(SettingsFolder, FallsBackToDotConfigInHomeAndCreatesIt) {
  test::ScopedSettingsHome home;
  // Clearing XDG_CONFIG_HOME while the scoped home is alive forces the HOME fallback, and both
  // .config and PELMO_RIP get created.
  test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(settings_json_path(), home.home() + "/.config/PELMO_RIP/settings.json");
  EXPECT_TRUE(fs::is_directory(home.home() + "/.config/PELMO_RIP"));
}

TEST(SettingsFolder, FollowsTheEnvironmentOnEveryCall) {
  test::ScopedSettingsHome first;
  const std::string a = settings_json_path();
  // A second home set up while the first still lives changes the answer, so the path is recomputed
  // rather than cached.
  test::ScopedSettingsHome second;
  EXPECT_NE(settings_json_path(), a);
  EXPECT_EQ(settings_json_path(), second.config_home() + "/PELMO_RIP/settings.json");
}

// Without a configuration folder the settings go to a folder of this user alone.
class SettingsFallbackTest : public testing::Test {
protected:
  // Declared first because tmp and per_user read dir, and members are built in declaration order.
  test::TempFolder dir;
  test::ScopedEnv no_config{"XDG_CONFIG_HOME", std::nullopt};
  test::ScopedEnv no_home{"HOME", std::nullopt};
  test::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  // The trailing "//" checks that extra separators are dropped: per_user below has a single slash.
  test::ScopedEnv tmp{"TMPDIR", dir.path().string() + "//"};
  // The per-user fallback folder is PELMO_RIP- followed by the numeric user id, directly in the
  // temporary folder.
  std::string per_user = dir.file("PELMO_RIP-" + std::to_string(platform::current_user_id()));
};

TEST_F(SettingsFallbackTest, UsesARuntimeFolderWhenThereIsOne) {
  fs::create_directory(dir.path() / "run");
  // The runtime folder is made owner-only before use, as a private runtime folder would be.
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.file("run"));
  // A runtime folder wins over TMPDIR, and there the folder carries no user-id suffix.
  EXPECT_EQ(temp_settings_dir(), dir.file("run/PELMO_RIP"));
}

TEST_F(SettingsFallbackTest, CreatesAPrivatePerUserFolderInTheTemporaryFolder) {
  EXPECT_EQ(temp_settings_dir(), per_user);
  int error = 0;
  const platform::DirectoryStatus status = platform::directory_status(per_user, error);
  EXPECT_TRUE(status.is_directory);
  // Only the permission bits are compared: owner read, write and search, nothing for group or
  // others.
  EXPECT_EQ(status.mode & 0777, 0700u);
  EXPECT_EQ(status.owner, platform::current_user_id());
}

TEST_F(SettingsFallbackTest, RefusesAPerUserFolderOthersCanEnterOrThatIsALink) {
  fs::create_directory(per_user);
  // perms::all lets everyone in, which must make the existing folder unacceptable rather than
  // being reused.
  fs::permissions(per_user, fs::perms::all);
  test::LogCapture capture;
  std::string why;
  // Refusal gives an empty path and puts the reason in the optional out parameter.
  EXPECT_EQ(temp_settings_dir(&why), "");
  EXPECT_NE(why.find("'" + per_user + "' is not a private folder of this user"), std::string::npos)
      << why;
  // temp_settings_dir reports through why only and logs nothing itself.
  EXPECT_TRUE(capture.entries().empty());

  fs::remove(per_user);
  fs::create_directory(dir.path() / "elsewhere");
  fs::permissions(dir.path() / "elsewhere", fs::perms::owner_all);
  // A symlink is refused even though its target is owner-only.
  fs::create_directory_symlink(dir.path() / "elsewhere", per_user);
  EXPECT_EQ(temp_settings_dir(), "");
}

TEST_F(SettingsFallbackTest, TemporaryFolderOfSeparatorsOnlyGivesNoFolder) {
  // A TMPDIR made only of slashes leaves no folder name at all, so there is no fallback.
  test::ScopedEnv slashes("TMPDIR", "///");
  EXPECT_EQ(temp_settings_dir(), "");
}

// No configuration folder and no private temporary one: there is no settings folder, and the
// working folder never stands in for it, whatever is asked of it.
TEST_F(SettingsFallbackTest, WithoutAnyFolderNothingLandsInTheWorkingFolder) {
  // An open per-user folder already in place makes the temporary fallback fail for every case
  // below.
  fs::create_directory(per_user);
  fs::permissions(per_user, fs::perms::all);
  const test::TempFolder work;
  const fs::path previous = fs::current_path();
  // Running inside an empty folder lets the end of the test detect anything written relative to
  // the working folder.
  fs::current_path(work.path());
  struct Env {
    const char *config, *home;
  };
  // Relative values name a folder below wherever the program starts: they count as unset.
  const Env envs[] = {{nullptr, nullptr}, {"config", nullptr}, {nullptr, "."}, {"", ""}};
  test::LogCapture all;
  for (const Env &env : envs) {
    test::ScopedEnv config("XDG_CONFIG_HOME",
                           env.config ? std::optional<std::string>(env.config) : std::nullopt);
    test::ScopedEnv home("HOME", env.home ? std::optional<std::string>(env.home) : std::nullopt);
    test::LogCapture capture;
    const std::string reason = settings_folder_missing_reason();
    // rfind at position 0 checks that the reason starts with the prefix.
    EXPECT_EQ(reason.rfind("no settings folder: ", 0), 0u) << reason;
    // The reason names the refused per-user folder, so the user can see which fallback was tried.
    EXPECT_NE(reason.find(per_user), std::string::npos) << reason;
    EXPECT_TRUE(capture.entries().empty()); // the check itself is quiet
    EXPECT_EQ(settings_json_path(), "");
    // With no settings path, a derived settings file path is empty too, not a bare relative name.
    EXPECT_EQ(settings_file_path(settings_json_path(), "settings.json", "job_settings.json"), "");
    EXPECT_EQ(settings_directory_utf8(), "");
    EXPECT_TRUE(remove_orphaned_settings_temp_files().empty());
  }
  // The same reason each time: logged once.
  EXPECT_EQ(all.count_containing("RipSettings: no settings folder ("), 1u);
  // Checked before the working folder is restored, so the check looks at the folder the calls ran
  // in.
  const bool untouched = fs::is_empty(work.path());
  fs::current_path(previous);
  EXPECT_TRUE(untouched);
}

TEST(SettingsFolderFallback, SettingsPathUsesTheFallbackAndLogsOnce) {
  test::TempFolder dir;
  test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  // An empty HOME counts as unset, so the temporary per-user folder is used.
  test::ScopedEnv empty_home("HOME", "");
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv tmp("TMPDIR", dir.path().string());
  test::LogCapture capture;
  const std::string path = settings_json_path();
  EXPECT_EQ(path, dir.file("PELMO_RIP-" + std::to_string(platform::current_user_id())) +
                      "/settings.json");
  // The program asks for it at every settings file: the ERROR shows once.
  EXPECT_EQ(settings_json_path(), path);
  EXPECT_EQ(settings_directory_utf8(), fs::path(path).parent_path().string());
  // Two path requests and one directory request together produce a single entry.
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].level, LogLevel::Error);
  EXPECT_EQ(capture.messages()[0].rfind("RipSettings: cannot resolve AppData (", 0), 0u);
  // Once the fallback folder is usable there is no missing reason, even though an error was logged
  // for AppData.
  EXPECT_EQ(settings_folder_missing_reason(), "");
}

// A folder the settings cannot be kept in was returned, and every save was lost with an ERROR.
TEST(SettingsFolder, AFolderThatCannotBeMadeOrWrittenIsNone) {
  test::TempFolder dir;
  const std::string file = dir.write_file("file", "x");
  fs::create_directories(dir.path() / "config");
  // A regular file takes the place where the PELMO_RIP folder would go.
  const std::string taken = dir.write_file("config/PELMO_RIP", "not a folder");
  struct Case {
    std::optional<std::string> config, home;
    std::string reason;
  };
  const Case cases[] = {
      {file, std::nullopt, "cannot create '" + file + "/PELMO_RIP': Not a directory"},
      {std::nullopt, file, "cannot create '" + file + "/.config/PELMO_RIP': Not a directory"},
      {dir.file("config"), std::nullopt, "'" + taken + "' is not a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    test::ScopedEnv config("XDG_CONFIG_HOME", c.config);
    test::ScopedEnv home("HOME", c.home);
    test::LogCapture capture;
    // Asking for the reason is quiet; only the path and directory requests below log.
    EXPECT_EQ(settings_folder_missing_reason(), "no settings folder: " + c.reason);
    EXPECT_TRUE(capture.entries().empty());
    // Six requests in all, three for each function, must still yield exactly one log line.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(settings_json_path(), "");
      EXPECT_EQ(settings_directory_utf8(), "");
    }
    // Once, however often the folder is asked for.
    EXPECT_EQ(capture.count_containing("RipSettings: no settings folder (" + c.reason + ")"), 1u);
    EXPECT_EQ(capture.entries().size(), 1u);
  }
  // The file standing in the folder's place is never removed or replaced.
  EXPECT_TRUE(fs::is_regular_file(taken));
}

TEST(SettingsFolder, PathThatIsNotUtf8IsNoSettingsFolder) {
  test::TempFolder dir;
  // The byte 0xFF can never occur in UTF-8, which makes the whole path invalid.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.file("bad\xFF"));
  test::LogCapture capture;
  EXPECT_EQ(settings_json_path(), "");
  EXPECT_EQ(settings_directory_utf8(), "");
  EXPECT_EQ(settings_folder_missing_reason(), "no settings folder: its path is not valid UTF-8");
  EXPECT_TRUE(capture.contains("RipSettings: no settings folder (its path is not valid UTF-8)"));
  // The invalid path is rejected before anything is created on disk.
  EXPECT_FALSE(fs::exists(dir.file("bad\xFF")));
}

// One socket served every settings folder of the user: the second program got none, and a start
// for its settings folder handed its request to the first.
TEST(SettingsFolder, EachSettingsFolderHasItsOwnCommandSocket) {
  test::ScopedSettingsHome first;
  test::TempFolder run;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", run.path().string());
  const std::string a = settings_command_socket_path();
  // Socket name: runtime folder, then PELMO_RIP_Main-, the first 16 hex digits of the SHA-256 of
  // the settings folder, and .sock.
  EXPECT_EQ(a, run.file("PELMO_RIP_Main-" + sha256_digest(first.settings_dir()).substr(0, 16) +
                        ".sock"));
  EXPECT_EQ(settings_command_socket_path(), a);
  // Other spellings of the same folder reach the same program.
  fs::create_directory_symlink(first.config_home(), run.file("link"));
  // A trailing slash, a "/./" and a symlink all hash to the same socket, so the folder is made
  // canonical before hashing.
  for (const std::string &config :
       {first.config_home() + "/", first.config_home() + "/./", run.file("link")}) {
    test::ScopedEnv spelled("XDG_CONFIG_HOME", config);
    EXPECT_EQ(settings_command_socket_path(), a) << config;
  }
  {
    test::ScopedSettingsHome second;
    // The same runtime folder for both homes shows that only the settings folder sets the name
    // apart.
    test::ScopedEnv same_runtime("XDG_RUNTIME_DIR", run.path().string());
    const std::string b = settings_command_socket_path();
    EXPECT_NE(b, a);
    EXPECT_EQ(fs::path(b).parent_path(), run.path());
  }
  // Leaving the inner scope brings back the first home and its socket.
  EXPECT_EQ(settings_command_socket_path(), a);
}

// A relative runtime or temporary folder names a folder below wherever the program starts.
TEST(SettingsFolder, RelativeRuntimeAndTemporaryFoldersCountAsUnset) {
  test::ScopedSettingsHome home;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", "run");
  test::ScopedEnv tmp("TMPDIR", "tmp");
  // With the runtime folder ignored, the socket goes into the settings folder itself.
  EXPECT_EQ(fs::path(settings_command_socket_path()).parent_path().string(), home.settings_dir());
  // A relative TMPDIR is ignored in favour of /tmp, while an absolute one is used as given.
  EXPECT_EQ(platform::temporary_folder(), "/tmp");
  test::ScopedEnv absolute("TMPDIR", "/var/tmp");
  EXPECT_EQ(platform::temporary_folder(), "/var/tmp");
  test::ScopedEnv unset("TMPDIR", std::nullopt);
  EXPECT_EQ(platform::temporary_folder(), "/tmp");
}

// The last occurrence of the marker is replaced by the name. Without a marker, "." and the name
// are appended, and an empty marker appends the name directly. An empty settings path stays empty.
TEST(SettingsFilePath, ReplacesTheLastMarkerOrAppends) {
  struct Case {
    const char *settings, *marker, *name, *expected;
  };
  const Case cases[] = {
      {"/h/PELMO_RIP/settings.json", "settings.json", "hotfolder_settings.json",
       "/h/PELMO_RIP/hotfolder_settings.json"},
      {"/settings.json/PELMO_RIP/settings.json", "settings.json", "job_settings.json",
       "/settings.json/PELMO_RIP/job_settings.json"},
      {"pelmo_rip_settings.json", "settings.json", "icc_settings.json",
       "pelmo_rip_icc_settings.json"},
      {"/h/other.cfg", "settings.json", "x.json", "/h/other.cfg.x.json"},
      {"a", "settings.json", "x.json", "a.x.json"},
      {"", "settings.json", "x.json", ""},
      {"/h/s", "", "x.json", "/h/sx.json"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(settings_file_path(c.settings, c.marker, c.name), c.expected) << c.settings;
  }
}

} // namespace
} // namespace pelmo
