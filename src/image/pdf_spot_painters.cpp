/*
 * Rasterises the white-ink parts of a page's content stream into byte masks of width × height, one
 * byte per pixel, rows from the top. SpotWhiteVectorPainter interprets path, colour and state
 * operators, keeps paths already mapped to pixels, and sets covered pixels to 255 when the fill or
 * stroke colour is white. SpotWhiteImagePainter follows Do of image XObjects, loads each image's
 * white samples and soft mask once, and max-blends them into two masks through the image's unit
 * square. Both share page_pixel_transform, q/Q state stacks, marked-content hiding, and a
 * PdfWorkBudget that aborts the run once charged past its limit. The token vector passed to run is
 * only referenced during that call.
 */
#include "image/pdf_spot_painters.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelmo {

namespace {

// Product m × cur in PDF's row-vector convention: a point transformed by the result is transformed
// by m first, then by cur.
PdfMatrix concat(const PdfMatrix &m, const PdfMatrix &cur) {
  return PdfMatrix{m.a * cur.a + m.b * cur.c,         m.a * cur.b + m.b * cur.d,
                   m.c * cur.a + m.d * cur.c,         m.c * cur.b + m.d * cur.d,
                   m.e * cur.a + m.f * cur.c + cur.e, m.e * cur.b + m.f * cur.d + cur.f};
}

// Row vector [x y 1] times m, as PDF applies matrices.
PdfPoint apply(const PdfMatrix &m, double x, double y) {
  return PdfPoint{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

bool finite_point(const PdfPoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// floor or ceil of a finite value, clamped in double to [lo, hi] before the conversion.
std::int64_t clamped(double v, std::int64_t lo, std::int64_t hi) {
  // Clamping in double before the cast keeps values outside the int64 range from reaching the
  // conversion.
  return static_cast<std::int64_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

bool has_nonzero(const std::vector<std::uint8_t> &mask) {
  return std::any_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v != 0; });
}

// Returns the k-th Number operand counted from the end (k = 0 is the last), skipping other tokens;
// 0 when there are fewer than k + 1 numbers.
double operand_number(const PdfTokens &tokens, const std::vector<std::size_t> &operands,
                      std::size_t k) {
  std::size_t seen = 0;
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    const PdfToken &t = tokens[*it];
    if (t.kind != PdfTokenKind::Number) {
      continue;
    }
    if (seen++ == k) {
      // Non-finite operands read as 0, so no painter sees an infinite coordinate from the text.
      return std::isfinite(t.value) ? t.value : 0.0;
    }
  }
  return 0.0;
}

// Last Name operand, decoded; an empty string when the operands hold no name.
std::string operand_last_name(const PdfTokens &tokens, const std::vector<std::size_t> &operands) {
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    if (tokens[*it].kind == PdfTokenKind::Name) {
      return decode_pdf_name(tokens[*it].text);
    }
  }
  return {};
}

// cm: the operand matrix applied before the current one; fewer than six operands do nothing.
void apply_cm(PdfGraphicsState &state, const PdfTokens &tokens,
              const std::vector<std::size_t> &operands) {
  // The count includes non-number operands, so six tokens of any kind pass and missing numbers
  // read as 0.
  if (operands.size() < 6) {
    return;
  }
  // Operands a b c d e f, read back from the end so the last number is f.
  const PdfMatrix m{operand_number(tokens, operands, 5), operand_number(tokens, operands, 4),
                    operand_number(tokens, operands, 3), operand_number(tokens, operands, 2),
                    operand_number(tokens, operands, 1), operand_number(tokens, operands, 0)};
  state.ctm = concat(m, state.ctm);
}

// BDC opens hidden content when its tag is /OC and its property names a group turned off.
bool opens_hidden(const PdfTokens &tokens, const std::vector<std::size_t> &operands,
                  const PdfHiddenContent &hidden) {
  // Only Name operands count: the tag is the second-to-last name, compared undecoded, and the
  // property list name is the last one.
  std::vector<const PdfToken *> names;
  for (const std::size_t index : operands) {
    if (tokens[index].kind == PdfTokenKind::Name) {
      names.push_back(&tokens[index]);
    }
  }
  return names.size() >= 2 && names[names.size() - 2]->text == "/OC" &&
         hidden.properties.count(decode_pdf_name(names.back()->text)) != 0;
}

} // namespace

