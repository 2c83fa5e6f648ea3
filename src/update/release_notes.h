#pragma once

// release_notes.json beside the programs: title and body in one or more UI languages for one
// version and build.

#include <cstdint>
#include <string>

#include "foundation/build_info.h"
#include "foundation/ui_text.h"

namespace pelmo {

struct LocalizedText {
  std::string default_text; // the file's "default"
  std::string en;
  std::string ru;
  std::string fr;
  std::string es;
  std::string zh;
};

struct ReleaseNotes {
  std::int32_t schema_version = 1;
  std::string version;
  std::string build_id;
  LocalizedText title;
  LocalizedText body;

  static bool load(const std::string &path, ReleaseNotes &out, std::string *error = nullptr);
  static bool matches_build(const ReleaseNotes &notes, const AppBuildInfo &build);
  static std::string identity_key(const ReleaseNotes &notes);
  static std::string localized_text(const LocalizedText &text, UiLanguage language);
};

// release_notes.json in the folder of the given executable; "" when it cannot be built.
std::string release_notes_path(const std::string &executable_path);

} // namespace pelmo
