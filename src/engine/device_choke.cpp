#include "engine/device_choke.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/bit_plane.h"
#include "engine/chamfer_disc.h"
#include "engine/resample.h"
#include "engine/row_parallel.h"

namespace pelmo {
namespace {

// Class bits of one source pixel.
constexpr std::uint8_t kInk = 1;
constexpr std::uint8_t kProtect = 2;
constexpr std::uint8_t kArea = 4;
constexpr std::uint8_t kLight = 8;

bool present(std::span<const std::uint8_t> plane, std::uint64_t n) { return plane.size() >= n; }

// The class bits of the device dots: every device row is the nearest source row sampled at the
// nearest source columns, so device rows whose source rows classify alike share one stored row.
struct ClassPlanes {
  BitPlane ink;
  BitPlane protect;
  BitPlane area;  // adaptive: supplied white or white present
  BitPlane light; // adaptive with light protection
};

// The class bits of the source row starting at `base`, one pass per plane.
void classify_row(const DeviceChokePlanes &planes, std::size_t base, bool protect, bool white,
                  bool light, bool light_given, std::uint8_t *__restrict out) {
  const std::size_t n = planes.src_w;
  const std::uint8_t *__restrict v = planes.ink_coverage.data() + base;
  for (std::size_t x = 0; x < n; ++x) {
    out[x] = v[x] > 2 ? kInk : 0;
  }
  if (protect) {
    const std::uint8_t *__restrict p = planes.protect.data() + base;
    for (std::size_t x = 0; x < n; ++x) {
      out[x] |= p[x] != 0 ? kProtect | kArea : 0;
    }
  }
  if (white) {
    const std::uint8_t *__restrict wt = planes.white.data() + base;
    for (std::size_t x = 0; x < n; ++x) {
      out[x] |= wt[x] != 0 ? kArea : 0;
    }
  }
  if (light && light_given) {
    const std::uint8_t *__restrict l = planes.light.data() + base;
    for (std::size_t x = 0; x < n; ++x) {
      out[x] |= l[x] != 0 ? kLight : 0;
    }
  } else if (light) {
    // White without ink counts as light when no lightness plane is given.
    const std::uint8_t *__restrict wt = planes.white.data() + base;
    for (std::size_t x = 0; x < n; ++x) {
      out[x] |= wt[x] != 0 && v[x] <= 2 ? kLight : 0;
    }
  }
}

ClassPlanes classify(const DeviceChokePlanes &planes, const DeviceChokeContext &ctx,
                     const std::vector<std::uint32_t> &src_row, std::size_t threads) {
  const std::uint32_t w = ctx.width;
  const std::uint32_t h = ctx.height;
  // Runs of device rows that sample the same source row.
  std::vector<std::uint32_t> run_of(h);
  std::vector<std::uint32_t> run_src;
  for (std::uint32_t y = 0; y < h; ++y) {
    if (y == 0 || src_row[y] != src_row[y - 1]) {
      run_src.push_back(src_row[y]);
    }
    run_of[y] = static_cast<std::uint32_t>(run_src.size() - 1);
  }
  const std::size_t runs = run_src.size();
  const std::uint64_t src_n = std::uint64_t{planes.src_w} * planes.rows;
  const bool protect_given = present(planes.protect, src_n);
  const bool light_given = present(planes.light, src_n);
  const auto classify_run = [&](std::size_t r, std::uint8_t *out) {
    classify_row(planes, std::size_t{run_src[r]} * planes.src_w, protect_given, ctx.adaptive,
                 ctx.protect_light, light_given, out);
  };
  // The planes classify_row reads.
  std::vector<std::span<const std::uint8_t>> read{planes.ink_coverage};
  if (protect_given) {
    read.push_back(planes.protect);
  }
  if (ctx.adaptive || (ctx.protect_light && !light_given)) {
    read.push_back(planes.white);
  }
  if (ctx.protect_light && light_given) {
    read.push_back(planes.light);
  }
  const auto same_source = [&](std::size_t r) {
    const std::size_t n = planes.src_w;
    return std::all_of(read.begin(), read.end(), [&](std::span<const std::uint8_t> plane) {
      const std::uint8_t *a = plane.data() + std::size_t{run_src[r]} * n;
      const std::uint8_t *b = plane.data() + std::size_t{run_src[r - 1]} * n;
      return std::equal(a, a + n, b);
    });
  };
  // A run whose source row classifies as the run's before it shares that run's stored row; equal
  // source bytes need no classifying.
  std::vector<std::uint8_t> same(runs, 0);
  parallel_for_rows(runs, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint8_t> here(planes.src_w);
    std::vector<std::uint8_t> before(planes.src_w);
    std::size_t before_run = runs; // the run `before` holds, if any
    for (std::size_t r = std::max<std::size_t>(first, 1); r < end; ++r) {
      if (same_source(r)) {
        same[r] = 1;
        continue;
      }
      if (before_run != r - 1) {
        classify_run(r - 1, before.data());
      }
      classify_run(r, here.data());
      same[r] = here == before;
      std::swap(here, before);
      before_run = r;
    }
  });
  std::vector<std::uint32_t> stored_of(runs);
  std::vector<std::uint32_t> stored_run;
  for (std::size_t r = 0; r < runs; ++r) {
    if (same[r] == 0) {
      stored_run.push_back(static_cast<std::uint32_t>(r));
    }
    stored_of[r] = static_cast<std::uint32_t>(stored_run.size() - 1);
  }
  std::vector<std::uint32_t> map(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    map[y] = stored_of[run_of[y]];
  }
  const std::size_t stored = stored_run.size();
  const auto plane = [&](bool wanted) {
    return wanted ? BitPlane::shared_rows(w, map, stored) : BitPlane();
  };
  ClassPlanes c{plane(true), plane(true), plane(ctx.adaptive), plane(ctx.protect_light)};
  std::vector<std::uint32_t> src_col(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    src_col[x] = nearest_source_index(x, w, planes.src_w);
  }
  const ColumnSampler sampler(std::move(src_col));
  std::vector<BitPlane *> outs{&c.ink, &c.protect};
  std::vector<unsigned> bits{std::countr_zero(unsigned{kInk}),
                             std::countr_zero(unsigned{kProtect})};
  if (ctx.adaptive) {
    outs.push_back(&c.area);
    bits.push_back(std::countr_zero(unsigned{kArea}));
  }
  if (ctx.protect_light) {
    outs.push_back(&c.light);
    bits.push_back(std::countr_zero(unsigned{kLight}));
  }
  parallel_for_rows(stored, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint8_t> src_class(
        std::max<std::size_t>(planes.src_w, sampler.source_bytes()));
    std::vector<std::uint64_t *> rows(outs.size());
    for (std::size_t s = first; s < end; ++s) {
      classify_run(stored_run[s], src_class.data());
      for (std::size_t k = 0; k < outs.size(); ++k) {
        rows[k] = outs[k]->bits.data() + s * outs[k]->words;
      }
      sampler.pack(src_class.data(), rows.data(), bits.data(), bits.size());
    }
  });
  return c;
}

// Dots of `area` on a run of area dots no longer than `cols` along x or `rows` along y.
BitPlane thin_runs(const BitPlane &area, std::uint32_t cols, std::uint32_t rows,
                   std::size_t threads) {
  const std::size_t words = area.words;
  const std::size_t h = area.height;
  const auto len = static_cast<std::int64_t>(cols) + 1;
  const std::size_t limit = rows;
  // Along y: starts[y] = the rows y .. y + limit all set. Device rows repeat the source row they
  // sample and share its memory, so a window takes each stored row once, and a start whose window
  // holds the same stored rows as the one above is that row again (repeat[y]).
  BitPlane starts = BitPlane::unfilled(area.width, area.height);
  std::vector<std::uint8_t> repeat(h, 0);
  const auto same_above = [&](std::size_t y) { return area.row(y) == area.row(y - 1); };
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      std::uint64_t *o = starts.row(y);
      if (y + limit >= h) {
        repeat[y] = y > 0 && y - 1 + limit >= h;
        std::fill_n(o, words, std::uint64_t{0});
        continue;
      }
      repeat[y] = y > 0 && same_above(y) && same_above(y + limit);
      if (repeat[y] && y > first) {
        std::copy_n(starts.row(y - 1), words, o);
        continue;
      }
      const std::uint64_t *prev = area.row(y);
      std::copy_n(prev, words, o);
      for (std::size_t k = 1; k <= limit; ++k) {
        const std::uint64_t *r = area.row(y + k);
        if (r == prev) {
          continue;
        }
        prev = r;
        for (std::size_t i = 0; i < words; ++i) {
          o[i] &= r[i];
        }
      }
    }
  });
  BitPlane thin = BitPlane::unfilled(area.width, area.height);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint64_t> scratch;
    std::vector<std::uint64_t> run_start(words);
    std::vector<std::uint64_t> long_x(words);
    std::vector<std::uint64_t> long_y(words);
    for (std::size_t y = first; y < end; ++y) {
      const std::uint64_t *a = area.row(y);
      // Along x: the dots within a window of len set dots; a repeated row keeps the row above's.
      const bool same_x = y > first && area.same_as_above(y);
      if (!same_x) {
        window_row(a, words, area.width, 0, len, true, run_start.data(), scratch);
        window_row(run_start.data(), words, area.width, -(len - 1), len, false, long_x.data(),
                   scratch);
      }
      // Along y: some start among the rows y - limit .. y; a start equal to the one above it in
      // the window adds nothing. The window of the row above holds the same starts when the start
      // entering equals the one above it and the one leaving equals the one after it.
      const bool same_y = y > first && repeat[y] != 0 && (y <= limit || repeat[y - limit] != 0);
      std::uint64_t *o = thin.row(y);
      if (same_x && same_y) {
        std::copy_n(o - words, words, o);
        continue;
      }
      const std::size_t top = y >= limit ? y - limit : 0;
      for (std::size_t j = top; !same_y && j <= y; ++j) {
        if (j > top && repeat[j] != 0) {
          continue;
        }
        const std::uint64_t *s = starts.row(j);
        if (j == top) {
          std::copy_n(s, words, long_y.data());
          continue;
        }
        for (std::size_t i = 0; i < words; ++i) {
          long_y[i] |= s[i];
        }
      }
      for (std::size_t i = 0; i < words; ++i) {
        o[i] = a[i] & ~(long_x[i] & long_y[i]);
      }
    }
  });
  return thin;
}

// A feature that the radius's erosion and the opening would clear keeps its middle dots instead:
// along a run of at most `cap` dots, the `width` dots in its middle (the earlier side gets the
// odd dot left over), or the whole run when it is no longer than that. White under a stroke thus
// never shrinks as the stroke widens.
struct CoreRule {
  std::size_t width = 1;
  std::size_t cap = 0; // the longest run that the erosion and the opening clear
  // The longest run they clear across a slanted stroke, which is longer than the stroke is wide:
  // such a run keeps its middle where neither direction's run is within `cap` (never less).
  std::size_t reach = 0;
};

