/*
 * Reads 8-bit, interleaved TIFF images through the libtiff handle in file_ into rows of
 * interleaved samples, one byte per sample. open must come first (read_meta throws logic_error
 * otherwise); read_meta validates the tags, normalises the resolution to DPI and builds the
 * channel role list with classify_tiff_channels, caching the tags in tags_. read_rows and read_all
 * call read_meta and then read_rows_with, which sends the request to the strip or tile reader,
 * undoes associated alpha and inverts min-is-white gray. Every format or size failure throws
 * runtime_error prefixed "TiffReader: ". describe_tiff_image and expand_gray_pixels present the
 * result to callers, with gray shown as RGB or RGBA.
 */
#include "image/tiff_reader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "foundation/checks.h"
#include "foundation/logger.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

// read_meta refuses more samples per pixel than this; it also keeps every channel index within the
// uint8_t that channel() stores it in.
constexpr std::uint16_t kMaxSamples = 64;
// Tag values of the TIFF format.
constexpr std::uint16_t kPlanarContig = 1;
constexpr std::uint16_t kPlanarSeparate = 2;
constexpr std::uint16_t kSampleUint = 1;
constexpr std::uint16_t kSampleVoid = 4;
constexpr std::uint16_t kPhotometricMinIsWhite = 0;
constexpr std::uint16_t kPhotometricMinIsBlack = 1;
constexpr std::uint16_t kPhotometricRgb = 2;
constexpr std::uint16_t kPhotometricSeparated = 5;
// Tiles up to this side are accepted whatever the image size (small images in big tiles).
constexpr std::uint64_t kMaxPaddingTile = 1024;
// The InkNames scan stops after min(samples per pixel, NumberOfInks) times this many bytes: for 6
// inks, 1536 bytes.
constexpr std::uint64_t kInkNameScanPerInk = 256;

// Every validation and size failure in this file leaves through here.
[[noreturn]] void fail(const std::string &text) { throw std::runtime_error("TiffReader: " + text); }

// An empty result from checked_mul is reported as a size overflow rather than a wrapped value.
std::uint64_t mul_guarded(std::uint64_t a, std::uint64_t b, std::string_view label) {
  const auto product = checked_mul(a, b);
  if (!product) {
    fail("size overflow computing " + std::string(label));
  }
  return *product;
}

// The test is written as b > max - a so that it detects the overflow before the addition could
// wrap.
std::uint64_t add_guarded(std::uint64_t a, std::uint64_t b, std::string_view label) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) {
    fail("size overflow computing " + std::string(label));
  }
  return a + b;
}

// This only matters where size_t is narrower than 64 bits; there a size that fits in uint64 but
// not in size_t is refused.
std::size_t to_size(std::uint64_t value, std::string_view label) {
  if (value > std::numeric_limits<std::size_t>::max()) {
    fail("size overflow computing " + std::string(label));
  }
  return static_cast<std::size_t>(value);
}

// The row buffer is committed band by band, after the strip or tile that fills the band has
// decoded: a file that declares a huge size but holds no data for it fails before its buffer
// is reserved or touched. The first band reserves the whole buffer, so it never moves.
void grow_rows(std::vector<std::uint8_t> &out, std::uint64_t bytes, std::size_t total) {
  // Only the first call reserves, and it reserves the whole request; later resizes stay inside
  // that capacity, so out.data() keeps the same address while bands are appended.
  if (out.capacity() < total) {
    out.reserve(total);
  }
  // Resize zero-fills the new band, which the caller then overwrites row by row.
  out.resize(static_cast<std::size_t>(bytes));
}

// Used only for the metadata log line.
const char *unit_word(std::uint16_t unit) {
  switch (unit) {
  case 1:
    return "none";
  case 2:
    return "inch";
  case 3:
    return "centimeter";
  default:
    return "unknown";
  }
}

// Zero, negative and NaN resolutions all give 0, meaning unknown (the !(value > 0) form also
// catches NaN). Unit 3 converts pixels per centimetre to DPI, e.g. 118.11 becomes 300; unit 1 and
// unknown units pass the value through unchanged, as if it were per inch.
float axis_dpi(float value, std::uint16_t unit) {
  if (!(value > 0.0F)) {
    return 0.0F;
  }
  return unit == 3 ? static_cast<float>(static_cast<double>(value) * 2.54) : value;
}

// The index is narrowed to uint8_t; read_meta's cap of 64 samples keeps it in range.
ChannelInfo channel(ChannelRole role, std::string name, unsigned index) {
  return ChannelInfo{role, std::move(name), static_cast<std::uint8_t>(index)};
}

