// qv layout FILE PAGE: one page's text layout as JSON, the way page extraction produces it: blocks
// in reading order, their lines and spans with boxes, plus the page rectangle and layout counters.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "json.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/layout.hpp"

namespace {

namespace qc = quorvane_core;

// A JSON number in its shortest exact form; null for NaN and infinities, which JSON cannot carry.
void put_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

void put_box(std::string& out, const qc::Rect& box) {
  out += '[';
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i) out += ", ";
    put_number(out, box[i]);
  }
  out += ']';
}

void put_span(std::string& out, const qc::TextSpan& span) {
  out += "{\"text\": ";
  out += qv::json_string(span.text);
  out += ", \"bbox\": ";
  put_box(out, span.bbox);
  out += ", \"font\": ";
  out += qv::json_string(span.font);
  out += ", \"size\": ";
  put_number(out, span.size);
  out += ", \"color\": " + std::to_string(span.color);
  out += ", \"flags\": " + std::to_string(span.flags);
  out += ", \"chars\": " + std::to_string(span.chars.size());
  out += '}';
}

std::string page_json(std::uint32_t index, const qc::PageResult& page) {
  std::string out = "{\n  \"page\": " + std::to_string(index) + ",\n  \"rect\": ";
  put_box(out, page.rect);
  out += ",\n  \"rotated_char_count\": " + std::to_string(page.rotated_char_count);
  out += ",\n  \"out_of_page_block_count\": " + std::to_string(page.out_of_page_block_count);
  out += ",\n  \"blocks\": [";
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    const qc::TextBlock& block = page.blocks[b];
    out += b ? ",\n    {\"bbox\": " : "\n    {\"bbox\": ";
    put_box(out, block.bbox);
    out += ", \"lines\": [";
    for (std::size_t l = 0; l < block.lines.size(); ++l) {
      const qc::TextLine& line = block.lines[l];
      out += l ? ",\n      {\"bbox\": " : "\n      {\"bbox\": ";
      put_box(out, line.bbox);
      out += ", \"spans\": [";
      for (std::size_t s = 0; s < line.spans.size(); ++s) {
        out += "\n        ";
        put_span(out, line.spans[s]);
        if (s + 1 < line.spans.size()) out += ',';
      }
      out += "]}";
    }
    out += "]}";
  }
  out += page.blocks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

int run_layout(const std::vector<std::string>& args) {
  if (args.size() != 2) return qv::fail("usage: qv layout FILE PAGE");
  std::uint32_t page_index = 0;
  const std::string& p = args[1];
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), page_index);
  if (ec != std::errc() || end != p.data() + p.size())
    return qv::fail("PAGE must be a page index counted from 0");
  auto doc = qc::Document::open(args[0]);
  if (!doc) return qv::fail(doc.error().display());
  const qc::Document& d = **doc;

  // The pages as document extraction lists them: the page tree, or the recovered page objects.
  std::vector<qc::ObjectId> pages;
  if (auto refs = d.page_refs(); refs && !refs->empty()) {
    pages = std::move(*refs);
  } else {
    pages = d.recover_page_refs();
  }
  if (page_index >= pages.size())
    return qv::fail("page " + p + " out of range (the document has " +
                    std::to_string(pages.size()) + " pages)");

  qc::ExtractOptions options;
  options.include_images = false;  // layout only
  options.include_rotated = true;
  auto page = qc::extract_single_page(d, pages[page_index], options, page_index);
  if (!page) return qv::fail(page.error().display());
  const std::string out = page_json(page_index, *page);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(layout, "layout", "FILE PAGE",
           "print a page's blocks, lines and spans in reading order as JSON (PAGE counted from 0)",
           run_layout);
