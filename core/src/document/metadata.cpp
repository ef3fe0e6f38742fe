// Document-level facts read beside the pages: the Info metadata and the linearization flag.

#include <limits>

#include "quorvane/document.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// A text entry of the Info dictionary; absent unless it is a non-empty string.
std::optional<std::string> info_text(const PdfObject& info, std::string_view key) {
  const PdfObject* value = info.get(key);
  if (!value) return std::nullopt;
  std::string bytes;
  if (const PdfString* s = value->as_string()) {
    bytes = unescape_literal_string(s->bytes);
  } else if (const PdfHexString* h = value->as_hex_string()) {
    auto decoded = hex_decode(h->bytes);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  } else {
    return std::nullopt;
  }
  std::string text = decode_pdf_string(bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

DocumentMetadata Document::metadata() const {
  DocumentMetadata meta;
  // Without an Info reference in the trailer every field stays empty.
  if (!xref_.info) return meta;
  auto info = get_object(xref_.info->num);
  // An Info object that fails to load, or is not a dictionary, also yields empty metadata rather
  // than an error.
  if (!info || !info->as_dict()) return meta;
  meta.title = info_text(*info, "Title");
  meta.author = info_text(*info, "Author");
  meta.subject = info_text(*info, "Subject");
  meta.keywords = info_text(*info, "Keywords");
  meta.creator = info_text(*info, "Creator");
  meta.producer = info_text(*info, "Producer");
  meta.creation_date = info_text(*info, "CreationDate");
  meta.mod_date = info_text(*info, "ModDate");
  return meta;
}

bool Document::is_linearized() const {
  std::optional<std::uint32_t> first;
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  // Picks the in-use object stored earliest in the file; compressed and free entries are skipped.
  // For example, object 7 at offset 15 beats object 1 at offset 900.
  for (const auto& [num, entry] : xref_.entries) {
    const auto* e = std::get_if<XrefInUse>(&entry);
    if (!e) continue;
    // Testing `first` lets the first in-use entry count even if its offset equals the starting
    // maximum.
    if (!first || e->offset < lowest) {
      first = num;
      lowest = e->offset;
    }
  }
  if (!first) return false;
  auto object = get_object(*first);
  if (!object) return false;
  const PdfObject* flag = object->get("Linearized");
  const std::int64_t* n = flag ? flag->as_int() : nullptr;
  // Only an integer 1 counts; a missing entry, a real number or any other value reads as not
  // linearized.
  return n && *n == 1;
}

}  // namespace quorvane_core
