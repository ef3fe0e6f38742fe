// The outline tree (/Outlines, /First, /Next) flattened into TocItem records in reading order.

#include "quorvane/outline.hpp"

#include <algorithm>

#include "quorvane/document.hpp"
#include "quorvane/links.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// State of one destination being resolved: the references and names it has passed through, so a
// chain that loops or runs too long is stopped.
struct DestChain {
  // The document and page index every step of the chain reads through.
  const Document& document;
  const PageIndex& pages;
  // References and names already entered; together they count against kMaxDestChain.
  std::vector<ObjectId> refs;
  std::vector<std::string> names;
  // Set once the chain is stopped; classify then does nothing more.
  bool broken = false;

  // Refuses a reference already in the chain, or any step once the combined count reaches the
  // limit, and marks the chain broken. For example, ref A, then name "x", then A again stops at
  // the second A.
  bool enter_ref(ObjectId id) {
    if (refs.size() + names.size() >= kMaxDestChain ||
        std::find(refs.begin(), refs.end(), id) != refs.end()) {
      broken = true;
      return false;
    }
    refs.push_back(id);
    return true;
  }
  bool enter_name(const std::string& name) {
    if (refs.size() + names.size() >= kMaxDestChain ||
        std::find(names.begin(), names.end(), name) != names.end()) {
      broken = true;
      return false;
    }
    names.push_back(name);
    return true;
  }
};

// Declared ahead because resolve_named and classify call each other.
void classify(DestChain& chain, const PdfObject& d, TocItem& item);

// A dictionary value, fetched when it is a reference; absent for anything else or a fetch error.
std::optional<PdfObject> dict_value(const Document& document, const PdfObject* value) {
  if (!value) return std::nullopt;
  // A direct dictionary is copied; a reference is fetched, and a target that is not a dictionary,
  // or a failed fetch, gives nothing.
  if (value->kind() == PdfObject::Kind::Dict) return *value;
  if (auto* r = value->as_ref()) {
    auto obj = document.get_object(r->num);
    if (obj && obj->as_dict()) return std::move(*obj);
  }
  return std::nullopt;
}

// The item is marked Named with the name before the lookup, so a name missing from /Names /Dests
// leaves a named item with no page. The value found may be a reference, a dictionary holding /D,
// or the destination itself. The name is cleared when the result is a GoTo.
void resolve_named(DestChain& chain, const std::string& name, TocItem& item) {
  if (!chain.enter_name(name)) return;
  item.kind = TocKind::Named;
  item.name = name;
  const Document& document = chain.document;
  auto catalog = document.get_object(document.xref().root.num);
  if (!catalog) return;
  auto names = dict_value(document, catalog->get("Names"));
  if (!names) return;
  auto dests = dict_value(document, names->get("Dests"));
  if (!dests) return;
  auto found = name_tree_lookup(document, *dests, name);
  if (!found) return;
  PdfObject value = std::move(*found);
  // If the fetch fails, `value` stays the reference, and classify's reference branch then finds it
  // already entered and breaks the chain.
  if (auto* r = value.as_ref()) {
    if (!chain.enter_ref(*r)) return;
    auto obj = document.get_object(r->num);
    if (obj) value = std::move(*obj);
  }
  if (value.as_dict()) {
    if (const PdfObject* d = value.get("D")) {
      PdfObject inner = *d;
      classify(chain, inner, item);
    } else {
      // A dictionary without /D matches none of classify's kinds, so the item stays Named.
      classify(chain, value, item);
    }
  } else {
    classify(chain, value, item);
  }
  if (item.kind == TocKind::GoTo) item.name.reset();
}

