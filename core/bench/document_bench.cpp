// Opening a generated 10,000-page document (cross-reference stream, object streams) and listing
// its pages, and two threads fetching every object of it at once.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/document.hpp"

namespace qc = quorvane_core;

namespace {

// With 100 pages per intermediate node this gives 100 intermediate nodes under the root, so every
// page sits two levels below it; BM_OpenAndListPages checks the listed page count against this
// value.
constexpr std::uint32_t kPages = 10000;
constexpr std::uint32_t kPagesPerNode = 100;
constexpr std::uint32_t kPerObjectStream = 100;

// Compresses at level 6 into a buffer sized by compressBound, then trims it to the length
// compress2 writes back through cap.
std::string deflate(std::string_view data) {
  uLongf cap = compressBound(data.size());
  std::string out(cap, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(data.data()),
            data.size(), 6);
  out.resize(cap);
  return out;
}

// Catalog 1, pages root 2, font 3, intermediate nodes, then per page a page dictionary and a
// content stream. Dictionaries go into object streams of 100; streams stay top-level.
std::string make_document() {
  // One cross-reference stream row: type 1 means f2 is a byte offset in the file, type 2 means f2
  // is the object stream number and f3 the index inside it; a row left at its defaults stays type
  // 0, as object 0 does.
  struct Row {
    std::uint8_t type = 0;
    std::uint32_t f2 = 0;
    std::uint16_t f3 = 0;
  };
  std::vector<std::string> dicts;  // index = object number, empty for streams
  std::vector<std::string> contents;
  const std::uint32_t nodes = kPages / kPagesPerNode;
  const std::uint32_t first_node = 4;
  // With 100 nodes (objects 4 to 103), page 0 is object 104 with content 105, and page 9999 is
  // object 20102 with content 20103, so last is 20104.
  const std::uint32_t first_page = first_node + nodes;  // page i: dict first_page + 2i, content +1
  const std::uint32_t last = first_page + 2 * kPages;   // first free number
  // Both vectors are indexed by object number from 0 to last - 1; index 0 is never filled, and
  // each number gets either a dictionary or a content string, never both.
  dicts.resize(last);
  contents.resize(last);
  dicts[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (std::uint32_t n = 0; n < nodes; ++n) kids += std::to_string(first_node + n) + " 0 R ";
  dicts[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  dicts[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (std::uint32_t n = 0; n < nodes; ++n) {
    std::string node_kids;
    for (std::uint32_t k = 0; k < kPagesPerNode; ++k)
      node_kids += std::to_string(first_page + 2 * (n * kPagesPerNode + k)) + " 0 R ";
    dicts[first_node + n] = "<< /Type /Pages /Parent 2 0 R /Kids [" + node_kids + "] /Count " +
                            std::to_string(kPagesPerNode) + " >>";
  }
  for (std::uint32_t i = 0; i < kPages; ++i) {
    const std::uint32_t page = first_page + 2 * i;
    // The parent is found by integer division: page 250 goes under node 2, which is object 6.
    dicts[page] = "<< /Type /Page /Parent " + std::to_string(first_node + i / kPagesPerNode) +
                  " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                  "/Contents " +
                  std::to_string(page + 1) + " 0 R >>";
    contents[page + 1] = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i) + ") Tj ET";
  }

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // One extra number per 100 objects covers the object streams, plus spare room for the
  // cross-reference stream: the 10,103 dictionaries fill 102 object streams, numbered 20104 to
  // 20205, and the cross-reference stream takes 20206.
  std::vector<Row> rows(last + (last / kPerObjectStream) + 4);
  std::uint32_t next = last;
  auto emit = [&](std::uint32_t num, const std::string& body) {
    // The offset is taken before appending, so it points at the "N 0 obj" line.
    rows[num] = {1, static_cast<std::uint32_t>(out.size()), 0};
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto stream_body = [](std::string_view dict, std::string_view data) {
    const std::string z = deflate(data);
    return "<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode " + std::string(dict) +
           " >>\nstream\n" + z + "\nendstream";
  };
  // Object streams.
  std::vector<std::uint32_t> pending;
  // The header pairs each object number with its offset inside bodies, and /First is the header
  // length, so offsets count from where the bodies start; each body ends in a newline, so the
  // second offset is the first body's length plus one.
  auto flush = [&] {
    if (pending.empty()) return;
    const std::uint32_t stm = next++;
    std::string header, bodies;
    for (std::uint16_t idx = 0; idx < pending.size(); ++idx) {
      header += std::to_string(pending[idx]) + " " + std::to_string(bodies.size()) + " ";
      bodies += dicts[pending[idx]] + "\n";
      // Objects inside an object stream get a type 2 row pointing at the stream number and their
      // position in it.
      rows[pending[idx]] = {2, stm, idx};
    }
    emit(stm, stream_body("/Type /ObjStm /N " + std::to_string(pending.size()) + " /First " +
                              std::to_string(header.size()),
                          header + bodies));
    pending.clear();
  };
  // Numbers are walked in order: content streams are written at once at top level, and
  // dictionaries are batched, so object streams end up between content streams in the file.
  for (std::uint32_t num = 1; num < last; ++num) {
    if (!contents[num].empty()) {
      emit(num, stream_body("", contents[num]));
    } else if (!dicts[num].empty()) {
      pending.push_back(num);
      if (pending.size() == kPerObjectStream) flush();
    }
  }
  // The last batch is partial (3 dictionaries) and needs this final flush.
  flush();
  const std::uint32_t xref_num = next++;
  const std::size_t xref_at = out.size();
  // The cross-reference stream lists its own offset, so its row must be set before the rows are
  // encoded.
  rows[xref_num] = {1, static_cast<std::uint32_t>(xref_at), 0};
  std::string data;
  for (std::uint32_t n = 0; n < next; ++n) {
    const Row& r = rows[n];
    data += static_cast<char>(r.type);
    // The offset or stream number is written big-endian in 4 bytes, then the index in 2, matching
    // /W [1 4 2].
    for (int s = 24; s >= 0; s -= 8) data += static_cast<char>(r.f2 >> s);
    data += static_cast<char>(r.f3 >> 8);
    data += static_cast<char>(r.f3);
  }
  out +=
      std::to_string(xref_num) + " 0 obj\n" +
      stream_body("/Type /XRef /Size " + std::to_string(next) + " /W [1 4 2] /Root 1 0 R", data) +
      "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

// The generated file, written once to the temporary directory and removed at exit.
struct BenchFile {
  // The process id in the name keeps runs in parallel processes on separate files.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("qv_document_bench_" + std::to_string(::getpid()) + ".pdf"))
                         .string();
  BenchFile() { std::ofstream(path, std::ios::binary) << make_document(); }
  ~BenchFile() { std::filesystem::remove(path); }
};

const std::string& document_path() {
  // A function-local static builds the file on the first call and its destructor removes it at
  // program exit.
  static const BenchFile file;
  return file.path;
}

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = qc::Document::open(document_path());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMicrosecond);

void BM_OpenAndListPages(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = qc::Document::open(document_path());
    auto pages = (*doc)->page_refs();
    if (!pages || pages->size() != kPages) state.SkipWithError("wrong page list");
    benchmark::DoNotOptimize(pages);
  }
  // kIsRate divides by elapsed time, so the counter is listed pages per second.
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenAndListPages)->Unit(benchmark::kMillisecond);

// Opens the document, then two threads fetch every listed object at the same time (each thread
// all objects, in opposite orders, so both hit cold entries and object streams).
void BM_GetObjectAllTwoThreads(benchmark::State& state) {
  // Counts calls from both threads over all iterations, for the objects/s rate.
  std::size_t fetched = 0;
  for (auto _ : state) {
    auto doc = qc::Document::open(document_path());
    const qc::Document& d = **doc;
    std::vector<std::uint32_t> nums;
    nums.reserve(d.xref().entries.size());
    for (const auto& [num, entry] : d.xref().entries) nums.push_back(num);
    // The reversed thread walks the same list from the end: with 5 numbers it starts at nums[4]
    // while the other starts at nums[0].
    auto work = [&](bool reverse) {
      for (std::size_t i = 0; i < nums.size(); ++i) {
        auto o = d.get_object(nums[reverse ? nums.size() - 1 - i : i]);
        benchmark::DoNotOptimize(o);
      }
    };
    // Both threads call get_object on the same const Document at once.
    std::thread a(work, false), b(work, true);
    a.join();
    b.join();
    fetched += 2 * nums.size();
  }
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(fetched), benchmark::Counter::kIsRate);
}
// Real time is used because the work runs on other threads, which the main thread's CPU time does
// not include.
BENCHMARK(BM_GetObjectAllTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with every object already cached: the cost of a cache hit under two readers.
void BM_GetObjectCachedTwoThreads(benchmark::State& state) {
  auto doc = qc::Document::open(document_path());
  const qc::Document& d = **doc;
  std::vector<std::uint32_t> nums;
  for (const auto& [num, entry] : d.xref().entries) nums.push_back(num);
  // This pass runs before the timed loop, so only the later passes are measured.
  for (auto n : nums) benchmark::DoNotOptimize(d.get_object(n));
  std::size_t fetched = 0;
  for (auto _ : state) {
    auto work = [&] {
      for (auto n : nums) benchmark::DoNotOptimize(d.get_object(n));
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    fetched += 2 * nums.size();
  }
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(fetched), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetObjectCachedTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