bool PdfMarkedContent::begin(bool hidden) {
  // Nesting deeper than the operand cap is refused; callers treat the refusal as an abort.
  if (open_.size() >= kPainterMaxOperands) {
    return false;
  }
  open_.push_back(hidden);
  // Counts open hidden sections, so content stays hidden until every hidden BDC opened so far has
  // been closed.
  hidden_depth_ += hidden ? 1 : 0;
  return true;
}

void PdfMarkedContent::end() {
  // An EMC without a matching BDC or BMC is ignored.
  if (!open_.empty()) {
    hidden_depth_ -= open_.back() ? 1 : 0;
    open_.pop_back();
  }
}

bool PdfWorkBudget::charge(std::uint64_t units) {
  // Exhaustion is sticky: a request larger than what remains deducts nothing, yet every later
  // charge fails too.
  if (exhausted_ || units > remaining_) {
    exhausted_ = true;
    return false;
  }
  remaining_ -= units;
  return true;
}

std::uint64_t default_pdf_work_budget(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // 64 units per pixel with a floor of 2^22; 1000 × 1000 gives 64,000,000, while 100 × 100
  // (640,000) is raised to 4,194,304.
  return std::max<std::uint64_t>(pixels * 64, std::uint64_t{1} << 22);
}

// Maps default user space of the media box to raster pixels, applying /Rotate clockwise after
// scaling the box to the raster.
PdfMatrix page_pixel_transform(const PdfMediaBox &box, int rotate, std::uint32_t width,
                               std::uint32_t height) {
  const double bw = box.x1 - box.x0;
  const double bh = box.y1 - box.y0;
  // u runs left to right and v top to bottom over the unrotated box, both from 0 to 1.
  const PdfMatrix to_uv{1.0 / bw, 0.0, 0.0, -1.0 / bh, -box.x0 / bw, box.y1 / bh};
  const double w = width;
  const double h = height;
  PdfMatrix to_pixels;
  // Any multiple of 360 is reduced to 0..359, so -90 acts as 270; angles other than 90, 180 and
  // 270 get no rotation.
  switch (((rotate % 360) + 360) % 360) {
  case 90:
    // u, v to (w(1 - v), h·u): the box's top-left corner lands at pixel (w, 0), the raster's
    // top-right.
    to_pixels = PdfMatrix{0.0, h, -w, 0.0, w, 0.0};
    break;
  case 180:
    to_pixels = PdfMatrix{-w, 0.0, 0.0, -h, w, h};
    break;
  case 270:
    to_pixels = PdfMatrix{0.0, -h, w, 0.0, 0.0, h};
    break;
  default:
    to_pixels = PdfMatrix{w, 0.0, 0.0, h, 0.0, 0.0};
  }
  // to_uv is applied first, then to_pixels.
  return concat(to_uv, to_pixels);
}

SpotWhiteVectorPainter::SpotWhiteVectorPainter(SpotColourSpaceTable spaces, const PdfMediaBox &box,
                                               std::uint32_t width, std::uint32_t height,
                                               int rotate, PdfWorkBudget *budget)
    : spaces_(std::move(spaces)), page_(page_pixel_transform(box, rotate, width, height)),
      width_(width), height_(height), budget_(budget),
      mask_(static_cast<std::size_t>(width) * height, 0) {}

// A null budget means no limit; a failed charge aborts the rest of the run.
bool SpotWhiteVectorPainter::charge(std::uint64_t units) {
  if (budget_ != nullptr && !budget_->charge(units)) {
    aborted_ = true;
    return false;
  }
  return true;
}

void SpotWhiteVectorPainter::run(const PdfTokens &tokens) {
  tokens_ = &tokens;
  operands_.clear();
  // Stops at the first abort; masks drawn before it are kept in place.
  for (std::size_t i = 0; i < tokens.size() && !aborted_; ++i) {
    const PdfToken &t = tokens[i];
    if (t.kind == PdfTokenKind::Word) {
      static const char *const kOps[] = {"q",  "Q",   "cm",  "m",  "l",  "h", "re",  "f",   "F",
                                         "f*", "S",   "s",   "B",  "B*", "b", "b*",  "n",   "cs",
                                         "CS", "scn", "SCN", "sc", "SC", "w", "BDC", "BMC", "EMC"};
      // Recognised operators consume the operands gathered since the previous recognised operator.
      if (std::find(std::begin(kOps), std::end(kOps), t.text) != std::end(kOps)) {
        execute(t.text);
        operands_.clear();
        continue;
      }
    }
    // Other words, including g, rg and k, become operands themselves after possibly clearing the
    // white state.
    if (t.kind == PdfTokenKind::Word) {
      leave_spot_colour(t.text);
    }
    // Too many tokens between recognised operators abort the whole run rather than being dropped.
    if (operands_.size() >= kPainterMaxOperands) {
      aborted_ = true;
      break;
    }
    operands_.push_back(i);
  }
  operands_.clear();
  tokens_ = nullptr;
}