// Strings and names are looked up as named destinations, arrays are explicit destinations, and
// references are fetched and classified in turn. Any other kind leaves the item unchanged.
void classify(DestChain& chain, const PdfObject& d, TocItem& item) {
  if (chain.broken) return;
  if (auto* s = d.as_string()) {
    resolve_named(chain, utf8_lossy_text(s->bytes), item);
  } else if (auto* n = d.as_name()) {
    resolve_named(chain, utf8_lossy_text(n->bytes), item);
  } else if (auto* arr = d.as_array()) {
    item.kind = TocKind::GoTo;
    // An empty array still counts as a GoTo, with no page.
    if (arr->empty()) return;
    // A page not in the index sets the page to empty; a first element that is not a reference
    // (such as a page number) leaves the page as it was.
    if (auto* r = (*arr)[0].as_ref()) item.page = chain.pages.find(r->num);
    // Only /XYZ gives a point, and only when both the left and top values are numbers; null
    // coordinates give no point.
    if (arr->size() >= 4 && (*arr)[1].is_name("XYZ")) {
      auto x = (*arr)[2].as_number();
      auto y = (*arr)[3].as_number();
      if (x && y) item.to_point = std::make_pair(*x, *y);
    }
  } else if (auto* r = d.as_ref()) {
    if (!chain.enter_ref(*r)) return;
    auto obj = chain.document.get_object(r->num);
    // A failed fetch leaves the item as classified so far.
    if (!obj) return;
    classify(chain, *obj, item);
  }
}

// Classifies one destination of an item; an unresolvable chain leaves the item as it was, or for a
// destination given by name, names that destination without a page.
void classify_dest_of_item(const Document& document, const PageIndex& pages, const PdfObject& d,
                           TocItem& item) {
  // Kept so a broken chain can undo whatever the partial classification wrote.
  TocItem before = item;
  // Each destination starts a fresh chain, so limits and loop checks apply per destination.
  DestChain chain{document, pages, {}, {}};
  classify(chain, d, item);
  if (!chain.broken) return;
  item = std::move(before);
  if (auto* s = d.as_string()) {
    item.kind = TocKind::Named;
    item.name = utf8_lossy_text(s->bytes);
  } else if (auto* n = d.as_name()) {
    item.kind = TocKind::Named;
    item.name = utf8_lossy_text(n->bytes);
  }
}

// Sets the item from an action dictionary. Unknown action types, and the missing parts noted
// below, leave the item unchanged.
void classify_action(const Document& document, const PageIndex& pages, const PdfObject& action,
                     TocItem& item) {
  const PdfObject* s = action.get("S");
  if (!s || !s->as_name()) return;
  std::string_view type = s->as_name()->bytes;
  // The handled types, URI, GoTo, GoToR, Named and Launch, are 3 to 6 bytes long, so any other
  // length is rejected before comparing.
  if (type.size() < 3 || type.size() > 6) return;
  if (type == "GoTo") {
    if (const PdfObject* d = action.get("D")) classify_dest_of_item(document, pages, *d, item);
  } else if (type == "GoToR") {
    item.kind = TocKind::GoToR;
  } else if (type == "Named") {
    const PdfObject* n = action.get("N");
    if (n && n->as_name()) {
      item.kind = TocKind::Named;
      item.name = utf8_lossy_text(n->as_name()->bytes);
    }
  } else if (type == "Launch") {
    item.kind = TocKind::Launch;
  } else if (type == "URI") {
    const PdfObject* uri = action.get("URI");
    if (!uri) return;
    // A /URI that is not a string, or that decodes to empty text, leaves the item unchanged.
    if (auto text = decode_outline_text(*uri)) {
      item.kind = TocKind::Uri;
      item.uri = std::move(*text);
    }
  }
}

// Abort ends the whole search when a kid cannot be fetched, so no later siblings are tried;
// NotFound lets the search go on.
enum class Lookup { Found, NotFound, Abort };

