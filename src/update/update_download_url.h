#pragma once

// A package URL must use HTTPS and name one of a fixed set of hosts.

#include <string>
#include <vector>

namespace pelmo {

bool validate_update_download_url(const std::string &url, const std::string &field_name,
                                  std::string *error = nullptr);

// The lower-case host (without port) of an HTTPS URL.
bool extract_update_url_host(const std::string &url, std::string &host,
                             const std::string &field_name, std::string *error = nullptr);

// An empty list, or one of blank entries only, means update_download_host_allowlist().
bool check_update_download_url_host(const std::string &url,
                                    const std::vector<std::string> &allowed_hosts,
                                    std::string *error = nullptr);

} // namespace pelmo
