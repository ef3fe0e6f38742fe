#pragma once
// The arguments most qv commands share: checking their count, reading a number (page index or
// object number), opening the document and picking one page or object. Each helper reports a
// failure on standard error and hands back the exit status for the command to return.

#include <charconv>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "quorvane/document.hpp"

namespace qv {

// A whole unsigned 32-bit decimal number, nothing before or after it.
inline std::optional<std::uint32_t> parse_uint32(const std::string& text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Either the wanted value or the exit status of a failure already reported.
template <class T>
using Checked = std::expected<T, int>;

inline std::unexpected<int> failed(const std::string& message) {
  return std::unexpected(fail(message));
}

// `args` must hold exactly `count` arguments; otherwise `usage` is reported.
inline Checked<void> expect_args(const std::vector<std::string>& args, std::size_t count,
                                 const std::string& usage) {
  if (args.size() != count) return failed(usage);
  return {};
}

inline Checked<std::unique_ptr<quorvane_core::Document>> open_document(const std::string& path) {
  auto doc = quorvane_core::Document::open(path, password());
  if (!doc) return failed(doc.error().display());
  return std::move(*doc);
}

// The pages as document extraction lists them: the page tree, or the recovered page objects when
// the tree yields none.
inline std::vector<quorvane_core::ObjectId> document_pages(const quorvane_core::Document& doc) {
  auto refs = doc.page_refs();
  if (refs && !refs->empty()) return std::move(*refs);
  return doc.recover_page_refs();
}

// Where the list of pages comes from when a command picks one.
enum class PageSource {
  kTree,       // the page tree only; a broken tree is an error
  kRecovered,  // as document extraction lists them (document_pages)
};

struct PageArgs {
  std::unique_ptr<quorvane_core::Document> doc;
  std::vector<quorvane_core::ObjectId> pages;
  std::uint32_t index = 0;  // into `pages`, checked
};

// Arguments FILE PAGE, PAGE counted from 0: the open document and the page picked.
inline Checked<PageArgs> open_page_args(const std::vector<std::string>& args,
                                        const std::string& usage, PageSource source) {
  if (auto ok = expect_args(args, 2, usage); !ok) return std::unexpected(ok.error());
  const std::string& p = args[1];
  const auto index = parse_uint32(p);
  if (!index) return failed("PAGE must be a page index counted from 0");
  PageArgs out;
  auto doc = open_document(args[0]);
  if (!doc) return std::unexpected(doc.error());
  out.doc = std::move(*doc);
  if (source == PageSource::kTree) {
    auto pages = out.doc->page_refs();
    if (!pages) return failed(pages.error().display());
    out.pages = std::move(*pages);
  } else {
    out.pages = document_pages(*out.doc);
  }
  if (*index >= out.pages.size())
    return failed("page " + p + " out of range (the document has " +
                  std::to_string(out.pages.size()) + " pages)");
  out.index = *index;
  return out;
}

struct ObjectArgs {
  std::unique_ptr<quorvane_core::Document> doc;
  quorvane_core::PdfObject object;
};

// Arguments FILE NUM: the open document and object NUM, decrypted.
inline Checked<ObjectArgs> open_object_args(const std::vector<std::string>& args,
                                            const std::string& usage) {
  if (auto ok = expect_args(args, 2, usage); !ok) return std::unexpected(ok.error());
  const auto num = parse_uint32(args[1]);
  if (!num) return failed("NUM must be an object number (0 to 4294967295)");
  ObjectArgs out;
  auto doc = open_document(args[0]);
  if (!doc) return std::unexpected(doc.error());
  out.doc = std::move(*doc);
  auto object = out.doc->get_object(*num);
  if (!object) return failed(object.error().display());
  out.object = std::move(*object);
  return out;
}

}  // namespace qv
