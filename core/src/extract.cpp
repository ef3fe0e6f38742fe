// Page, document and batch extraction: one page from objects to a PageResult, whole documents in
// batches of pages, and lists of files, on oneTBB's process-wide work-stealing pool.

#include "quorvane/extract.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "quorvane/content.hpp"
#include "quorvane/font.hpp"
#include "quorvane/log.hpp"
#include "quorvane/outline.hpp"
#include "quorvane/parser/filters.hpp"

namespace quorvane_core {

namespace {

// Runs body(i) for every i in [begin, end) on the worker pool, one index per task. oneTBB orders
// the caller's writes before the bodies and the bodies' writes before the return, but inside its
// uninstrumented library, where ThreadSanitizer cannot see it; these atomics state the same order
// where it can: one flag the caller publishes and every body reads, and one flag per index that
// its body sets and the caller reads at the end. Bodies never synchronise with each other here,
// so a race between two bodies stays visible even when they do not overlap in time.
template <class Body>
void parallel_indices(std::size_t begin, std::size_t end, const Body& body) {
  std::vector<std::atomic<bool>> done(end - begin);
  std::atomic<bool> started;
  started.store(true, std::memory_order_release);  // after everything the bodies read
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      (void)started.load(std::memory_order_acquire);
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        body(i);
                        done[i - begin].store(true, std::memory_order_release);
                      }
                    });
  for (const auto& flag : done) (void)flag.load(std::memory_order_acquire);
}

constexpr std::string_view kLogTarget = "quorvane_core::extract";
// How far up the page tree a page looks for attributes it inherits.
constexpr std::size_t kMaxInheritDepth = 256;

double number_or(const PdfArray& arr, std::size_t i, double fallback) {
  if (i >= arr.size()) return fallback;
  return arr[i].as_number().value_or(fallback);
}

std::shared_ptr<const FormXObject> decode_form(const Document& document, const PdfStream& stream,
                                               std::uint32_t num) {
  auto form = std::make_shared<FormXObject>();
  auto decoded = document.decode_stream(stream, num);
  form->content = decoded ? std::move(*decoded) : std::string(stream.data);
  if (const PdfObject* m = dict_get(stream.dict, "Matrix"); m && m->as_array()) {
    const PdfArray& a = *m->as_array();
    form->matrix = {number_or(a, 0, 1), number_or(a, 1, 0), number_or(a, 2, 0),
                    number_or(a, 3, 1), number_or(a, 4, 0), number_or(a, 5, 0)};
  }
  if (const PdfObject* b = dict_get(stream.dict, "BBox"); b && b->as_array()) {
    const PdfArray& a = *b->as_array();
    form->bbox = {number_or(a, 0, 0), number_or(a, 1, 0), number_or(a, 2, 0), number_or(a, 3, 0)};
  }
  if (const PdfObject* res = dict_get(stream.dict, "Resources")) {
    // A form's resources are as often indirect as direct; an indirect one is fetched so the form's
    // fonts decode its text.
    if (auto* r = res->as_ref()) {
      if (auto fetched = document.get_object(r->num)) {
        form->fonts = build_font_map(*fetched, document);
        form->color_spaces = build_color_space_map(document, *fetched);
      }
    } else {
      form->fonts = build_font_map(*res, document);
      form->color_spaces = build_color_space_map(document, *res);
    }
  }
  return form;
}

// The object itself, or what it refers to (null when that cannot be fetched).
std::optional<PdfObject> resolved(const Document& document, const PdfObject& object) {
  if (const ObjectId* r = object.as_ref()) {
    auto fetched = document.get_object(r->num);
    if (!fetched) return std::nullopt;
    return std::move(*fetched);
  }
  return object;
}

// A box of four numbers, normalised so that x0 ≤ x1 and y0 ≤ y1.
std::optional<Rect> box_of(const Document& document, const PdfObject* value) {
  if (!value) return std::nullopt;
  auto object = resolved(document, *value);
  if (!object || !object->as_array() || object->as_array()->size() != 4) return std::nullopt;
  Rect r{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*object->as_array())[i].as_number();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    r[i] = *v;
  }
  return Rect{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
              std::max(r[1], r[3])};
}

// What a page takes from itself or, when it lacks them, from the nearest /Pages ancestor that
// has them.
struct PageAttributes {
  std::optional<PdfObject> resources;
  std::optional<Rect> media_box;
  std::optional<Rect> crop_box;
  int rotation = 0;
};

