// What a page's annotations show: normal appearances mapped onto their rectangles, and the values
// of form fields that leave their drawing to the viewer.

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "internal.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/outline.hpp"

namespace quorvane_core {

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

// Whether the widget is a text or choice field (the fields whose value is text).
bool is_text_field(const Document& document, const PdfObject& widget) {
  std::optional<PdfObject> holder;
  const PdfObject* type = field_attribute(document, widget, "FT", holder);
  return type && (type->is_name("Tx") || type->is_name("Ch"));
}

// Lines of UTF-8 text placed in `rect` at `size` (0: fitted to the rectangle), half an em per
// character: one line in the middle of a single-line box, lines from the top in a taller one.
void draw_text_in_rect(const std::string& utf8, double size, const Rect& rect,
                       ContentResult& content);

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
  double size = 0;
  if (const PdfObject* da = field_attribute(document, widget, "DA", h3))
    if (const auto da_text = decode_outline_text(*da)) size = default_appearance_size(*da_text);
  draw_text_in_rect(*decoded, size, rect, content);
}

void draw_text_in_rect(const std::string& utf8, double size, const Rect& rect,
                       ContentResult& content) {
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
    if (!content.room_for_char()) break;
    content.chars.push_back(ch);
    x = ch.x1;
    ++shown;
  }
}

// An annotation's normal appearance, its box under its matrix scaled and moved onto `rect`.
// Returns the size of the appearance's content (0 when there is none), which the caller counts
// against the page's budget.
std::size_t draw_appearance(const Document& document, const PdfObject& annot, const Rect& rect,
                            ContentResult& content, const ScanOptions& options) {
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
  // Appearances often draw their text through forms of their own (Acrobat's stamps), which the
  // form's resources name.
  scan_form_into(*form, onto.mul(m), content, options);
  return form->content.size();
}

// The text a free-text annotation without an appearance shows: its /Contents, at the size of its
// default appearance.
void draw_free_text(const Document& document, const PdfObject& annot, const Rect& rect,
                    ContentResult& content) {
  const PdfObject* contents = annot.get("Contents");
  std::optional<PdfObject> fetched;
  if (contents && contents->as_ref()) {
    fetched = resolved(document, *contents);
    contents = fetched ? &*fetched : nullptr;
  }
  const std::optional<std::string> text = contents ? decode_outline_text(*contents) : std::nullopt;
  if (!text) return;
  double size = 0;
  if (const PdfObject* da = annot.get("DA"))
    if (const auto da_text = decode_outline_text(*da)) size = default_appearance_size(*da_text);
  draw_text_in_rect(*text, size, rect, content);
}

// Whether the document asks viewers to build its fields' appearances from their values
// (/AcroForm /NeedAppearances true): the stored appearances may be stale.
bool needs_appearances(const Document& document) {
  auto catalog = document.get_object(document.xref().root.num);
  if (!catalog || !catalog->as_dict()) return false;
  const PdfObject* form = catalog->get("AcroForm");
  if (!form) return false;
  auto acro = resolved(document, *form);
  const PdfObject* need = acro && acro->as_dict() ? acro->get("NeedAppearances") : nullptr;
  return need && need->as_bool() && *need->as_bool();
}

}  // namespace

// Draws what the page's annotations show (form field values, stamps, free-text notes) as viewers
// do: each visible annotation's normal appearance, its box mapped onto the annotation's
// rectangle; a text or choice field whose appearance shows no text gets its value drawn. Links
// and pop-ups show no text of their own.
void draw_annotation_appearances(const Document& document, const PdfObject& page,
                                 ContentResult& content, const ScanOptions& options) {
  constexpr std::int64_t kHidden = 2, kNoView = 32;
  // Appearance content interpreted per page (one stream shown by thousands of annotations must
  // not cost thousands of times its size), and the fixed cost counted per annotation.
  std::uint64_t budget = document.limits().form_budget_floor;
  constexpr std::uint64_t kAnnotationCost = 4096;
  const PdfObject* entry = page.get("Annots");
  if (!entry) return;
  auto annots = resolved(document, *entry);
  if (!annots || !annots->as_array()) return;
  const bool rebuild_fields = needs_appearances(document);
  std::size_t seen = 0;
  for (const PdfObject& item : *annots->as_array()) {
    if (++seen > document.limits().page_annotations || content.chars_cut) break;
    auto annot = resolved(document, item);
    if (!annot || !annot->as_dict()) continue;
    const PdfObject* subtype = annot->get("Subtype");
    if (subtype && (subtype->is_name("Link") || subtype->is_name("Popup"))) continue;
    const PdfObject* flags = annot->get("F");
    if (flags && flags->as_int() && (*flags->as_int() & (kHidden | kNoView))) continue;
    if (const PdfObject* oc = annot->get("OC"))
      if (hides(document, *hidden_groups(document), *oc)) continue;
    const std::optional<Rect> rect = box_of(document, annot->get("Rect"));
    if (!rect) continue;
    if (budget < kAnnotationCost) {
      document.diagnostics().warn(ErrorKind::Limit, "annotations past the work budget not drawn");
      break;
    }
    const bool widget = subtype && subtype->is_name("Widget");
    // A text field the viewer redraws from its value shows that value, whatever its stored
    // appearance says.
    if (widget && rebuild_fields && is_text_field(document, *annot)) {
      budget -= std::min<std::uint64_t>(budget, kAnnotationCost);
      draw_field_value(document, *annot, *rect, content);
      continue;
    }
    const std::size_t before = content.chars.size();
    const std::size_t cost =
        draw_appearance(document, *annot, *rect, content, options) + kAnnotationCost;
    budget -= std::min<std::uint64_t>(budget, cost);
    if (content.chars.size() == before && widget)
      draw_field_value(document, *annot, *rect, content);
    else if (content.chars.size() == before && subtype && subtype->is_name("FreeText") &&
             !annot->get("AP"))
      draw_free_text(document, *annot, *rect, content);
  }
}

}  // namespace quorvane_core
