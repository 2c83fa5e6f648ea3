/*
 * Tests the UI text table and language choice. ui_text looks up an id for a language, taking the
 * text first from that language's JSON file in the folder named by PELMO_UI_LANG_DIR and otherwise
 * from built-in English, except that Russian falls back to en.json first. The fixture points that
 * variable at a temporary folder, unsets the locale variables and clears the loaded files before
 * and after each test, because files are read once and kept for the rest of the process. Other
 * tests cover how System resolves from LANGUAGE, LC_ALL and LANG, how bad files are refused and
 * logged, and the helpers that parse, sanitize and name languages.
 */
#include "foundation/ui_text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Row id checked by the key test below, which requires ui_text_key(6) to be "MenuFile".
constexpr std::uint32_t kMenuFile = 6;
// Row id whose built-in English text is "French"; used to show that a file can rename this row for
// other languages but not for English.
constexpr std::uint32_t kLanguageFrench = 59;

// Each test gets its own language folder and a fresh load of the language files.
class UiTextTest : public testing::Test {
protected:
  // Clears the process-wide cache of loaded files, so a file written by one test is never served
  // to the next; TearDown repeats it so later suites also start with nothing loaded.
  void SetUp() override { reset_ui_language_files_for_testing(); }
  void TearDown() override { reset_ui_language_files_for_testing(); }

  // Writes into the temporary folder, which is the folder the lookups read because of lang_dir
  // below.
  void write(const std::string &name, const std::string &content) {
    langs.write_file(name, content);
  }

  // Declared before lang_dir because that member reads langs.path() while it is built, and members
  // are built in declaration order.
  test::TempFolder langs;
  test::ScopedEnv lang_dir{"PELMO_UI_LANG_DIR", langs.path().string()};
  // The locale variables are unset for the life of the fixture, so the host's locale cannot make
  // System resolve to a language other than English.
  test::ScopedEnv language_env{"LANGUAGE", std::nullopt};
  test::ScopedEnv lc_all{"LC_ALL", std::nullopt};
  test::ScopedEnv lc_messages{"LC_MESSAGES", std::nullopt};
  test::ScopedEnv lang{"LANG", std::nullopt};
};

// Casts each integer from 0 through 6 to UiLanguage, including System and any value with no named
// language, and with an empty folder every one of them gives built-in English.
TEST_F(UiTextTest, WithoutLanguageFilesEveryLanguageShowsBuiltInEnglish) {
  for (int value = 0; value <= 6; ++value) {
    const auto chosen = static_cast<UiLanguage>(value);
    EXPECT_EQ(ui_text(kMenuFile, chosen), "&File") << value;
    EXPECT_EQ(ui_text(0, chosen), "OK");
    EXPECT_EQ(ui_text(UiStringId::UpdatePolicyUpToDate, chosen), "Up to date");
    // Id 242 lies past the last row (the next test stops at 241), so the lookup returns an empty
    // string instead of failing.
    EXPECT_EQ(ui_text(242, chosen), "");
    EXPECT_EQ(ui_text(27, chosen), ""); // an id without a row
  }
  // The integer overload given the enum's numeric value reaches the same row as the enum overload.
  EXPECT_EQ(ui_text(static_cast<std::uint32_t>(UiStringId::AboutDialogTitle), UiLanguage::English),
            "Pelmo RIP");
}

// Walks ids 0 through 241 and requires a key exactly where there is built-in text; 233 of those
// 242 ids have both, so 9 ids are gaps like 27.
TEST_F(UiTextTest, EveryRowHasAKeyAndAText) {
  int rows = 0;
  for (std::uint32_t id = 0; id <= 241; ++id) {
    const std::string key = ui_text_key(id);
    EXPECT_EQ(key.empty(), builtin_english_text(id).empty()) << id;
    rows += key.empty() ? 0 : 1;
  }
  EXPECT_EQ(rows, 233);
  EXPECT_EQ(ui_text_key(kMenuFile), "MenuFile");
}

