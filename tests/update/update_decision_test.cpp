/*
 * Pins down version comparison, version parsing, text splitting and the update decision built on
 * them. Every compare_versions case is also run with the arguments swapped, so the table proves
 * the result flips sign. decide_update cases map a check outcome plus the running and offered
 * version and build onto a level, a newer-build flag and a status text.
 */
#include <gtest/gtest.h>

#include "update/update_decision.h"

namespace pelmo {
namespace {

TEST(CompareVersions, OrdersNumericallyWithPreReleaseRules) {
  struct Case {
    const char *a;
    const char *b;
    int expected;
  };
  // Missing components count as zero, components compare as numbers, a pre-release sorts below its
  // release, numeric identifiers sort below alphanumeric ones and ignore leading zeros, and text
  // after '+' is ignored. Texts that fail to parse (a v prefix, an empty inner component, a
  // component above 2147483647, empty text) sort below the valid ones here and compare among
  // themselves regardless of case; a trailing dot and surrounding spaces are tolerated.
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"1.2.3-beta", "1.2.3", -1},
      {"1.2.3-alpha.2", "1.2.3-alpha.10", -1},
      {"1.2.3-rc.1", "1.2.3-rc.01", 0},
      {"1.2.3-1", "1.2.3-a", -1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3+7", "1.2.3+8", 0},
      {"v1.2", "0.0.1", -1},
      {"V1", "v1", 0},
      {"va", "vb", -1},
      {"1.2.", "1.2", 0},
      {"1..2", "0.1", -1},
      {"2147483648", "0.1", -1},
      {"2147483647", "2147483646", 1},
      {" 2.0 ", "1.9", 1},
      {"", "0", -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(ParseVersion, KeepsPreReleaseCaseAndFlagsNumericIdentifiers) {
  // normalized_text is trimmed and lower-cased, yet prerelease keeps the original case; the empty
  // identifier between the two dots is dropped from prerelease but kept in normalized_text, and
  // "07" counts as numeric.
  const ParsedVersion parsed = parse_version(" 1.2.3-RC.07..x+build ");
  EXPECT_TRUE(parsed.valid);
  EXPECT_EQ(parsed.normalized_text, "1.2.3-rc.07..x+build");
  EXPECT_EQ(parsed.core, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(parsed.prerelease, (std::vector<std::string>{"RC", "07", "x"}));
  EXPECT_EQ(parsed.prerelease_numeric, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(parse_version("").valid);
  // An invalid text still gets a core of a single zero.
  EXPECT_EQ(parse_version("").core, (std::vector<std::int32_t>{0}));
}

TEST(SplitText, KeepsInnerEmptyPiecesOnly) {
  // Inner empty pieces stay and a trailing one goes; a lone separator gives one empty piece, empty
  // text gives none.
  EXPECT_EQ(split_text("a..b.", '.'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(split_text("", '.').empty());
  EXPECT_EQ(split_text(".", '.'), (std::vector<std::string>{""}));
}

TEST(DecideUpdate, LevelsAndTexts) {
  struct Case {
    const char *name;
    UpdateDecisionInput input;
    std::uint32_t level;
    bool newer_build;
    const char *text;
  };
  // Input fields in order: check succeeded, update offered, mandatory, running version, running
  // build, offered version, offered build. Levels are 0 none, 1 optional, 2 mandatory. When
  // versions are equal ("1.0" and "1.0.0"), any different build id counts as a newer build, even
  // 1100 against a running 1101; build ids are trimmed, so " 1101 " matches. An older offered
  // version gives level 0 even when offered.
  const Case cases[] = {
      {"failed check",
       {false, true, true, "1.0", "1", "2.0", "2"},
       0,
       false,
       "Update check unavailable."},
      {"nothing offered",
       {true, false, true, "1.0", "1", "2.0", "2"},
       0,
       false,
       "No update available."},
      {"newer optional",
       {true, true, false, "1.0", "1", "2.0", "2"},
       1,
       false,
       "An update is available."},
      {"newer mandatory",
       {true, true, true, "1.0", "1", "2.0", "2"},
       2,
       false,
       "A mandatory update is required."},
      {"other build optional",
       {true, true, false, "1.0", "1101", "1.0.0", "1100"},
       1,
       true,
       "A newer build of this version is available."},
      {"other build mandatory",
       {true, true, true, "1.0", "1101", "1.0", "1102"},
       2,
       true,
       "A newer build of this version is required."},
      {"same build",
       {true, true, true, "1.0", "1101", "1.0", " 1101 "},
       0,
       false,
       "No update available."},
      {"older offered",
       {true, true, false, "2.0", "1", "1.9", "2"},
       0,
       false,
       "No update available."},
  };
  for (const Case &c : cases) {
    const UpdateDecision decision = decide_update(c.input);
    EXPECT_EQ(decision.level, c.level) << c.name;
    // update_needed must agree with a nonzero level in every case.
    EXPECT_EQ(decision.update_needed, c.level > 0) << c.name;
    EXPECT_EQ(decision.newer_build_same_version, c.newer_build) << c.name;
    EXPECT_EQ(decision.status_text, c.text) << c.name;
  }
}

} // namespace
} // namespace pelmo
