/*
 * Tests the singleton Logger. A message is built by streaming its arguments, prefixed by an
 * eight-character time and a level tag, and passed to each registered sink in order. With no sink
 * registered it goes to stdout, and Debug lines are dropped everywhere. Sinks get rising ids and
 * can be removed, replaced or scoped. A sink may itself log or change sinks, and a sink's
 * exception reaches the caller. log_caught reports the exception being handled and never throws.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.h"

namespace pelmo {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// "HH:MM:SS" with hours 00-23, minutes and seconds 00-59.
bool is_time_of_day(std::string_view text) {
  // two checks that the characters at at and at+1 are digits whose value is at most max.
  const auto two = [&](std::size_t at, int max) {
    return text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' && text[at + 1] <= '9' &&
           (text[at] - '0') * 10 + (text[at + 1] - '0') <= max;
  };
  // The size test comes first so the indexed reads never run past a shorter string.
  return text.size() == 8 && text[2] == ':' && text[5] == ':' && two(0, 23) && two(3, 59) &&
         two(6, 59);
}

// Every test starts and ends with no sinks, so the console fallback is observable.
class LoggerTest : public testing::Test {
protected:
  // Sinks are cleared before and after each test because the Logger is shared process-wide.
  void SetUp() override { Logger::instance().clear_sinks(); }
  void TearDown() override { Logger::instance().clear_sinks(); }
};

TEST_F(LoggerTest, WritesOneConsoleLineInTheFixedFormatWhenNoSinkIsRegistered) {
  CaptureStdout();
  Logger::instance().warn("disk ", 42, " left");
  const std::string out = GetCapturedStdout();
  ASSERT_GE(out.size(), 8u);
  EXPECT_TRUE(is_time_of_day(out.substr(0, 8))) << out;
  // After the time come a space, the level tag padded to five characters in brackets, a space, the
  // message and one newline.
  EXPECT_EQ(out.substr(8), " [WARN ] disk 42 left\n");
}

TEST_F(LoggerTest, DropsDebugLinesEverywhere) {
  std::vector<std::string> seen;
  CaptureStdout();
  Logger::instance().log(LogLevel::Debug, "hidden");
  EXPECT_EQ(GetCapturedStdout(), "");
  Logger::instance().add_sink([&](LogLevel, const std::string &line) { seen.push_back(line); });
  Logger::instance().log(LogLevel::Debug, "hidden");
  EXPECT_TRUE(seen.empty());
}

TEST_F(LoggerTest, TagsEveryLevel) {
  test::LogCapture capture;
  Logger::instance().log(LogLevel::Info, "i");
  Logger::instance().log(LogLevel::Warn, "w");
  Logger::instance().log(LogLevel::Error, "e");
  Logger::instance().log(static_cast<LogLevel>(7), "odd");
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 4u);
  // substr(9) skips the time and its space; an unknown level is tagged with question marks.
  const char *tags[] = {"[INFO ] i", "[WARN ] w", "[ERROR] e", "[?????] odd"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].line.substr(9), tags[i]);
  }
}

TEST_F(LoggerTest, RendersArgumentTypesLikeAClassicStream) {
  test::LogCapture capture;
  const std::string text = "str";
  Logger::instance().log(LogLevel::Info, "c|", text, "|", -5, "|", std::int64_t{-9000000000}, "|",
                         7u, "|", std::uint16_t{65}, "|", std::size_t{12}, "|", 0.5f, "|", 300.0f,
                         "|", 1234567.0f, "|", 0.00001f, "|", 1.5f, "\nnext");
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0],
            "c|str|-5|-9000000000|7|65|12|0.5|300|1.23457e+06|1e-05|1.5\nnext");
}

TEST_F(LoggerTest, SinkIdsCountUpAndAreNeverReused) {
  Logger &logger = Logger::instance();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(logger.add_sink([](LogLevel, const std::string &) {}));
  }
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[1] + 1);
  // set_sink uses up one id itself.
  logger.set_sink([](LogLevel, const std::string &) {});
  EXPECT_EQ(logger.add_sink([](LogLevel, const std::string &) {}), ids[2] + 2);
  // An empty sink is not registered and gets id 0.
  EXPECT_EQ(logger.add_sink(LogSink()), 0u);
}

TEST_F(LoggerTest, RemovingTheMiddleSinkKeepsTheOthersInOrder) {
  Logger &logger = Logger::instance();
  std::vector<std::string> calls;
  logger.add_sink([&](LogLevel, const std::string &) { calls.push_back("a"); });
  const auto middle = logger.add_sink([&](LogLevel, const std::string &) { calls.push_back("b"); });
  logger.add_sink([&](LogLevel, const std::string &) { calls.push_back("c"); });
  logger.remove_sink(middle);
  // Id 0 and unknown ids are ignored.
  logger.remove_sink(0);
  logger.remove_sink(middle + 1000);
  logger.log(LogLevel::Info, "x");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST_F(LoggerTest, SinksReplaceTheConsoleUntilCleared) {
  Logger &logger = Logger::instance();
  int count = 0;
  logger.set_sink([&](LogLevel, const std::string &) { ++count; });
  CaptureStdout();
  logger.log(LogLevel::Info, "to sink");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(count, 1);

  // Setting an empty sink leaves none, so output goes back to the console.
  logger.set_sink(LogSink());
  CaptureStdout();
  logger.log(LogLevel::Info, "to console");
  EXPECT_NE(GetCapturedStdout().find("to console"), std::string::npos);
  EXPECT_EQ(count, 1);
}

TEST_F(LoggerTest, AThrowingSinkReachesTheCallerAndStopsLaterSinks) {
  Logger &logger = Logger::instance();
  int later = 0;
  logger.add_sink([](LogLevel, const std::string &) { throw std::runtime_error("sink broke"); });
  logger.add_sink([&](LogLevel, const std::string &) { ++later; });
  CaptureStdout();
  EXPECT_THROW(logger.log(LogLevel::Error, "a"), std::runtime_error);
  EXPECT_THROW(logger.log(LogLevel::Error, "b"), std::runtime_error);
  // The throwing sink is still registered, so nothing falls back to the console.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(later, 0);
  // No lock is left held: the logger still works once the sink is gone.
  logger.clear_sinks();
  test::LogCapture capture;
  logger.log(LogLevel::Info, "ok");
  EXPECT_TRUE(capture.contains("ok"));
}

TEST_F(LoggerTest, LogCaughtNamesWhatFailedAndWhyAndNeverThrows) {
  Logger &logger = Logger::instance();
  std::vector<std::string> seen;
  logger.add_sink([&](LogLevel level, const std::string &line) {
    EXPECT_EQ(level, LogLevel::Warn);
    seen.push_back(line);
  });
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    // The line is the context, a colon and space, then what() of the exception being handled.
    log_caught(LogLevel::Warn, "Saving the list");
  }
  try {
    throw 7;
  } catch (...) {
    // An exception not derived from std::exception is reported as "unknown error".
    log_caught(LogLevel::Warn, "Reading the folder");
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("[WARN ] Saving the list: disk full"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("Reading the folder: unknown error"), std::string::npos) << seen[1];
  // A sink that throws, or a call outside any handler, must not reach the caller.
  logger.clear_sinks();
  logger.add_sink([](LogLevel, const std::string &) { throw std::runtime_error("sink broke"); });
  try {
    throw std::runtime_error("x");
  } catch (...) {
    EXPECT_NO_THROW(log_caught(LogLevel::Error, "y"));
  }
  // Called with no exception being handled.
  EXPECT_NO_THROW(log_caught(LogLevel::Error, "z"));
}

TEST_F(LoggerTest, ASinkMayLogAndChangeSinksWithoutDeadlock) {
  Logger &logger = Logger::instance();
  std::vector<std::string> seen;
  std::uint64_t self = 0;
  // The sink removes itself and logs from inside its own call; with no sinks left, the nested line
  // goes to the console.
  self = logger.add_sink([&](LogLevel, const std::string &line) {
    seen.push_back(line.substr(9));
    if (seen.size() == 1) {
      logger.remove_sink(self);
      logger.log(LogLevel::Info, "from sink");
    }
  });
  CaptureStdout();
  logger.log(LogLevel::Info, "first");
  const std::string console = GetCapturedStdout();
  // seen holds only the first line, so the removal took effect before the nested log.
  EXPECT_EQ(seen, (std::vector<std::string>{"[INFO ] first"}));
  EXPECT_NE(console.find("from sink"), std::string::npos);
}

TEST_F(LoggerTest, ScopedLogSinkRemovesItselfAndZeroReleasesNothing) {
  int count = 0;
  {
    ScopedLogSink sink([&](LogLevel, const std::string &) { ++count; });
    EXPECT_NE(sink.id(), 0u);
    Logger::instance().log(LogLevel::Info, "in scope");
  }
  {
    // A ScopedLogSink made from an empty sink holds id 0 and removes nothing when it ends.
    ScopedLogSink empty{LogSink()};
    EXPECT_EQ(empty.id(), 0u);
  }
  CaptureStdout();
  Logger::instance().log(LogLevel::Info, "after");
  EXPECT_NE(GetCapturedStdout().find("after"), std::string::npos);
  // count stays 1 because the scoped sink was gone before "after", which went to the console.
  EXPECT_EQ(count, 1);
}

TEST(LoggerTimestamp, IsEightCharactersOfLocalTime) {
  // The timestamp alone is the same "HH:MM:SS" text that starts each console line.
  EXPECT_TRUE(is_time_of_day(Logger::format_timestamp())) << Logger::format_timestamp();
}

} // namespace
} // namespace pelmo
