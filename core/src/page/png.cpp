// Image XObjects as files a viewer opens: the samples decoded through every filter and PNG
// predictor, converted to gray or RGB, and encoded as PNG with libspng; and the colour space as
// the image declares it.

#include <spng.h>











#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/document.hpp"
#include "quorvane/image.hpp"
#include "quorvane/parser/filters.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// `object` itself, or the object it refers to.
std::optional<PdfObject> resolve(const PdfObject& object, const Document& document) {
  if (const ObjectId* r = object.as_ref()) {
    auto fetched = document.get_object(r->num);
    if (!fetched) return std::nullopt;
    return std::move(*fetched);
  }
  return object;
}

std::string name_text(const PdfObject& o) {
  const PdfName* n = o.as_name();
  return n ? utf8_lossy_text(n->bytes) : std::string();
}

// How the samples of one colour space become pixels.
struct Space {
  enum class Kind : std::uint8_t { Gray, Rgb, Cmyk, Indexed, Unsupported } kind = Kind::Unsupported;
  std::string name;  // as reported, e.g. "ICCBased(DeviceRGB)"
  int components = 0;
  // Indexed: the base space's kind and the palette (hival + 1 entries of base components each).
  Kind base = Kind::Unsupported;
  int base_components = 0;
  std::string palette;
};

Space device_space(std::string_view name) {
  Space s;
  s.name = std::string(name);
  if (name == "DeviceGray" || name == "CalGray" || name == "G") {
    s.kind = Space::Kind::Gray;
    s.components = 1;
  } else if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") {
    s.kind = Space::Kind::Rgb;
    s.components = 3;
  } else if (name == "DeviceCMYK" || name == "CMYK") {
    s.kind = Space::Kind::Cmyk;
    s.components = 4;
  }
  return s;
}

Space parse_space(const PdfObject& value, const Document& document, int depth) {
  Space unsupported;
  auto resolved = resolve(value, document);
  // Indexed and ICCBased spaces nest; a loop of references ends at the document's bound.
  if (!resolved || static_cast<std::uint32_t>(depth) > document.limits().color_space_depth)
    return unsupported;
  if (resolved->as_name()) return device_space(name_text(*resolved));
  const PdfArray* arr = resolved->as_array();
  if (!arr || arr->empty() || !(*arr)[0].as_name()) {
    unsupported.name = "Unknown";
    return unsupported;
  }
  const std::string family = name_text((*arr)[0]);
  if ((family == "CalGray" || family == "CalRGB") && arr->size() >= 2) {
    Space s = device_space(family);
    return s;
  }
  if (family == "ICCBased" && arr->size() >= 2) {
    // The profile stream's /N gives the component count; /Alternate names the space it stands in
    // for, else the device space of that many components.
    auto profile = resolve((*arr)[1], document);
    std::int64_t n = 0;
    Space alternate;
    if (profile) {
      if (const PdfObject* pn = profile->get("N"))
        if (const auto* v = pn->as_int()) n = *v;
      if (const PdfObject* alt = profile->get("Alternate"))
        alternate = parse_space(*alt, document, depth + 1);
    }
    if (alternate.kind == Space::Kind::Unsupported || alternate.components != n)
      alternate = device_space(n == 1 ? "DeviceGray" : n == 3 ? "DeviceRGB" : n == 4 ? "DeviceCMYK" : "");
    Space s = alternate;
    s.name = alternate.name.empty() ? "ICCBased" : "ICCBased(" + alternate.name + ")";
    return s;
  }
  if ((family == "Indexed" || family == "I") && arr->size() >= 4) {
    Space base = parse_space((*arr)[1], document, depth + 1);
    Space s;
    s.name = "Indexed(" + (base.name.empty() ? std::string("Unknown") : base.name) + ")";
    const auto* hival = (*arr)[2].as_int();
    if (!hival || *hival < 0 || *hival > 255 || base.kind == Space::Kind::Unsupported ||
        base.kind == Space::Kind::Indexed)
      return s;
    auto lookup = resolve((*arr)[3], document);
    if (!lookup) return s;
    std::string table;
    if (const PdfString* str = lookup->as_string()) {
      table = unescape_literal_string(str->bytes);
    } else if (const PdfHexString* hex = lookup->as_hex_string()) {
      auto decoded = hex_decode(hex->bytes);
      if (!decoded) return s;
      table = std::move(*decoded);
    } else if (lookup->as_stream()) {
      auto data = decode_stream_data(*lookup, document.limits());
      if (!data) return s;
      table = std::move(*data);
    } else {
      return s;
    }
    const std::size_t need = static_cast<std::size_t>(*hival + 1) * base.components;
    if (table.size() < need) return s;
    table.resize(need);
    s.kind = Space::Kind::Indexed;
    s.components = 1;
    s.base = base.kind;
    s.base_components = base.components;
    s.palette = std::move(table);
    return s;
  }
  unsupported.name = family;  // Separation, DeviceN, Lab, Pattern
  return unsupported;
}