// A device colour set after a white one must not keep painting white. The operator is not
// executed otherwise: its tokens stay operands for the operators that follow.
void SpotWhiteVectorPainter::leave_spot_colour(std::string_view op) {
  if (op == "g" || op == "rg" || op == "k") {
    state_.fill_colour_space.clear();
    state_.fill_is_white = false;
  } else if (op == "G" || op == "RG" || op == "K") {
    state_.stroke_colour_space.clear();
    state_.stroke_is_white = false;
  }
}

// Reads from the operands of the operator being executed; only valid inside run.
double SpotWhiteVectorPainter::number_from_end(std::size_t k) const {
  return operand_number(*tokens_, operands_, k);
}

std::string SpotWhiteVectorPainter::last_name() const {
  return operand_last_name(*tokens_, operands_);
}

// User space through the CTM, then page space to pixels, so paths are stored in pixel coordinates.
PdfPoint SpotWhiteVectorPainter::map(double x, double y) const {
  const PdfPoint user = apply(state_.ctm, x, y);
  return apply(page_, user.x, user.y);
}

void SpotWhiteVectorPainter::move_to(PdfPoint p) {
  // Reaching the path point cap aborts instead of truncating the path.
  if (point_count_ >= kPainterMaxPathPoints) {
    aborted_ = true;
    return;
  }
  path_.push_back({p});
  ++point_count_;
  subpath_start_ = p;
  has_current_point_ = true;
}

void SpotWhiteVectorPainter::append(PdfPoint p) {
  if (point_count_ >= kPainterMaxPathPoints) {
    aborted_ = true;
    return;
  }
  // A point appended with no open subpath starts one, as after a closing h following n.
  if (path_.empty()) {
    path_.emplace_back();
  }
  path_.back().push_back(p);
  ++point_count_;
}

void SpotWhiteVectorPainter::close_subpath() {
  // Closing appends the subpath's start point, so fill and stroke see the closing edge as an
  // ordinary segment.
  if (!aborted_ && has_current_point_ && !path_.empty()) {
    append(subpath_start_);
  }
}

// Leaves the path with no current point, so a following l acts as m.
void SpotWhiteVectorPainter::clear_path() {
  path_.clear();
  point_count_ = 0;
  has_current_point_ = false;
  subpath_start_ = PdfPoint{};
}

// White when the current space is one of spaces_ and its white colourant's tint is above 0; names
// among the operands, such as a pattern name, are ignored.
bool SpotWhiteVectorPainter::set_colour(bool fill) {
  const std::string &space = fill ? state_.fill_colour_space : state_.stroke_colour_space;
  const auto entry = spaces_.find(space);
  if (entry == spaces_.end()) {
    return false;
  }
  std::vector<double> values;
  for (std::size_t index : operands_) {
    const PdfToken &t = (*tokens_)[index];
    if (t.kind == PdfTokenKind::Number) {
      values.push_back(std::isfinite(t.value) ? t.value : 0.0);
    }
  }
  // An sc with no numbers leaves the colour not white.
  if (values.empty()) {
    return false;
  }
  const auto last = static_cast<std::int64_t>(values.size()) - 1;
  // A white_index outside the operands is clamped to the nearest one: with index 2 and operands
  // "0.3 sc" the 0.3 is read and the colour is white.
  const auto at = std::clamp<std::int64_t>(entry->second.white_index, 0, last);
  return values[static_cast<std::size_t>(at)] > 0.0;
}

