// qv info FILE: pages, page count, encryption and linearization flags and the Info metadata of a
// document, as one JSON object.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "json.hpp"
#include "quorvane/document.hpp"

namespace {

namespace qc = quorvane_core;

// The pages come from document_pages, which falls back to the recovered page objects. page_count
// is asked of the document separately and is null when unavailable, so the two may disagree on a
// broken file.
int run_info(const std::vector<std::string>& args) {
  if (auto ok = qv::expect_args(args, 1, "usage: qv info FILE"); !ok) return ok.error();
  auto doc = qv::open_document(args[0]);
  if (!doc) return doc.error();
  const qc::Document& d = **doc;

  const std::vector<qc::ObjectId> pages = qv::document_pages(d);
  std::string out = "{\"pages\": [";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ", ";
    out += "[" + std::to_string(pages[i].num) + ", " + std::to_string(pages[i].gen) + "]";
  }
  out += "], \"page_count\": ";
  auto count = d.page_count();
  out += count ? std::to_string(*count) : "null";
  out += ", \"encrypted\": ";
  // The file is reported as encrypted exactly when the document holds a decryptor.
  out += d.decryptor() ? "true" : "false";
  out += ", \"linearized\": ";
  out += d.is_linearized() ? "true" : "false";

  out += ", \"metadata\": {";
  qv::append_metadata_members(out, d.metadata());
  out += "}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(info, "info", "FILE",
           "pages, page count, encryption, linearization and Info metadata as JSON", run_info);