// Reverses the PNG row filters of predictor values 10 to 15 in place: each row starts with its
// filter type, which is dropped. An output byte never lies after the input byte it comes from, and
// the row above is read from the output, so one buffer serves for both.
bool unfilter_png_rows(std::string& data, std::size_t row_bytes, std::size_t bpp) {
  const std::size_t stride = row_bytes + 1;
  const std::size_t rows = data.size() / stride;
  auto* o = reinterpret_cast<std::uint8_t*>(data.data());
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = o + r * stride;
    const std::uint8_t type = in[0];
    ++in;
    std::uint8_t* cur = o + r * row_bytes;
    const std::uint8_t* up = r ? cur - row_bytes : nullptr;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= bpp ? up[i - bpp] : 0;
      int v = in[i];
      switch (type) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      cur[i] = static_cast<std::uint8_t>(v);
    }
  }
  data.resize(rows * row_bytes);
  return true;
}

// PNG files are written for speed: zlib level 2 and the Up filter on every row encode a photo
// about seven times faster than level 6 with a filter chosen per row, for files some 10% larger
// (and smaller for images converted from palettes).
constexpr int kPngLevel = 2;
constexpr int kPngFilters = SPNG_FILTER_CHOICE_UP;

int write_chunk(spng_ctx*, void* user, void* data, std::size_t length) {
  try {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
    return 0;
  } catch (...) {
    return SPNG_IO_ERROR;
  }
}

using SpngEncoder = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// An encoder writing into `png`, its header and options set; null on failure.
SpngEncoder make_encoder(std::string& png, std::uint32_t w, std::uint32_t h,
                         std::uint8_t color_type, std::uint8_t depth) {
  SpngEncoder ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  if (!ctx) return ctx;
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = depth;
  ihdr.color_type = color_type;
  int err = spng_set_png_stream(ctx.get(), write_chunk, &png);
  if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kPngLevel);
  if (!err) err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, kPngFilters);
  if (err) ctx.reset();
  return ctx;
}

std::optional<std::string> encode(const std::string& pixels, std::uint32_t w, std::uint32_t h,
                                  std::uint8_t color_type, std::uint8_t depth) {
  std::string png;
  SpngEncoder ctx = make_encoder(png, w, h, color_type, depth);
  if (!ctx || spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE))
    return std::nullopt;
  return png;
}

