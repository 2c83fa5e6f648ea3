#pragma once

// Values fixed when the program is built (CMake cache variables), never read from the
// environment or the settings files: the update origins, the download hosts, the key that
// verifies update manifests and an extra trust anchor for reaching them.

#include <string>
#include <vector>

namespace pelmo {

// Configured update API origins, primary first, as built (not normalised).
std::vector<std::string> configured_update_origins();
// The first configured origin; the built-in default origin.
std::string builtin_default_update_origin();

// The four hosts update packages may be downloaded from, lower case.
std::vector<std::string> update_download_host_allowlist();

std::string expected_manifest_issuer();
std::string expected_manifest_key_id();
// Base64 of the DER SubjectPublicKeyInfo of the RSA key that signs manifests.
std::string update_manifest_public_key();

// A PEM file whose certificate authorities are trusted for the update origins and download
// hosts besides the system's; "" when the build names none.
std::string update_extra_ca_file();

} // namespace pelmo