// An ExtraSamples list shorter than the number of extra channels reads as type 0 (unspecified) for
// the missing entries.
std::uint16_t extra_type(const std::vector<std::uint16_t> &types, unsigned k) {
  return k < types.size() ? types[k] : 0;
}

// ExtraSamples value for premultiplied (associated) alpha; the value 2 used in
// classify_tiff_channels is unassociated alpha.
constexpr std::uint16_t kExtraAssociatedAlpha = 1;

// The alpha channel's index when the file stores its colours premultiplied by it (associated
// alpha), and the number of colour samples before the extra ones.
struct AssociatedAlpha {
  // A sample position within one pixel, not a byte offset into a row.
  std::size_t alpha = 0;
  std::size_t colours = 0;
};

// Gray has 1 colour sample, RGB 3, and anything else 4 (CMYK); gray is tested first because
// read_meta also sets is_rgb for gray. The first Alpha channel lying past the colours whose
// ExtraSamples entry (index minus colours) is 1 is chosen. For example, RGBA with ExtraSamples {1}
// gives {3, 3}, while an inferred alpha (type 0) gives nothing.
std::optional<AssociatedAlpha> associated_alpha(const TiffMeta &meta, const TiffTags &tags) {
  const std::size_t colours = meta.is_gray ? 1 : (meta.is_rgb ? 3 : 4);
  for (const ChannelInfo &c : meta.channels) {
    if (c.role == ChannelRole::Alpha && c.index >= colours && c.index < meta.samples_per_pixel &&
        extra_type(tags.extra_samples, static_cast<unsigned>(c.index - colours)) ==
            kExtraAssociatedAlpha) {
      return AssociatedAlpha{c.index, colours};
    }
  }
  return std::nullopt;
}

// Divides the colour samples by their alpha, rounding to nearest; a pixel of alpha 0 is left
// as stored (its colour is never seen).
void unpremultiply(std::span<std::uint8_t> samples, std::size_t step, AssociatedAlpha layout) {
  // The loop steps one whole pixel at a time; trailing bytes shorter than a pixel are left alone.
  for (std::size_t i = 0; i + step <= samples.size(); i += step) {
    const unsigned alpha = samples[i + layout.alpha];
    // At alpha 255 the division would return the stored value unchanged, so those pixels are
    // skipped.
    if (alpha == 0 || alpha == 255) {
      continue;
    }
    for (std::size_t c = 0; c < layout.colours; ++c) {
      // Adding alpha/2 rounds to nearest: value 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
      // stored colour larger than its alpha would exceed 255, hence the clamp.
      const unsigned value = (samples[i + c] * 255U + alpha / 2) / alpha;
      samples[i + c] = static_cast<std::uint8_t>(std::min(value, 255U));
    }
  }
}

} // namespace

// The resolution falls back to 300 DPI, and y to x, for metadata that was not normalised by
// read_meta. CMYK is reported only for non-RGB data that has a Cyan role.
void describe_tiff_image(const TiffMeta &meta, ImageInfo &info) {
  info.kind = ImageKind::Tiff;
  info.width = meta.width;
  info.height = meta.height;
  info.dpi_x = meta.dpi_x > 0.0F ? meta.dpi_x : 300.0F;
  info.dpi_y = meta.dpi_y > 0.0F ? meta.dpi_y : info.dpi_x;
  info.is_rgb = meta.is_rgb ? 1 : 0;
  info.is_gray = meta.is_gray ? 1 : 0;
  info.is_cmyk = (!meta.is_rgb && has_channel_role(meta.channels, ChannelRole::Cyan)) ? 1 : 0;
  info.has_alpha = has_channel_role(meta.channels, ChannelRole::Alpha) ? 1 : 0;
  if (meta.is_gray) {
    // Gray is announced as 3 or 4 channel RGB(A), matching what expand_gray_pixels writes for it.
    info.channel_count = static_cast<std::uint16_t>(info.has_alpha != 0 ? 4 : 3);
    info.channels = rgb_channel_map(info.has_alpha != 0);
  } else {
    info.channel_count = meta.samples_per_pixel;
    info.channels = meta.channels;
  }
}