// Encodes `h` rows of `row_bytes` bytes that `fill(y, row)` writes one at a time into a buffer of
// one row.
template <class Fill>
std::optional<std::string> encode_rows(std::uint32_t w, std::uint32_t h, std::uint8_t color_type,
                                       std::uint8_t depth, std::size_t row_bytes, Fill fill) {
  std::string png;
  SpngEncoder ctx = make_encoder(png, w, h, color_type, depth);
  if (!ctx || spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
    return std::nullopt;
  std::string row(row_bytes, '\0');
  for (std::uint32_t y = 0; y < h; ++y) {
    fill(y, reinterpret_cast<std::uint8_t*>(row.data()));
    const int err = spng_encode_row(ctx.get(), row.data(), row.size());
    if (err == SPNG_EOI) break;  // the last row
    if (err) return std::nullopt;
  }
  return png;
}

// Sample `i` (0-based, across the row) of a row of `bpc`-bit samples, scaled to 0..255.
inline std::uint8_t sample8(const std::uint8_t* row, std::size_t i, int bpc) {
  switch (bpc) {
    case 8: return row[i];
    case 16: return row[2 * i];  // the high byte
    default: {
      const std::size_t bit = i * static_cast<std::size_t>(bpc);
      const int v = (row[bit / 8] >> (8 - bpc - static_cast<int>(bit % 8))) & ((1 << bpc) - 1);
      return static_cast<std::uint8_t>(v * 255 / ((1 << bpc) - 1));
    }
  }
}

// Sample `i` of a row as an unscaled index (Indexed images).
inline std::uint8_t index_at(const std::uint8_t* row, std::size_t i, int bpc) {
  if (bpc == 8) return row[i];
  const std::size_t bit = i * static_cast<std::size_t>(bpc);
  return static_cast<std::uint8_t>((row[bit / 8] >> (8 - bpc - static_cast<int>(bit % 8))) &
                                   ((1 << bpc) - 1));
}

void put_cmyk_as_rgb(std::uint8_t* out, int c, int m, int y, int k) {
  out[0] = static_cast<std::uint8_t>((255 - c) * (255 - k) / 255);
  out[1] = static_cast<std::uint8_t>((255 - m) * (255 - k) / 255);
  out[2] = static_cast<std::uint8_t>((255 - y) * (255 - k) / 255);
}

}  // namespace

Result<std::string> decode_stream_data(const PdfObject& object, const Limits& limits) {
  const PdfStream* stream = object.as_stream();
  if (!stream) return std::string();
  if (const PdfObject* filter = dict_get(stream->dict, "Filter"))
    return decompress_stream(stream->data, *filter, limits);
  return std::string(stream->data);
}

std::string describe_colorspace(const PdfObject& image, const Document& document) {
  if (const PdfObject* cs = image.get("ColorSpace")) {
    Space s = parse_space(*cs, document, 0);
    return s.name.empty() ? "Unknown" : s.name;
  }
  if (const PdfObject* mask = image.get("ImageMask"))
    if (const bool* b = mask->as_bool(); b && *b) return "DeviceGray";
  return "DeviceRGB";
}

std::optional<std::string> image_samples(const PdfObject& image, std::uint32_t width,
                                         std::uint32_t height, int bpc, int components,
                                         const Limits& limits) {
  const PdfStream* stream = image.as_stream();
  if (!stream || width == 0 || height == 0) return std::nullopt;
  for (const auto& f : extract_filter(image))
    if (f == "CCITTFaxDecode" || f == "JBIG2Decode" || f == "DCTDecode" || f == "JPXDecode")
      return std::nullopt;  // not decoded by this library
  auto decoded = decode_stream_data(image, limits);
  if (!decoded) return std::nullopt;
  const std::uint64_t bits_per_row = std::uint64_t{width} * components * bpc;
  const std::uint64_t row_bytes = (bits_per_row + 7) / 8;
  const PdfObject* parms = image.get("DecodeParms");
  if (parms && parms->as_array() && !parms->as_array()->empty())
    parms = &parms->as_array()->back();  // the parameters of the last filter
  std::int64_t predictor = 1;
  if (parms)
    if (const PdfObject* p = parms->get("Predictor"))
      if (const auto* v = p->as_int()) predictor = *v;
  if (predictor >= 10) {
    const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(components * bpc / 8));
    if (!unfilter_png_rows(*decoded, row_bytes, bpp)) return std::nullopt;
  } else if (predictor != 1) {
    return std::nullopt;  // TIFF predictor: not supported
  }
  if (decoded->size() / row_bytes < height) return std::nullopt;  // too few samples
  decoded->resize(row_bytes * height);
  return std::move(*decoded);
}

