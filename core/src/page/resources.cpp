// A page's or a form's resources: the XObject table (forms decoded once per document) and the
// colour space names.

#include <cmath>
#include <memory>

#include "internal.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/font.hpp"

namespace quorvane_core {

namespace {

// Gives `fallback` when the array is too short or entry `i` is not a number. For example, a
// /Matrix of only [2 0 0 2] gets 0 for its last two entries.
double number_or(const PdfArray& arr, std::size_t i, double fallback) {
  if (i >= arr.size()) return fallback;
  return arr[i].as_number().value_or(fallback);
}

// Reduces a colour space to a kind. A name goes through `color_kind_of_name`, and CalGray and
// CalRGB arrays go by their family name. ICCBased goes by the profile's /N (1, 3 or 4), else by
// its /Alternate. Every other family (Indexed, Separation and the rest) and any unresolvable value
// give Other.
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
    // /Alternate is read only when /N is absent or not 1, 3 or 4. The depth bound stops a cycle of
    // alternates after four nested steps.
    if (const PdfObject* alt = profile->get("Alternate"); alt && depth < 4)
      return color_kind_of(document, *alt, depth + 1);
  }
  return ColorKind::Other;
}

}  // namespace

// Derived-record kind of the document's hidden optional content groups (kept under number 0).
constexpr std::uint8_t kDerivedHiddenGroups = 0x40;
// How many groups one membership dictionary or configuration list may name.
constexpr std::size_t kMaxGroupList = 65536;

// Builds the off set once per document and caches it as a derived record under number 0. The order
// matters: with /BaseState /OFF every listed group is first turned off and then /ON removes some;
// /OFF is applied last in every case. So a group named in both /ON and /OFF ends hidden. Items
// that are not references are ignored.
std::shared_ptr<const HiddenGroups> hidden_groups(const Document& document) {
  if (auto cached = document.find_derived(kDerivedHiddenGroups, 0))
    return std::static_pointer_cast<const HiddenGroups>(cached);
  auto groups = std::make_shared<HiddenGroups>();
  auto add_refs = [&](const PdfObject* list, bool on) {
    if (!list) return;
    auto arr = resolved(document, *list);
    if (!arr || !arr->as_array()) return;
    std::size_t n = 0;
    for (const PdfObject& item : *arr->as_array()) {
      // The cap counts every item, references or not, so it bounds the list's length rather than
      // the groups found.
      if (++n > kMaxGroupList) break;
      if (const ObjectId* r = item.as_ref()) {
        if (on)
          groups->off.erase(r->num);
        else
          groups->off.insert(r->num);
      }
    }
  };
  // A break anywhere in the chain catalog → /OCProperties → /D leaves the set empty. The empty set
  // is still stored, so later calls skip the walk.
  if (auto catalog = document.get_object(document.xref().root.num); catalog && catalog->as_dict())
    if (const PdfObject* entry = catalog->get("OCProperties"))
      if (auto props = resolved(document, *entry); props && props->as_dict())
        if (const PdfObject* d_entry = props->get("D"))
          if (auto config = resolved(document, *d_entry); config && config->as_dict()) {
            const PdfObject* base = config->get("BaseState");
            if (base && base->is_name("OFF")) {
              add_refs(props->get("OCGs"), false);
              add_refs(config->get("ON"), true);
            }
            add_refs(config->get("OFF"), false);
          }
  document.store_derived(kDerivedHiddenGroups, 0, groups);
  return groups;
}

// An empty off set answers at once. A reference to an off group is hidden without fetching it. A
// dictionary without /OCGs is a single group, visible because its reference was not in the set.
bool hides(const Document& document, const HiddenGroups& groups, const PdfObject& oc) {
  if (groups.off.empty()) return false;
  if (const ObjectId* r = oc.as_ref(); r && groups.off.contains(r->num)) return true;
  auto object = resolved(document, oc);
  if (!object || !object->as_dict()) return false;
  const PdfObject* members = object->get("OCGs");
  if (!members) return false;  // a group that is not turned off
  // A membership dictionary: its groups, and the policy that makes it visible.
  std::size_t total = 0, off = 0;
  auto count = [&](const PdfObject& item) {
    ++total;
    if (const ObjectId* m = item.as_ref(); m && groups.off.contains(m->num)) ++off;
  };
  auto count_all = [&](const PdfArray& arr) {
    for (const PdfObject& item : arr) {
      if (total == kMaxGroupList) break;
      count(item);
    }
  };
  if (const PdfArray* arr = members->as_array()) {
    count_all(*arr);
  } else if (members->as_ref()) {
    // One group, or an array given by reference.
    auto list = groups.off.contains(members->as_ref()->num) ? std::nullopt
                                                            : resolved(document, *members);
    if (list && list->as_array())
      count_all(*list->as_array());
    else
      count(*members);
  }
  // An empty membership never hides. For 3 groups with 1 off: AllOn hides (off > 0), AnyOff shows,
  // AllOff hides (1 < 3), and AnyOn shows (1 ≠ 3). A missing or unknown /P acts as AnyOn.
  if (total == 0) return false;
  const PdfObject* policy = object->get("P");
  if (policy && policy->is_name("AllOn")) return off > 0;
  if (policy && policy->is_name("AnyOff")) return off == 0;
  if (policy && policy->is_name("AllOff")) return off < total;
  return off == total;  // AnyOn
}

