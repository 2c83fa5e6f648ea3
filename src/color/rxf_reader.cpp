/*
 * Reads RXF measurement XML into one tone curve per ink. Collector visits every element and files
 * each "Object" under a patch key, either as a Target holding requested CMYK percentages or as a
 * Measurement holding the lightness of its reflectance spectrum. curve_for_ink pairs targets with
 * measurements by key, keeps the patches where only that ink prints, and averages near-equal tones
 * into curve points. parse_rxf_file reads a size-capped file and hands it to parse_rxf_text. Every
 * failure goes through fail, which also empties the curves.
 */
#include "color/rxf_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/durable_file.h"
#include "platform/xml_document.h"

namespace pelmo {

namespace {

using platform::XmlElement;

// Per-band weights for the 36 reflectance factors read by spectrum_to_lightness, in the same
// order.
constexpr std::array<float, 36> kLightnessWeights = {
    0.0F,   0.0F,   0.0F,   0.001F, 0.004F, 0.014F, 0.03F,  0.052F, 0.082F, 0.132F, 0.21F, 0.32F,
    0.468F, 0.635F, 0.781F, 0.887F, 0.953F, 0.985F, 0.963F, 0.852F, 0.686F, 0.52F,  0.37F, 0.245F,
    0.15F,  0.085F, 0.045F, 0.022F, 0.011F, 0.005F, 0.002F, 0.001F, 0.001F, 0.0F,   0.0F,  0.0F};

struct Target {
  std::array<float, 4> cmyk{};
};

struct Measurement {
  std::int32_t rank = 0;
  float lightness = 0.0F;
};

// Strips any namespace prefix, so "x:Object" and "Object" match alike.
std::string_view local_name(const XmlElement &element) {
  const std::string_view name = element.name;
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string attribute_text(const XmlElement &element, const char *name) {
  const std::string *value = element.attribute(name);
  return value != nullptr ? *value : std::string();
}

// Depth-first, the first Tag with the wanted Name wins even if its Value is empty. The search
// covers the whole subtree, including nested Objects.
std::string find_tag_value(const XmlElement &element, std::string_view wanted) {
  for (const XmlElement &child : element.children) {
    if (local_name(child) == "Tag") {
      const std::string *name = child.attribute("Name");
      if (name != nullptr && wanted == *name) {
        return attribute_text(child, "Value");
      }
    }
    std::string found = find_tag_value(child, wanted);
    if (!found.empty()) {
      return found;
    }
  }
  return {};
}

// Returns the first match in document order at any depth, not only a direct child.
const XmlElement *find_descendant_element(const XmlElement &element, std::string_view name) {
  for (const XmlElement &child : element.children) {
    if (local_name(child) == name) {
      return &child;
    }
    if (const XmlElement *hit = find_descendant_element(child, name)) {
      return hit;
    }
  }
  return nullptr;
}

// A value without text counts as 0; text that holds no number, or one beyond the float range,
// gives nothing and the patch is skipped.
std::optional<float> read_child_float(const XmlElement &color, std::string_view name) {
  const XmlElement *child = find_descendant_element(color, name);
  if (child == nullptr || !child->text) {
    return 0.0F;
  }
  const char *text = child->text->c_str();
  char *end = nullptr;
  errno = 0;
  const float value = std::strtof(text, &end);
  if (end == text || (errno == ERANGE && std::isinf(value))) {
    return std::nullopt;
  }
  return value;
}

class Collector {
public:
  // Pre-order over the whole tree, so Objects nested inside Objects are collected too.
  void walk(const XmlElement &element) {
    collect(element);
    for (const XmlElement &child : element.children) {
      walk(child);
    }
  }

  std::map<std::string, Target> targets;
  std::map<std::string, Measurement> measurements;

private:
  // A target and a measurement are paired only when they build the same key. Page, Row and Column
  // are all needed for the first form, otherwise Id and Name are used; "7" with "" gives "7|".
  std::string make_patch_key(const XmlElement &object) {
    const std::string page = find_tag_value(object, "Page");
    const std::string row = find_tag_value(object, "Row");
    const std::string column = find_tag_value(object, "Column");
    if (!page.empty() && !row.empty() && !column.empty()) {
      return page + "_" + row + "_" + column;
    }
    const std::string id = attribute_text(object, "Id");
    const std::string name = attribute_text(object, "Name");
    if (!id.empty() || !name.empty()) {
      return id + "|" + name;
    }
    // XML text cannot hold a NUL byte, so no tag or attribute can produce this key.
    return std::string(1, '\0') + std::to_string(unique_++);
  }

  void collect(const XmlElement &element) {
    if (local_name(element) != "Object") {
      return;
    }
    const std::string type = attribute_text(element, "ObjectType");
    const std::string key = make_patch_key(element);
    // A target with any unreadable component is dropped whole, leaving no partial CMYK entry.
    if (type == "Target") {
      const XmlElement *color = find_descendant_element(element, "ColorCMYK");
      if (color == nullptr) {
        return;
      }
      Target target;
      const char *names[] = {"Cyan", "Magenta", "Yellow", "Black"};
      for (std::size_t c = 0; c < 4; ++c) {
        const std::optional<float> value = read_child_float(*color, names[c]);
        if (!value) {
          return;
        }
        target.cmyk[c] = *value;
      }
      targets[key] = target;
      return;
    }
    // Any ObjectType that contains "Measurement" is accepted.
    if (type.find("Measurement") == std::string::npos) {
      return;
    }
    const XmlElement *spectrum = find_descendant_element(element, "ReflectanceSpectrum");
    if (spectrum == nullptr || !spectrum->text) {
      return;
    }
    Measurement m;
    m.lightness = spectrum_to_lightness(spectrum->text->c_str());
    // Example: a "...M2..." measurement (rank 3) is kept over an earlier M0 one (rank 1). At equal
    // rank the later one replaces the earlier.
    m.rank = type.find("M2") != std::string::npos   ? 3
             : type.find("M1") != std::string::npos ? 2
             : type.find("M0") != std::string::npos ? 1
                                                    : 0;
    const auto it = measurements.find(key);
    if (it != measurements.end() && it->second.rank > m.rank) {
      return;
    }
    measurements[key] = m;
  }

  std::uint64_t unique_ = 0;
};

ToneCurve curve_for_ink(std::size_t ink, const Collector &tables) {
  std::vector<std::pair<float, float>> pairs;
  for (const auto &[key, target] : tables.targets) {
    const auto it = tables.measurements.find(key);
    if (it == tables.measurements.end()) {
      continue;
    }
    bool single = true;
    for (std::size_t other = 0; other < 4; ++other) {
      // A NaN component fails the <= test, so such a patch is never single-ink.
      if (other != ink && !(std::fabs(target.cmyk[other]) <= 0.15F)) {
        single = false;
      }
    }
    if (!single) {
      continue;
    }
    const float requested = target.cmyk[ink];
    // A NaN request is treated as full tone, and others are clamped to 0..100.
    const float tone = std::isnan(requested) ? 100.0F : std::clamp(requested, 0.0F, 100.0F);
    pairs.emplace_back(tone, it->second.lightness);
  }
  ToneCurve curve;
  if (pairs.size() < 3) {
    return curve;
  }
  // A lightness can be NaN for a hostile spectrum; it sorts last so the order stays strict.
  std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
    if (a.first != b.first) {
      return a.first < b.first;
    }
    if (std::isnan(a.second) || std::isnan(b.second)) {
      return !std::isnan(a.second) && std::isnan(b.second);
    }
    return a.second < b.second;
  });
  float sum_tone = 0.0F;
  float sum_lightness = 0.0F;
  float count = 0.0F;
  const auto close_group = [&] {
    curve.x.push_back(sum_tone / count);
    curve.y.push_back(sum_lightness / count);
  };
  for (const auto &[tone, lightness] : pairs) {
    // A point starts a new group once it lies 0.05 or more from the running mean. Example: 10.00,
    // 10.02, 10.10 give groups {10.00, 10.02} (mean 10.01) and {10.10}.
    if (count > 0.0F && std::fabs(sum_tone / count - tone) >= 0.05F) {
      close_group();
      sum_tone = 0.0F;
      sum_lightness = 0.0F;
      count = 0.0F;
    }
    sum_tone += tone;
    sum_lightness += lightness;
    count += 1.0F;
  }
  close_group();
  // Curves of fewer than 3 groups are returned empty, as the header's rule requires.
  if (curve.x.size() < 3) {
    return ToneCurve{};
  }
  return curve;
}

bool fail(RxfParseResult &result, std::string text) {
  result.ok = false;
  result.error = std::move(text);
  result.curves = {};
  return false;
}

} // namespace

