#pragma once

#include <string>
#include <string_view>

namespace pelmo {

struct AppBuildInfo {
  std::string version;
  std::string build_id;
  std::string channel;
  std::string platform;
  std::string arch;
};

// The record of the running build (fresh each call).
AppBuildInfo app_build_info();
// The record for configured values, with their fallbacks applied.
AppBuildInfo make_app_build_info(std::string_view version, std::string_view build_id,
                                 std::string_view channel);

// One-line JSON {"version","build_id","channel","platform","arch"}, no line break.
std::string app_version_json();
std::string app_version_json(const AppBuildInfo &info);

// "<name> <version> (<build id>)" for the main window.
std::string app_title_text(const std::string &product_name);
std::string app_title_text(const std::string &product_name, const AppBuildInfo &info);

std::string json_escape_string(std::string_view text);

} // namespace pelmo
