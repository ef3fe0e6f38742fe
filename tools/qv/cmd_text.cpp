// qv text FILE: every page's text as plain text: the spans of a line joined, a line feed after each
// line, an empty line after each block, and a form feed between pages.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "quorvane/extract.hpp"

namespace {

namespace qc = quorvane_core;

void append_page_text(std::string& out, const qc::PageResult& page) {
  for (const auto& block : page.blocks) {
    for (const auto& line : block.lines) {
      for (const auto& span : line.spans) out += span.text;
      out += '\n';
    }
    out += '\n';
  }
}

int run_text(const std::vector<std::string>& args) {
  if (auto ok = qv::expect_args(args, 1, "usage: qv text FILE"); !ok) return ok.error();
  qc::ExtractOptions options;
  options.password = qv::password();
  options.include_images = false;  // images add nothing to the text
  auto result = qc::extract(args[0], options);
  if (!result) return qv::fail(result.error().display());
  std::string out;
  for (std::size_t i = 0; i < result->pages.size(); ++i) {
    if (i) out += '\f';
    append_page_text(out, result->pages[i]);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(text, "text", "FILE", "every page's text, pages separated by form feeds", run_text);
