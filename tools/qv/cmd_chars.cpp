// qv chars FILE PAGE: the raw characters the content interpreter produces for one page, one per
// line, before any layout: box, effective size, character, rotated flag, font, fill colour and
// text render mode.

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
  auto interpreted = qc::page_characters(d, picked->pages[page_index]);
  if (!interpreted) return qv::fail(interpreted.error().display());
  const qc::ContentResult& result = *interpreted;

  std::printf("# page %" PRIu32 ": %zu characters, %zu images; type3 %" PRIu64
              ", undecoded %" PRIu64 ", inline images %" PRIu64 "\n",
              page_index, result.chars.size(), result.images.size(), result.type3_char_count,
              result.undecoded_byte_count, result.inline_image_count);
  for (std::size_t i = 0; i < result.fonts.size(); ++i) {
    const qc::UsedFont& f = result.fonts[i];
    std::printf("# font %zu: %s (%s)\n", i, f.resource_name.c_str(),
                f.info ? f.info->base_font.c_str() : "not in the resources");
  }
  std::printf("# x0 y0 x1 y1 size unicode char rotated font color mode\n");
  for (const qc::CharInfo& c : result.chars) {
    std::printf("%.2f %.2f %.2f %.2f %.2f U+%04X %s %d %u #%06X %u\n", c.x0, c.y0, c.x1, c.y1,
                c.size, static_cast<unsigned>(c.c), quoted(c.c).c_str(), c.rotated ? 1 : 0,
                static_cast<unsigned>(c.font), static_cast<unsigned>(c.color),
                static_cast<unsigned>(c.render_mode));
  }
  return 0;
}

}  // namespace

QV_COMMAND(chars, "chars", "FILE PAGE",
           "print the characters of a page (PAGE counted from 0), one per line: "
           "x0 y0 x1 y1 size unicode char rotated font color mode",
           run_chars);
