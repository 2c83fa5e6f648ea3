/*
 * Checks the policy that judges whether a queued or imported source still matches what was
 * recorded of it. evaluate_source_validity compares a stored SourceIdentitySnapshot with a
 * CurrentSourceState and returns a verdict and message. decide_source_replacement maps that
 * verdict to an action, and probe_current_source_state and check_source_validity apply the same
 * policy to real files. The helpers snapshot and state build both sides for the path '/p' without
 * touching the disk.
 */
#include "hotfolder/source_validity.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_state.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Builds a source-backed stored identity. Cases pass 0 for size and time and an empty signature
// where that part is to be left unknown.
SourceIdentitySnapshot snapshot(std::uint64_t size, std::int64_t time, std::string signature,
                                std::string fingerprint = {}) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.normalized_path = "/p";
  s.size_bytes = size;
  s.last_write_unix_seconds = time;
  s.content_signature = std::move(signature);
  s.fingerprint = std::move(fingerprint);
  return s;
}

// Builds an existing file as probed now. An empty signature means signing failed and sets the
// error text that the 'unreadable' message repeats; the fingerprint is built from the same values
// by processed_source_key.
CurrentSourceState state(std::uint64_t size, std::int64_t time, std::string signature) {
  CurrentSourceState c;
  c.exists = true;
  c.size_bytes = size;
  c.last_write_unix_seconds = time;
  c.signature_ok = !signature.empty();
  c.content_signature = signature;
  if (!c.signature_ok) {
    c.signature_error = "Cannot open file for content signature.";
  }
  c.fingerprint = processed_source_key("/p", size, time, signature);
  return c;
}

TEST(SourceValidity, VerdictsInOrder) {
  CurrentSourceState missing;
  CurrentSourceState failed;
  failed.error = "Input/output error";
  SourceIdentitySnapshot unbacked = snapshot(1, 1, "s");
  unbacked.source_backed = false;
  struct Case {
    const char *label;
    SourceIdentitySnapshot snap;
    CurrentSourceState now;
    SourceValidity verdict;
    std::string message;
  };
  // Cases follow the order in which the checks apply: backing, probe error, existence, size and
  // time, signature availability, then signature content. So 'grew' reports changed metadata
  // though its signature also differs, and 'not backed' is not_applicable though the source is
  // missing.
  const Case cases[] = {
      {"not backed", unbacked, missing, SourceValidity::not_applicable,
       "Source validity policy is not applicable."},
      {"probe failed", snapshot(1, 1, "s"), failed, SourceValidity::unknown,
       "Source probe failed: Input/output error"},
      {"missing", snapshot(1, 1, "s"), missing, SourceValidity::missing,
       "Source path does not exist."},
      {"grew", snapshot(1, 1, "s"), state(2, 1, "x"), SourceValidity::changed,
       "Source metadata changed (size or last_write_time)."},
      {"unreadable", snapshot(1, 1, "s"), state(1, 1, ""), SourceValidity::unknown,
       "Required content signature unavailable. Cannot open file for content signature."},
      {"content", snapshot(1, 1, "s"), state(1, 1, "t"), SourceValidity::changed,
       "Source content signature changed."},
      {"same", snapshot(1, 1, "s"), state(1, 1, "s"), SourceValidity::valid,
       "Source is valid (metadata + content signature)."},
      {"no signature needed", snapshot(1, 1, ""), state(1, 1, ""), SourceValidity::valid,
       "Source is valid (metadata fallback)."},
      {"fingerprint only", snapshot(0, 0, "", "/p|9|9"), state(1, 1, "t"), SourceValidity::changed,
       "Source fingerprint changed."},
      {"nothing known", snapshot(0, 0, ""), state(1, 1, "t"), SourceValidity::valid,
       "Source is valid (metadata + content signature)."},
  };
  // Each stored identity is compared with the current state, and verdict, message and the
  // passed-on probe error are all checked.
  for (const Case &c : cases) {
    const SourceValidityResult r = evaluate_source_validity(c.snap, c.now);
    EXPECT_EQ(r.verdict, c.verdict) << c.label;
    EXPECT_EQ(r.message, c.message) << c.label;
    // The probe error is passed through as it is, and it is empty in all but the 'probe failed'
    // case.
    EXPECT_EQ(r.probe_error, c.now.error) << c.label;
  }
}

