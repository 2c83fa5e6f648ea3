/*
 * Times NestingLayout::build_layout on four fixed random item mixes that differ in item count and
 * side range. make_mix draws each mix from the same seed, so repeated runs time identical input.
 * layout_mix builds one layout object and calls build_layout on it once per iteration. After the
 * loop it turns the last result into counters: sheet count, unplaced items, total used length and
 * net utilisation.
 */
#include "jobs/nesting_layout.h"

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using pelmo::NestingLayout;

// Item sets drawn from a fixed seed: each item one copy, both sides uniform in [lo, hi] inches.
std::vector<NestingLayout::Item> make_mix(int count, float lo, float hi) {
  // The generator is reseeded on every call, so a given count and range always yield the same
  // items across runs and benchmarks.
  std::mt19937 rng(20261212u);
  std::uniform_real_distribution<float> side(lo, hi);
  std::vector<NestingLayout::Item> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    items.push_back(
        {"i" + std::to_string(i), "/art/" + std::to_string(i) + ".png", side(rng), side(rng), 1});
  }
  return items;
}

// 22 in roll, 0.25 in gaps, sheets up to 120 in, at most 40 sheets.
void layout_mix(benchmark::State &state, int count, float lo, float hi) {
  const auto items = make_mix(count, lo, hi);
  const pelmo::SheetConstraints constraints{22.0f, 120.0f, 0.25f, 40};
  const NestingLayout layout(constraints, 1u);
  pelmo::NestingResult result;
  for (auto _ : state) {
    result = layout.build_layout(items);
    benchmark::DoNotOptimize(result);
  }
  // The counters come from the last iteration's result only. Timing has ended by this point, so
  // the summing is not measured.
  double art = 0.0;
  double used = 0.0;
  for (const auto &sheet : result.sheets) {
    used += static_cast<double>(sheet.used_length_in);
    for (const auto &p : sheet.placements) {
      art += static_cast<double>(p.width_in) * static_cast<double>(p.height_in);
    }
  }
  // Net utilisation is the placed art area over the sheet width times the used length. For
  // example, 2000 square inches of art on 22 in by 100 in of used sheet gives 90.9 %. An empty
  // result reports 0 rather than dividing by zero.
  state.counters["net_utilisation_pct"] =
      used > 0.0 ? 100.0 * art / (static_cast<double>(constraints.sheet_width_in) * used) : 0.0;
  state.counters["sheets"] = static_cast<double>(result.sheets.size());
  state.counters["unplaced"] = static_cast<double>(result.unplaced.size());
  state.counters["used_length_in"] = used;
}

void BM_Nesting200ItemsOf2To12(benchmark::State &state) { layout_mix(state, 200, 2.0f, 12.0f); }
void BM_Nesting900LogosOf1_5To4(benchmark::State &state) { layout_mix(state, 900, 1.5f, 4.0f); }
void BM_Nesting30PiecesOf8To20(benchmark::State &state) { layout_mix(state, 30, 8.0f, 20.0f); }
void BM_Nesting1000ItemsOf1_5To12(benchmark::State &state) { layout_mix(state, 1000, 1.5f, 12.0f); }

BENCHMARK(BM_Nesting200ItemsOf2To12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nesting900LogosOf1_5To4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nesting30PiecesOf8To20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nesting1000ItemsOf1_5To12)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