void SpotWhiteVectorPainter::execute(std::string_view op) {
  if (op == "q") {
    // The saved state cap aborts the run, so a later Q cannot restore an unsaved state.
    if (saved_.size() >= kPainterMaxSavedStates) {
      aborted_ = true;
    } else {
      saved_.push_back(state_);
    }
  } else if (op == "Q") {
    // A Q with nothing saved is ignored.
    if (!saved_.empty()) {
      state_ = std::move(saved_.back());
      saved_.pop_back();
    }
  } else if (op == "cm") {
    apply_cm(state_, *tokens_, operands_);
  } else if (op == "w") {
    if (!operands_.empty()) {
      const double w = number_from_end(0);
      // Negative or NaN widths become 0; stroke later widens any width to at least one pixel.
      state_.line_width = w > 0.0 ? w : 0.0;
    }
  } else if (op == "cs" || op == "CS") {
    // A spot colour space starts at tint 1 in each colourant: white until a colour says not.
    const std::string name = last_name();
    (op == "cs" ? state_.fill_is_white : state_.stroke_is_white) = spaces_.count(name) != 0;
    (op == "cs" ? state_.fill_colour_space : state_.stroke_colour_space) = name;
  } else if (op == "sc" || op == "scn") {
    state_.fill_is_white = set_colour(true);
  } else if (op == "SC" || op == "SCN") {
    state_.stroke_is_white = set_colour(false);
  } else if (op == "m") {
    move_to(map(number_from_end(1), number_from_end(0)));
  } else if (op == "l") {
    const PdfPoint p = map(number_from_end(1), number_from_end(0));
    // l without a current point behaves as m.
    if (has_current_point_) {
      append(p);
    } else {
      move_to(p);
    }
  } else if (op == "h") {
    close_subpath();
  } else if (op == "re") {
    // A rectangle adds four points here and a fifth when closed, so it is refused once fewer than
    // four slots remain.
    if (point_count_ >= kPainterMaxPathPoints - 3) {
      aborted_ = true;
      return;
    }
    const double x = number_from_end(3);
    const double y = number_from_end(2);
    const double w = number_from_end(1);
    const double h = number_from_end(0);
    const PdfPoint first = map(x, y);
    // Corners in the order PDF's re defines, each mapped separately, so a rotated or skewed CTM
    // gives a parallelogram.
    path_.push_back({first, map(x + w, y), map(x + w, y + h), map(x, y + h)});
    point_count_ += 4;
    subpath_start_ = first;
    has_current_point_ = true;
    close_subpath();
  } else if (op == "f" || op == "F" || op == "f*") {
    // Both nonzero and even-odd fills use the same per-subpath even-odd scan in fill().
    if (state_.fill_is_white) {
      fill();
    }
    if (!aborted_) {
      clear_path();
    }
  } else if (op == "S" || op == "s") {
    // s and b close the subpath before painting; S and B do not.
    if (op == "s") {
      close_subpath();
    }
    if (!aborted_) {
      stroke();
      clear_path();
    }
  } else if (op == "B" || op == "B*" || op == "b" || op == "b*") {
    if (op[0] == 'b') {
      close_subpath();
    }
    if (!aborted_ && state_.fill_is_white) {
      fill();
    }
    if (!aborted_) {
      stroke();
      clear_path();
    }
  } else if (op == "n") {
    clear_path();
  } else if (op == "BDC" || op == "BMC") {
    // BMC never hides; a refused begin aborts the run.
    aborted_ = !marked_.begin(op == "BDC" && opens_hidden(*tokens_, operands_, hidden_));
  } else if (op == "EMC") {
    marked_.end();
  }
}

