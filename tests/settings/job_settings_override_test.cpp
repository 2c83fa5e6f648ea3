/*
 * Tests how job settings are normalised, how an override built from two settings records is merged
 * back over a base, and how the two directions agree. `apply_job_settings_override` clamps,
 * resolves or replaces fields; `make_job_settings_override` records only the fields whose
 * normalised values differ. The final test builds an override from each edit and applies it to the
 * same base, and must get the normalised edit back.
 */
#include "settings/job_settings_override.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

using C = OutputChannel;

// Applying an empty override performs normalisation alone, so the tests compare results against
// the same path that `apply` takes.
JobSettings normalized(const JobSettings &s) {
  return apply_job_settings_override(s, std::nullopt);
}

// An empty override still resolves the print mode and the channel map from the default head and
// coerces the white fields. `min_white_pct` above its usual ceiling is the exception.
TEST(JobSettingsOverride, NormalisationWithoutOverride) {
  JobSettings base;
  base.white_generation_mode = WhiteGenerationMode::InkBudget;
  base.white_choke_algorithm = WhiteChokeAlgorithm::baseline;
  base.white_choke_amount_px_at_300dpi = 9.0F;
  base.white_choke_adaptive_min_width_dots = 0;
  base.white_choke_adaptive_lightness_threshold = std::numeric_limits<float>::quiet_NaN();
  base.min_white_pct = 500.0F;
  const JobSettings e = normalized(base);
  EXPECT_EQ(e.print_mode, default_i3200_print_mode());
  EXPECT_EQ(e.print_mode.label, "720x1800 6PASS");
  EXPECT_EQ(e.output_channel_map, (OutputChannelMap{C::K, C::C, C::M, C::Y, C::W, C::W}));
  EXPECT_TRUE(e.white_ink_limit_enabled);
  // Legacy `InkBudget` comes out as `SourceCoverage`, and `white_ink_limit_enabled` ends up true.
  EXPECT_EQ(e.white_generation_mode, WhiteGenerationMode::SourceCoverage);
  EXPECT_EQ(e.white_choke_algorithm, WhiteChokeAlgorithm::production);
  // 9.0 clamps to the 2.5 ceiling, a zero minimum width rises to 1, and a NaN threshold falls back
  // to 85.
  EXPECT_EQ(e.white_choke_amount_px_at_300dpi, 2.5F);
  EXPECT_EQ(e.white_choke_adaptive_min_width_dots, 1);
  EXPECT_EQ(e.white_choke_adaptive_lightness_threshold, 85.0F);
  EXPECT_EQ(e.min_white_pct, 500.0F); // left as it is on this path
}

