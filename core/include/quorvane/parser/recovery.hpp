#pragma once
// Damaged-file recovery: rebuilding cross-reference entries by scanning the whole file for object
// headers, with a small tolerant reader for the top level of a dictionary.
// (recover_xref_by_scan itself is declared in quorvane/document.hpp.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/types.hpp"

namespace quorvane_core::recovery {

struct RecoveredName {
  std::string_view bytes;  // without the slash, escapes not decoded
};
struct RecoveredOther {};
// The value kinds the tolerant reader distinguishes: a name, a reference, anything else.
using PdfObj = std::variant<RecoveredName, ObjectId, RecoveredOther>;
using RecoveredDict = std::vector<std::pair<std::string_view, PdfObj>>;

// Top-level entries of the dictionary after the "obj" keyword at `pos`; absent when no dictionary
// follows or a number in it does not fit.
std::optional<RecoveredDict> try_parse_object_at(std::string_view data, std::size_t pos);
// `bytes` starts with "<<": the position just after the matching ">>", or the end of `bytes`.
std::size_t skip_dict(std::string_view bytes);

}  // namespace quorvane_core::recovery
