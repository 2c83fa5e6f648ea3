#pragma once

// Builders of RXF measurement documents for the tests and the fuzz seeds.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::test {

struct RxfObject {
  std::string element = "Object";
  std::optional<std::string> object_type;
  std::vector<std::pair<std::string, std::string>> tags; // Name, Value
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::array<std::string, 4>> cmyk_text; // Cyan, Magenta, Yellow, Black
  std::optional<std::string> spectrum;
};

// Reflectance text of 36 equal factors whose CIE L* is `lightness`.
std::string spectrum_for_lightness(float lightness);

// A target at Page 1, Row `row`, Column `column` asking for the four inks in percent.
RxfObject rxf_target(const std::string &row, int column, std::array<float, 4> cmyk);
// Its measurement under a condition such as "M2".
RxfObject rxf_measurement(const std::string &row, int column, float lightness,
                          const std::string &condition = "M2");

std::string make_rxf_document(const std::vector<RxfObject> &objects);

// Targets and measurements of single-ink ramps: for each ink with a non-empty tone list, one
// patch per tone whose lightness is `lightness(ink, tone)`.
using LightnessOf = float (*)(int ink, float tone);
std::vector<RxfObject> rxf_ramps(const std::array<std::vector<float>, 4> &tones,
                                 LightnessOf lightness);

} // namespace pelmo::test