// Sets bits [from, to) of a row.
void set_bit_range(std::uint64_t *row, std::size_t from, std::size_t to) {
  for (std::size_t i = from >> 6; from < to; ++i) {
    const std::size_t end = std::min(to, (i + 1) * 64);
    const unsigned lo = from & 63u;
    const unsigned n = static_cast<unsigned>(end - from);
    row[i] |= (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << lo;
    from = end;
  }
}

// Whether bits [from, to) of a row are all set.
bool all_bits(const std::uint64_t *row, std::size_t from, std::size_t to) {
  for (std::size_t i = from >> 6; from < to; ++i) {
    const std::size_t end = std::min(to, (i + 1) * 64);
    const unsigned lo = from & 63u;
    const unsigned n = static_cast<unsigned>(end - from);
    const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << lo;
    if ((row[i] & mask) != mask) {
      return false;
    }
    from = end;
  }
  return true;
}

// The set bits of a word. The build targets no particular CPU, so std::popcount is a library
// call; this costs fewer instructions.
std::size_t ones(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::size_t>((v * 0x0101010101010101u) >> 56);
}

// The first bit at or after `from` that is set (want = true) or clear, or words * 64.
std::size_t next_bit(const std::uint64_t *row, std::size_t words, std::size_t from, bool want) {
  std::size_t i = from >> 6;
  if (i >= words) {
    return words * 64;
  }
  const std::uint64_t flip = want ? 0 : ~std::uint64_t{0};
  std::uint64_t word = (row[i] ^ flip) & (~std::uint64_t{0} << (from & 63));
  while (word == 0) {
    if (++i == words) {
      return words * 64;
    }
    word = row[i] ^ flip;
  }
  return i * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
}

// Along a row: `on_short` = dots on runs of at most rule.cap dots, `in_reach` = of at most
// rule.reach, `core` = the middle dots of the latter.
void row_cores(const std::uint64_t *area, std::size_t words, const CoreRule &rule,
               std::uint64_t *on_short, std::uint64_t *in_reach, std::uint64_t *core) {
  std::fill_n(on_short, words, std::uint64_t{0});
  std::fill_n(in_reach, words, std::uint64_t{0});
  std::fill_n(core, words, std::uint64_t{0});
  std::size_t x = next_bit(area, words, 0, true);
  while (x < words * 64) {
    const std::size_t end = next_bit(area, words, x, false);
    const std::size_t len = end - x;
    if (len <= rule.reach) {
      const std::size_t skip = len > rule.width ? (len - rule.width) / 2 : 0;
      if (len <= rule.cap) {
        set_bit_range(on_short, x, end);
      }
      set_bit_range(in_reach, x, end);
      set_bit_range(core, x + skip, x + std::min(len, skip + rule.width));
    }
    x = next_bit(area, words, end, true);
  }
}

// Runs through the dots of a row along a line, the whole row at once: entry k of up holds the dots
// whose line is set from k steps before them on, of down up to k steps after them, k-major by
// word. Entries from nu (nd) on are all clear, and so is every dot a walk did not start from;
// only the words first <= i < end (those between the first and last it started from) are kept.
struct LineRuns {
  std::size_t words = 0;
  std::vector<std::uint64_t> up;
  std::vector<std::uint64_t> down;
  std::vector<std::uint64_t> zero;
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t nu = 0;
  std::size_t nd = 0;
  LineRuns(std::size_t cap, std::size_t w)
      : words(w), up((cap + 1) * w), down((cap + 1) * w), zero(w, 0) {}
  const std::uint64_t *u(std::size_t k) const {
    return k < nu ? up.data() + k * words : zero.data();
  }
  const std::uint64_t *d(std::size_t k) const {
    return k < nd ? down.data() + k * words : zero.data();
  }
};

// put(i, v) for the words first <= i < end, v the bits of columns 64 * (i + offset) + s onwards of
// a row of row_words words (columns outside it clear); whether any put returned a set bit.
template <class Put>
bool shifted_words(const std::uint64_t *__restrict row, std::size_t row_words, std::size_t offset,
                   std::int64_t s, std::size_t first, std::size_t end, const Put &put) {
  const std::int64_t q = static_cast<std::int64_t>(offset) + (s >> 6); // rounds down
  const auto b = static_cast<unsigned>(s & 63);
  const auto rw = static_cast<std::int64_t>(row_words);
  const auto word = [&](std::int64_t k) { return k >= 0 && k < rw ? row[k] : std::uint64_t{0}; };
  // Words i whose row words i + q and i + q + 1 both lie inside the row need no test.
  const auto f = static_cast<std::int64_t>(first);
  const auto e = static_cast<std::int64_t>(end);
  const std::int64_t lo = std::clamp<std::int64_t>(-q, f, e);
  const std::int64_t hi = std::clamp<std::int64_t>(rw - 1 - q, lo, e);
  std::uint64_t any = 0;
  const auto edge = [&](std::int64_t i) {
    const std::int64_t k = i + q;
    any |= put(static_cast<std::size_t>(i),
               b == 0 ? word(k) : (word(k) >> b) | (word(k + 1) << (64 - b)));
  };
  for (std::int64_t i = f; i < lo; ++i) {
    edge(i);
  }
  const std::uint64_t *r = row + q;
  if (b == 0) {
    for (std::int64_t i = lo; i < hi; ++i) {
      any |= put(static_cast<std::size_t>(i), r[i]);
    }
  } else {
    for (std::int64_t i = lo; i < hi; ++i) {
      any |= put(static_cast<std::size_t>(i), (r[i] >> b) | (r[i + 1] << (64 - b)));
    }
  }
  for (std::int64_t i = hi; i < e; ++i) {
    edge(i);
  }
  return any != 0;
}

// A line through the dots of row y: k steps away lies row y +- k, sign * (lead[y +- k] - lead[y])
// columns over. The lines are one fixed family, the same for every dot and
// anchored to the sheet's rows, so that the dots of a line see the same line whatever strip holds
// them. `area` is read from word `offset` of its rows on.
struct Line {
  const BitPlane *area = nullptr;
  std::size_t offset = 0;
  const std::vector<std::int64_t> *lead = nullptr;
  std::int64_t sign = 0;
  std::int64_t up_at(std::size_t y, std::size_t k) const {
    return sign * ((*lead)[y - k] - (*lead)[y]);
  }
  std::int64_t down_at(std::size_t y, std::size_t k) const {
    return sign * ((*lead)[y + k] - (*lead)[y]);
  }
};

// What a walk that stops at runs longer than its cap tells of the runs it starts from: `cut` gets
// the dots on runs of more than cap dots, `longer` those on runs of more than `within` (at most
// the cap) dots, `off` those off the middle `width` dots of their run (a dots after its start and
// b before its end with a - b >= width or b - a >= width + 1) or cut. Only the words of the walk
// are written: the others hold no dot it started from.
struct RunTests {
  std::size_t within = 0;
  std::size_t width = 1;
  std::uint64_t *cut = nullptr;
  std::uint64_t *longer = nullptr;
  std::uint64_t *off = nullptr;
};

// Walks the line up to `cap` steps each way from the dots of `from`, all within words
// lo <= i < hi; past `half` steps only the dots of `far` are followed. With `tests` the walk down
// stops following a dot once its run is known to be longer than cap dots: set k steps down, it
// reaches cap - k steps up.
void walk_line(const Line &line, std::size_t y, const std::uint64_t *from, std::size_t lo,
               std::size_t hi, std::size_t cap, std::size_t half, const std::uint64_t *far,
               LineRuns &r, const RunTests *tests) {
  const BitPlane &area = *line.area;
  const std::size_t words = r.words;
  r.first = lo;
  while (r.first < hi && from[r.first] == 0) {
    ++r.first;
  }
  r.end = hi;
  while (r.end > r.first && from[r.end - 1] == 0) {
    --r.end;
  }
  std::uint64_t *up = r.up.data();
  std::uint64_t *down = r.down.data();
  // Step k of a walk; with `reach`, the dots it reaches are cut instead.
  std::uint64_t *cut = tests != nullptr ? tests->cut : nullptr;
  const std::size_t first = r.first;
  const std::size_t end = r.end;
  const auto step = [&](const std::uint64_t *__restrict prev, std::size_t k, std::size_t row,
                        std::int64_t s, const std::uint64_t *__restrict reach,
                        std::uint64_t *__restrict out) {
    const std::uint64_t *keep = k > half ? far : nullptr;
    const std::uint64_t *__restrict v = area.row(row);
    if (reach != nullptr) {
      return shifted_words(v, area.words, line.offset, s, first, end,
                           [&](std::size_t i, std::uint64_t w) {
                             const std::uint64_t o = prev[i] & w;
                             const std::uint64_t over = o & reach[i];
                             cut[i] |= over;
                             out[i] = o & ~over;
                             return out[i];
                           });
    }
    if (keep != nullptr) {
      return shifted_words(v, area.words, line.offset, s, first, end,
                           [&](std::size_t i, std::uint64_t w) {
                             out[i] = prev[i] & keep[i] & w;
                             return out[i];
                           });
    }
    return shifted_words(v, area.words, line.offset, s, first, end,
                         [&](std::size_t i, std::uint64_t w) {
                           out[i] = prev[i] & w;
                           return out[i];
                         });
  };
  std::copy(from + first, from + end, up + first);
  r.nu = 1;
  while (r.nu <= cap && r.nu <= y &&
         step(up + (r.nu - 1) * words, r.nu, y - r.nu, line.up_at(y, r.nu), nullptr,
              up + r.nu * words)) {
    ++r.nu;
  }
  std::copy(from + first, from + end, down + first);
  if (cut != nullptr) {
    const std::uint64_t *top = r.u(cap);
    for (std::size_t i = first; i < end; ++i) {
      cut[i] = from[i] & top[i];
      down[i] &= ~top[i];
    }
  }
  r.nd = 1;
  while (r.nd <= cap && y + r.nd < area.height &&
         step(down + (r.nd - 1) * words, r.nd, y + r.nd, line.down_at(y, r.nd),
              cut != nullptr ? r.u(cap - r.nd) : nullptr, down + r.nd * words)) {
    ++r.nd;
  }
  if (cut == nullptr) {
    return;
  }
  // A dot whose walk down ends after D dots is off the middle with D + width or more dots up to
  // the start of its run, or at most D - width - 1; its run holds more than `within` dots when
  // some k < D has more than within - k dots up to the start.
  const std::size_t m = tests->width;
  std::uint64_t *longer = tests->longer;
  std::uint64_t *off = tests->off;
  std::copy(cut + r.first, cut + r.end, longer + r.first);
  std::copy(cut + r.first, cut + r.end, off + r.first);
  for (std::size_t k = 0; k < r.nd; ++k) {
    const std::uint64_t *here = r.d(k);
    const std::uint64_t *after = r.d(k + 1);
    const std::uint64_t *more = r.u(k + m);
    const std::uint64_t *fewer = k >= m ? r.u(k - m) : nullptr;
    // Every run of more than cap dots is cut.
    const std::uint64_t *reach =
        k <= tests->within && tests->within < cap ? r.u(tests->within - k) : nullptr;
    for (std::size_t i = r.first; i < r.end; ++i) {
      const std::uint64_t ends = here[i] & ~after[i]; // D = k + 1
      off[i] |= ends & (more[i] | (fewer != nullptr ? ~fewer[i] : 0));
      if (reach != nullptr) {
        longer[i] |= here[i] & reach[i];
      }
    }
  }
}

// The device rows that repeat one stored row of a plane, a group each: along a column a run of
// set dots is made of whole groups.
struct RowGroups {
  std::vector<const std::uint64_t *> row; // of each group
  std::vector<std::size_t> first;         // its first device row; the height at the end
  std::vector<std::uint32_t> of;          // the group of each device row
  std::size_t most = 1;                   // rows in the largest group
};

RowGroups row_groups(const BitPlane &plane) {
  RowGroups g;
  g.of.resize(plane.height);
  for (std::size_t y = 0; y < plane.height; ++y) {
    if (y == 0 || plane.row(y) != plane.row(y - 1)) {
      g.row.push_back(plane.row(y));
      g.first.push_back(y);
    }
    g.of[y] = static_cast<std::uint32_t>(g.row.size() - 1);
  }
  g.first.push_back(plane.height);
  for (std::size_t k = 0; k + 1 < g.first.size(); ++k) {
    g.most = std::max(g.most, g.first[k + 1] - g.first[k]);
  }
  return g;
}

// The runs along the columns of the dots of a word, as `row_cores` tells them along a row: on runs
// of at most rule.cap dots, of at most rule.reach, and the middle of the latter. A word's facts
// are worked out once for its whole group of rows, from whole groups up and down, when a row of
// the group first asks for them.
class ColumnRuns {
public:
  ColumnRuns(const RowGroups &groups, const CoreRule &rule, std::size_t words)
      : g_(groups), rule_(rule), done_(words, UINT32_MAX), on_short_(words), in_reach_(words),
        core_(words * groups.most) {}

  struct Facts {
    std::uint64_t on_short = 0;
    std::uint64_t in_reach = 0;
    std::uint64_t core = 0;
  };

  Facts at(std::size_t y, std::size_t i) {
    const std::uint32_t k = g_.of[y];
    if (done_[i] != k) {
      work_out(k, i);
      done_[i] = k;
    }
    return {on_short_[i], in_reach_[i], core_[i * g_.most + (y - g_.first[k])]};
  }

private:
  // Dots of a word and how many rows of their run lie beyond their group on one side.
  struct Ends {
    std::vector<std::uint64_t> dots;
    std::vector<std::size_t> rows;
    void clear() {
      dots.clear();
      rows.clear();
    }
    void add(std::uint64_t d, std::size_t n) {
      dots.push_back(d);
      rows.push_back(n);
    }
  };

  // The dots of group k in word i, parted by how many rows of their run lie beyond the group going
  // up (or down); runs that reach past `reach` rows in all need not be told apart.
  void ends(std::size_t k, std::size_t i, bool up, Ends &out) const {
    out.clear();
    const std::size_t n = g_.first[k + 1] - g_.first[k];
    const std::size_t last = g_.row.size() - 1;
    std::uint64_t alive = g_.row[k][i];
    std::size_t rows = 0;
    std::size_t j = k;
    while (alive != 0) {
      if ((up ? j == 0 : j == last) || rows + n > rule_.reach) {
        out.add(alive, rows);
        return;
      }
      j = up ? j - 1 : j + 1;
      const std::uint64_t next = alive & g_.row[j][i];
      if (next != alive) {
        out.add(alive & ~next, rows);
      }
      rows += g_.first[j + 1] - g_.first[j];
      alive = next;
    }
  }

  void work_out(std::size_t k, std::size_t i) {
    const std::size_t n = g_.first[k + 1] - g_.first[k];
    std::uint64_t *core = core_.data() + i * g_.most;
    std::fill_n(core, n, std::uint64_t{0});
    on_short_[i] = 0;
    in_reach_[i] = 0;
    ends(k, i, true, up_);
    ends(k, i, false, down_);
    const std::size_t w = rule_.width;
    for (std::size_t a = 0; a < up_.dots.size(); ++a) {
      const std::size_t above = up_.rows[a];
      for (std::size_t b = 0; b < down_.dots.size(); ++b) {
        const std::uint64_t dots = up_.dots[a] & down_.dots[b];
        const std::size_t len = above + n + down_.rows[b];
        if (dots == 0 || len > rule_.reach) {
          continue;
        }
        in_reach_[i] |= dots;
        if (len <= rule_.cap) {
          on_short_[i] |= dots;
        }
        // The middle rows of the run, [skip, skip + width) from its start, within the group.
        const std::size_t skip = len > w ? (len - w) / 2 : 0;
        const std::size_t stop = std::min(len, skip + w);
        const std::size_t lo = skip > above ? skip - above : 0;
        const std::size_t hi = std::min(stop > above ? stop - above : 0, n);
        for (std::size_t r = lo; r < hi; ++r) {
          core[r] |= dots;
        }
      }
    }
  }

  const RowGroups &g_;
  CoreRule rule_;
  std::vector<std::uint32_t> done_; // the group whose facts a word holds
  std::vector<std::uint64_t> on_short_;
  std::vector<std::uint64_t> in_reach_;
  std::vector<std::uint64_t> core_; // a word's rows of the group, most apart
  Ends up_;
  Ends down_;
};

// Runs of words with dots to walk from that are this far apart are walked apart.
constexpr std::size_t kWordsApart = 4;

// Counts of dots, a plane a bit: plane b holds bit b of the count of each dot of a word. A count is
// at most cap + 1 dots and the cap at most twice a strip's rows, fewer than 2^33. Counts of `bits`
// bits are held in K >= bits + 2 planes, those above their bits clear, so that their sums and
// differences fit too; K is a constant for the usual caps, so that the loops over planes unroll.
constexpr std::size_t kCountBits = 34;
using Count = std::array<std::uint64_t, kCountBits>;
template <std::size_t K> using Planes = std::array<std::uint64_t, K>;

// f(std::integral_constant<std::size_t, B>{}) with B = `bits` for the usual caps' counts, so that
// loops over them unroll, and B = 0 (not a constant) for any other.
template <class F> void with_bits(std::size_t bits, const F &f) {
  switch (bits) {
  case 4:
    f(std::integral_constant<std::size_t, 4>{});
    break;
  case 5:
    f(std::integral_constant<std::size_t, 5>{});
    break;
  case 6:
    f(std::integral_constant<std::size_t, 6>{});
    break;
  default:
    f(std::integral_constant<std::size_t, 0>{});
    break;
  }
}

// f(std::integral_constant<std::size_t, K>{}) with K planes for counts of `bits` bits.
template <class F> void with_planes(std::size_t bits, const F &f) {
  with_bits(bits, [&](auto b) {
    constexpr std::size_t kBits = decltype(b)::value;
    f(std::integral_constant < std::size_t, kBits == 0 ? kCountBits + 1 : kBits + 2 > {});
  });
}

// Of the dots of word i: how many dots of their run lie up to them (or from them on, !up), the dot
// itself included, into planes 0 ... bits - 1 of c. The walk's entries are nested (entry t: more
// than t dots), so bit b of a count is set where entry j * 2^(b + 1) + 2^b - 1 is and entry
// (j + 1) * 2^(b + 1) - 1 is not.
template <std::size_t K>
void run_count(const LineRuns &r, bool up, std::size_t i, std::size_t bits, Planes<K> &c) {
  const std::size_t n = up ? r.nu : r.nd;
  const std::uint64_t *base = (up ? r.up.data() : r.down.data()) + i;
  const auto entry = [&](std::size_t t) { return t < n ? base[t * r.words] : std::uint64_t{0}; };
  for (std::size_t b = 0; b < bits; ++b) {
    const std::size_t low = std::size_t{1} << b;
    std::uint64_t plane = 0;
    for (std::size_t t = low - 1; t < n; t += 2 * low) {
      const std::uint64_t from = entry(t);
      if (from == 0) {
        break;
      }
      plane |= from & ~entry(t + low);
    }
    c[b] = plane;
  }
}

// The dots whose count a is below b: those where a - b borrows, a + ~b + 1 carrying no further.
template <std::size_t K> std::uint64_t count_below(const Planes<K> &a, const Planes<K> &b) {
  std::uint64_t carry = ~std::uint64_t{0};
  for (std::size_t p = 0; p < K; ++p) {
    const std::uint64_t nb = ~b[p];
    carry = (a[p] & nb) | (carry & (a[p] | nb));
  }
  return ~carry;
}

// Dot by dot, a where `pick` is set and b elsewhere.
template <std::size_t K>
Planes<K> count_pick(std::uint64_t pick, const Planes<K> &a, const Planes<K> &b) {
  Planes<K> out;
  for (std::size_t p = 0; p < K; ++p) {
    out[p] = (a[p] & pick) | (b[p] & ~pick);
  }
  return out;
}

// a + b + carry (all ones or clear), or a - b with `minus` (a + ~b + 1), modulo 2^K.
template <std::size_t K>
Planes<K> count_add(const Planes<K> &a, const Planes<K> &b, bool minus = false) {
  Planes<K> out;
  const std::uint64_t flip = minus ? ~std::uint64_t{0} : 0;
  std::uint64_t carry = flip;
  for (std::size_t p = 0; p < K; ++p) {
    const std::uint64_t bp = b[p] ^ flip;
    out[p] = a[p] ^ bp ^ carry;
    carry = (a[p] & bp) | (carry & (a[p] ^ bp));
  }
  return out;
}

// The count n < 2^(K - 1) in every dot: the top plane is clear, which the tests fold away.
template <std::size_t K> Planes<K> count_of(std::size_t n) {
  Planes<K> c;
  for (std::size_t p = 0; p < K; ++p) {
    c[p] = p + 1 < K && ((n >> p) & 1u) != 0 ? ~std::uint64_t{0} : 0;
  }
  return c;
}

// The dots where the run along reaches k >= 1 dots each way, k up to cap / 2, and the run across
// holds fewer than 2k dots: a slanted stroke that the line across crosses. The lines of a square
// or round dot, and of a level or upright stroke, are alike, so neither counts there; the lines
// round their columns from the sheet's rows, so alike means within a dot. With the widest such
// k, M = min(up, down along) - 1 capped at cap / 2, the test is up + down across <= 2M, the dot
// counted in both: up + down + 1 across below twice each of up along, down along and cap / 2 + 1
// (`twice_most`), which needs no minimum picked dot by dot. Only the dots of `dots` are told.
template <std::size_t K>
[[gnu::always_inline]] inline std::uint64_t
slant_test(std::uint64_t dots, const Planes<K> &cross_up, const Planes<K> &cross_down,
           const Planes<K> &along_up, const Planes<K> &along_down, const Planes<K> &twice_most) {
  std::uint64_t two_up = 0; // along up >= 2
  std::uint64_t two_down = 0;
  for (std::size_t p = 1; p < K; ++p) {
    two_up |= along_up[p];
    two_down |= along_down[p];
  }
  const std::uint64_t two = dots & two_up & two_down;
  if (two == 0) {
    return 0;
  }
  // The count across plus one.
  Planes<K> sum;
  std::uint64_t carry = ~std::uint64_t{0};
  for (std::size_t p = 0; p < K; ++p) {
    sum[p] = cross_up[p] ^ cross_down[p] ^ carry;
    carry = (cross_up[p] & cross_down[p]) | (carry & (cross_up[p] ^ cross_down[p]));
  }
  const std::uint64_t may = two & count_below(sum, twice_most);
  if (may == 0) {
    return 0;
  }
  // Counts below 2^(K - 2), so twice them fits.
  Planes<K> twice_up;
  Planes<K> twice_down;
  for (std::size_t p = 0; p < K; ++p) {
    twice_up[p] = p > 0 ? along_up[p - 1] : 0;
    twice_down[p] = p > 0 ? along_down[p - 1] : 0;
  }
  return may & count_below(sum, twice_up) & count_below(sum, twice_down);
}

// slant_test both ways, for the dots of mid_fall and mid_rise, in the words the wide walks (from
// the same dots) hold. A dot whose run along does not reach a dot each way is no slanted stroke.
void slanted(const LineRuns &fall, const LineRuns &rise, std::size_t cap,
             const std::uint64_t *mid_fall, const std::uint64_t *mid_rise, std::uint64_t *fall_out,
             std::uint64_t *rise_out) {
  const auto bits = static_cast<std::size_t>(std::bit_width(cap + 1));
  const std::uint64_t *fall_up = fall.u(1);
  const std::uint64_t *fall_down = fall.d(1);
  const std::uint64_t *rise_up = rise.u(1);
  const std::uint64_t *rise_down = rise.d(1);
  with_planes(bits, [&](auto planes) {
    constexpr std::size_t K = decltype(planes)::value;
    const Planes<K> twice_most = count_of<K>(2 * (cap / 2 + 1));
    Planes<K> fu{};
    Planes<K> fd{};
    Planes<K> ru{};
    Planes<K> rd{};
    for (std::size_t i = fall.first; i < fall.end; ++i) {
      fall_out[i] = 0;
      rise_out[i] = 0;
      const std::uint64_t fall_may = mid_fall[i] & rise_up[i] & rise_down[i];
      const std::uint64_t rise_may = mid_rise[i] & fall_up[i] & fall_down[i];
      if ((fall_may | rise_may) == 0) {
        continue;
      }
      run_count(fall, true, i, bits, fu);
      run_count(fall, false, i, bits, fd);
      run_count(rise, true, i, bits, ru);
      run_count(rise, false, i, bits, rd);
      fall_out[i] = slant_test(fall_may, fu, fd, ru, rd, twice_most);
      rise_out[i] = slant_test(rise_may, ru, rd, fu, fd, twice_most);
    }
  });
}

// Scratch for walking the slanted lines of a row's open dots.
struct SlantWalks {
  LineRuns fall;
  LineRuns rise;
  std::vector<std::uint64_t> cut;
  std::vector<std::uint64_t> longer;
  std::vector<std::uint64_t> off;
  std::vector<std::uint64_t> mid_fall;
  std::vector<std::uint64_t> mid_rise;
  std::vector<std::uint64_t> both;
  std::vector<std::uint64_t> slant_fall;
  std::vector<std::uint64_t> slant_rise;
  std::vector<std::uint64_t> open; // the row's open dots, clear between walks
  SlantWalks(std::size_t cap, std::size_t words)
      : fall(cap, words), rise(cap, words), cut(words), longer(words), off(words), mid_fall(words),
        mid_rise(words), both(words), slant_fall(words), slant_rise(words), open(words) {}
};

// The slanted middles of the open dots of row y in words lf <= i < le, added to kept_mid, by
// walking their lines: lines[] are the thin falling, thin rising, wide falling and wide rising.
void walk_slanted(const Line (&lines)[4], const CoreRule &slant, std::size_t y,
                  const std::uint64_t *open, std::size_t lf, std::size_t le, SlantWalks &s,
                  std::uint64_t *kept_mid) {
  // The middles of short runs of the area along either line.
  std::uint64_t any_mid = 0;
  for (int way = 0; way < 2; ++way) {
    LineRuns &r = way == 0 ? s.fall : s.rise;
    std::uint64_t *mid_here = way == 0 ? s.mid_fall.data() : s.mid_rise.data();
    const RunTests tests{slant.cap, slant.width, s.cut.data(), s.longer.data(), s.off.data()};
    walk_line(lines[way], y, open, lf, le, slant.cap, slant.cap, nullptr, r, &tests);
    for (std::size_t i = lf; i < le; ++i) {
      mid_here[i] = open[i] & ~s.longer[i] & ~s.off[i];
      any_mid |= mid_here[i];
    }
  }
  if (any_mid == 0) {
    return;
  }
  // A line runs across the stroke for its own middles and along it for the other line's, which
  // read it no farther than half the cap.
  for (std::size_t i = lf; i < le; ++i) {
    s.both[i] = s.mid_fall[i] | s.mid_rise[i];
  }
  walk_line(lines[2], y, s.both.data(), lf, le, slant.cap, slant.cap / 2, s.mid_fall.data(), s.fall,
            nullptr);
  walk_line(lines[3], y, s.both.data(), lf, le, slant.cap, slant.cap / 2, s.mid_rise.data(), s.rise,
            nullptr);
  slanted(s.fall, s.rise, slant.cap, s.mid_fall.data(), s.mid_rise.data(), s.slant_fall.data(),
          s.slant_rise.data());
  for (std::size_t i = lf; i < le; ++i) {
    kept_mid[i] |= (s.mid_fall[i] & s.slant_fall[i]) | (s.mid_rise[i] & s.slant_rise[i]);
  }
}

// A word of a row with open dots: lost dots whose middle may lie along a slanted line.
struct OpenWord {
  std::size_t i = 0;
  std::uint64_t dots = 0;
};
// The open words of each row, left to right. The row thread that finds them holds them in blocks
// that never grow past what they reserved, so they never move, and a row's words in one block.
struct OpenRows {
  static constexpr std::size_t kBlock = 4096;
  std::vector<std::vector<std::vector<OpenWord>>> held; // by the first row of a thread's rows
  std::vector<std::span<const OpenWord>> row;
  explicit OpenRows(std::size_t h) : held(h), row(h) {}
};

// A band of rows is counted where at least one in kCountedShare of its rows' words is open, and
// walked elsewhere: a count costs per word near an open dot and row, a walk per step along a run.
constexpr std::size_t kCountedShare = 8;
// The counts down of a row thread's rows are held in at most this many bytes, or one band.
constexpr std::size_t kDownBytes = std::size_t{2} << 20;

// The dots of the area on runs along a line of at most cap dots, within the `width` middle dots
// of their run: a dots up to the start of the run and b down to its end (counts of nb bits), the
// dot counted in both, with a + b < cap + 2 (`short_run`) and -width <= a - b <= width - 1. With
// M = 2^nb - 1 and ~b = M - b the latter reads M - width <= a + ~b < M + width (`low`, `high`),
// a sum that cannot wrap. Only the dots of `dots` are told.
template <std::size_t K>
[[gnu::always_inline]] inline std::uint64_t
slant_middle(std::uint64_t dots, const Planes<K> &up, const Planes<K> &down, std::size_t nb,
             const Planes<K> &short_run, const Planes<K> &low, const Planes<K> &high) {
  const std::uint64_t short_here = dots & count_below(count_add(up, down), short_run);
  if (short_here == 0) {
    return 0;
  }
  Planes<K> flip;
  for (std::size_t p = 0; p < K; ++p) {
    flip[p] = p < nb ? ~down[p] : 0;
  }
  const Planes<K> t = count_add(up, flip);
  return short_here & ~count_below(t, low) & count_below(t, high);
}

// The slanted middles of the open dots, added to `mid`: along either family of lines at 45
// degrees, a dot keeps its middle where its run of the area along the line is short, it lies in
// the run's middle and slant_test tells a slanted stroke (on runs of the area widened a column
// each side). The runs are counted, not walked: the dots up to a dot along its line are one more
// than up to the dot before it on that line, a count carried row to row in bit planes and held
// once all its planes are set (more than cap, which is all the tests tell apart); the counts down
// come the same way from a pass up each band of rows. Only the words near
// open dots (cap + 1 rows, and the columns a line moves over them) are counted, from zero at the
// edge of that region: a line that reaches beyond it holds more than cap dots either way. Counting
// costs per word of that region and row, so bands of rows with few open words walk their lines
// instead: the two give the same dots.
void slanted_middles(const BitPlane &area, const BitPlane &wide_area, const OpenRows &open,
                     const std::vector<std::int64_t> &lead, const CoreRule &slant, BitPlane &mid,
                     std::size_t threads) {
  const std::size_t h = area.height;
  const std::size_t words = area.words;
  const std::size_t cap = slant.cap;
  if (h == 0 || words == 0 || cap == 0) {
    return;
  }
  const std::size_t ww = words + 2; // counts are held in the widened area's words
  const auto bits = static_cast<std::size_t>(std::bit_width(cap + 1));
  const std::size_t reach = cap + 1;
  std::int64_t step = 0;
  for (std::size_t y = 1; y < h; ++y) {
    step = std::max(step, std::abs(lead[y] - lead[y - 1]));
  }
  const std::size_t near_words =
      (reach * static_cast<std::size_t>(step) + 63) / 64; // grid words either way
  const std::size_t width = std::min(slant.width, cap + 1);
  constexpr std::size_t kFamilies = 4; // thin falling, thin rising, wide falling, wide rising
  // A row's counts: per family, its words with a clear word either side, a word's planes together.
  const std::size_t sw = ww + 2;
  const std::size_t nw = ww + 2; // needed words of a row, with a word either side never needed
  const std::size_t state = kFamilies * bits * sw;
  const Line lines[] = {{&area, 0, &lead, 1},
                        {&area, 0, &lead, -1},
                        {&wide_area, 1, &lead, 1},
                        {&wide_area, 1, &lead, -1}};
  const std::size_t band = std::max<std::size_t>(64, 4 * reach);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    // Bands with few open words walk them; the others count, and only their open dots count.
    std::vector<std::uint8_t> counted(end - first, 0);
    bool any_counted = false;
    std::unique_ptr<SlantWalks> walks;
    for (std::size_t b0 = first; b0 < end; b0 += band) {
      const std::size_t b1 = std::min(end, b0 + band);
      std::size_t n = 0;
      for (std::size_t y = b0; y < b1; ++y) {
        n += open.row[y].size();
      }
      if (n * kCountedShare >= (b1 - b0) * words) {
        std::fill(counted.begin() + static_cast<std::ptrdiff_t>(b0 - first),
                  counted.begin() + static_cast<std::ptrdiff_t>(b1 - first), 1);
        any_counted = true;
        continue;
      }
      for (std::size_t y = b0; y < b1; ++y) {
        if (open.row[y].empty()) {
          continue;
        }
        if (!walks) {
          walks = std::make_unique<SlantWalks>(cap, words);
        }
        std::uint64_t *o = walks->open.data();
        // Runs of open words apart from each other, as the row pass parts them.
        const std::span<const OpenWord> row = open.row[y];
        for (std::size_t k = 0; k < row.size();) {
          const std::size_t lf = row[k].i;
          std::size_t le = lf;
          for (; k < row.size() && row[k].i < le + kWordsApart; ++k) {
            o[row[k].i] = row[k].dots;
            le = row[k].i + 1;
          }
          walk_slanted(lines, slant, y, o, lf, le, *walks, mid.row(y));
          std::fill(o + lf, o + le, std::uint64_t{0});
        }
      }
    }
    if (!any_counted) {
      return;
    }
    // Rows whose words are counted, and which words: near an open dot.
    const std::size_t s0 = first > reach ? first - reach : 0;
    const std::size_t e0 = std::min(h, end + reach);
    // The words of a row from its first needed word to its last.
    using Span = std::array<std::size_t, 2>;
    struct Need {
      std::vector<std::uint8_t> word;
      std::vector<Span> span;
    };
    bool any_need = false;
    // The words near the counted rows' open dots, a bit a word of the widened area.
    const std::size_t mw = (ww + 63) / 64;
    std::vector<std::uint64_t> near_open((e0 - s0) * mw, 0);
    for (std::size_t r = first; r < end; ++r) {
      if (counted[r - first] == 0) {
        continue;
      }
      for (const OpenWord &o : open.row[r]) {
        set_bit_range(near_open.data() + (r - s0) * mw,
                      o.i + 1 > near_words ? o.i + 1 - near_words : 0,
                      std::min(ww, o.i + 2 + near_words));
      }
    }
    // Row r needs the words near an open dot in rows r + from ... r + to: those above it for the
    // counts down, below it for the counts up.
    std::vector<std::uint64_t> any(mw);
    // A row of the area in the widened area's words, for the thin lines.
    std::vector<std::uint64_t> thin(ww, 0);
    const auto needed = [&](std::int64_t from, std::int64_t to) {
      Need need{std::vector<std::uint8_t>((e0 - s0) * nw, 0), std::vector<Span>(e0 - s0)};
      const auto clip = [&](std::int64_t r) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(
            r - static_cast<std::int64_t>(s0), 0, static_cast<std::int64_t>(e0 - s0)));
      };
      for (std::size_t r = s0; r < e0; ++r) {
        std::fill(any.begin(), any.end(), std::uint64_t{0});
        const std::size_t hi_row = clip(static_cast<std::int64_t>(r) + to + 1);
        for (std::size_t k = clip(static_cast<std::int64_t>(r) + from); k < hi_row; ++k) {
          for (std::size_t q = 0; q < mw; ++q) {
            any[q] |= near_open[k * mw + q];
          }
        }
        std::uint8_t *n = need.word.data() + (r - s0) * nw + 1;
        std::size_t lo = ww;
        std::size_t hi = 0;
        for (std::size_t q = 0; q < mw; ++q) {
          if (any[q] != 0) {
            lo = std::min(lo, q * 64 + static_cast<std::size_t>(std::countr_zero(any[q])));
            hi = q * 64 + 64 - static_cast<std::size_t>(std::countl_zero(any[q]));
          }
        }
        for (std::size_t j = lo; j < hi; ++j) {
          n[j] = static_cast<std::uint8_t>((any[j >> 6] >> (j & 63)) & 1u);
        }
        need.span[r - s0] = {std::min(lo, hi), hi};
        any_need |= hi != 0;
      }
      return need;
    };
    const auto r_reach = static_cast<std::int64_t>(reach);
    const Need need_up = needed(0, r_reach);
    const Need need_down = needed(-r_reach, 0);
    if (!any_need) {
      return;
    }
    // Only the needed words of a row of counts hold counts; the others are clear, so that the
    // rows after read them without a test. `held` is the span of words of `out` that may not be
    // clear: those of it the row does not need are cleared.
    const auto advance = [&](const Need &need, const std::uint64_t *prev, std::uint64_t *out,
                             Span &held, std::size_t y, std::size_t from, bool has_from) {
      const std::uint8_t *n = need.word.data() + (y - s0) * nw + 1;
      const Span now = need.span[y - s0];
      const std::size_t j0 = held[1] > held[0] ? std::min(now[0], held[0]) : now[0];
      const std::size_t j1 = std::max(now[1], held[1]);
      held = now;
      std::copy_n(area.row(y), words, thin.begin() + 1);
      const std::uint64_t *wide_row = wide_area.row(y);
      // The falling and rising lines of a width read the same dots, a pair at a time.
      for (std::size_t f0 = 0; f0 < kFamilies; f0 += 2) {
        struct Way {
          std::int64_t q;
          unsigned b;
          bool near; // the words read lie in a row and its margin
          const std::uint64_t *p0;
          std::uint64_t *o0w;
        };
        Way ways[2];
        for (std::size_t w = 0; w < 2; ++w) {
          const std::int64_t s = has_from ? (w == 0 ? 1 : -1) * (lead[from] - lead[y]) : 0;
          const std::int64_t q = s >> 6;
          ways[w] = {q, static_cast<unsigned>(s & 63), q >= -1 && q <= 0,
                     prev + ((f0 + w) * sw + 1) * bits, out + ((f0 + w) * sw + 1) * bits};
        }
        const std::uint64_t *area_row = f0 >= 2 ? wide_row : thin.data();
        // planes: a constant where it is small, so that the loops over them unroll.
        // kStill: the lines do not move between the rows, so that each reads its own word; kNear:
        // each moves less than a word, a word's count from two words at a shift.
        enum Move { kStill, kNear, kAny };
        const auto carry_row = [&](auto planes, auto move) {
          const std::size_t nb = decltype(planes)::value == 0 ? bits : decltype(planes)::value;
          for (std::size_t j = j0; j < j1; ++j) {
            if (n[j] == 0) {
              for (const Way &w : ways) {
                for (std::size_t p = 0; p < nb; ++p) {
                  w.o0w[j * nb + p] = 0;
                }
              }
              continue;
            }
            const std::uint64_t here = area_row[j];
            if (here == 0 || !has_from) {
              for (const Way &w : ways) {
                w.o0w[j * nb] = here;
                for (std::size_t p = 1; p < nb; ++p) {
                  w.o0w[j * nb + p] = 0;
                }
              }
              continue;
            }
            for (const Way &w : ways) {
              const auto k = static_cast<std::int64_t>(j) + w.q;
              const unsigned b = w.b;
              std::uint64_t pv[kCountBits];
              if constexpr (decltype(move)::value == kStill) {
                for (std::size_t p = 0; p < nb; ++p) {
                  pv[p] = w.p0[j * nb + p];
                }
              } else if (decltype(move)::value == kNear || (w.near && b != 0)) {
                const std::uint64_t *w0 = w.p0 + k * static_cast<std::int64_t>(nb);
                const std::uint64_t *w1 = w0 + nb;
                for (std::size_t p = 0; p < nb; ++p) {
                  pv[p] = (w0[p] >> b) | (w1[p] << (64 - b));
                }
              } else if (w.near) {
                // Both words lie in the row or its margin.
                const std::uint64_t *w0 = w.p0 + k * static_cast<std::int64_t>(nb);
                for (std::size_t p = 0; p < nb; ++p) {
                  pv[p] = w0[p];
                }
              } else {
                const auto inside = [&](std::int64_t t) {
                  return t >= -1 && t <= static_cast<std::int64_t>(ww);
                };
                const bool in0 = inside(k);
                const bool in1 = b != 0 && inside(k + 1);
                const std::uint64_t *row = w.p0 + k * static_cast<std::int64_t>(nb);
                for (std::size_t p = 0; p < nb; ++p) {
                  const std::uint64_t w0 = in0 ? row[p] : 0;
                  const std::uint64_t w1 = in1 ? row[nb + p] : 0;
                  pv[p] = b == 0 ? w0 : (w0 >> b) | (w1 << (64 - b));
                }
              }
              // One more, held at all ones (at least cap + 1): where the carry passes the top.
              std::uint64_t carry = ~std::uint64_t{0};
              for (std::size_t p = 0; p < nb; ++p) {
                const std::uint64_t inc = pv[p] ^ carry;
                carry &= pv[p];
                pv[p] = inc;
              }
              for (std::size_t p = 0; p < nb; ++p) {
                w.o0w[j * nb + p] = (pv[p] | carry) & here;
              }
            }
          }
        };
        const auto carry_rows = [&](auto planes) {
          if (!has_from || lead[from] == lead[y]) {
            carry_row(planes, std::integral_constant<Move, kStill>{});
          } else if (ways[0].near && ways[1].near && ways[0].b != 0 && ways[1].b != 0) {
            carry_row(planes, std::integral_constant<Move, kNear>{});
          } else {
            carry_row(planes, std::integral_constant<Move, kAny>{});
          }
        };
        with_bits(bits, carry_rows);
      }
    };
    std::vector<std::uint64_t> up_a(state, 0);
    std::vector<std::uint64_t> up_b(state, 0);
    Span up_a_held{};
    Span up_b_held{};
    const auto advance_up = [&](std::size_t y) {
      advance(need_up, up_a.data(), up_b.data(), up_b_held, y, y - 1, y > s0);
      std::swap(up_a, up_b);
      std::swap(up_a_held, up_b_held);
    };
    for (std::size_t y = s0; y < first; ++y) {
      advance_up(y);
    }
    // Counted bands next to each other count down together, as many rows as kDownBytes hold (at
    // least a band), so that fewer rows are counted twice below them.
    const std::size_t chunk =
        std::max<std::size_t>(1, kDownBytes / (band * state * sizeof(std::uint64_t))) * band;
    const std::size_t slots = std::min(chunk, end - first) + 2; // and two for the rows below
    // Left unset but for the words either side of a row: a row's first count sets all its words.
    const auto down = std::make_unique_for_overwrite<std::uint64_t[]>(slots * state);
    for (std::size_t r = 0; r < slots * kFamilies; ++r) {
      std::fill_n(down.get() + r * sw * bits, bits, std::uint64_t{0});
      std::fill_n(down.get() + ((r + 1) * sw - 1) * bits, bits, std::uint64_t{0});
    }
    std::vector<Span> down_held(slots, Span{0, ww});
    for (std::size_t b0 = first; b0 < end;) {
      if (counted[b0 - first] == 0) {
        const std::size_t b1 = std::min(end, b0 + band);
        for (std::size_t y = b0; y < b1; ++y) {
          advance_up(y);
        }
        b0 = b1;
        continue;
      }
      std::size_t b1 = b0;
      while (b1 < end && b1 - b0 < chunk && counted[b1 - first] != 0) {
        b1 = std::min(end, b1 + band);
      }
      // Counts down, from the rows below the band up.
      const std::size_t t1 = std::min(e0, b1 + reach);
      std::uint64_t *below = nullptr;
      for (std::size_t y = t1; y-- > b0;) {
        const std::size_t slot = y < b1 ? y - b0 : slots - 2 + ((t1 - 1 - y) & 1u);
        std::uint64_t *out = down.get() + slot * state;
        Span &held = down_held[slot];
        advance(need_down, below != nullptr ? below : out, out, held, y, y + 1, below != nullptr);
        below = out;
      }
      for (std::size_t y = b0; y < b1; ++y) {
        advance_up(y);
        std::uint64_t *m = mid.row(y);
        const std::uint64_t *u = up_a.data();
        const std::uint64_t *d = down.get() + (y - b0) * state;
        with_planes(bits, [&](auto planes) {
          constexpr std::size_t K = decltype(planes)::value;
          const std::size_t nb = K == kCountBits + 1 ? bits : K - 2; // a constant but for odd caps
          const Planes<K> short_run = count_of<K>(cap + 2);
          const std::size_t all = (std::size_t{1} << nb) - 1;
          const Planes<K> low = count_of<K>(all - width);
          const Planes<K> high = count_of<K>(all + width);
          const Planes<K> twice_most = count_of<K>(2 * (cap / 2 + 1));
          for (const OpenWord &word : open.row[y]) {
            const std::size_t i = word.i;
            const std::uint64_t o = word.dots;
            Planes<K> c[2 * kFamilies];
            // The counts up and down of families f0 ... f1 - 1, read only once a test needs them.
            const auto read = [&](std::size_t f0, std::size_t f1) {
              for (std::size_t f = f0; f < f1; ++f) {
                for (std::size_t p = 0; p < K; ++p) {
                  c[2 * f][p] = p < nb ? u[(f * sw + i + 2) * bits + p] : 0;
                  c[2 * f + 1][p] = p < nb ? d[(f * sw + i + 2) * bits + p] : 0;
                }
              }
            };
            read(0, 2);
            const std::uint64_t mid_fall = slant_middle(o, c[0], c[1], nb, short_run, low, high);
            const std::uint64_t mid_rise = slant_middle(o, c[2], c[3], nb, short_run, low, high);
            if ((mid_fall | mid_rise) == 0) {
              continue;
            }
            read(2, 4);
            if (mid_fall != 0) {
              m[i] |= slant_test(mid_fall, c[4], c[5], c[6], c[7], twice_most);
            }
            if (mid_rise != 0) {
              m[i] |= slant_test(mid_rise, c[6], c[7], c[4], c[5], twice_most);
            }
          }
        });
      }
      b0 = b1;
    }
  });
}

