// Form fields, embedded files, XMP metadata and page annotations.

#include "quorvane/docdata.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "quorvane/outline.hpp"

namespace quorvane_core {

namespace {

// `value` fetched when it is a reference; null when that fails.
PdfObject resolved(const Document& document, const PdfObject& value) {
  // A reference is looked up by its object number alone. A failed lookup yields a default
  // PdfObject, which callers' as_* checks then reject. A non-reference is returned as a copy.
  if (const ObjectId* r = value.as_ref()) {
    auto object = document.get_object(r->num);
    return object ? std::move(*object) : PdfObject{};
  }
  return value;
}

// The text of a string (a PDF text string) or a name; absent for anything else.
std::optional<std::string> text_of(const Document& document, const PdfObject* value) {
  // A name is returned as its raw bytes. A string that decode_outline_text cannot decode gives ""
  // rather than absent, so callers see the key as present but empty. Numbers, arrays and other
  // types give absent.
  if (!value) return std::nullopt;
  const PdfObject v = resolved(document, *value);
  if (const PdfName* n = v.as_name()) return std::string(n->bytes);
  if (v.as_string() || v.as_hex_string()) return decode_outline_text(v).value_or(std::string());
  return std::nullopt;
}

// Needs an array of at least four entries; extra entries are ignored and non-numbers count as 0.
// Corners are normalized, so [100 50 10 200] becomes {10,50,100,200}. A missing or short value
// gives a value-initialized Rect.
Rect rect_of(const Document& document, const PdfObject* value) {
  Rect r{};
  if (!value) return r;
  const PdfObject v = resolved(document, *value);
  const PdfArray* a = v.as_array();
  if (!a || a->size() < 4) return r;
  for (std::size_t i = 0; i < 4; ++i) r[i] = (*a)[i].as_number().value_or(0);
  return Rect{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
              std::max(r[1], r[3])};
}

// Looks up the root object number from the xref. On failure it returns an empty object, so
// callers' get() calls find nothing.
PdfObject catalog_of(const Document& document) {
  auto catalog = document.get_object(document.xref().root.num);
  return catalog ? std::move(*catalog) : PdfObject{};
}

// Object number of an annotation -> the page whose /Annots lists it.
std::unordered_map<std::uint32_t, std::uint32_t> annotation_pages(
    const Document& document, const std::vector<ObjectId>& pages) {
  // Maps each annotation's object number to the zero-based position of its page in `pages`.
  // emplace keeps the first insertion, so an annotation listed on two pages maps to the earlier
  // one.
  std::unordered_map<std::uint32_t, std::uint32_t> out;
  for (std::uint32_t i = 0; i < pages.size(); ++i) {
    auto page = document.get_object(pages[i].num);
    if (!page) continue;
    const PdfObject* annots = page->get("Annots");
    if (!annots) continue;
    const PdfObject list = resolved(document, *annots);
    if (const PdfArray* a = list.as_array())
      for (const PdfObject& e : *a)
        if (const ObjectId* r = e.as_ref()) out.emplace(r->num, i);
  }
  return out;
}

// Prefers the page whose /Annots lists the widget. Otherwise it matches the widget's /P reference
// against `pages` by object number, and returns absent when neither works.
std::optional<std::uint32_t> page_of_widget(
    const Document& document, const PdfObject& widget, std::optional<std::uint32_t> num,
    const std::vector<ObjectId>& pages,
    const std::unordered_map<std::uint32_t, std::uint32_t>& listed) {
  if (num)
    if (auto it = listed.find(*num); it != listed.end()) return it->second;
  if (const PdfObject* p = widget.get("P"))
    if (const ObjectId* r = p->as_ref())
      for (std::uint32_t i = 0; i < pages.size(); ++i)
        if (pages[i].num == r->num) return i;
  return std::nullopt;
}

// What a field inherits from its ancestors.
struct Inherited {
  // Dotted full name, built from the /T of every named ancestor and of the node itself.
  std::string name;
  std::optional<std::string> type;  // /FT
  std::int64_t flags = 0;           // /Ff
  // These pointers point into nodes that read_form_fields keeps alive in `held`.
  const PdfObject* value = nullptr;
  const PdfObject* default_value = nullptr;
  const PdfObject* options = nullptr;
};

// For Btn, bit 1<<16 is tested before 1<<15, so flags with both set give Button; a Btn with
// neither bit is a Checkbox.
FieldType type_of(const std::optional<std::string>& ft, std::int64_t flags) {
  if (!ft) return FieldType::Unknown;
  if (*ft == "Tx") return FieldType::Text;
  if (*ft == "Ch") return FieldType::Choice;
  if (*ft == "Sig") return FieldType::Signature;
  if (*ft == "Btn") {
    if (flags & (1 << 16)) return FieldType::Button;
    if (flags & (1 << 15)) return FieldType::Radio;
    return FieldType::Checkbox;
  }
  return FieldType::Unknown;
}

}  // namespace

// Returns lowercase names; Unknown and any unlisted value give "unknown".
const char* field_type_name(FieldType type) {
  switch (type) {
    case FieldType::Text: return "text";
    case FieldType::Checkbox: return "checkbox";
    case FieldType::Radio: return "radio";
    case FieldType::Choice: return "choice";
    case FieldType::Signature: return "signature";
    case FieldType::Button: return "button";
    default: return "unknown";
  }
}

// Walks the AcroForm field tree depth-first with an explicit stack, handing inherited values down.
// Only terminal nodes produce a FormField. Returns an empty list when /AcroForm or its /Fields
// array is missing. The walk stops at kMaxFormFields fields, and child fields are not followed
// past kMaxFieldDepth.
std::vector<FormField> read_form_fields(const Document& document,
                                        const std::vector<ObjectId>& pages) {
  std::vector<FormField> fields;
  const PdfObject catalog = catalog_of(document);
  const PdfObject* acroform_entry = catalog.get("AcroForm");
  if (!acroform_entry) return fields;
  const PdfObject acroform = resolved(document, *acroform_entry);
  const PdfObject* root_fields = acroform.get("Fields");
  if (!root_fields) return fields;
  const PdfObject roots = resolved(document, *root_fields);
  if (!roots.as_array()) return fields;
  const auto listed = annotation_pages(document, pages);

  // Nodes stay alive in `held` while their children, which point into them, are walked.
  std::vector<std::unique_ptr<PdfObject>> held;
  // Each object reference is walked at most once, which breaks Kids cycles and keeps a widget
  // shared by two fields from being claimed by both.
  VisitedSet visited;
  struct Work {
    const PdfObject* node;
    std::optional<std::uint32_t> num;
    Inherited inherited;
    std::size_t depth;
  };
  std::vector<Work> stack;
  // Kids are pushed in reverse so the stack pops them in array order, keeping fields in document
  // order. Entries that are not references, were seen before or are not dictionaries are skipped.
  auto push_kids = [&](const PdfArray& kids, const Inherited& inherited, std::size_t depth) {
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const ObjectId* r = it->as_ref();
      if (!r || !visited.insert(*r).second) continue;
      auto kid = document.get_object(r->num);
      if (!kid || !kid->as_dict()) continue;
      held.push_back(std::make_unique<PdfObject>(std::move(*kid)));
      stack.push_back(Work{held.back().get(), r->num, inherited, depth});
    }
  };
  push_kids(*roots.as_array(), Inherited{}, 0);
  // The cap is checked before each pop, so the result never exceeds kMaxFormFields fields.
  while (!stack.empty() && fields.size() < kMaxFormFields) {
    Work work = std::move(stack.back());
    stack.pop_back();
    const PdfObject& node = *work.node;
    // A per-node copy, so values set by one sibling never reach the next sibling.
    Inherited here = work.inherited;
    if (auto t = text_of(document, node.get("T")))
      here.name = here.name.empty() ? *t : here.name + "." + *t;
    if (auto ft = text_of(document, node.get("FT"))) here.type = ft;
    // Ff is taken only when it is an integer; any other type keeps the inherited flags.
    if (const PdfObject* ff = node.get("Ff"))
      if (const std::int64_t* n = ff->as_int()) here.flags = *n;
    if (const PdfObject* v = node.get("V")) here.value = v;
    if (const PdfObject* dv = node.get("DV")) here.default_value = dv;
    if (const PdfObject* opt = node.get("Opt")) here.options = opt;

    // Kids with a partial name are fields of their own; the others are this field's widgets.
    std::vector<const PdfObject*> widgets;
    std::vector<std::optional<std::uint32_t>> widget_nums;
    PdfArray child_fields;
    const PdfObject kids_value = node.get("Kids") ? resolved(document, *node.get("Kids")) : PdfObject{};
    if (const PdfArray* kids = kids_value.as_array()) {
      for (const PdfObject& k : *kids) {
        const ObjectId* r = k.as_ref();
        if (!r) continue;
        auto kid = document.get_object(r->num);
        if (!kid || !kid->as_dict()) continue;
        // Named kids go into child_fields without being marked visited here; push_kids marks them
        // when they are pushed.
        if (kid->get("T")) {
          // A field met before (a kid that leads back up the tree) is neither a child nor a widget.
          if (!visited.contains(*r)) child_fields.push_back(k);
        } else if (visited.insert(*r).second) {
          held.push_back(std::make_unique<PdfObject>(std::move(*kid)));
          widgets.push_back(held.back().get());
          widget_nums.push_back(r->num);
        }
      }
    }
    // A node with any named kid yields no FormField of its own. Past kMaxFieldDepth its child
    // fields are also not pushed, and nothing is produced for that branch.
    if (!child_fields.empty()) {
      if (work.depth < kMaxFieldDepth) push_kids(child_fields, here, work.depth + 1);
      continue;
    }
    if (widgets.empty() && node.get("Rect")) {
      widgets.push_back(&node);  // a field merged with its one widget
      widget_nums.push_back(work.num);
    }

    FormField field;
    field.name = here.name;
    field.type = type_of(here.type, here.flags);
    // Flag bit 1 marks read-only and bit 2 required; bit 1<<13 counts as password only on text
    // fields.
    field.read_only = here.flags & 1;
    field.required = here.flags & 2;
    field.password = field.type == FieldType::Text && (here.flags & (1 << 13));
    // For password fields the value and default are never read, so both stay absent.
    if (here.value && !field.password) {
      const PdfObject v = resolved(document, *here.value);
      // An array value collects every text entry into `values`, and `value` takes the first: V
      // [(A) (B)] gives values {A,B} and value A. A non-array fills only `value`.
      if (const PdfArray* a = v.as_array()) {
        for (const PdfObject& e : *a)
          if (auto t = text_of(document, &e)) field.values.push_back(std::move(*t));
        if (!field.values.empty()) field.value = field.values.front();
      } else {
        field.value = text_of(document, &v);
      }
    }
    if (here.default_value && !field.password)
      field.default_value = text_of(document, here.default_value);
    // Each /Opt entry is either text or an [export, shown] pair. pair->back() takes the shown
    // text, so a one-element array yields its only element.
    if (here.options) {
      const PdfObject opts = resolved(document, *here.options);
      if (const PdfArray* a = opts.as_array()) {
        for (const PdfObject& e : *a) {
          const PdfObject item = resolved(document, e);
          // An [export, shown] pair gives the shown text.
          if (const PdfArray* pair = item.as_array()) {
            if (!pair->empty())
              if (auto t = text_of(document, &pair->back())) field.options.push_back(std::move(*t));
          } else if (auto t = text_of(document, &item)) {
            field.options.push_back(std::move(*t));
          }
        }
      }
    }
    // widgets and widget_nums are filled in step, so index i refers to the same widget in both.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
      FormWidget w;
      w.rect = rect_of(document, widgets[i]->get("Rect"));
      w.page = page_of_widget(document, *widgets[i], widget_nums[i], pages, listed);
      field.widgets.push_back(w);
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

namespace {

// A file dictionary (/Type /Filespec) as an embedded file, named `key` (may be empty).
EmbeddedFile file_of_spec(const Document& document, const PdfObject& spec, std::string key) {
  // The filename prefers /UF over /F, and the name falls back to the filename when `key` is empty.
  // Because text_of gives "" for an undecodable string, a /UF that is present but undecodable
  // still wins over /F.
  EmbeddedFile file;
  file.filename = text_of(document, spec.get("UF")).value_or(text_of(document, spec.get("F")).value_or(""));
  file.name = key.empty() ? file.filename : std::move(key);
  file.description = text_of(document, spec.get("Desc")).value_or("");
  const PdfObject* ef_entry = spec.get("EF");
  if (!ef_entry) return file;
  const PdfObject ef = resolved(document, *ef_entry);
  const PdfObject* stream_entry = ef.get("UF");
  // /UF is used only when it is a reference; otherwise /F is tried. If neither is a reference, the
  // file is returned without a stream number.
  if (!stream_entry || !stream_entry->as_ref()) stream_entry = ef.get("F");
  if (!stream_entry || !stream_entry->as_ref()) return file;
  file.stream = stream_entry->as_ref()->num;
  auto stream = document.get_object(file.stream);
  // /Subtype and /Params are read only when the object really is a stream; /Size is kept only when
  // it is a non-negative integer.
  if (!stream || !stream->as_stream()) return file;
  if (auto subtype = text_of(document, stream->get("Subtype"))) file.subtype = *subtype;
  if (const PdfObject* params_entry = stream->get("Params")) {
    const PdfObject params = resolved(document, *params_entry);
    if (const PdfObject* size = params.get("Size"))
      if (const std::int64_t* n = size->as_int(); n && *n >= 0)
        file.size = static_cast<std::uint64_t>(*n);
    file.creation_date = text_of(document, params.get("CreationDate"));
    file.mod_date = text_of(document, params.get("ModDate"));
  }
  return file;
}

}  // namespace

// Collects files from two sources: first the catalog's /EmbeddedFiles name tree, then
// FileAttachment annotations on each page, which also get their page index. A file listed in both
// places appears twice.
std::vector<EmbeddedFile> read_embedded_files(const Document& document,
                                              const std::vector<ObjectId>& pages) {
  std::vector<EmbeddedFile> files;
  const PdfObject catalog = catalog_of(document);
  if (const PdfObject* names_entry = catalog.get("Names")) {
    const PdfObject names = resolved(document, *names_entry);
    if (const PdfObject* tree_entry = names.get("EmbeddedFiles")) {
      // The name tree, depth first; a node met twice is read once.
      VisitedSet visited;
      // The root reference is marked visited, so a kid that points back to the root is not read
      // again.
      if (const ObjectId* r = tree_entry->as_ref()) visited.insert(*r);
      std::vector<std::pair<PdfObject, std::size_t>> stack;
      stack.emplace_back(resolved(document, *tree_entry), 0);
      // The name-tree pass stops at kMaxFormFields entries; the page pass that follows has no such
      // cap.
      while (!stack.empty() && files.size() < kMaxFormFields) {
        auto [node, depth] = std::move(stack.back());
        stack.pop_back();
        if (const PdfObject* list = node.get("Names"); list && list->as_array()) {
          const PdfArray& a = *list->as_array();
          // /Names is a flat list of key/value pairs, so an odd trailing key is dropped: with five
          // entries, pairs (0,1) and (2,3) are read and index 4 is ignored. A key that
          // str_from_pdf rejects becomes "", so the name falls back to the filename.
          for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
            const PdfObject spec = resolved(document, a[i + 1]);
            if (spec.as_dict()) files.push_back(file_of_spec(document, spec, str_from_pdf(a[i]).value_or("")));
          }
        }
        const PdfObject* kids = node.get("Kids");
        // A node at kMaxNameTreeDepth still has its /Names read, but its /Kids are not followed.
        if (!kids || !kids->as_array() || depth >= kMaxNameTreeDepth) continue;
        // Pushed in reverse so kids pop in array order.
        for (auto it = kids->as_array()->rbegin(); it != kids->as_array()->rend(); ++it) {
          const ObjectId* r = it->as_ref();
          if (!r || !visited.insert(*r).second) continue;
          auto kid = document.get_object(r->num);
          if (kid && kid->as_dict()) stack.emplace_back(std::move(*kid), depth + 1);
        }
      }
    }
  }
  for (std::uint32_t i = 0; i < pages.size(); ++i) {
    auto page = document.get_object(pages[i].num);
    if (!page) continue;
    const PdfObject* annots_entry = page->get("Annots");
    if (!annots_entry) continue;
    const PdfObject annots = resolved(document, *annots_entry);
    const PdfArray* a = annots.as_array();
    if (!a) continue;
    for (const PdfObject& e : *a) {
      const PdfObject annot = resolved(document, e);
      const PdfObject* subtype = annot.get("Subtype");
      // Only FileAttachment annotations with an /FS entry count, and /FS must resolve to a
      // dictionary.
      if (!subtype || !subtype->is_name("FileAttachment") || !annot.get("FS")) continue;
      const PdfObject spec = resolved(document, *annot.get("FS"));
      if (!spec.as_dict()) continue;
      EmbeddedFile file = file_of_spec(document, spec, "");
      file.page = i;
      files.push_back(std::move(file));
    }
  }
  return files;
}

// A stream number of 0 means no data stream was recorded. Otherwise the object is fetched, must be
// a stream, and is decoded through decode_stream; lookup and decode errors are passed on to the
// caller.
Result<std::string> embedded_file_data(const Document& document, const EmbeddedFile& file) {
  if (file.stream == 0) return fail_msg("the embedded file has no data stream");
  auto stream = document.get_object(file.stream);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const PdfStream* s = stream->as_stream();
  if (!s) return fail_msg("the embedded file's data is not a stream");
  return document.decode_stream(*s, file.stream);
}

// /Metadata must be a reference to a stream. Every failure, including a decode error, gives absent
// rather than an error.
std::optional<std::string> read_xmp(const Document& document) {
  const PdfObject catalog = catalog_of(document);
  const PdfObject* entry = catalog.get("Metadata");
  if (!entry || !entry->as_ref()) return std::nullopt;
  auto stream = document.get_object(entry->as_ref()->num);
  if (!stream || !stream->as_stream()) return std::nullopt;
  auto data = document.decode_stream(*stream->as_stream(), entry->as_ref()->num);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Produces one Annotation per dictionary in the page's /Annots, skipping Popup subtypes and
// entries that are not dictionaries. Missing text fields become "".
std::vector<Annotation> read_annotations(const Document& document, ObjectId page_id) {
  std::vector<Annotation> out;
  auto page = document.get_object(page_id.num);
  if (!page) return out;
  const PdfObject* annots_entry = page->get("Annots");
  if (!annots_entry) return out;
  const PdfObject annots = resolved(document, *annots_entry);
  const PdfArray* a = annots.as_array();
  if (!a) return out;
  for (const PdfObject& e : *a) {
    const PdfObject annot = resolved(document, e);
    if (!annot.as_dict()) continue;
    Annotation item;
    item.type = text_of(document, annot.get("Subtype")).value_or("");
    if (item.type == "Popup") continue;
    item.rect = rect_of(document, annot.get("Rect"));
    item.contents = text_of(document, annot.get("Contents")).value_or("");
    item.author = text_of(document, annot.get("T")).value_or("");
    item.creation_date = text_of(document, annot.get("CreationDate"));
    item.mod_date = text_of(document, annot.get("M"));
    // Each group of eight numbers (four x,y points) becomes its bounding box, so (10,20) (30,20)
    // (10,40) (30,40) gives {10,20,30,40}. A trailing partial group is ignored, and at most 4096
    // boxes are kept.
    if (const PdfObject* qp = annot.get("QuadPoints")) {
      const PdfObject points = resolved(document, *qp);
      if (const PdfArray* p = points.as_array()) {
        for (std::size_t i = 0; i + 8 <= p->size() && item.quads.size() < 4096; i += 8) {
          // The box starts at the first point; the loop below visits that point again, which
          // leaves the box unchanged.
          Rect box{(*p)[i].as_number().value_or(0), (*p)[i + 1].as_number().value_or(0), 0, 0};
          box[2] = box[0];
          box[3] = box[1];
          for (std::size_t k = 0; k < 8; k += 2) {
            const double x = (*p)[i + k].as_number().value_or(0);
            const double y = (*p)[i + k + 1].as_number().value_or(0);
            box = Rect{std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
          }
          item.quads.push_back(box);
        }
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quorvane_core