TEST_F(UiTextTest, MissingRussianTextComesFromTheEnglishFileOthersFromBuiltIn) {
  write("ru.json", R"({"CommonOk": "\u0414\u0430"})");
  write("en.json", R"({"MenuFile": "&Document", "LanguageFrench": "Francais"})");
  write("fr.json", R"({"LanguageFrench": "Fran\u00e7ais"})");
  // The escaped characters in ru.json come back as UTF-8 bytes.
  EXPECT_EQ(ui_text(0, UiLanguage::Russian), "\xD0\x94\xD0\xB0");
  EXPECT_EQ(ui_text(kMenuFile, UiLanguage::Russian), "&Document");
  // fr.json has no MenuFile row, and French does not fall back to en.json, so the built-in "&File"
  // is shown even though en.json changes it.
  EXPECT_EQ(ui_text(kMenuFile, UiLanguage::French), "&File");
  // For English itself, en.json overrides the built-in row.
  EXPECT_EQ(ui_text(kMenuFile, UiLanguage::English), "&Document");
  // The English language names cannot be changed by a file; other languages' can.
  EXPECT_EQ(ui_text(kLanguageFrench, UiLanguage::English), "French");
  // The literal is split so the hex escape ends before "ais"; without the split the letter a would
  // be read as part of the escape.
  EXPECT_EQ(ui_text(kLanguageFrench, UiLanguage::French), "Fran\xC3\xA7"
                                                          "ais");
  // The display name of French in French comes from the same LanguageFrench row of fr.json.
  EXPECT_EQ(ui_language_display_name(UiLanguage::French, UiLanguage::French), "Fran\xC3\xA7"
                                                                              "ais");
}

// One unusable value rejects the whole file, so even the valid CommonOk is dropped and both rows
// show built-in English; the array and the empty file are refused the same way.
TEST_F(UiTextTest, AFileWithOneMisdecodedTextLoadsNothing) {
  const char *bad_files[] = {
      "{\"CommonOk\": \"Yes\", \"CommonCancel\": \"bad \xEF\xBF\xBD\"}",
      "{\"CommonOk\": \"Yes\", \"CommonCancel\": \"\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D\"}",
      "{\"CommonOk\": \"Yes\", \"CommonCancel\": \"\xFF\"}",
      "[\"CommonOk\"]",
      "",
  };
  for (const char *content : bad_files) {
    // Needed on each pass because a loaded (or refused) file is cached, and without the reset the
    // first content's result would be reused.
    reset_ui_language_files_for_testing();
    write("es.json", content);
    // The file is only read by the first lookup, so the capture must exist before ui_text runs in
    // order to see the single warning.
    test::LogCapture capture;
    EXPECT_EQ(ui_text(0, UiLanguage::Spanish), "OK") << content;
    EXPECT_EQ(ui_text(1, UiLanguage::Spanish), "Cancel") << content;
    // Said once, when the file is read.
    EXPECT_EQ(capture.count_containing("UI language file '" + langs.file("es.json") +
                                       "' is not used: "),
              1u)
        << content;
  }
}

// A file that cannot be read or parsed was dropped without a word; a missing one is the usual
// case and stays quiet.
TEST_F(UiTextTest, AFileThatCannotBeReadOrParsedIsLoggedAMissingOneIsNot) {
  struct Case {
    const char *file;
    UiLanguage language;
    std::string reason;
  };
  // A folder named fr.json makes the read fail, which must be logged, unlike a file that is
  // absent.
  std::filesystem::create_directory(langs.path() / "fr.json"); // a folder where the file goes
  // The trailing comma makes the JSON parse fail.
  write("ru.json", R"({"CommonOk": "Da",})");
  // A byte that is not valid UTF-8 gets its own reason in the warning.
  write("zh.json", "{\"CommonOk\": \"\xFF\"}");
  const Case cases[] = {
      {"fr.json", UiLanguage::French, "' is not used: "},
      {"ru.json", UiLanguage::Russian, "' is not used: "},
      {"zh.json", UiLanguage::Chinese, "' is not used: it is not valid UTF-8"},
      {"en.json", UiLanguage::English, ""},
  };
  for (const Case &c : cases) {
    test::LogCapture capture;
    EXPECT_EQ(ui_text(0, c.language), "OK") << c.file;
    // An empty reason marks the missing-file case, which must log nothing at all.
    if (c.reason.empty()) {
      EXPECT_TRUE(capture.entries().empty()) << c.file;
      continue;
    }
    // ASSERT, not EXPECT, so entries()[0] is never read from an empty list.
    ASSERT_EQ(capture.entries().size(), 1u) << c.file;
    EXPECT_EQ(capture.entries()[0].level, LogLevel::Warn);
    // rfind with position 0 only finds a match starting at the first character, so comparing to 0
    // is a prefix check.
    EXPECT_EQ(capture.messages()[0].rfind("UI language file '" + langs.file(c.file) + c.reason, 0),
              0u)
        << capture.messages()[0];
  }
}

