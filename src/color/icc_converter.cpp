/*
 * Converts RGB or CMYK pixels to CMYK for one output profile, either colour-managed or by a fixed
 * formula. IccConverter is prepared by init_rgb_to_cmyk or init_cmyk_to_cmyk: each reads the input
 * profile into its own byte buffer and opens it from memory. open_transform then opens the output
 * profile the same way, requires it to be CMYK and builds the transform with the settings' intent
 * and black point compensation; transform() succeeds only after that. simple_rgb_to_cmyk needs no
 * profiles and reads a table filled once from simple_cmyk_formula.
 */
#include "color/icc_converter.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "foundation/checks.h"
#include "foundation/logger.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// Appends the reason only when there is one, joined by ": ", e.g. "Cannot open input CMYK profile:
// a.icc: profile file is empty".
std::string with_reason(std::string text, const std::string &reason) {
  if (!reason.empty()) {
    text += ": " + reason;
  }
  return text;
}

platform::IccProfile open_from_memory(const std::vector<std::uint8_t> &bytes) {
  return platform::IccProfile::from_memory(bytes.data(), bytes.size());
}

} // namespace

IccConverter::~IccConverter() { reset(); }

// Drops the transform and both profiles and empties the byte buffers, so transform() returns false
// until a new init succeeds.
void IccConverter::reset() {
  transform_ = {};
  input_profile_ = {};
  output_profile_ = {};
  input_bytes_.clear();
  output_bytes_.clear();
}

// Reads the output profile into output_bytes_ and opens it from memory; a file that reads but will
// not open gives the error without a reason.
bool IccConverter::open_output(const IccSettings &settings, platform::IccProfile &out,
                               std::string *error) {
  std::string reason;
  if (!read_icc_profile_file(settings.output_profile, output_bytes_, &reason)) {
    return set_error(
        error, with_reason("Cannot open output CMYK profile: " + settings.output_profile, reason));
  }
  out = open_from_memory(output_bytes_);
  if (!out) {
    return set_error(error, "Cannot open output CMYK profile: " + settings.output_profile);
  }
  return true;
}

bool IccConverter::open_transform(platform::IccProfile input, platform::IccPixels input_pixels,
                                  std::uint8_t input_kind, const IccSettings &settings,
                                  std::string *error) {
  platform::IccProfile output;
  if (!open_output(settings, output, error)) {
    return false;
  }
  // Any earlier transform is dropped here, so a failure below leaves the converter without one.
  reset();
  if (!output.is_cmyk()) {
    return set_error(error, "Output profile is not CMYK");
  }
  // The intent is passed on as a number, and the profiles move into the converter only after the
  // transform exists.
  platform::IccTransform transform = platform::IccTransform::create(
      input, input_pixels, output, static_cast<std::uint32_t>(settings.intent), settings.use_bpc);
  if (!transform) {
    return set_error(error, "cmsCreateTransform failed");
  }
  input_profile_ = std::move(input);
  output_profile_ = std::move(output);
  transform_ = std::move(transform);
  // input_kind_ records the path taken: 1 for CMYK input, 0 for RGB input.
  input_kind_ = input_kind;
  return true;
}

bool IccConverter::init_cmyk_to_cmyk(const IccSettings &settings, std::string *error) {
  const std::string &input_path = settings.input_cmyk_profile;
  if (input_path.empty()) {
    return set_error(error, "Input CMYK profile not specified");
  }
  std::string reason;
  if (!read_icc_profile_file(input_path, input_bytes_, &reason)) {
    return set_error(error, with_reason("Cannot open input CMYK profile: " + input_path, reason));
  }
  platform::IccProfile input = open_from_memory(input_bytes_);
  if (!input) {
    return set_error(error, "Cannot open input CMYK profile: " + input_path);
  }
  // A readable profile of another colour space is refused before any transform is built.
  if (!input.is_cmyk()) {
    return set_error(error, "Input profile is not CMYK: " + input_path);
  }
  if (!open_transform(std::move(input), platform::IccPixels::Cmyk8, 1, settings, error)) {
    return false;
  }
  Logger::instance().log(LogLevel::Info, "IccConverter: CMYK->CMYK [", input_path, " -> ",
                         settings.output_profile, "]");
  return true;
}

bool IccConverter::init_rgb_to_cmyk(const IccSettings &settings, std::string *error) {
  const std::string &input_path = settings.input_rgb_profile;
  platform::IccProfile input;
  if (!input_path.empty()) {
    std::string reason;
    if (!read_icc_profile_file(input_path, input_bytes_, &reason)) {
      return set_error(error, with_reason("Cannot open input RGB profile: " + input_path, reason));
    }
    input = open_from_memory(input_bytes_);
  } else {
    // An empty path selects the built-in sRGB profile, and input_bytes_ then holds no file.
    input_bytes_.clear();
    input = platform::IccProfile::srgb();
  }
  if (!input) {
    return set_error(error, "Cannot open input RGB profile: " + input_path);
  }
  if (!open_transform(std::move(input), platform::IccPixels::Rgb8, 0, settings, error)) {
    return false;
  }
  Logger::instance().log(LogLevel::Info, "IccConverter: RGB->CMYK [",
                         input_path.empty() ? std::string("sRGB") : input_path, " -> ",
                         settings.output_profile, "]");
  return true;
}