TEST(SourceValidity, ReplacementDecisions) {
  struct Case {
    SourceValidity verdict;
    SourceReplacementAction action;
    bool invalidates;
    bool in_place;
    const char *reason;
  };
  // Only missing, changed and unknown invalidate, and only a change at the same path counts as
  // replaced in place.
  const Case cases[] = {
      {SourceValidity::valid, SourceReplacementAction::keep, false, false,
       "Source still matches queued/imported version."},
      {SourceValidity::not_applicable, SourceReplacementAction::not_applicable, false, false,
       "Source replacement policy is not applicable."},
      {SourceValidity::missing, SourceReplacementAction::source_removed, true, false,
       "Source path no longer exists."},
      {SourceValidity::changed, SourceReplacementAction::source_replaced, true, true,
       "Source content changed at the same path."},
      {SourceValidity::unknown, SourceReplacementAction::invalidated, true, false,
       "Source probe failed."},
      {static_cast<SourceValidity>(9), SourceReplacementAction::invalidated, true, false,
       "Unknown source state; treat as invalidated."},
  };
  // A value outside the enum, here 9, still gets a decision and counts as invalidated.
  for (const Case &c : cases) {
    SourceValidityResult r;
    r.verdict = c.verdict;
    const SourceReplacementDecision d = decide_source_replacement(r);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.invalidates, c.invalidates);
    EXPECT_EQ(d.replaced_in_place, c.in_place);
    EXPECT_EQ(d.reason, c.reason);
  }
  SourceValidityResult detailed;
  detailed.verdict = SourceValidity::unknown;
  detailed.message = "Source probe failed: x";
  // For an unknown verdict, a non-empty message replaces the fixed reason.
  EXPECT_EQ(decide_source_replacement(detailed).reason, "Source probe failed: x");
}

TEST(SourceValidity, ProbesFilesAsTheyAreNow) {
  test::TempFolder dir;
  const std::string path = dir.write_file("a.png", "abc");
  const CurrentSourceState now = probe_current_source_state(path);
  EXPECT_TRUE(now.exists);
  EXPECT_TRUE(now.error.empty());
  EXPECT_EQ(now.size_bytes, 3U);
  EXPECT_TRUE(now.signature_ok);
  // The fingerprint uses the normalized path even though the probe was given the raw one.
  EXPECT_EQ(now.fingerprint,
            processed_source_key(normalize_source_path(path), 3, now.last_write_unix_seconds,
                                 now.content_signature));

  SourceIdentitySnapshot snap;
  snap.source_backed = true;
  snap.normalized_path = normalize_source_path(path);
  snap.size_bytes = now.size_bytes;
  snap.last_write_unix_seconds = now.last_write_unix_seconds;
  snap.content_signature = now.content_signature;
  EXPECT_EQ(check_source_validity(snap).verdict, SourceValidity::valid);
  std::filesystem::remove(path);
  EXPECT_EQ(check_source_validity(snap).verdict, SourceValidity::missing);
  // A path below a regular file does not exist and gives no error, while an empty path does give
  // one.
  EXPECT_FALSE(probe_current_source_state(dir.file("a.png/under-a-file")).exists);
  EXPECT_TRUE(probe_current_source_state(dir.file("a.png/under-a-file")).error.empty());
  EXPECT_EQ(probe_current_source_state("").error, "Source path is empty.");

  // A folder at the stored path exists but cannot be signed: judged like an unreadable file.
  std::filesystem::create_directories(path);
  const CurrentSourceState folder = probe_current_source_state(path);
  EXPECT_TRUE(folder.exists);
  EXPECT_FALSE(folder.signature_ok);
  // Zeroing the stored size and time takes metadata out of the comparison, so the check reaches
  // the signature. A folder cannot give one, so the verdict is unknown rather than changed.
  snap.size_bytes = 0;
  snap.last_write_unix_seconds = 0;
  EXPECT_EQ(check_source_validity(snap).verdict, SourceValidity::unknown);
}

} // namespace
} // namespace pelmo
