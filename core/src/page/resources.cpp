// A page's or a form's resources: the XObject table (forms decoded once per document) and the
// colour space names.

#include <cmath>
#include <memory>

#include "internal.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/font.hpp"

namespace quorvane_core {

namespace {

double number_or(const PdfArray& arr, std::size_t i, double fallback) {
  if (i >= arr.size()) return fallback;
  return arr[i].as_number().value_or(fallback);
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

std::optional<PdfObject> resolved(const Document& document, const PdfObject& object) {
  if (const ObjectId* r = object.as_ref()) {
    auto fetched = document.get_object(r->num);
    if (!fetched) return std::nullopt;
    return std::move(*fetched);
  }
  return object;
}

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

}  // namespace quorvane_core