bool IccConverter::transform(const std::uint8_t *in, std::uint8_t *out, std::size_t pixel_count) {
  // Refuses before any init, after a failed one, and for zero pixels; in and out must hold
  // pixel_count pixels in the formats the transform was built for.
  if (!transform_ || pixel_count == 0) {
    return false;
  }
  transform_.apply(in, out, pixel_count);
  return true;
}

bool read_icc_profile_file(const std::string &path, std::vector<std::uint8_t> &out,
                           std::string *error) {
  out.clear();
  if (path.empty()) {
    return set_error(error, "path is empty");
  }
  try {
    const fs::path native = path_from_utf8(path);
    std::error_code ec;
    if (!fs::is_regular_file(native, ec)) {
      return set_error(error, "file does not exist or is not a regular file");
    }
    const std::uintmax_t size = fs::file_size(native, ec);
    if (ec) {
      return set_error(error, "cannot determine file size: " + ec.message());
    }
    // Unlike read_profile_bytes, an empty file is an error here.
    if (size == 0) {
      return set_error(error, "profile file is empty");
    }
    if (size > kMaxIccProfileBytes) {
      return set_error(error, "profile file exceeds size cap (" + std::to_string(size) +
                                  " bytes > " + std::to_string(kMaxIccProfileBytes) + ")");
    }
    std::ifstream stream(native, std::ios::binary);
    if (!stream.is_open()) {
      return set_error(error, "cannot open file");
    }
    out.resize(static_cast<std::size_t>(size));
    stream.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(size));
    // Fails only when the read stopped early and fewer than size bytes arrived.
    if (!stream && static_cast<std::uintmax_t>(stream.gcount()) < size) {
      out.clear();
      return set_error(error, "cannot read complete profile file");
    }
    return true;
  } catch (const std::invalid_argument &) {
    out.clear();
    return set_error(error, "file does not exist or is not a regular file");
  }
}

namespace {

// The conversion formula for one pixel; only used to fill the table below.
void simple_cmyk_formula(std::uint8_t rb, std::uint8_t gb, std::uint8_t bb, std::uint8_t *cmyk) {
  const auto to_byte = [](float v) { return static_cast<std::uint8_t>(v * 255.0F + 0.5F); };
  const float r = static_cast<float>(rb) / 255.0F;
  const float g = static_cast<float>(gb) / 255.0F;
  const float b = static_cast<float>(bb) / 255.0F;
  // K = 1 − max, and each ink is (max − component) / max: RGB 255, 128, 0 gives C 0, M 127, Y 255,
  // K 0, while pure black gives only K 255.
  const float k = 1.0F - std::max(r, std::max(g, b));
  float c = 0.0F;
  float m = 0.0F;
  float y = 0.0F;
  if (k < 1.0F) {
    const float scale = 1.0F / (1.0F - k);
    c = (1.0F - r - k) * scale;
    m = (1.0F - g - k) * scale;
    y = (1.0F - b - k) * scale;
  }
  cmyk[0] = to_byte(c);
  cmyk[1] = to_byte(m);
  cmyk[2] = to_byte(y);
  cmyk[3] = to_byte(k);
}

// Each of C, M, Y depends only on its own component and the largest one, K only on the largest:
// ink[max][v] and black[max] hold the formula's bytes, so a lookup gives the same result.
struct SimpleCmykTable {
  std::array<std::uint8_t, 256 * 256> ink{};
  std::array<std::uint8_t, 256> black{};
  SimpleCmykTable() {
    // Only v ≤ top is filled because no component exceeds the largest; the rest stays zero and is
    // never read. black[top] comes from the last pass, where v = top.
    for (unsigned top = 0; top < 256; ++top) {
      const auto t = static_cast<std::uint8_t>(top);
      std::uint8_t px[4];
      for (unsigned v = 0; v <= top; ++v) {
        simple_cmyk_formula(static_cast<std::uint8_t>(v), t, t, px);
        ink[top * 256 + v] = px[0];
      }
      black[top] = px[3];
    }
  }
};

const SimpleCmykTable &simple_cmyk_table() {
  // Built on first use; a function-local static is initialised only once, even with concurrent
  // callers.
  static const SimpleCmykTable table;
  return table;
}

} // namespace

SimpleCmykLookup simple_cmyk_lookup() {
  const SimpleCmykTable &t = simple_cmyk_table();
  // The pointers refer to the static table and stay valid for the whole run.
  return {t.ink.data(), t.black.data()};
}

void simple_rgb_to_cmyk(const std::uint8_t *rgb, std::uint8_t *cmyk, std::size_t pixel_count) {
  const SimpleCmykTable &t = simple_cmyk_table();
  const std::uint8_t *__restrict ink = t.ink.data();
  const std::uint8_t *__restrict black = t.black.data();
  const std::uint8_t *__restrict in = rgb;
  std::uint8_t *__restrict out = cmyk;
  // Three bytes in, four bytes out per pixel; the row for the pixel's largest component maps each
  // component to its ink.
  for (std::size_t i = 0; i < pixel_count; ++i, in += 3, out += 4) {
    const unsigned r = in[0];
    const unsigned g = in[1];
    const unsigned b = in[2];
    const unsigned top = std::max(r, std::max(g, b));
    const std::uint8_t *row = ink + top * 256;
    out[0] = row[r];
    out[1] = row[g];
    out[2] = row[b];
    out[3] = black[top];
  }
}

} // namespace pelmo
