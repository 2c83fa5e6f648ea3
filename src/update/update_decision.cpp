/*
 * Compares version strings in a semantic-versioning style and turns a check result into an update
 * decision. parse_version splits text into numeric core parts and dot-separated prerelease
 * identifiers, dropping build metadata. compare_versions orders two parsed versions and falls back
 * to text order when both are invalid. decide_update uses that order, plus the build ids, to
 * decide whether an update is needed and how urgently.
 */
#include "update/update_decision.h"

#include <algorithm>
#include <limits>

#include "foundation/text.h"

namespace pelmo {

namespace {

int sign_of_compare(const std::string &a, const std::string &b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// All-zero input becomes "0", so "000" and "0" compare equal.
std::string strip_leading_zeros(const std::string &digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

} // namespace

bool is_all_digits(const std::string &text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty pieces between delimiters are kept ("a,,b" gives three pieces), but a trailing delimiter
// adds none, and empty text gives no pieces.
std::vector<std::string> split_text(const std::string &text, char delimiter) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Any failure marks the version invalid but still leaves a core of at least one element, with a
// bad part recorded as 0. normalized_text keeps the whole lowercased text, build metadata
// included. For example, "1.2.3-rc.1+x" gives core {1,2,3} and prerelease {"rc","1"}, while "v1.2"
// is invalid because "v1" is not all digits.
ParsedVersion parse_version(const std::string &text) {
  ParsedVersion parsed;
  parsed.valid = true;
  std::string input = trim(text);
  parsed.normalized_text = ascii_lower(input);
  if (input.empty()) {
    parsed.valid = false;
    parsed.core = {0};
    return parsed;
  }
  if (const std::size_t plus = input.find('+'); plus != std::string::npos) {
    input.resize(plus);
  }
  std::string core = input;
  std::string prerelease;
  if (const std::size_t dash = input.find('-'); dash != std::string::npos) {
    core = input.substr(0, dash);
    prerelease = input.substr(dash + 1);
  }
  for (const std::string &piece : split_text(core, '.')) {
    bool fits = is_all_digits(piece);
    long long value = 0;
    // Accumulates in long long and stops past INT32_MAX, so a part like "99999999999" makes the
    // version invalid instead of overflowing.
    for (std::size_t i = 0; fits && i < piece.size(); ++i) {
      value = value * 10 + (piece[i] - '0');
      fits = value <= std::numeric_limits<std::int32_t>::max();
    }
    if (!fits) {
      parsed.valid = false;
      parsed.core.push_back(0);
    } else {
      parsed.core.push_back(static_cast<std::int32_t>(value));
    }
  }
  if (parsed.core.empty()) {
    parsed.valid = false;
    parsed.core = {0};
  }
  for (const std::string &piece : split_text(prerelease, '.')) {
    if (!piece.empty()) {
      parsed.prerelease.push_back(piece);
      parsed.prerelease_numeric.push_back(is_all_digits(piece));
    }
  }
  return parsed;
}

int compare_prerelease(const ParsedVersion &a, const ParsedVersion &b) {
  if (a.prerelease.empty() && b.prerelease.empty()) {
    return 0;
  }
  if (a.prerelease.empty()) {
    return 1;
  }
  if (b.prerelease.empty()) {
    return -1;
  }
  for (std::size_t i = 0;; ++i) {
    const bool a_done = i >= a.prerelease.size();
    const bool b_done = i >= b.prerelease.size();
    if (a_done || b_done) {
      return a_done && b_done ? 0 : (a_done ? -1 : 1);
    }
    const bool a_numeric = a.prerelease_numeric[i];
    const bool b_numeric = b.prerelease_numeric[i];
    if (a_numeric != b_numeric) {
      return a_numeric ? -1 : 1;
    }
    if (!a_numeric) {
      const int order = sign_of_compare(a.prerelease[i], b.prerelease[i]);
      if (order != 0) {
        return order;
      }
      continue;
    }
    const std::string x = strip_leading_zeros(a.prerelease[i]);
    const std::string y = strip_leading_zeros(b.prerelease[i]);
    if (x.size() != y.size()) {
      return x.size() < y.size() ? -1 : 1;
    }
    const int order = sign_of_compare(x, y);
    if (order != 0) {
      return order;
    }
  }
}

// Valid versions rank above invalid ones, and two invalid ones compare by lowercased text. Missing
// core parts count as 0, so "1.2" equals "1.2.0", and build metadata is ignored.
int compare_versions(const std::string &a, const std::string &b) {
  const ParsedVersion pa = parse_version(a);
  const ParsedVersion pb = parse_version(b);
  if (pa.valid != pb.valid) {
    return pa.valid ? 1 : -1;
  }
  if (!pa.valid) {
    return sign_of_compare(pa.normalized_text, pb.normalized_text);
  }
  const std::size_t length = std::max(pa.core.size(), pb.core.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::int32_t x = i < pa.core.size() ? pa.core[i] : 0;
    const std::int32_t y = i < pb.core.size() ? pb.core[i] : 0;
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return compare_prerelease(pa, pb);
}

// True only when both versions are valid and equal and the trimmed build ids differ; an empty id
// against a non-empty one counts as different.
bool is_different_build_of_same_version(const std::string &current_version,
                                        const std::string &current_build_id,
                                        const std::string &offered_version,
                                        const std::string &offered_build_id) {
  if (!parse_version(current_version).valid || !parse_version(offered_version).valid ||
      compare_versions(current_version, offered_version) != 0) {
    return false;
  }
  return trim(current_build_id) != trim(offered_build_id);
}

UpdateDecision decide_update(const UpdateDecisionInput &input) {
  UpdateDecision decision;
  if (!input.check_ok) {
    decision.status_text = "Update check unavailable.";
    return decision;
  }
  const bool other_build = is_different_build_of_same_version(
      input.current_version, input.current_build_id, input.latest_version, input.latest_build_id);
  const int order = compare_versions(input.latest_version, input.current_version);
  // An older offered version never needs an update, even with update_available set; level then
  // stays 0 and mandatory is ignored.
  decision.update_needed = input.update_available && (order == 1 || other_build);
  decision.newer_build_same_version = decision.update_needed && other_build;
  if (!decision.update_needed) {
    decision.status_text = "No update available.";
    return decision;
  }
  decision.level = input.mandatory ? 2 : 1;
  if (decision.level == 1) {
    decision.status_text = decision.newer_build_same_version
                               ? "A newer build of this version is available."
                               : "An update is available.";
  } else {
    decision.status_text = decision.newer_build_same_version
                               ? "A newer build of this version is required."
                               : "A mandatory update is required.";
  }
  return decision;
}

} // namespace pelmo