// The area a column wider each side, for the wide lines: each stored row gets a word of margin at
// either end, so that the columns just outside the grid read as the edge dot beside them does.
BitPlane widen_columns(const BitPlane &area) {
  BitPlane out;
  const std::size_t words = area.words;
  out.words = words + 2;
  out.width = static_cast<std::uint32_t>(out.words * 64);
  out.height = area.height;
  out.row_map = area.row_map;
  const std::size_t stored = area.words == 0 ? 0 : area.bits.size() / words;
  out.bits.resize(out.words * stored);
  for (std::size_t r = 0; r < stored; ++r) {
    const std::uint64_t *v = area.bits.data() + r * words;
    std::uint64_t *o = out.bits.data() + r * out.words;
    // Word k is the area's word k - 1; a margin word holds the edge dot's column beside it.
    o[0] = v[0] << 63;
    for (std::size_t k = 1; k <= words; ++k) {
      const std::uint64_t here = v[k - 1];
      const std::uint64_t before = k >= 2 ? v[k - 2] : 0;
      const std::uint64_t after = k < words ? v[k] : 0;
      o[k] = here | (here << 1) | (before >> 63) | (here >> 1) | (after << 63);
    }
    o[words + 1] = v[words - 1] >> 63;
  }
  return out;
}

// Pieces of kept middle that stay within the tip length of wide white all along and end soon are
// the tips of a wide shape (its points and corners, and the rim of a small round one), which
// choke as the erosion leaves them; every other piece is a thin part and keeps its middle whole,
// up to the wide white it meets, and so does a short piece between two pieces of wide white (a
// bridge). White is wide where the erosion by the radius holds a block a dot wider than the
// minimum width each way, however small the shape: a stem or a near-minimum stroke whose erosion
// barely holds the opening's square is not, so the feet, serifs and arms that leave it keep their
// middle. Lengths are on the film, in inches.
struct TipRule {
  double col_in = 0.0;
  double row_in = 0.0;
  // A tip lies within this of wide white, dot by dot, and is shorter than twice this.
  double length_in = 0.0;
  std::size_t length_cols = 0; // the length in dots
  std::size_t length_rows = 0;
  // Middles this near, in dots, are one piece: the minimum width, so that the middles of strokes
  // that meet hold together across the junction, whose white the erosion keeps or clears.
  std::uint32_t join_cols = 1;
  std::size_t join_rows = 1;
  // The radius's reach and a dot, in dots: a piece this near the dilated-back white meets it.
  std::size_t near_cols = 0;
  std::size_t near_rows = 0;
};

