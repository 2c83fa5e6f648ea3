#pragma once

// A parsed XML document as plain values, over TinyXML-2. Whitespace in text is kept as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo::platform {

struct XmlElement {
  std::string name; // as written, with any namespace prefix
  std::vector<std::pair<std::string, std::string>> attributes;
  // The text before the first child element, when the element starts with text.
  std::optional<std::string> text;
  std::vector<XmlElement> children;

  // The attribute's value, or nullptr when it is absent.
  const std::string *attribute(std::string_view key) const;
};

enum class XmlParseStatus : std::uint8_t { Ok, Malformed, NoRootElement };

struct XmlDocument {
  XmlParseStatus status = XmlParseStatus::Malformed;
  XmlElement root; // when Ok
};

XmlDocument parse_xml_document(std::string_view text);

} // namespace pelmo::platform
