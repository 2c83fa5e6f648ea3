/*
 * Checks that settings.json's reader, job_settings.json's reader and job_settings.json's writer
 * accept the same sheet widths and maximum lengths. One table of numbers and flags is run for both
 * keys through member pointers, which pick the JobSettings field and the SizeCase flag for each
 * key. A rejected value on load falls back to the default built from the app settings and logs one
 * warning naming the value as written. A refused save logs an error and leaves the file on disk
 * unchanged.
 */
#include "settings/print_size_range.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using nlohmann::json;

// A number as a settings file may hold it, and whether it is a sheet width and a sheet length
// the RIP prints.
struct SizeCase {
  // Holds JSON number text, so the same literal feeds both the JSON parser and strtod.
  const char *number;
  bool width;
  bool length;
};

// Widths are accepted in 0.01..500 and lengths in 0.01..10000, with both ends inclusive. So
// 500.001 is a valid length but not a valid width, and 1e30 and 1e300 are neither.
constexpr SizeCase kSizeCases[] = {
    {"0", false, false},         {"-1", false, false},     {"1e-9", false, false},
    {"0.0099", false, false},    {"0.01", true, true},     {"23.5", true, true},
    {"500", true, true},         {"500.001", false, true}, {"10000", false, true},
    {"10000.001", false, false}, {"1e30", false, false},   {"1e300", false, false},
};

// Pairs a JSON key with the JobSettings member it loads into and the SizeCase flag that says
// whether a value is in range for that key.
struct SizeKey {
  const char *key;
  float JobSettings::*job_field;
  bool SizeCase::*printable;
};

constexpr SizeKey kSizeKeys[] = {
    {"sheet_width_in", &JobSettings::sheet_width_in, &SizeCase::width},
    {"max_length_in", &JobSettings::max_length_in, &SizeCase::length},
};

// Reads the number as a double and rounds it to float, the type the settings store. strtod also
// accepts "nan" and "-inf", which later cases rely on.
float as_float(const char *number) { return static_cast<float>(std::strtod(number, nullptr)); }

TEST(PrintSizeRange, BothSettingsReadersTakeTheSameSizes) {
  test::TempFolder dir;
  RipSettings app; // the job settings' defaults when job_settings.json has no usable size
  // These app values are what a rejected job value falls back to, so the warning must end in
  // "using 30." or "using 200.".
  app.sheet_width_in = 30.0F;
  app.max_length_in = 200.0F;
  for (const SizeCase &c : kSizeCases) {
    for (const SizeKey &size : kSizeKeys) {
      SCOPED_TRACE(std::string(size.key) + " " + c.number);
      const std::string text = std::string("{\"") + size.key + "\": " + c.number + "}";
      const bool printable = c.*size.printable;

      RipSettings from_settings_json;
      // settings.json's reader returns false for exactly the values the job reader rejects.
      EXPECT_EQ(rip_settings_from_json(json::parse(text), from_settings_json, nullptr), printable);

      // Every iteration overwrites the same job_settings.json with a one-key document.
      const std::string path = dir.write_file("job_settings.json", text);
      test::LogCapture log;
      const JobSettings job = load_job_settings_file(path, app, IccSettings{});
      const JobSettings defaults = job_settings_defaults_from(app, IccSettings{});
      if (printable) {
        EXPECT_EQ(job.*size.job_field, as_float(c.number));
        EXPECT_TRUE(log.messages().empty());
        continue;
      }
      // A rejected size keeps the default built from app, and exactly one Warn line starting with
      // the key name is logged.
      EXPECT_EQ(job.*size.job_field, defaults.*size.job_field);
      ASSERT_EQ(log.entries().size(), 1U);
      EXPECT_EQ(log.entries()[0].level, LogLevel::Warn);
      const std::string line = log.entries()[0].message;
      EXPECT_EQ(line.rfind(std::string("JobSettings: ") + size.key + " ", 0), 0U) << line;
      const std::string tail = size.job_field == &JobSettings::sheet_width_in
                                   ? " is outside 0.01..500; using 30."
                                   : " is outside 0.01..10000; using 200.";
      EXPECT_NE(line.find(tail), std::string::npos) << line;
    }
  }
}

