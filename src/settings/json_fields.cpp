/*
 * Reads typed members out of nlohmann JSON objects for the settings readers. The strict
 * json_read_*_field functions leave the output untouched when a member is missing. On a wrong
 * type, range or size they fail through set_error with a message that starts with the prefixed
 * field name. The lenient lookups return the member only when it has the wanted type. The numeric
 * helpers turn JSON doubles into float or int32 values, handling NaN and values beyond the float
 * range explicitly.
 */
#include "settings/json_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"

namespace pelmo {

namespace {

// The member to check, or nullptr when it is missing (or the value is not an object).
const nlohmann::json *find_member(const nlohmann::json &object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// For example, prefix "icc" and key "enabled" give "icc.enabled", and an empty prefix gives just
// "enabled".
std::string field_name(std::string_view prefix, std::string_view key) {
  std::string name;
  if (!prefix.empty()) {
    name.append(prefix).append(".");
  }
  name.append(key);
  return name;
}

// Each reason starts with its own space, such as " must be a boolean.", so it is appended directly
// after the name.
bool fail(std::string *error, std::string_view prefix, std::string_view key,
          std::string_view reason) {
  return set_error(error, field_name(prefix, key).append(reason));
}

// Default stream format: six significant digits, no trailing zeros.
std::string format_bound(double value) {
  std::ostringstream out;
  // The classic locale keeps a decimal point, so a bound of 0.5 prints as 0.5 under any user
  // locale.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

} // namespace

bool json_read_bool_field(const nlohmann::json &object, std::string_view key, bool &out,
                          std::string *error, std::string_view prefix) {
  const nlohmann::json *member = find_member(object, key);
  if (member == nullptr) {
    return true;
  }
  if (!member->is_boolean()) {
    return fail(error, prefix, key, " must be a boolean.");
  }
  out = member->get<bool>();
  return true;
}

bool json_read_float_field(const nlohmann::json &object, std::string_view key, float &out,
                           double min, double max, std::string *error, std::string_view prefix) {
  const nlohmann::json *member = find_member(object, key);
  if (member == nullptr) {
    return true;
  }
  if (!member->is_number()) {
    return fail(error, prefix, key, " must be a finite number.");
  }
  const double value = member->get<double>();
  // The range check runs in double before narrowing, so a value such as 1e300 fails instead of
  // becoming an infinite float.
  if (!std::isfinite(value) || value < min || value > max) {
    return fail(error, prefix, key,
                " must be finite and in range " + format_bound(min) + ".." + format_bound(max) +
                    ".");
  }
  out = static_cast<float>(value);
  return true;
}

bool json_read_string_field(const nlohmann::json &object, std::string_view key, std::string &out,
                            std::string *error, std::string_view prefix) {
  const nlohmann::json *member = find_member(object, key);
  if (member == nullptr) {
    return true;
  }
  if (!member->is_string()) {
    return fail(error, prefix, key, " must be a string.");
  }
  // get_ref reads the text in place for the size check. Text longer than kMaxSettingsTextBytes is
  // rejected, not truncated.
  const auto &text = member->get_ref<const std::string &>();
  if (text.size() > kMaxSettingsTextBytes) {
    return fail(error, prefix, key, " is too large.");
  }
  out = text;
  return true;
}

bool json_read_uint_field(const nlohmann::json &object, std::string_view key, std::uint32_t &out,
                          std::uint32_t max, std::string *error, std::string_view prefix) {
  const nlohmann::json *member = find_member(object, key);
  if (member == nullptr) {
    return true;
  }
  // Unsigned and signed integers are read separately so a negative value gets its own message. A
  // float such as 3.0 fails as not an integer.
  std::uint64_t value = 0;
  if (member->is_number_unsigned()) {
    value = member->get<std::uint64_t>();
  } else if (member->is_number_integer()) {
    const auto signed_value = member->get<std::int64_t>();
    if (signed_value < 0) {
      return fail(error, prefix, key, " must be non-negative.");
    }
    value = static_cast<std::uint64_t>(signed_value);
  } else {
    return fail(error, prefix, key, " must be a non-negative integer.");
  }
  // Compared in 64 bits before narrowing, so 5000000000 exceeds any 32-bit max instead of
  // wrapping.
  if (value > max) {
    return fail(error, prefix, key, " exceeds maximum " + std::to_string(max) + ".");
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// is_type is one of json's const type tests, called on the found member through the member
// pointer.
const nlohmann::json *member_of_type(const nlohmann::json &doc, const char *key,
                                     bool (nlohmann::json::*is_type)() const noexcept) {
  if (!doc.is_object()) {
    return nullptr;
  }
  const auto it = doc.find(key);
  if (it == doc.end() || !((*it).*is_type)()) {
    return nullptr;
  }
  return &*it;
}

const nlohmann::json *json_string_member(const nlohmann::json &doc, const char *key) {
  return member_of_type(doc, key, &nlohmann::json::is_string);
}
const nlohmann::json *json_bool_member(const nlohmann::json &doc, const char *key) {
  return member_of_type(doc, key, &nlohmann::json::is_boolean);
}
const nlohmann::json *json_number_member(const nlohmann::json &doc, const char *key) {
  return member_of_type(doc, key, &nlohmann::json::is_number);
}
const nlohmann::json *json_integer_member(const nlohmann::json &doc, const char *key) {
  return member_of_type(doc, key, &nlohmann::json::is_number_integer);
}

// NaN gives the bound. With bound 0, -3 gives 0, and 1e40 or +infinity gives the largest float.
float json_number_at_least(const nlohmann::json &number, float bound) {
  const double value = number.get<double>();
  if (std::isnan(value)) {
    return bound;
  }
  return static_cast<float>(
      std::clamp(value, static_cast<double>(bound), double{std::numeric_limits<float>::max()}));
}

// Explicit tests are needed because converting a double beyond the float range is undefined in
// C++. For example, 1e39 gives +infinity, while 1e-50 simply rounds toward 0.
float narrow_to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) {
    return std::numeric_limits<float>::infinity();
  }
  if (value < -kMax) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// For example, 2.5 gives 3, 0.2 gives 1 and 40 gives 16; an infinity or NaN gives nothing.
std::optional<std::int32_t> json_min_width_dots(const nlohmann::json &number) {
  const double dots = number.get<double>();
  if (!std::isfinite(dots)) {
    return std::nullopt;
  }
  // Clamped in double first: rounding and clamping commute, and the conversion stays defined.
  return static_cast<std::int32_t>(std::round(std::clamp(dots, 1.0, 16.0)));
}

} // namespace pelmo