PageAttributes page_attributes(const Document& document, const PdfObject& page) {
  PageAttributes out;
  bool have_resources = false, have_media = false, have_crop = false, have_rotate = false;
  std::optional<PdfObject> holder;
  const PdfObject* node = &page;
  std::vector<std::uint32_t> seen;
  for (std::size_t depth = 0; depth < kMaxInheritDepth; ++depth) {
    if (const PdfObject* v = have_resources ? nullptr : node->get("Resources")) {
      out.resources = resolved(document, *v);
      have_resources = true;
    }
    if (const PdfObject* v = have_media ? nullptr : node->get("MediaBox")) {
      out.media_box = box_of(document, v);
      have_media = true;
    }
    if (const PdfObject* v = have_crop ? nullptr : node->get("CropBox")) {
      out.crop_box = box_of(document, v);
      have_crop = true;
    }
    if (const PdfObject* v = have_rotate ? nullptr : node->get("Rotate")) {
      if (auto r = resolved(document, *v))
        if (auto n = r->as_number(); n && std::isfinite(*n) && std::fabs(*n) < 1e6)
          out.rotation = static_cast<int>(std::lround(*n / 90));
      have_rotate = true;
    }
    if (have_resources && have_media && have_crop && have_rotate) break;
    const PdfObject* parent = node->get("Parent");
    const ObjectId* ref = parent ? parent->as_ref() : nullptr;
    if (!ref || std::find(seen.begin(), seen.end(), ref->num) != seen.end()) break;
    seen.push_back(ref->num);
    auto fetched = document.get_object(ref->num);
    if (!fetched || !fetched->as_dict()) break;
    holder = std::move(*fetched);
    node = &*holder;
  }
  out.rotation = ((out.rotation % 4) + 4) % 4 * 90;
  return out;
}

// Union of block boxes, NaN coordinates ignored; x0 stays the largest double when nothing counted.
Rect union_of_blocks(const std::vector<TextBlock>& blocks) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Rect u{kMax, kMax, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  for (const auto& b : blocks) {
    if (!std::isnan(b.bbox[0])) u[0] = std::min(u[0], b.bbox[0]);
    if (!std::isnan(b.bbox[1])) u[1] = std::min(u[1], b.bbox[1]);
    if (!std::isnan(b.bbox[2])) u[2] = std::max(u[2], b.bbox[2]);
    if (!std::isnan(b.bbox[3])) u[3] = std::max(u[3], b.bbox[3]);
  }
  return u;
}

std::uint64_t count_scalars(const std::vector<TextBlock>& blocks) {
  std::uint64_t n = 0;
  for (const auto& block : blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans)
        for (unsigned char c : span.text) n += (c & 0xC0) != 0x80;
  return n;
}

bool scanned_verdict(const std::vector<TextBlock>& blocks, const Rect& rect,
                     const std::vector<ImageRef>& placements) {
  if (count_scalars(blocks) >= 50) return false;
  double area = std::max(rect[2] - rect[0], 1.0) * std::max(rect[3] - rect[1], 1.0);
  double largest = 0;
  for (const auto& p : placements) {
    double a = std::max(p.bbox[2] - p.bbox[0], 0.0) * std::max(p.bbox[3] - p.bbox[1], 0.0);
    if (!std::isnan(a)) largest = std::max(largest, a);
  }
  return largest / area >= 0.7;
}

// The decoded data of content stream `num`; empty for an object that is not a stream.
Result<std::string> content_stream_data(const Document& document, std::uint32_t num) {
  auto obj = document.get_object(num);
  if (!obj) return std::unexpected(std::move(obj.error()));
  const PdfStream* stream = obj->as_stream();
  if (!stream) return std::string();
  return document.decode_stream(*stream, num);
}

