// One channel of a strip through RipEngine at the default 720 x 1800 dpi device grid from a
// 300 dpi composed strip: without choke, with the production colour spread and with the adaptive
// choke, plus the per-strip choke context alone, over blocks and over text. Reports device dots per
// second; the argument is the number of row threads. The masks are 1024 x 16 tiles (generated in
// seconds into bn_cache beside this program): rows are screened exactly as with the default 1024 x
// 1024 tiles, only the tile height differs. Run: bench_engine_channel --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/rip_engine.h"
#include "platform/file_system.h"

namespace {

using Plane = std::vector<std::uint8_t>;

// 4 x 0.67 inch of artwork at 300 dpi: 2880 x 1200 device dots.
constexpr std::uint32_t kSrcW = 1200;
constexpr std::uint32_t kSrcH = 200;

struct Artwork {
  std::vector<Plane> planes; // C, M, Y, K, W
  Plane coverage;
  Plane ink;
  Plane light;
};

// Every plane clear, at the benches' source size.
Artwork blank_artwork() {
  Artwork a;
  const std::size_t n = std::size_t{kSrcW} * kSrcH;
  a.planes.assign(5, Plane(n, 0));
  a.coverage.assign(n, 0);
  a.light.assign(n, 0);
  return a;
}

// Colour blocks with gaps, a white underbase under each block, thin white rules and one area of
// supplied white: the edges, wide white and thin white that the choke works on.
const Artwork &artwork() {
  static const Artwork art = [] {
    Artwork a = blank_artwork();
    const std::size_t n = std::size_t{kSrcW} * kSrcH;
    std::mt19937 rng(9);
    for (int b = 0; b < 60; ++b) {
      const std::uint32_t x0 = rng() % kSrcW;
      const std::uint32_t y0 = rng() % kSrcH;
      const std::uint32_t w = 10 + rng() % 200;
      const std::uint32_t h = 5 + rng() % 80;
      const std::size_t c = rng() % 4;
      const auto v = static_cast<std::uint8_t>(40 + rng() % 216);
      for (std::uint32_t y = y0; y < std::min(kSrcH, y0 + h); ++y) {
        for (std::uint32_t x = x0; x < std::min(kSrcW, x0 + w); ++x) {
          const std::size_t i = std::size_t{y} * kSrcW + x;
          a.planes[c][i] = v;
          a.planes[4][i] = 255;
          a.light[i] = (v < 80) ? 255 : 0;
        }
      }
    }
    for (std::uint32_t x = 0; x < kSrcW; x += 97) {
      for (std::uint32_t y = 0; y < kSrcH; ++y) {
        a.planes[4][std::size_t{y} * kSrcW + x] = 255;
      }
    }
    for (std::uint32_t y = 20; y < 60; ++y) {
      for (std::uint32_t x = 900; x < 1000; ++x) {
        a.coverage[std::size_t{y} * kSrcW + x] = 255;
      }
    }
    a.ink.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      a.ink[i] = std::max({a.planes[0][i], a.planes[1][i], a.planes[2][i], a.planes[3][i]});
    }
    return a;
  }();
  return art;
}

