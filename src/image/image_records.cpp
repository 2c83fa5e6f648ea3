/*
 * Sorts artwork paths into formats by extension, using the input format table, and derives the
 * path and name fields shared by every image description. Most extension tests go through
 * lower_extension and the table; is_codec_path cuts the extension itself. fill_image_paths
 * combines the normalized path, the final path component and a sanitized copy of that component.
 */
#include "image/image_records.h"

#include <algorithm>
#include <filesystem>

#include "foundation/source_identity.h"
#include "foundation/text.h"
#include "image/input_formats.h"

namespace pelmo {

// Example: "a/b.TIF" gives "tif"; "a/b." and "a/b" give an empty string. The dot is searched in
// the whole path, so "dir.v2/file" gives "v2/file", which matches no format.
std::string lower_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= path.size()) {
    return {};
  }
  return ascii_lower(std::string(path.substr(dot + 1)));
}

bool is_tiff_path(std::string_view path) {
  const InputFormat *format = input_format_of_path(path);
  return format != nullptr && format->decoder == InputDecoder::Tiff;
}

bool is_codec_path(std::string_view path) {
  // Paths under four characters are turned away first, so a bare "png" is not a codec path, while
  // a bare "jpeg" is one under the whole-path rule below.
  if (path.size() < 4) {
    return false;
  }
  // Without a dot the whole path is taken as the extension.
  const auto dot = path.rfind('.');
  const InputFormat *format = find_input_format(
      ascii_lower(std::string(dot == std::string_view::npos ? path : path.substr(dot + 1))));
  return format != nullptr && format->decoder == InputDecoder::Codec;
}

bool has_pdf_extension(std::string_view path) {
  const InputFormat *format = input_format_of_path(path);
  return format != nullptr && format->decoder == InputDecoder::Pdf;
}

std::string normalized_absolute_path(std::string_view path) { return normalize_source_path(path); }

// Takes the final path component; if building or converting the path throws, the text after the
// last slash or backslash is used instead.
std::string file_name_utf8(std::string_view path) {
  try {
    return std::filesystem::path{std::string(path)}.filename().string();
  } catch (...) {
    const auto sep = path.find_last_of("\\/");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
  }
}

// Works byte by byte, so bytes of 0x80 and above, and with them UTF-8 sequences, pass through
// unchanged. Separators, the listed reserved characters and control bytes become '_'. Example:
// "a:b?.png" gives "a_b_.png"; an empty name gives "image".
std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      c = '_';
      break;
    default:
      if (u < 0x20 || u == 0x7F) {
        c = '_';
      }
      break;
    }
  }
  if (out.empty()) {
    out = "image";
  }
  return out;
}

std::vector<ChannelInfo> rgb_channel_map(bool alpha) {
  std::vector<ChannelInfo> channels{{ChannelRole::None, "Red", 0},
                                    {ChannelRole::None, "Green", 1},
                                    {ChannelRole::None, "Blue", 2}};
  if (alpha) {
    channels.push_back({ChannelRole::Alpha, "Alpha", 3});
  }
  return channels;
}

bool has_channel_role(const std::vector<ChannelInfo> &channels, ChannelRole role) {
  return std::any_of(channels.begin(), channels.end(),
                     [role](const ChannelInfo &c) { return c.role == role; });
}

void fill_image_paths(ImageDescription &info, std::string_view path) {
  info.source_path = std::string(path);
  info.absolute_path = normalized_absolute_path(path);
  info.file_name = file_name_utf8(path);
  // safe_name is derived from file_name, so it has to be filled after it.
  info.safe_name = sanitize_file_name(info.file_name);
}

} // namespace pelmo