// The page's content bytes from its own "Contents" entry, at most the page content limit of them
// (the streams past it are dropped with a warning).
Result<std::string> page_content(const Document& document, const PdfObject& page) {
  std::string content;
  const PdfObject* contents = page.get("Contents");
  if (!contents) return content;
  // A reference may lead to an array of streams rather than to one stream.
  std::optional<PdfObject> fetched_array;
  if (auto* r = contents->as_ref()) {
    auto obj = document.get_object(r->num);
    if (!obj) return std::unexpected(std::move(obj.error()));
    if (!obj->as_array()) {
      const PdfStream* stream = obj->as_stream();
      return stream ? document.decode_stream(*stream, r->num) : Result<std::string>(std::string());
    }
    fetched_array = std::move(*obj);
    contents = &*fetched_array;
  }
  if (auto* arr = contents->as_array()) {
    const std::size_t cap = document.limits().page_content_bytes;
    for (const auto& element : *arr) {
      const ObjectId* r = element.as_ref();
      if (!r) continue;
      auto data = content_stream_data(document, r->num);
      if (!data) return std::unexpected(std::move(data.error()));
      if (content.size() + data->size() > cap) {
        document.diagnostics().warn(ErrorKind::Limit, "page content cut at " +
                                                          std::to_string(content.size()) +
                                                          " bytes",
                                    r->num);
        break;
      }
      if (content.empty())
        content = std::move(*data);
      else
        content += *data;
      content += '\n';
    }
  }
  return content;
}

// The name a span reports for a font: its base name without a subset prefix ("ABCDEF+"), or the
// resource name when the font has no base name.
std::string span_font_name(const UsedFont& font) {
  if (!font.info) return font.resource_name;
  const std::string_view name = font.info->base_font;
  if (name.empty() || name == "Unknown") return font.resource_name;
  return std::string(strip_subset_prefix(name));
}

std::vector<SpanFont> span_fonts(const std::vector<UsedFont>& fonts) {
  std::vector<SpanFont> out;
  out.reserve(fonts.size());
  for (const auto& f : fonts) out.push_back(SpanFont{span_font_name(f), f.info ? f.info->flags : 0});
  return out;
}

// The part of the page that shows: the crop box within the media box, or the media box alone.
std::optional<Rect> visible_box(const PageAttributes& attrs) {
  if (!attrs.media_box) return attrs.crop_box;
  if (!attrs.crop_box) return attrs.media_box;
  const Rect& m = *attrs.media_box;
  const Rect& c = *attrs.crop_box;
  const Rect both{std::max(m[0], c[0]), std::max(m[1], c[1]), std::min(m[2], c[2]),
                  std::min(m[3], c[3])};
  if (both[0] < both[2] && both[1] < both[3]) return both;
  return m;
}

// Drops the characters that lie wholly outside `box` (or have no usable position); returns how
// many were dropped.
std::uint64_t clip_chars(std::vector<CharInfo>& chars, const Rect& box) {
  const auto outside = [&](const CharInfo& c) {
    return !(c.x1 >= box[0] && c.x0 <= box[2] && c.y1 >= box[1] && c.y0 <= box[3]);
  };
  const auto kept_end = std::remove_if(chars.begin(), chars.end(), outside);
  const auto dropped = static_cast<std::uint64_t>(chars.end() - kept_end);
  chars.erase(kept_end, chars.end());
  return dropped;
}

ColorKind color_kind_of(const Document& document, const PdfObject& value, int depth = 0) {
  auto object = resolved(document, value);
  if (!object) return ColorKind::Other;
  if (const auto* name = object->as_name()) return color_kind_of_name(name->bytes);
  const PdfArray* arr = object->as_array();
  if (!arr || arr->empty() || !(*arr)[0].as_name()) return ColorKind::Other;
  const std::string_view family = (*arr)[0].as_name()->bytes;
  if (family == "CalGray" || family == "CalRGB") return color_kind_of_name(family);
  if (family == "ICCBased" && arr->size() >= 2) {
    auto profile = resolved(document, (*arr)[1]);
    if (!profile) return ColorKind::Other;
    if (const PdfObject* n = profile->get("N"); n && n->as_int()) {
      if (*n->as_int() == 1) return ColorKind::Gray;
      if (*n->as_int() == 3) return ColorKind::RGB;
      if (*n->as_int() == 4) return ColorKind::CMYK;
    }
    if (const PdfObject* alt = profile->get("Alternate"); alt && depth < 4)
      return color_kind_of(document, *alt, depth + 1);
  }
  return ColorKind::Other;
}



}  // namespace

Result<std::string> get_stream_data(const PdfObject& object) { return decode_stream_data(object); }

ColorSpaceMap build_color_space_map(const Document& document, const PdfObject& resources) {
  ColorSpaceMap map;
  const PdfObject* entry = resources.get("ColorSpace");
  if (!entry) return map;
  auto spaces = resolved(document, *entry);
  if (!spaces || !spaces->as_dict()) return map;
  for (const auto& [key, value] : *spaces->as_dict())
    map.emplace(utf8_lossy_text(key), color_kind_of(document, value));
  return map;
}