// Each case sets one override field over an already normalised base and checks the merged value.
// Width 0 rises to 0.01, a NaN margin becomes 0, and a `min_white_pct` of 500 ends at 400.
TEST(JobSettingsOverride, MergeClampsSetFields) {
  const JobSettings base = normalized(JobSettings{});
  struct Case {
    const char *name;
    std::function<void(JobSettingsOverride &)> set;
    std::function<void(const JobSettings &)> check;
  };
  // A mode with zero passes falls back to the head's default mode. A mode with an empty id and
  // 720x1200 resolution comes back with the table id `720x1200_4pass`, even though its own pass
  // count is 3.
  const Case cases[] = {
      {"width 0", [](auto &o) { o.sheet_width_in = 0.0F; },
       [](const JobSettings &e) { EXPECT_EQ(e.sheet_width_in, 0.01F); }},
      {"NaN margin",
       [](auto &o) { o.sheet_margin_left_in = std::numeric_limits<float>::quiet_NaN(); },
       [](const JobSettings &e) { EXPECT_EQ(e.sheet_margin_left_in, 0.0F); }},
      {"min above max", [](auto &o) { o.min_white_pct = 500.0F; },
       [](const JobSettings &e) { EXPECT_EQ(e.min_white_pct, 400.0F); }},
      {"choke amount", [](auto &o) { o.white_choke_amount_px_at_300dpi = 3.0F; },
       [](const JobSettings &e) { EXPECT_EQ(e.white_choke_amount_px_at_300dpi, 2.5F); }},
      {"mode with zero passes",
       [](auto &o) { o.print_mode = PrintMode{"720x1200_4pass", "", 720, 1200, 0, 2}; },
       [](const JobSettings &e) { EXPECT_EQ(e.print_mode.id, "720x1800_6pass"); }},
      {"mode", [](auto &o) { o.print_mode = PrintMode{"", "", 720, 1200, 3, 2}; },
       [](const JobSettings &e) { EXPECT_EQ(e.print_mode.id, "720x1200_4pass"); }},
      {"head only",
       [](auto &o) { o.board_and_head = std::make_pair(DeviceBoard::Hoson, PrintHead::xp600); },
       [](const JobSettings &e) {
         // Overriding only board and head brings that head's default mode and its seven-entry
         // channel map with it.
         EXPECT_EQ(e.print_mode.id, "xp600_720x720");
         EXPECT_EQ(e.output_channel_map,
                   (OutputChannelMap{C::K, C::C, C::M, C::Y, C::W, C::W, C::W}));
       }},
      {"ink budget with limit off",
       [](auto &o) {
         // When the limit is explicitly turned off alongside `InkBudget`, it stays off. Contrast
         // this with the next case.
         o.white_generation_mode = WhiteGenerationMode::InkBudget;
         o.white_ink_limit_enabled = false;
       },
       [](const JobSettings &e) { EXPECT_FALSE(e.white_ink_limit_enabled); }},
      {"ink budget alone",
       [](auto &o) { o.white_generation_mode = WhiteGenerationMode::InkBudget; },
       [](const JobSettings &e) {
         // `InkBudget` alone is migrated: the limit is switched on and the mode becomes
         // `SourceCoverage`.
         EXPECT_TRUE(e.white_ink_limit_enabled);
         EXPECT_EQ(e.white_generation_mode, WhiteGenerationMode::SourceCoverage);
       }},
      {"algorithm", [](auto &o) { o.white_choke_algorithm = WhiteChokeAlgorithm::baseline; },
       [](const JobSettings &e) {
         EXPECT_EQ(e.white_choke_algorithm, WhiteChokeAlgorithm::production);
       }},
  };
  // `SCOPED_TRACE` labels any failure with the case name. `any_set` must be true, or the case
  // would not be testing the merge at all.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    JobSettingsOverride o;
    c.set(o);
    EXPECT_TRUE(o.any_set());
    c.check(apply_job_settings_override(base, o));
  }
}

// `off` clears `enabled` but keeps the base profile path. `custom` without an `icc` value keeps
// the base ICC record. `custom` with a value replaces the whole record.
TEST(JobSettingsOverride, IccModes) {
  JobSettings base;
  base.icc.enabled = true;
  base.icc.output_profile = "/p/base.icc";
  JobSettingsOverride off;
  off.icc_mode = IccOverrideMode::off;
  EXPECT_TRUE(off.any_set());
  const JobSettings e = apply_job_settings_override(base, off);
  EXPECT_FALSE(e.icc.enabled);
  EXPECT_EQ(e.icc.output_profile, "/p/base.icc");

  JobSettingsOverride custom;
  custom.icc_mode = IccOverrideMode::custom;
  EXPECT_EQ(apply_job_settings_override(base, custom).icc, base.icc);
  custom.icc = IccSettings{};
  EXPECT_EQ(apply_job_settings_override(base, custom).icc, IccSettings{});
}

// Differences that vanish under normalisation are not recorded. A label rename, a width change of
// 0.000005, a threshold of 150 that clamps to the base's 100, and two algorithms that both become
// `production` all give an empty override.
TEST(JobSettingsOverride, MakeRecordsOnlyRealDifferences) {
  JobSettings base = normalized(JobSettings{});
  base.white_choke_adaptive_lightness_threshold = 100.0F;
  EXPECT_FALSE(make_job_settings_override(base, base).any_set());
  EXPECT_FALSE(JobSettingsOverride{}.any_set());

  JobSettings edited = base;
  edited.print_mode.label = "renamed";
  edited.sheet_width_in = 23.000005F;
  edited.white_choke_adaptive_lightness_threshold = 150.0F;
  edited.white_choke_algorithm = WhiteChokeAlgorithm::legacy_same_grid_distance_mask;
  base.white_choke_algorithm = WhiteChokeAlgorithm::baseline;
  EXPECT_FALSE(make_job_settings_override(base, edited).any_set());

  // A width change of 0.1 is recorded with the edited value, while untouched fields such as
  // `max_length_in` stay unset.
  edited.sheet_width_in = 23.1F;
  const JobSettingsOverride o = make_job_settings_override(base, edited);
  ASSERT_TRUE(o.sheet_width_in.has_value());
  EXPECT_EQ(*o.sheet_width_in, 23.1F);
  EXPECT_FALSE(o.max_length_in.has_value());
}