// Runs [x0, x1) of rows y .. y_end - 1 of a plane. Equal rows next to each other are one group
// and share their runs: group g's are [first[g], first[g + 1]), and row y lies in group[y].
struct MidRun {
  std::uint32_t y = 0;
  std::uint32_t y_end = 0;
  std::uint32_t x0 = 0;
  std::uint32_t x1 = 0;
};

struct PlaneRuns {
  std::vector<MidRun> runs;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> group;
  std::vector<std::uint32_t> piece; // of each run, pieces numbered in the order they start
  std::uint32_t pieces = 0;
};

struct MidBox {
  std::uint32_t x0 = UINT32_MAX;
  std::uint32_t x1 = 0;
  std::uint32_t y0 = UINT32_MAX;
  std::uint32_t y1 = 0;
  void add(const MidRun &r) {
    x0 = std::min(x0, r.x0);
    x1 = std::max(x1, r.x1);
    y0 = std::min(y0, r.y);
    y1 = std::max(y1, r.y_end);
  }
  double length(const TipRule &t) const {
    return std::hypot((x1 - x0) * t.col_in, (y1 - y0) * t.row_in);
  }
};

std::uint32_t root_of(std::uint32_t *parent, std::uint32_t k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

// The runs of a plane joined into pieces: runs `gap` clear dots apart in a row, and runs of the
// next `back` (at least 1) rows with dots at most `gap` columns apart (1: touching or diagonal).
// Each run's parent is then its piece's root.
PlaneRuns plane_pieces(const BitPlane &plane, std::uint32_t gap, std::size_t back) {
  const std::size_t words = plane.words;
  const std::size_t h = plane.height;
  PlaneRuns p;
  // A row equal to the one above it shares its runs, and with them every join they make.
  p.group.resize(h);
  std::vector<std::uint32_t> top; // the first row of each group, and the height at the end
  for (std::size_t y = 0; y < h; ++y) {
    if (y == 0 || (plane.row(y) != plane.row(y - 1) &&
                   !std::equal(plane.row(y), plane.row(y) + words, plane.row(y - 1)))) {
      top.push_back(static_cast<std::uint32_t>(y));
    }
    p.group[y] = static_cast<std::uint32_t>(top.size() - 1);
  }
  const std::size_t groups = top.size();
  top.push_back(static_cast<std::uint32_t>(h));
  // Runs start where a set bit follows a clear one; the count sizes the list at once.
  p.first.assign(groups + 1, 0);
  std::size_t n = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    p.first[g] = static_cast<std::uint32_t>(n);
    const std::uint64_t *r = plane.row(top[g]);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < words; ++i) {
      const std::uint64_t starts = r[i] & ~((r[i] << 1) | carry);
      carry = r[i] >> 63;
      if (starts != 0) {
        n += ones(starts);
      }
    }
  }
  p.first[groups] = static_cast<std::uint32_t>(n);
  p.runs.resize(n);
  std::vector<std::uint32_t> &parent = p.piece; // a root has the least index of its piece
  parent.resize(n);
  // The runs of each group that do not lie within a run of the next group (down) and of the one
  // before (up). A run within a run of the next group is joined to it, which reaches as far and
  // lies nearer to the groups after; so is a run within a run of the group before, nearer to the
  // groups above. Groups farther apart than the next join only their loose runs. A run is loose
  // where it holds a dot that the other group's row lacks.
  // Only a group of fewer than `back` rows between two others lets them join.
  bool far = false;
  for (std::size_t g = 1; g + 1 < groups && !far; ++g) {
    far = top[g + 1] - top[g] < back;
  }
  MidRun *const runs = p.runs.data();
  std::uint32_t *const par = parent.data();
  std::vector<std::uint32_t> down(far ? n : 0);
  std::vector<std::uint32_t> up(far ? n : 0);
  std::vector<std::uint32_t> down_first(groups + 1, 0);
  std::vector<std::uint32_t> up_first(groups + 1, 0);
  std::uint32_t downs = 0;
  std::uint32_t ups = 0;
  // The listing apart from the loose runs, for planes that need none.
  const auto list = [&](auto far_c) {
    constexpr bool kFar = decltype(far_c)::value;
    for (std::size_t g = 0; g < groups; ++g) {
      down_first[g] = downs;
      up_first[g] = ups;
      // Starts and ends in column order alternate: an end closes the last run started. A run
      // `gap` dots or fewer from the one before it joins it, taking its parent.
      const std::uint32_t k0 = p.first[g];
      std::uint32_t k = k0;
      const std::uint32_t y = top[g];
      const std::uint32_t y_end = top[g + 1];
      const std::uint64_t *r = plane.row(y);
      const std::uint64_t *below = kFar && g + 1 < groups ? plane.row(y_end) : nullptr;
      const std::uint64_t *above = kFar && g > 0 ? plane.row(top[g - 1]) : nullptr;
      std::uint64_t carry = 0;
      // Of the open run: whether it began in an earlier word, and its first bit in this word.
      bool wider = false;
      unsigned from = 0;
      // Notes run k - 1 as loose where it is; one within a word needs no walk.
      const auto loose = [&](std::uint64_t in_run, std::size_t i) {
        const MidRun &run = runs[k - 1];
        if (below == nullptr ||
            (wider ? !all_bits(below, run.x0, run.x1) : (in_run & ~below[i]) != 0)) {
          down[downs++] = k - 1;
        }
        if (above == nullptr ||
            (wider ? !all_bits(above, run.x0, run.x1) : (in_run & ~above[i]) != 0)) {
          up[ups++] = k - 1;
        }
      };
      for (std::size_t i = 0; i < words; ++i) {
        const std::uint64_t v = r[i];
        std::uint64_t edges = v ^ ((v << 1) | carry);
        const auto base = static_cast<std::uint32_t>(i * 64);
        while (edges != 0) {
          const auto bit = static_cast<unsigned>(std::countr_zero(edges));
          edges &= edges - 1;
          if ((v >> bit) & 1u) {
            const std::uint32_t x0 = base + bit;
            par[k] = k > k0 && x0 <= runs[k - 1].x1 + gap ? par[k - 1] : k;
            runs[k++] = {y, y_end, x0, 0};
            from = bit;
            wider = false;
          } else {
            runs[k - 1].x1 = base + bit;
            if constexpr (kFar) {
              loose((~std::uint64_t{0} << from) & ((std::uint64_t{1} << bit) - 1), i);
            }
          }
        }
        carry = v >> 63;
        if (carry != 0) {
          wider = true;
          from = 0;
        }
      }
      if (carry != 0) {
        runs[k - 1].x1 = static_cast<std::uint32_t>(words * 64);
        if constexpr (kFar) {
          loose(0, 0);
        }
      }
    }
  };
  if (far) {
    list(std::true_type{});
  } else {
    list(std::false_type{});
  }
  down_first[groups] = downs;
  up_first[groups] = ups;

  // Joins run k to the runs at(t), j <= t < j_end, of a group above in column order; j moves on
  // past the runs that end before k, which the next runs of the group pass too. False once j
  // reaches j_end, where the later runs of k's group join nothing either.
  const auto join_row = [&](std::uint32_t k, std::uint32_t &j, std::uint32_t j_end,
                            const auto &at) {
    const std::uint32_t x0 = runs[k].x0;
    const std::uint32_t x1 = runs[k].x1 + gap;
    while (j < j_end && runs[at(j)].x1 + gap <= x0) {
      ++j;
    }
    if (j == j_end) {
      return false;
    }
    if (runs[at(j)].x0 >= x1) {
      return true;
    }
    // The root of k's piece, kept as runs of the group above join it.
    std::uint32_t own = root_of(par, k);
    for (std::uint32_t t = j; t < j_end && runs[at(t)].x0 < x1; ++t) {
      const std::uint32_t other = root_of(par, at(t));
      if (other < own) {
        par[own] = other;
        own = other;
      } else if (other > own) {
        par[other] = own;
      }
    }
    return true;
  };
  const auto every = [](std::uint32_t j) { return j; };
  const std::uint32_t *const down_runs = down.data();
  const auto down_at = [down_runs](std::uint32_t j) { return down_runs[j]; };
  std::size_t window = 0; // the first group with a row within `back` rows above group g
  for (std::size_t g = 1; g < groups; ++g) {
    const std::uint32_t f = p.first[g];
    const std::uint32_t e = p.first[g + 1];
    std::uint32_t j = p.first[g - 1];
    for (std::uint32_t k = f; k < e && join_row(k, j, f, every); ++k) {
    }
    while (std::size_t{top[window + 1]} + back <= top[g]) {
      ++window;
    }
    for (std::size_t a = window; a + 1 < g; ++a) {
      std::uint32_t l = down_first[a];
      const std::uint32_t l_end = down_first[a + 1];
      for (std::uint32_t u = up_first[g]; u < up_first[g + 1] && join_row(up[u], l, l_end, down_at);
           ++u) {
      }
    }
  }
  // As a parent never follows its child, one pass in order points every run at its root, and a
  // second numbers the roots and gives every other run its root's number.
  for (std::uint32_t k = 0; k < n; ++k) {
    parent[k] = parent[parent[k]];
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    parent[k] = parent[k] == k ? p.pieces++ : parent[parent[k]];
  }
  return p;
}

