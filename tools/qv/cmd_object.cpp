// qv object FILE NUM: one object, decrypted, in PDF syntax; a stream shows its dictionary and the
// length of its stored data.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "pdf_syntax.hpp"
#include "quorvane/document.hpp"

namespace {

namespace qc = quorvane_core;

int run_object(const std::vector<std::string>& args) {
  auto picked = qv::open_object_args(args, "usage: qv object FILE NUM");
  if (!picked) return picked.error();
  std::string out;
  qv::append_pdf_syntax(out, picked->object);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(object, "object", "FILE NUM", "object NUM, decrypted, in PDF syntax", run_object);
