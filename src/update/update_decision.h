/*
 * Declares the inputs and the result of the update decision, along with the version parsing and
 * comparison routines behind it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmo {

// When check_ok is false, decide_update reads no other field.
struct UpdateDecisionInput {
  bool check_ok = false;
  bool update_available = false;
  bool mandatory = false;
  std::string current_version;
  std::string current_build_id;
  std::string latest_version;
  std::string latest_build_id;
};

struct UpdateDecision {
  std::uint32_t level = 0; // 0 none, 1 optional, 2 mandatory
  bool update_needed = false;
  bool newer_build_same_version = false;
  std::string status_text;
};

// After parse_version, core has at least one element and prerelease_numeric runs parallel to
// prerelease. normalized_text is compared only when both sides are invalid.
struct ParsedVersion {
  bool valid = false;
  std::string normalized_text;
  std::vector<std::int32_t> core;
  std::vector<std::string> prerelease;
  std::vector<bool> prerelease_numeric;
};

UpdateDecision decide_update(const UpdateDecisionInput &input);

// -1, 0 or 1: a older than, equal to or newer than b.
int compare_versions(const std::string &a, const std::string &b);

bool is_different_build_of_same_version(const std::string &current_version,
                                        const std::string &current_build_id,
                                        const std::string &offered_version,
                                        const std::string &offered_build_id);

ParsedVersion parse_version(const std::string &text);
int compare_prerelease(const ParsedVersion &a, const ParsedVersion &b);
bool is_all_digits(const std::string &text);
std::vector<std::string> split_text(const std::string &text, char delimiter);

} // namespace pelmo