// raw holds samples_per_pixel samples per pixel with the gray value in sample 0; out receives
// pixel_count times out_channels bytes. Any out_channels other than 3 is written as 4. Spot
// samples are dropped, and only the first Alpha channel inside the pixel is used.
void expand_gray_pixels(const TiffMeta &meta, const std::uint8_t *raw, std::size_t pixel_count,
                        std::size_t out_channels, std::uint8_t *out) {
  const std::size_t spp = meta.samples_per_pixel;
  const ChannelInfo *alpha = nullptr;
  for (const ChannelInfo &c : meta.channels) {
    if (c.role == ChannelRole::Alpha && c.index < spp) {
      alpha = &c;
      break;
    }
  }
  // Three-channel output discards alpha even when the file has one.
  if (out_channels == 3) {
    for (std::size_t i = 0; i < pixel_count; ++i, raw += spp, out += 3) {
      out[0] = out[1] = out[2] = raw[0];
    }
    return;
  }
  // Without an alpha channel, four-channel output is fully opaque.
  if (alpha == nullptr) {
    for (std::size_t i = 0; i < pixel_count; ++i, raw += spp, out += 4) {
      out[0] = out[1] = out[2] = raw[0];
      out[3] = 255;
    }
    return;
  }
  const std::size_t a = alpha->index;
  for (std::size_t i = 0; i < pixel_count; ++i, raw += spp, out += 4) {
    out[0] = out[1] = out[2] = raw[0];
    out[3] = raw[a];
  }
}

TiffReader::~TiffReader() { close(); }

// Closing first drops the strip cache, so a strip number cached from the previous file is never
// served from the new one. libtiff errors and warnings go to the logger at Error and Warn level.
void TiffReader::open(const std::string &path) {
  close();
  path_ = path;
  const bool opened = file_.open(path, [](bool is_error, const std::string &text) {
    Logger::instance().log(is_error ? LogLevel::Error : LogLevel::Warn, "libtiff: ", text);
  });
  if (!opened) {
    throw std::runtime_error("TiffReader: cannot open '" + path + "'");
  }
}

// The strip cache is keyed only by strip number, so it must be emptied together with the file.
void TiffReader::close() {
  file_.close();
  strip_cache_ = {};
  strips_decoded_ = 0;
}

// tags_ is refreshed on every call, and read_rows_with depends on it for the tiled flag, the strip
// and tile sizes and ExtraSamples, so read_meta must run for the current file before that method.
// The checks run in order and the first one that fails throws.
TiffMeta TiffReader::read_meta() {
  if (!file_.is_open()) {
    throw std::logic_error("TiffReader::read_meta called before open()");
  }
  tags_ = file_.tags();
  const TiffTags &tags = tags_;
  TiffMeta meta;
  const std::uint32_t width = tags.width;
  const std::uint32_t height = tags.height;
  const std::uint16_t spp = tags.samples_per_pixel;
  const std::uint16_t bps = tags.bits_per_sample;
  const std::uint16_t planar = tags.planar_config;
  const std::uint16_t sample_format = tags.sample_format;
  meta.width = width;
  meta.height = height;
  meta.samples_per_pixel = spp;
  meta.bits_per_sample = bps;

  if (width == 0 || height == 0) {
    fail("invalid TIFF image size (width/height is zero)");
  }
  if (spp == 0) {
    fail("invalid TIFF samples-per-pixel=0");
  }
  if (spp > kMaxSamples) {
    fail("unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
         ". Maximum supported channel count is " + std::to_string(kMaxSamples) + ".");
  }
  // Every byte count here (width times samples per pixel) relies on exactly one byte per sample.
  if (bps != 8) {
    fail("unsupported TIFF bits-per-sample=" + std::to_string(bps) +
         ". Only 8-bit TIFF is supported.");
  }
  // Only contiguous data is accepted, so each pixel's samples sit next to each other within a
  // strip or tile.
  if (planar != kPlanarContig) {
    fail("unsupported TIFF planar configuration (" +
         (planar == kPlanarSeparate ? std::string("PLANARCONFIG_SEPARATE")
                                    : std::to_string(planar)) +
         "). Only interleaved PLANARCONFIG_CONTIG is supported.");
  }
  // Sample format 4 (void) is read as unsigned bytes too.
  if (sample_format != kSampleUint && sample_format != kSampleVoid) {
    fail("unsupported TIFF sample format=" + std::to_string(sample_format) +
         ". Only unsigned integer 8-bit samples are supported.");
  }

  // Missing resolution tags read as 0 (unknown); a missing unit reads as 1, which axis_dpi treats
  // like inches.
  const float x_res = tags.x_resolution.value_or(0.0F);
  const float y_res = tags.y_resolution.value_or(0.0F);
  const std::uint16_t unit = tags.resolution_unit.value_or(1);
  meta.x_resolution = x_res;
  meta.y_resolution = y_res;
  meta.resolution_unit = unit;
  float dpi_x = axis_dpi(x_res, unit);
  float dpi_y = axis_dpi(y_res, unit);
  // One known axis is copied to the other, e.g. x 72 with no y gives 72x72; when neither is known
  // both become 300.
  if (dpi_x > 0.0F && !(dpi_y > 0.0F)) {
    dpi_y = dpi_x;
  } else if (dpi_y > 0.0F && !(dpi_x > 0.0F)) {
    dpi_x = dpi_y;
  } else if (!(dpi_x > 0.0F) && !(dpi_y > 0.0F)) {
    dpi_x = dpi_y = 300.0F;
  }
  meta.dpi_x = dpi_x;
  meta.dpi_y = dpi_y;
  meta.is_bigtiff = tags.is_bigtiff;

  // An absent photometric tag is taken as 0, so the image reads as min-is-white gray.
  const std::uint16_t photometric = tags.photometric.value_or(0);
  switch (photometric) {
  case kPhotometricSeparated:
    meta.is_rgb = false;
    if (spp < 4) {
      fail("unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
           ". Expected at least 4 channels (CMYK).");
    }
    break;
  case kPhotometricRgb:
    meta.is_rgb = true;
    if (spp < 3) {
      fail("unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
           ". Expected at least 3 channels (RGB).");
    }
    break;
  case kPhotometricMinIsWhite:
  case kPhotometricMinIsBlack:
    // Gray also sets is_rgb, so code that tells gray from RGB must test is_gray first.
    meta.is_rgb = true;
    meta.is_gray = true;
    meta.min_is_white = photometric == kPhotometricMinIsWhite;
    break;
  default:
    fail("unsupported TIFF photometric=" + std::to_string(photometric));
  }

  // The checks above guarantee at least 4 samples for separated data and 3 for RGB before channels
  // are classified.
  meta.channels = classify_tiff_channels(tags, photometric);

  auto &log = Logger::instance();
  log.log(LogLevel::Info, "TIFF meta: ", meta.width, "x", meta.height, " spp=", spp, " bps=", bps,
          " res_raw=", x_res, "x", y_res, " unit=", unit_word(unit), " dpi_norm=", meta.dpi_x, "x",
          meta.dpi_y, meta.is_gray ? (meta.min_is_white ? " [Gray/min-white]" : " [Gray]") : "",
          meta.is_bigtiff ? " [BigTIFF]" : " [TIFF]");
  for (const ChannelInfo &c : meta.channels) {
    log.log(LogLevel::Debug, "  channel[", static_cast<unsigned>(c.index), "] '", c.name,
            "' role=", static_cast<unsigned>(c.role));
  }
  return meta;
}

