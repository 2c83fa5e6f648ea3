#pragma once

// What several linearization tests build: a cache with one simple curve, a file's name.

#include <filesystem>
#include <string>
#include <utility>

#include "gui/dialogs/linearization/linearization_settings_model.h"

namespace pelmo::test {

// A cache whose C curve falls linearly with the ink and has no device-domain response.
inline RxfImportCache linear_c_cache(std::string path = "c.rxf") {
  RxfImportCache cache;
  cache.loaded = true;
  cache.path = std::move(path);
  cache.curves.curves[0] = ToneCurve{{0, 25, 50, 75, 100}, {95, 80, 65, 50, 35}};
  return cache;
}

inline std::string name_of(const std::string &path) {
  return std::filesystem::path(path).filename().string();
}

} // namespace pelmo::test