// The dots of `plane` in a block of (cols + 1) x (rows + 1) dots of it, cols and rows 0 or 1:
// the erosion by the radius that holds a block a dot wider than the minimum width each way, where
// the opening's square is as wide as the minimum.
BitPlane solid_blocks(const BitPlane &plane, unsigned cols, unsigned rows, std::size_t threads) {
  const std::size_t words = plane.words;
  const std::size_t h = plane.height;
  // Device rows repeat the source rows they sample: a row whose rows around it repeat the ones
  // above them repeats the row above.
  std::vector<std::uint8_t> same(h + 1, 0);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      same[y] = plane.same_as_above(y);
    }
  });
  BitPlane out = BitPlane::unfilled(plane.width, plane.height);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint64_t> above(words, 0);
    std::vector<std::uint64_t> here(words, 0);
    // The dots at the top left of a block: a row's and those of the row below.
    const auto corners = [&](std::size_t y, std::uint64_t *c) {
      if (y + rows >= h) {
        std::fill_n(c, words, std::uint64_t{0});
        return;
      }
      const std::uint64_t *a = plane.row(y);
      const std::uint64_t *b = plane.row(y + rows);
      for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t v = a[i] & b[i];
        if (cols != 0 && v != 0) {
          const std::uint64_t next = i + 1 < words ? a[i + 1] & b[i + 1] : 0;
          v &= (v >> 1) | (next << 63);
        }
        c[i] = v;
      }
    };
    bool above_done = false;
    for (std::size_t y = first; y < end; ++y) {
      std::uint64_t *o = out.row(y);
      if (y > first && same[y - 1] != 0 && same[y] != 0 && y + 1 < h && same[y + 1] != 0) {
        std::copy_n(o - words, words, o);
        above_done = false;
        continue;
      }
      if (rows != 0 && y > 0 && !above_done) {
        corners(y - 1, above.data());
      }
      corners(y, here.data());
      for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t v = here[i] | (rows != 0 ? above[i] : 0);
        if (cols != 0) {
          const std::uint64_t before = i > 0 ? here[i - 1] | (rows != 0 ? above[i - 1] : 0) : 0;
          v |= (v << 1) | (before >> 63);
        }
        o[i] = v;
      }
      std::swap(above, here);
      above_done = true;
    }
  });
  return out;
}

// Pieces of wide white join across two clear dots in a row and two rows: specks a dot or two
// apart are one piece of it.
constexpr std::uint32_t kWideGap = 2;
constexpr std::size_t kWideBack = 2;

// Whether the dots of pieces of middle lie within length_cols and length_rows of wide white,
// asked piece by piece: few pieces end near wide white, so the white is widened along its rows
// only where they ask.
class WideReach {
public:
  WideReach(const BitPlane &wide, const TipRule &tips)
      : wide_(wide), cols_(static_cast<std::int64_t>(tips.length_cols)), rows_(tips.length_rows),
        along_(BitPlane::unfilled(wide.width, wide.height)), done_(wide.height, 0) {}

  // Whether every dot of the runs lies within reach; they lie in the rows [y0, y1).
  bool covers(const MidRun *const *runs, std::size_t count, std::size_t y0, std::size_t y1) {
    std::size_t w0 = along_.words;
    std::size_t w1 = 0;
    for (std::size_t k = 0; k < count; ++k) {
      w0 = std::min<std::size_t>(w0, runs[k]->x0 / 64);
      w1 = std::max<std::size_t>(w1, (runs[k]->x1 - 1) / 64 + 1);
    }
    const std::size_t nw = w1 - w0;
    // The rows that reach the piece, widened along x, then their OR over every window of
    // 2 * rows + 1 rows from prefix and suffix ORs over blocks of that many rows.
    const std::size_t a = y0 > rows_ ? y0 - rows_ : 0;
    const std::size_t b = std::min<std::size_t>(wide_.height, y1 + rows_);
    const std::size_t n = b - a;
    const std::size_t block = 2 * rows_ + 1;
    rows_of_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      rows_of_[j] = along(a + j) + w0;
    }
    prefix_.resize(n * nw);
    suffix_.resize(n * nw);
    for (std::size_t j = 0, in_block = 0; j < n; ++j) {
      const std::uint64_t *r = rows_of_[j];
      std::uint64_t *p = prefix_.data() + j * nw;
      if (in_block == 0) {
        std::copy_n(r, nw, p);
      } else {
        for (std::size_t i = 0; i < nw; ++i) {
          p[i] = p[i - nw] | r[i];
        }
      }
      in_block = in_block + 1 == block ? 0 : in_block + 1;
    }
    for (std::size_t j = n; j-- > 0;) {
      const std::uint64_t *r = rows_of_[j];
      std::uint64_t *q = suffix_.data() + j * nw;
      if (j % block == block - 1 || j + 1 == n) {
        std::copy_n(r, nw, q);
      } else {
        for (std::size_t i = 0; i < nw; ++i) {
          q[i] = q[i + nw] | r[i];
        }
      }
    }
    cover_.resize(nw);
    for (std::size_t k = 0; k < count; ++k) {
      const MidRun &run = *runs[k];
      for (std::size_t y = run.y; y < run.y_end; ++y) {
        const std::size_t lo = (y > rows_ ? y - rows_ : 0) - a;
        const std::size_t hi = std::min(b - 1, y + rows_) - a;
        const bool same = lo / block == hi / block;
        for (std::size_t i = 0; i < nw; ++i) {
          const std::uint64_t s = suffix_[lo * nw + i];
          const std::uint64_t p = prefix_[hi * nw + i];
          cover_[i] = same ? (lo % block == 0 ? p : s) : s | p;
        }
        if (!all_bits(cover_.data(), run.x0 - 64 * w0, run.x1 - 64 * w0)) {
          return false;
        }
      }
    }
    return true;
  }

private:
  // Row y of the wide white widened by cols_ each way, worked out once.
  const std::uint64_t *along(std::size_t y) {
    std::uint64_t *o = along_.row(y);
    if (done_[y] == 0) {
      if (y > 0 && done_[y - 1] != 0 && wide_.same_as_above(y)) {
        std::copy_n(along_.row(y - 1), along_.words, o);
      } else {
        window_row(wide_.row(y), wide_.words, wide_.width, -cols_, 2 * cols_ + 1, false, o,
                   scratch_);
      }
      done_[y] = 1;
    }
    return o;
  }

  const BitPlane &wide_;
  std::int64_t cols_;
  std::size_t rows_;
  BitPlane along_;
  std::vector<std::uint8_t> done_;
  std::vector<std::uint64_t> scratch_;
  std::vector<const std::uint64_t *> rows_of_;
  std::vector<std::uint64_t> prefix_;
  std::vector<std::uint64_t> suffix_;
  std::vector<std::uint64_t> cover_;
};

// Wide white a piece of middle may meet: the erosion by the radius and the opening's square, in
// blocks of grow_cols + 1 by grow_rows + 1 dots; a piece within `cols` and `rows` of a piece of it
// meets it. Pieces of it that the dilation back (`back`) joins are one wide shape, and only the
// middle of the same piece of art (`area`) can be its tips.
struct WideWhite {
  const BitPlane *eroded = nullptr;
  const BitPlane *back = nullptr;
  const BitPlane *area = nullptr;
  unsigned grow_cols = 0;
  unsigned grow_rows = 0;
  std::size_t cols = 0;
  std::size_t rows = 0;
};

// The piece of `p` whose run holds dot (x, y), or UINT32_MAX.
std::uint32_t piece_at(const PlaneRuns &p, std::uint32_t y, std::uint32_t x) {
  const std::uint32_t g = p.group[y];
  const auto first = p.runs.begin() + p.first[g];
  const auto last = p.runs.begin() + p.first[g + 1];
  const auto at =
      std::upper_bound(first, last, x, [](std::uint32_t v, const MidRun &r) { return v < r.x0; });
  return at != first && x < (at - 1)->x1
             ? p.piece[static_cast<std::size_t>(at - 1 - p.runs.begin())]
             : UINT32_MAX;
}

