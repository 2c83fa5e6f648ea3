/*
 * Parses XML text with TinyXML-2 and copies the tree into plain XmlElement values, so callers
 * never hold TinyXML-2 objects. parse_xml_document reports malformed input, a missing root, or the
 * converted root.
 */
#include "platform/xml_document.h"

#include <tinyxml2.h>

namespace pelmo::platform {

namespace {

// TinyXML-2 refuses documents nested deeper than its own limit, so this recursion is bounded.
XmlElement convert(const tinyxml2::XMLElement &source) {
  XmlElement element;
  // A null element name becomes empty rather than being passed to std::string.
  element.name = source.Value() != nullptr ? source.Value() : "";
  for (const tinyxml2::XMLAttribute *a = source.FirstAttribute(); a != nullptr; a = a->Next()) {
    element.attributes.emplace_back(a->Name(), a->Value());
  }
  // GetText is non-null only when the element's first child is text.
  if (const char *text = source.GetText()) {
    element.text = text;
  }
  for (const tinyxml2::XMLElement *child = source.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    element.children.push_back(convert(*child));
  }
  return element;
}

} // namespace

const std::string *XmlElement::attribute(std::string_view key) const {
  // A linear search in document order; with repeated names the first match wins.
  for (const auto &[attribute_name, value] : attributes) {
    if (attribute_name == key) {
      return &value;
    }
  }
  return nullptr;
}

XmlDocument parse_xml_document(std::string_view text) {
  XmlDocument result;
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  // Empty input and parse errors both leave the default Malformed status.
  if (text.empty() || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    return result;
  }
  const tinyxml2::XMLElement *root = document.RootElement();
  if (root == nullptr) {
    result.status = XmlParseStatus::NoRootElement;
    return result;
  }
  result.root = convert(*root);
  result.status = XmlParseStatus::Ok;
  return result;
}

} // namespace pelmo::platform