XObjectMap build_xobject_map(const Document& document, const PdfObject& resources) {
  XObjectMap map;
  const PdfObject* xobjects = resources.get("XObject");
  if (!xobjects || xobjects->kind() != PdfObject::Kind::Dict) return map;
  for (const auto& [key, value] : *xobjects->as_dict()) {
    const ObjectId* r = value.as_ref();
    if (!r) continue;
    std::string name = utf8_lossy_text(key);
    if (map.contains(name)) continue;  // first entry of a repeated key wins
    if (auto cached = document.find_derived(kDerivedForm, r->num)) {
      map.emplace(std::move(name),
                  XObjectData{XObjectData::Kind::Form,
                              std::static_pointer_cast<const FormXObject>(std::move(cached))});
      continue;
    }
    auto obj = document.get_object(r->num);
    if (!obj) continue;
    const PdfObject* subtype = obj->get("Subtype");
    bool is_form = subtype && subtype->is_name("Form");
    if (is_form) {
      const PdfStream* stream = obj->as_stream();
      if (!stream) continue;  // a form must be a stream
      auto form = decode_form(document, *stream, r->num);
      document.store_derived(kDerivedForm, r->num, form);
      map.emplace(std::move(name), XObjectData{XObjectData::Kind::Form, std::move(form)});
    } else {
      map.emplace(std::move(name), XObjectData{XObjectData::Kind::Image, nullptr});
    }
  }
  return map;
}

