// Throughput of the object parser and of Flate decoding (ours against a bare zlib inflate loop).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>

#include "quorvane/parser/filters.hpp"
#include "quorvane/parser/object.hpp"

using namespace quorvane_core;

namespace {

// A long run of objects as they appear in page trees, resources and cross-reference trailers:
// dictionaries with names, references, numbers, strings and arrays.
const std::string& object_corpus() {
  // The corpus is built once, on the first call, and every later run reuses the same string.
  static const std::string corpus = [] {
    // The fixed seed makes the corpus the same on each run, so throughput figures can be compared
    // between runs.
    std::mt19937 rng(42);
    std::string s;
    s.reserve(16 << 20);
    int n = 0;
    // Records are appended until the corpus reaches at least 16 MiB (16 << 20 = 16,777,216 bytes);
    // the last record may run past that size.
    while (s.size() < (16u << 20)) {
      ++n;
      s += "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents " +
           std::to_string(n) + " 0 R\n/Resources << /Font << /F1 " + std::to_string(rng() % 900) +
           " 0 R /F2 12 0 R >> /ProcSet [/PDF /Text /ImageB] >>\n/Rotate 0 /UserUnit 1.0 "
           "/Title (Chapter " + std::to_string(n) + ": a \\(short\\) title)\n/ID [<" +
           std::to_string(rng()) + "abcdef> <0123456789ABCDEF>]\n/Widths [";
      for (int k = 0; k < 24; ++k) s += std::to_string(rng() % 1000) + " ";
      // The name with a "#" escape and the null and boolean values exercise parser paths that
      // plain names and numbers do not reach.
      s += "] /Matrix [0.001 0 0 0.001 -12.5 3.75] /Escaped#20Name true /Nothing null >>\n";
      s += "[ " + std::to_string(rng() % 100000) + " 0 R -3.25 (text) /Name ] % comment\n";
    }
    return s;
  }();
  return corpus;
}

void BM_ParseObjects(benchmark::State& state) {
  const std::string& corpus = object_corpus();
  ByteArena arena;  // receives the few escaped names
  std::size_t objects = 0;
  for (auto _ : state) {
    // A fresh cursor at offset 0 on each iteration makes every iteration parse the whole corpus.
    Cursor c(corpus, 0, &arena);
    for (;;) {
      c.skip_ws();
      if (c.at_end()) break;
      auto r = parse_object(c);
      // A parse error reports its message and ends the benchmark, so a broken parser never gives a
      // throughput figure.
      if (!r) {
        state.SkipWithError(r.error().display().c_str());
        return;
      }
      // Keeps the compiler from discarding the parse result as unused.
      benchmark::DoNotOptimize(r);
      ++objects;
    }
  }
  // Bytes processed are iterations times corpus size; for example, 10 iterations over 16 MiB
  // report 160 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  // The object count grows across all iterations, and kIsRate divides it by elapsed time to give
  // objects per second.
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseObjects)->Unit(benchmark::kMillisecond);

// Content-stream-like text, the bulk of what Flate decodes in a PDF.
std::string content_text(std::size_t n) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(n + 128);
  while (s.size() < n) {
    s += "BT /F" + std::to_string(rng() % 4) + " " + std::to_string(8 + rng() % 6) + " Tf " +
         std::to_string(rng() % 600) + "." + std::to_string(rng() % 100) + " " +
         std::to_string(rng() % 800) + " Td [(Lorem ipsum ";
    s += std::to_string(rng() % 1000);
    s += ") -250 (dolor sit amet)] TJ ET\n";
  }
  // Trims the last line's overshoot so the text is exactly n bytes; for example, 4 << 10 gives
  // 4096.
  s.resize(n);
  return s;
}

std::string zlib_compress(const std::string& data) {
  // compressBound gives the worst-case output size; the buffer shrinks to the real length once
  // compress2 has set len.
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(len);
  return out;
}

struct FlateInput {
  std::string plain, compressed;
};
const FlateInput& flate_input(std::size_t size) {
  // Each size is generated and compressed once and shared by all three Flate benchmarks. Map nodes
  // never move, so the returned references stay valid as more sizes are added.
  static std::map<std::size_t, FlateInput> cache;
  auto it = cache.find(size);
  if (it == cache.end()) {
    FlateInput in;
    in.plain = content_text(size);
    in.compressed = zlib_compress(in.plain);
    it = cache.emplace(size, std::move(in)).first;
  }
  return it->second;
}

// The reference: zlib's streaming inflate through a 32 KiB buffer, appended to a string.
std::string bare_inflate(std::string_view in) {
  z_stream zs{};
  // inflateInit expects the zlib-wrapped format that compress2 produces.
  inflateInit(&zs);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[32768];
  int ret;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    ret = inflate(&zs, Z_NO_FLUSH);
    // The bytes produced this round are the buffer size minus what inflate left unused in
    // avail_out.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (ret == Z_OK);
  inflateEnd(&zs);
  return out;
}

void BM_FlateOurs(benchmark::State& state) {
  const FlateInput& in = flate_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = decompress_flate(in.compressed);
    // Only the decoded length is compared with the plain text, not its bytes.
    if (!r || r->size() != in.plain.size()) {
      state.SkipWithError("decode mismatch");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain.size()));
}
// Plain-text sizes of 4 KiB, 256 KiB and 8 MiB.
BENCHMARK(BM_FlateOurs)->Arg(4 << 10)->Arg(256 << 10)->Arg(8 << 20);

void BM_FlateBareZlib(benchmark::State& state) {
  const FlateInput& in = flate_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string r = bare_inflate(in.compressed);
    if (r.size() != in.plain.size()) {
      state.SkipWithError("decode mismatch");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain.size()));
}
BENCHMARK(BM_FlateBareZlib)->Arg(4 << 10)->Arg(256 << 10)->Arg(8 << 20);

// A stream cut inside its checksum: the fast path gives up and the zlib path decodes it, so this
// is the worst case of ours against the bare loop.
void BM_FlateOursTruncated(benchmark::State& state) {
  const FlateInput& in = flate_input(static_cast<std::size_t>(state.range(0)));
  // zlib ends a stream with a 4-byte Adler-32 checksum, so dropping 2 bytes cuts inside it and
  // leaves the deflate data whole.
  const std::string_view cut(in.compressed.data(), in.compressed.size() - 2);
  for (auto _ : state) {
    auto r = decompress_flate(cut);
    // The full plain length is still expected, because only the checksum is damaged.
    if (!r || r->size() != in.plain.size()) {
      state.SkipWithError("decode mismatch");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain.size()));
}
BENCHMARK(BM_FlateOursTruncated)->Arg(4 << 10)->Arg(256 << 10)->Arg(8 << 20);

}  // namespace

// Defines main, which runs every registered benchmark.
BENCHMARK_MAIN();
