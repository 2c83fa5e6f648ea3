/*
 * Tests how display length units are parsed, normalized, converted and formatted.
 * parse_display_units_token returns false and leaves its output untouched on an unknown word.
 * display_units_from_token instead falls back to inches and logs one warning per call. Lengths
 * convert through inches. Formatting clamps the number of decimals and cuts very long text to
 * fixed buffer sizes.
 */
#include "foundation/display_units.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace pelmo {
namespace {

TEST(DisplayUnits, AcceptsWordsInAnyCaseAndSpacing) {
  struct Case {
    const char *word;
    DisplayUnits expected;
  };
  const Case cases[] = {
      {" MM ", DisplayUnits::Millimeters},
      {"Milli-Meters", DisplayUnits::Millimeters},
      {"CENTI_METERS", DisplayUnits::Centimeters},
      {"Inches", DisplayUnits::Inches},
      {"inch", DisplayUnits::Inches},
      {"m", DisplayUnits::Meters},
      {"meter", DisplayUnits::Meters},
      {"cm", DisplayUnits::Centimeters},
  };
  test::LogCapture capture;
  for (const Case &c : cases) {
    // The output starts at a value other than the expected one, so a parser that never writes to
    // it cannot pass; Meters cases therefore start at Inches.
    DisplayUnits out = DisplayUnits::Meters;
    if (c.expected == DisplayUnits::Meters) {
      out = DisplayUnits::Inches;
    }
    EXPECT_TRUE(parse_display_units_token(c.word, out)) << c.word;
    EXPECT_EQ(out, c.expected) << c.word;
    EXPECT_EQ(display_units_from_token(c.word), c.expected) << c.word;
  }
  // Recognized words, however they are written, must log nothing.
  EXPECT_TRUE(capture.entries().empty());
}

TEST(DisplayUnits, UnknownWordsGiveInchesAndWarnEachTime) {
  test::LogCapture capture;
  // "ft" appears twice to show the warning is repeated on every call, not given once.
  for (const char *word : {"metres", "millimetre", "ft", "ft"}) {
    DisplayUnits out = DisplayUnits::Centimeters;
    EXPECT_FALSE(parse_display_units_token(word, out));
    // A failed parse leaves the caller's value as it was.
    EXPECT_EQ(out, DisplayUnits::Centimeters);
    EXPECT_EQ(display_units_from_token(word), DisplayUnits::Inches);
  }
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].level, LogLevel::Warn);
  EXPECT_EQ(entries[0].message, "DisplayUnits: unknown display_units token 'metres'; using in.");
  EXPECT_EQ(capture.count_containing("'ft'"), 2u);
}

TEST(DisplayUnits, NormalizesTokens) {
  // Normalizing lowercases ASCII letters and drops spaces, tabs, hyphens and underscores, so "
  // Zh-CN_x\t" becomes "zhcnx".
  EXPECT_EQ(normalize_units_token(" Zh-CN_x\t"), "zhcnx");
  // Non-ASCII bytes pass through unchanged.
  EXPECT_EQ(normalize_units_token("\xC3\x84"), "\xC3\x84");
}

TEST(DisplayUnits, ConvertsLengthsBetweenUnits) {
  EXPECT_DOUBLE_EQ(length_from_inches(1.0, DisplayUnits::Millimeters), 25.4);
  EXPECT_DOUBLE_EQ(length_from_inches(2.0, DisplayUnits::Centimeters), 5.08);
  EXPECT_DOUBLE_EQ(length_from_inches(10.0, DisplayUnits::Meters), 0.254);
  EXPECT_DOUBLE_EQ(length_to_inches(254.0, DisplayUnits::Millimeters), 10.0);
  // 7 is outside the four enumerators; such a value is treated as inches, so 3.5 stays 3.5 and the
  // token is "in".
  const auto other = static_cast<DisplayUnits>(7);
  EXPECT_DOUBLE_EQ(length_from_inches(3.5, other), 3.5);
  EXPECT_STREQ(display_units_token(other), "in");
  // Enumerators 0 to 3 each round-trip 17.3 inches to within 1e-12.
  for (int u = 0; u < 4; ++u) {
    const auto units = static_cast<DisplayUnits>(u);
    EXPECT_NEAR(length_to_inches(length_from_inches(17.3, units), units), 17.3, 1e-12);
  }
  EXPECT_EQ(std::string(display_units_token(display_units_from_token("Millimeters"))), "mm");
}

TEST(DisplayUnits, FormatsLengthsAndSizesWithClampedDecimals) {
  EXPECT_EQ(format_length(1.0, DisplayUnits::Millimeters, 2), "25.40 mm");
  // Asking for 9 decimals gives 6, and -3 gives 0, so the decimal count is clamped to the range
  // 0..6.
  EXPECT_EQ(format_length(1.0, DisplayUnits::Millimeters, 9), "25.400000 mm");
  EXPECT_EQ(format_length(1.0, DisplayUnits::Millimeters, -3), "25 mm");
  EXPECT_EQ(format_length(2.5, static_cast<DisplayUnits>(7), 1), "2.5 in");
  // 8.5 x 11 inches is 21.59 x 27.94 cm, printed with one decimal each and a single unit suffix.
  EXPECT_EQ(format_size(8.5, 11.0, DisplayUnits::Centimeters, 1), "21.6 x 27.9 cm");
  // Huge values are cut to the buffer sizes.
  EXPECT_EQ(format_length(1e300, DisplayUnits::Inches, 2).size(), 63u);
  EXPECT_EQ(format_size(1e300, 1e300, DisplayUnits::Inches, 2).size(), 95u);
}

} // namespace
} // namespace pelmo
