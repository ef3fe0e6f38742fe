// qv extract FILE [--no-images] [--rotated] [--sequential]: the whole extraction result as one JSON
// object: pages with rectangle, scanned flag, diagnostics, blocks, images (the byte length of their
// data in place of the bytes) and links, then metadata, version, encryption and linearization.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "json.hpp"
#include "quorvane/extract.hpp"

namespace {

namespace qc = quorvane_core;

using qv::append_json_number;
using qv::append_json_numbers;

// Writes the value with std::to_string when it is set and JSON null when it is empty; the link
// fields `to` and `remote_page` use it.
template <class T>
void put_optional_uint(std::string& out, const std::optional<T>& v) {
  out += v ? std::to_string(*v) : "null";
}

// Maps kind values 0 to 4 onto the five names in table order, so kind 3 gives "launch". Any value
// of 5 or more gives "unknown" instead of indexing past the table.
const char* link_kind(std::uint8_t kind) {
  static const char* const kNames[] = {"uri", "goto", "named", "launch", "gotor"};
  return kind < 5 ? kNames[kind] : "unknown";
}

// Spans are separated by ", " and written on one line. Text and font go through json_string so
// that they are escaped, while color and flags are written as plain integers.
void put_spans(std::string& out, const std::vector<qc::TextSpan>& spans) {
  out += '[';
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const qc::TextSpan& s = spans[i];
    if (i) out += ", ";
    out += "{\"bbox\": ";
    append_json_numbers(out, s.bbox);
    out += ", \"text\": " + qv::json_string(s.text);
    out += ", \"font\": " + qv::json_string(s.font);
    out += ", \"size\": ";
    append_json_number(out, s.size);
    out += ", \"color\": " + std::to_string(s.color);
    out += ", \"flags\": " + std::to_string(s.flags) + "}";
  }
  out += ']';
}

// Nests blocks, then lines, then spans. The separators carry a newline and indentation, so each
// block and each line after the first starts its own output line. An empty list gives "[]".
void put_blocks(std::string& out, const std::vector<qc::TextBlock>& blocks) {
  out += '[';
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b) out += ",\n      ";
    out += "{\"bbox\": ";
    append_json_numbers(out, blocks[b].bbox);
    out += ", \"lines\": [";
    const auto& lines = blocks[b].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      if (l) out += ",\n        ";
      out += "{\"bbox\": ";
      append_json_numbers(out, lines[l].bbox);
      out += ", \"spans\": ";
      put_spans(out, lines[l].spans);
      out += '}';
    }
    out += "]}";
  }
  out += ']';
}

void put_images(std::string& out, const std::vector<qc::ExtractedImage>& images) {
  out += '[';
  for (std::size_t i = 0; i < images.size(); ++i) {
    const qc::ExtractedImage& im = images[i];
    if (i) out += ",\n      ";
    out += "{\"bbox\": ";
    append_json_numbers(out, im.bbox);
    out += ", \"width\": " + std::to_string(im.width);
    out += ", \"height\": " + std::to_string(im.height);
    out += ", \"bpc\": " + std::to_string(im.bpc);
    out += ", \"colorspace\": " + qv::json_string(im.colorspace);
    out += ", \"xref\": " + std::to_string(im.xref);
    out += ", \"ext\": " + qv::json_string(im.ext);
    // Only the size of the image data is written, never its bytes, so the JSON stays small however
    // large the images are.
    out += ", \"image_bytes\": " + std::to_string(im.image.size()) + "}";
  }
  out += ']';
}

