/*
 * Reads a page's resource dictionary to find which colour spaces, images, shadings, patterns,
 * forms and graphics states involve a white ink, and loads white images as 8-bit coverage. Each
 * builder tokenizes the resources text, finds a named sub-dictionary through dictionary_value,
 * which follows references through the object table, and walks its entries with walk_dictionary.
 * The colour space resolvers recurse through references and named look-ups; a depth count bounded
 * by kMaxColourSpaceDepth stops cycles. load_white_image ties these together: it resolves the
 * image's space, decodes its samples, applies a palette or /Decode, and scales the result by any
 * colour key, stencil or soft mask.
 */
#include "image/pdf_spot_colour.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace pelmo {

namespace {

// Bounds-checked, so callers may pass an index one past the end.
bool is_name(const PdfTokens &tokens, std::size_t i, std::string_view text) {
  return i < tokens.size() && tokens[i].kind == PdfTokenKind::Name && tokens[i].text == text;
}

// End of the value that starts at `i`: its matching bracket, the end of a reference, or itself.
std::size_t value_end(const PdfTokens &tokens, std::size_t i) { return object_end(tokens, i); }

// A dictionary given under `key`, written in place or as a reference to its object (as PDF
// writers commonly write /ColorSpace and /XObject): the token list that holds it and its
// brackets.
struct DictionaryTokens {
  // `tokens` points either into the caller's list or into an object's tokens in the table, so it
  // is valid only while both are.
  const PdfTokens *tokens = nullptr;
  std::size_t open = 0;
  std::size_t close = 0;
};

std::optional<DictionaryTokens> dictionary_value(const PdfTokens &tokens, std::string_view key,
                                                 const PdfObjectTable &table) {
  const auto range = find_dict_value(tokens, key);
  if (!range) {
    return std::nullopt;
  }
  const PdfTokens *list = &tokens;
  std::size_t at = range->first;
  // Follows at most kMaxColourSpaceDepth chained references; a longer chain stops on a reference,
  // which the check below refuses.
  for (int hop = 0; hop < kMaxColourSpaceDepth && is_reference_at(*list, at); ++hop) {
    // Each hop restarts at the referenced object's first token.
    list = &table.tokens_of(reference_number((*list)[at]));
    at = 0;
  }
  if (at >= list->size() || (*list)[at].kind != PdfTokenKind::DictOpen) {
    return std::nullopt;
  }
  // `close` is the matching bracket, so the entries lie strictly between open and close.
  return DictionaryTokens{list, at, matching_close(*list, at)};
}

// Calls `visit(key, tokens, first, last)` for each entry of the dictionary value of `key`.
template <typename Visit>
void walk_dictionary(const PdfTokens &tokens, std::string_view key, const PdfObjectTable &table,
                     Visit visit) {
  const auto dict = dictionary_value(tokens, key, table);
  if (!dict) {
    return;
  }
  const PdfTokens &list = *dict->tokens;
  // Tokens that are not names are skipped one at a time. After an entry, the walk resumes just
  // past the end of its value, so names inside nested values are never taken for keys.
  std::size_t i = dict->open + 1;
  while (i < dict->close) {
    if (list[i].kind != PdfTokenKind::Name) {
      ++i;
      continue;
    }
    const std::size_t value = i + 1;
    // A name at the very end has no value, and the walk stops.
    if (value >= list.size()) {
      return;
    }
    const std::size_t end = value_end(list, value);
    // Keys are passed decoded, and callers compare them with decoded names.
    visit(decode_pdf_name(list[i].text), list, value, end);
    i = end + 1;
  }
}

// A colour space entry as a resolver meets it: out of reach past the depth limit, out of range
// or at a missing object; `referenced` is the object a reference leads to, read whole one level
// deeper.
struct ColourSpaceEntry {
  bool in_reach = false;
  const PdfTokens *referenced = nullptr;
};

ColourSpaceEntry colour_space_entry(const PdfTokens &tokens, std::size_t first, std::size_t last,
                                    const PdfObjectTable &table, int depth) {
  if (depth > kMaxColourSpaceDepth || first >= tokens.size() || last < first) {
    return {};
  }
  // A value written in place is in reach with nothing referenced; a reference is in reach only
  // when its object has tokens.
  if (!is_reference_at(tokens, first)) {
    return {true, nullptr};
  }
  const PdfTokens &body = table.tokens_of(reference_number(tokens[first]));
  if (body.empty()) {
    return {};
  }
  return {true, &body};
}

// Collects numbers after the bracket up to the first other token: [1 0] gives {1, 0}, and a
// malformed array gives whatever numbers come before its first non-number.
std::vector<double> number_array(const PdfTokens &tokens, std::size_t open) {
  std::vector<double> values;
  if (open >= tokens.size() || tokens[open].kind != PdfTokenKind::ArrayOpen) {
    return values;
  }
  for (std::size_t k = open + 1; k < tokens.size() && tokens[k].kind == PdfTokenKind::Number; ++k) {
    values.push_back(tokens[k].value);
  }
  return values;
}

// A stencil mask of one bit per sample: 255 where it lets the image through.
std::optional<PdfImageSamples> load_stencil(std::int32_t number, const PdfObjectTable &table) {
  const PdfIndirectObject *object = table.find(number);
  if (object == nullptr) {
    return std::nullopt;
  }
  const PdfTokens &tokens = table.tokens_of(number);
  const auto width = read_int_key(tokens, "/Width");
  const auto height = read_int_key(tokens, "/Height");
  const auto bits = read_int_key(tokens, "/BitsPerComponent");
  // /BitsPerComponent may be absent; any value other than 1 is refused, as is a size past
  // kPdfMaxImageSamples. The 64-bit product keeps a large width times height from wrapping.
  if (!width || !height || *width < 1 || *height < 1 || (bits && *bits != 1) ||
      static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) >
          kPdfMaxImageSamples) {
    return std::nullopt;
  }
  const auto w = static_cast<std::size_t>(*width);
  const auto h = static_cast<std::size_t>(*height);
  // Rows are padded to whole bytes, so a width of 10 takes 2 bytes per row.
  const std::size_t row = (w + 7) / 8;
  const auto data = extract_stream_data(object->body, row * h);
  // Stream data of any length other than exactly row * h bytes is refused.
  if (!data || data->size() != row * h) {
    return std::nullopt;
  }
  // A set bit masks the image out, unless /Decode [1 0] turns that round.
  bool set_paints = false;
  if (const auto decode = find_dict_value(tokens, "/Decode")) {
    const std::vector<double> d = number_array(tokens, decode->first);
    // Only the first /Decode value is read: [1 0] has d[0] = 1, so set bits paint.
    set_paints = !d.empty() && d[0] > 0.5;
  }
  PdfImageSamples out{std::vector<std::uint8_t>(w * h), *width, *height};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const bool set =
          ((static_cast<unsigned char>((*data)[y * row + x / 8]) >> (7 - x % 8)) & 1) != 0;
      // With the default decode, a clear bit gives 255 and a set bit 0.
      out.samples[y * w + x] = set == set_paints ? 255 : 0;
    }
  }
  return out;
}