TEST_F(UiTextTest, SkipsEmptyUnknownAndNonTextMembers) {
  // The three bytes ahead of the object do not stop the file loading, and unlike a misdecoded
  // text, an empty value, an unknown key or a number is skipped member by member while
  // CommonCancel is still taken.
  write("es.json", "\xEF\xBB\xBF"
                   R"({"CommonOk": "", "CommonCancel": "Cancelar", "NoSuchKey": "x",
                       "CommonClose": 5})");
  EXPECT_EQ(ui_text(0, UiLanguage::Spanish), "OK");
  EXPECT_EQ(ui_text(1, UiLanguage::Spanish), "Cancelar");
  EXPECT_EQ(ui_text(2, UiLanguage::Spanish), "Close");
}

TEST_F(UiTextTest, Utf16FileLoadsNothing) {
  // The length 32 is given because the literal holds NUL bytes and the const char* constructor
  // would stop at the first one; 16 characters of two bytes each make 32.
  const std::string utf16("{\0\"\0C\0o\0m\0m\0o\0n\0O\0k\0\"\0:\0\"\0S\0\"\0}\0", 32);
  write("zh.json", utf16);
  EXPECT_EQ(ui_text(0, UiLanguage::Chinese), "OK");
}

TEST_F(UiTextTest, FilesAreReadOncePerProcess) {
  write("fr.json", R"({"CommonOk": "D'accord"})");
  EXPECT_EQ(ui_text(0, UiLanguage::French), "D'accord");
  // The changed file is never read again, so the first text stays for the whole process.
  write("fr.json", R"({"CommonOk": "Oui"})");
  EXPECT_EQ(ui_text(0, UiLanguage::French), "D'accord");
}

TEST_F(UiTextTest, SystemLanguageFollowsTheLocaleVariables) {
  struct Case {
    const char *language, *lc_all, *lang;
    UiLanguage expected;
  };
  // LC_ALL set to C or POSIX wins over LANG and gives English, a supported LANGUAGE list entry
  // wins over LC_ALL, an empty LANGUAGE is ignored, and an unsupported locale such as German gives
  // English.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, UiLanguage::English},
      {nullptr, nullptr, "ru_RU.UTF-8", UiLanguage::Russian},
      {nullptr, nullptr, "de_DE.UTF-8", UiLanguage::English},
      {nullptr, "C", "ru_RU.UTF-8", UiLanguage::English},
      {nullptr, "POSIX", "fr_FR", UiLanguage::English},
      {"zh_CN:en", "C.UTF-8", nullptr, UiLanguage::Chinese},
      {"", "es_ES@euro", nullptr, UiLanguage::Spanish},
      {nullptr, nullptr, "fr", UiLanguage::French},
  };
  for (const Case &c : cases) {
    // Turns a null table entry into an unset variable rather than an empty one.
    const auto opt = [](const char *v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    test::ScopedEnv a("LANGUAGE", opt(c.language));
    test::ScopedEnv b("LC_ALL", opt(c.lc_all));
    test::ScopedEnv d("LANG", opt(c.lang));
    EXPECT_EQ(resolve_ui_language(UiLanguage::System), c.expected)
        << (c.lang ? c.lang : "-") << " " << (c.lc_all ? c.lc_all : "-");
  }
  // After the table, System resolves to Russian, so ru.json's row is used; a named language such
  // as French resolves to itself.
  test::ScopedEnv russian("LANG", "ru_RU.UTF-8");
  write("ru.json", R"({"CommonCancel": "Otmena"})");
  EXPECT_EQ(ui_text(1, UiLanguage::System), "Otmena");
  EXPECT_EQ(resolve_ui_language(UiLanguage::French), UiLanguage::French);
}

TEST_F(UiTextTest, PickTextResolvesSystemBeforeChoosing) {
  test::ScopedEnv russian("LANG", "ru_RU.UTF-8");
  // System is resolved first, so with a Russian locale the second text is chosen; every language
  // other than Russian gets the first.
  EXPECT_EQ(pick_text(UiLanguage::System, "Align:", "Выровнять:"), "Выровнять:");
  EXPECT_EQ(pick_text(UiLanguage::Russian, "Align:", "Выровнять:"), "Выровнять:");
  EXPECT_EQ(pick_text(UiLanguage::English, "Align:", "Выровнять:"), "Align:");
  EXPECT_EQ(pick_text(UiLanguage::French, "Align:", "Выровнять:"), "Align:");
}

TEST_F(UiTextTest, ALanguageIsInUseOnlyWhenItsFileGaveTexts) {
  struct Case {
    const char *note;
    UiLanguage setting;
    const char *file, *content, *lang;
    bool installed;
    UiLanguage in_use;
  };
  // A file counts only if it is that language's file and gave at least one known text; System is
  // judged after resolving the locale, and an out-of-range setting counts as installed English.
  const Case cases[] = {
      {"English is built in", UiLanguage::English, nullptr, nullptr, nullptr, true,
       UiLanguage::English},
      {"no file", UiLanguage::French, nullptr, nullptr, nullptr, false, UiLanguage::English},
      {"a file with a text", UiLanguage::French, "fr.json", R"({"CommonOk": "D'accord"})", nullptr,
       true, UiLanguage::French},
      {"a file of no known texts", UiLanguage::Spanish, "es.json", R"({"NoSuchKey": "x"})", nullptr,
       false, UiLanguage::English},
      {"a file that is not JSON", UiLanguage::Chinese, "zh.json", "CommonOk=OK", nullptr, false,
       UiLanguage::English},
      {"another language's file", UiLanguage::Russian, "fr.json", R"({"CommonOk": "Oui"})", nullptr,
       false, UiLanguage::English},
      {"system, resolved without a file", UiLanguage::System, nullptr, nullptr, "fr_FR.UTF-8",
       false, UiLanguage::English},
      {"system, resolved with a file", UiLanguage::System, "fr.json", R"({"CommonOk": "Oui"})",
       "fr_FR.UTF-8", true, UiLanguage::French},
      {"out of range", static_cast<UiLanguage>(9), nullptr, nullptr, nullptr, true,
       UiLanguage::English},
  };
  for (const Case &c : cases) {
    reset_ui_language_files_for_testing();
    // The folder outlives the reset, so earlier cases' files are removed to leave only the one
    // this case writes.
    for (const char *name : {"en.json", "ru.json", "fr.json", "es.json", "zh.json"}) {
      std::filesystem::remove(langs.path() / name);
    }
    if (c.file != nullptr) {
      write(c.file, c.content);
    }
    test::ScopedEnv locale("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    EXPECT_EQ(ui_language_installed(c.setting), c.installed) << c.note;
    EXPECT_EQ(ui_language_in_use(c.setting), c.in_use) << c.note;
  }
}

TEST(UiLanguageWords, ParseTokensAndSettings) {
  struct Case {
    const char *text;
    UiLanguage token, setting;
  };
  // A token that is empty or unknown parses to System, while the same text as a setting becomes
  // English; matching ignores case and surrounding spaces and accepts codes, names and region
  // suffixes.
  const Case cases[] = {
      {"ru", UiLanguage::Russian, UiLanguage::Russian},
      {"ru_QA", UiLanguage::Russian, UiLanguage::Russian},
      {"Russian-Test", UiLanguage::Russian, UiLanguage::Russian},
      {" FRA ", UiLanguage::French, UiLanguage::French},
      {"spanish", UiLanguage::Spanish, UiLanguage::Spanish},
      {"zh_CN", UiLanguage::Chinese, UiLanguage::Chinese},
      {"Simplified Chinese", UiLanguage::Chinese, UiLanguage::Chinese},
      {"ENG", UiLanguage::English, UiLanguage::English},
      {"SYSTEM", UiLanguage::System, UiLanguage::System},
      {"System", UiLanguage::System, UiLanguage::System},
      {"", UiLanguage::System, UiLanguage::English},
      {"klingon", UiLanguage::System, UiLanguage::English},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parse_ui_language_token(c.text), c.token) << c.text;
    EXPECT_EQ(parse_ui_language_setting(c.text), c.setting) << c.text;
  }
}

TEST(UiLanguageWords, CodesChoicesAndSanitizing) {
  EXPECT_EQ(ui_language_code(UiLanguage::English), "en");
  EXPECT_EQ(ui_language_code(UiLanguage::Chinese), "zh");
  EXPECT_EQ(ui_language_code(UiLanguage::System), "system");
  // An out-of-range value gets the same code as System, while sanitize_ui_language below turns it
  // into English and keeps System.
  EXPECT_EQ(ui_language_code(static_cast<UiLanguage>(9)), "system");
  EXPECT_EQ(
      ui_language_choices(),
      (std::vector<UiLanguage>{UiLanguage::System, UiLanguage::English, UiLanguage::Russian,
                               UiLanguage::French, UiLanguage::Spanish, UiLanguage::Chinese}));
  EXPECT_EQ(sanitize_ui_language(static_cast<UiLanguage>(9)), UiLanguage::English);
  EXPECT_EQ(sanitize_ui_language(static_cast<UiLanguage>(-1)), UiLanguage::English);
  EXPECT_EQ(sanitize_ui_language(UiLanguage::System), UiLanguage::System);
  EXPECT_EQ(ui_language_display_name(UiLanguage::System, UiLanguage::English), "System default");
  EXPECT_EQ(ui_language_display_name(static_cast<UiLanguage>(9), UiLanguage::English), "English");
  EXPECT_FALSE(is_public_update_channel());
}

} // namespace
} // namespace pelmo
