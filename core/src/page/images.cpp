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

std::string image_label(std::uint32_t num) {
  return num == 0 ? std::string("inline image") : "image " + std::to_string(num);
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
  if (const PdfObject* b = object.get("BitsPerComponent")) {
    if (auto* i = b->as_int()) rec.bpc = static_cast<std::uint8_t>(*i);
  } else if (const PdfObject* m = object.get("ImageMask"); m && m->as_bool() && *m->as_bool()) {
    rec.bpc = 1;  // a stencil mask has one bit per sample, whether it says so or not
  }
  rec.colorspace = describe_colorspace(object, document);
  auto filters = extract_filter(object);
  rec.ext = filter_to_ext(filters);
  auto undecodable = [&](std::string_view filter) {
    if (!report) return;
    document.diagnostics().warn(ErrorKind::Syntax,
                                image_label(num) + ": " + std::string(filter) +
                                    " data could not be decoded; its stored bytes are given",
                                num);
  };
  auto stored = [&] {
    bool truncated = false, failed = false;
    std::string data =
        extract_image_data(object, filters, document.limits(), &truncated, &failed);
    if (truncated && report)
      document.diagnostics().warn(ErrorKind::Limit,
                                  image_label(num) + ": decoded data cut at " +
                                      std::to_string(data.size()) + " bytes",
                                  num);
    if (failed) undecodable("FlateDecode");
    return data;
  };
  const std::string_view stored_bytes =
      object.as_stream() ? object.as_stream()->data : std::string_view();
  if (!filters.empty() && (filters.back() == "DCTDecode" || filters.back() == "JPXDecode")) {
    // A JPEG or JPEG 2000 file wrapped in other filters ([/FlateDecode /DCTDecode]): the file
    // itself, with the outer filters undone within the stream cap.
    rec.ext = filters.back() == "DCTDecode" ? "jpeg" : "jpx";
    rec.image = std::string(stored_bytes);
    const std::size_t cap = stream_cap(document.limits(), stored_bytes.size());
    bool truncated = false;
    for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
      auto decoded = apply_single_filter(rec.image, filters[i], cap, &truncated);
      if (!decoded) {
        undecodable(filters[i]);
        rec.ext = "raw";  // the stored bytes, as no JPEG could be recovered
        rec.image = std::string(stored_bytes);
        break;
      }
      rec.image = std::move(*decoded);
    }
    if (truncated && report && rec.ext != "raw")
      document.diagnostics().warn(ErrorKind::Limit,
                                  "image " + std::to_string(num) + ": decoded data cut at " +
                                      std::to_string(rec.image.size()) + " bytes",
                                  num);
  } else if (rec.ext == "png" &&
             !image_within_pixel_bound(rec.width, rec.height, document.limits())) {
    // Too many pixels to convert: the stored bytes, untouched.
    if (report)
      document.diagnostics().warn(ErrorKind::Limit,
                                  "image " + std::to_string(num) + ": " +
                                      std::to_string(rec.width) + " x " +
                                      std::to_string(rec.height) +
                                      " pixels are more than the bound of " +
                                      std::to_string(document.limits().image_pixels) +
                                      "; its stored bytes are given",
                                  num);
    rec.ext = "raw";
    rec.image = std::string(stored_bytes);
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

// The long name of an inline image's short key or name value ("CS" is "ColorSpace", "Fl" is
// "FlateDecode"); the name itself when it has none.
std::string_view long_key(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},
      {"DP", "DecodeParms"},       {"F", "Filter"},      {"H", "Height"},
      {"IM", "ImageMask"},         {"I", "Interpolate"}, {"W", "Width"},
      {"L", "Length"}};
  for (const auto& [s, l] : kKeys)
    if (key == s) return l;
  return key;
}

std::string_view long_value(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"G", "DeviceGray"},      {"RGB", "DeviceRGB"},       {"CMYK", "DeviceCMYK"},
      {"I", "Indexed"},         {"AHx", "ASCIIHexDecode"},  {"A85", "ASCII85Decode"},
      {"LZW", "LZWDecode"},     {"Fl", "FlateDecode"},      {"RL", "RunLengthDecode"},
      {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
  for (const auto& [s, l] : kNames)
    if (name == s) return l;
  return name;
}

// Short names inside a value (a filter array, an indexed colour space) made long.
PdfObject long_names(const PdfObject& value) {
  if (const PdfName* name = value.as_name()) return PdfObject(PdfName{long_value(name->bytes)});
  if (const PdfArray* arr = value.as_array()) {
    PdfArray out;
    out.reserve(arr->size());
    for (const PdfObject& item : *arr) out.push_back(long_names(item));
    return PdfObject(std::move(out));
  }
  return value;
}

// An inline image as the image stream it stands for: long keys and names, and its data. A colour
// space given by a name that is none of the device spaces is looked up in `spaces` (the
// resources' /ColorSpace dictionary, when there is one).
PdfObject inline_image_object(const InlineImage& image, const PdfObject* spaces) {
  PdfStream stream;
  stream.dict.emplace_back("Subtype", PdfObject(PdfName{"Image"}));
  for (const auto& [key, value] : image.dict) {
    const std::string_view name = long_key(key);
    const bool named_values = name == "ColorSpace" || name == "Filter";
    PdfObject long_value = named_values ? long_names(value) : value;
    // (The image code follows a reference there, as for image XObjects.)
    if (const PdfName* cs = long_value.as_name(); cs && name == "ColorSpace" && spaces &&
                                                  color_kind_of_name(cs->bytes) == ColorKind::Other)
      if (const PdfObject* entry = spaces->get(cs->bytes)) long_value = *entry;
    stream.dict.emplace_back(name, std::move(long_value));
  }
  stream.data = image.data;
  return PdfObject(std::move(stream));
}

}  // namespace

std::vector<ExtractedImage> resolve_images(const std::vector<ImageRef>& image_refs,
                                           const Document& document, const PdfObject* resources) {
  std::vector<ExtractedImage> out;
  std::optional<PdfObject> spaces;  // the resources' /ColorSpace, read for the first inline image
  bool spaces_read = false;
  for (const ImageRef& placement : image_refs) {
    if (placement.inline_image) {
      if (!spaces_read && resources) {
        if (const PdfObject* entry = resources->get("ColorSpace")) {
          if (const ObjectId* r = entry->as_ref()) {
            if (auto fetched = document.get_object(r->num)) spaces = std::move(*fetched);
          } else {
            spaces = *entry;
          }
        }
        spaces_read = true;
      }
      const PdfObject* dict = spaces && spaces->as_dict() ? &*spaces : nullptr;
      // Not shared between placements: decoded each time it is drawn.
      auto rec =
          make_record(inline_image_object(*placement.inline_image, dict), 0, document, true);
      if (!rec) continue;
      ExtractedImage img;
      img.image = std::move(rec->image);
      img.ext = std::move(rec->ext);
      img.colorspace = std::move(rec->colorspace);
      img.bbox = placement.bbox;
      img.width = rec->width;
      img.height = rec->height;
      img.bpc = rec->bpc;
      img.is_inline = true;
      out.push_back(std::move(img));
      continue;
    }
    if (placement.xref == 0) continue;
    const std::uint32_t* num = &placement.xref;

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
