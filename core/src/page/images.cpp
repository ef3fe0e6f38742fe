// Image placements resolved to their image XObjects: stored or inflated bytes and properties.

#include "quorvane/image.hpp"

#include <algorithm>
#include <memory>

#include "quorvane/document.hpp"
#include "quorvane/links.hpp"
#include "quorvane/parser/filters.hpp"

namespace quorvane_core {

std::vector<std::string> extract_filter(const PdfObject& object) {
  std::vector<std::string> filters;
  const PdfObject* f = object.get("Filter");
  if (!f) return filters;
  if (auto* n = f->as_name()) {
    filters.push_back(utf8_lossy_text(n->bytes));
  } else if (auto* arr = f->as_array()) {
    for (const auto& e : *arr)
      if (auto* n = e.as_name()) filters.push_back(utf8_lossy_text(n->bytes));
  }
  return filters;
}

std::string filter_to_ext(const std::vector<std::string>& filters) {
  for (const auto& f : filters) {
    if (f == "DCTDecode") return "jpeg";
    if (f == "JPXDecode") return "jpx";
    if (f == "LZWDecode" || f == "FlateDecode" || f == "CCITTFaxDecode") return "png";
  }
  return "png";
}

std::string extract_colorspace(const PdfObject& object) {
  const PdfObject* cs = object.get("ColorSpace");
  if (!cs) return "DeviceRGB";
  if (auto* n = cs->as_name()) return utf8_lossy_text(n->bytes);
  if (auto* arr = cs->as_array()) {
    if (!arr->empty())
      if (auto* n = (*arr)[0].as_name()) return utf8_lossy_text(n->bytes);
    return "Unknown";
  }
  return "DeviceRGB";
}

std::string extract_image_data(const PdfObject& object, const std::vector<std::string>& filters,
                               const Limits& limits, bool* truncated, bool* failed) {
  const PdfStream* stream = object.as_stream();
  if (!stream) return {};
  auto has = [&](std::string_view name) {
    return std::find(filters.begin(), filters.end(), name) != filters.end();
  };
  if (has("DCTDecode") || has("JPXDecode")) return std::string(stream->data);
  if (has("FlateDecode")) {
    auto inflated =
        decompress_flate(stream->data, stream_cap(limits, stream->data.size()), truncated);
    if (inflated) return std::move(*inflated);
    if (failed) *failed = true;
  }
  return std::string(stream->data);
}

namespace {

// What one image XObject yields, whatever its placement. Kept in the document's derived-record
// cache once an image has been placed a second time, so a logo on every page is inflated at most
// twice per document while images placed once are not held twice.
struct ImageRecord {
  bool seen_only = false;  // placed once so far; the data is not kept
  std::string image;
  std::string ext;
  std::string colorspace;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bpc = 8;
};

const std::shared_ptr<const ImageRecord>& seen_marker() {
  static const auto marker = [] {
    auto r = std::make_shared<ImageRecord>();
    r->seen_only = true;
    return std::shared_ptr<const ImageRecord>(std::move(r));
  }();
  return marker;
}

// Builds the record of an image XObject; absent when the object is not an image. Decoding
// problems are reported when `report` is set (an image's first placement; the second one, which
// decodes it again to keep it, stays quiet).
std::optional<ImageRecord> make_record(const PdfObject& object, std::uint32_t num,
                                       const Document& document, bool report) {
  const PdfObject* subtype = object.get("Subtype");
  if (!subtype || !subtype->is_name("Image")) return std::nullopt;
  ImageRecord rec;
  if (const PdfObject* w = object.get("Width"))
    if (auto* i = w->as_int()) rec.width = static_cast<std::uint32_t>(*i);
  if (const PdfObject* h = object.get("Height"))
    if (auto* i = h->as_int()) rec.height = static_cast<std::uint32_t>(*i);
  if (const PdfObject* b = object.get("BitsPerComponent"))
    if (auto* i = b->as_int()) rec.bpc = static_cast<std::uint8_t>(*i);
  rec.colorspace = describe_colorspace(object, document);
  auto filters = extract_filter(object);
  rec.ext = filter_to_ext(filters);
  auto undecodable = [&](std::string_view filter) {
    if (!report) return;
    document.diagnostics().warn(ErrorKind::Syntax,
                                "image " + std::to_string(num) + ": " + std::string(filter) +
                                    " data could not be decoded; its stored bytes are given",
                                num);
  };
  auto stored = [&] {
    bool truncated = false, failed = false;
    std::string data =
        extract_image_data(object, filters, document.limits(), &truncated, &failed);
    if (truncated && report)
      document.diagnostics().warn(ErrorKind::Limit,
                                  "image " + std::to_string(num) + ": decoded data cut at " +
                                      std::to_string(data.size()) + " bytes",
                                  num);
    if (failed) undecodable("FlateDecode");
    return data;
  };
  if (!filters.empty() && (filters.back() == "DCTDecode" || filters.back() == "JPXDecode")) {
    // A JPEG or JPEG 2000 file wrapped in other filters ([/FlateDecode /DCTDecode]): the file
    // itself, with the outer filters undone.
    rec.ext = filters.back() == "DCTDecode" ? "jpeg" : "jpx";
    rec.image = std::string(object.as_stream() ? object.as_stream()->data : std::string_view());
    for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
      auto decoded = apply_single_filter(rec.image, filters[i]);
      if (!decoded) {
        undecodable(filters[i]);
        rec.ext = "raw";  // the stored bytes, as no JPEG could be recovered
        rec.image = std::string(object.as_stream()->data);
        break;
      }
      rec.image = std::move(*decoded);
    }
  } else if (rec.ext != "png") {
    rec.image = stored();  // a JPEG or JPEG 2000 file as stored
  } else if (auto png = image_to_png(object, document)) {
    rec.image = std::move(*png);
  } else {
    // Not expressible as PNG (a CCITT or JBIG2 stream, a Separation, DeviceN or Lab image):
    // "raw", the stored bytes or the inflated samples, rather than a PNG label on other data.
    rec.ext = "raw";
    rec.image = stored();
  }
  return rec;
}

// A reference's object number from an XObject dictionary entry.
const ObjectId* ref_in(const PdfObject* xobjects, std::string_view name) {
  if (!xobjects) return nullptr;
  const PdfObject* v = xobjects->get(name);
  return v ? v->as_ref() : nullptr;
}

// Searches the XObject dictionaries of the forms listed on the page (one level deep).
std::optional<std::uint32_t> find_in_forms(const PdfDict& page_xobjects, std::string_view name,
                                           const Document& document) {
  for (const auto& [key, value] : page_xobjects) {
    const ObjectId* r = value.as_ref();
    if (!r) continue;
    auto form = document.get_object(r->num);
    if (!form) continue;
    const PdfObject* subtype = form->get("Subtype");
    if (!subtype || !subtype->is_name("Form")) continue;
    const PdfObject* res = form->get("Resources");
    if (!res || !res->as_dict()) continue;
    const PdfObject* xo = res->get("XObject");
    if (!xo || xo->kind() != PdfObject::Kind::Dict) continue;
    if (const ObjectId* found = ref_in(xo, name)) return found->num;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ExtractedImage> resolve_images(const std::vector<ImageRef>& image_refs,
                                           const PdfObject& resources, const Document& document) {
  std::vector<ExtractedImage> out;
  if (!resources.as_dict()) return out;
  const PdfObject* xobjects = resources.get("XObject");
  if (!xobjects || xobjects->kind() != PdfObject::Kind::Dict) return out;
  const PdfDict& page_xobjects = *xobjects->as_dict();
  if (page_xobjects.empty()) return out;

  for (const ImageRef& placement : image_refs) {
    std::optional<std::uint32_t> num;
    if (const ObjectId* r = ref_in(xobjects, placement.name))
      num = r->num;
    else
      num = find_in_forms(page_xobjects, placement.name, document);
    if (!num) continue;

    std::shared_ptr<const ImageRecord> cached =
        std::static_pointer_cast<const ImageRecord>(document.find_derived(kDerivedImage, *num));
    std::optional<ImageRecord> fresh;
    const ImageRecord* rec = nullptr;
    if (cached && !cached->seen_only) {
      rec = cached.get();
    } else {
      auto object = document.get_object(*num);
      if (!object) continue;
      fresh = make_record(*object, *num, document, cached == nullptr);
      if (!fresh) continue;
      if (cached) {  // placed before: keep it from now on
        auto shared = std::make_shared<const ImageRecord>(std::move(*fresh));
        document.store_derived(kDerivedImage, *num, shared);
        cached = std::move(shared);
        rec = cached.get();
      } else {
        document.store_derived(kDerivedImage, *num, seen_marker());
        rec = &*fresh;
      }
    }
    ExtractedImage img;
    if (fresh && rec == &*fresh) {  // not kept by the cache: hand the bytes over
      img.image = std::move(fresh->image);
      img.ext = std::move(fresh->ext);
      img.colorspace = std::move(fresh->colorspace);
    } else {
      img.image = rec->image;
      img.ext = rec->ext;
      img.colorspace = rec->colorspace;
    }
    img.bbox = placement.bbox;
    img.width = rec->width;
    img.height = rec->height;
    img.bpc = rec->bpc;
    img.xref = *num;
    out.push_back(std::move(img));
  }
  return out;
}

}  // namespace quorvane_core
