/*
 * Builds RXF XML text for the colour tests. spectrum_for_lightness turns a CIE L* into a flat
 * 36-value reflectance, and rxf_target and rxf_measurement fill RxfObject records tagged by page,
 * row and column. make_rxf_document writes a list of those records out in the order given.
 * rxf_ramps pairs one target with one measurement for each tone of each ink, so a reader that
 * matches by tags sees single-ink ramps. Tag values and texts go into the XML as given, without
 * escaping, so they must not hold markup characters.
 */
#include "color/rxf_fixture.h"

#include <cmath>
#include <cstdio>

namespace pelmo::test {

namespace {

// %.9g prints enough digits for a float to read back unchanged. For example, 0.1F becomes
// 0.100000001 rather than 0.1.
std::string number(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

} // namespace

std::string spectrum_for_lightness(float lightness) {
  // Worked example: L* = 42 gives f = 58 / 116 = 0.5, so r = 0.125.
  const double f = (lightness + 16.0) / 116.0;
  // The reader's inverse: the cube root above Y = 0.008856 (L* = 8), linear below.
  const double r = lightness > 8.0F ? f * f * f : lightness / 903.3;
  std::string text;
  // Every band gets the same factor r, so the reader's weighted sum over the 36 bands returns r
  // whatever the weights are.
  for (int i = 0; i < 36; ++i) {
    text += (i == 0 ? "" : " ") + number(static_cast<float>(r));
  }
  return text;
}

RxfObject rxf_target(const std::string &row, int column, std::array<float, 4> cmyk) {
  RxfObject o;
  o.object_type = "Target";
  // Page is always 1, and the tags stay in the order Page, Row, Column. The reader tests rely on
  // that order when they pop the last tag to drop Column.
  o.tags = {{"Page", "1"}, {"Row", row}, {"Column", std::to_string(column)}};
  // The inks are stored as text so that a test can overwrite a single entry with any string.
  o.cmyk_text = std::array<std::string, 4>{number(cmyk[0]), number(cmyk[1]), number(cmyk[2]),
                                           number(cmyk[3])};
  return o;
}

RxfObject rxf_measurement(const std::string &row, int column, float lightness,
                          const std::string &condition) {
  RxfObject o;
  // The condition is appended to the type, giving "MeasurementM2" by default.
  o.object_type = "Measurement" + condition;
  o.tags = {{"Page", "1"}, {"Row", row}, {"Column", std::to_string(column)}};
  o.spectrum = spectrum_for_lightness(lightness);
  return o;
}

std::string make_rxf_document(const std::vector<RxfObject> &objects) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RXF><Objects>\n";
  for (const RxfObject &o : objects) {
    // Attributes appear only for the optionals that are set. The children always come in the order
    // Tags, ColorValues, SpectralData.
    xml += "<" + o.element;
    if (o.object_type) {
      xml += " ObjectType=\"" + *o.object_type + "\"";
    }
    if (o.id) {
      xml += " Id=\"" + *o.id + "\"";
    }
    if (o.name) {
      xml += " Name=\"" + *o.name + "\"";
    }
    xml += ">";
    if (!o.tags.empty()) {
      xml += "<Tags>";
      for (const auto &[name, value] : o.tags) {
        xml += "<Tag Name=\"" + name + "\" Value=\"" + value + "\"/>";
      }
      xml += "</Tags>";
    }
    if (o.cmyk_text) {
      static const char *kInks[] = {"Cyan", "Magenta", "Yellow", "Black"};
      xml += "<ColorValues><ColorCMYK>";
      for (int i = 0; i < 4; ++i) {
        xml += std::string("<") + kInks[i] + ">" + (*o.cmyk_text)[static_cast<std::size_t>(i)] +
               "</" + kInks[i] + ">";
      }
      xml += "</ColorCMYK></ColorValues>";
    }
    if (o.spectrum) {
      xml += "<SpectralData><ReflectanceSpectrum>" + *o.spectrum +
             "</ReflectanceSpectrum></SpectralData>";
    }
    xml += "</" + o.element + ">\n";
  }
  xml += "</Objects></RXF>\n";
  return xml;
}

std::vector<RxfObject> rxf_ramps(const std::array<std::vector<float>, 4> &tones,
                                 LightnessOf lightness) {
  // Ink index 0 to 3 picks row A to D, and columns count from 1 within each ink. A tone of 0
  // yields an all-zero target, so every ramp that starts at 0 % carries its own paper patch.
  static const char *kRows[] = {"A", "B", "C", "D"};
  std::vector<RxfObject> objects;
  for (int ink = 0; ink < 4; ++ink) {
    int column = 1;
    for (const float tone : tones[static_cast<std::size_t>(ink)]) {
      std::array<float, 4> cmyk{};
      // Only the ramp's own ink is non-zero, which makes each patch a single-ink patch.
      cmyk[static_cast<std::size_t>(ink)] = tone;
      objects.push_back(rxf_target(kRows[ink], column, cmyk));
      objects.push_back(rxf_measurement(kRows[ink], column, lightness(ink, tone)));
      ++column;
    }
  }
  return objects;
}

} // namespace pelmo::test