std::optional<std::string> header_version(std::string_view file_bytes) {
  if (!file_bytes.starts_with("%PDF-")) return std::nullopt;
  std::string_view rest = file_bytes.substr(5);
  std::size_t end = rest.find_first_of("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = rest.substr(0, end);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

namespace {

// The normal appearance of an annotation: the stream of /AP /N, or of the state /AS names when
// /N holds one per state; with its object number (null when there is none).
std::optional<std::pair<PdfObject, std::uint32_t>> normal_appearance(const Document& document,
                                                                   const PdfObject& annot) {
  const PdfObject* ap_entry = annot.get("AP");
  if (!ap_entry) return std::nullopt;
  auto ap = resolved(document, *ap_entry);
  const PdfObject* n = ap && ap->as_dict() ? ap->get("N") : nullptr;
  if (!n) return std::nullopt;
  // /N is the stream, or a dictionary (direct or referenced) of one stream per state.
  std::optional<PdfObject> fetched;
  const PdfObject* node = n;
  std::uint32_t num = 0;
  if (const ObjectId* ref = n->as_ref()) {
    num = ref->num;
    auto object = document.get_object(num);
    if (!object) return std::nullopt;
    fetched = std::move(*object);
    node = &*fetched;
  }
  if (node->as_stream()) return std::pair{std::move(*fetched), num};
  const PdfObject* as = annot.get("AS");
  const PdfName* state = as ? as->as_name() : nullptr;
  const PdfObject* chosen = state && node->as_dict() ? node->get(state->bytes) : nullptr;
  const ObjectId* ref = chosen ? chosen->as_ref() : nullptr;
  if (!ref) return std::nullopt;
  num = ref->num;
  auto stream = document.get_object(num);
  if (!stream || !stream->as_stream()) return std::nullopt;
  return std::pair{std::move(*stream), num};
}

// A field attribute, from the field or the nearest of its parents that has it.
const PdfObject* field_attribute(const Document& document, const PdfObject& field,
                                 std::string_view key, std::optional<PdfObject>& holder) {
  const PdfObject* node = &field;
  for (int depth = 0; depth < 32 && node; ++depth) {
    if (const PdfObject* value = node->get(key)) return value;
    const PdfObject* parent = node->get("Parent");
    if (!parent || !parent->as_ref()) return nullptr;
    auto fetched = document.get_object(parent->as_ref()->num);
    if (!fetched || !fetched->as_dict()) return nullptr;
    holder = std::move(*fetched);
    node = &*holder;
  }
  return nullptr;
}

// The font size a default-appearance string (/DA, "/Helv 11 Tf 0 g") sets; 0 when none.
double default_appearance_size(std::string_view da) {
  const std::size_t tf = da.rfind("Tf");
  if (tf == std::string_view::npos) return 0;
  std::size_t end = tf;
  while (end > 0 && (da[end - 1] == ' ' || da[end - 1] == '\t')) --end;
  std::size_t start = end;
  while (start > 0 && (std::isdigit(static_cast<unsigned char>(da[start - 1])) ||
                       da[start - 1] == '.'))
    --start;
  if (start == end) return 0;
  return std::strtod(std::string(da.substr(start, end - start)).c_str(), nullptr);
}

// The value of a text or choice field that shows no text of its own (the file leaves drawing it to
// the viewer): each line of the value placed in the field's rectangle, at the size of its
// default appearance (a size of 0 fits the rectangle), half an em per character.
void draw_field_value(const Document& document, const PdfObject& widget, const Rect& rect,
                      ContentResult& content) {
  std::optional<PdfObject> h1, h2, h3, h4;
  const PdfObject* type = field_attribute(document, widget, "FT", h1);
  if (!type || !(type->is_name("Tx") || type->is_name("Ch"))) return;
  constexpr std::int64_t kPasswordField = 1 << 13;  // shown as bullets, never as its value
  if (const PdfObject* ff = field_attribute(document, widget, "Ff", h4); ff && ff->as_int())
    if (type->is_name("Tx") && (*ff->as_int() & kPasswordField)) return;
  const PdfObject* value = field_attribute(document, widget, "V", h2);
  std::optional<PdfObject> fetched;
  if (value && value->as_ref()) {
    fetched = resolved(document, *value);
    value = fetched ? &*fetched : nullptr;
  }
  if (value && value->as_array() && !value->as_array()->empty())
    value = &value->as_array()->front();  // the first choice of a multiple selection
  const std::optional<std::string> decoded = value ? decode_outline_text(*value) : std::nullopt;
  if (!decoded) return;
  const std::string& utf8 = *decoded;
  double size = 0;
  if (const PdfObject* da = field_attribute(document, widget, "DA", h3))
    if (const auto da_text = decode_outline_text(*da)) size = default_appearance_size(*da_text);
  const double height = rect[3] - rect[1];
  if (!(size > 0) || !std::isfinite(size)) size = std::clamp(height * 0.65, 4.0, 12.0);
  const auto slot = static_cast<std::uint16_t>(std::min<std::size_t>(content.fonts.size(), 0xFFFE));
  if (slot == content.fonts.size()) content.fonts.push_back(UsedFont{nullptr, "Helv"});
  // One line in the middle of a single-line field; lines from the top in a taller one.
  const double line = size * 1.15;
  double baseline = height < 2 * line ? rect[1] + (height - size) / 2 + 0.22 * size
                                      : rect[3] - 2 - size;
  double x = rect[0] + 2;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  const auto n = static_cast<utf8proc_ssize_t>(utf8.size());
  std::size_t shown = 0;
  for (utf8proc_ssize_t at = 0; at < n && shown < 65536;) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len = utf8proc_iterate(p + at, n - at, &cp);
    if (len <= 0) break;
    at += len;
    if (cp == '\r' || cp == '\n') {
      if (cp == '\r' && at < n && utf8[static_cast<std::size_t>(at)] == '\n') ++at;
      baseline -= line;
      x = rect[0] + 2;
      continue;
    }
    CharInfo ch;
    ch.c = static_cast<char32_t>(cp);
    ch.size = size;
    ch.font = slot;
    ch.x0 = x;
    ch.x1 = x + 0.5 * size;
    ch.y0 = baseline - 0.22 * size;
    ch.y1 = baseline + 0.78 * size;
    ch.baseline = static_cast<float>(0.22 * size);
    content.chars.push_back(ch);
    x = ch.x1;
    ++shown;
  }
}

// An annotation's normal appearance, its box under its matrix scaled and moved onto `rect`.
// Returns the size of the appearance's content (0 when there is none), which the caller counts
// against the page's budget.
std::size_t draw_appearance(const Document& document, const PdfObject& annot, const Rect& rect,
                            ContentResult& content) {
  auto appearance = normal_appearance(document, annot);
  if (!appearance) return 0;
  const auto& [object, num] = *appearance;
  std::shared_ptr<const FormXObject> form =
      std::static_pointer_cast<const FormXObject>(document.find_derived(kDerivedForm, num));
  if (!form) {
    form = decode_form(document, *object.as_stream(), num);
    document.store_derived(kDerivedForm, num, form);
  }
  // The form's box under its matrix, then scaled and moved onto the rectangle.
  const Matrix& m = form->matrix;
  const Rect& b = form->bbox;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int k = 0; k < 4; ++k) {
    const double x = k & 1 ? b[2] : b[0], y = k & 2 ? b[3] : b[1];
    const double tx = m.a * x + m.c * y + m.e, ty = m.b * x + m.d * y + m.f;
    x0 = k ? std::min(x0, tx) : tx;
    x1 = k ? std::max(x1, tx) : tx;
    y0 = k ? std::min(y0, ty) : ty;
    y1 = k ? std::max(y1, ty) : ty;
  }
  if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return 0;
  const double sx = (rect[2] - rect[0]) / (x1 - x0);
  const double sy = (rect[3] - rect[1]) / (y1 - y0);
  const Matrix onto{sx, 0, 0, sy, rect[0] - sx * x0, rect[1] - sy * y0};
  // Appearances often draw their text through forms of their own (Acrobat's stamps).
  XObjectMap xobjects;
  if (const PdfObject* res = object.get("Resources"))
    if (auto resources = resolved(document, *res); resources && resources->as_dict())
      xobjects = build_xobject_map(document, *resources);
  scan_form_into(*form, onto.mul(m), xobjects, content);
  return form->content.size();
}

// Draws what the page's annotations show (form field values, stamps, free-text notes) as viewers
// do: each visible annotation's normal appearance, its box mapped onto the annotation's
// rectangle; a text or choice field whose appearance shows no text gets its value drawn. Links
// and pop-ups show no text of their own.
void draw_annotation_appearances(const Document& document, const PdfObject& page,
                                 ContentResult& content) {
  constexpr std::int64_t kHidden = 2, kNoView = 32;
  constexpr std::size_t kMaxAnnotations = 4096;
  // Appearance content interpreted per page (one stream shown by thousands of annotations must
  // not cost thousands of times its size), and the fixed cost counted per annotation.
  std::uint64_t budget = document.limits().form_budget_floor;
  constexpr std::uint64_t kAnnotationCost = 4096;
  const PdfObject* entry = page.get("Annots");
  if (!entry) return;
  auto annots = resolved(document, *entry);
  if (!annots || !annots->as_array()) return;
  std::size_t seen = 0;
  for (const PdfObject& item : *annots->as_array()) {
    if (++seen > kMaxAnnotations) break;
    auto annot = resolved(document, item);
    if (!annot || !annot->as_dict()) continue;
    const PdfObject* subtype = annot->get("Subtype");
    if (subtype && (subtype->is_name("Link") || subtype->is_name("Popup"))) continue;
    const PdfObject* flags = annot->get("F");
    if (flags && flags->as_int() && (*flags->as_int() & (kHidden | kNoView))) continue;
    const std::optional<Rect> rect = box_of(document, annot->get("Rect"));
    if (!rect) continue;
    if (budget < kAnnotationCost) {
      document.diagnostics().warn(ErrorKind::Limit, "annotations past the work budget not drawn");
      break;
    }
    const std::size_t before = content.chars.size();
    const std::size_t cost = draw_appearance(document, *annot, *rect, content) + kAnnotationCost;
    budget -= std::min<std::uint64_t>(budget, cost);
    if (content.chars.size() == before && subtype && subtype->is_name("Widget"))
      draw_field_value(document, *annot, *rect, content);
  }
}

// A page object with its inherited attributes, its resources and its content interpreted.
struct InterpretedPage {
  PdfObject page;
  PageAttributes attrs;
  ContentResult content;
};

Result<InterpretedPage> interpret_page(const Document& document, ObjectId page_id) {
  auto page_r = document.get_object(page_id.num);
  if (!page_r) return std::unexpected(std::move(page_r.error()));
  InterpretedPage out;
  out.page = std::move(*page_r);
  if (!out.page.as_dict()) out.page = PdfObject(PdfDict{});

  auto content = page_content(document, out.page);
  if (!content) return std::unexpected(std::move(content.error()));

  out.attrs = page_attributes(document, out.page);
  FontMap fonts;
  XObjectMap xobjects;
  ColorSpaceMap color_spaces;
  if (const std::optional<PdfObject>& resources = out.attrs.resources) {
    fonts = build_font_map(*resources, document);
    xobjects = build_xobject_map(document, *resources);
    color_spaces = build_color_space_map(document, *resources);
  }
  out.content = scan_content_stream_full(*content, fonts, xobjects, 0, &color_spaces);
  draw_annotation_appearances(document, out.page, out.content);
  const std::size_t max_chars = document.limits().page_chars;
  if (out.content.chars.size() > max_chars) {
    document.diagnostics().warn(ErrorKind::Limit,
                                "page characters cut at " + std::to_string(max_chars), page_id.num);
    out.content.chars.resize(max_chars);
  }
  return out;
}

}  // namespace

