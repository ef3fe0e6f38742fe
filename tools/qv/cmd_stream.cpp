// qv stream FILE NUM: the data of stream NUM, decrypted and decoded through its filters, written to
// standard output as raw bytes.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "document_args.hpp"
#include "quorvane/document.hpp"
#include "quorvane/parser/filters.hpp"

namespace {

namespace qc = quorvane_core;

int run_stream(const std::vector<std::string>& args) {
  auto picked = qv::open_object_args(args, "usage: qv stream FILE NUM");
  if (!picked) return picked.error();
  const qc::PdfObject& object = picked->object;
  const qc::PdfStream* stream = object.as_stream();
  if (!stream) return qv::fail("object " + args[1] + " is not a stream");

  std::string decoded;
  std::string_view data = stream->data;
  if (const qc::PdfObject* filter = object.get("Filter")) {
    qc::PdfObject resolved = *filter;
    if (const qc::ObjectId* ref = filter->as_ref()) {  // an indirect filter name or array
      auto fetched = picked->doc->get_object(ref->num);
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
