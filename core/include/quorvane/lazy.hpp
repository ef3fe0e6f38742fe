#pragma once
// Pages extracted when first asked for: an open document, its page list and a bounded cache of
// the most recently used page results.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/links.hpp"

namespace quorvane_core {

class LazyDocument {
 public:
  // Page results kept when none is given; a miss reads the rest of them ahead, so the pool gets
  // whole groups of pages to work on while the memory stays bounded by the cache.
  static constexpr std::size_t kDefaultCapacity = 8;

  // Lists the pages of `document` (the page tree, else the page objects found in the file) and
  // keeps at most `capacity` (at least 1) extracted pages. A miss while pages are read in order
  // (page 0, or the page after the one asked for last) extracts the page and up to `ahead` pages
  // after it that are not cached yet, in parallel when `options.page_parallel`; any other miss
  // extracts the page alone.
  LazyDocument(std::unique_ptr<Document> document, const ExtractOptions& options,
               std::size_t capacity = kDefaultCapacity, std::size_t ahead = kDefaultCapacity - 1);
  LazyDocument(const LazyDocument&) = delete;
  LazyDocument& operator=(const LazyDocument&) = delete;

  std::size_t page_count() const { return pages_.size(); }
  // The page objects, in page order.
  const std::vector<ObjectId>& pages() const { return pages_; }
  const Document& document() const { return *document_; }

  // Page `index` (< page_count()): from the cache, else extracted now (a page that fails is an
  // empty result carrying its error, as in extract_doc). Thread-safe.
  std::shared_ptr<const PageResult> page(std::size_t index);

  // For tests and diagnostics: results in the cache, results alive anywhere (held by callers
  // too), and pages extracted so far (a page evicted and asked for again counts twice).
  std::size_t cached() const;
  std::size_t alive() const { return alive_->load(); }
  std::uint64_t extractions() const { return extractions_.load(); }

 private:
  std::shared_ptr<const PageResult> extract_page(std::size_t index) const;

  std::unique_ptr<Document> document_;
  ExtractOptions options_;
  std::vector<ObjectId> tree_pages_;
  std::vector<ObjectId> pages_;
  std::unique_ptr<PageIndex> link_pages_;
  std::size_t capacity_;
  std::size_t ahead_;
  std::size_t last_ = 0;  // the page asked for last (guarded by mu_)
  mutable std::mutex mu_;
  // Most recently used first.
  std::list<std::pair<std::size_t, std::shared_ptr<const PageResult>>> lru_;
  std::shared_ptr<std::atomic<std::size_t>> alive_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::uint64_t> extractions_{0};
};

}  // namespace quorvane_core