// Scanline fill of each subpath on its own: pixels between pairs of sorted edge crossings at row
// centres are set, so overlapping subpaths add up rather than cancel.
void SpotWhiteVectorPainter::fill() {
  if (width_ == 0 || height_ == 0 || marked_.hidden()) {
    return;
  }
  const auto w = static_cast<std::int64_t>(width_);
  const auto h = static_cast<std::int64_t>(height_);
  for (const auto &sub : path_) {
    // A subpath with a non-finite point (an overflowing matrix) is skipped whole.
    if (sub.size() < 3 || !std::all_of(sub.begin(), sub.end(), finite_point)) {
      continue;
    }
    double lo = sub.front().y;
    double hi = sub.front().y;
    for (const PdfPoint &p : sub) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    // Rows are clamped to the raster; a subpath wholly above or below it gives row_last <
    // row_first and is skipped.
    const std::int64_t row_first = clamped(std::floor(lo), 0, h);
    const std::int64_t row_last = clamped(std::ceil(hi), -1, h - 1);
    if (row_last < row_first) {
      continue;
    }
    // Charged rows × points before scanning, so a huge subpath fails the budget instead of
    // running.
    if (!charge(static_cast<std::uint64_t>(row_last - row_first + 1) * sub.size())) {
      return;
    }
    for (std::int64_t r = row_first; r <= row_last; ++r) {
      // Each row is sampled at its centre.
      const double y = static_cast<double>(r) + 0.5;
      crossings_.clear();
      for (std::size_t i = 0; i < sub.size(); ++i) {
        const PdfPoint &a = sub[i];
        const PdfPoint &b = sub[(i + 1) % sub.size()];
        // The half-open test counts a vertex shared by two edges once and skips horizontal edges,
        // which also keeps b.y - a.y from being 0; the modulo adds the closing edge even without
        // h.
        if ((a.y > y) != (b.y > y)) {
          crossings_.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
        }
      }
      std::sort(crossings_.begin(), crossings_.end());
      std::uint8_t *row = mask_.data() + static_cast<std::size_t>(r) * width_;
      for (std::size_t i = 0; i + 1 < crossings_.size(); i += 2) {
        const std::int64_t c0 = clamped(std::floor(crossings_[i]), 0, w);
        // Any pixel a span touches is set: crossings 2.3 and 5.7 give c0 = 2 and c1 = ceil(5.7) -
        // 1 = 5, so columns 2 through 5.
        const std::int64_t c1 = clamped(std::ceil(crossings_[i + 1]) - 1.0, -1, w - 1);
        if (c1 < c0) {
          continue;
        }
        if (!charge(static_cast<std::uint64_t>(c1 - c0 + 1))) {
          return;
        }
        std::fill(row + c0, row + c1 + 1, std::uint8_t{255});
      }
    }
  }
}

// Strokes as a union of round-capped capsules, one per segment, of radius half the line width in
// pixels.
void SpotWhiteVectorPainter::stroke() {
  if (!state_.stroke_is_white || width_ == 0 || height_ == 0 || marked_.hidden()) {
    return;
  }
  const double lw = state_.line_width;
  // The line width is measured along both user axes through the CTM and page transform, and the
  // longer one is used, at least one pixel; lw 2 under a CTM scale of 3 gives 6 pixels and radius
  // 3.
  const PdfPoint o = map(0.0, 0.0);
  const PdfPoint px = map(lw, 0.0);
  const PdfPoint py = map(0.0, lw);
  double width =
      std::max({1.0, std::hypot(px.x - o.x, px.y - o.y), std::hypot(py.x - o.x, py.y - o.y)});
  if (!std::isfinite(width)) {
    return;
  }
  const double r = std::max(width / 2.0, 0.5);
  const auto w = static_cast<std::int64_t>(width_);
  const auto h = static_cast<std::int64_t>(height_);
  for (const auto &sub : path_) {
    if (!std::all_of(sub.begin(), sub.end(), finite_point)) {
      continue;
    }
    // A subpath of one point has no segment and draws nothing.
    for (std::size_t i = 0; i + 1 < sub.size(); ++i) {
      const PdfPoint a = sub[i];
      const PdfPoint b = sub[i + 1];
      const std::int64_t x0 = clamped(std::floor(std::min(a.x, b.x) - r), 0, w);
      const std::int64_t x1 = clamped(std::ceil(std::max(a.x, b.x) + r), -1, w - 1);
      const std::int64_t y0 = clamped(std::floor(std::min(a.y, b.y) - r), 0, h);
      const std::int64_t y1 = clamped(std::ceil(std::max(a.y, b.y) + r), -1, h - 1);
      if (x1 < x0 || y1 < y0) {
        continue;
      }
      // Charged by the segment's clamped bounding box area before visiting it.
      if (!charge(static_cast<std::uint64_t>(x1 - x0 + 1) *
                  static_cast<std::uint64_t>(y1 - y0 + 1))) {
        return;
      }
      const double dx = b.x - a.x;
      const double dy = b.y - a.y;
      const double len2 = dx * dx + dy * dy;
      for (std::int64_t row = y0; row <= y1; ++row) {
        std::uint8_t *line = mask_.data() + static_cast<std::size_t>(row) * width_;
        const double cy = static_cast<double>(row) + 0.5;
        for (std::int64_t col = x0; col <= x1; ++col) {
          const double cx = static_cast<double>(col) + 0.5;
          double t = 0.0;
          // A segment of near-zero length is treated as the point a, drawing a disc.
          if (len2 > 1e-9) {
            t = std::clamp(((cx - a.x) * dx + (cy - a.y) * dy) / len2, 0.0, 1.0);
          }
          const double ex = cx - (a.x + t * dx);
          const double ey = cy - (a.y + t * dy);
          // Pixel centres within radius of the nearest point on the segment are set to 255.
          if (ex * ex + ey * ey <= r * r) {
            line[col] = 255;
          }
        }
      }
    }
  }
}

