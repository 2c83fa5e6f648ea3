/*
 * Implements the guard around the settings files. Two clamps bring a value within the reader's
 * limits before saving. The loader falls back to defaults with at most one log line. The saver
 * first moves a file the reader would refuse to "<path>.rejected" and moves it back if the new
 * write fails, and because the caller supplies the reader or acceptor, the same steps serve each
 * settings file.
 */
#include "settings/settings_file_guard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "settings/json_fields.h"

namespace pelmo::settings_detail {

std::string clamp_settings_text(std::string_view text) {
  if (text.size() <= kMaxSettingsTextBytes) {
    return std::string(text);
  }
  // Example: when a three-byte character fills bytes 32767..32769, the byte at the cap is a
  // continuation byte, so end steps back to 32767 and the whole character is dropped.
  std::size_t end = kMaxSettingsTextBytes;
  // Step back over continuation bytes so no character is cut in half.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
    --end;
  }
  return std::string(text.substr(0, end));
}

float clamp_settings_float(float value, double lo, double hi, float nan_value) {
  auto lo_f = static_cast<float>(lo);
  // The float nearest a decimal bound can lie outside it: 0.1F sits slightly above 0.1 and is kept
  // as lo, but for hi = 0.1 the float is nudged down one step so its double value stays within
  // [lo, hi].
  if (static_cast<double>(lo_f) < lo) {
    lo_f = std::nextafter(lo_f, std::numeric_limits<float>::infinity());
  }
  auto hi_f = static_cast<float>(hi);
  if (static_cast<double>(hi_f) > hi) {
    hi_f = std::nextafter(hi_f, -std::numeric_limits<float>::infinity());
  }
  // std::clamp returns NaN unchanged, so NaN must be replaced before the clamp.
  if (std::isnan(value)) {
    value = nan_value;
  }
  return std::clamp(value, lo_f, hi_f);
}

namespace {

// True when a regular file stands at path and the reader would reject it.
bool holds_rejected_file(const std::string &path, const SettingsAcceptor &accepts) {
  std::error_code ec;
  // Nothing is kept when no regular file stands there: it is missing, is a folder, or its status
  // cannot be read.
  if (!std::filesystem::is_regular_file(path_from_utf8(path), ec)) {
    return false;
  }
  nlohmann::json doc;
  bool not_found = false;
  if (!load_json_file(path, kSettingsFileCap, doc, nullptr, &not_found)) {
    // A file that exists but cannot be read or parsed counts as rejected; only not_found means
    // there is nothing to keep.
    return !not_found;
  }
  return !accepts(doc);
}

} // namespace

bool load_settings_document(const std::string &path, std::string_view component,
                            const SettingsReader &read) {
  Logger &log = Logger::instance();
  try {
    nlohmann::json doc;
    std::string error;
    bool not_found = false;
    if (!load_json_file(path, kSettingsFileCap, doc, &error, &not_found)) {
      if (!not_found) {
        log.error(component, ": falling back to defaults for '", path, "': ", error);
      }
      return false;
    }
    if (!read(doc, &error)) {
      log.error(component, ": invalid config for '", path, "': ", error,
                "; falling back to defaults.");
      return false;
    }
    return true;
  } catch (const std::exception &e) {
    log.error(component, ": parse failed for '", path, "': ", e.what(),
              "; falling back to defaults.");
  } catch (...) {
    log.error(component, ": parse failed for '", path,
              "': unknown error; falling back to defaults.");
  }
  return false;
}

bool save_settings_document(const std::string &path, const nlohmann::json &doc,
                            const SettingsAcceptor &accepts, std::string_view component) {
  Logger &log = Logger::instance();
  try {
    const std::string rejected_path = path + ".rejected";
    bool moved_aside = false;
    if (holds_rejected_file(path, accepts)) {
      std::string error;
      if (!replace_file_with_retry(rejected_path, path, &error)) {
        log.error(component, ": save failed for '", path, "': cannot keep the rejected file as '",
                  rejected_path, "': ", error);
        return false;
      }
      moved_aside = true;
    }
    std::string error;
    bool saved = false;
    // The write sits in its own try, so a throwing write still reaches the restore of the moved
    // file below.
    try {
      saved = save_json_file(path, doc, 2, &error, kSettingsFileCap);
    } catch (const std::exception &e) {
      error = e.what();
    }
    if (!saved) {
      if (moved_aside) {
        std::string restore_error;
        if (!replace_file_with_retry(path, rejected_path, &restore_error)) {
          log.error(component, ": cannot restore '", path, "' from '", rejected_path,
                    "': ", restore_error);
        }
      }
      log.error(component, ": save failed for '", path, "': ", error);
      return false;
    }
    if (moved_aside) {
      log.warn(component, ": kept rejected file '", path, "' as '", rejected_path, "'.");
    }
    return true;
  } catch (const std::exception &e) {
    log.error(component, ": save failed for '", path, "': ", e.what());
  } catch (...) {
    log.error(component, ": save failed for '", path, "': unknown error");
  }
  return false;
}

} // namespace pelmo::settings_detail