// `image` scaled by `bound` (255 lets it through), both sampled on the finer grid of the two
// where that stays within the sample limit, else on the image's own.
PdfImageSamples bounded(const PdfImageSamples &image, const PdfImageSamples &bound) {
  const auto iw = static_cast<std::uint64_t>(image.width);
  const auto ih = static_cast<std::uint64_t>(image.height);
  const auto bw = static_cast<std::uint64_t>(bound.width);
  const auto bh = static_cast<std::uint64_t>(bound.height);
  // Mismatched sample counts or an empty bound leave the image unchanged.
  if (image.samples.size() != iw * ih || bound.samples.size() != bw * bh || bw == 0 || bh == 0) {
    return image;
  }
  std::uint64_t w = std::max(iw, bw);
  std::uint64_t h = std::max(ih, bh);
  // Falls back to the image's own grid when the finer grid would pass the sample limit; a 100x100
  // image and a 400x50 mask otherwise combine on a 400x100 grid.
  if (w * h > kPdfMaxImageSamples) {
    w = iw;
    h = ih;
  }
  PdfImageSamples out{std::vector<std::uint8_t>(static_cast<std::size_t>(w * h)),
                      static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  for (std::uint64_t y = 0; y < h; ++y) {
    // Nearest sample by integer division: at y = 50 of h = 100, a 100-row image reads row 50 and a
    // 50-row mask reads row 25.
    const std::uint64_t iy = y * ih / h;
    const std::uint64_t by = y * bh / h;
    for (std::uint64_t x = 0; x < w; ++x) {
      const unsigned s = image.samples[static_cast<std::size_t>(iy * iw + x * iw / w)];
      const unsigned b = bound.samples[static_cast<std::size_t>(by * bw + x * bw / w)];
      out.samples[static_cast<std::size_t>(y * w + x)] =
          static_cast<std::uint8_t>((s * b + 127) / 255);
    }
  }
  return out;
}

} // namespace