// Turning ICC off over an enabled base yields `off`. When both sides are disabled but the profile
// differs, the override becomes `custom` and carries the edited ICC record.
TEST(JobSettingsOverride, MakeIccMode) {
  JobSettings base;
  base.icc.enabled = true;
  JobSettings edited = base;
  edited.icc.enabled = false;
  edited.icc.output_profile = "/other.icc";
  EXPECT_EQ(make_job_settings_override(base, edited).icc_mode, IccOverrideMode::off);

  base.icc.enabled = false;
  const JobSettingsOverride o = make_job_settings_override(base, edited);
  EXPECT_EQ(o.icc_mode, IccOverrideMode::custom);
  EXPECT_EQ(o.icc, edited.icc);
}

// Round trip: for every edit, `apply(base, make(base, edited))` must equal the normalised edit,
// including head changes, ICC changes and the legacy white mode.
TEST(JobSettingsOverride, ApplyingMadeOverrideReproducesTheEditedSettings) {
  JobSettings base = normalized(JobSettings{});
  base.icc.enabled = true;
  base.icc.output_profile = "/p/out.icc";
  base.white_ink_limit_enabled = true;
  struct Case {
    const char *name;
    std::function<void(JobSettings &)> edit;
  };
  const Case cases[] = {
      {"i1600 with its default map",
       [](JobSettings &s) {
         s.print_head = PrintHead::i1600;
         s.print_mode = default_print_mode_for_head(PrintHead::i1600);
         s.output_channel_map = default_output_channel_map(PrintHead::i1600);
       }},
      {"xp600 with its default map",
       [](JobSettings &s) {
         s.print_head = PrintHead::xp600;
         s.print_mode = default_print_mode_for_head(PrintHead::xp600);
         s.output_channel_map = default_output_channel_map(PrintHead::xp600);
       }},
      {"xp600 other mode and map",
       [](JobSettings &s) {
         s.print_head = PrintHead::xp600;
         // The lookup result is dereferenced directly, so the case relies on `xp600_360x1440`
         // being in the xp600 table.
         s.print_mode = *find_print_mode(PrintHead::xp600, "xp600_360x1440");
         s.output_channel_map = {C::C, C::M, C::Y, C::K, C::W, C::Off, C::W};
       }},
      {"i3200 mode, map and white fields",
       [](JobSettings &s) {
         s.print_mode = *find_print_mode(PrintHead::i3200, "360x1200_2pass");
         s.output_channel_map = {C::K, C::C, C::M, C::Y, C::W, C::Off};
         s.white_choke_enabled = false;
         s.white_choke_amount_px_at_300dpi = 2.0F;
         s.white_choke_algorithm = WhiteChokeAlgorithm::production;
         s.white_resampling_mode = ResamplingMode::hard;
         s.max_white_pct = 250.0F;
         s.min_white_pct = 20.0F;
         s.sheet_placement_mode = SheetPlacementMode::AlignRight;
         s.icc.intent = 0;
       }},
      {"legacy ink budget over a base with the limit on",
       [](JobSettings &s) {
         // The base has the limit on, so the override must carry the explicit off together with
         // `InkBudget` to reproduce the edit.
         s.white_generation_mode = WhiteGenerationMode::InkBudget;
         s.white_ink_limit_enabled = false;
       }},
      {"icc off", [](JobSettings &s) { s.icc.enabled = false; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings edited = base;
    c.edit(edited);
    const JobSettingsOverride o = make_job_settings_override(base, edited);
    EXPECT_EQ(apply_job_settings_override(base, o), normalized(edited));
  }
}

} // namespace
} // namespace pelmo
