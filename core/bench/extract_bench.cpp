// End-to-end extraction of a corpus of PDF files, and its floor: inflating every content stream
// (page contents and form XObjects) of the same files.
//
//   extract_bench --corpus=PATH [--corpus=PATH ...] [benchmark flags]
//       PATH is a PDF file or a directory of them. Without a corpus the program has nothing to
//       measure and exits at once (bench/e2e.py passes the generated corpus).
//   extract_bench --extract-once=FILE [--sequential]
//       Extracts one file once and prints its page count: bench/e2e.py measures its peak memory.
//
// Benchmarks (wall time per pass over the corpus; "pages/s" counts the corpus pages):
//   floor/inflate_content      get_stream_data of every content stream and form, one thread
//   extract/sequential         extract() of every file, page_parallel off, one thread
//   extract/pool/threads:N     extract() of every file, page_parallel on, pool limited to N threads
//   extract_many/threads:N     extract_many() of all files with file_parallel on

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"

namespace qc = quorvane_core;
namespace fs = std::filesystem;

namespace {

struct Corpus {
  std::vector<std::string> paths;
  std::size_t pages = 0;
  std::vector<std::unique_ptr<qc::Document>> documents;  // keep the stream views alive
  std::vector<qc::PdfObject> streams;                    // every content stream and form
  std::size_t stream_bytes = 0;
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void add_stream(const qc::Document& doc, const qc::PdfObject* value, Corpus& c) {
  if (!value) return;
  if (const qc::ObjectId* r = value->as_ref()) {
    auto obj = doc.get_object(r->num);
    if (obj && obj->as_stream()) {
      c.stream_bytes += obj->as_stream()->data.size();
      c.streams.push_back(std::move(*obj));
    }
  }
}

qc::PdfObject resolved(const qc::Document& doc, const qc::PdfObject* value) {
  if (!value) return {};
  if (const qc::ObjectId* r = value->as_ref()) {
    auto obj = doc.get_object(r->num);
    return obj ? std::move(*obj) : qc::PdfObject();
  }
  return *value;
}

// Loads every file: counts pages and collects the content streams and forms (each form once per
// document, as extraction decodes it once).
bool load(const std::vector<std::string>& roots) {
  Corpus& c = corpus();
  for (const auto& root : roots) {
    std::vector<std::string> found;
    if (fs::is_directory(root)) {
      for (const auto& e : fs::directory_iterator(root))
        if (e.path().extension() == ".pdf") found.push_back(e.path().string());
      std::sort(found.begin(), found.end());
    } else {
      found.push_back(root);
    }
    for (const auto& path : found) {
      auto doc = qc::Document::open(path);
      if (!doc) {
        std::fprintf(stderr, "skipping %s: %s\n", path.c_str(), doc.error().display().c_str());
        continue;
      }
      const qc::Document& d = **doc;
      auto refs = d.page_refs();
      std::vector<qc::ObjectId> pages =
          refs && !refs->empty() ? std::move(*refs) : d.recover_page_refs();
      std::set<std::uint32_t> forms;
      for (const auto& p : pages) {
        auto page = d.get_object(p.num);
        if (!page) continue;
        const qc::PdfObject* contents = page->get("Contents");
        if (contents && contents->as_array()) {
          for (const auto& e : *contents->as_array()) add_stream(d, &e, c);
        } else {
          add_stream(d, contents, c);
        }
        qc::PdfObject res = resolved(d, page->get("Resources"));
        qc::PdfObject xobjects = resolved(d, res.get("XObject"));
        if (const qc::PdfDict* xd = xobjects.as_dict()) {
          for (const auto& [name, value] : *xd) {
            const qc::ObjectId* r = value.as_ref();
            if (!r || forms.contains(r->num)) continue;
            auto obj = d.get_object(r->num);
            const qc::PdfObject* subtype = obj ? obj->get("Subtype") : nullptr;
            if (subtype && subtype->is_name("Form")) {
              forms.insert(r->num);
              add_stream(d, &value, c);
            }
          }
        }
      }
      c.pages += pages.size();
      c.paths.push_back(path);
      c.documents.push_back(std::move(*doc));
    }
  }
  return !c.paths.empty();
}

void set_pages_counter(benchmark::State& state) {
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(corpus().pages),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void bm_floor(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& s : c.streams) {
      auto data = qc::get_stream_data(s);
      total += data ? data->size() : 0;
    }
    benchmark::DoNotOptimize(total);
  }
  set_pages_counter(state);
  state.counters["streams"] = static_cast<double>(c.streams.size());
}

void run_files(benchmark::State& state, bool page_parallel, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(threads));
  qc::ExtractOptions options;
  options.page_parallel = page_parallel;
  for (auto _ : state) {
    std::size_t pages = 0;
    for (const auto& path : corpus().paths) {
      auto r = qc::extract(path, options);
      if (r) pages += r->pages.size();
    }
    benchmark::DoNotOptimize(pages);
  }
  set_pages_counter(state);
}

void bm_sequential(benchmark::State& state) { run_files(state, false, 1); }
void bm_pool(benchmark::State& state) { run_files(state, true, static_cast<int>(state.range(0))); }

void bm_many(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(state.range(0)));
  qc::ExtractOptions options;
  options.file_parallel = true;
  options.page_parallel = true;
  for (auto _ : state) {
    auto r = qc::extract_many(corpus().paths, options);
    benchmark::DoNotOptimize(r.data());
  }
  set_pages_counter(state);
}

int extract_once(const std::string& path, bool sequential) {
  qc::ExtractOptions options;
  options.page_parallel = !sequential;
  auto r = qc::extract(path, options);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  for (const auto& p : r->pages) {
    for (const auto& im : p.images) bytes += im.image.size();
    for (const auto& b : p.blocks)
      for (const auto& l : b.lines)
        for (const auto& s : l.spans)
          bytes += s.text.size() + s.chars.size() * sizeof(qc::CharInfo);
  }
  std::printf("{\"pages\": %zu, \"result_payload_bytes\": %zu}\n", r->pages.size(), bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> roots;
  std::string once;
  bool sequential = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--corpus="))
      roots.emplace_back(a.substr(9));
    else if (a.starts_with("--extract-once="))
      once = std::string(a.substr(15));
    else if (a == "--sequential")
      sequential = true;
    else
      rest.push_back(argv[i]);
  }
  if (!once.empty()) return extract_once(once, sequential);
  if (roots.empty()) {
    std::printf("extract_bench: no corpus given (bench/e2e.py runs it with --corpus=DIR)\n");
    return 0;
  }
  if (!load(roots)) {
    std::fprintf(stderr, "extract_bench: no readable PDF files\n");
    return 1;
  }
  const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("floor/inflate_content", bm_floor)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("extract/sequential", bm_sequential)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  auto* pool = benchmark::RegisterBenchmark("extract/pool/threads", bm_pool);
  auto* many = benchmark::RegisterBenchmark("extract_many/threads", bm_many);
  for (int t = 1; t <= std::min(hw, 8); t *= 2) {
    pool->Arg(t);
    many->Arg(t);
  }
  pool->UseRealTime()->Unit(benchmark::kMillisecond);
  many->UseRealTime()->Unit(benchmark::kMillisecond);

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  std::fprintf(stderr, "corpus: %zu files, %zu pages, %zu content streams (%zu stored bytes)\n",
               corpus().paths.size(), corpus().pages, corpus().streams.size(),
               corpus().stream_bytes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
