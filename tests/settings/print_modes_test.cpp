/*
 * Checks the per-head print-mode catalogues and how a requested mode or channel map is fitted to a
 * head. It also checks the parsing and writing of head and channel tokens. Tests call the settings
 * functions directly, and the ones that expect warnings hold a test::LogCapture so each line can
 * be compared word for word. The resolution tests compare each result with the entry
 * find_print_mode returns, which checks the chosen id and every other field of the record.
 */
#include "settings/print_modes.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"

namespace pelmo {
namespace {

using C = OutputChannel;

// Builds a requested mode with an empty label. dot_bits defaults to 2, the value every catalogue
// entry has, so a request passing 0 differs from the entries in that field alone.
PrintMode request(std::string id, std::uint32_t x, std::uint32_t y, std::uint32_t passes,
                  std::uint32_t dot_bits = 2) {
  return PrintMode{std::move(id), "", x, y, passes, dot_bits};
}

// Pins the catalogue sizes and each head's default mode. The address comparison shows that
// default_i3200_print_mode returns a reference to the sixth catalogue entry itself, not to a copy.
TEST(PrintModes, CataloguesHaveTheirDefaultEntries) {
  EXPECT_EQ(i3200_print_modes().size(), 7U);
  EXPECT_EQ(i1600_print_modes().size(), 3U);
  EXPECT_EQ(xp600_print_modes().size(), 12U);
  EXPECT_EQ(default_print_mode_id(PrintHead::i3200), "720x1800_6pass");
  EXPECT_EQ(default_print_mode_id(PrintHead::i1600), "i1600_720x1800_observed");
  EXPECT_EQ(default_print_mode_for_head(PrintHead::xp600).label, "720x720 8PASS (XP600 standard)");
  EXPECT_EQ(default_print_mode_for_head(PrintHead::xp600).passes, 8U);
  EXPECT_EQ(&default_i3200_print_mode(), &i3200_print_modes()[5]);
  // Walks the three catalogues through pointers so no vector is copied, and expects 2 dot bits on
  // every entry.
  for (const auto *catalog : {&i3200_print_modes(), &i1600_print_modes(), &xp600_print_modes()}) {
    for (const PrintMode &mode : *catalog) {
      EXPECT_EQ(mode.dot_bits, 2U) << mode.id;
    }
  }
}

// Casts an out-of-range enum value (9) to show that each head-keyed function gives the i3200
// answer for it instead of failing.
TEST(PrintModes, UnknownHeadValueBehavesAsI3200) {
  const auto odd = static_cast<PrintHead>(9);
  EXPECT_EQ(&print_mode_catalog_for_head(odd), &i3200_print_modes());
  EXPECT_EQ(default_print_mode_id(odd), "720x1800_6pass");
  EXPECT_EQ(print_head_token(odd), "i3200");
  EXPECT_EQ(device_channel_count(odd), 6U);
  EXPECT_EQ(device_file_extension(odd), ".prt");
  EXPECT_EQ(default_output_channel_map(odd),
            (OutputChannelMap{C::K, C::C, C::M, C::Y, C::W, C::W}));
}

// Lookup compares ids exactly. An upper-cased id, an empty id and an id from another head's
// catalogue all give nullptr.
TEST(PrintModes, FindIsExactAndCaseSensitive) {
  ASSERT_NE(find_print_mode(PrintHead::i3200, "720x1200_4pass"), nullptr);
  EXPECT_EQ(find_print_mode(PrintHead::i3200, "720X1200_4PASS"), nullptr);
  EXPECT_EQ(find_print_mode(PrintHead::i3200, ""), nullptr);
  EXPECT_EQ(find_print_mode(PrintHead::xp600, "720x1200_4pass"), nullptr);
  EXPECT_NE(find_i3200_print_mode("360x3600_6pass"), nullptr);
}

// Resolution tries, in order, an exact id in the head's catalogue, then an entry with the same x,
// y and dot bits whatever its passes, then the head's default. For example, i3200 720x1200 with 9
// passes finds 720x1200_4pass, but the same request with dot_bits 0 matches nothing and falls to
// 720x1800_6pass.
TEST(PrintModes, ResolveByIdThenResolutionThenDefault) {
  struct Case {
    PrintHead head;
    PrintMode requested;
    const char *expected_id;
  };
  const Case cases[] = {
      // The id is not in the i1600 catalogue; the resolution matches although passes differ.
      {PrintHead::i1600, request("720x1800_6pass", 720, 1800, 6), "i1600_720x1800_observed"},
      {PrintHead::xp600, request("720x1800_6pass", 720, 1800, 6), "xp600_720x720"},
      {PrintHead::i3200, request("", 720, 1200, 9), "720x1200_4pass"},
      {PrintHead::i3200, request("", 720, 1200, 9, 0), "720x1800_6pass"},
      // Letter case differs: falls to the resolution match.
      {PrintHead::i3200, request("360X2400_4PASS", 360, 2400, 1), "360x2400_4pass"},
      // Id wins over a conflicting resolution.
      {PrintHead::xp600, request("xp600_360x540", 720, 720, 8), "xp600_360x540"},
  };
  for (const Case &c : cases) {
    const PrintMode got = resolve_print_mode(c.head, c.requested);
    EXPECT_EQ(got.id, c.expected_id) << c.requested.id;
    // The whole resolved record must equal the catalogue entry, so the label, passes and dot bits
    // come from the catalogue, not from the request.
    EXPECT_EQ(got, *find_print_mode(c.head, c.expected_id));
  }
  // Passes come from the catalogue: the request asked for 6, and the i1600 entry it resolves to
  // holds 12.
  EXPECT_EQ(resolve_print_mode(PrintHead::i1600, request("720x1800_6pass", 720, 1800, 6)).passes,
            12U);
}

// Maps are fitted to the head's slot count. A long map is cut, and a short one is padded from the
// head's default map at the same positions, so i3200 {C} keeps C in slot 0 and takes C, M, Y, W, W
// for slots 1 to 5. An xp600 map whose seventh slot is Off gets W there, while an i1600 map ending
// Off, Off is kept as written.
TEST(PrintModes, ResolveChannelMapFitsTheHead) {
  struct Case {
    PrintHead head;
    OutputChannelMap requested;
    OutputChannelMap expected;
  };
  const Case cases[] = {
      {PrintHead::xp600,
       {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::Off},
       {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::W}},
      {PrintHead::xp600,
       {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::W},
       {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::W}},
      {PrintHead::xp600, {C::K, C::C, C::M, C::Y}, {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::W}},
      {PrintHead::i3200, {C::C}, {C::C, C::C, C::M, C::Y, C::W, C::W}},
      {PrintHead::i3200,
       {C::W, C::W, C::W, C::W, C::W, C::W, C::K, C::K, C::K},
       {C::W, C::W, C::W, C::W, C::W, C::W}},
      {PrintHead::i3200, {}, {C::K, C::C, C::M, C::Y, C::W, C::W}},
      {PrintHead::i1600, {}, {C::K, C::C, C::M, C::Y, C::W, C::Off}},
      // Only the exact all-off tail gets the white back.
      {PrintHead::i1600,
       {C::K, C::C, C::M, C::Y, C::Off, C::Off},
       {C::K, C::C, C::M, C::Y, C::Off, C::Off}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(resolve_output_channel_map(c.head, c.requested), c.expected);
  }
}

// xp600 has seven slots and the others six. Only i1600 writes .prn files.
TEST(PrintModes, SlotsAndExtensions) {
  EXPECT_EQ(device_channel_count(PrintHead::xp600), 7U);
  EXPECT_EQ(device_channel_count(PrintHead::i1600), 6U);
  EXPECT_EQ(device_file_extension(PrintHead::i1600), ".prn");
  EXPECT_EQ(device_file_extension(PrintHead::xp600), ".prt");
  EXPECT_EQ(device_file_extension(PrintHead::i3200), ".prt");
}

// Spaces, tabs, newlines, hyphens, underscores and dots are dropped and ASCII letters lower-cased,
// so " Bl-a_c.K\t\n" becomes "black".
TEST(PrintModes, NormalizeSettingsTokenDropsSeparatorsAndLowerCases) {
  EXPECT_EQ(normalize_settings_token(" Bl-a_c.K\t\n"), "black");
  EXPECT_EQ(normalize_settings_token("XP-600"), "xp600");
  // Bytes above 0x7F pass unchanged.
  EXPECT_EQ(normalize_settings_token("\xC3\x84X"), "\xC3\x84x");
}

// Words are matched after normalizing, so "bl-ack" and " Black " both read as K. Each parse starts
// from C::C so that an output left unset would show.
TEST(PrintModes, ChannelWords) {
  const std::pair<const char *, C> accepted[] = {
      {" Black ", C::K}, {"BLACK", C::K},     {"bl-ack", C::K}, {"key", C::K},
      {"Cyan", C::C},    {"m", C::M},         {"yellow", C::Y}, {"White", C::W},
      {"none", C::Off},  {"disabled", C::Off}};
  for (const auto &[word, channel] : accepted) {
    OutputChannel out = C::C;
    EXPECT_TRUE(parse_channel_assignment(word, out)) << word;
    EXPECT_EQ(out, channel) << word;
  }
  // A refused word returns false and leaves the output as it was. "disable" is not one of the Off
  // words, although "disabled" is.
  OutputChannel untouched = C::M;
  EXPECT_FALSE(parse_channel_assignment("disable", untouched));
  EXPECT_EQ(untouched, C::M);

  test::LogCapture log;
  // The token parser never fails: an unknown word logs one warning and gives Off. Writing an
  // out-of-range channel (17) gives the "Off" token.
  EXPECT_EQ(parse_output_channel_token("pink"), C::Off);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "JobSettings: unknown output_channel_assignment token 'pink'; using Off."});
  EXPECT_EQ(output_channel_token(static_cast<C>(17)), "Off");
}

// parse_print_head reads "XP-600" and " I1600 " without logging. The token variant takes a
// fallback head and names the given key in its warning, so an empty token is reported under "head"
// with xp600 as the fallback.
TEST(PrintModes, HeadTokens) {
  test::LogCapture log;
  EXPECT_EQ(parse_print_head("XP-600"), PrintHead::xp600);
  EXPECT_EQ(parse_print_head(" I1600 "), PrintHead::i1600);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(parse_print_head_token("epson", "print_head", PrintHead::i3200), PrintHead::i3200);
  EXPECT_EQ(parse_print_head_token("", "head", PrintHead::xp600), PrintHead::xp600);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"JobSettings: unknown print_head token 'epson'; using i3200.",
                                      "JobSettings: unknown head token ''; using xp600."}));
}

