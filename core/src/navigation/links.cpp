// Link annotations: /Annots entries with /Subtype /Link turned into PageLink records.

#include "quorvane/links.hpp"

#include <limits>

#include "quorvane/document.hpp"
#include "quorvane/outline.hpp"

namespace quorvane_core {

// Maps each page object number to its position in the list. emplace does not overwrite, so a
// number listed twice keeps its first index.
void PageIndex::fill(const std::vector<ObjectId>& pages) const {
  index_.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i)
    index_.emplace(pages[i].num, static_cast<std::uint32_t>(i));  // the first page wins
}

// The index is built on the first lookup only, under call_once: from the page list given at
// construction when there is one, else from the document's page_refs. If page_refs fails, the
// index stays empty and every lookup finds nothing.
std::optional<std::uint32_t> PageIndex::find(std::uint32_t num) const {
  std::call_once(once_, [&] {
    if (pages_) {
      fill(*pages_);
    } else if (document_) {
      auto pages = document_->page_refs();
      if (pages) fill(*pages);
    }
  });
  auto it = index_.find(num);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Fetches `value` when it is a reference; the value itself otherwise.
Result<PdfObject> resolve(const Document& document, const PdfObject& value) {
  if (auto* r = value.as_ref()) return document.get_object(r->num);
  return value;
}

// Takes the first four numeric elements of /Rect and skips anything else, so [0 0 /x 10 20] gives
// {0, 0, 10, 20}. With fewer than four numbers, or no /Rect array, the rectangle stays all zero.
Rect link_rect(const PdfObject& annot) {
  Rect rect{};
  const PdfObject* r = annot.get("Rect");
  if (!r) return rect;
  const PdfArray* arr = r->as_array();
  if (!arr) return rect;
  double nums[4];
  std::size_t count = 0;
  for (const auto& e : *arr) {
    auto v = e.as_number();
    if (!v) continue;
    nums[count++] = *v;
    if (count == 4) break;
  }
  if (count == 4) rect = {nums[0], nums[1], nums[2], nums[3]};
  return rect;
}

// Sets only the kind, the rectangle and the source page; every other field keeps its default.
PageLink action_link(std::uint8_t kind, const Rect& rect, std::uint32_t page_index) {
  PageLink link;
  link.kind = kind;
  link.rect = rect;
  link.page = page_index;
  return link;
}

// The file an action names: a string's decoded text, or the /UF (else /F) text of a file
// dictionary (/Type /Filespec), given directly or by reference.
std::string action_file(const Document& document, const PdfObject& action) {
  // No /F, or an /F whose reference cannot be fetched, names no file.
  const PdfObject* f = action.get("F");
  if (!f) return {};
  auto spec = resolve(document, *f);
  if (!spec) return {};
  if (spec->as_dict()) {
    // /UF is tried before /F; a key whose value is not a string or decodes to empty text is passed
    // over.
    for (const char* key : {"UF", "F"}) {
      const PdfObject* name = spec->get(key);
      if (!name) continue;
      if (auto text = decode_outline_text(*name)) return std::move(*text);
    }
    return {};
  }
  // A direct or referenced string is decoded; any other kind, or empty text, gives an empty name.
  return decode_outline_text(*spec).value_or(std::string());
}

// A page number as stored, when it is one: negative or oversized values are no page.
std::optional<std::uint32_t> page_number(const PdfObject& value) {
  const std::int64_t* n = value.as_int();
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The link built from an action dictionary, or absent when the action falls through to /Dest.
Result<std::optional<PageLink>> link_from_action(const PageIndex& pages, const Document& document,
                                                 const PdfObject& action, const Rect& rect,
                                                 std::uint32_t page_index) {
  // Returning nothing for a non-dictionary, a missing /S or an unknown action type lets the caller
  // try /Dest instead.
  if (!action.as_dict()) return std::nullopt;
  const PdfObject* s = action.get("S");
  if (!s || !s->as_name()) return std::nullopt;
  std::string_view type = s->as_name()->bytes;
  if (type == "URI") {
    // A PDF string like any other: escapes and hex digits are decoded, then the text.
    const PdfObject* uri = action.get("URI");
    // A /URI that is not a string gives no link, so /Dest is tried. A string that decodes to empty
    // text still gives a URI link, with an empty URI.
    if (!uri || !(uri->as_string() || uri->as_hex_string())) return std::nullopt;
    PageLink link = action_link(kLinkUri, rect, page_index);
    link.uri = decode_outline_text(*uri).value_or(std::string());
    return link;
  }
  if (type == "GoTo") {
    const PdfObject* d = action.get("D");
    if (!d) return std::nullopt;
    auto dest = resolve(document, *d);
    // A missing /D falls through, but a /D that cannot be fetched is an error for the whole
    // annotation.
    if (!dest) return std::unexpected(std::move(dest.error()));
    // classify_dest always returns a link, so a GoTo that has a /D never falls through to /Dest.
    return classify_dest(document, pages, *dest, rect, page_index);
  }
  if (type == "Named") {
    PageLink link = action_link(kLinkNamed, rect, page_index);
    const PdfObject* n = action.get("N");
    // Without a name in /N the link is still made, with an empty name.
    if (n && n->as_name()) link.name = utf8_lossy_text(n->as_name()->bytes);
    return link;
  }
  if (type == "GoToR") {
    PageLink link = action_link(kLinkGoToR, rect, page_index);
    link.file = action_file(document, action);
    // The remote page is the first element of an array destination, or /D itself when it is a bare
    // integer. A name, a string, an empty array or a non-integer first element leaves it empty.
    if (const PdfObject* d = action.get("D")) {
      if (auto* arr = d->as_array())
        link.remote_page = arr->empty() ? std::nullopt : page_number((*arr)[0]);
      else
        link.remote_page = page_number(*d);
    }
    return link;
  }
  if (type == "Launch") {
    PageLink link = action_link(kLinkLaunch, rect, page_index);
    link.file = action_file(document, action);
    return link;
  }
  return std::nullopt;
}

// The link of one /Annots element, absent when it is no link annotation or leads nowhere; an
// error when an object it needs cannot be read.
Result<std::optional<PageLink>> annotation_link(const Document& document, const PageIndex& pages,
                                                const PdfObject& element,
                                                std::uint32_t page_index) {
  // A referenced annotation that cannot be fetched is reported as an error, unlike one that is
  // simply not a link.
  auto annot_r = resolve(document, element);
  if (!annot_r) return std::unexpected(std::move(annot_r.error()));
  const PdfObject& annot = *annot_r;
  const PdfObject* subtype = annot.get("Subtype");
  if (!subtype || !subtype->is_name("Link")) return std::nullopt;
  Rect rect = link_rect(annot);

  // /A wins when it yields a link; when it yields nothing, /Dest is tried next.
  if (const PdfObject* a = annot.get("A")) {
    auto action = resolve(document, *a);
    if (!action) return std::unexpected(std::move(action.error()));
    auto from_action = link_from_action(pages, document, *action, rect, page_index);
    if (!from_action) return std::unexpected(std::move(from_action.error()));
    if (*from_action) return from_action;
  }
  if (const PdfObject* d = annot.get("Dest")) {
    auto dest = resolve(document, *d);
    if (!dest) return std::unexpected(std::move(dest.error()));
    return classify_dest(document, pages, *dest, rect, page_index);
  }
  return std::nullopt;
}

}  // namespace

// Runs the outline classification on a scratch TocItem. A GoTo result becomes kLinkGoTo with its
// target page and any /XYZ point; the page stays empty when the page reference is not in the
// index. Every other result becomes kLinkNamed, with the destination name or an empty string.
PageLink classify_dest(const Document& document, const PageIndex& pages,
                       const PdfObject& destination, const Rect& rect, std::uint32_t page_index) {
  TocItem item;
  classify_outline_dest(document, pages, destination, item);
  PageLink link;
  link.rect = rect;
  link.page = page_index;
  if (item.kind == TocKind::GoTo) {
    link.kind = kLinkGoTo;
    link.to = item.page;
    link.to_point = item.to_point;
  } else {
    link.kind = kLinkNamed;
    link.name = item.name.value_or(std::string());
  }
  return link;
}

// Each call makes its own PageIndex, which reads the page list on its first lookup.
PageLink classify_dest(const Document& document, const PdfObject& destination, const Rect& rect,
                       std::uint32_t page_index) {
  PageIndex pages(document);
  return classify_dest(document, pages, destination, rect, page_index);
}

// Collects the links of one page. /Annots may be direct or referenced; an /Annots reference that
// cannot be fetched is an error, while a missing or non-array /Annots gives no links. An
// annotation that cannot be read is reported as a warning and skipped.
Result<std::vector<PageLink>> extract_page_links(const Document& document,
                                                 const PdfObject& page_object,
                                                 std::uint32_t page_index, const PageIndex& pages) {
  std::vector<PageLink> links;
  if (!page_object.as_dict()) return links;
  const PdfObject* annots_entry = page_object.get("Annots");
  if (!annots_entry) return links;
  // Keeps the fetched array alive, since `annots` points into it.
  PdfObject fetched;
  const PdfArray* annots = annots_entry->as_array();
  if (auto* r = annots_entry->as_ref()) {
    auto obj = document.get_object(r->num);
    if (!obj) return std::unexpected(std::move(obj.error()));
    fetched = std::move(*obj);
    annots = fetched.as_array();
  }
  if (!annots) return links;

  for (const PdfObject& element : *annots) {
    // An annotation that cannot be read costs only its own link.
    auto link = annotation_link(document, pages, element, page_index);
    if (!link) {
      const ObjectId* ref = element.as_ref();
      // The warning names the annotation's own reference when it has one, else the object number
      // the error carries.
      const std::optional<std::uint32_t> num =
          ref ? std::optional<std::uint32_t>(ref->num) : link.error().object();
      document.diagnostics().warn(link.error().error_kind(),
                                  describe_error(link.error(), "link annotation skipped"), num);
      continue;
    }
    if (*link) links.push_back(std::move(**link));
  }
  return links;
}

Result<std::vector<PageLink>> extract_page_links(const Document& document,
                                                 const PdfObject& page_object,
                                                 std::uint32_t page_index) {
  PageIndex pages(document);
  return extract_page_links(document, page_object, page_index, pages);
}

// Collects the links of every page, with each link's page set to its position in page_refs. One
// index, built from the list already read, serves all pages. A page that cannot be fetched, or an
// /Annots that cannot be read, fails the whole call.
Result<std::vector<PageLink>> extract_links(const Document& document) {
  auto refs = document.page_refs();
  if (!refs) return std::unexpected(std::move(refs.error()));
  PageIndex pages(*refs);
  std::vector<PageLink> links;
  for (std::size_t i = 0; i < refs->size(); ++i) {
    auto page = document.get_object((*refs)[i].num);
    if (!page) return std::unexpected(std::move(page.error()));
    auto page_links = extract_page_links(document, *page, static_cast<std::uint32_t>(i), pages);
    if (!page_links) return std::unexpected(std::move(page_links.error()));
    for (auto& l : *page_links) links.push_back(std::move(l));
  }
  return links;
}

}  // namespace quorvane_core
