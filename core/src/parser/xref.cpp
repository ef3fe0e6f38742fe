// Cross-reference data: the "startxref" pointer, classic tables, cross-reference streams, trailer
// fields, and the splitting of decoded object streams.

#include "quorvane/parser/xref.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// Only the last kStartxrefWindow bytes are searched, and the last occurrence in that window wins.
constexpr std::string_view kStartxref = "startxref";
constexpr std::size_t kStartxrefWindow = 1024;

bool is_digit(int b) { return b >= '0' && b <= '9'; }

}  // namespace

// Accepts unsigned decimal digits only, including zero, up to INT64_MAX. The check value > (kMax -
// digit) / 10 guarantees value * 10 + digit <= kMax. With no digits, or after an overflow (whose
// remaining digits are still consumed), the cursor is rewound to where it started and
// invalid_number is returned.
Result<std::uint64_t> parse_positive_int(Cursor& cursor) {
  const std::size_t start = cursor.pos;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  bool overflow = false;
  while (is_digit(cursor.peek())) {
    const std::uint64_t digit = static_cast<std::uint64_t>(cursor.peek() - '0');
    if (value > (kMax - digit) / 10)
      overflow = true;
    else
      value = value * 10 + digit;
    ++cursor.pos;
  }
  if (cursor.pos == start || overflow) {
    cursor.pos = start;
    return fail(ParseError::invalid_number());
  }
  return value;
}

// Example: in a 5000-byte file the search covers bytes 3976 onward. The offset after the keyword
// and any whitespace is parsed, but it is not checked against the data size here.
Result<std::uint64_t> find_startxref(std::string_view data) {
  const std::size_t window_start =
      data.size() > kStartxrefWindow ? data.size() - kStartxrefWindow : 0;
  const std::size_t at = data.substr(window_start).rfind(kStartxref);
  if (at == std::string_view::npos) return fail_msg("startxref not found");
  Cursor cursor(data, window_start + at + kStartxref.size());
  cursor.skip_ws();
  return parse_positive_int(cursor);
}

// An absent key and a non-reference value fail with different messages.
Result<ObjectId> extract_ref_field(const PdfDict& entries, std::string_view key) {
  const PdfObject* value = dict_get(entries, key);
  if (!value) return fail_msg("missing required trailer field");
  const ObjectId* ref = value->as_ref();
  if (!ref) return fail_msg("expected reference for trailer field");
  return *ref;
}

Result<std::uint32_t> extract_field_u32(const PdfDict& entries, std::string_view key) {
  const PdfObject* value = dict_get(entries, key);
  if (!value) return fail_msg("missing required trailer field");
  const std::int64_t* n = value->as_int();
  if (!n) return fail_msg("expected integer for trailer field");
  return static_cast<std::uint32_t>(*n);
}

// An absent or non-integer /Prev means no previous section rather than an error.
std::optional<std::uint64_t> extract_prev_offset(const PdfDict& entries) {
  const PdfObject* value = dict_get(entries, "Prev");
  if (!value) return std::nullopt;
  if (const std::int64_t* n = value->as_int()) return static_cast<std::uint64_t>(*n);
  return std::nullopt;
}

// With kRequired, a missing or mistyped /Root or /Size fails; otherwise that field keeps its
// default. /Info, /Encrypt and /ID are optional: /ID keeps only its first element, decoded from
// hex or literal form.
Result<XrefTable> extract_trailer_fields(const PdfDict& entries, TrailerRule rule) {
  XrefTable table;
  const bool required = rule == TrailerRule::kRequired;
  auto root = extract_ref_field(entries, "Root");
  if (root)
    table.root = *root;
  else if (required)
    return fail(std::move(root.error()));
  auto size = extract_field_u32(entries, "Size");
  if (size)
    table.size = *size;
  else if (required)
    return fail(std::move(size.error()));

  bool encrypt_dict = false;
  bool info_seen = false;
  // Walks every entry rather than one lookup, so among duplicate keys the first /Info or /Encrypt
  // that is a reference is taken. A direct /Encrypt dictionary only sets encrypt_present.
  for (const auto& [key, value] : entries) {
    if (key == "Info" && !info_seen) {
      if (const ObjectId* ref = value.as_ref()) {
        table.info = *ref;
        info_seen = true;
      }
    } else if (key == "Encrypt") {
      if (const ObjectId* ref = value.as_ref()) {
        if (!table.encrypt) table.encrypt = *ref;
      } else if (value.kind() == PdfObject::Kind::Dict) {
        encrypt_dict = true;
      }
    }
  }
  table.encrypt_present = table.encrypt.has_value() || encrypt_dict;

  if (const PdfObject* id = dict_get(entries, "ID")) {
    if (const PdfArray* arr = id->as_array(); arr && !arr->empty()) {
      const PdfObject& first = arr->front();
      if (const PdfHexString* hex = first.as_hex_string()) {
        table.id = hex_decode(hex->bytes);
      } else if (const PdfString* str = first.as_string()) {
        table.id = unescape_literal_string(str->bytes);
      }
    }
  }
  table.prev = extract_prev_offset(entries);
  return table;
}

