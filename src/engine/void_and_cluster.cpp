// Void-and-cluster threshold mask generation.
//
// The masks are defined by linear scans over all pixels (highest energy among set pixels, lowest
// among unset ones, ties to the lowest index). Scanning a million pixels per step would take
// minutes, so the search runs on min-trees over blocks of pixels that are refreshed only where a
// kernel update touched the energy. The energy itself is updated exactly as the scans expect
// (same entries, same order), so the chosen pixels are the same.

#include "engine/void_and_cluster.h"

#include "foundation/checks.h"
#include "foundation/logger.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace pelmo {

namespace {

constexpr float kAbsent = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kNoPixel = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kBlock = 16;

struct Kernel {
  std::int64_t r = 0;
  std::int64_t size = 0;
  std::vector<float> k; // (dy + r) * size + (dx + r)
};

Kernel make_kernel(float sigma) {
  Kernel kernel;
  kernel.r = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(3.0f * sigma)), 1);
  kernel.size = 2 * kernel.r + 1;
  const float two_sigma_sq = (sigma + sigma) * sigma;
  kernel.k.resize(static_cast<std::size_t>(kernel.size * kernel.size));
  for (std::int64_t dy = -kernel.r; dy <= kernel.r; ++dy) {
    for (std::int64_t dx = -kernel.r; dx <= kernel.r; ++dx) {
      const auto d2 = static_cast<float>(dx * dx + dy * dy);
      kernel.k[static_cast<std::size_t>((dy + kernel.r) * kernel.size + dx + kernel.r)] =
          std::exp(-d2 / two_sigma_sq);
    }
  }
  return kernel;
}

std::int64_t wrap(std::int64_t v, std::int64_t n) { return ((v % n) + n) % n; }

// Binary pattern plus its energy on a toroidal tile.
struct Field {
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::vector<float> energy;
  std::vector<std::uint8_t> set;
};

// Adds or subtracts the kernel centred on pixel p, entry by entry in scan order (dy, then dx).
void apply_kernel(Field &field, const Kernel &kernel, std::uint64_t p, bool add,
                  std::vector<std::int64_t> &cols) {
  const auto y0 = static_cast<std::int64_t>(p) / field.w;
  const auto x0 = static_cast<std::int64_t>(p) % field.w;
  const std::int64_t r = kernel.r;
  cols.resize(static_cast<std::size_t>(kernel.size));
  for (std::int64_t dx = -r; dx <= r; ++dx) {
    cols[static_cast<std::size_t>(dx + r)] = wrap(x0 + dx, field.w);
  }
  const float *k = kernel.k.data();
  float *e = field.energy.data();
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    float *row = e + wrap(y0 + dy, field.h) * field.w;
    const float *krow = k + (dy + r) * kernel.size;
    if (add) {
      for (std::int64_t i = 0; i < kernel.size; ++i) {
        row[cols[static_cast<std::size_t>(i)]] += krow[i];
      }
    } else {
      for (std::int64_t i = 0; i < kernel.size; ++i) {
        row[cols[static_cast<std::size_t>(i)]] -= krow[i];
      }
    }
  }
}

// Lowest key over all pixels, ties to the lowest index, kept over blocks of kBlock pixels.
// The key of a pixel is +inf when it is not a candidate; for the cluster search it is the
// negated energy of a set pixel (negation is exact, so "strictly higher" stays "strictly lower").
class BestTree {
public:
  BestTree(const Field &field, bool want_set) : field_(field), want_set_(want_set) {
    const auto n = static_cast<std::uint64_t>(field.w * field.h);
    blocks_ = (n + kBlock - 1) / kBlock;
    leaves_ = std::bit_ceil(blocks_);
    nodes_.assign(2 * leaves_, Node{kAbsent, kNoPixel});
    for (std::uint64_t b = 0; b < blocks_; ++b) {
      nodes_[leaves_ + b] = scan_block(b);
    }
    for (std::uint64_t i = leaves_ - 1; i >= 1; --i) {
      nodes_[i] = combine(nodes_[2 * i], nodes_[2 * i + 1]);
    }
  }

  std::uint32_t best() const { return nodes_[1].index; }

  void refresh(std::uint64_t block) {
    std::uint64_t i = leaves_ + block;
    Node node = scan_block(block);
    if (same(node, nodes_[i])) {
      return;
    }
    nodes_[i] = node;
    for (i /= 2; i >= 1; i /= 2) {
      node = combine(nodes_[2 * i], nodes_[2 * i + 1]);
      if (same(node, nodes_[i])) {
        return;
      }
      nodes_[i] = node;
    }
  }

private:
  struct Node {
    float key;
    std::uint32_t index;
  };

