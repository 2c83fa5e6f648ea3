/*
 * Tests for program start-up: how command-line switches are parsed, the usage and version modes,
 * the filename-copies probes, how settings load, and the lock that lets one program per settings
 * folder run and hands a second start's request to it over a command socket. Each test sets up its
 * own settings home, temporary folders and environment through scoped helpers, so lock files,
 * sockets and variables do not leak between tests. The lock tests run take_program_lock on the
 * test thread while a CommandSocketServer serves one line on another thread. They join that thread
 * before checking which line arrived.
 */
#include "gui/shell/program_entry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

#include "foundation/digest.h"
#include "platform/command_socket.h"
#include "platform/private_temp_folder.h"
#include "support/child_holder.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelmo {
namespace {

TEST(ProgramEntry, Switches) {
  struct Case {
    std::vector<std::string> args;
    bool version_mode;
    bool probe_page;
    bool probe_persistence;
    bool show_update_status;
    std::string path;
  };
  // Each case gives the switches and what parsing must make of them; version_path is the word that
  // follows --write-app-version-json.
  const Case cases[] = {
      {{}, false, false, false, false, ""},
      {{"--write-app-version-json"}, false, false, false, false, ""}, // last: no path
      {{"--print-app-version-json", "--write-app-version-json", "v.json"},
       true,
       false,
       false,
       false,
       "v.json"},
      {{"--write-app-version-json", "--show-update-status"},
       true,
       false,
       false,
       false,
       "--show-update-status"}, // the next argument is always the path
      {{"--probe-filename-copies-sciter-json", "--probe-filename-copies-full-persistence-json"},
       false,
       true,
       true,
       false,
       ""},
      {{"--Show-Update-Status", "--show-update-status=1", "x"}, false, false, false, false, ""},
      {{"--show-update-status"}, false, false, false, true, ""},
  };
  for (const Case &c : cases) {
    // Version mode is checked through is_version_mode rather than a field, because it is derived
    // from the print switch and a written path together.
    const GuiArguments a = parse_gui_arguments(c.args);
    EXPECT_EQ(is_version_mode(a), c.version_mode);
    EXPECT_EQ(a.probe_page, c.probe_page);
    EXPECT_EQ(a.probe_persistence, c.probe_persistence);
    EXPECT_EQ(a.show_update_status, c.show_update_status);
    EXPECT_EQ(a.version_path, c.path);
  }
}

TEST(ProgramEntry, UsageModeAnswersHelpAndRefusesUnknownOptions) {
  // Runs usage mode with stdout and stderr sent to temporary files, then returns the exit code and
  // the text of both files.
  const auto run = [](const std::vector<std::string> &args) {
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const std::optional<int> code = run_usage_mode(parse_gui_arguments(args), out, err);
    const auto text = [](std::FILE *file) {
      // After writing, each file's position is at its end, so ftell gives the number of bytes
      // written; the buffer is sized to that before rewinding.
      std::string all(static_cast<std::size_t>(std::ftell(file)), '\0');
      std::rewind(file);
      // Shrinks the string to the bytes fread actually returned, in case fewer came back.
      all.resize(std::fread(all.data(), 1, all.size(), file));
      std::fclose(file);
      return all;
    };
    return std::make_tuple(code, text(out), text(err));
  };
  // Help is answered even when it follows another switch: code 0, usage on stdout, nothing on
  // stderr.
  const auto [help, help_out, help_err] = run({"--show-update-status", "--help"});
  EXPECT_EQ(help, 0);
  EXPECT_EQ(help_out.rfind("Usage: pelmo_rip_gui", 0), 0U);
  EXPECT_TRUE(help_err.empty());
  EXPECT_EQ(std::get<0>(run({"-h"})), 0);

  // Only the first unknown option is named (--verbose, not --nope), the plain word x is passed
  // over, and the code is 2.
  const auto [bad, bad_out, bad_err] = run({"x", "--verbose", "--nope"});
  EXPECT_EQ(bad, 2);
  EXPECT_TRUE(bad_out.empty());
  EXPECT_EQ(bad_err.rfind("pelmo_rip_gui: unknown option --verbose\nUsage: pelmo_rip_gui", 0), 0U);

  // Known switches, a version file path that looks like an option and plain words go on.
  for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                               {"--show-update-status", "x"},
                                               {"--write-app-version-json", "-v.json"}}) {
    // nullopt means usage mode leaves these arguments to the rest of the program.
    EXPECT_EQ(std::get<0>(run(args)), std::nullopt);
  }
}