std::optional<std::string> image_to_png(const PdfObject& image, const Document& document) {
  std::uint32_t width = 0, height = 0;
  int bpc = 8;
  if (const PdfObject* w = image.get("Width"))
    if (const auto* v = w->as_int(); v && *v > 0 && *v <= 0x7FFFFFFF) width = static_cast<std::uint32_t>(*v);
  if (const PdfObject* h = image.get("Height"))
    if (const auto* v = h->as_int(); v && *v > 0 && *v <= 0x7FFFFFFF) height = static_cast<std::uint32_t>(*v);
  bool mask = false;
  if (const PdfObject* m = image.get("ImageMask"))
    if (const bool* b = m->as_bool()) mask = *b;
  if (const PdfObject* b = image.get("BitsPerComponent"))
    if (const auto* v = b->as_int()) bpc = static_cast<int>(*v);
  if (mask) bpc = 1;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return std::nullopt;
  if (!image_within_pixel_bound(width, height, document.limits())) return std::nullopt;

  Space space = device_space("DeviceGray");
  if (!mask) {
    const PdfObject* cs = image.get("ColorSpace");
    if (!cs) return std::nullopt;
    space = parse_space(*cs, document, 0);
  }
  if (space.kind == Space::Kind::Unsupported) return std::nullopt;
  if (space.kind == Space::Kind::Indexed && bpc == 16) return std::nullopt;
  auto samples = image_samples(image, width, height, bpc, space.components, document.limits());
  if (!samples) return std::nullopt;
  const std::size_t row_bytes =
      (std::size_t{width} * static_cast<std::size_t>(space.components * bpc) + 7) / 8;

  switch (space.kind) {
    case Space::Kind::Gray:
      // PNG holds gray samples of 1, 2, 4, 8 and 16 bits as they are (16-bit big-endian, as PDF).
      return encode(*samples, width, height, SPNG_COLOR_TYPE_GRAYSCALE,
                    static_cast<std::uint8_t>(bpc));
    case Space::Kind::Rgb:
      if (bpc == 8 || bpc == 16)
        return encode(*samples, width, height, SPNG_COLOR_TYPE_TRUECOLOR,
                      static_cast<std::uint8_t>(bpc));
      break;
    default:
      break;
  }
  // Everything else becomes 8-bit RGB (or gray, for an Indexed image over a gray base).
  // The converted rows are made one at a time: a 1-bit palette image grows 24 times as RGB.
  const bool gray_out = space.kind == Space::Kind::Indexed && space.base == Space::Kind::Gray;
  const std::size_t out_components = gray_out ? 1 : 3;
  const auto* palette = reinterpret_cast<const std::uint8_t*>(space.palette.data());
  const std::size_t entries = space.base_components ? space.palette.size() / space.base_components : 0;
  const auto convert_row = [&](std::uint32_t y, std::uint8_t* out) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(samples->data()) + y * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x, out += out_components) {
      if (space.kind == Space::Kind::Indexed) {
        std::size_t i = index_at(row, x, bpc);
        if (i >= entries) i = entries - 1;  // an index past hival takes the last entry
        const std::uint8_t* e = palette + i * space.base_components;
        if (space.base == Space::Kind::Gray) out[0] = e[0];
        else if (space.base == Space::Kind::Rgb) std::copy(e, e + 3, out);
        else put_cmyk_as_rgb(out, e[0], e[1], e[2], e[3]);
      } else if (space.kind == Space::Kind::Cmyk) {
        put_cmyk_as_rgb(out, sample8(row, 4 * std::size_t{x}, bpc),
                        sample8(row, 4 * std::size_t{x} + 1, bpc),
                        sample8(row, 4 * std::size_t{x} + 2, bpc),
                        sample8(row, 4 * std::size_t{x} + 3, bpc));
      } else {  // RGB of 1, 2 or 4 bits
        for (std::size_t k = 0; k < 3; ++k) out[k] = sample8(row, 3 * std::size_t{x} + k, bpc);
      }
    }
  };
  const std::uint8_t color_type = gray_out ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
  return encode_rows(width, height, color_type, 8, std::size_t{width} * out_components,
                     convert_row);
}

}  // namespace quorvane_core