// Both masks start at zero and are filled only by draw: white samples into one, soft mask samples
// into the other.
SpotWhiteImagePainter::SpotWhiteImagePainter(ImageXObjectTable images, const PdfObjectTable &table,
                                             std::string resources, const PdfMediaBox &box,
                                             std::uint32_t width, std::uint32_t height, int rotate,
                                             PdfWorkBudget *budget)
    : images_(std::move(images)), table_(table), resources_(std::move(resources)),
      page_(page_pixel_transform(box, rotate, width, height)), width_(width), height_(height),
      budget_(budget), white_mask_(static_cast<std::size_t>(width) * height, 0),
      soft_mask_coverage_(static_cast<std::size_t>(width) * height, 0) {}

// Only q, Q, cm, Do and marked-content operators act; every other token, words included, becomes
// an operand of the next one.
void SpotWhiteImagePainter::run(const PdfTokens &tokens) {
  tokens_ = &tokens;
  operands_.clear();
  for (std::size_t i = 0; i < tokens.size() && !aborted_; ++i) {
    const PdfToken &t = tokens[i];
    if (t.kind == PdfTokenKind::Word &&
        (t.text == "q" || t.text == "Q" || t.text == "cm" || t.text == "Do" || t.text == "BDC" ||
         t.text == "BMC" || t.text == "EMC")) {
      execute(t.text);
      operands_.clear();
      continue;
    }
    if (operands_.size() >= kPainterMaxOperands) {
      aborted_ = true;
      break;
    }
    operands_.push_back(i);
  }
  operands_.clear();
  tokens_ = nullptr;
}

void SpotWhiteImagePainter::execute(std::string_view op) {
  if (op == "q") {
    if (saved_.size() >= kPainterMaxSavedStates) {
      aborted_ = true;
    } else {
      saved_.push_back(state_);
    }
  } else if (op == "Q") {
    if (!saved_.empty()) {
      state_ = std::move(saved_.back());
      saved_.pop_back();
    }
  } else if (op == "cm") {
    apply_cm(state_, *tokens_, operands_);
  } else if (op == "Do") {
    // The XObject name is the last Name before Do, decoded.
    const std::string name = operand_last_name(*tokens_, operands_);
    const auto it = images_.find(name);
    // Drawn only when the name is an image of the resources whose object is in the table, and
    // neither marked content nor the hidden XObject names suppress it.
    if (it != images_.end() && table_.find(it->second) != nullptr && !marked_.hidden() &&
        hidden_.xobjects.count(name) == 0) {
      draw(it->second);
    }
  } else if (op == "BDC" || op == "BMC") {
    aborted_ = !marked_.begin(op == "BDC" && opens_hidden(*tokens_, operands_, hidden_));
  } else if (op == "EMC") {
    marked_.end();
  }
}

void SpotWhiteImagePainter::draw(std::int32_t object) {
  // Load results are cached per object number, failures included, so each image is loaded at most
  // once per painter.
  auto white = white_images_.find(object);
  if (white == white_images_.end()) {
    white = white_images_.emplace(object, load_white_image(object, table_, resources_)).first;
  }
  // white_drawn_ records that the image covered some pixel, even when every sample there is 0.
  if (white->second && paint(*white->second, white_mask_)) {
    white_drawn_ = true;
  }
  auto soft = soft_masks_.find(object);
  if (soft == soft_masks_.end()) {
    soft = soft_masks_.emplace(object, load_soft_mask(object, table_, resources_)).first;
  }
  // A budget abort during the white paint also skips the soft mask.
  if (soft->second && !aborted_) {
    paint(*soft->second, soft_mask_coverage_);
  }
}