// Searches a name tree for `key`. A node with a /Kids array is searched kid by kid, in order. A
// node without one is a leaf whose /Names pairs are scanned. Keys are compared byte by byte after
// decoding.
Lookup lookup_node(const Document& document, const PdfObject& node, std::string_view key,
                   std::size_t depth, VisitedSet& visited, PdfObject& out) {
  const PdfObject* kids_entry = node.get("Kids");
  if (kids_entry && kids_entry->as_array()) {
    if (depth >= kMaxNameTreeDepth) return Lookup::NotFound;
    for (const PdfObject& kid_entry : *kids_entry->as_array()) {
      PdfObject kid;
      // Direct kids are not tracked in `visited`; only references can loop.
      if (kid_entry.kind() == PdfObject::Kind::Dict) {
        kid = kid_entry;
      } else if (auto* r = kid_entry.as_ref()) {
        if (!visited.insert(*r).second) continue;  // a kid met before: a loop in the tree
        auto obj = document.get_object(r->num);
        if (!obj) return Lookup::Abort;
        kid = std::move(*obj);
      } else {
        continue;
      }
      if (const PdfObject* limits = kid.get("Limits")) {
        const PdfArray* arr = limits->as_array();
        if (arr && arr->size() >= 2) {
          auto lo = str_from_pdf((*arr)[0]);
          auto hi = str_from_pdf((*arr)[1]);
          // A kid is skipped only when both limits decode and the key lies outside them: "b" with
          // /Limits ["c" "f"] is skipped.
          if (lo && hi && (key < std::string_view(*lo) || key > std::string_view(*hi))) continue;
        }
      }
      Lookup r = lookup_node(document, kid, key, depth + 1, visited, out);
      if (r != Lookup::NotFound) return r;
    }
    return Lookup::NotFound;
  }
  const PdfObject* names_entry = node.get("Names");
  if (!names_entry) return Lookup::NotFound;
  const PdfArray* names = names_entry->as_array();
  if (!names || names->size() < 2) return Lookup::NotFound;
  // Linear scan: the first matching key wins, and an odd trailing element is ignored.
  for (std::size_t i = 0; i + 1 < names->size(); i += 2) {
    auto k = str_from_pdf((*names)[i]);
    if (k && *k == key) {
      out = (*names)[i + 1];
      return Lookup::Found;
    }
  }
  return Lookup::NotFound;
}

// One pending outline reference and the nesting level its item gets.
struct Frame {
  ObjectId ref;
  std::uint8_t level;
};

}  // namespace