Result<ContentResult> page_characters(const Document& document, ObjectId page_id) {
  auto page = interpret_page(document, page_id);
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->content);
}

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index,
                                       const PageIndex& link_pages) {
  auto interpreted = interpret_page(document, page_id);
  if (!interpreted) return std::unexpected(std::move(interpreted.error()));
  const PdfObject& page = interpreted->page;
  const PageAttributes& attrs = interpreted->attrs;
  const std::optional<PdfObject>& resources = attrs.resources;
  ContentResult& cr = interpreted->content;
  const std::vector<SpanFont> span_font_table = span_fonts(cr.fonts);

  PageResult result;
  result.rotation = attrs.rotation;
  const std::optional<Rect> visible = visible_box(attrs);
  if (visible) result.out_of_page_char_count = clip_chars(cr.chars, *visible);

  // Characters under a rotated or sheared matrix are counted; those whose baseline still runs
  // left to right (slanted text: a shear that keeps the baseline, as producers draw synthetic
  // italics) are laid out with the upright text, the others only on request. Vertical writing
  // under an upright matrix is laid out in its own columns, read down and right to left.
  std::uint64_t rotated = 0, turned = 0, columns = 0;
  for (const auto& c : cr.chars) {
    rotated += c.rotated ? 1 : 0;
    turned += c.rotated && c.angle != 0 ? 1 : 0;
    columns += c.vertical && !c.rotated ? 1 : 0;
  }
  result.rotated_char_count = rotated;

  std::vector<TextBlock> upright_blocks;
  std::vector<CharInfo> vertical_chars;
  std::vector<CharInfo> rotated_chars;
  if (turned == 0 && columns == 0) {
    upright_blocks = cluster_chars(cr.chars, span_font_table);
  } else {
    std::vector<CharInfo> upright;
    upright.reserve(cr.chars.size() - turned - columns);
    vertical_chars.reserve(columns);
    if (options.include_rotated) rotated_chars.reserve(turned);
    for (const auto& c : cr.chars) {
      if (c.vertical && !c.rotated)
        vertical_chars.push_back(c);
      else if (!c.rotated || c.angle == 0)
        upright.push_back(c);
      else if (options.include_rotated)
        rotated_chars.push_back(c);
    }
    upright_blocks = cluster_chars(upright, span_font_table);
  }

  if (visible) {
    result.rect = *visible;
  } else {
    Rect u = union_of_blocks(upright_blocks);
    if (!upright_blocks.empty() && u[0] != std::numeric_limits<double>::max())
      result.rect = u;
    else
      result.rect = {0, 0, 612, 792};
  }

  result.blocks = reading_order_sort(std::move(upright_blocks), result.rect);
  if (!vertical_chars.empty()) {
    auto extra = cluster_rotated_chars(vertical_chars, span_font_table);
    for (auto& b : extra) result.blocks.push_back(std::move(b));
  }
  if (!rotated_chars.empty()) {
    auto extra = cluster_rotated_chars(rotated_chars, span_font_table);
    for (auto& b : extra) result.blocks.push_back(std::move(b));
  }

  result.is_scanned = scanned_verdict(result.blocks, result.rect, cr.images);

  if (auto links = extract_page_links(document, page, page_index, link_pages))
    result.links = std::move(*links);

  if (options.include_images && !cr.images.empty() && resources)
    result.images = resolve_images(cr.images, *resources, document);

  result.type3_char_count = cr.type3_char_count;
  result.undecoded_byte_count = cr.undecoded_byte_count;
  result.inline_image_count = cr.inline_image_count;
  return result;
}

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index) {
  PageIndex link_pages(document);
  return extract_single_page(document, page_id, options, page_index, link_pages);
}

