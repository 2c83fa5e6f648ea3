/*
 * Pins the text helpers: UTF-8 and UTF-16 converters in strict form, which returns empty on any
 * ill-formed input, and lenient form, which substitutes U+FFFD. It also covers the UTF-8 validity
 * check, code-page decoding, detection of mis-decoded text, ASCII trimming and lowering, file-name
 * extraction under the Linux and either-separator rules, absolute paths, errno formatting, and
 * turning UTF-8 into a filesystem path.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace pelmo {
namespace {

using namespace std::string_literals;

TEST(TextUtf, StrictConvertersRejectWhatLenientOnesReplace) {
  const std::string bad = "a\xFF"
                          "b";
  EXPECT_TRUE(utf8_to_utf16_strict(bad).empty());
  // Only the bad byte is replaced, so the letters on both sides survive.
  EXPECT_EQ(utf8_to_utf16(bad), u"a\uFFFDb");

  const std::u16string lone_high = u"x"s + static_cast<char16_t>(0xD800);
  EXPECT_TRUE(utf16_to_utf8_strict(lone_high).empty());
  // A lone surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, whether it is high or low.
  EXPECT_EQ(utf16_to_utf8(lone_high), "x\xEF\xBF\xBD");
  const std::u16string lone_low = std::u16string(1, static_cast<char16_t>(0xDC00)) + u"y";
  EXPECT_EQ(utf16_to_utf8(lone_low), "\xEF\xBF\xBDy");
}

TEST(TextUtf, RoundTripsEveryPlane) {
  const std::string text = "A\xC3\xA9\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80"; // A é Ж 中 😀
  const std::u16string wide = utf8_to_utf16_strict(text);
  EXPECT_EQ(wide, u"A\u00E9\u0416\u4E2D\U0001F600");
  EXPECT_EQ(utf16_to_utf8_strict(wide), text);
  // Valid text passes through the lenient converters unchanged in both directions.
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
}

TEST(TextUtf, StrictDecoderRejectsEveryIllFormedSequence) {
  const std::string cases[] = {
      "\x80",             // stray continuation byte
      "\xC3",             // truncated
      "\xE4\xB8",         // truncated
      "\xC0\xAF",         // overlong
      "\xE0\x80\xAF",     // overlong
      "\xED\xA0\x80",     // encoded surrogate
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
  };
  for (const std::string &c : cases) {
    // The "ok" prefix shows that a bad sequence anywhere empties the strict result, while the
    // lenient one keeps the prefix.
    EXPECT_TRUE(utf8_to_utf16_strict("ok" + c).empty()) << testing::PrintToString(c);
    EXPECT_FALSE(is_valid_utf8(c));
    const std::u16string lenient = utf8_to_utf16("ok" + c);
    EXPECT_EQ(lenient.substr(0, 2), u"ok");
    EXPECT_NE(lenient.find(u'\uFFFD'), std::u16string::npos);
  }
}

TEST(TextUtf, ConvertersStopAtTheFirstNul) {
  const std::string narrow = "a\0b"s;
  const std::u16string wide = u"a\0b"s;
  EXPECT_EQ(utf8_to_utf16_strict(narrow), u"a");
  EXPECT_EQ(utf8_to_utf16(narrow), u"a");
  EXPECT_EQ(utf16_to_utf8_strict(wide), "a");
  EXPECT_EQ(utf16_to_utf8(wide), "a");
  EXPECT_EQ(multibyte_to_wide(narrow, 65001), u"a");
  // Bytes after the NUL are not examined.
  EXPECT_TRUE(is_valid_utf8("ok\0\xFF"s));
}

TEST(TextUtf, ValidityOfEmptyAndNulLeadingText) {
  EXPECT_TRUE(is_valid_utf8(""));
  // Empty text is valid, but text whose first byte is NUL is not.
  EXPECT_FALSE(is_valid_utf8("\0abc"s));
  EXPECT_TRUE(is_valid_utf8("\xEF\xBB\xBF{}")); // a byte-order mark is valid UTF-8
}

TEST(TextUtf, MultibyteToWideKnowsUtf8AndTheSystemCodePageOnly) {
  EXPECT_EQ(multibyte_to_wide("\xC3\xA9", 65001), u"\u00E9");
  // Code page 0 decodes UTF-8 like 65001, while 1251 gives empty output.
  EXPECT_EQ(multibyte_to_wide("\xC3\xA9", 0), u"\u00E9");
  EXPECT_TRUE(multibyte_to_wide("abc", 1251).empty());
  EXPECT_TRUE(multibyte_to_wide("", 65001).empty());
}

TEST(TextMojibake, FindsMarkersAnywhereByPlainByteMatch) {
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"", false},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", false}, // correct Cyrillic
      {"x \xC3\xA2\xE2\x82\xAC\xE2\x84\xA2 y", true},              // misread quotation mark
      {"\xC3\x91u", true}, // a correct capital N with tilde matches too
      {"\xC3\xAF\xC2\xBB\xC2\xBF", true},
      {"end\xEF\xBF\xBD", true},
      {"\xD0?", true},
      {"\xC3", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(has_mojibake_markers(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(TextTrim, RemovesAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim("\t x\r\n"), "x");
  EXPECT_EQ(trim("\v\f a b \f"), "a b");
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim("x\xC2\xA0"), "x\xC2\xA0"); // no-break space stays
  // ascii_lower changes only A to Z and leaves multibyte letters as they are.
  EXPECT_EQ(ascii_lower("\xC3\x84"
                        "BC-Z"),
            "\xC3\x84"
            "bc-z");
}

TEST(TextPaths, FileNameFromPath) {
  struct Case {
    const char *path;
    const char *shown;    // Linux rule
    const char *portable; // either separator
  };
  const Case cases[] = {
      {"C:\\a\\b.tif", "C:\\a\\b.tif", "b.tif"},
      {"a/b/c.png", "c.png", "c.png"},
      {"name.png", "name.png", "name.png"},
      {"C:\\a\\", "C:\\a\\", ""},
      {"dir\\sub/name.png", "name.png", "name.png"},
      {"/jobs/a\\b.png", "a\\b.png", "b.png"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(file_name_from_path(c.path), c.shown) << c.path;
    EXPECT_EQ(portable_file_name(c.path), c.portable) << c.path;
  }
}

TEST(TextPaths, AbsolutePathResolvesAgainstTheCurrentFolder) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolute_path_utf8(""), "");
  EXPECT_EQ(absolute_path_utf8("a/./b/../c.png"), cwd + "/a/c.png");
  EXPECT_EQ(absolute_path_utf8("/x/y/../z"), "/x/z");
  // Text that is not valid UTF-8 comes back unchanged rather than resolved.
  EXPECT_EQ(absolute_path_utf8("bad\xFF"), "bad\xFF");
  EXPECT_EQ(current_directory_path(), std::filesystem::current_path());
}

TEST(TextErrors, FormatsErrnoWithItsMessage) {
  // Zero prints bare, and any other code prints as error=N followed by its message in parentheses.
  EXPECT_EQ(format_system_error(0), "0");
  EXPECT_EQ(format_system_error(ENOENT), "error=2 (No such file or directory)");
  EXPECT_EQ(format_system_error(EACCES).rfind("error=13 (", 0), 0u);
}

TEST(TextPaths, PathFromUtf8RejectsInvalidText) {
  EXPECT_EQ(path_from_utf8("a/\xC3\xA9"), std::filesystem::path("a/\xC3\xA9"));
  EXPECT_THROW(path_from_utf8("a\xFF"), std::invalid_argument);
  // An embedded NUL throws just as invalid UTF-8 does, so a path is never cut short.
  EXPECT_THROW(path_from_utf8("a\0b"s), std::invalid_argument);
}

} // namespace
} // namespace pelmo