// Reads subsections of "first count" each followed by count rows "f1 f2 n|f" until "trailer". Row
// i is object first + i, so "10 2" yields objects 10 and 11. A later row for the same number
// overwrites an earlier one, and trailer_offset records the offset of the "xref" keyword.
Result<XrefTable> parse_xref_table(std::string_view data, std::uint64_t offset, TrailerRule rule) {
  if (offset > data.size() || data.substr(offset).substr(0, 4) != "xref")
    return fail_msg("expected 'xref' keyword");
  // Escaped names of the trailer are not kept past this call: every field is copied out.
  ByteArena scratch;
  Cursor cursor(data, offset + 4, &scratch);
  cursor.skip_ws();
  std::unordered_map<std::uint32_t, XrefEntry> entries;
  for (;;) {
    cursor.skip_ws();
    if (cursor.starts_with("trailer")) {
      cursor.pos += 7;
      auto trailer = parse_object(cursor);
      if (!trailer) return fail(std::move(trailer.error()));
      const PdfDict* dict = std::get_if<PdfDict>(&trailer->v);
      if (!dict) return fail_msg("trailer must be a dictionary");
      auto table = extract_trailer_fields(*dict, rule);
      if (!table) return table;
      table->entries = std::move(entries);
      table->trailer_offset = static_cast<std::size_t>(offset);
      return table;
    }
    auto first = parse_positive_int(cursor);
    if (!first) return fail(std::move(first.error()));
    cursor.skip_ws();
    auto count = parse_positive_int(cursor);
    if (!count) return fail(std::move(count.error()));
    cursor.skip_ws();
    // Every row consumes input, so the loop ends with the data whatever the count claims.
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto f1 = parse_positive_int(cursor);
      if (!f1) return fail(std::move(f1.error()));
      cursor.skip_ws();
      auto f2 = parse_positive_int(cursor);
      if (!f2) return fail(std::move(f2.error()));
      cursor.skip_ws();
      // The entry type is one byte, consumed after the branch below.
      const int kind = cursor.peek();
      const auto num = static_cast<std::uint32_t>(*first + i);
      if (kind == 'n') {
        entries[num] = XrefInUse{*f1, static_cast<std::uint16_t>(*f2)};
      } else if (kind == 'f') {
        entries[num] = XrefFree{static_cast<std::uint32_t>(*f1), static_cast<std::uint16_t>(*f2)};
      } else {
        return fail_msg("expected 'n' or 'f' in xref entry");
      }
      ++cursor.pos;
      cursor.skip_ws();
    }
  }
}