// Keeps only ASCII letters and digits, lower-cased, after decode_pdf_name, so "/Spot_White" and
// "/SpotWhite" both become "spotwhite".
std::string normalize_colorant_name(std::string_view name) {
  std::string out;
  for (char c : decode_pdf_name(name)) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
      out.push_back(static_cast<char>(std::tolower(u)));
    }
  }
  return out;
}

bool is_white_colorant(std::string_view name) {
  const std::string n = normalize_colorant_name(name);
  // After normalizing, "White Ink" and "WHITE" match, but "White2" does not.
  return n == "white" || n == "spotwhite" || n == "whiteink";
}

bool is_real_colorant(std::string_view name) {
  const std::string n = normalize_colorant_name(name);
  // In PDF, /All and /None are special Separation names rather than inks.
  return !n.empty() && n != "all" && n != "none";
}

std::optional<SpotColourSpace> resolve_spot_colour_space(const PdfTokens &tokens, std::size_t first,
                                                         std::size_t last,
                                                         const PdfObjectTable &table, int depth) {
  const ColourSpaceEntry entry = colour_space_entry(tokens, first, last, table, depth);
  if (!entry.in_reach) {
    return std::nullopt;
  }
  if (entry.referenced != nullptr) {
    const PdfTokens &body = *entry.referenced;
    // The referenced body is resolved whole, one level deeper.
    return resolve_spot_colour_space(body, 0, body.size() - 1, table, depth + 1);
  }
  // Apart from references, only the array form is considered; a bare name is not looked up here.
  if (tokens[first].kind != PdfTokenKind::ArrayOpen || first + 1 > last ||
      tokens[first + 1].kind != PdfTokenKind::Name) {
    return std::nullopt;
  }
  const std::string &family = tokens[first + 1].text;
  if (family == "/Separation") {
    if (first + 2 > last || tokens[first + 2].kind != PdfTokenKind::Name) {
      return std::nullopt;
    }
    const std::string &colorant = tokens[first + 2].text;
    if (is_white_colorant(colorant)) {
      // A Separation is a single colorant at position 0, marked white or not.
      return SpotColourSpace{0, 1, true};
    }
    if (is_real_colorant(colorant)) {
      return SpotColourSpace{0, 1, false};
    }
    return std::nullopt;
  }
  // A DeviceN space is returned only when it holds a white colorant. The result gives the white's
  // position among the names and the number of tokens in the names array, so [/DeviceN [/Cyan
  // /White] ...] gives position 1 and count 2.
  if (family == "/DeviceN") {
    if (first + 2 > last || tokens[first + 2].kind != PdfTokenKind::ArrayOpen) {
      return std::nullopt;
    }
    const std::size_t open = first + 2;
    const std::size_t close = matching_close(tokens, open);
    std::int32_t names_before = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (tokens[i].kind != PdfTokenKind::Name) {
        continue;
      }
      if (is_white_colorant(tokens[i].text)) {
        const auto count = static_cast<std::uint32_t>(close > open ? close - open - 1 : 0);
        return SpotColourSpace{names_before, count, true};
      }
      ++names_before;
    }
  }
  return std::nullopt;
}

SpotColourSpaceTable build_spot_colour_space_table(std::string_view resources,
                                                   const PdfObjectTable &table) {
  SpotColourSpaceTable spaces;
  const PdfTokens tokens = tokenize_pdf(resources);
  walk_dictionary(
      tokens, "/ColorSpace", table,
      [&](const std::string &key, const PdfTokens &list, std::size_t first, std::size_t last) {
        if (auto space = resolve_spot_colour_space(list, first, last, table)) {
          spaces[key] = *space;
        }
      });
  // Counts the single-colorant spaces that are not white. They are all removed when there are two
  // or more, or one alongside any white space; a lone spot on a page without white stays. With
  // {/CS0 White, /CS1 Gold}, only /CS0 remains.
  std::size_t lone = 0;
  bool any_white = false;
  for (const auto &[name, space] : spaces) {
    any_white = any_white || space.is_white;
    if (!space.is_white && space.colorant_count == 1) {
      ++lone;
    }
  }
  if (lone == 0 || (lone == 1 && !any_white)) {
    return spaces;
  }
  std::erase_if(spaces, [](const auto &entry) {
    return !entry.second.is_white && entry.second.colorant_count == 1;
  });
  return spaces;
}