// Every link object carries every field, whatever its kind. Unset optionals become null, and the
// string fields are written as they are.
void put_links(std::string& out, const std::vector<qc::PageLink>& links) {
  out += '[';
  for (std::size_t i = 0; i < links.size(); ++i) {
    const qc::PageLink& l = links[i];
    if (i) out += ",\n      ";
    out += "{\"kind\": \"";
    out += link_kind(l.kind);
    out += "\", \"rect\": ";
    append_json_numbers(out, l.rect);
    out += ", \"page\": " + std::to_string(l.page);
    out += ", \"uri\": " + qv::json_string(l.uri);
    out += ", \"to\": ";
    put_optional_uint(out, l.to);
    out += ", \"to_point\": ";
    // The target point becomes a two-element array [first, second], or null when the link has
    // none.
    if (l.to_point) {
      out += '[';
      append_json_number(out, l.to_point->first);
      out += ", ";
      append_json_number(out, l.to_point->second);
      out += ']';
    } else {
      out += "null";
    }
    out += ", \"name\": " + qv::json_string(l.name);
    out += ", \"file\": " + qv::json_string(l.file);
    out += ", \"remote_page\": ";
    put_optional_uint(out, l.remote_page);
    out += '}';
  }
  out += ']';
}

// A page's members are written in a fixed order: rect, is_scanned, the seven diagnostic counters
// grouped in one object, then blocks, images and links.
void put_page(std::string& out, const qc::PageResult& p) {
  out += "{\"rect\": ";
  append_json_numbers(out, p.rect);
  out += ", \"is_scanned\": ";
  out += p.is_scanned ? "true" : "false";
  out +=
      ",\n     \"diagnostics\": {\"rotated_char_count\": " + std::to_string(p.rotated_char_count) +
      ", \"type3_char_count\": " + std::to_string(p.type3_char_count) +
      ", \"undecoded_byte_count\": " + std::to_string(p.undecoded_byte_count) +
      ", \"out_of_page_char_count\": " + std::to_string(p.out_of_page_char_count) +
      ", \"inline_image_count\": " + std::to_string(p.inline_image_count) +
      ", \"overprinted_char_count\": " + std::to_string(p.overprinted_char_count) +
      ", \"hidden_char_count\": " + std::to_string(p.hidden_char_count) + "}";
  out += ",\n     \"blocks\": ";
  put_blocks(out, p.blocks);
  out += ",\n     \"images\": ";
  put_images(out, p.images);
  out += ",\n     \"links\": ";
  put_links(out, p.links);
  out += '}';
}

// Flags may come in any order and may repeat. The first argument not starting with "--" is taken
// as the path. A second path or an unknown flag fails with the usage line.
int run_extract(const std::vector<std::string>& args) {
  qc::ExtractOptions options;
  options.password = qv::password();
  std::string path;
  for (const auto& a : args) {
    if (a == "--no-images")
      options.include_images = false;
    else if (a == "--rotated")
      options.include_rotated = true;
    else if (a == "--sequential")
      options.page_parallel = false;
    else if (path.empty() && !a.starts_with("--"))
      path = a;
    else
      return qv::fail("usage: qv extract FILE [--no-images] [--rotated] [--sequential]");
  }
  // Covers a command line made only of flags, or one with no arguments at all.
  if (path.empty())
    return qv::fail("usage: qv extract FILE [--no-images] [--rotated] [--sequential]");
  // Unlike the other commands, this one hands the path and options straight to extract, which
  // opens the file itself; the password reaches it through options.
  auto result = qc::extract(path, options);
  if (!result) return qv::fail(result.error().display());

  // Each page object goes on its own line, indented four spaces, with ",\n" before every page
  // except the first.
  std::string out = "{\"pages\": [\n";
  for (std::size_t i = 0; i < result->pages.size(); ++i) {
    if (i) out += ",\n";
    out += "    ";
    put_page(out, result->pages[i]);
  }
  out += "\n  ],\n  \"metadata\": {";
  qv::append_metadata_members(out, result->metadata);
  out += "},\n  \"version\": " + qv::json_optional(result->version);
  out += ", \"encrypted\": ";
  out += result->encrypted ? "true" : "false";
  out += ", \"linearized\": ";
  out += result->linearized ? "true" : "false";
  out += "}\n";
  // The whole buffer is written in one call with its explicit length.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(extract, "extract", "FILE [--no-images] [--rotated] [--sequential]",
           "the whole extraction result as JSON (image data as byte counts)", run_extract);
