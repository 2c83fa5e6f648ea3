#pragma once

// The page archive packed at build time from ui/pages (linked into the desktop program and the
// window tests only).

#include <cstddef>

namespace pelmo {

const unsigned char *ui_asset_archive_data();
std::size_t ui_asset_archive_size();

} // namespace pelmo
