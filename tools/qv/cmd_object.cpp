// qv object FILE NUM: one object, decrypted, in PDF syntax; a stream shows its dictionary and the
// length of its stored data.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "object_arg.hpp"
#include "pdf_syntax.hpp"
#include "quorvane/document.hpp"

namespace {

namespace qc = quorvane_core;

int run_object(const std::vector<std::string>& args) {
  if (args.size() != 2) return qv::fail("usage: qv object FILE NUM");
  auto num = qv::parse_object_number(args[1]);
  if (!num) return qv::fail("NUM must be an object number (0 to 4294967295)");
  auto doc = qc::Document::open(args[0]);
  if (!doc) return qv::fail(doc.error().display());
  auto object = (*doc)->get_object(*num);
  if (!object) return qv::fail(object.error().display());
  std::string out;
  qv::append_pdf_syntax(out, *object);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

QV_COMMAND(object, "object", "FILE NUM", "object NUM, decrypted, in PDF syntax", run_object);