std::optional<ImageColourSpace> resolve_image_colour_space(const PdfTokens &tokens,
                                                           std::size_t first, std::size_t last,
                                                           const PdfObjectTable &table,
                                                           std::string_view resources, int depth) {
  const ColourSpaceEntry entry = colour_space_entry(tokens, first, last, table, depth);
  if (!entry.in_reach) {
    return std::nullopt;
  }
  if (entry.referenced != nullptr) {
    const PdfTokens &body = *entry.referenced;
    return resolve_image_colour_space(body, 0, body.size() - 1, table, resources, depth + 1);
  }
  const PdfToken &head = tokens[first];
  if (head.kind == PdfTokenKind::Name) {
    // DeviceGray is marked gray. DeviceRGB and DeviceCMYK resolve to a default-constructed space,
    // which is not a separation.
    if (head.text == "/DeviceGray") {
      ImageColourSpace gray;
      gray.is_gray = true;
      return gray;
    }
    if (head.text == "/DeviceRGB" || head.text == "/DeviceCMYK") {
      return ImageColourSpace{};
    }
    // Any other name is looked up among the resources' /ColorSpace entries.
    return lookup_named_image_colour_space(resources, decode_pdf_name(head.text), table, depth + 1);
  }
  if (head.kind != PdfTokenKind::ArrayOpen || first + 1 > last ||
      tokens[first + 1].kind != PdfTokenKind::Name) {
    return std::nullopt;
  }
  const std::string &family = tokens[first + 1].text;
  if (family == "/Separation") {
    // A Separation for /All or /None is refused.
    if (first + 2 > last || tokens[first + 2].kind != PdfTokenKind::Name ||
        !is_real_colorant(tokens[first + 2].text)) {
      return std::nullopt;
    }
    ImageColourSpace space;
    space.is_separation = true;
    space.is_white = is_white_colorant(tokens[first + 2].text);
    return space;
  }
  // Indexed needs a base, hival and lookup after the family, so the array must reach at least
  // first + 4.
  if (family != "/Indexed" || first + 4 > last) {
    return std::nullopt;
  }
  const std::size_t base_first = first + 2;
  // The base may itself be an array or a reference; it must resolve to a separation for the image
  // to count.
  const std::size_t base_last = object_end(tokens, base_first);
  auto base =
      resolve_image_colour_space(tokens, base_first, base_last, table, resources, depth + 1);
  if (!base || !base->is_separation) {
    return std::nullopt;
  }
  const std::size_t hival_at = base_last + 1;
  if (hival_at >= tokens.size() || tokens[hival_at].kind != PdfTokenKind::Number ||
      !std::isfinite(tokens[hival_at].value) || !is_reference_at(tokens, hival_at + 1)) {
    return std::nullopt;
  }
  const auto hival =
      static_cast<std::size_t>(std::clamp(std::round(tokens[hival_at].value), 0.0, 255.0));
  const auto lookup = read_object_data(table, reference_number(tokens[hival_at + 1]), hival + 1);
  if (!lookup || lookup->size() < hival + 1) {
    return std::nullopt;
  }
  ImageColourSpace space;
  space.is_separation = true;
  space.is_indexed = true;
  space.is_white = base->is_white;
  space.palette.assign(lookup->begin(), lookup->begin() + static_cast<std::ptrdiff_t>(hival + 1));
  return space;
}

std::optional<ImageColourSpace> lookup_named_image_colour_space(std::string_view resources,
                                                                std::string_view name,
                                                                const PdfObjectTable &table,
                                                                int depth) {
  // Empty resources leave no names to look up.
  if (resources.empty() || depth > kMaxColourSpaceDepth) {
    return std::nullopt;
  }
  const PdfTokens tokens = tokenize_pdf(resources);
  std::optional<ImageColourSpace> result;
  bool found = false;
  walk_dictionary(
      tokens, "/ColorSpace", table,
      [&](const std::string &key, const PdfTokens &list, std::size_t first, std::size_t last) {
        // Only the first entry whose decoded key matches is resolved.
        if (!found && key == name) {
          found = true;
          result = resolve_image_colour_space(list, first, last, table, resources, depth + 1);
        }
      });
  return result;
}

