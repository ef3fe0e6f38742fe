// qv stream FILE NUM: the data of stream NUM, decrypted and decoded through its filters, written to
// standard output as raw bytes.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "object_arg.hpp"
#include "quorvane/document.hpp"
#include "quorvane/parser/filters.hpp"

namespace {

namespace qc = quorvane_core;

int run_stream(const std::vector<std::string>& args) {
  if (args.size() != 2) return qv::fail("usage: qv stream FILE NUM");
  auto num = qv::parse_object_number(args[1]);
  if (!num) return qv::fail("NUM must be an object number (0 to 4294967295)");
  auto doc = qc::Document::open(args[0]);
  if (!doc) return qv::fail(doc.error().display());
  auto object = (*doc)->get_object(*num);
  if (!object) return qv::fail(object.error().display());
  const qc::PdfStream* stream = object->as_stream();
  if (!stream) return qv::fail("object " + args[1] + " is not a stream");

  std::string decoded;
  std::string_view data = stream->data;
  if (const qc::PdfObject* filter = object->get("Filter")) {
    qc::PdfObject resolved = *filter;
    if (const qc::ObjectId* ref = filter->as_ref()) {  // an indirect filter name or array
      auto fetched = (*doc)->get_object(ref->num);
      if (!fetched) return qv::fail(fetched.error().display());
      resolved = std::move(*fetched);
    }
    auto out = qc::decompress_stream(data, resolved);
    if (!out) return qv::fail(out.error().display());
    decoded = std::move(*out);
    data = decoded;
  }
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size())
    return qv::fail("cannot write to standard output");
  return 0;
}

}  // namespace

QV_COMMAND(stream, "stream", "FILE NUM",
           "data of stream NUM, decrypted and decoded, to standard output", run_stream);