// Adds the middles to `keep` but the tips. Pieces of middle hold together across the minimum
// width, so that the stairs of a slanted middle and the strokes that meet at a junction stay one
// piece.
void add_middles_but_tips(const BitPlane &mid, const WideWhite &white, const TipRule &tips,
                          std::size_t threads, BitPlane &keep) {
  const PlaneRuns m = plane_pieces(mid, tips.join_cols, tips.join_rows);
  const auto n = static_cast<std::uint32_t>(m.runs.size());
  if (n == 0) {
    return;
  }
  std::vector<MidBox> box(m.pieces);
  for (std::uint32_t k = 0; k < n; ++k) {
    box[m.piece[k]].add(m.runs[k]);
  }
  // Of a piece: 1 short, 2 short and near one piece of wide white or none (a tip once it stays
  // within the tip length of wide white), 3 short and between two pieces (a bridge, kept).
  std::vector<std::uint8_t> tip(m.pieces, 0);
  bool any_short = false;
  for (std::uint32_t k = 0; k < m.pieces; ++k) {
    if (box[k].length(tips) < 2.0 * tips.length_in) {
      tip[k] = 1;
      any_short = true;
    }
  }
  bool any_tip = false;
  BitPlane solid;
  const BitPlane &wide = white.grow_cols == 0 && white.grow_rows == 0 ? *white.eroded : solid;
  const std::size_t cols = white.cols;
  const std::size_t rows = white.rows;
  if (any_short) {
    if (&wide == &solid) {
      solid = solid_blocks(*white.eroded, white.grow_cols, white.grow_rows, threads);
    }
    const PlaneRuns e = plane_pieces(wide, kWideGap, kWideBack);
    // The piece of art of each piece of wide white and of middle: a thin part apart from every
    // wide shape, such as the second tick of a quote beside a first one just wide enough, is no
    // tip of one. A piece of middle across two pieces of art (kMixed) may be a tip of either.
    constexpr std::uint32_t kMixed = UINT32_MAX - 1;
    const PlaneRuns a = plane_pieces(*white.area, 0, 1);
    std::vector<std::uint32_t> art_of(e.pieces, UINT32_MAX);
    std::vector<std::uint8_t> art_wide(a.pieces, 0);
    // The shape of each piece of wide white: the piece of the dilated-back white that holds it. A
    // stroke that the erosion barely leaves wide leaves specks, which the dilation back joins; the
    // corners at its ends lie near two of them and are its tips all the same, no bridge. Shapes
    // are numbered by their piece of dilated-back white, or after those by their piece of wide
    // white when the dilation back left none.
    std::vector<std::uint32_t> shape(e.pieces, UINT32_MAX);
    const PlaneRuns backs = plane_pieces(*white.back, 0, 1);
    for (std::size_t k = 0; k < e.runs.size(); ++k) {
      std::uint32_t &to = shape[e.piece[k]];
      if (to != UINT32_MAX) {
        continue;
      }
      const MidRun &run = e.runs[k];
      const std::uint32_t in = piece_at(backs, run.y, run.x0);
      to = in != UINT32_MAX ? in : backs.pieces + e.piece[k];
      art_of[e.piece[k]] = piece_at(a, run.y, run.x0);
      if (art_of[e.piece[k]] != UINT32_MAX) {
        art_wide[art_of[e.piece[k]]] = 1;
      }
    }
    // Each shape's wide white and its outline (the dilated-back white, or the wide white itself).
    std::vector<MidBox> shape_wide(backs.pieces + e.pieces);
    std::vector<MidBox> outline(backs.pieces + e.pieces);
    for (std::size_t k = 0; k < e.runs.size(); ++k) {
      const std::uint32_t to = shape[e.piece[k]];
      shape_wide[to].add(e.runs[k]);
      if (to >= backs.pieces) {
        outline[to].add(e.runs[k]);
      }
    }
    for (std::size_t k = 0; k < backs.runs.size(); ++k) {
      if (shape_wide[backs.piece[k]].x1 != 0) {
        outline[backs.piece[k]].add(backs.runs[k]);
      }
    }
    std::vector<std::uint32_t> mid_art(m.pieces, UINT32_MAX);
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint32_t &to = mid_art[m.piece[k]];
      if (tip[m.piece[k]] != 1 || to == kMixed) {
        continue;
      }
      const std::uint32_t in = piece_at(a, m.runs[k].y, m.runs[k].x0);
      to = to == UINT32_MAX || to == in ? in : kMixed;
    }
    // The first run of each group that reaches past the start of each word, where a search
    // along the group starts.
    const std::size_t h = mid.height;
    const std::size_t groups = e.first.size() - 1;
    const std::size_t words = wide.words;
    std::vector<std::uint32_t> word_first(groups * (words + 1));
    for (std::size_t g = 0; g < groups; ++g) {
      std::uint32_t k = e.first[g];
      for (std::size_t w = 0; w <= words; ++w) {
        while (k < e.first[g + 1] && e.runs[k].x1 <= w * 64) {
          ++k;
        }
        word_first[g * (words + 1) + w] = k;
      }
    }
    // A piece meets the wide white within its box grown by the reach.
    for (std::uint32_t own = 0; own < m.pieces; ++own) {
      if (tip[own] != 1) {
        continue;
      }
      const MidBox &b = box[own];
      const std::uint32_t from = b.x0 > cols ? b.x0 - static_cast<std::uint32_t>(cols) : 0;
      const auto to = static_cast<std::uint32_t>(b.x1 + cols);
      const std::size_t top = b.y0 > rows ? b.y0 - rows : 0;
      const std::size_t bottom = std::min<std::size_t>(h - 1, b.y1 - 1 + rows);
      std::uint32_t met = UINT32_MAX;
      std::uint32_t met_art = UINT32_MAX;
      for (std::size_t g = e.group[top]; g <= e.group[bottom] && tip[own] != 3; ++g) {
        // The runs of the rows of group g that reach into [from, to).
        const std::uint32_t end = e.first[g + 1];
        std::uint32_t q = word_first[g * (words + 1) + std::min<std::size_t>(from / 64, words)];
        while (q < end && e.runs[q].x1 <= from) {
          ++q;
        }
        for (; q < end && e.runs[q].x0 < to && tip[own] != 3; ++q) {
          const std::uint32_t piece = shape[e.piece[q]];
          if (piece == met) {
            continue;
          }
          tip[own] = met == UINT32_MAX ? 2 : 3;
          met = piece;
          met_art = art_of[e.piece[q]];
        }
      }
      // Near one wide shape, or none, a piece is a tip only of a wide shape of its own art.
      const std::uint32_t art = mid_art[own];
      if (art < kMixed &&
          ((tip[own] == 2 && met_art != art) || (tip[own] == 1 && art_wide[art] == 0))) {
        tip[own] = 0;
      }
      // A piece that runs out of the outline of the one wide shape it meets farther than that
      // shape's wide white reaches, all told or along a row or a column, is an arm or a serif
      // leaving a barely wide junction or stem, no tip of it; the points and rims of a shape
      // wide enough for them lie nearer.
      if (tip[own] == 2) {
        const MidBox &o = outline[met];
        const MidBox &s = shape_wide[met];
        const auto out = [](std::uint32_t p0, std::uint32_t p1, std::uint32_t o0,
                            std::uint32_t o1) {
          return std::max({o0 > p0 ? o0 - p0 : 0u, p1 > o1 ? p1 - o1 : 0u});
        };
        const std::uint32_t out_x = out(b.x0, b.x1, o.x0, o.x1);
        const std::uint32_t out_y = out(b.y0, b.y1, o.y0, o.y1);
        if (std::hypot(out_x * tips.col_in, out_y * tips.row_in) > s.length(tips) ||
            out_x > s.x1 - s.x0 || out_y > s.y1 - s.y0) {
          tip[own] = 0;
        }
      }
      if (tip[own] == 1) {
        tip[own] = 2;
      }
      any_tip = any_tip || tip[own] == 2;
    }
  }
  if (any_tip) {
    // A short piece that reaches beyond the tip length of all wide white runs out of the wide
    // shape: a thin part, whose middle stays.
    std::vector<std::uint32_t> first(m.pieces + 1, 0);
    for (std::uint32_t k = 0; k < n; ++k) {
      first[m.piece[k] + 1] += tip[m.piece[k]] == 2;
    }
    for (std::uint32_t k = 0; k < m.pieces; ++k) {
      first[k + 1] += first[k];
    }
    std::vector<const MidRun *> listed(first[m.pieces]);
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::uint32_t k = 0; k < n; ++k) {
      if (tip[m.piece[k]] == 2) {
        listed[fill[m.piece[k]]++] = &m.runs[k];
      }
    }
    WideReach reach(wide, tips);
    for (std::uint32_t k = 0; k < m.pieces; ++k) {
      if (tip[k] == 2 &&
          !reach.covers(listed.data() + first[k], first[k + 1] - first[k], box[k].y0, box[k].y1)) {
        tip[k] = 0;
      }
    }
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    if (tip[m.piece[k]] == 2) {
      continue;
    }
    const MidRun &run = m.runs[k];
    const std::uint32_t i = run.x0 / 64;
    if (i != (run.x1 - 1) / 64) {
      for (std::uint32_t y = run.y; y < run.y_end; ++y) {
        set_bit_range(keep.row(y), run.x0, run.x1);
      }
      continue;
    }
    // Most runs lie within a word.
    const std::uint64_t bits = (~std::uint64_t{0} >> (64 - (run.x1 - run.x0))) << (run.x0 % 64);
    for (std::uint32_t y = run.y; y < run.y_end; ++y) {
      keep.row(y)[i] |= bits;
    }
  }
}

// One row of the keep bits before any middle is kept: a = supplied white, light white, the
// erosion where the dilation back reaches and the thin white outside it; t = that thin white
// without supplied white. o = the dots the erosion took that the dilation back left clear too or
// whose row is short enough to cross a slanted stroke; whether there are any.
bool keep_row(const std::uint64_t *__restrict area, const std::uint64_t *__restrict p,
              const std::uint64_t *__restrict l, const std::uint64_t *__restrict back,
              const std::uint64_t *__restrict short_row, std::size_t words,
              std::uint64_t *__restrict a, std::uint64_t *__restrict t,
              std::uint64_t *__restrict o) {
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint64_t light = l != nullptr ? area[i] & l[i] : 0;
    const std::uint64_t outside = area[i] & ~light & ~back[i];
    const std::uint64_t thin_here = outside & t[i];
    a[i] = p[i] | light | (a[i] & back[i]) | thin_here;
    t[i] = thin_here & ~p[i];
    o[i] = area[i] & ~a[i] & (~back[i] | short_row[i]);
    any |= o[i];
  }
  return any != 0;
}

// The keep bits of an adaptive build and the ring around its thin white (empty without thin
// white). `thin_rows` is the minimum width measured in rows: thinness is judged by physical width,
// so on a grid finer along y a run of rows counts for fewer columns.
std::pair<BitPlane, BitPlane> keep_bits(const ClassPlanes &c, const DeviceChokeContext &ctx,
                                        std::uint32_t thin_rows, const CoreRule &slant,
                                        const std::vector<std::int64_t> &slant_lead,
                                        std::size_t reach_cols, std::size_t reach_rows,
                                        const TipRule &tips, const ChamferDisc &disc,
                                        std::size_t threads) {
  const std::uint32_t w = ctx.width;
  const std::uint32_t h = ctx.height;
  const std::uint32_t half = ctx.min_width_dots / 2;
  const std::uint32_t half_rows = thin_rows / 2;
  BitPlane ta = BitPlane::unfilled(w, h);
  erode_bits(c.area, ta, disc.rows, threads);
  BitPlane td = BitPlane::unfilled(w, h);
  // The erosion further eroded by the opening's square, kept for the tips.
  BitPlane eroded;
  std::int32_t grown_cols = 0; // its reach along the row and the column
  std::int32_t grown_rows = 0;
  if (half > 0 || half_rows > 0) {
    // The opening removes what is narrower than the minimum width, in both directions alike.
    RowRuns box;
    box.reach = static_cast<std::int32_t>(half_rows);
    box.half.assign(std::size_t{half_rows} * 2 + 1, static_cast<std::int32_t>(half));
    eroded = BitPlane::unfilled(w, h);
    erode_bits(ta, eroded, box, threads);
    // The opening's dilation and then the radius's are one dilation by the square grown by the
    // disc, row by row.
    const std::int32_t reach = std::max(disc.rows.reach, 0);
    RowRuns grown;
    grown.reach = reach + box.reach;
    grown.half.assign(static_cast<std::size_t>(2 * grown.reach + 1), 0);
    for (std::int32_t dy = -grown.reach; dy <= grown.reach; ++dy) {
      std::int32_t widest = 0;
      for (std::int32_t b = -box.reach; b <= box.reach; ++b) {
        if (std::abs(dy - b) <= reach) {
          widest = std::max(widest, disc.rows.half[static_cast<std::size_t>(dy - b + reach)]);
        }
      }
      grown.half[static_cast<std::size_t>(dy + grown.reach)] =
          static_cast<std::int32_t>(half) + widest;
    }
    dilate_bits(eroded, td, grown, threads);
    grown_rows = grown.reach;
    grown_cols = std::max(grown.half[static_cast<std::size_t>(grown.reach)], 0);
  } else {
    eroded = ta;
    dilate_bits(ta, td, disc.rows, threads);
    grown_rows = std::max(disc.rows.reach, 0);
    grown_cols = std::max(disc.rows.half[static_cast<std::size_t>(grown_rows)], 0);
  }
  // The middles the rule keeps, apart until the tips of wide white are told from thin parts.
  BitPlane mid(w, h);
  OpenRows open_rows(h);
  const BitPlane wide_area = widen_columns(c.area);
  // Keep bits replace ta and the thin white that is not supplied white replaces thin, dot by dot;
  // td then holds the ring, so the build touches no more planes than it needs at once.
  BitPlane thin = thin_runs(c.area, ctx.min_width_dots, thin_rows, threads);
  const bool has_light = ctx.protect_light;
  const std::size_t words = ta.words;
  // Runs longer than these keep white through the erosion and the opening.
  const std::size_t rx = static_cast<std::size_t>(
      std::max(disc.rows.half[static_cast<std::size_t>(disc.rows.reach)], 0));
  const std::size_t ry = static_cast<std::size_t>(std::max(disc.rows.reach, 0));
  CoreRule across{std::max<std::size_t>(ctx.min_width_dots, 1), 2 * (half + rx)};
  CoreRule down{std::max<std::size_t>(thin_rows, 1), 2 * (half_rows + ry)};
  across.reach = std::max(across.cap, reach_cols);
  down.reach = std::max(down.cap, reach_rows);
  const RowGroups groups = row_groups(c.area);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    const auto row_of = [&] { return std::vector<std::uint64_t>(words); };
    std::vector<std::uint64_t> short_x = row_of();
    std::vector<std::uint64_t> core_x = row_of();
    std::vector<std::uint64_t> reach_x = row_of();
    std::vector<std::uint64_t> open_x = row_of();
    std::vector<std::uint64_t> lost = row_of();
    std::vector<std::uint64_t> cleared = row_of();
    std::vector<std::uint64_t> m = row_of();
    std::vector<std::uint64_t> open = row_of();
    std::vector<std::uint64_t> cut = row_of();
    std::vector<std::uint64_t> longer = row_of();
    std::vector<std::uint64_t> off = row_of();
    std::vector<std::vector<OpenWord>> &blocks = open_rows.held[first];
    const std::vector<std::uint64_t> none = row_of();
    ColumnRuns col_runs(groups, down, words);
    const std::uint64_t *cored = nullptr; // the area row short_x and core_x hold
    for (std::size_t y = first; y < end; ++y) {
      if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < words) {
        blocks.emplace_back().reserve(std::max(OpenRows::kBlock, words));
      }
      std::vector<OpenWord> &held = blocks.back();
      const std::size_t held_from = held.size();
      const std::uint64_t *area = c.area.row(y);
      const std::uint64_t *p = c.protect.row(y);
      const std::uint64_t *l = has_light ? c.light.row(y) : nullptr;
      const std::uint64_t *d = td.row(y);
      std::uint64_t *a = ta.row(y);
      std::uint64_t *t = thin.row(y);
      std::uint64_t *kept_mid = mid.row(y);
      // Runs along the row, for the middles below: device rows repeat the source row they sample.
      if (area != cored) {
        row_cores(area, words, across, short_x.data(), reach_x.data(), core_x.data());
        cored = area;
      }
      // White that neither the erosion nor the thin test keeps can keep the middle of a feature
      // too narrow for the radius along a row, a column or both: only where the dilation back
      // left it clear too, or where its row is short enough to cross a slanted stroke.
      if (!keep_row(area, p, l, d, reach_x.data(), words, a, t, open_x.data())) {
        continue;
      }
      // The middles of lost dots in words lf <= i < le.
      const auto middles = [&](std::size_t lf, std::size_t le, bool any_cleared) {
        // Runs along the columns, of the cleared dots alone: a dot's runs are its own.
        const std::uint64_t *short_y = none.data();
        const std::uint64_t *reach_y = none.data();
        const std::uint64_t *core_y = none.data();
        if (any_cleared) {
          for (std::size_t i = lf; i < le; ++i) {
            const ColumnRuns::Facts f = cleared[i] != 0 ? col_runs.at(y, i) : ColumnRuns::Facts{};
            cut[i] = cleared[i] & f.in_reach;
            longer[i] = cleared[i] & f.on_short;
            off[i] = cleared[i] & f.core;
          }
          reach_y = cut.data();
          short_y = longer.data();
          core_y = off.data();
        }
        // A dot's middle along each direction short enough to count: a cross-section of a level or
        // upright stroke, or a block of a dot whose both directions are short. Runs across a
        // slanted stroke count only once neither is short. Both runs of a slanted stroke are longer
        // than its width: lines at 45 degrees tell it. Its eroded middle may be narrower than the
        // minimum where stairs of its edge let the opening through, so it keeps the middle there
        // too. Only where a row or a column is short enough to cross a slanted stroke, and near
        // kept white (a wide feature's edge) only where the row is.
        std::uint64_t any_open = 0;
        for (std::size_t i = lf; i < le; ++i) {
          const std::uint64_t sx = short_x[i];
          const std::uint64_t rx_ = reach_x[i];
          const std::uint64_t mx = core_x[i];
          const std::uint64_t sy = short_y[i];
          const std::uint64_t ry_ = reach_y[i];
          const std::uint64_t my = core_y[i];
          m[i] = cleared[i] & (((sx | sy) & (~sx | mx) & (~sy | my)) |
                               (~sx & ~sy & (rx_ | ry_) & (~rx_ | mx) & (~ry_ | my)));
          open[i] = ((cleared[i] & ry_) | (lost[i] & rx_)) & ~m[i];
          any_open |= open[i];
        }
        if (any_open == 0) {
          std::copy(m.data() + lf, m.data() + le, kept_mid + lf);
          return;
        }
        // The slanted middles come after every row's open dots are known.
        for (std::size_t i = lf; i < le; ++i) {
          if (open[i] != 0) {
            held.push_back({i, open[i]});
          }
        }
        open_rows.row[y] = {held.data() + held_from, held.data() + held.size()};
        std::copy(m.data() + lf, m.data() + le, kept_mid + lf);
      };
      // Lost to the erosion; `cleared` also to the dilation back, so that nothing kept is near.
      // Words whose lost dots may keep a middle (cleared, or on a row short enough to cross a
      // slanted stroke), in runs of words apart from each other; the middles of one run of words
      // read those words only, so a row with few such dots costs little. A few words without such
      // dots do not part a run: a walk costs more to start than that.
      std::size_t lf = 0;
      std::size_t le = 0;
      std::uint64_t any_cleared = 0;
      for (std::size_t i = 0; i < words; ++i) {
        lost[i] = open_x[i] != 0 ? area[i] & ~a[i] : 0;
        cleared[i] = lost[i] & ~d[i];
        if ((cleared[i] | (lost[i] & reach_x[i])) == 0) {
          lost[i] = 0;
          continue;
        }
        if (le != 0 && i >= le + kWordsApart) {
          middles(lf, le, any_cleared != 0);
          le = 0;
        }
        if (le == 0) {
          lf = i;
          any_cleared = 0;
        }
        le = i + 1;
        any_cleared |= cleared[i];
      }
      if (le != 0) {
        middles(lf, le, any_cleared != 0);
      }
    }
  });
  slanted_middles(c.area, wide_area, open_rows, slant_lead, slant, mid, threads);
  // Wide white: the erosion by the radius and the opening's square, where the square is as wide
  // as the minimum grown a dot; it dilates back by the square grown by the disc.
  const unsigned grow_cols = ctx.min_width_dots >= 2 * half + 1 ? 1 : 0;
  const unsigned grow_rows = thin_rows >= 2 * half_rows + 1 ? 1 : 0;
  const WideWhite white{&eroded,
                        &td,
                        &c.area,
                        grow_cols,
                        grow_rows,
                        tips.near_cols + static_cast<std::size_t>(grown_cols),
                        tips.near_rows + static_cast<std::size_t>(grown_rows)};
  add_middles_but_tips(mid, white, tips, threads, ta);
  BitPlane ring;
  if (thin.any()) {
    dilate_bits(thin, td, disc.rows, threads);
    ring = std::move(td);
  }
  return {std::move(ta), std::move(ring)};
}

