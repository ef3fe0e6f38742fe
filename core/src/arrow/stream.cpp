// The Arrow C stream of extraction rows: documents are opened and their pages extracted on the
// worker pool, a few documents ahead of the reader, and handed out as record batches in input
// order.
//
// Work comes in items, each one record batch: the first item of a document opens it and extracts
// up to `batch_pages` pages; when pages remain, the item hands the opened document on and the
// reader starts the next item of that document as soon as it takes this one, ahead of the later
// documents already in flight. So at most `prefetch` documents, plus one chunk of the current
// one, are held at any time.
//
// The items run in a task arena of the stream's own (on the process-wide threads): the reader
// waits for the oldest item inside that arena, so its thread extracts too instead of idling.

#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "quorvane/arrow.hpp"
#include "quorvane/labels.hpp"
#include "quorvane/markdown.hpp"
#include "quorvane/outline.hpp"
#include "quorvane/parser/strings.hpp"
#include "../parallel.hpp"
#include "rows.hpp"

namespace quorvane_core {

namespace {

// A document opened for row extraction, shared by the items of its chunks.
struct OpenedDocument {
  std::unique_ptr<Document> document;
  std::vector<ObjectId> tree_pages;  // the page tree (link destinations are resolved in it)
  std::vector<ObjectId> pages;       // the pages extracted: the tree, or the recovered page objects
  std::unique_ptr<PageIndex> link_pages;
  std::vector<std::string> labels;  // the page labels, one per page of `pages`; empty without
};

Result<std::shared_ptr<OpenedDocument>> open_document(const ExtractInput& input,
                                                       const ExtractOptions& options) {
  Result<MappedFile> map = std::holds_alternative<std::string>(input)
                               ? MappedFile::open(std::get<std::string>(input))
                               : Result<MappedFile>(std::get<MappedFile>(input));
  if (!map) return std::unexpected(std::move(map.error()));
  auto document = Document::from_mmap(std::move(*map), options.password, options.limits);
  if (!document) return std::unexpected(std::move(document.error()));
  auto opened = std::make_shared<OpenedDocument>();
  opened->document = std::move(*document);
  const Document& doc = *opened->document;
  if (auto refs = doc.page_refs(); refs && !refs->empty()) {
    opened->tree_pages = std::move(*refs);
    opened->pages = opened->tree_pages;
  } else {
    opened->pages = doc.recover_page_refs();
    if (!opened->pages.empty())
      doc.diagnostics().warn(
          refs ? ErrorKind::Syntax : refs.error().error_kind(),
          "page tree " + (refs ? std::string("lists no pages") : refs.error().display()) +
              "; pages taken from the page objects in file order");
  }
  opened->link_pages = std::make_unique<PageIndex>(opened->tree_pages);
  if (opened->pages.empty()) return fail_msg("the document has no pages");
  opened->labels = page_labels(doc, opened->pages.size());
  return opened;
}

struct SharedInputs {
  std::vector<RowSource> sources;
  RowOptions options;
  // Set when the stream is released: items still running skip their remaining pages.
  std::atomic<bool> cancelled{false};
};

// One record batch in the making.
struct Item {
  tbb::task_group group;
  ArrowArray batch{};
  // Set when the document has pages after this item's: the next item starts from `next_page`.
  std::shared_ptr<OpenedDocument> rest;
  std::size_t next_page = 0;
  std::exception_ptr failure;
  // The task group orders the item's writes before its wait, inside oneTBB where ThreadSanitizer
  // cannot see it; these flags state that order where it can: the reader publishes the item before
  // its task reads it, and the task publishes its results before the reader takes them.
  std::atomic<bool> published{false};
  std::atomic<bool> finished{false};