// max_length_in 10000.001 was reported as "max_length_in 10000 is outside 0.01..10000".
TEST(PrintSizeRange, WarningNamesTheValueTheOperatorWrote) {
  // With RipSettings{} as the app settings, the fallbacks are 23 and 120. The warning shows the
  // number as the file wrote it, so 500.0000001 is not shown rounded to 500, and 1e30 appears as
  // 1e+30.
  test::TempFolder dir;
  const struct {
    const char *json;
    const char *warning;
  } cases[] = {
      {R"({"sheet_width_in": 1e30})",
       "JobSettings: sheet_width_in 1e+30 is outside 0.01..500; using 23."},
      {R"({"max_length_in": 10000.001})",
       "JobSettings: max_length_in 10000.001 is outside 0.01..10000; using 120."},
      {R"({"sheet_width_in": 500.0000001})",
       "JobSettings: sheet_width_in 500.0000001 is outside 0.01..500; using 23."},
      {R"({"max_length_in": 0.009999999})",
       "JobSettings: max_length_in 0.009999999 is outside 0.01..10000; using 120."},
  };
  for (const auto &c : cases) {
    const std::string path = dir.write_file("job_settings.json", c.json);
    test::LogCapture log;
    load_job_settings_file(path, RipSettings{}, IccSettings{});
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.warning}) << c.json;
  }
  // The writer names the float it refuses the same way.
  JobSettings too_long;
  // The writer refuses the float, returns false and logs the path together with the float's short
  // form, 10000.001.
  too_long.max_length_in = 10000.001F;
  const std::string path = dir.file("refused.json");
  test::LogCapture log;
  EXPECT_FALSE(save_job_settings_file(path, too_long));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"JobSettings: save refused for '" + path +
                                                     "': max_length_in 10000.001 is outside "
                                                     "0.01..10000."});
}

// Saves a valid file first, then checks that every refused save leaves its bytes unchanged. After
// each accepted round trip the kept record is saved again, so the next refusal compares against
// the same on_disk text.
TEST(PrintSizeRange, JobSettingsWriterRefusesWhatItsReaderRefuses) {
  test::TempFolder dir;
  const std::string path = dir.file("job_settings.json");
  JobSettings kept;
  kept.sheet_width_in = 40.0F;
  ASSERT_TRUE(save_job_settings_file(path, kept));
  const std::string on_disk = test::read_whole_file(path);

  std::vector<SizeCase> cases(std::begin(kSizeCases), std::end(kSizeCases));
  cases.push_back({"nan", false, false}); // a float may hold them, a JSON number cannot
  cases.push_back({"-inf", false, false});
  for (const SizeCase &c : cases) {
    for (const SizeKey &size : kSizeKeys) {
      SCOPED_TRACE(std::string(size.key) + " " + c.number);
      JobSettings s;
      s.*size.job_field = as_float(c.number);
      test::LogCapture log;
      if (c.*size.printable) {
        ASSERT_TRUE(save_job_settings_file(path, s));
        EXPECT_EQ(load_job_settings_file(path, RipSettings{}, IccSettings{}).*size.job_field,
                  s.*size.job_field);
        EXPECT_TRUE(log.messages().empty());
        ASSERT_TRUE(save_job_settings_file(path, kept));
        continue;
      }
      EXPECT_FALSE(save_job_settings_file(path, s));
      EXPECT_EQ(test::read_whole_file(path), on_disk);
      ASSERT_EQ(log.entries().size(), 1U);
      // Save refusals are logged at Error level, unlike the reader's Warn.
      EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
      EXPECT_EQ(log.entries()[0].message.rfind(
                    "JobSettings: save refused for '" + path + "': " + size.key + " ", 0),
                0U)
          << log.entries()[0].message;
    }
  }
}

// Hands settings.json's writer out-of-range floats, including 1e30, -1 and infinity. Each save
// must still succeed, and loading back must give in-range values with no warning, so the values
// written are already inside both ranges.
TEST(PrintSizeRange, SettingsJsonWriterStaysInsideTheSameRange) {
  test::TempFolder dir;
  const std::string path = dir.file("settings.json");
  for (const float size :
       {0.01F, 500.0F, 10000.0F, 1e30F, -1.0F, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(size);
    RipSettings s;
    s.sheet_width_in = size;
    s.max_length_in = size;
    ASSERT_TRUE(save_rip_settings_file(s, path));
    test::LogCapture log;
    const RipSettings back = load_rip_settings_file(path);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(in_print_range(back.sheet_width_in, kPrintWidthRange));
    EXPECT_TRUE(in_print_range(back.max_length_in, kPrintLengthRange));
    // What settings.json holds, job_settings.json takes as it is.
    const JobSettings job = job_settings_defaults_from(back, IccSettings{});
    // A job record built from those values must also pass job_settings.json's stricter writer.
    EXPECT_TRUE(save_job_settings_file(dir.file("job_settings.json"), job));
  }
}

} // namespace
} // namespace pelmo