  static Node combine(const Node &left, const Node &right) {
    return right.key < left.key ? right : left;
  }
  static bool same(const Node &a, const Node &b) {
    return a.index == b.index &&
           std::bit_cast<std::uint32_t>(a.key) == std::bit_cast<std::uint32_t>(b.key);
  }

  Node scan_block(std::uint64_t block) const {
    const auto n = static_cast<std::uint64_t>(field_.w * field_.h);
    const std::uint64_t first = block * kBlock;
    const std::uint64_t count = std::min(first + kBlock, n) - first;
    const float *e = field_.energy.data() + first;
    const std::uint8_t *bits = field_.set.data() + first;
    const std::uint8_t want = want_set_ ? 1 : 0;
    const float sign = want_set_ ? -1.0f : 1.0f;
    // Branch-free keys and minimum; the first pixel holding the minimum wins, as in a scan
    // where only a strictly lower key replaces the choice.
    float keys[kBlock];
    if (count == kBlock) {
      const auto absent = std::bit_cast<std::uint32_t>(kAbsent);
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(bits[i] == want);
        const auto key = std::bit_cast<std::uint32_t>(sign * e[i]);
        keys[i] = std::bit_cast<float>((key & keep) | (absent & ~keep));
      }
    } else {
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        keys[i] = i < count && bits[i] == want ? sign * e[i] : kAbsent;
      }
    }
    float lanes[4] = {keys[0], keys[1], keys[2], keys[3]};
    for (std::uint64_t i = 4; i < kBlock; i += 4) {
      for (std::uint64_t j = 0; j < 4; ++j) {
        lanes[j] = keys[i + j] < lanes[j] ? keys[i + j] : lanes[j];
      }
    }
    float lowest = lanes[0];
    for (std::uint64_t j = 1; j < 4; ++j) {
      lowest = lanes[j] < lowest ? lanes[j] : lowest;
    }
    if (lowest == kAbsent) {
      return Node{kAbsent, kNoPixel};
    }
    std::uint32_t hits = 0;
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      hits |= static_cast<std::uint32_t>(keys[i] == lowest) << i;
    }
    const auto i = static_cast<std::uint64_t>(std::countr_zero(hits));
    return Node{keys[i], static_cast<std::uint32_t>(first + i)};
  }

  const Field &field_;
  bool want_set_;
  std::uint64_t blocks_ = 0;
  std::uint64_t leaves_ = 0;
  std::vector<Node> nodes_;
};

// Lists every search block whose pixels the kernel centred on p touched.
class DirtyBlocks {
public:
  DirtyBlocks(const Field &field, const Kernel &kernel) : field_(field), kernel_(kernel) {}

  template <typename Fn> void for_each(std::uint64_t p, Fn &&fn) const {
    const std::int64_t w = field_.w;
    const std::int64_t h = field_.h;
    const std::int64_t r = kernel_.r;
    const auto y0 = static_cast<std::int64_t>(p) / w;
    const auto x0 = static_cast<std::int64_t>(p) % w;
    const bool all_rows = kernel_.size >= h;
    const std::int64_t row_count = all_rows ? h : kernel_.size;
    for (std::int64_t i = 0; i < row_count; ++i) {
      const std::int64_t y = all_rows ? i : wrap(y0 - r + i, h);
      const std::int64_t base = y * w;
      if (kernel_.size >= w) {
        blocks(base, base + w - 1, fn);
        continue;
      }
      const std::int64_t a = x0 - r;
      const std::int64_t b = x0 + r;
      if (a < 0) {
        blocks(base + a + w, base + w - 1, fn);
        blocks(base, base + b, fn);
      } else if (b >= w) {
        blocks(base + a, base + w - 1, fn);
        blocks(base, base + b - w, fn);
      } else {
        blocks(base + a, base + b, fn);
      }
    }
  }

private:
  template <typename Fn> static void blocks(std::int64_t first, std::int64_t last, Fn &&fn) {
    const auto b0 = static_cast<std::uint64_t>(first) / kBlock;
    const auto b1 = static_cast<std::uint64_t>(last) / kBlock;
    for (std::uint64_t b = b0; b <= b1; ++b) {
      fn(b);
    }
  }

  const Field &field_;
  const Kernel &kernel_;
};

