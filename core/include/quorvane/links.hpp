#pragma once
// Link annotations of pages.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/parser/object.hpp"
#include "quorvane/parser/strings.hpp"  // utf8_lossy_text

namespace quorvane_core {

class Document;

struct PageLink {
  std::uint8_t kind = 0;  // 0 uri, 1 goto, 2 named, 3 launch, 4 gotor
  Rect rect{};
  std::uint32_t page = 0;
  std::string uri;
  std::optional<std::uint32_t> to;
  std::optional<std::pair<double, double>> to_point;
  std::string name;
  std::string file;
  std::optional<std::uint32_t> remote_page;
};

// Link kinds (the values of PageLink::kind).
enum LinkKind : std::uint8_t {
  kLinkUri = 0,
  kLinkGoTo = 1,
  kLinkNamed = 2,
  kLinkLaunch = 3,
  kLinkGoToR = 4
};

// Turns a page reference into a page number: the 0-based index of the first page of the page tree
// (Document::page_refs) with that object number; generations are not compared. The lookup table is
// built once, on first use, and may then be shared by the threads extracting one document.
class PageIndex {
 public:
  // Built lazily from the document's page tree.
  explicit PageIndex(const Document& document) : document_(&document) {}
  // Built lazily from a page list the caller already has and keeps alive; an empty list stands
  // for a page tree that cannot be read.
  explicit PageIndex(const std::vector<ObjectId>& pages) : pages_(&pages) {}
  PageIndex(const PageIndex&) = delete;
  PageIndex& operator=(const PageIndex&) = delete;

  // Absent when the page list cannot be built or no page has this object number.
  std::optional<std::uint32_t> find(std::uint32_t num) const;

 private:
  void fill(const std::vector<ObjectId>& pages) const;
  const Document* document_ = nullptr;
  const std::vector<ObjectId>* pages_ = nullptr;
  mutable std::once_flag once_;
  mutable std::unordered_map<std::uint32_t, std::uint32_t> index_;
};

Result<std::vector<PageLink>> extract_links(const Document& document);
Result<std::vector<PageLink>> extract_page_links(const Document& document,
                                                 const PdfObject& page_object,
                                                 std::uint32_t page_index);
// The same, resolving destination pages through `pages` (shared by the pages of one document).
Result<std::vector<PageLink>> extract_page_links(const Document& document,
                                                 const PdfObject& page_object,
                                                 std::uint32_t page_index, const PageIndex& pages);

// A link with `rect` and `page_index` built from a destination value: an explicit destination
// array, or a name or string looked up in the catalog's /Names /Dests tree exactly as the outline
// does (a name that is not found stays a named link).
PageLink classify_dest(const Document& document, const PdfObject& destination, const Rect& rect,
                       std::uint32_t page_index);
PageLink classify_dest(const Document& document, const PageIndex& pages,
                       const PdfObject& destination, const Rect& rect, std::uint32_t page_index);

}  // namespace quorvane_core
