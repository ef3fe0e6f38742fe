// Layout micro-benchmarks: a whole page of characters through spans, lines, blocks and reading
// order, and the XY cut on pages of 10,000 small blocks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quorvane/layout.hpp"

using namespace quorvane_core;

namespace {

// A page of about `count` characters in `columns` columns of justified lines, drawn column after
// column, with a paragraph break every 8 lines.
std::vector<CharInfo> text_page(int count, int columns) {
  std::vector<CharInfo> chars;
  chars.reserve(count);
  const double column_width = 540.0 / columns;
  const double char_width = 5.0;
  const int per_line = static_cast<int>((column_width - 18) / char_width);
  std::mt19937 rng(7);
  int column = 0;
  double y = 740;
  int line = 0;
  while (static_cast<int>(chars.size()) < count) {
    double x = 36 + column * column_width;
    for (int i = 0; i < per_line && static_cast<int>(chars.size()) < count; ++i) {
      const bool space = rng() % 6 == 0;
      chars.push_back(CharInfo{x, y, x + char_width, y + 10, 10,
                               space ? U' ' : static_cast<char32_t>('a' + rng() % 26), false});
      x += char_width;
    }
    ++line;
    y -= (line % 8 == 0) ? 32 : 12;
    if (y < 40) {
      y = 740;
      column = (column + 1) % columns;
    }
  }
  return chars;
}

void BM_LayoutPage(benchmark::State& state) {
  const auto chars = text_page(5000, static_cast<int>(state.range(0)));
  const Rect page{0, 0, 612, 792};
  const std::vector<SpanFont> fonts{{"F1", 0}};
  std::size_t blocks = 0;
  for (auto _ : state) {
    auto clustered = cluster_chars(chars, fonts);
    auto ordered = reading_order_sort(std::move(clustered), page);
    blocks = ordered.size();
    benchmark::DoNotOptimize(ordered.data());
  }
  state.counters["chars"] = static_cast<double>(chars.size());
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(chars.size()));
}
BENCHMARK(BM_LayoutPage)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

TextBlock block(double x0, double y0, double x1, double y1) {
  TextBlock b;
  b.bbox = {x0, y0, x1, y1};
  return b;
}

// 10,000 small blocks. 0: a dense 100 x 100 grid (no band is wide enough to cut, one sort);
// 1: scattered at random; 2: a column and 3: a row whose bands widen by 3% each, so that every
// cut peels off one block (10,000 levels).
std::vector<TextBlock> many_blocks(int shape, Rect& rect) {
  constexpr int kN = 10000;
  std::vector<TextBlock> blocks;
  std::mt19937 rng(11);
  std::vector<double> start(kN);
  double gap = 1;
  for (int i = 1; i < kN; ++i) {
    start[i] = start[i - 1] + 1 + gap;
    gap *= 1.03;
  }
  rect = {0, 0, 612, 792};
  for (int i = 0; i < kN; ++i) {
    switch (shape) {
      case 0: {
        const double x = (i % 100) * 6.0, y = (i / 100) * 7.9;
        blocks.push_back(block(x, y, x + 4, y + 5));
        break;
      }
      case 1: {
        const double x = (rng() % 60000) / 100.0, y = (rng() % 79000) / 100.0;
        blocks.push_back(block(x, y, x + 3, y + 4));
        break;
      }
      case 2:
        blocks.push_back(block(10, start[i], 50, start[i] + 1));
        rect = {0, 0, 612, start[kN - 1] + 1};
        break;
      default:
        blocks.push_back(block(start[kN - 1 - i], 10, start[kN - 1 - i] + 1, 50));
        rect = {0, 0, start[kN - 1] + 1, 792};
        break;
    }
  }
  return blocks;
}

void BM_XyCut10000(benchmark::State& state) {
  Rect page;
  const auto blocks = many_blocks(static_cast<int>(state.range(0)), page);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = blocks;
    state.ResumeTiming();
    auto ordered = xy_cut(std::move(copy), page);
    benchmark::DoNotOptimize(ordered.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}
BENCHMARK(BM_XyCut10000)
    ->ArgName("grid0_scatter1_column2_row3")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