TEST(ProgramEntry, VersionModePrintsAndWrites) {
  test::TempFolder folder;
  GuiArguments args;
  args.print_version = true;
  args.version_path = folder.file("version.json");
  std::vector<std::string> printed;
  // Printing gives exactly one text, and that same text is written to version_path.
  EXPECT_EQ(run_version_mode(args, [&](const std::string &text) { printed.push_back(text); }), 0);
  ASSERT_EQ(printed.size(), 1u);
  const std::string written = test::read_whole_file(args.version_path);
  EXPECT_EQ(written, printed[0]); // the file has no trailing newline
  EXPECT_EQ(nlohmann::json::parse(written)["platform"], "linux");

  // What failed is said; a file in place is replaced whole or not at all.
  args.print_version = false;
  std::vector<std::string> complaints;
  const auto complain = [&](const std::string &text) { complaints.push_back(text); };
  const auto quiet = [](const std::string &) {};
  // Writing to a folder fails, so the code is 1 and exactly one complaint starts with the path.
  args.version_path = folder.path().string(); // a folder where the file must go
  EXPECT_EQ(run_version_mode(args, quiet, complain), 1);
  ASSERT_EQ(complaints.size(), 1U);
  EXPECT_EQ(complaints[0].rfind("pelmo_rip_gui: cannot write " + args.version_path + ": ", 0), 0U)
      << complaints[0];
  args.version_path = folder.write_file("old.json", "{\"old\":1}");
  // An existing file is overwritten with the new version text; the complaint count stays at one,
  // so this write raised none.
  EXPECT_EQ(run_version_mode(args, quiet, complain), 0);
  EXPECT_EQ(test::read_whole_file(args.version_path), written);
  EXPECT_EQ(complaints.size(), 1U);
}

// Scripted probes that answer at once; dialog_probe records the markers it was handed and returns
// model as the dialog's state.
class ScriptedProbes final : public FilenameCopiesProbes {
public:
  PageProbeReport page_probe() override { return {true, "ok", R"({"enabled":true})"}; }
  PageProbeReport dialog_probe(const FilenameCopiesSettings &settings, UiLanguage) override {
    seen_markers = settings.markers;
    return {true, "ok", model};
  }
  PageProbeReport reload_page_probe(const FilenameCopiesSettings &, UiLanguage) override {
    return {true, "ok", "{}"};
  }
  // The default model carries two markers, so a reload that keeps both can be told apart from the
  // settings the dialog started with.
  std::string model =
      R"({"enabled":true,"position":"number_before_marker","markers":["copies","batch"]})";
  std::vector<std::string> seen_markers;
};