std::optional<ImageColourSpace> find_image_colour_space(const PdfTokens &image_tokens,
                                                        const PdfObjectTable &table,
                                                        std::string_view resources) {
  const auto range = find_dict_value(image_tokens, "/ColorSpace");
  if (!range) {
    return std::nullopt;
  }
  // The image's own /ColorSpace value, resolved against the page resources for named spaces.
  return resolve_image_colour_space(image_tokens, range->first,
                                    object_end(image_tokens, range->first), table, resources);
}

ResourceSeparations count_resource_separations(std::string_view resources,
                                               const PdfObjectTable &table) {
  ResourceSeparations out;
  const PdfTokens tokens = tokenize_pdf(resources);
  walk_dictionary(
      tokens, "/ColorSpace", table,
      [&](const std::string &, const PdfTokens &list, std::size_t first, std::size_t last) {
        // Resolved with empty resources, so a space that is itself given by a name is not counted.
        const auto space = resolve_image_colour_space(list, first, last, table, {});
        if (space && space->is_separation) {
          if (space->is_white) {
            out.has_white = true;
          } else {
            ++out.non_white;
          }
        }
      });
  return out;
}

ImageXObjectTable build_image_xobject_table(std::string_view resources,
                                            const PdfObjectTable &table) {
  ImageXObjectTable images;
  const PdfTokens page_tokens = tokenize_pdf(resources);
  const auto dict = dictionary_value(page_tokens, "/XObject", table);
  if (!dict) {
    return images;
  }
  const PdfTokens &tokens = *dict->tokens;
  std::size_t i = dict->open + 1;
  while (i < dict->close) {
    // Only entries given by reference are kept, and only when the referenced object has /Subtype
    // /Image; they are keyed by decoded name.
    if (tokens[i].kind == PdfTokenKind::Name && is_reference_at(tokens, i + 1)) {
      const std::int32_t number = reference_number(tokens[i + 1]);
      const PdfTokens &body = table.tokens_of(number);
      for (std::size_t k = 0; k + 1 < body.size(); ++k) {
        if (is_name(body, k, "/Subtype") && is_name(body, k + 1, "/Image")) {
          images[decode_pdf_name(tokens[i].text)] = number;
          break;
        }
      }
      i += 3;
      continue;
    }
    ++i;
  }
  return images;
}

std::map<std::string, std::int32_t> build_form_xobject_table(std::string_view resources,
                                                             const PdfObjectTable &table) {
  std::map<std::string, std::int32_t> forms;
  walk_dictionary(
      tokenize_pdf(resources), "/XObject", table,
      [&](const std::string &name, const PdfTokens &list, std::size_t first, std::size_t) {
        // Forms written in place are left out; the first /Subtype /Form pair in the body marks a
        // form.
        if (!is_reference_at(list, first)) {
          return;
        }
        const std::int32_t number = reference_number(list[first]);
        const PdfTokens &body = table.tokens_of(number);
        for (std::size_t k = 0; k + 1 < body.size(); ++k) {
          if (is_name(body, k, "/Subtype") && is_name(body, k + 1, "/Form")) {
            forms[name] = number;
            return;
          }
        }
      });
  return forms;
}

std::map<std::string, PdfOverprintSetting> build_overprint_table(std::string_view resources,
                                                                 const PdfObjectTable &table) {
  std::map<std::string, PdfOverprintSetting> states;
  walk_dictionary(
      tokenize_pdf(resources), "/ExtGState", table,
      [&](const std::string &name, const PdfTokens &list, std::size_t first, std::size_t last) {
        const PdfTokens *body = &list;
        std::size_t open = first;
        std::size_t close = last;
        // A referenced state is read from its object, from its first bracket to the bracket that
        // closes it.
        if (is_reference_at(list, first)) {
          body = &table.tokens_of(reference_number(list[first]));
          open = 0;
          close = body->empty() ? 0 : matching_close(*body, 0);
        }
        if (open >= body->size() || (*body)[open].kind != PdfTokenKind::DictOpen) {
          return;
        }
        PdfOverprintSetting setting;
        // Only the dictionary's own keys: a nested dictionary is passed over whole.
        for (std::size_t k = open + 1; k + 1 <= close && k + 1 < body->size(); ++k) {
          const PdfToken &key = (*body)[k];
          if (key.kind != PdfTokenKind::Name) {
            continue;
          }
          const PdfToken &value = (*body)[k + 1];
          // Only the literal words true and false count; any other value leaves the default.
          const bool is_bool =
              value.kind == PdfTokenKind::Word && (value.text == "true" || value.text == "false");
          if (key.text == "/op" && is_bool) {
            setting.fill = value.text == "true";
          } else if (key.text == "/OP" && is_bool) {
            setting.stroke = value.text == "true";
          }
          k = object_end(*body, k + 1);
        }
        // Whenever stroke overprint is on and fill overprint is off, fill takes stroke's value,
        // whether /op was absent or false.
        if (!setting.fill && setting.stroke) {
          setting.fill = setting.stroke;
        }
        states[name] = setting;
      });
  return states;
}

