/*
 * Tests the update trace log, which writes one JSON object per line to `logs/update_trace.log`
 * under the settings folder. `append_update_trace_event` drops events it cannot write, sorts the
 * keys, and adds a `ts` member and a `stage` member. It must keep lines whole when threads write
 * at once. When the log cannot be opened, or the settings folder is unknown, it must not throw and
 * must not fall back to the working folder. It reports an open failure once. The file also checks
 * that `strip_url_query` cuts a URL at its first '?' or '#'.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "update/update_trace.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Splits the file at line feeds. A trailing line feed does not add an empty last entry.
std::vector<std::string> lines_of(const std::string &path) {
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

TEST(UpdateTrace, OneSortedCompactLinePerEvent) {
  test::ScopedSettingsHome home;
  const std::string path = resolve_update_trace_log_path();
  EXPECT_EQ(path, home.settings_dir() + "/logs/update_trace.log");

  // Of the three calls, only the middle one should reach the file. An empty stage name is dropped,
  // and so is a value that is not valid UTF-8, such as byte 0xff.
  append_update_trace_event("", {{"origin", "x"}});
  // The field with the empty key is dropped, while "zeta" and "alpha" are kept.
  append_update_trace_event("update_check_start",
                            {{"zeta", "1"}, {"", "dropped"}, {"alpha", "caf\xc3\xa9"}});
  append_update_trace_event("bad", {{"value", "\xff"}});

  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1u);
  const json line = json::parse(lines[0]);
  // Four members remain: alpha, stage, ts and zeta.
  EXPECT_EQ(line.size(), 4u);
  EXPECT_EQ(line.at("stage"), "update_check_start");
  const std::string ts = line.at("ts");
  // Twenty characters ending in 'Z' means whole-second UTC time with no fraction.
  EXPECT_EQ(ts.size(), 20u);
  EXPECT_EQ(ts.back(), 'Z');
  // The raw line starts with "alpha" and then "stage", which shows the keys are sorted and the
  // UTF-8 text is written as is, not escaped.
  EXPECT_EQ(lines[0].rfind("{\"alpha\":\"caf\xc3\xa9\",\"stage\":", 0), 0u) << lines[0];
  EXPECT_EQ(test::read_whole_file(path).back(), '\n');
}

// Caller fields with the same names as the built-in members win over the stage argument and the
// generated time.
TEST(UpdateTrace, FieldsNamedTsOrStageReplaceTheMember) {
  test::ScopedSettingsHome home;
  append_update_trace_event("real", {{"stage", "override"}, {"ts", "then"}});
  const json line = json::parse(lines_of(resolve_update_trace_log_path()).at(0));
  EXPECT_EQ(line.at("stage"), "override");
  EXPECT_EQ(line.at("ts"), "then");
}

// Four threads write 25 events each, giving 100 lines. Each 5000-character value must come back
// whole on a line of its own.
TEST(UpdateTrace, ThreadsNeverInterleave) {
  test::ScopedSettingsHome home;
  const std::string long_value(5000, 'v');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&long_value] {
      for (int i = 0; i < 25; ++i) {
        append_update_trace_event("stage", {{"value", long_value}});
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  const std::vector<std::string> lines = lines_of(resolve_update_trace_log_path());
  ASSERT_EQ(lines.size(), 100u);
  for (const std::string &line : lines) {
    EXPECT_EQ(json::parse(line).at("value"), long_value);
  }
}

TEST(UpdateTrace, UnwritableLogFailsNoCallerAndIsLoggedOnce) {
  test::ScopedSettingsHome home;
  const std::string path = resolve_update_trace_log_path();
  // A folder at the log file's path makes every open fail.
  std::filesystem::create_directories(path); // a folder where the file must go
  test::LogCapture log;
  EXPECT_NO_THROW(append_update_trace_event("stage", {{"a", "b"}}));
  EXPECT_NO_THROW(append_update_trace_event("stage", {{"a", "c"}}));
  // The two failed appends produce a single log message, so later failures do not repeat it.
  EXPECT_EQ(log.count_containing("Update trace log: cannot open '" + path + "'"), 1u);
}

// Without a settings folder the trace has no place; the working folder is not one.
TEST(UpdateTrace, UnknownSettingsFolderWritesNothingAndSaysSo) {
  test::TempFolder folder;
  // The byte 0xff makes the config path invalid UTF-8, which leaves the settings folder unknown.
  test::ScopedEnv config("XDG_CONFIG_HOME", folder.file("not\xffutf8"));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directories(folder.file("work"));
  // Moves into "work" so that any fallback to the working folder would create "work/logs".
  std::filesystem::current_path(folder.file("work"));
  test::LogCapture log;
  EXPECT_EQ(resolve_update_trace_log_path(), "");
  append_update_trace_event("stage", {{"a", "b"}});
  std::filesystem::current_path(before);
  EXPECT_FALSE(std::filesystem::exists(folder.file("work/logs")));
  EXPECT_TRUE(log.contains("Update trace log: the settings folder is unknown"));
}

TEST(StripUrlQuery, CutsAtTheFirstMark) {
  EXPECT_EQ(strip_url_query("https://a/b?x=1#f"), "https://a/b");
  // A '#' that comes before the '?' still ends the URL, because the cut happens at whichever mark
  // comes first.
  EXPECT_EQ(strip_url_query("https://a/b#f?x=1"), "https://a/b");
  EXPECT_EQ(strip_url_query("https://a/b"), "https://a/b");
  EXPECT_EQ(strip_url_query(""), "");
}

} // namespace
} // namespace pelmo