// Each row holds /W[0], /W[1] and /W[2] big-endian bytes: type, field 2 and field 3. A first width
// of 0 makes every row type 1. Subsections come from /Index pairs, or from [0 Size] when /Index is
// absent.
Result<XrefTable> parse_xref_stream_obj(const PdfDict& dict_entries, std::string_view decoded,
                                        TrailerRule rule) {
  const PdfObject* w = dict_get(dict_entries, "W");
  if (!w) return fail_msg("missing /W in xref stream");
  const PdfArray* warr = w->as_array();
  if (!warr || warr->size() < 3) return fail_msg("/W must be an array of 3 integers");
  std::size_t widths[3];
  for (int i = 0; i < 3; ++i) {
    const std::int64_t* n = (*warr)[i].as_int();
    widths[i] = n ? static_cast<std::uint16_t>(*n) : 0;
  }
  // The true sum: a row is never narrower than the fields read from it.
  const std::size_t row_width = widths[0] + widths[1] + widths[2];

  auto size = extract_field_u32(dict_entries, "Size");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> subsections;
  const PdfArray* index = nullptr;
  for (const auto& [key, value] : dict_entries) {
    // The first /Index whose value is an array is used; a non-array /Index is passed over.
    if (key == "Index" && (index = value.as_array())) break;
  }
  // /Size may be absent only when the rule does not require it and /Index supplies the
  // subsections.
  if (!size && (rule == TrailerRule::kRequired || !index)) return fail(std::move(size.error()));
  if (index) {
    auto as_u32 = [](const PdfObject& o) {
      const std::int64_t* n = o.as_int();
      return n ? static_cast<std::uint32_t>(*n) : 0u;
    };
    // Pairs are (start, count). A trailing odd element is ignored, and a non-integer element
    // counts as 0.
    for (std::size_t i = 0; i + 1 < index->size(); i += 2)
      subsections.emplace_back(as_u32((*index)[i]), as_u32((*index)[i + 1]));
  } else {
    subsections.emplace_back(0u, *size);
  }

  auto fields = extract_trailer_fields(dict_entries, rule);
  if (!fields) return fields;
  XrefTable table = std::move(*fields);
  if (size) table.size = *size;

  // Row counts are summed without wrapping, and the product is checked without overflow, so the
  // rows read below always lie inside the data. Rows of width 0 would let a claimed count alone
  // decide how many entries are made; they are refused the same way.
  std::uint64_t total = 0;
  for (const auto& s : subsections) total += s.second;
  // Example: /W [1 2 1] gives row_width 4, and /Index [0 10] needs 40 bytes. With 39 decoded
  // bytes, 39 / 4 = 9 < 10, so this fails.
  if (total > 0 && (row_width == 0 || total > decoded.size() / row_width))
    return fail_msg("xref stream data too short");

  table.entries.reserve(static_cast<std::size_t>(total));
  const auto* p = reinterpret_cast<const unsigned char*>(decoded.data());
  auto read_field = [&p](std::size_t width) {
    std::uint64_t v = 0;
    // Big-endian: width 2 over bytes 01 02 gives 0x0102 = 258, and width 0 gives 0 without
    // reading.
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | *p++;
    return v;
  };
  for (const auto& [start, count] : subsections) {
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint64_t type = widths[0] == 0 ? 1 : read_field(widths[0]);
      // Field 2 is a file offset for in-use rows (kept whole) and a number for the others.
      const std::uint64_t f2 = read_field(widths[1]);
      const auto f3 = static_cast<std::uint16_t>(read_field(widths[2]));
      const std::uint32_t num = start + j;
      switch (type) {
        case 0:
          table.entries[num] = XrefFree{static_cast<std::uint32_t>(f2), f3};
          break;
        case 1:
          table.entries[num] = XrefInUse{f2, f3};
          break;
        case 2:
          table.entries[num] = XrefCompressed{static_cast<std::uint32_t>(f2), f3};
          break;
        default:
          return fail_msg("unknown xref stream entry type");
      }
    }
  }
  return table;
}

// /First bytes of header hold N pairs of object number and offset relative to /First. Each object
// spans from its start to the next pair's start, or to the end of the data for the last one, and
// is parsed on its own. An empty or reversed span, or an object that fails to parse, is skipped
// without error. A repeated number keeps the later object.
Result<std::unordered_map<std::uint32_t, PdfObject>> parse_objstm(const PdfDict& dict_entries,
                                                                  std::string_view decoded,
                                                                  ByteArena* arena) {
  auto n = extract_field_u32(dict_entries, "N");
  if (!n) return fail(std::move(n.error()));
  auto first = extract_field_u32(dict_entries, "First");
  if (!first) return fail(std::move(first.error()));
  if (*first > decoded.size()) return fail_msg("object stream /First beyond its data");

  // The header is read from the first F bytes; every pair consumes at least four bytes of it, so
  // a huge N ends at the first failing pair instead of reserving memory for it.
  std::vector<std::pair<std::uint32_t, std::size_t>> pairs;
  Cursor header(decoded.substr(0, *first), 0, arena);
  for (std::uint32_t i = 0; i < *n; ++i) {
    header.skip_ws();
    auto num = parse_positive_int(header);
    if (!num) return fail(std::move(num.error()));
    header.skip_ws();
    auto rel = parse_positive_int(header);
    if (!rel) return fail(std::move(rel.error()));
    const std::uint64_t start = std::uint64_t{*first} + *rel;
    // Example: /First 20 with relative offset 5 starts at 25. An offset past the data becomes size
    // + 1, so the check below drops that object and also the one before it, whose end lands there.
    pairs.emplace_back(static_cast<std::uint32_t>(*num), start > decoded.size()
                                                             ? decoded.size() + 1
                                                             : static_cast<std::size_t>(start));
  }

  std::unordered_map<std::uint32_t, PdfObject> objects;
  objects.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::size_t begin = pairs[i].second;
    const std::size_t end = i + 1 < pairs.size() ? pairs[i + 1].second : decoded.size();
    if (begin >= end || end > decoded.size()) continue;
    Cursor cursor(decoded.substr(begin, end - begin), 0, arena);
    auto object = parse_object(cursor);
    if (!object) continue;
    objects[pairs[i].first] = std::move(*object);
  }
  return objects;
}

}  // namespace quorvane_core