// String elements fill slots in order and non-string elements are skipped, so ["C", 3, "K"] puts C
// and K in slots 0 and 1 and leaves the defaults after them. Warnings use the element's JSON
// position, which is why "pink" in slot 1 is reported as [2]. A value that is not an array gives
// the head's default map.
TEST(PrintModes, ChannelMapFromJson) {
  test::LogCapture log;
  // A non-string element is skipped silently but counts for the index.
  EXPECT_EQ(parse_output_channel_map(nlohmann::json::parse(R"(["C", 3, "K"])"), PrintHead::i3200),
            (OutputChannelMap{C::C, C::K, C::M, C::Y, C::W, C::W}));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(
      parse_output_channel_map(nlohmann::json::parse(R"([7, "K", "pink"])"), PrintHead::i3200),
      (OutputChannelMap{C::K, C::Off, C::M, C::Y, C::W, C::W}));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "JobSettings: unknown output_channel_map[2] token 'pink'; using Off."});
  EXPECT_EQ(parse_output_channel_map(nlohmann::json::object(), PrintHead::xp600),
            default_output_channel_map(PrintHead::xp600));
  EXPECT_EQ(parse_output_channel_map(3, PrintHead::i1600),
            default_output_channel_map(PrintHead::i1600));

  // Each channel is written as its token, an out-of-range value (9) is written as Off, and an
  // empty map writes an empty array.
  EXPECT_EQ(output_channel_map_to_json({C::K, C::Off, static_cast<C>(9), C::W}).dump(),
            R"(["K","Off","Off","W"])");
  EXPECT_EQ(output_channel_map_to_json({}).dump(), "[]");
}

// Feeds 100000 unknown tokens into a six-slot map. The first five warnings name their index, then
// one summary line counts the rest (100000 - 5 = 99995), so the log stays at six lines and every
// slot is Off.
TEST(PrintModes, ManyUnknownChannelTokensLogAFewLinesAndOneCount) {
  nlohmann::json tokens = nlohmann::json::array();
  for (int i = 0; i < 100'000; ++i) {
    tokens.push_back("pink");
  }
  test::LogCapture log;
  EXPECT_EQ(parse_output_channel_map(tokens, PrintHead::i3200), OutputChannelMap(6, C::Off));
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[4], "JobSettings: unknown output_channel_map[4] token 'pink'; using Off.");
  EXPECT_EQ(lines[5], "JobSettings: 99995 more unknown output_channel_map tokens; using Off.");
}

} // namespace
} // namespace pelmo
