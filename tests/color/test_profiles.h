#pragma once

// ICC profiles built in-process with Little CMS for the tests and the benchmark.

#include <string>

namespace pelmo::test {

// A CMYK output profile from a plain formula (CMYK = RGB complement with grey removed, through
// sRGB to Lab and back), as profile file bytes.
std::string make_cmyk_profile_bytes();
// Little CMS's sRGB profile as file bytes.
std::string make_srgb_profile_bytes();

} // namespace pelmo::test