// Text of about 6 to 12 pt: black glyph-like shapes over a white underbase, anti-aliased, with
// stems 2 to 4.5 pixels wide, slanted strokes, bowls and junctions, in cells of 20 x 28 pixels.
const Artwork &text_artwork() {
  static const Artwork art = [] {
    Artwork a = blank_artwork();
    const std::size_t n = std::size_t{kSrcW} * kSrcH;
    std::mt19937 rng(17);
    struct Segment {
      double ax, ay, bx, by, w;
    };
    const auto draw = [&](const Segment &g) {
      const double x0 = std::min(g.ax, g.bx) - g.w;
      const double x1 = std::max(g.ax, g.bx) + g.w;
      const double y0 = std::min(g.ay, g.by) - g.w;
      const double y1 = std::max(g.ay, g.by) + g.w;
      const double len = std::max(1e-9, std::hypot(g.bx - g.ax, g.by - g.ay));
      for (auto y = static_cast<std::int64_t>(std::max(0.0, y0));
           y < static_cast<std::int64_t>(std::min<double>(kSrcH, y1 + 1)); ++y) {
        for (auto x = static_cast<std::int64_t>(std::max(0.0, x0));
             x < static_cast<std::int64_t>(std::min<double>(kSrcW, x1 + 1)); ++x) {
          const double px = x + 0.5 - g.ax;
          const double py = y + 0.5 - g.ay;
          const double t =
              std::clamp((px * (g.bx - g.ax) + py * (g.by - g.ay)) / (len * len), 0.0, 1.0);
          const double d = std::hypot(px - t * (g.bx - g.ax), py - t * (g.by - g.ay));
          const double c = std::clamp(g.w / 2 + 0.5 - d, 0.0, 1.0);
          const std::size_t i = static_cast<std::size_t>(y) * kSrcW + static_cast<std::size_t>(x);
          const auto v = static_cast<std::uint8_t>(std::lround(255 * c));
          a.planes[3][i] = std::max(a.planes[3][i], v);
          a.planes[4][i] = std::max(a.planes[4][i], v);
        }
      }
    };
    for (std::uint32_t cy = 0; cy + 28 <= kSrcH; cy += 28) {
      for (std::uint32_t cx = 0; cx + 20 <= kSrcW; cx += 20) {
        const double w = 2.0 + (rng() % 6) * 0.5;
        const double l = cx + 4.0;
        const double r = cx + 16.0;
        const double t = cy + 4.0;
        const double b = cy + 24.0;
        switch (rng() % 4) {
        case 0: // a stem and two arms, as a K
          draw({l, t, l, b, w});
          draw({l, (t + b) / 2, r, t, w * 0.8});
          draw({l, (t + b) / 2, r, b, w});
          break;
        case 1: // a bowl
          for (int k = 0; k < 24; ++k) {
            const double a0 = k * 2 * M_PI / 24;
            const double a1 = (k + 1) * 2 * M_PI / 24;
            draw({(l + r) / 2 + 6 * std::cos(a0), (t + b) / 2 + 8 * std::sin(a0),
                  (l + r) / 2 + 6 * std::cos(a1), (t + b) / 2 + 8 * std::sin(a1), w});
          }
          break;
        case 2: // an H
          draw({l, t, l, b, w});
          draw({r, t, r, b, w});
          draw({l, (t + b) / 2, r, (t + b) / 2, w * 0.8});
          break;
        default: // an X
          draw({l, t, r, b, w});
          draw({l, b, r, t, w * 0.8});
          break;
        }
      }
    }
    a.ink.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      a.ink[i] = std::max({a.planes[0][i], a.planes[1][i], a.planes[2][i], a.planes[3][i]});
    }
    return a;
  }();
  return art;
}

void set_row_threads(std::int64_t threads) {
  if (threads <= 1) {
    pelmo::platform::set_environment_value("PELMO_RIP_PARALLEL_ROWS", "off");
    return;
  }
  pelmo::platform::set_environment_value("PELMO_RIP_PARALLEL_ROWS", "force");
  pelmo::platform::set_environment_value("PELMO_RIP_ROW_THREADS", std::to_string(threads));
}

pelmo::RipEngine &engine(pelmo::RipAlgorithm algorithm, bool choke) {
  const auto make = [](pelmo::RipAlgorithm a, bool on) {
    pelmo::RipEngineParams p;
    p.n_channels = 5;
    p.mask.tile_w = 1024;
    p.mask.tile_h = 16;
    p.white_choke_enabled = on;
    p.white_choke_amount_px_at_300dpi = 1.5f;
    p.white_choke_strategy = pelmo::WhiteChokeStrategy::production;
    p.rip_algorithm = a;
    return pelmo::RipEngine(p);
  };
  static pelmo::RipEngine plain = make(pelmo::RipAlgorithm::production, false);
  static pelmo::RipEngine production = make(pelmo::RipAlgorithm::production, true);
  static pelmo::RipEngine adaptive = make(pelmo::RipAlgorithm::adaptive, true);
  if (!choke) {
    return plain;
  }
  return algorithm == pelmo::RipAlgorithm::adaptive ? adaptive : production;
}

pelmo::DeviceChokeContext context(pelmo::RipEngine &e, const Artwork &a = artwork()) {
  return e.build_device_choke(a.ink, kSrcW, kSrcH, 0, kSrcH, a.coverage, a.planes[4], a.light);
}

