// qv info FILE: pages, page count, encryption and linearization flags and the Info metadata of a
// document, as one JSON object.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "json.hpp"
#include "quorvane/document.hpp"

namespace {

namespace qc = quorvane_core;

int run_info(const std::vector<std::string>& args) {
  if (args.size() != 1) return qv::fail("usage: qv info FILE");
  auto doc = qc::Document::open(args[0]);
  if (!doc) return qv::fail(doc.error().display());
  const qc::Document& d = **doc;

  auto refs = d.page_refs();
  const std::vector<qc::ObjectId> pages =
      refs && !refs->empty() ? std::move(*refs) : d.recover_page_refs();
  std::string out = "{\"pages\": [";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ", ";
    out += "[" + std::to_string(pages[i].num) + ", " + std::to_string(pages[i].gen) + "]";
  }
  out += "], \"page_count\": ";
  auto count = d.page_count();
  out += count ? std::to_string(*count) : "null";
  out += ", \"encrypted\": ";
  out += d.decryptor() ? "true" : "false";
  out += ", \"linearized\": ";
  out += d.is_linearized() ? "true" : "false";

  const qc::DocumentMetadata m = d.metadata();
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"title", &m.title},
      {"author", &m.author},
      {"subject", &m.subject},
      {"keywords", &m.keywords},
      {"creator", &m.creator},
      {"producer", &m.producer},
      {"creation_date", &m.creation_date},
      {"mod_date", &m.mod_date},
  };
  out += ", \"metadata\": {";
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += qv::json_string(name) + ": " + qv::json_optional(*value);
  }
  out += "}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(info, "info", "FILE",
           "pages, page count, encryption, linearization and Info metadata as JSON", run_info);