std::optional<PdfImageSamples> load_white_image(std::int32_t image, const PdfObjectTable &table,
                                                std::string_view resources) {
  const PdfIndirectObject *object = table.find(image);
  if (object == nullptr) {
    return std::nullopt;
  }
  const PdfTokens &tokens = table.tokens_of(image);
  const auto width = read_int_key(tokens, "/Width");
  const auto height = read_int_key(tokens, "/Height");
  if (!width || !height || *width < 1 || *height < 1) {
    return std::nullopt;
  }
  const auto space = find_image_colour_space(tokens, table, resources);
  // Only separations go on: a white separation, or a non-white one when it is the page's only
  // separation and the page has no white space.
  if (!space || !space->is_separation) {
    return std::nullopt;
  }
  if (!space->is_white) {
    const ResourceSeparations separations = count_resource_separations(resources, table);
    if (separations.non_white > 1 || separations.has_white) {
      return std::nullopt;
    }
  }
  auto samples = decode_image_samples(object->body, *width, *height);
  if (!samples) {
    return std::nullopt;
  }
  // A colour key masks by the samples as stored, before any decoding.
  std::optional<PdfImageSamples> key;
  const auto mask = find_dict_value(tokens, "/Mask");
  if (mask && tokens[mask->first].kind == PdfTokenKind::ArrayOpen) {
    const std::vector<double> range = number_array(tokens, mask->first);
    if (range.size() >= 2) {
      key = PdfImageSamples{std::vector<std::uint8_t>(samples->size()), *width, *height};
      for (std::size_t i = 0; i < samples->size(); ++i) {
        const double s = (*samples)[i];
        // Only the first two key values are used: with [0 0], each zero sample gets 0 in the key
        // and every other sample 255.
        key->samples[i] = s >= range[0] && s <= range[1] ? 0 : 255;
      }
    }
  }
  if (space->is_indexed) {
    for (std::uint8_t &s : *samples) {
      // Palette indices beyond the palette give 0.
      s = s < space->palette.size() ? space->palette[s] : 0;
    }
  } else if (const auto decode = find_dict_value(tokens, "/Decode")) {
    const std::vector<double> d = number_array(tokens, decode->first);
    if (d.size() >= 2 && std::isfinite(d[0]) && std::isfinite(d[1])) {
      for (std::uint8_t &s : *samples) {
        // Maps each sample linearly across the /Decode range: [1 0] turns 0 into 255 and 255 into
        // 0.
        const double tint = std::clamp(d[0] + (d[1] - d[0]) * s / 255.0, 0.0, 1.0);
        s = static_cast<std::uint8_t>(std::lround(tint * 255.0));
      }
    }
  }
  PdfImageSamples out{std::move(*samples), *width, *height};
  // White ink goes only where the image is drawn: its masks bound it.
  if (key) {
    // The colour key is built on the image's own grid.
    out = bounded(out, *key);
  }
  // A /Mask given by reference is read as a one-bit stencil.
  if (mask && is_reference_at(tokens, mask->first)) {
    if (const auto stencil = load_stencil(reference_number(tokens[mask->first]), table)) {
      out = bounded(out, *stencil);
    }
  }
  // The soft mask comes last, so all three bounds multiply together.
  if (const auto soft = load_soft_mask(image, table, resources)) {
    out = bounded(out, *soft);
  }
  return out;
}

