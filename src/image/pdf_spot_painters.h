#pragma once

// The two small content interpreters of the spot-white extraction: one fills and strokes the
// paths painted in a white spot colour, the other paints white images and soft masks. Both give
// up ("abort") on content past their limits; the caller then discards their work.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "image/pdf_object_reader.h"
#include "image/pdf_spot_colour.h"

namespace pelmo {

// Affine map a b c d e f: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct PdfMatrix {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
};

struct PdfGraphicsState {
  PdfMatrix ctm;
  std::string fill_colour_space;
  std::string stroke_colour_space;
  bool fill_is_white = false;
  bool stroke_is_white = false;
  double line_width = 1.0;
};

struct PdfPoint {
  double x = 0.0;
  double y = 0.0;
};

// Pixel work shared by the painters of one extraction; hostile content that paints the whole
// page over and over runs out of it instead of running for hours.
class PdfWorkBudget {
public:
  explicit PdfWorkBudget(std::uint64_t units) : remaining_(units) {}
  // False, and exhausted from then on, when `units` are more than what is left.
  bool charge(std::uint64_t units);
  bool exhausted() const { return exhausted_; }

private:
  std::uint64_t remaining_;
  bool exhausted_ = false;
};

// Default budget of one extraction: enough to repaint the page many times over.
std::uint64_t default_pdf_work_budget(std::uint32_t width, std::uint32_t height);

// Maps default user space onto a mask of width × height pixels covering `box`, turned by the
// page rotation (0, 90, 180 or 270 degrees clockwise) as the page is displayed.
PdfMatrix page_pixel_transform(const PdfMediaBox &box, int rotate, std::uint32_t width,
                               std::uint32_t height);

// What the page's optional content turns off: names of its marked-content properties and of its
// XObjects. Nothing drawn there paints.
struct PdfHiddenContent {
  std::set<std::string> properties;
  std::set<std::string> xobjects;
};

// Marked content nested in a content stream, and whether the part being read is turned off.
class PdfMarkedContent {
public:
  // False when the nesting passes the painters' limit.
  bool begin(bool hidden);
  void end();
  bool hidden() const { return hidden_depth_ > 0; }

private:
  std::vector<bool> open_;
  std::size_t hidden_depth_ = 0;
};

inline constexpr std::size_t kPainterMaxOperands = 4096;
inline constexpr std::size_t kPainterMaxSavedStates = 128;
inline constexpr std::size_t kPainterMaxPathPoints = 250'000;

class SpotWhiteVectorPainter {
public:
  SpotWhiteVectorPainter(SpotColourSpaceTable spaces, const PdfMediaBox &box, std::uint32_t width,
                         std::uint32_t height, int rotate = 0, PdfWorkBudget *budget = nullptr);

  void run(const PdfTokens &tokens);
  bool aborted() const { return aborted_; }
  const std::vector<std::uint8_t> &mask() const { return mask_; }
  void set_hidden(PdfHiddenContent hidden) { hidden_ = std::move(hidden); }

private:
  void execute(std::string_view op);
  void leave_spot_colour(std::string_view op);
  double number_from_end(std::size_t k) const;
  std::string last_name() const;
  PdfPoint map(double x, double y) const;
  void move_to(PdfPoint p);
  void append(PdfPoint p);
  void close_subpath();
  void clear_path();
  void fill();
  void stroke();
  bool set_colour(bool fill);
  bool charge(std::uint64_t units);

  SpotColourSpaceTable spaces_;
  PdfMatrix page_;
  std::uint32_t width_;
  std::uint32_t height_;
  PdfWorkBudget *budget_;
  std::vector<std::uint8_t> mask_;
  PdfGraphicsState state_;
  std::vector<PdfGraphicsState> saved_;
  std::vector<std::vector<PdfPoint>> path_;
  PdfPoint subpath_start_;
  std::size_t point_count_ = 0;
  bool has_current_point_ = false;
  bool aborted_ = false;
  const PdfTokens *tokens_ = nullptr;
  std::vector<std::size_t> operands_;
  std::vector<double> crossings_;
  PdfHiddenContent hidden_;
  PdfMarkedContent marked_;
};

class SpotWhiteImagePainter {
public:
  SpotWhiteImagePainter(ImageXObjectTable images, const PdfObjectTable &table,
                        std::string resources, const PdfMediaBox &box, std::uint32_t width,
                        std::uint32_t height, int rotate = 0, PdfWorkBudget *budget = nullptr);

  void run(const PdfTokens &tokens);
  bool aborted() const { return aborted_; }
  void set_hidden(PdfHiddenContent hidden) { hidden_ = std::move(hidden); }

  struct Masks {
    std::vector<std::uint8_t> white_mask;
    std::vector<std::uint8_t> soft_mask_coverage;
  };
  // Both are empty after an abort. The soft-mask coverage is empty when it holds only zeros;
  // the white mask when no white image was drawn on the page: one drawn at tint 0 everywhere
  // gives a mask of zeros, since the page's white is then known to be none.
  Masks take_masks();

private:
  void execute(std::string_view op);
  void draw(std::int32_t object);
  // True when the image covered a pixel of the mask.
  bool paint(const PdfImageSamples &samples, std::vector<std::uint8_t> &mask);

  ImageXObjectTable images_;
  const PdfObjectTable &table_;
  std::string resources_;
  PdfMatrix page_;
  std::uint32_t width_;
  std::uint32_t height_;
  PdfWorkBudget *budget_;
  std::vector<std::uint8_t> white_mask_;
  std::vector<std::uint8_t> soft_mask_coverage_;
  PdfGraphicsState state_;
  std::vector<PdfGraphicsState> saved_;
  bool aborted_ = false;
  bool white_drawn_ = false;
  const PdfTokens *tokens_ = nullptr;
  std::vector<std::size_t> operands_;
  // Decoded once per object: a page may draw one image many times.
  std::map<std::int32_t, std::optional<PdfImageSamples>> white_images_;
  std::map<std::int32_t, std::optional<PdfImageSamples>> soft_masks_;
  PdfHiddenContent hidden_;
  PdfMarkedContent marked_;
};

} // namespace pelmo
