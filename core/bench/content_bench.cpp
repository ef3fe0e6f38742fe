// Content-stream interpreter throughput on a generated text-heavy page: several fonts, TJ arrays
// with kerning, Td and Tm moves, q/Q and cm. Reports MB/s of content and heap allocations per
// interpretation (the lexer and interpreter should allocate nothing per token).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "quorvane/content.hpp"
#include "quorvane/font.hpp"

namespace {
// Counts every global operator new call in the process; relaxed ordering is enough because only
// the total is read.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A request for zero bytes asks malloc for one byte, so a successful allocation always returns a
  // non-null pointer.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both delete overloads free with std::free, matching the malloc in the replaced operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quorvane_core;

// About `target` bytes of content in the style of a typeset text page.
std::string make_text_page(std::size_t target) {
  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kWords[] = {"the",  "quick",   "brown", "fox",        "jumps",        "over",
                                 "lazy", "dog",     "PDF",   "extraction", "of",           "text",
                                 "in",   "reading", "order", "(paren)",    "back\\\\slash"};
  std::string s;
  char buf[128];
  double y = 760;
  // The size is checked only between blocks, so the page can exceed `target` by up to one block of
  // 40 lines.
  while (s.size() < target) {
    s += "q 1 0 0 1 0 0 cm BT\n";
    std::snprintf(buf, sizeof buf, "/F%d %d Tf\n", 1 + pick(4), 9 + pick(4));
    s += buf;
    std::snprintf(buf, sizeof buf, "1 0 0 1 72 %.2f Tm\n", y);
    s += buf;
    for (int line = 0; line < 40; ++line) {
      // About one line in three is a TJ array of eight words separated by kerning numbers. Every
      // third word adds 200 to the offset, so w = 0 with pick(300) = 120 writes -320.
      if (pick(3) == 0) {
        s += "[(";
        for (int w = 0; w < 8; ++w) {
          s += kWords[pick(17)];
          std::snprintf(buf, sizeof buf, ")%d(", -(pick(300) + (w % 3 == 0 ? 200 : 0)));
          s += buf;
        }
        s += "end)] TJ\n";
      } else {
        s += "(";
        for (int w = 0; w < 7; ++w) {
          s += kWords[pick(17)];
          s += ' ';
        }
        s += ") Tj\n";
      }
      // About one line in five switches to a random font from /F1 to /F4, and about one in four
      // uses a random Td instead of the fixed 13.2 step.
      if (pick(5) == 0) {
        std::snprintf(buf, sizeof buf, "/F%d %d Tf\n", 1 + pick(4), 9 + pick(4));
        s += buf;
      }
      if (pick(4) == 0) {
        std::snprintf(buf, sizeof buf, "%.3f %.3f Td\n", 0.5 * pick(40), -12.0 - pick(3));
      } else {
        std::snprintf(buf, sizeof buf, "0 -13.2 Td\n");
      }
      s += buf;
    }
    s += "ET Q\n";
    // Each block starts 13.2 units lower than the last, and the position wraps back to 760 once it
    // falls below 40.
    y -= 13.2;
    if (y < 40) y = 760;
  }
  return s;
}

FontMap make_fonts(bool with_to_unicode) {
  FontMap fonts;
  for (int i = 1; i <= 4; ++i) {
    auto f = std::make_shared<FontInfo>();
    f->first_char = 32;
    // There are 224 widths for codes 32 to 255, each between 250 and 749. For c = 32 and i = 1,
    // 1184 + 11 = 1195, which is 195 modulo 500, giving a width of 445.
    for (int c = 32; c < 256; ++c) f->widths.push_back(250 + (c * 37 + i * 11) % 500);
    if (with_to_unicode) {
      std::string cmap =
          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
          "1 begincodespacerange <00> <FF> endcodespacerange\n"
          "1 beginbfrange <20> <7E> <0020> endbfrange\n"
          "2 beginbfchar <80> <2014> <81> <FB01> endbfchar\nendcmap\n";
      // If the CMap fails to parse, to_unicode is left unset and the font is prepared without it.
      if (auto parsed = parse_cmap(cmap)) f->to_unicode = std::move(*parsed);
    }
    prepare_decoding(*f);
    // The keys F1 to F4 match the /F names that make_text_page selects with Tf.
    fonts["F" + std::to_string(i)] = f;
  }
  return fonts;
}

void run(benchmark::State& state, bool with_to_unicode) {
  const std::string content = make_text_page(static_cast<std::size_t>(state.range(0)));
  const FontMap fonts = make_fonts(with_to_unicode);
  const XObjectMap xobjects;
  std::size_t chars = 0;
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    // Only allocations made inside the scan call are counted. Building the page and the fonts
    // happens outside the timed loop.
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    ContentResult r = scan_content_stream_full(content, fonts, xobjects);
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
    chars = r.chars.size();
    benchmark::DoNotOptimize(r.chars.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  state.counters["chars"] = static_cast<double>(chars);
  // iterations() is clamped to at least 1, so the division never divides by zero.
  state.counters["allocs/run"] = static_cast<double>(allocs) /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_InterpretTextPage(benchmark::State& state) { run(state, false); }
void BM_InterpretTextPageToUnicode(benchmark::State& state) { run(state, true); }

// The lexer alone over the same bytes (operands only; keywords skipped as the interpreter does).
void BM_LexOperands(benchmark::State& state) {
  const std::string content = make_text_page(1 << 20);
  OperandStack stack;
  for (auto _ : state) {
    std::size_t pos = 0, count = 0;
    while (pos < content.size()) {
      const char c = content[pos];
      // Spaces, newlines, letters and '*' are skipped one byte at a time, and each clears the
      // stack as an operator would. Any other byte starts an operand.
      if (c == ' ' || c == '\n' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*') {
        ++pos;
        stack.clear();
        continue;
      }
      // A slot is pushed before parsing and popped again when parse_operand does not accept the
      // bytes.
      Operand& slot = stack.push_slot();
      if (parse_operand(content, pos, slot))
        ++count;
      else
        stack.pop_back();
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

}  // namespace

// A typical page (32 KiB of content) and a very large one (1 MiB).
BENCHMARK(BM_InterpretTextPage)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
// The same two page sizes as BM_InterpretTextPage, now with a ToUnicode CMap on every font.
BENCHMARK(BM_InterpretTextPageToUnicode)
    ->Arg(32 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);
// This benchmark takes no argument; it always lexes a 1 MiB page built inside the function.
BENCHMARK(BM_LexOperands)->Unit(benchmark::kMillisecond);
// Provides main(), which runs all benchmarks registered above.
BENCHMARK_MAIN();
