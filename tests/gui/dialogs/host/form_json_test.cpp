#include "gui/dialogs/host/form_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelmo {
namespace {

// The job settings form refuses a number where it expects a text; the application pages may
// answer a field's digits as a number. Both readers live side by side under their own names.
TEST(FormJson, TextReadersDifferOnlyOnIntegers) {
  const nlohmann::json form = {
      {"text", "12"}, {"integer", 12}, {"fraction", 1.5}, {"flag", true}, {"list", {"a", 1}}};
  struct Case {
    const char *key;
    const char *strict, *lenient;
  };
  const Case cases[] = {{"text", "12", "12"},
                        {"integer", "fb", "12"},
                        {"fraction", "fb", "fb"},
                        {"flag", "fb", "fb"},
                        {"missing", "fb", "fb"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(form_text(form, c.key, "fb"), c.strict);
    EXPECT_EQ(form_text_or_integer(form, c.key, "fb"), c.lenient);
  }
  EXPECT_EQ(form_text_or_integer(nlohmann::json::array(), "text", "fb"), "fb");
  EXPECT_TRUE(form_flag(form, "flag", false));
  EXPECT_TRUE(form_flag(form, "text", true));
  EXPECT_EQ(form_strings(form, "list"), std::vector<std::string>{"a"});
}

// A text field the page left out keeps its value; one sent as another type is refused.
TEST(FormJson, SentTextAndArrays) {
  const nlohmann::json form = {{"text", "90"}, {"number", 90}, {"rows", {1, 2, 3}}};
  EXPECT_EQ(form_sent_text(form, "text", "x"), std::optional<std::string>("90"));
  EXPECT_EQ(form_sent_text(form, "missing", "x"), std::optional<std::string>("x"));
  EXPECT_EQ(form_sent_text(form, "number", "x"), std::nullopt);
  EXPECT_EQ(form_sent_text(nlohmann::json(), "text", "x"), std::optional<std::string>("x"));
  ASSERT_NE(form_array(form, "rows", 3), nullptr);
  EXPECT_EQ(form_array(form, "rows", 4), nullptr);
  EXPECT_EQ(form_array(form, "text", 0), nullptr);
}

} // namespace
} // namespace pelmo