void check_arguments(const std::uint8_t *destination, std::int64_t w, std::int64_t h,
                     std::uint64_t seed, float sigma) {
  // A zero seed would keep the xorshift generator at zero and never finish the initial pattern.
  if (destination == nullptr || w < 1 || h < 1 || !std::isfinite(sigma) || !(sigma > 0.0f) ||
      sigma > 64.0f || seed == 0) {
    throw std::invalid_argument("MaskCache: invalid V&C generation parameters");
  }
  const auto pixels = checked_mul(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
  if (!pixels || *pixels > std::numeric_limits<std::int32_t>::max() || *pixels < 2) {
    throw std::invalid_argument("MaskCache: V&C tile size is out of supported range");
  }
}

} // namespace

std::uint64_t void_and_cluster_settle_bound(std::uint64_t pixels) { return pixels; }

namespace detail {

void generate_void_and_cluster_mask_bounded(std::uint8_t *destination, std::int64_t w,
                                            std::int64_t h, std::uint64_t seed, float sigma,
                                            std::uint64_t settle_bound,
                                            VoidAndClusterStats *stats) {
  check_arguments(destination, w, h, seed, sigma);
  const Kernel kernel = make_kernel(sigma);
  const auto n = static_cast<std::uint64_t>(w * h);

  Field field{w, h, std::vector<float>(n, 0.0f), std::vector<std::uint8_t>(n, 0)};
  std::vector<std::int64_t> cols;

  const std::uint64_t m = std::max<std::uint64_t>(n / 10, 1);
  std::uint64_t state = seed;
  for (std::uint64_t placed = 0; placed < m;) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const std::uint64_t p = state % n;
    if (field.set[p] == 0) {
      field.set[p] = 1;
      apply_kernel(field, kernel, p, true, cols);
      ++placed;
    }
  }

  const DirtyBlocks dirty(field, kernel);
  VoidAndClusterStats local;
  {
    BestTree clusters(field, true);
    BestTree voids(field, false);
    const auto refresh = [&](std::uint64_t p) {
      dirty.for_each(p, [&](std::uint64_t b) {
        clusters.refresh(b);
        voids.refresh(b);
      });
    };
    for (;;) {
      if (local.settle_iterations >= settle_bound) {
        local.settle_bound_reached = true;
        Logger::instance().log(LogLevel::Warn, "MaskCache: V&C settle loop stopped after ",
                               local.settle_iterations, " iterations without converging");
        break;
      }
      ++local.settle_iterations;
      const std::uint64_t c = clusters.best();
      field.set[c] = 0;
      apply_kernel(field, kernel, c, false, cols);
      refresh(c);
      const std::uint64_t v = voids.best();
      field.set[v] = 1;
      apply_kernel(field, kernel, v, true, cols);
      refresh(v);
      if (v == c) {
        break;
      }
    }
  }
  if (stats != nullptr) {
    *stats = local;
  }

  std::vector<std::uint32_t> rank(n, 0);
  {
    Field copy = field;
    BestTree clusters(copy, true);
    const DirtyBlocks copy_dirty(copy, kernel);
    for (std::uint64_t r = m; r-- > 0;) {
      const std::uint64_t c = clusters.best();
      rank[c] = static_cast<std::uint32_t>(r);
      copy.set[c] = 0;
      apply_kernel(copy, kernel, c, false, cols);
      copy_dirty.for_each(c, [&](std::uint64_t b) { clusters.refresh(b); });
    }
  }
  {
    Field &copy = field; // the settled pattern is not needed afterwards
    BestTree voids(copy, false);
    for (std::uint64_t r = m; r < n; ++r) {
      const std::uint64_t v = voids.best();
      rank[v] = static_cast<std::uint32_t>(r);
      copy.set[v] = 1;
      apply_kernel(copy, kernel, v, true, cols);
      dirty.for_each(v, [&](std::uint64_t b) { voids.refresh(b); });
    }
  }

  for (std::uint64_t p = 0; p < n; ++p) {
    destination[p] = static_cast<std::uint8_t>(std::uint64_t{rank[p]} * 255 / (n - 1));
  }
}

} // namespace detail

void generate_void_and_cluster_mask(std::uint8_t *destination, std::int64_t w, std::int64_t h,
                                    std::uint64_t seed, float sigma, VoidAndClusterStats *stats) {
  detail::generate_void_and_cluster_mask_bounded(
      destination, w, h, seed, sigma,
      void_and_cluster_settle_bound(static_cast<std::uint64_t>(std::max<std::int64_t>(w, 0)) *
                                    static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0))),
      stats);
}

} // namespace pelmo