// Returns one entry per sample, each index used once, with at most one Alpha. In gray and RGB, the
// first ExtraSamples entry of type 1 or 2 becomes alpha; in RGB the first unspecified entry
// becomes White and a second one becomes inferred alpha; all other samples become Spot.
std::vector<ChannelInfo> classify_tiff_channels(const TiffTags &tags, std::uint16_t photometric) {
  auto &log = Logger::instance();
  std::vector<ChannelInfo> out;
  const unsigned spp = tags.samples_per_pixel;
  const std::size_t extra_count = tags.extra_samples.size();

  if (photometric == kPhotometricMinIsWhite || photometric == kPhotometricMinIsBlack) {
    out.push_back(channel(ChannelRole::None,
                          photometric == kPhotometricMinIsWhite ? "Gray(min-is-white)" : "Gray",
                          0));
    // The spp >= 2 guard keeps spp - 2 from wrapping for single-sample gray. With spp 2 and no
    // ExtraSamples, sample 1 becomes Alpha(inferred).
    for (unsigned k = 0; spp >= 2 && k <= spp - 2; ++k) {
      const unsigned type = extra_type(tags.extra_samples, k);
      const bool alpha = has_channel_role(out, ChannelRole::Alpha);
      if ((type == 1 || type == 2) && !alpha) {
        out.push_back(
            channel(ChannelRole::Alpha, type == 1 ? "Alpha(assoc)" : "Alpha(unassoc)", k + 1));
        log.log(LogLevel::Info, "Grayscale ExtraSample[", k, "] -> Alpha (type=", type, ")");
      } else if (type == 0 && !alpha) {
        out.push_back(channel(ChannelRole::Alpha, "Alpha(inferred)", k + 1));
        log.log(LogLevel::Info, "Grayscale ExtraSample[", k, "] -> Alpha (inferred)");
      } else {
        out.push_back(channel(ChannelRole::Spot, "Spot_" + std::to_string(k), k + 1));
        log.log(LogLevel::Warn, "Grayscale ExtraSample[", k, "] -> Spot (ignored)");
      }
    }
    return out;
  }

  if (photometric == kPhotometricRgb) {
    out.push_back(channel(ChannelRole::None, "Red", 0));
    out.push_back(channel(ChannelRole::None, "Green", 1));
    out.push_back(channel(ChannelRole::None, "Blue", 2));
    // RGB with spp 5 and ExtraSamples {2, 0} gives Alpha(unassoc) at 3 and White at 4.
    for (unsigned k = 0; spp >= 4 && k <= spp - 4; ++k) {
      const unsigned type = extra_type(tags.extra_samples, k);
      const bool alpha = has_channel_role(out, ChannelRole::Alpha);
      const bool white = has_channel_role(out, ChannelRole::White);
      if ((type == 1 || type == 2) && !alpha) {
        out.push_back(
            channel(ChannelRole::Alpha, type == 1 ? "Alpha(assoc)" : "Alpha(unassoc)", k + 3));
        log.log(LogLevel::Info, "RGB ExtraSample[", k, "] -> Alpha (type=", type, ")");
      } else if (type == 0 && !white) {
        out.push_back(channel(ChannelRole::White, "White", k + 3));
        log.log(LogLevel::Info, "RGB ExtraSample[", k, "] -> White (unspecified)");
      } else if (type == 0 && !alpha) {
        out.push_back(channel(ChannelRole::Alpha, "Alpha(inferred)", k + 3));
        log.log(LogLevel::Info, "RGB ExtraSample[", k, "] -> Alpha (inferred)");
      } else {
        out.push_back(channel(ChannelRole::Spot, "Spot_" + std::to_string(k), k + 3));
        log.log(LogLevel::Warn, "RGB ExtraSample[", k, "] -> Spot (ignored)");
      }
    }
    return out;
  }

  // Separated (CMYK) with optional extra inks.
  out.push_back(channel(ChannelRole::Cyan, "Cyan", 0));
  out.push_back(channel(ChannelRole::Magenta, "Magenta", 1));
  out.push_back(channel(ChannelRole::Yellow, "Yellow", 2));
  out.push_back(channel(ChannelRole::Black, "Black", 3));
  // Plain CMYK needs neither ink names nor ExtraSamples.
  if (spp == 4) {
    return out;
  }

  std::vector<std::string> ink_names;
  const std::uint16_t number_of_inks = tags.number_of_inks;
  // InkNames is a list of NUL-terminated names; only the first n are collected.
  if (number_of_inks != 0 && tags.ink_names) {
    const std::string &ink_text = *tags.ink_names;
    const unsigned n = std::min<unsigned>(spp, number_of_inks);
    const std::uint64_t bound = mul_guarded(n, kInkNameScanPerInk, "TIFF InkNames scan bound");
    std::uint64_t pos = 0;
    std::string current;
    bool cut = false;
    while (ink_names.size() < n) {
      // The scan stops at the byte bound or at the end of the text; a trailing name without its
      // NUL is not kept.
      if (pos >= bound || pos >= ink_text.size()) {
        cut = true;
        break;
      }
      const char c = ink_text[pos++];
      if (c == '\0') {
        ink_names.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    if (cut) {
      log.log(LogLevel::Warn, "TiffReader: TIFF InkNames is not NUL-terminated within ", bound,
              " bytes; ignoring remaining names");
    }
    if (number_of_inks > spp) {
      log.log(LogLevel::Warn, "TiffReader: TIFF NumberOfInks=", number_of_inks,
              " exceeds samples-per-pixel=", spp, "; ignoring extra ink names");
    }
  }

  // The first four names only rename the CMYK channels; their roles stay the same.
  for (std::size_t i = 0; i < ink_names.size() && i < 4; ++i) {
    out[i].name = ink_names[i];
  }
  // The name at index 4 always becomes White whatever it says (the text match only picks the log
  // line); later names become Spot.
  for (std::size_t i = 4; i < ink_names.size() && i < spp; ++i) {
    const std::string &name = ink_names[i];
    if (i == 4) {
      const std::string lower = ascii_lower(name);
      out.push_back(channel(ChannelRole::White, name, static_cast<unsigned>(i)));
      if (lower.find("white") != std::string::npos || lower.find("     ") != std::string::npos ||
          lower.find("wht") != std::string::npos) {
        log.log(LogLevel::Info, "Spot channel '", name, "' -> White");
      } else {
        log.log(LogLevel::Info, "Spot channel '", name, "' (first spot) -> White");
      }
    } else {
      out.push_back(channel(ChannelRole::Spot, name, static_cast<unsigned>(i)));
      log.log(LogLevel::Warn, "Spot channel '", name, "' at index ", i,
              " ignored (only first spot used)");
    }
  }

  // A linear search, over at most 64 entries.
  auto has_index = [&out](unsigned index) {
    return std::any_of(out.begin(), out.end(),
                       [index](const ChannelInfo &c) { return c.index == index; });
  };

  // Without ExtraSamples, any index from 4 to spp - 1 that InkNames did not name becomes Spot.
  if (extra_count == 0) {
    if (!ink_names.empty()) {
      for (unsigned index = 4; index < spp; ++index) {
        if (!has_index(index)) {
          out.push_back(channel(ChannelRole::Spot, "Spot_" + std::to_string(index - 4), index));
          log.log(LogLevel::Warn, "Extra channel ", index - 4,
                  " missing InkNames entry; treating as Spot (ignored)");
        }
      }
    } else {
      log.log(LogLevel::Warn, "No InkNames / ExtraSamples tags. Treating ", spp - 4,
              " extra channel(s) as spot.");
      // j + 5 <= spp limits j to spp - 5, giving Spot at indices 4 to spp - 1: spp 6 gives Spot_0
      // at 4 and Spot_1 at 5.
      for (unsigned j = 0; j + 5 <= spp; ++j) {
        out.push_back(channel(ChannelRole::Spot, "Spot_" + std::to_string(j), j + 4));
        log.log(LogLevel::Warn, "Extra channel ", j,
                " has no InkNames/ExtraSamples signal; treating as Spot (ignored)");
      }
    }
    return out;
  }

  // White may already be set by an ink name at index 4; in that case the first unspecified
  // ExtraSample becomes inferred alpha instead.
  bool white = has_channel_role(out, ChannelRole::White);
  bool alpha = has_channel_role(out, ChannelRole::Alpha);
  // Here ExtraSamples entry k describes sample k + 4, the first sample after the four inks.
  for (unsigned k = 0; k < extra_count; ++k) {
    if (k + 4 >= spp) {
      log.log(LogLevel::Warn, "TiffReader: ignoring ExtraSamples entry ", k,
              " beyond samples-per-pixel=", spp);
      break;
    }
    // A sample already named through InkNames keeps that role; its ExtraSamples type is ignored.
    if (has_index(k + 4)) {
      continue;
    }
    const unsigned type = extra_type(tags.extra_samples, k);
    if ((type == 1 || type == 2) && !alpha) {
      out.push_back(
          channel(ChannelRole::Alpha, type == 1 ? "Alpha(assoc)" : "Alpha(unassoc)", k + 4));
      alpha = true;
      log.log(LogLevel::Info, "ExtraSample[", k, "] -> Alpha (type=", type, ")");
    } else if (type == 0 && !white) {
      out.push_back(channel(ChannelRole::White, "White", k + 4));
      white = true;
      log.log(LogLevel::Info, "ExtraSample[", k, "] -> White (unspecified)");
    } else if (type == 0 && !alpha) {
      out.push_back(channel(ChannelRole::Alpha, "Alpha(inferred)", k + 4));
      alpha = true;
      log.log(LogLevel::Info, "ExtraSample[", k, "] -> Alpha (inferred)");
    } else {
      out.push_back(channel(ChannelRole::Spot, "Spot_" + std::to_string(k), k + 4));
      log.log(LogLevel::Warn, "ExtraSample[", k, "] -> Spot (ignored)");
    }
  }
  // Samples still without an entry (ExtraSamples shorter than the extra channels) are filled in as
  // Spot.
  for (unsigned index = 4; index < spp; ++index) {
    if (!has_index(index)) {
      out.push_back(channel(ChannelRole::Spot, "Spot_" + std::to_string(index - 4), index));
      log.log(LogLevel::Warn, "Extra channel ", index - 4,
              " has no name/type; treating as Spot (ignored)");
    }
  }
  return out;
}

// The metadata is re-read and revalidated on every call, which also refreshes tags_ before
// decoding.
std::vector<std::uint8_t> TiffReader::read_rows(std::uint32_t first_row, std::uint32_t row_count) {
  const TiffMeta meta = read_meta();
  return read_rows_with(meta, first_row, row_count);
}

std::vector<std::uint8_t> TiffReader::read_all() {
  const TiffMeta meta = read_meta();
  return read_rows_with(meta, 0, meta.height);
}

// Returns row_count rows of width times samples-per-pixel bytes each, starting at first_row. With
// height 100, first_row 90 allows up to 10 rows and 11 fails; the bound uses subtraction so
// first_row + row_count cannot overflow 32 bits.
std::vector<std::uint8_t> TiffReader::read_rows_with(const TiffMeta &meta, std::uint32_t first_row,
                                                     std::uint32_t row_count) {
  if (row_count == 0) {
    return {};
  }
  if (first_row >= meta.height || row_count > meta.height - first_row) {
    fail("row-range request is out of bounds");
  }
  // total is computed up front but only reserved once the first band decodes (see grow_rows).
  const std::uint64_t row_bytes = mul_guarded(meta.width, meta.samples_per_pixel, "TIFF row bytes");
  const std::uint64_t buffer_bytes = mul_guarded(row_count, row_bytes, "TIFF row buffer size");
  const std::size_t total = to_size(buffer_bytes, "TIFF row buffer size");
  std::vector<std::uint8_t> out;
  if (tags_.tiled) {
    read_tiled(meta, first_row, row_count, total, out);
  } else {
    read_stripped(meta, first_row, row_count, total, out);
  }
  // The system works on unassociated alpha; a premultiplied file is turned back before the
  // gray inversion, which applies to the stored sample.
  if (const auto assoc = associated_alpha(meta, tags_)) {
    unpremultiply(out, meta.samples_per_pixel, *assoc);
  }
  // Only sample 0 of each pixel, the gray value, is inverted: stored 0 becomes 255. Alpha and spot
  // samples keep their values.
  if (meta.is_gray && meta.min_is_white) {
    const std::uint64_t pixels =
        mul_guarded(meta.width, row_count, "TIFF grayscale row pixel count");
    const std::uint64_t bytes =
        mul_guarded(pixels, meta.samples_per_pixel, "TIFF grayscale row byte count");
    if (out.size() < bytes) {
      fail("grayscale row buffer is shorter than expected");
    }
    const std::size_t step = meta.samples_per_pixel;
    for (std::size_t i = 0; i < static_cast<std::size_t>(bytes); i += step) {
      out[i] = static_cast<std::uint8_t>(255 - out[i]);
    }
  }
  return out;
}

void TiffReader::read_stripped(const TiffMeta &meta, std::uint32_t first_row,
                               std::uint32_t row_count, std::size_t total,
                               std::vector<std::uint8_t> &out) {
  Logger::instance().log(LogLevel::Debug, "TiffReader: partial stripped read y=", first_row,
                         " rows=", row_count);
  const std::int64_t strip_size = tags_.strip_size;
  if (strip_size <= 0) {
    fail("invalid strip size reported by libtiff");
  }
  // libtiff reports its own default (the whole image) when the tag is absent.
  const std::uint64_t rps = tags_.rows_per_strip == 0 ? 1 : tags_.rows_per_strip;
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(meta.width) * meta.samples_per_pixel;
  const std::uint64_t end = static_cast<std::uint64_t>(first_row) + row_count;
  // With 16 rows per strip, first_row 20 and 30 rows, end is 50 and strips 1 to 3 are decoded;
  // strip 1 covers rows 16 to 31 and supplies rows 20 to 31.
  for (std::uint64_t s = first_row / rps; s <= (end - 1) / rps; ++s) {
    const std::span<const std::uint8_t> strip =
        decoded_strip(static_cast<std::uint32_t>(s), strip_size);
    const std::uint64_t strip_first = s * rps;
    // The last strip is clipped to the image height because it may hold fewer than rps rows.
    const std::uint64_t strip_end = std::min<std::uint64_t>(strip_first + rps, meta.height);
    const std::uint64_t lo = std::max<std::uint64_t>(strip_first, first_row);
    const std::uint64_t hi = std::min(strip_end, end);
    // The buffer grows to the end of this strip's rows before they are copied in, and only after
    // the strip has decoded.
    grow_rows(out, (hi - first_row) * row_bytes, total);
    for (std::uint64_t row = lo; row < hi; ++row) {
      const std::uint64_t offset =
          mul_guarded(row - strip_first, row_bytes, "TIFF strip row offset");
      const std::uint64_t row_end = add_guarded(offset, row_bytes, "TIFF strip row end");
      // The decoder may return fewer bytes than strip_size; rows it did not supply fail here
      // instead of reading past the data.
      if (row_end > strip.size()) {
        fail("truncated strip " + std::to_string(s) + " (not enough bytes for requested rows)");
      }
      std::copy_n(strip.data() + offset, row_bytes, out.data() + (row - first_row) * row_bytes);
    }
  }
}

// The last decoded strip is kept: a caller reading a one-strip file row band by row band,
// bottom band first, must not pay a whole-strip decode per band.
std::span<const std::uint8_t> TiffReader::decoded_strip(std::uint32_t strip,
                                                        std::int64_t strip_size) {
  StripCache &cache = strip_cache_;
  // A repeat request for the cached strip returns the cached bytes without decoding.
  if (!cache.valid || cache.strip != strip) {
    // The entry is marked invalid before decoding, so a throw below never leaves stale bytes
    // marked as a valid strip.
    cache.valid = false;
    // Left uninitialised: only bytes the decoder reports as written are copied out.
    if (cache.capacity < static_cast<std::uint64_t>(strip_size)) {
      // The old buffer is released before the larger one is allocated, so both are never held at
      // once; a smaller request reuses the existing buffer.
      cache.bytes.reset();
      cache.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(
          to_size(static_cast<std::uint64_t>(strip_size), "TIFF strip size"));
      cache.capacity = static_cast<std::uint64_t>(strip_size);
    }
    // read_strip returns the number of bytes it wrote, or a negative value on error.
    const std::int64_t got = file_.read_strip(
        strip, std::span<std::uint8_t>(cache.bytes.get(), static_cast<std::size_t>(strip_size)));
    if (got < 0) {
      fail("error reading strip " + std::to_string(strip));
    }
    ++strips_decoded_;
    cache.strip = strip;
    // The span returned covers only the bytes the decoder wrote, not the whole capacity.
    cache.size = static_cast<std::uint64_t>(got);
    cache.valid = true;
  }
  return {cache.bytes.get(), static_cast<std::size_t>(cache.size)};
}

void TiffReader::read_tiled(const TiffMeta &meta, std::uint32_t first_row, std::uint32_t row_count,
                            std::size_t total, std::vector<std::uint8_t> &out) {
  Logger::instance().log(LogLevel::Debug, "TiffReader: partial tiled read y=", first_row,
                         " rows=", row_count);
  const std::uint32_t tile_width = tags_.tile_width;
  const std::uint32_t tile_length = tags_.tile_length;
  if (tile_width == 0 || tile_length == 0) {
    fail("invalid tile dimensions in TIFF");
  }
  // A tile may pad the image, but one far larger than the image is a hostile header: its
  // buffer would be sized from the tile, not from the pixels the file can hold.
  const auto tile_fits = [](std::uint64_t tile, std::uint64_t image) {
    return tile <= std::max<std::uint64_t>(kMaxPaddingTile, 2 * image);
  };
  if (!tile_fits(tile_width, meta.width) || !tile_fits(tile_length, meta.height)) {
    fail("invalid tile dimensions in TIFF");
  }
  const std::int64_t tile_size = tags_.tile_size;
  if (tile_size <= 0) {
    fail("invalid tile size reported by libtiff");
  }
  const std::uint64_t spp = meta.samples_per_pixel;
  const std::uint64_t tile_row_bytes = mul_guarded(tile_width, spp, "TIFF row bytes");
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(meta.width) * spp;
  const std::size_t tile_bytes = to_size(static_cast<std::uint64_t>(tile_size), "TIFF tile size");
  // One tile buffer is allocated per call and reused for every tile.
  const auto tile = std::make_unique_for_overwrite<std::uint8_t[]>(tile_bytes);
  const std::uint64_t end = static_cast<std::uint64_t>(first_row) + row_count;
  // Starts at the tile row containing first_row: with first_row 300 and tile length 256, ty goes
  // 256, 512, and so on.
  for (std::uint64_t ty = first_row - (first_row % tile_length); ty < end; ty += tile_length) {
    // read_tile takes 32-bit coordinates.
    if (ty > std::numeric_limits<std::uint32_t>::max()) {
      fail("tile row offset overflow");
    }
    const std::uint64_t lo = std::max<std::uint64_t>(ty, first_row);
    const std::uint64_t hi = std::min<std::uint64_t>(ty + tile_length, end);
    bool band_grown = false;
    for (std::uint64_t tx = 0; tx < meta.width; tx += tile_width) {
      if (tx > std::numeric_limits<std::uint32_t>::max()) {
        fail("tile column offset overflow");
      }
      const std::int64_t got =
          file_.read_tile(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty),
                          std::span<std::uint8_t>(tile.get(), tile_bytes));
      if (got < 0) {
        fail("error reading tile at " + std::to_string(tx) + "," + std::to_string(ty));
      }
      // The band is grown once per tile row, after that row's first tile has decoded.
      if (!band_grown) {
        grow_rows(out, (hi - first_row) * row_bytes, total);
        band_grown = true;
      }
      // A right-edge tile copies only the columns inside the image: width 1000 with 256-wide tiles
      // gives 232 columns at tx 768.
      const std::uint64_t copy_bytes = mul_guarded(
          std::min<std::uint64_t>(meta.width - tx, tile_width), spp, "TIFF tile copy bytes");
      for (std::uint64_t row = lo; row < hi; ++row) {
        // Rows within a tile are tile_width samples wide, which for an edge tile is wider than the
        // part copied.
        const std::uint64_t offset = mul_guarded(row - ty, tile_row_bytes, "TIFF tile row offset");
        const std::uint64_t row_end = add_guarded(offset, copy_bytes, "TIFF tile row end");
        if (row_end > static_cast<std::uint64_t>(got)) {
          fail("truncated tile at " + std::to_string(tx) + "," + std::to_string(ty));
        }
        // tx * spp places the tile's columns at their horizontal position within the output row.
        std::copy_n(tile.get() + offset, copy_bytes,
                    out.data() + (row - first_row) * row_bytes + tx * spp);
      }
    }
  }
}

} // namespace pelmo
