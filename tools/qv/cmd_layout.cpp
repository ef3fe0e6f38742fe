// qv layout FILE PAGE: one page's text layout as JSON, the way page extraction produces it: blocks
// in reading order, their lines and spans with boxes, plus the page rectangle and layout counters.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "json.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/layout.hpp"

namespace {

namespace qc = quorvane_core;

using qv::append_json_number;
using qv::append_json_numbers;

// Unlike the spans of qv extract, each span here also reports how many characters it holds, but
// not the characters themselves.
void put_span(std::string& out, const qc::TextSpan& span) {
  out += "{\"text\": ";
  out += qv::json_string(span.text);
  out += ", \"bbox\": ";
  append_json_numbers(out, span.bbox);
  out += ", \"font\": ";
  out += qv::json_string(span.font);
  out += ", \"size\": ";
  append_json_number(out, span.size);
  out += ", \"color\": " + std::to_string(span.color);
  out += ", \"flags\": " + std::to_string(span.flags);
  out += ", \"chars\": " + std::to_string(span.chars.size());
  out += '}';
}

// Writes only two of the page's counters, rotated and out-of-page characters. Images and links are
// left out.
std::string page_json(std::uint32_t index, const qc::PageResult& page) {
  std::string out = "{\n  \"page\": " + std::to_string(index) + ",\n  \"rect\": ";
  append_json_numbers(out, page.rect);
  out += ",\n  \"rotated_char_count\": " + std::to_string(page.rotated_char_count);
  out += ",\n  \"out_of_page_char_count\": " + std::to_string(page.out_of_page_char_count);
  out += ",\n  \"blocks\": [";
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    const qc::TextBlock& block = page.blocks[b];
    out += b ? ",\n    {\"bbox\": " : "\n    {\"bbox\": ";
    append_json_numbers(out, block.bbox);
    out += ", \"lines\": [";
    for (std::size_t l = 0; l < block.lines.size(); ++l) {
      const qc::TextLine& line = block.lines[l];
      out += l ? ",\n      {\"bbox\": " : "\n      {\"bbox\": ";
      append_json_numbers(out, line.bbox);
      out += ", \"spans\": [";
      for (std::size_t s = 0; s < line.spans.size(); ++s) {
        out += "\n        ";
        put_span(out, line.spans[s]);
        // A comma follows every span except the last, so each span sits on its own indented line.
        if (s + 1 < line.spans.size()) out += ',';
      }
      out += "]}";
    }
    out += "]}";
  }
  // With no blocks the array closes right after "[", giving "[]"; otherwise the closing bracket
  // goes on its own line.
  out += page.blocks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

int run_layout(const std::vector<std::string>& args) {
  // The pages as document extraction lists them: the page tree, or the recovered page objects.
  auto picked =
      qv::open_page_args(args, "usage: qv layout FILE PAGE", qv::PageSource::kRecovered);
  if (!picked) return picked.error();
  const qc::Document& d = *picked->doc;
  const std::uint32_t page_index = picked->index;

  qc::ExtractOptions options;
  options.include_images = false;  // layout only
  // Rotated characters are kept, so the printed layout includes them.
  options.include_rotated = true;
  // The page index is passed along with the page reference, so the extraction knows which page of
  // the document it is working on.
  auto page = qc::extract_single_page(d, picked->pages[page_index], options, page_index);
  if (!page) return qv::fail(page.error().display());
  const std::string out = page_json(page_index, *page);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(layout, "layout", "FILE PAGE",
           "print a page's blocks, lines and spans in reading order as JSON (PAGE counted from 0)",
           run_layout);
