/*
 * Reads single fields out of the JSON object a page answers with. When the value is absent or of
 * the wrong type, each reader returns the caller's fallback, or an empty or null result, so
 * callers never see an exception. Every lookup goes through member, which also treats a form that
 * is not an object as having no keys. The readers differ only in which JSON types they accept and
 * how they convert them.
 */
#include "gui/dialogs/host/form_json.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace pelmo {

namespace {

// A null, array or scalar form has no members, so every reader falls back for it.
const nlohmann::json *member(const nlohmann::json &form, std::string_view key) {
  if (!form.is_object()) {
    return nullptr;
  }
  const auto it = form.find(key);
  return it == form.end() ? nullptr : &*it;
}

} // namespace

bool form_flag(const nlohmann::json &form, std::string_view key, bool fallback) {
  const nlohmann::json *value = member(form, key);
  // A number such as 0 or 1 is not a boolean here and gives the fallback.
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::int64_t form_index(const nlohmann::json &form, std::string_view key, std::int64_t fallback) {
  const nlohmann::json *value = member(form, key);
  if (value == nullptr) {
    return fallback;
  }
  // nlohmann stores non-negative integers parsed from text as unsigned. A value above the int64
  // maximum, for example 2^64 - 1, becomes 9223372036854775807 instead of wrapping to a negative
  // number.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return v > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v);
  }
  // A float fails this test, so 3.0 gives the fallback.
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return fallback;
}

std::string form_text(const nlohmann::json &form, std::string_view key,
                      const std::string &fallback) {
  const nlohmann::json *value = member(form, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

std::string form_text_or_integer(const nlohmann::json &form, std::string_view key,
                                 const std::string &fallback) {
  const nlohmann::json *value = member(form, key);
  // A page that answers a field's number as a number means the same digits.
  if (value != nullptr && value->is_number_integer()) {
    // dump writes the integer in decimal: 42 gives "42". A float is not converted, so form_text
    // then falls back for it.
    return value->dump();
  }
  return form_text(form, key, fallback);
}

std::optional<std::string> form_sent_text(const nlohmann::json &form, std::string_view key,
                                          const std::string &current) {
  const nlohmann::json *value = member(form, key);
  if (value == nullptr) {
    // An absent key means unchanged: the current text stands.
    return current;
  }
  if (!value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

const nlohmann::json *form_array(const nlohmann::json &form, std::string_view key,
                                 std::size_t min_size) {
  const nlohmann::json *value = member(form, key);
  // With min_size 0, any array is returned, an empty one included.
  return value != nullptr && value->is_array() && value->size() >= min_size ? value : nullptr;
}

std::vector<std::string> form_strings(const nlohmann::json &form, std::string_view key,
                                      bool *present) {
  std::vector<std::string> out;
  const nlohmann::json *value = member(form, key);
  // `present` tells an empty array from a missing key. An array holding only non-strings still
  // counts as present, while the result is empty.
  if (present != nullptr) {
    *present = value != nullptr && value->is_array();
  }
  if (value == nullptr || !value->is_array()) {
    return out;
  }
  for (const nlohmann::json &element : *value) {
    if (element.is_string()) {
      out.push_back(element.get<std::string>());
    }
  }
  return out;
}

} // namespace pelmo
