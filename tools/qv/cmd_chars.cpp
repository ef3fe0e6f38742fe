// qv chars FILE PAGE: the raw characters the content interpreter produces for one page, one per
// line, before any layout: box, size, character and rotated flag.

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "quorvane/content.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/font.hpp"
#include "quorvane/parser/strings.hpp"

namespace {

namespace qc = quorvane_core;

// The page's content bytes: one stream, or the streams of an array each followed by a line feed.
qc::Result<std::string> page_content(const qc::Document& doc, const qc::PdfObject& page) {
  const qc::PdfObject* contents = page.get("Contents");
  if (!contents) return std::string();
  auto fetch = [&](qc::ObjectId id) -> qc::Result<std::string> {
    auto obj = doc.get_object(id.num);
    if (!obj) return std::unexpected(obj.error());
    return qc::get_stream_data(*obj);
  };
  if (const qc::ObjectId* ref = contents->as_ref()) return fetch(*ref);
  std::string out;
  if (const qc::PdfArray* parts = contents->as_array()) {
    for (const qc::PdfObject& part : *parts) {
      const qc::ObjectId* ref = part.as_ref();
      if (!ref) continue;
      auto bytes = fetch(*ref);
      if (!bytes) return bytes;
      out += *bytes;
      out += '\n';
    }
  }
  return out;
}

// The character as a quoted UTF-8 string, with quotes, backslashes and control characters escaped
// so that every line splits the same way on white space.
std::string quoted(char32_t c) {
  if (c == '"' || c == '\\') return std::string("\"\\") + static_cast<char>(c) + "\"";
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"\\u%04X\"", static_cast<unsigned>(c));
    return buf;
  }
  std::string s = "\"";
  qc::append_utf8(s, c);
  return s + "\"";
}

int run_chars(const std::vector<std::string>& args) {
  auto picked = qv::open_page_args(args, "usage: qv chars FILE PAGE", qv::PageSource::kTree);
  if (!picked) return picked.error();
  const std::uint32_t page_index = picked->index;

  const qc::Document& d = *picked->doc;
  auto page = d.get_object(picked->pages[page_index].num);
  if (!page) return qv::fail(page.error().display());
  auto content = page_content(d, *page);
  if (!content) return qv::fail(content.error().display());

  // The page's own resources, as page extraction reads them.
  qc::PdfObject resources;
  if (const qc::PdfObject* res = page->get("Resources")) {
    if (const qc::ObjectId* ref = res->as_ref()) {
      if (auto fetched = d.get_object(ref->num)) resources = std::move(*fetched);
    } else {
      resources = *res;
    }
  }
  const qc::FontMap fonts = qc::build_font_map(resources, d);
  const qc::XObjectMap xobjects = qc::build_xobject_map(d, resources);
  const qc::ContentResult result = qc::scan_content_stream_full(*content, fonts, xobjects);

  std::printf("# page %" PRIu32 ": %zu characters, %zu images; type3 %" PRIu64
              ", undecoded %" PRIu64 ", inline images %" PRIu64 "\n",
              page_index, result.chars.size(), result.images.size(), result.type3_char_count,
              result.undecoded_byte_count, result.inline_image_count);
  std::printf("# x0 y0 x1 y1 size unicode char rotated\n");
  for (const qc::CharInfo& c : result.chars) {
    std::printf("%.2f %.2f %.2f %.2f %.2f U+%04X %s %d\n", c.x0, c.y0, c.x1, c.y1, c.size,
                static_cast<unsigned>(c.c), quoted(c.c).c_str(), c.rotated ? 1 : 0);
  }
  return 0;
}

}  // namespace

QV_COMMAND(chars, "chars", "FILE PAGE",
           "print the characters of a page (PAGE counted from 0), one per line: "
           "x0 y0 x1 y1 size unicode char rotated",
           run_chars);