std::optional<PdfImageSamples> load_soft_mask(std::int32_t image, const PdfObjectTable &table,
                                              std::string_view resources) {
  const auto mask_number = read_ref_key(table.tokens_of(image), "/SMask");
  if (!mask_number) {
    return std::nullopt;
  }
  const PdfIndirectObject *mask = table.find(*mask_number);
  if (mask == nullptr) {
    return std::nullopt;
  }
  const PdfTokens &tokens = table.tokens_of(*mask_number);
  const auto width = read_int_key(tokens, "/Width");
  const auto height = read_int_key(tokens, "/Height");
  if (!width || !height || *width < 1 || *height < 1) {
    return std::nullopt;
  }
  const auto space = find_image_colour_space(tokens, table, resources);
  // A mask with no colour space passes; any space other than gray is refused.
  if (space && !space->is_gray) {
    return std::nullopt;
  }
  auto samples = decode_image_samples(mask->body, *width, *height);
  if (!samples) {
    return std::nullopt;
  }
  return PdfImageSamples{std::move(*samples), *width, *height};
}

} // namespace pelmo

namespace pelmo {

// Counts the colour components of a space given by name, array or reference; [/ICCBased 5 0 R]
// reads /N from object 5 and accepts values from 1 to 32.
std::optional<int> colour_space_components(const PdfTokens &tokens, std::size_t first,
                                           std::size_t last, const PdfObjectTable &table,
                                           std::string_view resources, int depth) {
  const ColourSpaceEntry entry = colour_space_entry(tokens, first, last, table, depth);
  if (!entry.in_reach) {
    return std::nullopt;
  }
  if (entry.referenced != nullptr) {
    const PdfTokens &body = *entry.referenced;
    return colour_space_components(body, 0, body.size() - 1, table, resources, depth + 1);
  }
  const PdfToken &t = tokens[first];
  if (t.kind == PdfTokenKind::Name) {
    const std::string &n = t.text;
    // Abbreviated names are accepted beside the full ones, and a bare /Indexed counts as one
    // component.
    if (n == "/G" || n == "/DeviceGray" || n == "/CalGray" || n == "/I" || n == "/Indexed") {
      return 1;
    }
    if (n == "/RGB" || n == "/DeviceRGB" || n == "/CalRGB" || n == "/Lab") {
      return 3;
    }
    if (n == "/CMYK" || n == "/DeviceCMYK") {
      return 4;
    }
    // Any other name is looked up in the resources' /ColorSpace.
    std::optional<int> found;
    const std::string name = decode_pdf_name(n);
    walk_dictionary(
        tokenize_pdf(resources), "/ColorSpace", table,
        [&](const std::string &key, const PdfTokens &list, std::size_t value, std::size_t end) {
          if (!found && key == name) {
            // A name inside the resources' own entry cannot lead back here.
            found = colour_space_components(list, value, end, table, {}, depth + 1);
          }
        });
    return found;
  }
  if (t.kind != PdfTokenKind::ArrayOpen || first + 1 > last ||
      tokens[first + 1].kind != PdfTokenKind::Name) {
    return std::nullopt;
  }
  const std::string &family = tokens[first + 1].text;
  // Separation, Indexed and CalGray arrays carry one component.
  if (family == "/Separation" || family == "/Indexed" || family == "/I" || family == "/CalGray") {
    return 1;
  }
  if (family == "/CalRGB" || family == "/Lab") {
    return 3;
  }
  if (family == "/DeviceN" && first + 2 <= last &&
      tokens[first + 2].kind == PdfTokenKind::ArrayOpen) {
    const std::size_t close = matching_close(tokens, first + 2);
    // With first at "[", /DeviceN at first + 1 and the names' bracket at first + 2, [/DeviceN [/A
    // /B] ...] has close = first + 5, which gives 2.
    return static_cast<int>(close - first - 3);
  }
  if (family == "/ICCBased" && is_reference_at(tokens, first + 2)) {
    const auto n = read_int_key(table.tokens_of(reference_number(tokens[first + 2])), "/N");
    if (n && *n >= 1 && *n <= 32) {
      return *n;
    }
  }
  return std::nullopt;
}

namespace {

// A dictionary entry's value, followed when it is a reference; nothing when that object is
// missing.
struct EntryValue {
  const PdfTokens *body = nullptr;
  std::size_t first = 0;
  std::size_t last = 0;
};
std::optional<EntryValue> entry_value(const PdfTokens &list, std::size_t value, std::size_t end,
                                      const PdfObjectTable &table) {
  // A referenced body is taken whole, from its first token to its last.
  if (!is_reference_at(list, value)) {
    return EntryValue{&list, value, end};
  }
  const PdfTokens &body = table.tokens_of(reference_number(list[value]));
  if (body.empty()) {
    return std::nullopt;
  }
  return EntryValue{&body, 0, body.size() - 1};
}

// Whether the colour space at `at` is a White one: by a name of the page's spaces or written out.
bool white_space_at(const PdfTokens &body, std::size_t at, const PdfObjectTable &table,
                    const SpotColourSpaceTable &spaces) {
  // A name is checked only for being a key of `spaces`; a space written out is resolved and must
  // be white.
  if (body[at].kind == PdfTokenKind::Name && spaces.count(decode_pdf_name(body[at].text)) != 0) {
    return true;
  }
  const auto space = resolve_spot_colour_space(body, at, object_end(body, at), table);
  return space && space->is_white;
}

} // namespace

std::set<std::string> white_shading_names(std::string_view resources, const PdfObjectTable &table,
                                          const SpotColourSpaceTable &spaces) {
  std::set<std::string> names;
  walk_dictionary(
      tokenize_pdf(resources), "/Shading", table,
      [&](const std::string &key, const PdfTokens &list, std::size_t value, std::size_t end) {
        const auto entry = entry_value(list, value, end, table);
        if (!entry) {
          return;
        }
        const PdfTokens &body = *entry->body;
        // Only the first /ColorSpace key in the shading's tokens decides; a shading without one is
        // not named.
        for (std::size_t k = entry->first; k < entry->last; ++k) {
          if (is_name(body, k, "/ColorSpace")) {
            if (white_space_at(body, k + 1, table, spaces)) {
              names.insert(key);
            }
            return;
          }
        }
      });
  return names;
}

std::set<std::string> white_pattern_space_names(std::string_view resources,
                                                const PdfObjectTable &table,
                                                const SpotColourSpaceTable &spaces) {
  std::set<std::string> names;
  walk_dictionary(
      tokenize_pdf(resources), "/ColorSpace", table,
      [&](const std::string &key, const PdfTokens &list, std::size_t value, std::size_t end) {
        const auto entry = entry_value(list, value, end, table);
        if (!entry) {
          return;
        }
        const PdfTokens &body = *entry->body;
        const std::size_t first = entry->first;
        // [/Pattern base]: an uncoloured pattern painted in the base space.
        if (entry->last < first + 3 || body[first].kind != PdfTokenKind::ArrayOpen ||
            !is_name(body, first + 1, "/Pattern")) {
          return;
        }
        // The base space is at first + 2, after the bracket and /Pattern.
        if (white_space_at(body, first + 2, table, spaces)) {
          names.insert(key);
        }
      });
  return names;
}

namespace {

// The entries of the resources' dictionary `key` given by reference, by decoded name.
std::map<std::string, std::int32_t>
reference_table(std::string_view resources, const PdfObjectTable &table, std::string_view key) {
  std::map<std::string, std::int32_t> entries;
  // The resource entry, not a name such as the /Pattern colour space family.
  PdfTokens tokens = tokenize_pdf(resources);
  std::size_t at = 0;
  // Drops every token before the first `key` name that is followed by a dictionary or a reference,
  // so an earlier bare use of the same name cannot be taken for the entry.
  while (at + 1 < tokens.size() &&
         !(is_name(tokens, at, key) &&
           (tokens[at + 1].kind == PdfTokenKind::DictOpen || is_reference_at(tokens, at + 1)))) {
    ++at;
  }
  tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(at));
  walk_dictionary(
      tokens, key, table,
      [&](const std::string &name, const PdfTokens &list, std::size_t value, std::size_t) {
        // Entries written in place are left out.
        if (is_reference_at(list, value)) {
          entries[name] = reference_number(list[value]);
        }
      });
  return entries;
}

} // namespace

std::map<std::string, std::int32_t> build_pattern_table(std::string_view resources,
                                                        const PdfObjectTable &table) {
  // Patterns given by reference, by decoded name.
  return reference_table(resources, table, "/Pattern");
}

std::map<std::string, std::int32_t> build_shading_table(std::string_view resources,
                                                        const PdfObjectTable &table) {
  // Shadings given by reference, by decoded name.
  return reference_table(resources, table, "/Shading");
}

} // namespace pelmo
