// The page tree: the walk from the catalog, the scan for page objects when the tree is unusable,
// and the page count.

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "quorvane/document.hpp"

namespace quorvane_core {

namespace {

// First entry with `key` of a dictionary (or a stream's dictionary) that the caller owns.
PdfObject* get_owned(PdfObject& object, std::string_view key) {
  PdfDict* dict = object.as_dict();
  if (!dict) return nullptr;
  for (auto& [k, v] : *dict)
    if (k == key) return &v;
  return nullptr;
}

// Depth-first walk over "Kids" arrays with an explicit stack. Every "Pages" node is expanded at
// most once: a node met again (a loop back to an ancestor, or a node shared by two parents, which
// a tree cannot have) ends the walk with an error, so hostile trees cost time linear in the file.
Result<void> walk_kids(const Document& doc, PdfArray kids, std::vector<ObjectId>& out,
                       std::unordered_set<std::uint32_t>& expanded) {
  struct Frame {
    PdfArray kids;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({std::move(kids), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.kids.size()) {
      stack.pop_back();
      continue;
    }
    const PdfObject& kid = top.kids[top.next++];
    const ObjectId* ref = kid.as_ref();
    if (!ref) return fail_msg("Kid must be a reference");
    const ObjectId id = *ref;
    auto object = doc.get_object(id.num);
    if (!object) return fail(std::move(object.error()));
    const PdfObject* type = object->get("Type");
    if (!type || !type->as_name()) continue;
    if (type->is_name("Page")) {
      out.push_back(id);
    } else if (type->is_name("Pages")) {
      PdfObject* sub = get_owned(*object, "Kids");
      if (!sub) return fail_msg("Pages node missing /Kids");
      PdfArray* arr = sub->as_array();
      if (!arr) return fail_msg("/Kids must be an array");
      if (!expanded.insert(id.num).second) return fail_msg("/Kids loop in page tree");
      if (stack.size() >= doc.limits().page_tree_depth)
        return fail_msg("page tree too deep", ErrorKind::Limit);
      stack.push_back({std::move(*arr), 0});  // `top` is not used after this point
    }
  }
  return {};
}

// The catalog's "Pages" object (steps shared by page_refs and page_count).
Result<std::pair<ObjectId, PdfObject>> fetch_pages_root(const Document& doc) {
  auto catalog = doc.get_object(doc.xref().root.num);
  if (!catalog) return fail(std::move(catalog.error()));
  const PdfObject* pages = catalog->get("Pages");
  if (!pages) return fail_msg("missing /Pages in catalog");
  const ObjectId* ref = pages->as_ref();
  if (!ref) return fail_msg("/Pages must be a reference");
  auto root = doc.get_object(ref->num);
  if (!root) return fail(std::move(root.error()));
  return std::pair{*ref, std::move(*root)};
}

}  // namespace

Result<void> collect_page_refs(const Document& document, const PdfArray& kids,
                               std::vector<ObjectId>& out) {
  std::unordered_set<std::uint32_t> expanded;
  return walk_kids(document, kids, out, expanded);
}

Result<std::vector<ObjectId>> Document::page_refs() const {
  auto root = fetch_pages_root(*this);
  if (!root) return fail(std::move(root.error()));
  PdfObject* kids = get_owned(root->second, "Kids");
  if (!kids) return fail_msg("missing /Kids in Pages");
  PdfArray* arr = kids->as_array();
  if (!arr) return fail_msg("/Kids must be an array");
  std::vector<ObjectId> out;
  std::unordered_set<std::uint32_t> expanded{root->first.num};
  if (auto walked = walk_kids(*this, std::move(*arr), out, expanded); !walked)
    return fail(std::move(walked.error()));
  return out;
}

std::vector<ObjectId> Document::recover_page_refs() const {
  std::unordered_map<std::uint32_t, std::uint64_t> offsets;
  for (const auto& [num, entry] : xref_.entries)
    if (const auto* e = std::get_if<XrefInUse>(&entry)) offsets.emplace(num, e->offset);

  struct Record {
    std::uint64_t offset;
    std::uint16_t index;
    ObjectId id;
  };
  std::vector<Record> records;
  const std::string_view bytes = data();
  for (const auto& [num, entry] : xref_.entries) {
    Record record{};
    if (const auto* e = std::get_if<XrefInUse>(&entry)) {
      if (e->offset >= bytes.size()) continue;
      // Cheap test that the object can be a dictionary before parsing it.
      if (bytes.substr(e->offset, 2048).find('/') == std::string_view::npos) continue;
      record = {e->offset, 0, {num, e->gen}};
    } else if (const auto* c = std::get_if<XrefCompressed>(&entry)) {
      auto it = offsets.find(c->stream);
      record = {it == offsets.end() ? 0 : it->second, c->index, {num, 0}};
    } else {
      continue;
    }
    auto object = get_object(num);
    if (!object || !object->as_dict()) continue;
    const PdfObject* type = object->get("Type");
    if (type && type->is_name("Page")) records.push_back(record);
  }
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return std::tie(a.offset, a.index) < std::tie(b.offset, b.index);
  });
  std::vector<ObjectId> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

Result<std::uint32_t> Document::page_count() const {
  auto root = fetch_pages_root(*this);
  if (!root) return fail(std::move(root.error()));
  if (const PdfObject* count = root->second.get("Count"))
    if (const std::int64_t* n = count->as_int()) return static_cast<std::uint32_t>(*n);
  if (auto refs = page_refs(); refs && !refs->empty())
    return static_cast<std::uint32_t>(refs->size());
  return static_cast<std::uint32_t>(recover_page_refs().size());
}

}  // namespace quorvane_core