ExtractResult extract_doc(const Document& document, const ExtractOptions& options) {
  ExtractResult result;
  result.version = header_version(document.data());
  result.encrypted = document.decryptor().has_value();
  log::Span span(kLogTarget, log::Level::Debug, "extract_doc");
  log::event(kLogTarget, log::Level::Debug, "starting extract",
             {{"version", result.version.value_or("none")},
              {"encrypted", result.encrypted ? "true" : "false"}});

  std::vector<ObjectId> tree_pages;
  std::vector<ObjectId> pages;
  if (auto refs = document.page_refs(); refs && !refs->empty()) {
    tree_pages = std::move(*refs);
    pages = tree_pages;
  } else {
    pages = document.recover_page_refs();
    if (!pages.empty()) {
      document.diagnostics().warn(
          refs ? ErrorKind::Syntax : refs.error().error_kind(),
          "page tree " + (refs ? std::string("lists no pages") : refs.error().display()) +
              "; pages taken from the page objects in file order");
    }
  }
  // Link destinations name pages of the page tree; without a readable tree they stay unresolved.
  PageIndex link_pages(tree_pages);

  const std::size_t count = pages.size();
  const std::size_t batch =
      options.batch_size != 0 && options.batch_size <= count ? options.batch_size : count;
  result.pages.resize(count);
  auto run_page = [&](std::size_t i) {
    const auto index = static_cast<std::uint32_t>(i);
    Diagnostics::PageScope scope(index);
    auto page = extract_single_page(document, pages[i], options, index, link_pages);
    if (page) {
      result.pages[i] = std::move(*page);
    } else {
      document.diagnostics().warn(page.error(), "page " + std::to_string(i + 1) + " failed");
      result.pages[i] = PageResult{};
      result.pages[i].error = std::move(page.error());
    }
  };
  for (std::size_t start = 0; start < count; start += batch) {
    const std::size_t end = std::min(count, start + batch);
    if (end - start >= 2 && options.page_parallel) {
      parallel_indices(start, end, run_page);
    } else {
      for (std::size_t i = start; i < end; ++i) run_page(i);
    }
  }

  result.metadata = document.metadata();
  result.linearized = document.is_linearized();
  const Diagnostics& diagnostics = document.diagnostics();
  result.warnings = diagnostics.warnings();
  result.warnings_dropped = diagnostics.dropped();
  result.repaired = diagnostics.was_repaired();
  for (const Warning& w : result.warnings)
    if (w.page && *w.page < result.pages.size()) result.pages[*w.page].warnings.push_back(w);
  return result;
}