// Returns early, before resolving /Properties, when the document turns no group off. Each entry
// whose value `hides` judges hidden contributes its key, converted with `utf8_lossy_text`.
HiddenNames hidden_property_names(const Document& document, const PdfObject& resources) {
  HiddenNames names;
  const PdfObject* entry = resources.get("Properties");
  if (!entry) return names;
  auto groups = hidden_groups(document);
  if (groups->off.empty()) return names;
  auto properties = resolved(document, *entry);
  if (!properties || !properties->as_dict()) return names;
  for (const auto& [key, value] : *properties->as_dict())
    if (hides(document, *groups, value)) names.insert(utf8_lossy_text(key));
  return names;
}

// When stream decoding fails, the raw stream bytes become the content. Each /Matrix entry that is
// missing or not a number falls back to the identity entry, and each /BBox entry to 0. The
// resolved resources are kept so that `DocumentFormResources::xobjects` can later build the form's
// own XObject table, which is not built here.
std::shared_ptr<const FormXObject> decode_form(const Document& document, const PdfStream& stream,
                                               std::uint32_t num) {
  auto form = std::make_shared<FormXObject>();
  if (const PdfObject* oc = dict_get(stream.dict, "OC"))
    form->hidden = hides(document, *hidden_groups(document), *oc);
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
    // A form's resources are as often indirect as direct.
    if (auto resources = resolved(document, *res); resources && resources->as_dict()) {
      form->fonts = build_font_map(*resources, document);
      form->color_spaces = build_color_space_map(document, *resources);
      form->hidden_properties = hidden_property_names(document, *resources);
      form->resources = std::move(*resources);
    }
  }
  return form;
}

// Follows at most one reference; an object that cannot be fetched gives nullopt. A non-reference
// is returned as a copy.
std::optional<PdfObject> resolved(const Document& document, const PdfObject& object) {
  if (const ObjectId* r = object.as_ref()) {
    auto fetched = document.get_object(r->num);
    if (!fetched) return std::nullopt;
    return std::move(*fetched);
  }
  return object;
}

// Needs exactly four finite numbers. For example, [612 792 0 0] becomes {0, 0, 612, 792}.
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

// For a repeated key, `emplace` keeps the first entry.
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

// Direct (non-reference) values are skipped because the object number keys the per-document form
// cache. A form shared by several pages is therefore decoded once. An object of any other subtype,
// or none, is recorded as an Image with no data, hidden according to its own /OC.
XObjectMap build_xobject_map(const Document& document, const PdfObject& resources) {
  XObjectMap map;
  const PdfObject* entry = resources.get("XObject");
  if (!entry) return map;
  auto xobjects = resolved(document, *entry);
  if (!xobjects || !xobjects->as_dict()) return map;
  for (const auto& [key, value] : *xobjects->as_dict()) {
    const ObjectId* r = value.as_ref();
    if (!r) continue;
    std::string name = utf8_lossy_text(key);
    if (map.contains(name)) continue;  // first entry of a repeated key wins
    if (auto cached = document.find_derived(kDerivedForm, r->num)) {
      auto form = std::static_pointer_cast<const FormXObject>(std::move(cached));
      // `hidden` is read before `form` is moved into the entry, since the move leaves the pointer
      // empty.
      const bool hidden = form->hidden;
      map.emplace(std::move(name),
                  XObjectData{XObjectData::Kind::Form, std::move(form), r->num, hidden});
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
      const bool hidden = form->hidden;
      map.emplace(std::move(name),
                  XObjectData{XObjectData::Kind::Form, std::move(form), r->num, hidden});
    } else {
      const PdfObject* oc = obj->get("OC");
      const bool hidden = oc && hides(document, *hidden_groups(document), *oc);
      map.emplace(std::move(name), XObjectData{XObjectData::Kind::Image, nullptr, r->num, hidden});
    }
  }
  return map;
}

// Tables are keyed by the form's address, so each is built once for the life of this object and is
// only meaningful while that FormXObject lives. A form without resources gets null.
const XObjectMap* DocumentFormResources::xobjects(const FormXObject& form) {
  if (!form.resources) return nullptr;
  auto [it, added] = tables_.try_emplace(&form);
  if (added) it->second = build_xobject_map(document_, *form.resources);
  return &it->second;
}

}  // namespace quorvane_core