void report(benchmark::State &state, const pelmo::DropMap &map) {
  state.counters["dots_per_s"] = benchmark::Counter(double(map.width) * map.height,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Cyan without choke: area resampling and screening.
void BM_ChannelNoChoke(benchmark::State &state) {
  set_row_threads(state.range(0));
  auto &e = engine(pelmo::RipAlgorithm::production, false);
  const Artwork &a = artwork();
  pelmo::RipEngine::ProcessScratch scratch;
  pelmo::DropMap map;
  for (auto _ : state) {
    map = e.process_strip(a.planes[0], kSrcW, kSrcH, 0, kSrcH, 0, a.ink, nullptr, &scratch);
    benchmark::DoNotOptimize(map.data.data());
  }
  report(state, map);
}
BENCHMARK(BM_ChannelNoChoke)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cyan with the choke, the strip's context built in every iteration as if for this one channel.
void channel_with_choke(benchmark::State &state, pelmo::RipAlgorithm algorithm) {
  set_row_threads(state.range(0));
  auto &e = engine(algorithm, true);
  const Artwork &a = artwork();
  pelmo::RipEngine::ProcessScratch scratch;
  pelmo::DropMap map;
  for (auto _ : state) {
    const pelmo::DeviceChokeContext ctx = context(e);
    map = e.process_strip(a.planes[0], kSrcW, kSrcH, 0, kSrcH, 0, a.ink, &ctx, &scratch);
    benchmark::DoNotOptimize(map.data.data());
  }
  report(state, map);
}
void BM_ChannelProductionChoke(benchmark::State &state) {
  channel_with_choke(state, pelmo::RipAlgorithm::production);
}
void BM_ChannelAdaptiveChoke(benchmark::State &state) {
  channel_with_choke(state, pelmo::RipAlgorithm::adaptive);
}
BENCHMARK(BM_ChannelProductionChoke)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelAdaptiveChoke)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One channel against a context built once, as the five channels of a strip share it: cyan through
// the colour spread (argument 0) or white through its keep mask (argument 4), one row thread. The
// default settings' path: area resampling for both.
void BM_ChannelSharedContext(benchmark::State &state) {
  set_row_threads(1);
  static pelmo::RipEngine engine = [] {
    pelmo::RipEngineParams p;
    p.n_channels = 5;
    p.mask.tile_w = 1024;
    p.mask.tile_h = 16;
    p.white_choke_enabled = true;
    p.white_choke_amount_px_at_300dpi = 1.5f;
    p.rip_algorithm = pelmo::RipAlgorithm::adaptive;
    p.white_resampling_mode = pelmo::ResamplingMode::smooth;
    return pelmo::RipEngine(p);
  }();
  const Artwork &a = artwork();
  const pelmo::DeviceChokeContext ctx = context(engine);
  const auto channel = static_cast<std::int32_t>(state.range(0));
  const std::span<const std::uint8_t> ink =
      channel < 4 ? std::span<const std::uint8_t>(a.ink) : std::span<const std::uint8_t>{};
  pelmo::RipEngine::ProcessScratch scratch;
  pelmo::DropMap map;
  for (auto _ : state) {
    map = engine.process_strip(a.planes[static_cast<std::size_t>(channel)], kSrcW, kSrcH, 0, kSrcH,
                               channel, ink, &ctx, &scratch);
    benchmark::DoNotOptimize(map.data.data());
  }
  report(state, map);
}
BENCHMARK(BM_ChannelSharedContext)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The context alone: built once per strip and shared by the five channels.
void context_only(benchmark::State &state, pelmo::RipAlgorithm algorithm,
                  const Artwork &art = artwork()) {
  set_row_threads(state.range(0));
  auto &e = engine(algorithm, true);
  pelmo::DeviceChokeContext ctx;
  for (auto _ : state) {
    ctx = context(e, art);
    benchmark::DoNotOptimize(ctx.nearest_seed.data());
  }
  state.counters["dots_per_s"] = benchmark::Counter(double(ctx.width) * ctx.height,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
void BM_ChokeContextProduction(benchmark::State &state) {
  context_only(state, pelmo::RipAlgorithm::production);
}
void BM_ChokeContextAdaptive(benchmark::State &state) {
  context_only(state, pelmo::RipAlgorithm::adaptive);
}
BENCHMARK(BM_ChokeContextProduction)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChokeContextAdaptive)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same over text, whose thin strokes keep their middles.
void BM_ChokeContextAdaptiveText(benchmark::State &state) {
  context_only(state, pelmo::RipAlgorithm::adaptive, text_artwork());
}
BENCHMARK(BM_ChokeContextAdaptiveText)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