// The classic locale makes '.' the decimal point whatever the process locale. Numbers after the
// 36th are ignored.
float spectrum_to_lightness(const std::string &text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  float y = 0.0F;
  for (std::size_t i = 0; i < kLightnessWeights.size(); ++i) {
    float r = 0.0F;
    if (!(in >> r)) {
      return 0.0F;
    }
    y += r * kLightnessWeights[i];
  }
  y /= 9.512001F;
  // The standard CIE L* formula from Y, with its linear branch for very small Y.
  if (y > 0.008856F) {
    return 116.0F * std::pow(y, 0.33333334F) - 16.0F;
  }
  return 903.3F * y;
}

bool parse_rxf_text(const std::string &text, const std::string &path, RxfParseResult &result) {
  result = RxfParseResult{};
  // An empty text is refused before the XML parser runs.
  if (text.empty()) {
    return fail(result, "Empty RXF XML");
  }
  const platform::XmlDocument document = platform::parse_xml_document(text);
  if (document.status == platform::XmlParseStatus::Malformed) {
    return fail(result, "Cannot open/parse RXF: " + path);
  }
  if (document.status == platform::XmlParseStatus::NoRootElement) {
    return fail(result, "Empty RXF XML");
  }
  Collector tables;
  tables.walk(document.root);
  // Targets are checked first, so a file with neither kind reports the missing targets.
  if (tables.targets.empty()) {
    return fail(result, "No Target objects found in RXF");
  }
  if (tables.measurements.empty()) {
    return fail(result, "No Measurement objects found in RXF");
  }
  bool any = false;
  for (std::size_t ink = 0; ink < 4; ++ink) {
    result.curves[ink] = curve_for_ink(ink, tables);
    any = any || !result.curves[ink].x.empty();
  }
  if (!any) {
    return fail(result, "RXF parsed, but no CMYK single-channel patch sets were matched.");
  }
  result.ok = true;
  return true;
}

bool parse_rxf_file(const std::string &path, RxfParseResult &result) {
  result = RxfParseResult{};
  std::string text;
  if (!read_file_capped(path, kMaxRxfFileBytes, text)) {
    return fail(result, "Cannot open/parse RXF: " + path);
  }
  return parse_rxf_text(text, path, result);
}

} // namespace pelmo
