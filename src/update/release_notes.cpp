/*
 * Loads the release-notes JSON that sits beside the executable, validates it, and picks text for
 * the user's language. ReleaseNotes::load reads the file with a 1 MiB cap, checks the UTF-8, and
 * parses without exceptions. It then requires schema_version, version and build_id before reading
 * title and body through read_localized. matches_build and identity_key both treat a record
 * missing version or build_id as having no identity, and localized_text falls back through a fixed
 * order when the wanted language is empty.
 */
#include "update/release_notes.h"

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

constexpr std::uint64_t kMaxNotesBytes = 1048576;

bool clean_text(const std::string &text) {
  return is_valid_utf8(text) && !has_mojibake_markers(text);
}

// Accepts either a plain string, stored as default_text, or an object keyed by default and the
// five language codes.
bool read_localized(const nlohmann::json &document, const std::string &field, LocalizedText &out,
                    std::string *error) {
  const auto it = document.find(field);
  if (it == document.end()) {
    return set_error(error, "Missing required release-notes field: " + field);
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    if (!clean_text(text)) {
      return set_error(error, "Release-notes field '" + field + "' contains invalid UTF-8 text.");
    }
    if (text.empty()) {
      return set_error(error,
                       "Release-notes field '" + field + "' does not contain any non-empty text.");
    }
    out.default_text = text;
    return true;
  }
  if (!it->is_object()) {
    return set_error(error, "Release-notes field '" + field +
                                "' must be either string or object with language keys.");
  }
  const std::pair<const char *, std::string LocalizedText::*> keys[] = {
      {"default", &LocalizedText::default_text},
      {"en", &LocalizedText::en},
      {"ru", &LocalizedText::ru},
      {"fr", &LocalizedText::fr},
      {"es", &LocalizedText::es},
      {"zh", &LocalizedText::zh}};
  bool any = false;
  for (const auto &[key, member] : keys) {
    const auto value = it->find(key);
    // Missing keys and non-string values are skipped silently rather than reported.
    if (value == it->end() || !value->is_string()) {
      continue;
    }
    std::string text = value->get<std::string>();
    if (!text.empty() && !clean_text(text)) {
      return set_error(error, "Release-notes field '" + field + "' key '" + key +
                                  "' contains invalid UTF-8 text.");
    }
    // Empty strings are stored but do not count; at least one key must carry text.
    any = any || !text.empty();
    out.*member = std::move(text);
  }
  if (!any) {
    return set_error(error,
                     "Release-notes field '" + field + "' does not contain any non-empty text.");
  }
  return true;
}

} // namespace

bool ReleaseNotes::load(const std::string &path, ReleaseNotes &out, std::string *error) {
  if (error != nullptr) {
    error->clear();
  }
  // Reset first, so any failed load leaves an empty record, which matches no build.
  out = ReleaseNotes{};
  std::string content;
  std::string read_error;
  bool not_found = false;
  if (!read_file_capped(path, kMaxNotesBytes, content, &read_error, &not_found)) {
    // A missing file is returned without logging; other read errors are logged.
    if (not_found) {
      return set_error(error, "Cannot open release notes file: " + path);
    }
    Logger::instance().error("ReleaseNotes: cannot read '", path, "': ", read_error);
    return set_error(error, read_error);
  }
  if (content.empty() || !clean_text(content)) {
    Logger::instance().error("ReleaseNotes: invalid UTF-8 in '", path, "'");
    return set_error(error, "Release notes file is not valid UTF-8.");
  }
  // allow_exceptions is false, so bad JSON yields a discarded value instead of a throw.
  const nlohmann::json document = nlohmann::json::parse(content, nullptr, false);
  if (document.is_discarded()) {
    Logger::instance().error("ReleaseNotes: JSON parse failed for '", path, "'");
    return set_error(error, "Cannot parse release notes JSON.");
  }
  const auto schema = document.is_object() ? document.find("schema_version") : document.end();
  if (!document.is_object() || schema == document.end() || !schema->is_number_integer()) {
    return set_error(error, "Missing or invalid release-notes schema_version.");
  }
  const std::int64_t schema_value =
      schema->is_number_unsigned()
          ? static_cast<std::int64_t>(schema->get<std::uint64_t>() & 0x7FFFFFFFFFFFFFFFull)
          : schema->get<std::int64_t>();
  if (schema_value < 1) {
    return set_error(error, "Unsupported release-notes schema_version.");
  }
  // Values above INT32_MAX are stored as INT32_MAX rather than wrapping.
  out.schema_version =
      schema_value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(schema_value);
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return set_error(error, "Missing release-notes version.");
  }
  const auto build_id = document.find("build_id");
  if (build_id == document.end() || !build_id->is_string()) {
    return set_error(error, "Missing release-notes build_id.");
  }
  out.version = version->get<std::string>();
  out.build_id = build_id->get<std::string>();
  if (out.version.empty() || out.build_id.empty()) {
    return set_error(error, "Release-notes version/build_id must be non-empty.");
  }
  // Short-circuit: body is read only when title succeeds, so the error names the first bad field.
  return read_localized(document, "title", out.title, error) &&
         read_localized(document, "body", out.body, error);
}

bool ReleaseNotes::matches_build(const ReleaseNotes &notes, const AppBuildInfo &build) {
  return !notes.version.empty() && !notes.build_id.empty() && notes.version == build.version &&
         notes.build_id == build.build_id;
}

std::string ReleaseNotes::identity_key(const ReleaseNotes &notes) {
  if (notes.version.empty() || notes.build_id.empty()) {
    return {};
  }
  // Example: version v2 and build b7 give the key v2|b7.
  return notes.version + "|" + notes.build_id;
}

std::string ReleaseNotes::localized_text(const LocalizedText &text, UiLanguage language) {
  // Russian, French, Spanish and Chinese use their own text when present; every other case, and an
  // empty text, drops to the fallback list.
  switch (resolve_ui_language(sanitize_ui_language(language))) {
  case UiLanguage::Russian:
    if (!text.ru.empty()) {
      return text.ru;
    }
    break;
  case UiLanguage::French:
    if (!text.fr.empty()) {
      return text.fr;
    }
    break;
  case UiLanguage::Spanish:
    if (!text.es.empty()) {
      return text.es;
    }
    break;
  case UiLanguage::Chinese:
    if (!text.zh.empty()) {
      return text.zh;
    }
    break;
  default:
    break;
  }
  // Fallback order is en, default, fr, es and zh, with ru last even if it is empty.
  for (const std::string *candidate :
       {&text.en, &text.default_text, &text.fr, &text.es, &text.zh}) {
    if (!candidate->empty()) {
      return *candidate;
    }
  }
  return text.ru;
}

std::string release_notes_path(const std::string &executable_path) {
  std::string folder = executable_path;
  // Examples: dir/app gives dir/release_notes.json, and a name with no separator gives an empty
  // path.
  const std::size_t separator = folder.find_last_of("/\\");
  if (separator == std::string::npos) {
    return {};
  }
  folder.resize(separator);
  // Repeated separators are trimmed, so dir//app also gives dir.
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
    folder.pop_back();
  }
  // A program at the root keeps "/" as its folder.
  if (folder.empty() && executable_path[0] == '/') {
    return "/release_notes.json";
  }
  // /app leaves folder empty and takes the root branch above, while \app also leaves folder empty
  // but ends here with an empty path.
  if (folder.empty()) {
    return {};
  }
  return folder + "/release_notes.json";
}

} // namespace pelmo
