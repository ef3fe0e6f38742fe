// Fuzz target: the input as a page's content stream, interpreted with a fixed set of resources
// (a simple font, a composite font with a ToUnicode CMap, a Type3 font, a form and an image).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/content.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/font.hpp"

namespace {

namespace qc = quorvane_core;

// Objects without a cross-reference table: the document opens through the recovery scan.
constexpr std::string_view kResources = R"(%PDF-1.7
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R >> endobj
4 0 obj << /Font << /F1 5 0 R /F2 6 0 R /F3 9 0 R >> /XObject << /Fm 10 0 R /Im 11 0 R >> >> endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B /C] >> >> endobj
6 0 obj << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [7 0 R] /ToUnicode 8 0 R >> endobj
7 0 obj << /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W [1 [500 600] 10 20 700] /DW 1000 >> endobj
8 0 obj << /Length 180 >> stream
1 begincodespacerange <0000> <FFFF> endcodespacerange
2 beginbfchar <0001> <0041> <0002> <D83DDE00> endbfchar
1 beginbfrange <0010> <0020> <0061> endbfrange
endstream endobj
9 0 obj << /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [500] >> endobj
10 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources 4 0 R /Length 22 >> stream
BT /F1 9 Tf (f) Tj ET
endstream endobj
11 0 obj << /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 1 >> stream
x
endstream endobj
)";

// Keeps the document that owns the font and XObject objects alive for as long as the maps built
// from it are in use.
struct Resources {
  std::unique_ptr<qc::Document> document;
  qc::FontMap fonts;
  qc::XObjectMap xobjects;
};

// Built once, on the first call, through a function-local static whose initializer runs once even
// with concurrent callers. It is never deleted, so the maps stay valid for every later input. If
// the document fails to open, the returned Resources has empty maps, and content is then scanned
// with no fonts or XObjects.
const Resources& resources() {
  static const Resources* r = [] {
    auto* out = new Resources();
    auto document = qc::Document::from_mmap(qc::MappedFile::from_bytes(std::string(kResources)));
    if (!document) return out;
    out->document = std::move(*document);
    // Object 4 in kResources is the shared resources dictionary that holds the /Font and /XObject
    // entries.
    if (auto dict = out->document->get_object(4)) {
      out->fonts = qc::build_font_map(*dict, *out->document);
      out->xobjects = qc::build_xobject_map(*out->document, *dict);
    }
    return out;
  }();
  return *r;
}

}  // namespace

// Each input is scanned against the same prebuilt maps, so only the content bytes vary between
// runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Resources& r = resources();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qc::scan_content_stream_full(bytes, r.fonts, r.xobjects);
  return 0;
}