  ~Item() {
    if (batch.release) batch.release(&batch);
  }
};

// Extracts pages [begin, end) of a document and appends their rows; the document's warnings met
// so far that belong to these pages (and, with the first page, those of no page) go with them.
void add_chunk(const SharedInputs& in, const RowSource& source, const OpenedDocument& opened,
               std::size_t begin, std::size_t end, BatchBuilder& builder) {
  const Document& document = *opened.document;
  ExtractOptions options = in.options.extract;
  options.include_images = false;
  std::vector<PageResult> pages(end - begin);
  auto run_page = [&](std::size_t i) {
    if (in.cancelled.load(std::memory_order_relaxed)) return;
    const auto index = static_cast<std::uint32_t>(i);
    Diagnostics::PageScope scope(index);
    auto page = extract_single_page(document, opened.pages[i], options, index, *opened.link_pages);
    if (page) {
      pages[i - begin] = std::move(*page);
    } else {
      document.diagnostics().warn(page.error(), "page " + std::to_string(i + 1) + " failed");
      pages[i - begin].error = std::move(page.error());
    }
  };
  if (options.page_parallel && end - begin >= 2) {
    parallel_indices(begin, end, run_page);
  } else {
    for (std::size_t i = begin; i < end; ++i) run_page(i);
  }
  if (in.cancelled.load(std::memory_order_relaxed)) return;

  const std::vector<Warning> warnings = document.diagnostics().warnings();
  std::vector<std::vector<const Warning*>> by_page(end - begin);
  for (const Warning& w : warnings) {
    if (w.page ? *w.page >= begin && *w.page < end : begin == 0)
      by_page[w.page ? *w.page - begin : 0].push_back(&w);
  }
  // Markdown rows: the document facts come from this batch's pages and the outline.
  std::vector<std::string> markdown;
  if (in.options.level == RowLevel::Markdown) {
    std::vector<TocItem> toc;
    if (auto items = extract_toc(document)) toc = std::move(*items);
    std::vector<const PageResult*> ptrs(end - begin);
    for (std::size_t i = begin; i < end; ++i) ptrs[i - begin] = &pages[i - begin];
    const MarkdownContext context = markdown_context(ptrs, toc);
    markdown.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i)
      markdown[i - begin] =
          page_markdown(pages[i - begin], static_cast<std::uint32_t>(i), context, {}).text;
  }
  for (std::size_t i = begin; i < end; ++i) {
    builder.page_rows(source.name, pages[i - begin], static_cast<std::uint32_t>(i),
                      by_page[i - begin], opened.labels.empty() ? nullptr : &opened.labels[i],
                      markdown.empty() ? nullptr : &markdown[i - begin]);
    pages[i - begin] = PageResult{};  // the rows hold the text now
  }
}

std::size_t chunk_end(const RowOptions& options, const OpenedDocument& opened, std::size_t begin) {
  const std::size_t per_batch = options.batch_pages ? options.batch_pages : 1;
  return begin + std::min(per_batch, opened.pages.size() - begin);
}

// The first item of source `index`: open the document and extract its first chunk.
void first_item(const SharedInputs& in, std::size_t index, Item& item) {
  const RowSource& source = in.sources[index];
  BatchBuilder builder(in.options.level);
  auto opened = open_document(source.input, in.options.extract);
  if (!opened) {
    builder.document_error(source.name, opened.error());
  } else {
    const std::size_t end = chunk_end(in.options, **opened, 0);
    add_chunk(in, source, **opened, 0, end, builder);
    if (end < (*opened)->pages.size()) {
      item.rest = std::move(*opened);
      item.next_page = end;
    }
  }
  builder.finish(&item.batch);
}

// A later item of source `index`, from page `begin` of its opened document.
void next_item(const SharedInputs& in, std::size_t index,
               const std::shared_ptr<OpenedDocument>& opened, std::size_t begin, Item& item) {
  BatchBuilder builder(in.options.level);
  const std::size_t end = chunk_end(in.options, *opened, begin);
  add_chunk(in, in.sources[index], *opened, begin, end, builder);
  if (end < opened->pages.size()) {
    item.rest = opened;
    item.next_page = end;
  }
  builder.finish(&item.batch);
}

class RowStream {
 public:
  explicit RowStream(std::shared_ptr<SharedInputs> in) : in_(std::move(in)) {
    const std::size_t threads = static_cast<std::size_t>(tbb::info::default_concurrency());
    window_ = in_->options.prefetch ? in_->options.prefetch : 2 * std::max<std::size_t>(threads, 1);
  }

