/*
 * Builds the record of the running build from compile-time macros and renders it as one-line JSON
 * and as a window title. make_app_build_info trims each value and replaces an empty one with a
 * fallback. app_build_info passes in PELMO_VERSION, PELMO_BUILD_ID and PELMO_CHANNEL, which are
 * empty unless the build defines them, so the fallbacks then apply. The JSON and title helpers
 * either take a record or build a fresh one.
 */
#include "foundation/build_info.h"

#include <nlohmann/json.hpp>

#include "foundation/hex.h"
#include "foundation/text.h"

#ifndef PELMO_VERSION
// An undefined macro becomes empty, so make_app_build_info substitutes "0.1.0", "dev" and
// "stable".
#define PELMO_VERSION ""
#endif
#ifndef PELMO_BUILD_ID
#define PELMO_BUILD_ID ""
#endif
#ifndef PELMO_CHANNEL
#define PELMO_CHANNEL ""
#endif

namespace pelmo {

AppBuildInfo make_app_build_info(std::string_view version, std::string_view build_id,
                                 std::string_view channel) {
  AppBuildInfo info;
  info.version = trim(std::string(version));
  if (info.version.empty()) {
    info.version = "0.1.0";
  }
  info.build_id = trim(std::string(build_id));
  if (info.build_id.empty()) {
    info.build_id = "dev";
  }
  // Only the channel is lower-cased, so " Beta " becomes "beta".
  info.channel = ascii_lower(trim(std::string(channel)));
  if (info.channel.empty()) {
    info.channel = "stable";
  }
  // Platform and architecture are fixed text, not detected at run time.
  info.platform = "linux";
  info.arch = "x64";
  return info;
}

AppBuildInfo app_build_info() {
  return make_app_build_info(PELMO_VERSION, PELMO_BUILD_ID, PELMO_CHANNEL);
}

std::string json_escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out.push_back(kHexLower[byte >> 4]);
        out.push_back(kHexLower[byte & 0x0F]);
      } else {
        out += c;
      }
    }
  }
  return out;
}

std::string app_version_json(const AppBuildInfo &info) {
  // Built by hand: the key order is fixed.
  return "{\"version\":\"" + json_escape_string(info.version) + "\",\"build_id\":\"" +
         json_escape_string(info.build_id) + "\",\"channel\":\"" +
         json_escape_string(info.channel) + "\",\"platform\":\"" +
         json_escape_string(info.platform) + "\",\"arch\":\"" + json_escape_string(info.arch) +
         "\"}";
}

std::string app_version_json() { return app_version_json(app_build_info()); }

std::string app_title_text(const std::string &product_name, const AppBuildInfo &info) {
  return (product_name.empty() ? std::string("Pelmo RIP") : product_name) + " " +
         (info.version.empty() ? std::string("<unknown>") : info.version) + " (" +
         (info.build_id.empty() ? std::string("<none>") : info.build_id) + ")";
}

std::string app_title_text(const std::string &product_name) {
  return app_title_text(product_name, app_build_info());
}

} // namespace pelmo