TEST(ProgramEntry, PersistenceProbeRoundTripsThroughAPrivateFolder) {
  test::ScopedSettingsHome home;
  test::TempFolder tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScriptedProbes probes;
  std::string printed;
  const auto print = [&](const std::string &text) { printed = text; };
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English, print), 0);
  const nlohmann::json report = nlohmann::json::parse(printed);
  EXPECT_EQ(report["details"], "ok");
  // The dialog saw only copies, while the reload has copies and batch, so the reloaded settings
  // come from the saved model and not from the input.
  EXPECT_EQ(probes.seen_markers, std::vector<std::string>{"copies"});
  EXPECT_EQ(report["reloaded"]["markers"], nlohmann::json::array({"copies", "batch"}));
  const std::filesystem::path saved = report["saved_file"].get<std::string>();
  // The saved file lies in a folder made directly under TMPDIR, and that folder is gone once the
  // probe returns.
  EXPECT_EQ(saved.parent_path().parent_path(), tmp.path());
  EXPECT_FALSE(std::filesystem::exists(saved.parent_path())); // removed when done

  // Markers given as a string instead of an array make the probe return 1, with details that
  // mention the array.
  probes.model = R"({"enabled":true,"position":"number_before_marker","markers":"copies"})";
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English, print), 1);
  EXPECT_NE(nlohmann::json::parse(printed)["details"].get<std::string>().find("array"),
            std::string::npos);
  // A model whose reload does not match the dialog's state fails with this fixed message.
  probes.model = R"({"enabled":false,"position":"number_before_marker","markers":["copies"]})";
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English, print), 1);
  EXPECT_EQ(nlohmann::json::parse(printed)["details"],
            "reloaded settings did not match dialog model");

  // report_failed_probe prints only ok false and the details given, and returns 1.
  EXPECT_EQ(report_failed_probe("no display: cannot open", print), 1);
  EXPECT_EQ(nlohmann::json::parse(printed),
            nlohmann::json({{"ok", false}, {"details", "no display: cannot open"}}));
  EXPECT_EQ(run_page_probe(probes, print), 0);
  EXPECT_EQ(nlohmann::json::parse(printed)["model"]["enabled"], true);
}

TEST(ProgramEntry, PersistenceProbeWithoutATemporaryFolderFailsTheFirstSave) {
  test::ScopedSettingsHome home;
  test::TempFolder tmp;
  const std::filesystem::path file = tmp.write_file("plain", "x");
  // TMPDIR names a path below a plain file, so no private folder can be made there and the first
  // save fails.
  test::ScopedEnv tmpdir("TMPDIR", (file / "below").string());
  ScriptedProbes probes;
  std::string printed;
  EXPECT_EQ(run_persistence_probe(probes, UiLanguage::English,
                                  [&](const std::string &text) { printed = text; }),
            1);
  EXPECT_EQ(nlohmann::json::parse(printed),
            nlohmann::json({{"ok", false}, {"details", "initial save_to_file failed"}}));
}

TEST(ProgramEntry, StartUpNormalisesTheLanguageSetting) {
  test::ScopedSettingsHome home;
  ShellState state;
  load_shell_settings(state);
  // Loading copies the language code and the sheet width into rip_settings, so both settings
  // objects agree.
  EXPECT_EQ(state.rip_settings.ui_language, ui_language_code(state.ui_language));
  EXPECT_EQ(state.rip_settings.sheet_width_in, state.job_settings.sheet_width_in);
}

TEST(ProgramEntry, CommandSocketPathIsNamedAfterTheSettingsFolder) {
  test::ScopedSettingsHome home;
  // The socket name holds the first 16 characters of the SHA-256 digest of the settings folder, so
  // each settings folder gets its own socket.
  const std::string name =
      "PELMO_RIP_Main-" + sha256_digest(home.settings_dir()).substr(0, 16) + ".sock";
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(command_socket_path(), "/run/user/4242/" + name);
  }
  // An unset or relative runtime folder puts the socket in the settings folder instead.
  for (const std::optional<std::string> &unset : {std::optional<std::string>(), {"run"}}) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", unset);
    EXPECT_EQ(command_socket_path(), home.settings_dir() + "/" + name);
  }
}

