// qv fonts FILE PAGE: the font map of one page as a JSON object, for debugging text decoding.

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "json.hpp"
#include "quorvane/document.hpp"
#include "quorvane/font.hpp"

namespace {

namespace qc = quorvane_core;
using qv::json_string;

// Returns the PDF name of the three known base encodings. Any other value gives nullptr, which
// run_fonts prints as JSON null.
const char* encoding_name(qc::BaseEncoding e) {
  switch (e) {
    case qc::BaseEncoding::WinAnsi:
      return "WinAnsiEncoding";
    case qc::BaseEncoding::MacRoman:
      return "MacRomanEncoding";
    case qc::BaseEncoding::Standard:
      return "StandardEncoding";
    default:
      return nullptr;
  }
}

// The page's /Resources, inherited from the page tree when the page has none.
qc::PdfObject page_resources(const qc::Document& doc, qc::ObjectId page_ref) {
  // Holds the object numbers of the parents already visited, so a Parent chain that loops back
  // ends the walk instead of cycling. The limit of 64 levels bounds the walk as well.
  std::unordered_set<std::uint32_t> seen;
  auto page = doc.get_object(page_ref.num);
  // A page that cannot be fetched becomes an empty object. It is not a dictionary, so the loop
  // never runs and the empty object is returned.
  qc::PdfObject node = page ? std::move(*page) : qc::PdfObject();
  for (int depth = 0; depth < 64 && node.as_dict(); ++depth) {
    if (const qc::PdfObject* res = node.get("Resources")) {
      // An indirect /Resources is fetched once. If the fetch fails, the result is an empty object
      // rather than an error.
      if (const qc::ObjectId* r = res->as_ref()) {
        auto fetched = doc.get_object(r->num);
        return fetched ? std::move(*fetched) : qc::PdfObject();
      }
      return *res;
    }
    const qc::PdfObject* parent = node.get("Parent");
    const qc::ObjectId* pr = parent ? parent->as_ref() : nullptr;
    // The walk stops when there is no Parent reference or when that parent was already seen.
    if (!pr || !seen.insert(pr->num).second) break;
    auto next = doc.get_object(pr->num);
    if (!next) break;
    node = std::move(*next);
  }
  return qc::PdfObject();
}

int run_fonts(const std::vector<std::string>& args) {
  auto picked = qv::open_page_args(args, "usage: qv fonts FILE PAGE", qv::PageSource::kTree);
  if (!picked) return picked.error();
  const qc::Document& d = *picked->doc;

  qc::PdfObject resources = page_resources(d, picked->pages[picked->index]);
  qc::FontMap fonts = qc::build_font_map(resources, d);
  std::vector<std::string> names;
  // Names are sorted so the output order is stable, whatever order the FontMap iterates in.
  for (const auto& [name, info] : fonts) names.push_back(name);
  std::sort(names.begin(), names.end());

  std::string out = "{";
  bool first = true;
  for (const auto& name : names) {
    const qc::FontInfo& f = *fonts.at(name);
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json_string(name) + ": {\"base_font\": " + json_string(f.base_font);
    out += ", \"type0\": " + std::string(f.is_type0 ? "true" : "false");
    out += ", \"type3\": " + std::string(f.is_type3 ? "true" : "false");
    out += ", \"flags\": " + std::to_string(f.flags) + ", \"style\": [";
    // Flag bits mapped to labels, for example flags 18 (16 + 2) gives ["italic", "bold"]. Other
    // bits still appear in the numeric flags but get no label.
    const std::pair<std::uint32_t, const char*> styles[] = {
        {2, "italic"}, {4, "serif"}, {8, "monospaced"}, {16, "bold"}};
    bool first_style = true;
    for (auto [bit, label] : styles) {
      if (!(f.flags & bit)) continue;
      out += first_style ? "" : ", ";
      out += json_string(label);
      first_style = false;
    }
    out += "], \"to_unicode\": " + std::string(f.to_unicode ? "true" : "false");
    out += ", \"widths\": " + std::to_string(f.widths.size());
    if (f.cid_info) out += ", \"cid_width_ranges\": " + std::to_string(f.cid_info->widths.size());
    const char* enc = encoding_name(f.base_encoding);
    out += ", \"encoding\": " + (enc ? json_string(enc) : std::string("null"));
    out += ", \"differences\": " + std::to_string(f.differences.size());
    // Where the text comes from, in the order decoding asks.
    out += ", \"decoding\": [";
    const std::vector<std::string> sources = qc::decoding_sources(f);
    for (std::size_t i = 0; i < sources.size(); ++i)
      out += (i ? ", " : "") + json_string(sources[i]);
    out += "]";
    // The cmap and vertical members appear only for Type0 fonts. An empty predefined CMap name is
    // written as null.
    if (f.is_type0) {
      const std::string_view cmap = qc::predefined_cmap_name(f);
      out += ", \"cmap\": " + (cmap.empty() ? std::string("null") : json_string(cmap));
      out += ", \"vertical\": " + std::string(f.vertical ? "true" : "false");
    }
    out += "}";
  }
  // A font map with no entries prints "{}" followed by a newline.
  out += first ? "}\n" : "\n}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(fonts, "fonts", "FILE PAGE",
           "print the font map of a page (PAGE counted from 0) as JSON", run_fonts);
