#pragma once
// The document outline (table of contents).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

class Document;
class PageIndex;

enum class TocKind : std::uint8_t {
  Uri = 0,
  GoTo = 1,
  Named = 2,
  Launch = 3,
  GoToR = 4,
  NoAction = 5
};

struct TocItem {
  std::uint8_t level = 1;
  std::string title;
  std::optional<std::uint32_t> page;
  TocKind kind = TocKind::NoAction;
  std::optional<std::string> uri;
  std::optional<std::pair<double, double>> to_point;
  std::optional<std::string> name;
};

// How many references and names one destination may pass through before it counts as unresolved.
inline constexpr std::size_t kMaxDestChain = 32;
// Nesting bound of a name tree's /Kids.
inline constexpr std::size_t kMaxNameTreeDepth = 64;

using VisitedSet = std::unordered_set<ObjectId, ObjectIdHash>;

Result<std::vector<TocItem>> extract_toc(const Document& document);

// Appends the items of the sibling chain starting at `first` and, depth first, their descendants.
// Works from an explicit stack, so deep outlines cannot exhaust the call stack.
Result<void> walk_siblings(const Document& document, ObjectId first, std::uint8_t level,
                           VisitedSet& visited, std::vector<TocItem>& items);

// Fills page, kind, to_point and name of `item` from a destination value. A chain of references or
// names that repeats or grows longer than kMaxDestChain leaves the item unresolved: as it was, or,
// for a destination given by name, a named destination with that name and no page.
void classify_outline_dest(const Document& document, const PdfObject& destination, TocItem& item);
// The same with the page list of the document given; links resolve their destinations through it
// too, so outline items and links agree on where a destination leads.
void classify_outline_dest(const Document& document, const PageIndex& pages,
                           const PdfObject& destination, TocItem& item);
// Looks a destination name up in the catalog's /Names /Dests tree and classifies what it maps to.
void resolve_named_dest(const Document& document, std::string_view name, TocItem& item);
// The value (unresolved) that a name tree maps `key` to. Kids that repeat or nest deeper than
// kMaxNameTreeDepth are not searched.
std::optional<PdfObject> name_tree_lookup(const Document& document, const PdfObject& node,
                                          std::string_view key);

// Text of an outline title or URI: a literal string (escapes processed) or a hexadecimal string,
// decoded as a PDF text string; absent for other kinds and for empty text.
std::optional<std::string> decode_outline_text(const PdfObject& value);
// Text of a name-tree key: a string's stored bytes or a hexadecimal string's bytes decoded as a
// PDF text string, or a name's bytes; absent for other kinds.
std::optional<std::string> str_from_pdf(const PdfObject& value);

}  // namespace quorvane_core
