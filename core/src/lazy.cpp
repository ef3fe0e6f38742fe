// Pages extracted on demand with a bounded cache of results.

#include "quorvane/lazy.hpp"

#include <algorithm>
#include <string>

#include "parallel.hpp"

namespace quorvane_core {

LazyDocument::LazyDocument(std::unique_ptr<Document> document, const ExtractOptions& options,
                           std::size_t capacity, std::size_t ahead)
    : document_(std::move(document)),
      options_(options),
      capacity_(std::max<std::size_t>(capacity, 1)),
      ahead_(std::min(ahead, std::max<std::size_t>(capacity, 1) - 1)) {
  if (auto refs = document_->page_refs(); refs && !refs->empty()) {
    tree_pages_ = std::move(*refs);
    pages_ = tree_pages_;
  } else {
    pages_ = document_->recover_page_refs();
    if (!pages_.empty())
      document_->diagnostics().warn(
          refs ? ErrorKind::Syntax : refs.error().error_kind(),
          "page tree " + (refs ? std::string("lists no pages") : refs.error().display()) +
              "; pages taken from the page objects in file order");
  }
  link_pages_ = std::make_unique<PageIndex>(tree_pages_);
}

std::shared_ptr<const PageResult> LazyDocument::extract_page(std::size_t index) const {
  const auto number = static_cast<std::uint32_t>(index);
  auto* result = new PageResult();
  {
    Diagnostics::PageScope scope(number);
    auto page = extract_single_page(*document_, pages_[index], options_, number, *link_pages_);
    if (page) {
      *result = std::move(*page);
    } else {
      document_->diagnostics().warn(page.error(), "page " + std::to_string(index + 1) + " failed");
      result->error = std::move(page.error());
    }
  }
  for (const Warning& w : document_->diagnostics().warnings())
    if (w.page && *w.page == number) result->warnings.push_back(w);
  alive_->fetch_add(1);
  // The count of live results goes down with the last holder, wherever that is.
  return std::shared_ptr<const PageResult>(result, [alive = alive_](const PageResult* p) {
    alive->fetch_sub(1);
    delete p;
  });
}

std::shared_ptr<const PageResult> LazyDocument::page(std::size_t index) {
  std::vector<std::size_t> wanted;
  {
    std::lock_guard lock(mu_);
    const bool in_order = index == 0 || index == last_ + 1;
    last_ = index;
    auto hit = std::find_if(lru_.begin(), lru_.end(), [&](const auto& e) { return e.first == index; });
    if (hit != lru_.end()) {
      lru_.splice(lru_.begin(), lru_, hit);
      return lru_.front().second;
    }
    // The page and the next ones not cached, read ahead while the pool is busy anyway.
    wanted.push_back(index);
    for (std::size_t i = index + 1; in_order && i < pages_.size() && wanted.size() <= ahead_; ++i) {
      const bool cached =
          std::any_of(lru_.begin(), lru_.end(), [&](const auto& e) { return e.first == i; });
      if (cached) break;
      wanted.push_back(i);
    }
  }
  // Extracted without the lock: other threads may read cached pages meanwhile (and, rarely,
  // extract the same page; the later copy then replaces the earlier one in the cache).
  std::vector<std::shared_ptr<const PageResult>> results(wanted.size());
  auto run = [&](std::size_t k) { results[k] = extract_page(wanted[k]); };
  if (options_.page_parallel && wanted.size() >= 2) {
    parallel_indices(0, wanted.size(), run);
  } else {
    for (std::size_t k = 0; k < wanted.size(); ++k) run(k);
  }
  extractions_.fetch_add(wanted.size());

  std::lock_guard lock(mu_);
  // Pages read ahead go behind the one asked for, in page order, so they are evicted after it.
  for (std::size_t k = wanted.size(); k-- > 0;) {
    lru_.remove_if([&](const auto& e) { return e.first == wanted[k]; });
    lru_.emplace_front(wanted[k], results[k]);
  }
  while (lru_.size() > capacity_) lru_.pop_back();
  return results[0];
}

std::size_t LazyDocument::cached() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

}  // namespace quorvane_core
