/*
 * Builds RXF-style XML test documents from per-ink lightness ramps and writes them to disk.
 * falling_ramp makes a tone and lightness series, and rxf_text picks ramps for a named shape.
 * make_rxf_text turns the four ramps into paired Target and MeasurementM2 objects, matched by
 * their Row and Column tags. write_rxf_file stores the text atomically. Each measurement is a flat
 * spectrum whose single reflectance value reproduces the requested L*.
 */
#include "support/rxf_generator.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "foundation/durable_file.h"
#include "foundation/text.h"

namespace pelmo::test {

namespace {

// Nine significant digits with %.9g, so whole tones such as 100 print as 100 with no trailing
// zeros.
std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// 36 equal reflectance factors whose L* is `lightness`.
std::string spectrum(float lightness) {
  // Inverts the L* formula: above 8 the reflectance is the cube of f, otherwise the linear branch
  // applies. Example: L* 50 gives f = 66/116 ≈ 0.569 and r ≈ 0.184, while L* 95 gives r ≈ 0.876.
  const double f = (lightness + 16.0) / 116.0;
  const double r = lightness > 8.0F ? f * f * f : lightness / 903.3;
  std::string text;
  for (int i = 0; i < 36; ++i) {
    text += (i == 0 ? "" : " ") + number(r);
  }
  return text;
}

std::string tags(const char *row, int column) {
  return std::string("<Tags><Tag Name=\"Page\" Value=\"1\"/><Tag Name=\"Row\" Value=\"") + row +
         "\"/><Tag Name=\"Column\" Value=\"" + std::to_string(column) + "\"/></Tags>";
}

} // namespace

// `steps` is the divisor and must be positive. The share is 0 at t = 0 and 1 at t = 100, so the
// first patch is 95 and a 100 % top lands exactly on `solid`. With solid 50, the 50 % patch gets
// share ≈ 0.841 and L* ≈ 57.2. A 60 % top stops at share ≈ 0.897, short of the solid.
RxfRamp falling_ramp(float solid, float top, int steps) {
  RxfRamp ramp;
  for (int i = 0; i <= steps; ++i) {
    const float t = top * static_cast<float>(i) / static_cast<float>(steps);
    // Saturates towards the solid like a real ink: steep at first, flat near full ink.
    const float share = (1.0F - std::exp(-t / 30.0F)) / (1.0F - std::exp(-100.0F / 30.0F));
    ramp.tones.push_back(t);
    ramp.lightness.push_back(95.0F - (95.0F - solid) * share);
  }
  return ramp;
}

std::string make_rxf_text(const std::array<RxfRamp, 4> &ramps) {
  static const char *kRows[] = {"A", "B", "C", "D"};
  static const char *kInks[] = {"Cyan", "Magenta", "Yellow", "Black"};
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RXF><Objects>\n";
  for (std::size_t ink = 0; ink < 4; ++ink) {
    const RxfRamp &ramp = ramps[ink];
    // Tones and lightness are indexed together, so lightness needs at least as many entries as
    // tones, and an empty ramp adds no objects. Each patch gets a Target with only its own ink
    // non-zero, plus a measurement sharing its Row letter and 1-based Column.
    for (std::size_t k = 0; k < ramp.tones.size(); ++k) {
      const int column = static_cast<int>(k) + 1;
      xml += "<Object ObjectType=\"Target\">" + tags(kRows[ink], column) +
             "<ColorValues><ColorCMYK>";
      for (std::size_t c = 0; c < 4; ++c) {
        const double v = c == ink ? ramp.tones[k] : 0.0;
        xml += std::string("<") + kInks[c] + ">" + number(v) + "</" + kInks[c] + ">";
      }
      xml += "</ColorCMYK></ColorValues></Object>\n";
      xml += "<Object ObjectType=\"MeasurementM2\">" + tags(kRows[ink], column) +
             "<SpectralData><ReflectanceSpectrum>" + spectrum(ramp.lightness[k]) +
             "</ReflectanceSpectrum></SpectralData></Object>\n";
    }
  }
  return xml + "</Objects></RXF>\n";
}

std::string rxf_text(RxfShape shape) {
  std::array<RxfRamp, 4> ramps;
  switch (shape) {
  case RxfShape::cmyk:
    ramps = {falling_ramp(50.0F), falling_ramp(45.0F), falling_ramp(80.0F), falling_ramp(15.0F)};
    break;
  case RxfShape::c_and_k:
    ramps[0] = falling_ramp(50.0F);
    ramps[3] = falling_ramp(15.0F);
    break;
  case RxfShape::two_patches:
    ramps[0] = {{0.0F, 100.0F}, {95.0F, 50.0F}};
    break;
  case RxfShape::flat:
    ramps[0] = {{0.0F, 50.0F, 100.0F}, {90.0F, 90.0F, 90.0F}};
    break;
  case RxfShape::to_60_percent:
    ramps[0] = falling_ramp(50.0F, 60.0F, 6);
    ramps[3] = falling_ramp(15.0F, 60.0F, 6);
    break;
  case RxfShape::rising_again:
    ramps[3] = falling_ramp(15.0F);
    // Past 80 % the measured lightness rises again (ink pooling on the film).
    ramps[3].lightness[9] = ramps[3].lightness[8] + 3.0F;
    ramps[3].lightness[10] = ramps[3].lightness[8] + 6.0F;
    break;
  }
  return make_rxf_text(ramps);
}

std::string malformed_rxf_text() {
  return "<?xml version=\"1.0\"?>\n<RXF><Objects><Object ObjectType=\"Target\">";
}

std::string write_rxf_file(const std::string &folder, const std::string &name,
                           const std::string &text) {
  const std::filesystem::path path = path_from_utf8(folder) / path_from_utf8(name);
  const std::u8string u8 = path.u8string();
  const std::string utf8(u8.begin(), u8.end());
  std::string error;
  if (!write_file_atomic(utf8, text, &error)) {
    throw std::runtime_error("write_rxf_file: " + error);
  }
  return utf8;
}

} // namespace pelmo::test
