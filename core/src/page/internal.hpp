#pragma once
// Helpers shared by the page modules (resources, annotations, page assembly); not part of the
// public interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "quorvane/content.hpp"
#include "quorvane/document.hpp"

namespace quorvane_core {

// The object itself, or what it refers to (null when that cannot be fetched).
std::optional<PdfObject> resolved(const Document& document, const PdfObject& object);

// A box of four numbers, normalised so that x0 ≤ x1 and y0 ≤ y1.
std::optional<Rect> box_of(const Document& document, const PdfObject* value);

// A form XObject's decoded content, matrix, box, fonts and colour spaces.
std::shared_ptr<const FormXObject> decode_form(const Document& document, const PdfStream& stream,
                                               std::uint32_t num);

// The optional content groups that the document's default configuration turns off (its
// /OCProperties /D: /BaseState /OFF, /ON and /OFF), read once per document.
struct HiddenGroups {
  std::unordered_set<std::uint32_t> off;
};
std::shared_ptr<const HiddenGroups> hidden_groups(const Document& document);
// Whether an /OC value (a group, or a membership dictionary over groups) is hidden.
bool hides(const Document& document, const HiddenGroups& groups, const PdfObject& oc);
// The names of a resources object's /Properties that are hidden optional content.
HiddenNames hidden_property_names(const Document& document, const PdfObject& resources);

// The XObject tables of forms' own resources, built from the document on first use and kept for
// the page being interpreted.
class DocumentFormResources final : public FormResources {
 public:
  explicit DocumentFormResources(const Document& document) : document_(document) {}
  const XObjectMap* xobjects(const FormXObject& form) override;

 private:
  const Document& document_;
  std::unordered_map<const FormXObject*, XObjectMap> tables_;
};

// Draws what the page's annotations show (form field values, stamps, free-text notes) into
// `content`, as viewers do; `options` carries the form bounds and the forms' resources.
void draw_annotation_appearances(const Document& document, const PdfObject& page,
                                 ContentResult& content, const ScanOptions& options);

}  // namespace quorvane_core
