#pragma once
// Helpers shared by the page modules (resources, annotations, page assembly); not part of the
// public interface.

#include <cstdint>
#include <memory>
#include <optional>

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

// Draws what the page's annotations show (form field values, stamps, free-text notes) into
// `content`, as viewers do.
void draw_annotation_appearances(const Document& document, const PdfObject& page,
                                 ContentResult& content);

}  // namespace quorvane_core
