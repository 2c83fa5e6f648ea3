#pragma once

// Which colours of a PDF page are white ink: the white spot colour spaces of the page's
// resources, the colour spaces of its image XObjects, and the samples of white images and of
// soft masks. Pure functions; every failure is an empty result.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "image/pdf_object_reader.h"

namespace pelmo {

struct SpotColourSpace {
  std::int32_t white_index = 0;
  std::uint32_t colorant_count = 1;
  bool is_white = false;
};

using SpotColourSpaceTable = std::map<std::string, SpotColourSpace>;

struct ImageColourSpace {
  bool is_separation = false;
  bool is_gray = false;
  bool is_indexed = false;
  bool is_white = false;
  std::vector<std::uint8_t> palette;
};

using ImageXObjectTable = std::map<std::string, std::int32_t>;

// Samples of one image, one byte each, rows from the top; width × height of them.
struct PdfImageSamples {
  std::vector<std::uint8_t> samples;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Resolution follows references and resource names; chains deeper than this (a space that
// refers to itself, directly or through others) resolve to nothing.
inline constexpr int kMaxColourSpaceDepth = 16;

// Normal form of a colourant name: decoded, lower-cased, letters and digits only.
std::string normalize_colorant_name(std::string_view name);
bool is_white_colorant(std::string_view name);
bool is_real_colorant(std::string_view name);

SpotColourSpaceTable build_spot_colour_space_table(std::string_view resources,
                                                   const PdfObjectTable &table);
std::optional<SpotColourSpace> resolve_spot_colour_space(const PdfTokens &tokens, std::size_t first,
                                                         std::size_t last,
                                                         const PdfObjectTable &table,
                                                         int depth = 0);
std::optional<ImageColourSpace>
resolve_image_colour_space(const PdfTokens &tokens, std::size_t first, std::size_t last,
                           const PdfObjectTable &table, std::string_view resources, int depth = 0);
std::optional<ImageColourSpace> find_image_colour_space(const PdfTokens &image_tokens,
                                                        const PdfObjectTable &table,
                                                        std::string_view resources);
std::optional<ImageColourSpace> lookup_named_image_colour_space(std::string_view resources,
                                                                std::string_view name,
                                                                const PdfObjectTable &table,
                                                                int depth = 0);

struct ResourceSeparations {
  std::uint32_t non_white = 0;
  bool has_white = false;
};
ResourceSeparations count_resource_separations(std::string_view resources,
                                               const PdfObjectTable &table);

ImageXObjectTable build_image_xobject_table(std::string_view resources,
                                            const PdfObjectTable &table);

// Form XObjects of the resources by decoded name (these are drawn by Do like images).
std::map<std::string, std::int32_t> build_form_xobject_table(std::string_view resources,
                                                             const PdfObjectTable &table);

// Overprint settings of one graphics state parameter dictionary: /op for fills and images, /OP
// for strokes (and for fills too when /op is absent). Absent keys leave the current value.
struct PdfOverprintSetting {
  std::optional<bool> fill;
  std::optional<bool> stroke;
};
std::map<std::string, PdfOverprintSetting> build_overprint_table(std::string_view resources,
                                                                 const PdfObjectTable &table);

// Components per pixel of the colour space whose value tokens are (first, last); names of the
// resources' colour spaces are followed. Nothing when unknown.
std::optional<int> colour_space_components(const PdfTokens &tokens, std::size_t first,
                                           std::size_t last, const PdfObjectTable &table,
                                           std::string_view resources, int depth = 0);

// Names of the resources' shadings drawn in a colour space of `spaces` or in a white one.
std::set<std::string> white_shading_names(std::string_view resources, const PdfObjectTable &table,
                                          const SpotColourSpaceTable &spaces);

// Names of the resources' colour spaces [/Pattern base] whose base is in `spaces` or white:
// uncoloured patterns painted in white ink.
std::set<std::string> white_pattern_space_names(std::string_view resources,
                                                const PdfObjectTable &table,
                                                const SpotColourSpaceTable &spaces);
// Patterns of the resources by decoded name, those given by reference.
std::map<std::string, std::int32_t> build_pattern_table(std::string_view resources,
                                                        const PdfObjectTable &table);
// Shadings of the resources by decoded name, those given by reference.
std::map<std::string, std::int32_t> build_shading_table(std::string_view resources,
                                                        const PdfObjectTable &table);

// The image object is given by number; its body and tokens come from the table.
std::optional<PdfImageSamples> load_white_image(std::int32_t image, const PdfObjectTable &table,
                                                std::string_view resources);
std::optional<PdfImageSamples> load_soft_mask(std::int32_t image, const PdfObjectTable &table,
                                              std::string_view resources);

} // namespace pelmo