Result<ExtractResult> extract(MappedFile source, const ExtractOptions& options) {
  auto document = Document::from_mmap(std::move(source), options.password, options.limits);
  if (!document) return std::unexpected(std::move(document.error()));
  return extract_doc(**document, options);
}

Result<ExtractResult> extract(const std::string& path, const ExtractOptions& options) {
  auto map = MappedFile::open(path);
  if (!map) return std::unexpected(std::move(map.error()));
  return extract(std::move(*map), options);
}

namespace {

// The path of an input for its result pair; empty for bytes.
std::string input_label(const ExtractInput& input) {
  const auto* path = std::get_if<std::string>(&input);
  return path ? *path : std::string();
}

Result<ExtractResult> extract_input(const ExtractInput& input, const ExtractOptions& options) {
  if (const auto* path = std::get_if<std::string>(&input)) return extract(*path, options);
  return extract(std::get<MappedFile>(input), options);
}

}  // namespace

std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<ExtractInput>& inputs, const ExtractOptions& options) {
  std::vector<std::pair<std::string, Result<ExtractResult>>> out;
  const std::size_t n = inputs.size();
  if (n >= 8 && options.file_parallel) {
    out.resize(n);
    parallel_indices(0, n, [&](std::size_t i) {
      out[i] = {input_label(inputs[i]), extract_input(inputs[i], options)};
    });
    return out;
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Opening the next file ahead warms its pages in the page cache while this one is extracted.
    // The document it opens is dropped; its failure, or a thread that cannot start, only costs
    // the prefetch. Bytes already in memory need no prefetch.
    std::jthread prefetch;  // joined when the scope ends, also on an exception
    const auto* next = i + 1 < n ? std::get_if<std::string>(&inputs[i + 1]) : nullptr;
    if (n >= 2 && next) {
      try {
        prefetch = std::jthread([next = *next]() noexcept {
          try {
            auto ignored = Document::open(next);
          } catch (...) {
          }
        });
      } catch (const std::system_error&) {
      }
    }
    out.emplace_back(input_label(inputs[i]), extract_input(inputs[i], options));
    if (prefetch.joinable()) prefetch.join();
  }
  return out;
}

std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<std::string>& paths, const ExtractOptions& options) {
  return extract_many(std::vector<ExtractInput>(paths.begin(), paths.end()), options);
}

}  // namespace quorvane_core