// A second program of the settings folder hands its request to the first and ends; once the
// first is gone, the next program is the first.
TEST(ProgramLock, TheSecondProgramOfASettingsFolderHandsItsRequestOverAndEnds) {
  test::ScopedSettingsHome home;
  // Socket paths must stay short.
  const std::string sockets = platform::make_private_temp_folder("pelmo_lock_");
  const std::string socket = sockets + "/PELMO_RIP_Main.sock";
  platform::CommandSocketServer server;
  // The server listens before the first program takes its lock, so every hand-over below finds it.
  ASSERT_EQ(server.open(socket), platform::CommandSocketServer::OpenResult::Listening);

  platform::ExclusiveFileLock first;
  const ProgramLockOutcome started = take_program_lock(first, {}, socket);
  EXPECT_TRUE(started.first);
  EXPECT_EQ(started.message, "");
  EXPECT_TRUE(std::filesystem::exists(home.settings_dir() + "/PELMO_RIP_Main.lock"));

  struct Case {
    bool show_update_status;
    std::string line;
  };
  // A plain start sends the bring-to-front line, and a start with --show-update-status sends the
  // line command 210.
  for (const Case &c : {Case{false, kBringToFrontSocketLine}, Case{true, "command 210"}}) {
    SCOPED_TRACE(c.line);
    std::string seen;
    bool served = false;
    // take_program_lock blocks while it connects, so the server runs on its own thread; wait_for
    // retries serve_one until a line has been served.
    std::thread serve([&] {
      served = test::wait_for([&] {
        return server.serve_one([&](const std::string &line) {
          seen = line;
          return true;
        });
      });
    });
    platform::ExclusiveFileLock second;
    GuiArguments args;
    args.show_update_status = c.show_update_status;
    const ProgramLockOutcome handed = take_program_lock(second, args, socket);
    serve.join();
    EXPECT_TRUE(served);
    EXPECT_FALSE(handed.first);
    EXPECT_EQ(handed.exit_code, 0);
    EXPECT_EQ(seen, c.line);
    // A second program that has handed its request over does not keep the lock.
    EXPECT_FALSE(second.held());
  }

  server.close();
  platform::ExclusiveFileLock second;
  ProgramHandOverWait brief;
  // With the server closed and a zero limit there is nothing to wait for, so the second ends at
  // once with code 1 and a message.
  brief.limit = std::chrono::milliseconds(0);
  const ProgramLockOutcome unreachable = take_program_lock(second, {}, socket, brief);
  EXPECT_FALSE(unreachable.first);
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_EQ(unreachable.message.rfind("PELMO RIP is already running for this settings folder and "
                                      "cannot be reached",
                                      0),
            0u)
      << unreachable.message;

  first.release();
  // Once the first releases its lock, a later start takes the lock itself.
  EXPECT_TRUE(take_program_lock(second, {}, socket).first);
  std::error_code ec;
  std::filesystem::remove_all(sockets, ec);
}

// The first takes its lock at once but listens only once its window is built: the second waits
// for it (bounded), and becomes the first when the holder ends meanwhile.
TEST(ProgramLock, TheSecondProgramWaitsForTheFirstToListen) {
  test::ScopedSettingsHome home;
  const std::string sockets = platform::make_private_temp_folder("pelmo_lock_");
  const std::string socket = sockets + "/PELMO_RIP_Main.sock";

  platform::ExclusiveFileLock first;
  ASSERT_TRUE(take_program_lock(first, {}, socket).first);
  platform::CommandSocketServer server;
  std::atomic<bool> listening{false};
  std::string seen;
  // The serve thread keeps away from the socket until listening is set, so every connect made
  // before that fails.
  std::thread serve([&] {
    test::wait_for([&] {
      return listening.load() && server.serve_one([&](const std::string &line) {
        seen = line;
        return true;
      });
    });
  });
  ProgramHandOverWait wait;
  wait.step = std::chrono::milliseconds(1);
  // before_retry runs before each retry with its attempt number; on the third the server opens,
  // and the retry that follows reaches it.
  wait.before_retry = [&](int attempt) {
    if (attempt == 3 &&
        server.open(socket) == platform::CommandSocketServer::OpenResult::Listening) {
      listening = true;
    }
  };
  platform::ExclusiveFileLock second;
  const ProgramLockOutcome handed = take_program_lock(second, {}, socket, wait);
  serve.join();
  EXPECT_TRUE(listening.load());
  EXPECT_FALSE(handed.first);
  EXPECT_EQ(handed.exit_code, 0) << handed.message;
  EXPECT_EQ(seen, kBringToFrontSocketLine);
  server.close();

  // Nobody ever listens: the wait ends and says so.
  wait.limit = std::chrono::milliseconds(50);
  int attempts = 0;
  wait.before_retry = [&](int) { ++attempts; };
  const ProgramLockOutcome unreachable = take_program_lock(second, {}, socket, wait);
  EXPECT_FALSE(unreachable.first);
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_GT(attempts, 1);
  // The message carries the last connect failure, here shown as connect: 2.
  EXPECT_NE(unreachable.message.find("connect: 2"), std::string::npos) << unreachable.message;

  // The holder ends while the second waits: the second is the first now.
  wait.limit = std::chrono::seconds(60);
  // The lock is released during the wait, so the next retry takes it and this program becomes the
  // first.
  wait.before_retry = [&](int attempt) {
    if (attempt == 2) {
      first.release();
    }
  };
  const ProgramLockOutcome took_over = take_program_lock(second, {}, socket, wait);
  EXPECT_TRUE(took_over.first);
  EXPECT_EQ(took_over.message, "");
  EXPECT_TRUE(second.held());
  std::error_code ec;
  std::filesystem::remove_all(sockets, ec);
}