// Maps the image's unit square to pixels and max-blends its samples into mask; true when at least
// one pixel centre fell inside the square.
bool SpotWhiteImagePainter::paint(const PdfImageSamples &image, std::vector<std::uint8_t> &mask) {
  const auto sw = static_cast<std::int64_t>(image.width);
  const auto sh = static_cast<std::int64_t>(image.height);
  // Samples that do not match the image's size are never painted.
  if (mask.empty() || sw <= 0 || sh <= 0 ||
      image.samples.size() != static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh)) {
    return false;
  }
  // Image space through the CTM, then page to pixels.
  const PdfMatrix m = concat(state_.ctm, page_);
  const PdfPoint p00 = apply(m, 0, 0);
  const PdfPoint p10 = apply(m, 1, 0);
  const PdfPoint p01 = apply(m, 0, 1);
  const PdfPoint p11 = apply(m, 1, 1);
  if (!finite_point(p00) || !finite_point(p10) || !finite_point(p01) || !finite_point(p11)) {
    return false;
  }
  const auto w = static_cast<std::int64_t>(width_);
  const auto h = static_cast<std::int64_t>(height_);
  const std::int64_t x0 = clamped(std::floor(std::min({p00.x, p10.x, p01.x, p11.x})), 0, w);
  // Clamped to [0, w] and then stepped back by one, so an image wholly left of the raster gives x1
  // = -1 and is skipped.
  const std::int64_t x1 = clamped(std::ceil(std::max({p00.x, p10.x, p01.x, p11.x})), 0, w) - 1;
  const std::int64_t y0 = clamped(std::floor(std::min({p00.y, p10.y, p01.y, p11.y})), 0, h);
  const std::int64_t y1 = clamped(std::ceil(std::max({p00.y, p10.y, p01.y, p11.y})), 0, h) - 1;
  if (x1 < x0 || y1 < y0) {
    return false;
  }
  // Pixel-space images of the unit square's two edges; det is the parallelogram's signed area.
  const double ux = p10.x - p00.x;
  const double uy = p10.y - p00.y;
  const double vx = p01.x - p00.x;
  const double vy = p01.y - p00.y;
  const double det = ux * vy - uy * vx;
  // Written negated so a NaN determinant is refused too; a degenerate square cannot be inverted.
  if (!(std::fabs(det) >= 1e-9) || !std::isfinite(det)) {
    return false;
  }
  if (budget_ != nullptr && !budget_->charge(static_cast<std::uint64_t>(x1 - x0 + 1) *
                                             static_cast<std::uint64_t>(y1 - y0 + 1))) {
    aborted_ = true;
    return false;
  }
  bool covered = false;
  for (std::int64_t row = y0; row <= y1; ++row) {
    std::uint8_t *line = mask.data() + static_cast<std::size_t>(row) * width_;
    const double dy = static_cast<double>(row) + 0.5 - p00.y;
    for (std::int64_t col = x0; col <= x1; ++col) {
      const double dx = static_cast<double>(col) + 0.5 - p00.x;
      // Cramer's rule solves pixel centre - p00 = u·(ux, uy) + v·(vx, vy) for the image-space
      // point.
      const double u = (dx * vy - dy * vx) / det;
      const double v = (dy * ux - dx * uy) / det;
      if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0)) {
        continue;
      }
      const std::int64_t sx =
          std::min(static_cast<std::int64_t>(u * static_cast<double>(sw)), sw - 1);
      // v = 1 is the image's top, and samples run from the top, so the row is (1 - v)·sh: with sh
      // = 4, v = 0.9 reads row 0 and v = 0 is held to row 3.
      const std::int64_t sy =
          std::min(static_cast<std::int64_t>((1.0 - v) * static_cast<double>(sh)), sh - 1);
      const std::uint8_t s = image.samples[static_cast<std::size_t>(sy * sw + sx)];
      // Overlapping draws keep the larger sample at each pixel.
      line[col] = std::max(line[col], s);
      covered = true;
    }
  }
  return covered;
}

SpotWhiteImagePainter::Masks SpotWhiteImagePainter::take_masks() {
  Masks out;
  // An aborted run yields no masks at all, not partial ones.
  if (aborted_) {
    return out;
  }
  // A white image drawn with all-zero samples still returns its mask, so a drawn white image is
  // told apart from none.
  if (white_drawn_ || has_nonzero(white_mask_)) {
    out.white_mask = std::move(white_mask_);
  }
  // The soft mask is returned only when some pixel is nonzero.
  if (has_nonzero(soft_mask_coverage_)) {
    out.soft_mask_coverage = std::move(soft_mask_coverage_);
  }
  return out;
}

} // namespace pelmo
