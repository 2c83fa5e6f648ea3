// One channel of a strip through RipEngine at the default 720 x 1800 dpi device grid from a
// 300 dpi composed strip: without choke, with the production colour spread and with the adaptive
// choke, plus the per-strip choke context alone. Reports device dots per second; the argument is
// the number of row threads.
// The masks are 1024 x 16 tiles (generated in seconds into bn_cache beside this program): rows are
// screened exactly as with the default 1024 x 1024 tiles, only the tile height differs.
// Run: bench_engine_channel --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Colour blocks with gaps, a white underbase under each block, thin white rules and one area of
// supplied white: the edges, wide white and thin white that the choke works on.
const Artwork &artwork() {
  static const Artwork art = [] {
    Artwork a;
    const std::size_t n = std::size_t{kSrcW} * kSrcH;
    a.planes.assign(5, Plane(n, 0));
    a.coverage.assign(n, 0);
    a.light.assign(n, 0);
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

pelmo::DeviceChokeContext context(pelmo::RipEngine &e) {
  const Artwork &a = artwork();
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
void context_only(benchmark::State &state, pelmo::RipAlgorithm algorithm) {
  set_row_threads(state.range(0));
  auto &e = engine(algorithm, true);
  pelmo::DeviceChokeContext ctx;
  for (auto _ : state) {
    ctx = context(e);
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

} // namespace

BENCHMARK_MAIN();