  ~RowStream() {
    in_->cancelled.store(true, std::memory_order_relaxed);
    for (auto& item : pending_) {
      arena_.execute([&] { item.item->group.wait(); });
      (void)item.item->finished.load(std::memory_order_acquire);
    }
  }

  int get_schema(ArrowSchema* out) {
    auto ok = row_schema(in_->options.level, out);
    if (ok) return 0;
    last_error_ = ok.error().display();
    return EINVAL;
  }

  int get_next(ArrowArray* out) {
    try {
      fill();
      if (pending_.empty()) {
        out->release = nullptr;  // the end of the stream
        return 0;
      }
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      arena_.execute([&] { next.item->group.wait(); });
      (void)next.item->finished.load(std::memory_order_acquire);
      if (next.item->failure) std::rethrow_exception(next.item->failure);
      if (next.item->rest) {
        // The rest of this document comes before the documents already in flight.
        Pending cont{next.source, std::make_unique<Item>()};
        Item* item = cont.item.get();
        launch(*item, [in = in_.get(), source = next.source, rest = std::move(next.item->rest),
                       begin = next.item->next_page, item] {
          next_item(*in, source, rest, begin, *item);
        });
        pending_.push_front(std::move(cont));
      }
      fill();
      ArrowArrayMove(&next.item->batch, out);
      return 0;
    } catch (const std::bad_alloc&) {
      last_error_ = "out of memory while building a record batch";
      return ENOMEM;
    } catch (const std::exception& e) {
      last_error_ = e.what();
      return EIO;
    }
  }

  const char* last_error() const { return last_error_.empty() ? nullptr : last_error_.c_str(); }

 private:
  struct Pending {
    std::size_t source;
    std::unique_ptr<Item> item;
  };

  template <class Work>
  void launch(Item& item, Work work) {
    // The stream outlives its tasks (its release waits for them), so they borrow its inputs.
    item.published.store(true, std::memory_order_release);
    arena_.execute([&] {
      item.group.run([&item, work = std::move(work)] {
        (void)item.published.load(std::memory_order_acquire);
        try {
          work();
        } catch (...) {
          item.failure = std::current_exception();
        }
        item.finished.store(true, std::memory_order_release);
      });
    });
  }

  // Starts first items until `window_` batches are in flight or every source has started.
  void fill() {
    while (pending_.size() < window_ && next_source_ < in_->sources.size()) {
      Pending p{next_source_++, std::make_unique<Item>()};
      Item* item = p.item.get();
      launch(*item, [in = in_.get(), source = p.source, item] { first_item(*in, source, *item); });
      pending_.push_back(std::move(p));
    }
  }

  std::shared_ptr<SharedInputs> in_;
  tbb::task_arena arena_;
  std::deque<Pending> pending_;
  std::size_t next_source_ = 0;
  std::size_t window_ = 2;
  std::string last_error_;
};

RowStream* stream_of(ArrowArrayStream* s) { return static_cast<RowStream*>(s->private_data); }

int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
  return stream_of(s)->get_schema(out);
}

int stream_get_next(ArrowArrayStream* s, ArrowArray* out) { return stream_of(s)->get_next(out); }

const char* stream_last_error(ArrowArrayStream* s) { return stream_of(s)->last_error(); }

void stream_release(ArrowArrayStream* s) {
  delete stream_of(s);
  s->release = nullptr;
  s->private_data = nullptr;
}

}  // namespace

Result<void> open_row_stream(std::vector<RowSource> sources, const RowOptions& options,
                             ArrowArrayStream* out) {
  try {
    auto in = std::make_shared<SharedInputs>();
    in->sources = std::move(sources);
    for (RowSource& source : in->sources)  // file names need not be UTF-8; the column must
      if (!is_valid_utf8(source.name)) source.name = utf8_lossy_text(source.name);
    in->options = options;
    out->private_data = new RowStream(std::move(in));
  } catch (const std::bad_alloc&) {
    return fail_msg("out of memory", ErrorKind::Internal);
  }
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_last_error;
  out->release = stream_release;
  return {};
}

}  // namespace quorvane_core