// Without a runtime folder the socket lies in the settings folder: below a long home folder its
// path passed the 107 bytes a socket address holds, the first program listened nowhere and a
// second start waited, failed and lost its request.
TEST(ProgramLock, ASecondStartReachesTheFirstWhateverTheLengthOfTheHomeFolder) {
  test::ScopedSettingsHome base;
  std::string home = base.home();
  // Adds a slash and up to 60 h characters at a time until the path is at least 200 long; from
  // 150, the next step adds 1 + 50 and ends at 201.
  while (home.size() < 200) {
    home += "/" + std::string(std::min<std::size_t>(60, 200 - home.size()), 'h');
  }
  std::filesystem::create_directories(home);
  test::ScopedEnv home_env("HOME", home);
  // With both variables unset, the socket lands under HOME/.config/PELMO_RIP, far beyond what a
  // socket address holds.
  test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string socket = command_socket_path();
  EXPECT_EQ(std::filesystem::path(socket).parent_path(),
            std::filesystem::path(home) / ".config/PELMO_RIP");

  platform::ExclusiveFileLock first;
  ASSERT_TRUE(take_program_lock(first, {}, socket).first);
  platform::CommandSocketServer server;
  std::string error;
  // Listening must still succeed on this long path; error says why if it does not.
  ASSERT_EQ(server.open(socket, &error), platform::CommandSocketServer::OpenResult::Listening)
      << error;
  std::string seen;
  std::thread serve([&] {
    test::wait_for([&] {
      return server.serve_one([&](const std::string &line) {
        seen = line;
        return true;
      });
    });
  });
  platform::ExclusiveFileLock second;
  // Asking for command_socket_path again gives the same long path, and the request still arrives.
  const ProgramLockOutcome handed = take_program_lock(second, {}, command_socket_path());
  serve.join();
  EXPECT_FALSE(handed.first);
  EXPECT_EQ(handed.exit_code, 0) << handed.message;
  EXPECT_EQ(seen, kBringToFrontSocketLine);
}

TEST(ProgramLock, AKilledProgramLeavesTheSettingsFolderFree) {
  test::ScopedSettingsHome home;
  platform::ExclusiveFileLock held; // taken by the child only
  // ChildHolder runs the lambda elsewhere, and took reports whether that run got the lock.
  test::ChildHolder holder([&] { return take_program_lock(held, {}, "").first; });
  EXPECT_TRUE(holder.took());
  platform::ExclusiveFileLock lock;
  // While the child holds the lock, this process cannot take it.
  EXPECT_FALSE(take_program_lock(lock, {}, "").first);
  holder.kill();
  // Killing the child frees its lock without any release call, so the lock can be taken again.
  EXPECT_TRUE(take_program_lock(lock, {}, "").first);
}

} // namespace
} // namespace pelmo
