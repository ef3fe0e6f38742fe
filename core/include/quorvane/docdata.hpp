#pragma once
// What a document holds besides its pages' content: interactive form fields, embedded files, the
// XMP metadata stream and the annotations of a page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/document.hpp"

namespace quorvane_core {

enum class FieldType : std::uint8_t { Text, Checkbox, Radio, Choice, Signature, Button, Unknown };

// "text", "checkbox", "radio", "choice", "signature", "button" or "unknown".
const char* field_type_name(FieldType type);

struct FormWidget {
  std::optional<std::uint32_t> page;  // 0-based; absent when no page lists the widget
  Rect rect{};
};

struct FormField {
  std::string name;  // fully qualified: the partial names from the root joined by "."
  FieldType type = FieldType::Unknown;
  // The value as text (a button's: its export state, such as "Yes" or "Off"); a choice that
  // allows several has them all in `values`. Never set for a password field.
  std::optional<std::string> value;
  std::vector<std::string> values;
  std::optional<std::string> default_value;
  std::vector<std::string> options;  // the choices of a choice field (their shown texts)
  bool read_only = false, required = false, password = false;
  std::vector<FormWidget> widgets;
};

// Fields read at most, and levels of /Kids followed; a form beyond is read up to there.
inline constexpr std::size_t kMaxFormFields = 100000;
inline constexpr std::size_t kMaxFieldDepth = 64;

// The terminal fields of the catalog's /AcroForm, in the order of the field tree. Empty without
// a form; parts that cannot be read are left out.
std::vector<FormField> read_form_fields(const Document& document,
                                        const std::vector<ObjectId>& pages);

struct EmbeddedFile {
  std::string name;         // the name-tree key, else the file dictionary's file name
  std::string filename;     // /UF, else /F
  std::string description;  // /Desc
  std::optional<std::uint64_t> size;  // /Params /Size (the decoded length)
  std::string subtype;      // the MIME type of the stream's /Subtype ("text/plain")
  std::optional<std::string> creation_date, mod_date;  // /Params, as written (D:...)
  std::optional<std::uint32_t> page;  // a file-attachment annotation's page (0-based)
  std::uint32_t stream = 0;  // object number of the embedded stream; 0 when it is direct/absent
};

// The files of the /Names /EmbeddedFiles tree, then those of file-attachment annotations.
std::vector<EmbeddedFile> read_embedded_files(const Document& document,
                                              const std::vector<ObjectId>& pages);
// The decoded bytes of an embedded file.
Result<std::string> embedded_file_data(const Document& document, const EmbeddedFile& file);

// The catalog's /Metadata stream, decoded, as text; absent without one.
std::optional<std::string> read_xmp(const Document& document);

struct Annotation {
  std::string type;  // the /Subtype name: "Text", "Highlight", "Link", ...
  Rect rect{};
  std::string contents;  // /Contents
  std::string author;    // /T
  std::optional<std::string> creation_date, mod_date;  // /CreationDate, /M as written
  std::vector<Rect> quads;  // markup annotations: the box of each quadrilateral of /QuadPoints
};

// The annotations of one page, in /Annots order (popups left out).
std::vector<Annotation> read_annotations(const Document& document, ObjectId page);

}  // namespace quorvane_core
