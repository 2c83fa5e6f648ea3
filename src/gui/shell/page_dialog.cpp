/*
 * Shared helpers for page dialogs: a log name for each failure stage, the DPI-scaled frame a
 * dialog is placed in, and the model as JSON text. The JSON path first tries a strict dump. When
 * that throws on invalid UTF-8, it dumps a copy in which each bad byte is spelled out as \xNN
 * text, and the UTF-8 checker below decides which bytes count as bad.
 */
#include "gui/shell/page_dialog.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pelmo {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t utf8_sequence(const std::string &text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, a second byte below A0 would be an overlong encoding; the same holds after F0 for
    // a second byte below 90.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The bounds check comes first, so no byte past the end is read.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::string escape_invalid_utf8(const std::string &text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence(text, i);
    // A byte that starts no valid sequence becomes four characters, so byte FF becomes backslash,
    // x, F, F. Scanning resumes at the very next byte, so a valid sequence right after a stray
    // byte is kept.
    if (length == 0) {
      const auto value = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[value >> 4];
      out += kHex[value & 0xF];
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

nlohmann::json escaped_copy(const nlohmann::json &value) {
  if (value.is_string()) {
    return escape_invalid_utf8(value.get_ref<const std::string &>());
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto &[key, item] : value.items()) {
      // Keys are escaped too, because dump checks keys as well as string values.
      out[escape_invalid_utf8(key)] = escaped_copy(item);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json &item : value) {
      out.push_back(escaped_copy(item));
    }
    return out;
  }
  return value;
}

} // namespace

std::string page_dialog_stage_name(std::int32_t stage) {
  switch (static_cast<PageDialogStage>(stage)) {
  case PageDialogStage::None:
    return "None";
  case PageDialogStage::CreatePageWindowFailed:
    return "CreateSciterWindowFailed";
  case PageDialogStage::PageLoadFailed:
    return "SciterLoadHtmlFailed";
  case PageDialogStage::BridgeApiUnavailable:
    return "BridgeApiUnavailable";
  case PageDialogStage::PushModelFailed:
    return "PushModelFailed";
  }
  return "Unknown";
}

Rect place_page_dialog(int design_width, int design_height, int min_width, int min_height, int dpi,
                       const Rect &work, bool min_scales_with_dpi) {
  // A dpi of 0 or below is treated as 96.
  const int scale_dpi = dpi > 0 ? dpi : 96;
  const auto floor_px = [&](int value) {
    return min_scales_with_dpi ? std::max(1, scale_px(value, scale_dpi)) : value;
  };
  const int margin = std::max(1, scale_px(12, scale_dpi));
  const int work_width = std::max(1, work.right - work.left);
  const int work_height = std::max(1, work.bottom - work.top);
  // The scaled design width is cut to the work width less two margins and then raised to the
  // minimum. The minimum wins when the work area is too small, so the frame can end up wider than
  // the work area.
  const int width =
      std::max(floor_px(min_width),
               std::min(std::max(1, scale_px(design_width, scale_dpi)), work_width - 2 * margin));
  const int height =
      std::max(floor_px(min_height),
               std::min(std::max(1, scale_px(design_height, scale_dpi)), work_height - 2 * margin));
  // When the frame is nearly as wide as the work area or wider, half the spare space falls below
  // the margin or turns negative. The margin is used instead, so the frame starts one margin in
  // and may run past the right edge.
  const int x = work.left + std::max(margin, (work_width - width) / 2);
  const int y = work.top + std::max(margin, (work_height - height) / 2);
  return {x, y, x + width, y + height};
}

std::string page_model_text(const nlohmann::json &model, bool replace_invalid) {
  if (replace_invalid) {
    return model.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // With the default strict handler, dump throws type_error on invalid UTF-8.
  try {
    return model.dump();
  } catch (const nlohmann::json::type_error &) {
    // escaped_copy leaves only valid UTF-8 in strings and keys, so this dump does not throw.
    return escaped_copy(model).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

} // namespace pelmo