// Literal strings are unescaped and then decoded, and hex strings are hex-decoded first. Bad hex,
// any other kind, or empty text gives nothing.
std::optional<std::string> decode_outline_text(const PdfObject& value) {
  std::string text;
  if (auto* s = value.as_string()) {
    text = decode_pdf_string(unescape_literal_string(s->bytes));
  } else if (auto* h = value.as_hex_string()) {
    auto bytes = hex_decode(h->bytes);
    if (!bytes) return std::nullopt;
    text = decode_pdf_string(*bytes);
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Unlike decode_outline_text, literal strings are decoded without unescaping, empty text is
// returned, and names are accepted.
std::optional<std::string> str_from_pdf(const PdfObject& value) {
  if (auto* s = value.as_string()) return decode_pdf_string(s->bytes);
  if (auto* h = value.as_hex_string()) {
    auto bytes = hex_decode(h->bytes);
    if (!bytes) return std::nullopt;
    return decode_pdf_string(*bytes);
  }
  if (auto* n = value.as_name()) return utf8_lossy_text(n->bytes);
  return std::nullopt;
}

// Each lookup gets its own visited set. Both Abort and NotFound give nothing.
std::optional<PdfObject> name_tree_lookup(const Document& document, const PdfObject& node,
                                          std::string_view key) {
  VisitedSet visited;
  PdfObject out;
  if (lookup_node(document, node, key, 0, visited, out) == Lookup::Found) return out;
  return std::nullopt;
}

// Builds its own page index, which reads the page list on its first lookup.
void classify_outline_dest(const Document& document, const PdfObject& destination, TocItem& item) {
  PageIndex pages(document);
  classify_dest_of_item(document, pages, destination, item);
}

void classify_outline_dest(const Document& document, const PageIndex& pages,
                           const PdfObject& destination, TocItem& item) {
  classify_dest_of_item(document, pages, destination, item);
}

// The name is wrapped as a PDF name, so it resolves as /Dest /name would. A chain that loops or
// runs too long leaves the item Named with this name.
void resolve_named_dest(const Document& document, std::string_view name, TocItem& item) {
  PageIndex pages(document);
  PdfObject as_name{PdfName{name}};
  classify_dest_of_item(document, pages, as_name, item);
}

namespace {

Result<void> walk(const Document& document, const PageIndex& pages, ObjectId first,
                  std::uint8_t level, VisitedSet& visited, std::vector<TocItem>& items) {
  // Each frame is the start of a sibling chain or its continuation; the children of an item are
  // pushed above its next sibling, so the list comes out in depth-first pre-order. A reference is
  // marked visited when its frame is taken, as a recursive walk would.
  std::vector<Frame> stack{{first, level}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    // A reference already walked is skipped without a warning, which stops /Next and /First loops.
    if (!visited.insert(f.ref).second) continue;
    auto obj = document.get_object(f.ref.num);
    // Any outline object that cannot be fetched fails the whole walk.
    if (!obj) return std::unexpected(std::move(obj.error()));
    TocItem item;
    item.level = f.level;
    // A non-dictionary still takes a slot at its level, but it has no /Next or /First to follow.
    if (!obj->as_dict()) {
      items.push_back(std::move(item));
      continue;
    }
    if (const PdfObject* t = obj->get("Title")) {
      std::optional<std::string> title;
      if (auto* r = t->as_ref()) {
        // A title reference that cannot be fetched just leaves the title unset.
        if (auto fetched = document.get_object(r->num)) title = decode_outline_text(*fetched);
      } else {
        title = decode_outline_text(*t);
      }
      if (title) item.title = std::move(*title);
    }
    // /Dest is used in preference to /A when an item has both.
    if (const PdfObject* d = obj->get("Dest")) {
      classify_dest_of_item(document, pages, *d, item);
    } else if (const PdfObject* a = obj->get("A")) {
      if (auto* r = a->as_ref()) {
        auto action = document.get_object(r->num);
        if (action && action->as_dict()) classify_action(document, pages, *action, item);
      } else if (a->as_dict()) {
        classify_action(document, pages, *a, item);
      }
    }
    items.push_back(std::move(item));
    const PdfObject* next = obj->get("Next");
    // /Next is pushed before /First, so the children are popped first and come right after their
    // parent.
    if (next && next->as_ref()) stack.push_back({*next->as_ref(), f.level});
    const PdfObject* child = obj->get("First");
    if (child && child->as_ref())
      stack.push_back({*child->as_ref(), static_cast<std::uint8_t>(f.level + 1)});
  }
  return {};
}

}  // namespace

Result<void> walk_siblings(const Document& document, ObjectId first, std::uint8_t level,
                           VisitedSet& visited, std::vector<TocItem>& items) {
  PageIndex pages(document);
  return walk(document, pages, first, level, visited, items);
}

// Builds the outline list from the catalog's /Outlines, with top-level items at level 1. A catalog
// fetch error is returned as an error, while a missing or malformed /Outlines or /First gives an
// empty list.
Result<std::vector<TocItem>> extract_toc(const Document& document) {
  auto catalog = document.get_object(document.xref().root.num);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const PdfDict* cat = catalog->as_dict();
  std::vector<TocItem> items;
  // A catalog that is not a dictionary, or an empty one, gives an empty outline rather than an
  // error.
  if (!cat || cat->empty()) return items;
  const PdfObject* outlines_entry = catalog->get("Outlines");
  if (!outlines_entry) return items;
  PdfObject outlines;
  if (outlines_entry->kind() == PdfObject::Kind::Dict) {
    outlines = *outlines_entry;
  } else if (auto* r = outlines_entry->as_ref()) {
    auto obj = document.get_object(r->num);
    if (!obj) return std::unexpected(std::move(obj.error()));
    if (!obj->as_dict()) return items;
    outlines = std::move(*obj);
  } else {
    return items;
  }
  const PdfObject* first = outlines.get("First");
  if (!first || !first->as_ref()) return items;
  VisitedSet visited;
  PageIndex pages(document);
  auto walked = walk(document, pages, *first->as_ref(), 1, visited, items);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return items;
}

}  // namespace quorvane_core