// Word loops over distinct rows, so that they vectorise.
void and_not_and(std::uint64_t *__restrict out, const std::uint64_t *__restrict a,
                 const std::uint64_t *__restrict b, const std::uint64_t *__restrict c,
                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = a[i] & ~b[i] & c[i];
  }
}
void clear_where(std::uint64_t *__restrict r, const std::uint64_t *__restrict a,
                 const std::uint64_t *__restrict b, const std::uint64_t *__restrict within,
                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    r[i] &= ~(a[i] | b[i]) & (within != nullptr ? within[i] : ~std::uint64_t{0});
  }
}
void or_words(std::uint64_t *__restrict out, const std::uint64_t *__restrict a,
              const std::uint64_t *__restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = a[i] | b[i];
  }
}

// Seeds (inked, not supplied white) with a dot without ink in their 3 x 3 block inside the grid.
BitPlane boundary_seeds(const ClassPlanes &c, std::size_t threads) {
  const std::size_t words = c.ink.words;
  const std::size_t h = c.ink.height;
  const std::uint64_t tail =
      c.ink.width % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (c.ink.width % 64)) - 1;
  BitPlane out = BitPlane::unfilled(c.ink.width, c.ink.height);
  parallel_for_rows(h, threads, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint64_t> clear(words);
    std::vector<std::uint64_t> near(words);
    // Device rows repeat their stored rows, so the rows above, at and below a row are most often
    // those of the row before, and so are its block's clear dots.
    std::array<const std::uint64_t *, 3> done{};
    for (std::size_t y = first; y < end; ++y) {
      const std::array<const std::uint64_t *, 3> block{c.ink.row(y > 0 ? y - 1 : 0), c.ink.row(y),
                                                       c.ink.row(std::min(h - 1, y + 1))};
      if (y == first || block != done) {
        const std::uint64_t *above = block[0];
        const std::uint64_t *here = block[1];
        const std::uint64_t *below = block[2];
        for (std::size_t i = 0; i < words; ++i) {
          clear[i] = ~(above[i] & here[i] & below[i]);
        }
        clear[words - 1] &= tail;
        for (std::size_t i = 0; i < words; ++i) {
          const std::uint64_t left = i > 0 ? clear[i - 1] >> 63 : 0;
          const std::uint64_t right = i + 1 < words ? clear[i + 1] << 63 : 0;
          near[i] = clear[i] | (clear[i] << 1) | left | (clear[i] >> 1) | right;
        }
        near[words - 1] &= tail;
        done = block;
      }
      and_not_and(out.row(y), block[1], c.protect.row(y), near.data(), words);
    }
  });
  return out;
}

// The nearest-seed search row by row. Where the distance group grows strictly with the column
// offset in every row of the disc, a row's first seed in the order is its seed nearest the target
// column (the left one of two equally near), found by bit scans; rows are visited outward from the
// target's and the search stops once no farther row can hold an earlier group.
struct RowSearch {
  bool usable = false;
  std::int64_t reach = 0;
  std::vector<std::int32_t> half;                // by dy + reach
  std::vector<std::vector<std::uint32_t>> group; // [dy + reach][|dx|]
  std::vector<std::uint32_t> floor;              // [d]: the least group of the rows |dy| >= d
  std::vector<std::uint64_t> left;               // [dy + reach]: window bits of columns -half .. 0
  std::vector<std::uint64_t> right;              // [dy + reach]: window bits of columns 0 .. half
};

// Column offsets up to this fit the 64-bit window around the target column.
constexpr std::int32_t kRowSearchHalf = 31;

RowSearch make_row_search(const ChamferDisc &disc) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  RowSearch s;
  s.reach = disc.rows.reach;
  s.half = disc.rows.half;
  s.group.resize(s.half.size());
  for (std::size_t r = 0; r < s.half.size(); ++r) {
    if (s.half[r] < 0 || s.half[r] > kRowSearchHalf) {
      return s;
    }
    s.group[r].assign(static_cast<std::size_t>(s.half[r]) + 1, kNone);
  }
  for (std::size_t g = 0; g + 1 < disc.group_starts.size(); ++g) {
    for (std::uint32_t k = disc.group_starts[g]; k < disc.group_starts[g + 1]; ++k) {
      const ChamferOffset &o = disc.offsets[k];
      s.group[static_cast<std::size_t>(o.dy + s.reach)][static_cast<std::size_t>(std::abs(o.dx))] =
          static_cast<std::uint32_t>(g);
    }
  }
  for (const auto &row : s.group) {
    for (std::size_t a = 0; a < row.size(); ++a) {
      if (row[a] == kNone || (a > 0 && row[a] <= row[a - 1])) {
        return s;
      }
    }
  }
  s.floor.assign(static_cast<std::size_t>(s.reach) + 2, kNone);
  for (std::int64_t d = s.reach; d >= 0; --d) {
    const auto du = static_cast<std::size_t>(d);
    s.floor[du] = std::min({s.floor[du + 1], s.group[static_cast<std::size_t>(s.reach + d)][0],
                            s.group[static_cast<std::size_t>(s.reach - d)][0]});
  }
  for (const std::int32_t half : s.half) {
    const std::uint64_t run = (std::uint64_t{1} << (half + 1)) - 1;
    s.left.push_back(run << (32 - half));
    s.right.push_back(run << 32);
  }
  s.usable = true;
  return s;
}

// The boundary between clear margins, a word each side of a row and the search's reach above and
// below, so that a search reads the window around any target without bounds tests.
struct PaddedRows {
  std::size_t stride = 0;
  std::size_t top = 0;
  std::vector<std::uint64_t, UnfilledAllocator<std::uint64_t>> bits;

  // Copied by the row threads, so that the first touch of its pages is shared out too.
  PaddedRows(const BitPlane &plane, std::size_t margin, std::size_t threads)
      : stride(plane.words + 2), top(margin), bits((plane.height + 2 * margin) * stride) {
    std::fill_n(bits.begin(), margin * stride, std::uint64_t{0});
    parallel_for_rows(plane.height, threads, [&](std::size_t first, std::size_t end) {
      for (std::size_t y = first; y < end; ++y) {
        std::uint64_t *o = bits.data() + (y + margin) * stride;
        o[0] = 0;
        std::copy_n(plane.row(y), plane.words, o + 1);
        o[stride - 1] = 0;
      }
    });
    std::fill_n(bits.end() - static_cast<std::ptrdiff_t>(margin * stride), margin * stride,
                std::uint64_t{0});
  }
  const std::uint64_t *row(std::int64_t y) const {
    return bits.data() + static_cast<std::size_t>(y + static_cast<std::int64_t>(top)) * stride + 1;
  }
};

// The seed index of target (tx, ty), or kNoSeed.
std::uint32_t search_rows(const RowSearch &s, const PaddedRows &boundary, std::int64_t w,
                          std::int64_t tx, std::int64_t ty) {
  // Bits of columns tx - 32 .. tx + 31 (bit 32 is column tx) are words q and q + 1 from bit b.
  const std::int64_t q = (tx + 32) / 64 - 1;
  const auto b = static_cast<unsigned>(tx + 32 - (q + 1) * 64);
  const std::uint64_t *centre = boundary.row(ty) + q;
  const auto stride = static_cast<std::int64_t>(boundary.stride);
  std::uint32_t best_g = 0xFFFFFFFFu;
  std::int64_t best_sy = 0;
  std::int64_t best_sx = 0;
  const auto probe = [&](std::int64_t dy) {
    const std::uint64_t *row = centre - dy * stride;
    const std::uint64_t win = (row[0] >> b) | ((row[1] << 1) << (63 - b));
    const auto r = static_cast<std::size_t>(dy + s.reach);
    const std::uint64_t left = win & s.left[r];
    const std::uint64_t right = win & s.right[r];
    if ((left | right) == 0) {
      return;
    }
    const std::int64_t adx_l = left != 0 ? 32 - (63 - __builtin_clzll(left)) : 64;
    const std::int64_t adx_r = right != 0 ? __builtin_ctzll(right) - 32 : 64;
    const std::int64_t adx = std::min(adx_l, adx_r);
    const std::int64_t sy = ty - dy;
    const std::int64_t sx = adx_l <= adx_r ? tx - adx_l : tx + adx_r;
    const std::uint32_t g = s.group[r][static_cast<std::size_t>(adx)];
    if (g < best_g || (g == best_g && (sy < best_sy || (sy == best_sy && sx < best_sx)))) {
      best_g = g;
      best_sy = sy;
      best_sx = sx;
    }
  };
  probe(0);
  for (std::int64_t d = 1; d <= s.reach && best_g >= s.floor[static_cast<std::size_t>(d)]; ++d) {
    probe(d);
    probe(-d);
  }
  return best_g == 0xFFFFFFFFu ? kNoSeed : static_cast<std::uint32_t>(best_sy * w + best_sx);
}

