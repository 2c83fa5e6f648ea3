/*
 * Checks the log panel's pure helpers: how a log line's text picks a severity and colour, how raw
 * bytes become displayable text, and how many old lines are dropped to stay within the line limit.
 */
#include "gui/shell/log_panel_model.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Severity comes from substrings tried in a fixed order, so a line holding both an error word and
// "[OK]" counts as an error. The cases also show exact-tag matching: "[FAIL]" and the logger's
// padded "[WARN ]" stay Normal.
TEST(LogPanelModel, SeverityBySubstringInOrder) {
  struct Case {
    const char *line;
    LogSeverity severity;
  };
  const Case cases[] = {
      {"[FAIL] Cannot queue file load task: a.png", LogSeverity::Normal},
      {"Export failed", LogSeverity::Error},
      {"failed and [OK]", LogSeverity::Error}, // error substrings first
      {"12:00:00 [ERROR] boom", LogSeverity::Error},
      {"an Error here", LogSeverity::Error},
      {"12:00:00 [WARN ] careful", LogSeverity::Normal}, // the logger's tag has a blank
      {"[WARN] careful", LogSeverity::Warning},
      {"a Warning", LogSeverity::Warning},
      {"[OK] saved", LogSeverity::Success},
      {"Job done", LogSeverity::Success},
      {"SUCCESS", LogSeverity::Success},
      {"PELMO RIP ready. Add image files. Right-click to add to Nesting.", LogSeverity::Success},
      {"ready", LogSeverity::Normal}, // " ready" needs the blank
      {"", LogSeverity::Normal},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(log_line_severity(c.line), c.severity) << c.line;
  }
  // Spot-checks one channel of two colours so a palette change is noticed without pinning every
  // value.
  EXPECT_EQ(log_severity_colour(LogSeverity::Error).red, 255);
  EXPECT_EQ(log_severity_colour(LogSeverity::Normal).blue, 228);
}

// Valid multi-byte sequences pass through unchanged; each byte that cannot start or continue a
// valid sequence becomes a literal \xHH escape. A following ASCII byte is kept as itself, as the
// "(" case shows. Markup is left as plain text, not interpreted.
TEST(LogPanelModel, BytesThatAreNotUtf8ShowAsEscapes) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
      {"name\xFF.png", "name\\xFF.png"},
      {"\xC3", "\\xC3"},                   // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},          // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"}, // a surrogate
      {"\xE2\x28\xA1", "\\xE2(\\xA1"},     // bad continuation
      {"<b>&amp;</b>", "<b>&amp;</b>"},    // markup stays text
  };
  for (const Case &c : cases) {
    EXPECT_EQ(printable_log_text(c.bytes), c.shown);
  }
}

// The panel keeps at most 5000 lines; the helper returns how many to drop from the front, e.g.
// 12000 - 5000 = 7000, and 0 at or under the limit.
TEST(LogPanelModel, KeepsTheLastFiveThousandLines) {
  EXPECT_EQ(log_lines_to_drop(5000), 0u);
  EXPECT_EQ(log_lines_to_drop(5001), 1u);
  EXPECT_EQ(log_lines_to_drop(12000), 7000u);
}

} // namespace
} // namespace pelmo
