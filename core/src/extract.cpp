// Document and batch extraction: whole documents in batches of pages, and lists of files, on
// oneTBB's process-wide work-stealing pool.

#include "quorvane/extract.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>

#include "quorvane/log.hpp"
#include "quorvane/parser/filters.hpp"
#include "parallel.hpp"

namespace quorvane_core {

namespace {

constexpr std::string_view kLogTarget = "quorvane_core::extract";

}  // namespace

Result<std::string> get_stream_data(const PdfObject& object) { return decode_stream_data(object); }

std::optional<std::string> header_version(std::string_view file_bytes) {
  if (!file_bytes.starts_with("%PDF-")) return std::nullopt;
  std::string_view rest = file_bytes.substr(5);
  std::size_t end = rest.find_first_of("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = rest.substr(0, end);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

ExtractResult extract_doc(const Document& document, const ExtractOptions& options) {
  ExtractResult result;
  result.version = header_version(document.data());
  result.encrypted = document.decryptor().has_value();
  log::Span span(kLogTarget, log::Level::Debug, "extract_doc");
  log::event(kLogTarget, log::Level::Debug, "starting extract",
             {{"version", result.version.value_or("none")},
              {"encrypted", result.encrypted ? "true" : "false"}});

  std::vector<ObjectId> tree_pages;
  std::vector<ObjectId> pages;
  if (auto refs = document.page_refs(); refs && !refs->empty()) {
    tree_pages = std::move(*refs);
    pages = tree_pages;
  } else {
    pages = document.recover_page_refs();
    if (!pages.empty()) {
      document.diagnostics().warn(
          refs ? ErrorKind::Syntax : refs.error().error_kind(),
          "page tree " + (refs ? std::string("lists no pages") : refs.error().display()) +
              "; pages taken from the page objects in file order");
    } else if (!refs) {
      // Nothing to show for an unreadable tree is a loss to report, not an empty document.
      document.diagnostics().warn(refs.error().error_kind(),
                                  "page tree unreadable (" + refs.error().display() +
                                      "); no page objects found");
    }
  }
  // Link destinations name pages of the page tree; without a readable tree they stay unresolved.
  PageIndex link_pages(tree_pages);

  const std::size_t count = pages.size();
  const std::size_t batch =
      options.batch_size != 0 && options.batch_size <= count ? options.batch_size : count;
  result.pages.resize(count);
  auto run_page = [&](std::size_t i) {
    const auto index = static_cast<std::uint32_t>(i);
    Diagnostics::PageScope scope(index);
    auto page = extract_single_page(document, pages[i], options, index, link_pages);
    if (page) {
      result.pages[i] = std::move(*page);
    } else {
      document.diagnostics().warn(page.error(), "page " + std::to_string(i + 1) + " failed");
      result.pages[i] = PageResult{};
      result.pages[i].error = std::move(page.error());
    }
  };
  for (std::size_t start = 0; start < count; start += batch) {
    const std::size_t end = std::min(count, start + batch);
    if (end - start >= 2 && options.page_parallel) {
      parallel_indices(start, end, run_page);
    } else {
      for (std::size_t i = start; i < end; ++i) run_page(i);
    }
  }

  result.metadata = document.metadata();
  result.linearized = document.is_linearized();
  const Diagnostics& diagnostics = document.diagnostics();
  result.warnings = diagnostics.warnings();
  result.warnings_dropped = diagnostics.dropped();
  result.repaired = diagnostics.was_repaired();
  for (const Warning& w : result.warnings)
    if (w.page && *w.page < result.pages.size()) result.pages[*w.page].warnings.push_back(w);
  return result;
}

Result<ExtractResult> extract(MappedFile source, const ExtractOptions& options) {
  auto document = Document::from_mmap(std::move(source), options.password, options.limits);
  if (!document) return std::unexpected(std::move(document.error()));
  return extract_doc(**document, options);
}

Result<ExtractResult> extract(const std::string& path, const ExtractOptions& options) {
  auto map = MappedFile::open(path);
  if (!map) return std::unexpected(std::move(map.error()));
  return extract(std::move(*map), options);
}

namespace {

// The path of an input for its result pair; empty for bytes.
std::string input_label(const ExtractInput& input) {
  const auto* path = std::get_if<std::string>(&input);
  return path ? *path : std::string();
}

Result<ExtractResult> extract_input(const ExtractInput& input, const ExtractOptions& options) {
  if (const auto* path = std::get_if<std::string>(&input)) return extract(*path, options);
  return extract(std::get<MappedFile>(input), options);
}

}  // namespace

std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<ExtractInput>& inputs, const ExtractOptions& options) {
  std::vector<std::pair<std::string, Result<ExtractResult>>> out;
  const std::size_t n = inputs.size();
  if (n >= 8 && options.file_parallel) {
    out.resize(n);
    parallel_indices(0, n, [&](std::size_t i) {
      out[i] = {input_label(inputs[i]), extract_input(inputs[i], options)};
    });
    return out;
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Opening the next file ahead warms its pages in the page cache while this one is extracted.
    // The document it opens is dropped; its failure, or a thread that cannot start, only costs
    // the prefetch. Bytes already in memory need no prefetch.
    std::jthread prefetch;  // joined when the scope ends, also on an exception
    const auto* next = i + 1 < n ? std::get_if<std::string>(&inputs[i + 1]) : nullptr;
    if (n >= 2 && next) {
      try {
        prefetch = std::jthread([next = *next, &limits = options.limits]() noexcept {
          try {
            auto ignored = Document::open(next, {}, limits);
          } catch (...) {
          }
        });
      } catch (const std::system_error&) {
      }
    }
    out.emplace_back(input_label(inputs[i]), extract_input(inputs[i], options));
    if (prefetch.joinable()) prefetch.join();
  }
  return out;
}

std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<std::string>& paths, const ExtractOptions& options) {
  return extract_many(std::vector<ExtractInput>(paths.begin(), paths.end()), options);
}

}  // namespace quorvane_core