// Each reached dot takes the first boundary seed in the order (distance group, seed row, seed
// column): the nearest by the octagonal distance, ties to the upper, then the left seed. It probes
// the offsets in that order until it meets one; away from the grid's edges without bounds checks.
void nearest_seeds(DeviceChokeContext &ctx, const BitPlane &boundary, const BitPlane &reached,
                   const ChamferDisc &disc, std::size_t threads) {
  // Offsets from the target back to the seed; within a group a later seed row means a smaller dy.
  std::vector<std::pair<std::int32_t, std::int32_t>> order;
  order.reserve(disc.offsets.size());
  for (std::size_t g = 0; g + 1 < disc.group_starts.size(); ++g) {
    for (std::uint32_t k = disc.group_starts[g + 1]; k > disc.group_starts[g]; --k) {
      order.emplace_back(disc.offsets[k - 1].dx, disc.offsets[k - 1].dy);
    }
  }
  const auto w = static_cast<std::int64_t>(ctx.width);
  const auto h = static_cast<std::int64_t>(ctx.height);
  const std::size_t words = boundary.words;
  std::int64_t rx = 0;
  std::int64_t ry = 0;
  std::vector<std::int64_t> row_step(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    rx = std::max<std::int64_t>(rx, std::abs(order[k].first));
    ry = std::max<std::int64_t>(ry, std::abs(order[k].second));
    row_step[k] = -static_cast<std::int64_t>(order[k].second) * static_cast<std::int64_t>(words);
  }
  const RowSearch search = make_row_search(disc);
  // Both sides name a plane, so the choice does not copy the boundary.
  const BitPlane none;
  const PaddedRows padded(search.usable ? boundary : none,
                          static_cast<std::size_t>(std::max<std::int64_t>(search.reach, 0)),
                          threads);
  // Entries of each row's reached dots, in row order.
  ctx.seed_row_start.assign(std::size_t{ctx.height} + 1, 0);
  std::uint64_t count = 0;
  for (std::size_t y = 0; y < ctx.height; ++y) {
    ctx.seed_row_start[y] = static_cast<std::uint32_t>(count);
    const std::uint64_t *r = reached.row(y);
    // Most rows and words reach nothing; a word that does pays for the count.
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < words; ++i) {
      any |= r[i];
    }
    for (std::size_t i = 0; any != 0 && i < words; ++i) {
      if (r[i] != 0) {
        count += static_cast<std::uint64_t>(std::popcount(r[i]));
      }
    }
  }
  ctx.seed_row_start[ctx.height] = static_cast<std::uint32_t>(count);
  ctx.nearest_seed.assign(static_cast<std::size_t>(count), kNoSeed);
  // A row whose reached dots are the row above's, and whose boundary rows within the reach are the
  // row above's a row down, takes the row above's seeds a row down. Rows outside the grid are
  // clear.
  const std::int64_t reach = std::max<std::int64_t>(ry, search.reach);
  const auto blank = [&](std::int64_t y) {
    const std::uint64_t *b = boundary.row(static_cast<std::size_t>(y));
    return std::all_of(b, b + words, [](std::uint64_t v) { return v == 0; });
  };
  const auto differs_from_above = [&](std::int64_t k) {
    if (k == 0) {
      return !blank(0);
    }
    if (k == h) {
      return !blank(h - 1);
    }
    if (k < 0 || k > h) {
      return false;
    }
    const std::uint64_t *b = boundary.row(static_cast<std::size_t>(k));
    return !std::equal(b, b + words, boundary.row(static_cast<std::size_t>(k - 1)));
  };
  parallel_for_rows(ctx.height, threads, [&](std::size_t first, std::size_t end) {
    // Whether boundary row k differs from the one above it, by k + reach: -1 not yet known.
    std::vector<std::int8_t> changed(static_cast<std::size_t>(h + 2 * reach + 1), -1);
    const auto shifted_down = [&](std::size_t y) {
      const std::uint64_t *r = reached.row(y);
      if (!std::equal(r, r + words, reached.row(y - 1))) {
        return false;
      }
      const auto ty = static_cast<std::int64_t>(y);
      for (std::int64_t k = ty - reach; k <= ty + reach; ++k) {
        std::int8_t &c = changed[static_cast<std::size_t>(k + reach)];
        if (c < 0) {
          c = differs_from_above(k) ? 1 : 0;
        }
        if (c != 0) {
          return false;
        }
      }
      return true;
    };
    for (std::size_t y = first; y < end; ++y) {
      if (ctx.seed_row_start[y] == ctx.seed_row_start[y + 1]) {
        continue;
      }
      std::uint32_t *seed = ctx.nearest_seed.data() + ctx.seed_row_start[y];
      if (y > first &&
          ctx.seed_row_start[y + 1] - ctx.seed_row_start[y] ==
              ctx.seed_row_start[y] - ctx.seed_row_start[y - 1] &&
          shifted_down(y)) {
        const std::uint32_t *above = ctx.nearest_seed.data() + ctx.seed_row_start[y - 1];
        const std::size_t n = ctx.seed_row_start[y + 1] - ctx.seed_row_start[y];
        for (std::size_t i = 0; i < n; ++i) {
          seed[i] = above[i] == kNoSeed ? kNoSeed : above[i] + static_cast<std::uint32_t>(w);
        }
        continue;
      }
      const std::uint64_t *r = reached.row(y);
      const auto ty = static_cast<std::int64_t>(y);
      const bool rows_inside = ty >= ry && ty + ry < h;
      for (std::size_t i = 0; i < words; ++i) {
        for (std::uint64_t t = r[i]; t != 0; t &= t - 1, ++seed) {
          const auto tx = static_cast<std::int64_t>(i * 64) + __builtin_ctzll(t);
          if (search.usable) {
            *seed = search_rows(search, padded, w, tx, ty);
            continue;
          }
          if (rows_inside && tx >= rx && tx + rx < w) {
            const std::uint64_t *here = boundary.row(y);
            for (std::size_t k = 0; k < order.size(); ++k) {
              const std::int64_t sx = tx - order[k].first;
              if ((here[row_step[k] + (sx >> 6)] >> (sx & 63)) & 1u) {
                *seed = static_cast<std::uint32_t>((ty - order[k].second) * w + sx);
                break;
              }
            }
            continue;
          }
          for (const auto &[dx, dy] : order) {
            const std::int64_t sx = tx - dx;
            const std::int64_t sy = ty - dy;
            if (sx >= 0 && sy >= 0 && sx < w && sy < h &&
                boundary.test(static_cast<std::size_t>(sx), static_cast<std::size_t>(sy))) {
              *seed = static_cast<std::uint32_t>(sy * w + sx);
              break;
            }
          }
        }
      }
    }
  });
}

} // namespace

std::uint64_t device_choke_reach_rows(const DeviceChokeSettings &settings) {
  const float amount = settings.amount_px_at_300dpi;
  if (!(amount > 0.0f) || settings.y_dpi == 0) {
    return 0;
  }
  const double radius_in = static_cast<double>(amount) / 300.0;
  // The disc's rows, and the seed search and boundary test around it.
  const double ry = std::ceil(radius_in * settings.y_dpi) + 1.0;
  if (settings.rip_algorithm != RipAlgorithm::adaptive || settings.x_dpi == 0) {
    return static_cast<std::uint64_t>(ry) + 2;
  }
  // As the build: the opening's rows, the erosion and dilation back, the runs a middle reads (no
  // farther than three times the disc's rows, the minimum width and 4), and the tips: a piece of
  // middle shorter than a tip and whatever joins it, and the wide white near it and within the tip
  // length of its dots.
  const double m = std::max<std::uint32_t>(1, settings.min_width_dots);
  const double thin_rows = std::floor(m * settings.y_dpi / settings.x_dpi);
  const double half_rows = std::floor(thin_rows / 2) + 1.0;
  const double back = 2.0 * ry + 2.0 * half_rows;
  const double cleared_in = 2.0 * radius_in + 2.0 * m / settings.x_dpi;
  const double cap = 3.0 * (ry + m + 4.0);
  const double length = std::ceil(cleared_in * settings.y_dpi);
  const double runs = std::max(2.0 * (half_rows + ry), std::min(length, cap));
  const double tip = std::ceil(2.0 * cleared_in * settings.y_dpi) + thin_rows + 3.0;
  const double keep =
      std::max(tip + std::max(runs, back),
               2.0 * tip + std::max(2.0 * ry + half_rows + 1.0, length) + (ry + half_rows));
  // Colour spreads from seeds within the disc into the disc around thin white.
  const double colour = 2.0 * ry + std::max(thin_rows, back);
  return static_cast<std::uint64_t>(std::max(keep, colour)) + 2;
}

std::uint32_t strip_halo_source_rows(std::uint32_t source_dpi, std::uint32_t device_y_dpi,
                                     bool both_resampling_hard, const DeviceChokeSettings *choke) {
  constexpr double kU32Max = 4294967295.0;
  std::uint32_t halo = 0;
  if (source_dpi == 0 || device_y_dpi == 0) {
    return 0;
  }
  if (device_y_dpi % source_dpi != 0) {
    if (both_resampling_hard) {
      halo = 1;
    } else {
      const double h = std::ceil(static_cast<double>(source_dpi) / device_y_dpi) + 2.0;
      if (!std::isfinite(h) || h > kU32Max) {
        throw std::runtime_error("StreamRip: resampling halo exceeds uint32 limit");
      }
      halo = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h));
    }
  }
  if (choke != nullptr && choke->amount_px_at_300dpi > 0.0F) {
    const double a =
        std::ceil(static_cast<double>(choke->amount_px_at_300dpi) / 300.0 * device_y_dpi + 1.0);
    // The adaptive choke chains three disc-sized passes (erosion of the white, its dilation
    // back, then the colour spread into the ring around thin white), each able to carry a
    // difference one choke reach further; one reach would let strips differ from a whole sheet.
    // The middles of thin parts and the tips of wide white read farther still.
    double reach = 3.0 * (a + std::max<std::uint32_t>(choke->min_width_dots, 1) + 4.0);
    reach = std::max(reach, static_cast<double>(device_choke_reach_rows(*choke)));
    const double h = std::ceil(reach * source_dpi / device_y_dpi) + 1.0;
    if (!std::isfinite(h) || h > kU32Max) {
      throw std::runtime_error("StreamRip: adaptive choke halo exceeds uint32 limit");
    }
    halo = std::max(halo, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h)));
  }
  return halo;
}

DeviceChokeContext build_device_choke_context(const DeviceChokePlanes &planes,
                                              const DeviceChokeSettings &settings,
                                              std::size_t threads) {
  DeviceChokeContext ctx;
  const std::uint64_t src_n = std::uint64_t{planes.src_w} * planes.rows;
  if (planes.src_w == 0 || planes.rows == 0 || planes.total == 0 ||
      !present(planes.ink_coverage, src_n) || planes.ink_coverage.empty()) {
    return ctx;
  }
  const float sx = resample_scale(settings.src_dpi, settings.x_dpi);
  const float sy = resample_scale(settings.src_dpi, settings.y_dpi);
  const StripDeviceRows rows = strip_device_rows(planes.row_off, planes.rows, planes.total, sy);
  ctx.width = device_extent(planes.src_w, sx);
  ctx.height = rows.count;
  const std::uint64_t n = std::uint64_t{ctx.width} * ctx.height;
  if (n == 0) {
    return ctx;
  }
  if (n >= kNoSeed) {
    throw std::overflow_error("RipEngine::build_device_choke: strip exceeds 32-bit dot indices");
  }
  const float amount = settings.amount_px_at_300dpi;
  ctx.radius_in = amount > 0.0f ? amount / 300.0f : 0.0f;
  ctx.radius_px_x = static_cast<float>(settings.x_dpi) * ctx.radius_in;
  ctx.radius_px_y = static_cast<float>(settings.y_dpi) * ctx.radius_in;
  const bool white_given = present(planes.white, src_n);
  ctx.adaptive = settings.rip_algorithm == RipAlgorithm::adaptive && white_given;
  ctx.min_width_dots = ctx.adaptive ? std::max<std::uint32_t>(1, settings.min_width_dots) : 0;
  ctx.protect_light = ctx.adaptive && settings.protect_light;

  std::vector<std::uint32_t> src_row(ctx.height);
  const std::uint64_t lo = planes.row_off;
  const std::uint64_t hi = lo + planes.rows - 1;
  for (std::uint32_t y = 0; y < ctx.height; ++y) {
    const std::uint64_t r = nearest_source_index(y + rows.first, rows.dev_total, planes.total);
    src_row[y] = static_cast<std::uint32_t>(std::clamp(r, lo, hi) - lo);
  }
  ClassPlanes c = classify(planes, ctx, src_row, threads);
  ctx.colour_spread = false;
  if (!(ctx.radius_in > 0.0f)) {
    ctx.spread_mask = c.ink;
    ctx.ink_mask = std::move(c.ink);
    if (ctx.adaptive) {
      ctx.white_keep_mask = std::move(c.area);
    }
    return ctx;
  }

  const ChamferDisc disc =
      make_chamfer_disc(ctx.radius_in, settings.x_dpi, settings.y_dpi, ctx.width, ctx.height);
  BitPlane keep;
  BitPlane ring;
  if (ctx.adaptive) {
    // A run of n rows is as wide as n * x_dpi / y_dpi columns. Past 2 * height + 1 rows every
    // run is thin and the opening clears the strip alike, so the count stops there.
    const std::uint64_t thin_rows =
        settings.x_dpi == 0 ? ctx.min_width_dots
                            : std::uint64_t{ctx.min_width_dots} * settings.y_dpi / settings.x_dpi;
    const std::uint64_t most_rows = 2 * std::uint64_t{ctx.height} + 1;
    const std::uint64_t opening_rows = std::min(thin_rows, most_rows);
    // Runs across a slanted stroke are longer than it is wide, and its eroded middle must hold
    // the opening's square corner to corner: up to twice the radius and twice the minimum width,
    // but no farther than the strip's halo reaches (three times the radius's rows, the minimum
    // width and 4 rows).
    // Lines at 45 degrees on the film take one row a step, the columns rounded.
    CoreRule slant{1, 0};
    std::vector<std::int64_t> lead;
    std::size_t reach_cols = 0;
    std::size_t reach_rows = 0;
    TipRule tips;
    if (settings.x_dpi != 0 && settings.y_dpi != 0) {
      const double halo_rows = std::min<double>(
          most_rows, 3.0 * (std::max(disc.rows.reach, 0) + ctx.min_width_dots + 4.0));
      const double step = std::sqrt(2.0) / settings.y_dpi;
      const double width_in = static_cast<double>(ctx.min_width_dots) / settings.x_dpi;
      const double cleared_in = 2.0 * ctx.radius_in + 2.0 * width_in;
      slant.width = static_cast<std::size_t>(std::max(1.0, std::ceil(width_in / step - 1e-9)));
      slant.cap =
          static_cast<std::size_t>(std::min<double>(std::ceil(cleared_in / step), halo_rows));
      // Sheet row Y's dots lie round(Y * x_dpi / y_dpi) columns along the lines falling to the
      // right.
      lead.resize(ctx.height);
      for (std::size_t y = 0; y < ctx.height; ++y) {
        const std::uint64_t sheet_y = rows.first + y;
        lead[y] = static_cast<std::int64_t>((2 * sheet_y * settings.x_dpi + settings.y_dpi) /
                                            (2 * std::uint64_t{settings.y_dpi}));
      }
      reach_cols = static_cast<std::size_t>(std::ceil(cleared_in * settings.x_dpi));
      reach_rows = static_cast<std::size_t>(
          std::min<double>(std::ceil(cleared_in * settings.y_dpi), halo_rows));
      // A tip of a wide shape stays within the runs a middle reaches of its wide white.
      tips.col_in = 1.0 / settings.x_dpi;
      tips.row_in = 1.0 / settings.y_dpi;
      tips.length_in = cleared_in;
      // Whole dots within the length only: a dot more lets the foot of a small glyph beside its
      // stem pass for a tip.
      tips.length_cols = static_cast<std::size_t>(std::floor(cleared_in * settings.x_dpi + 1e-9));
      tips.length_rows = static_cast<std::size_t>(std::floor(cleared_in * settings.y_dpi + 1e-9));
      tips.join_cols = std::max<std::uint32_t>(1, ctx.min_width_dots);
      tips.join_rows = static_cast<std::size_t>(std::max<std::uint64_t>(1, opening_rows));
      tips.near_rows = static_cast<std::size_t>(std::max(disc.rows.reach, 0)) + 1;
      tips.near_cols =
          static_cast<std::size_t>(
              std::max(disc.rows.half[static_cast<std::size_t>(std::max(disc.rows.reach, 0))], 0)) +
          1;
    }
    std::tie(keep, ring) = keep_bits(c, ctx, static_cast<std::uint32_t>(opening_rows), slant, lead,
                                     reach_cols, reach_rows, tips, disc, threads);
  }

  // With the adaptive algorithm colour spreads only into the ring around thin white lines.
  const bool confine = settings.rip_algorithm == RipAlgorithm::adaptive;
  BitPlane boundary;
  BitPlane reached;
  BitPlane spread;
  if (!confine || !ring.bits.empty()) {
    boundary = boundary_seeds(c, threads);
    // Dots without ink and supplied white within the disc of a boundary seed take a seed's value.
    reached = BitPlane::unfilled(ctx.width, ctx.height);
    dilate_bits(boundary, reached, disc.rows, threads);
    for (std::size_t y = 0; y < ctx.height; ++y) {
      clear_where(reached.row(y), c.ink.row(y), c.protect.row(y), confine ? ring.row(y) : nullptr,
                  reached.words);
    }
    if (reached.any()) {
      ctx.colour_spread = true;
      spread = BitPlane::unfilled(ctx.width, ctx.height);
      for (std::size_t y = 0; y < ctx.height; ++y) {
        or_words(spread.row(y), c.ink.row(y), reached.row(y), spread.words);
      }
    }
  }
  if (ctx.adaptive) {
    ctx.white_keep_mask = std::move(keep);
  }
  ctx.spread_mask = ctx.colour_spread ? std::move(spread) : c.ink;
  ctx.ink_mask = std::move(c.ink);
  if (ctx.colour_spread) {
    ctx.seed_reach = static_cast<std::uint32_t>(std::max(disc.rows.reach, 0));
    nearest_seeds(ctx, boundary, reached, disc, threads);
  }
  return ctx;
}

} // namespace pelmo
