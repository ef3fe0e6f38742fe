// Recursive-descent parser of PDF objects. Every byte payload (strings, hex strings, names without
// escapes, stream data, dictionary keys) is a view into the cursor's bytes; only array and
// dictionary lists, names with #XX escapes and error texts allocate.

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iterator>
#include <string>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

namespace {

// Character classes as a lookup table: hot loops test one byte with one load.
enum : std::uint8_t { kWs = 1, kDelim = 2, kDigit = 4, kHexDigit = 8 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t c = 0;
    if (is_pdf_whitespace(static_cast<std::uint8_t>(b))) c |= kWs;
    if (is_pdf_delimiter(static_cast<std::uint8_t>(b))) c |= kDelim;
    if (b >= '0' && b <= '9') c |= kDigit | kHexDigit;
    if ((b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')) c |= kHexDigit;
    t[b] = c;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline bool is_ws(std::uint8_t b) { return kClass[b] & kWs; }
inline bool is_delim(std::uint8_t b) { return kClass[b] & kDelim; }
inline bool is_digit(std::uint8_t b) { return kClass[b] & kDigit; }
inline bool is_hex_digit(std::uint8_t b) { return kClass[b] & kHexDigit; }

inline std::uint8_t byte_at(const Cursor& c, std::size_t i) {
  return static_cast<std::uint8_t>(c.data[i]);
}

// True when position `i` is the end of input or holds a delimiter.
inline bool delimiter_or_end(const Cursor& c, std::size_t i) {
  return i >= c.data.size() || is_delim(byte_at(c, i));
}

// Most tokens are followed by one space or directly by the next token.
inline void skip_ws_fast(Cursor& c) {
  if (c.pos < c.data.size()) {
    const std::uint8_t b = byte_at(c, c.pos);
    if (!is_ws(b) && b != '%') return;
    if (b == ' ' && c.pos + 1 < c.data.size()) {
      const std::uint8_t next = byte_at(c, c.pos + 1);
      if (!is_ws(next) && next != '%') {
        ++c.pos;
        return;
      }
    }
  }
  c.skip_ws();
}

inline int hex_value(std::uint8_t b) {
  if (b <= '9') return b - '0';
  return (b | 0x20) - 'a' + 10;
}

// An optionally signed decimal integer at `i`: its value (0 when the digits overflow 64 bits),
// the position after the digits (after the sign when there are none) and whether there were any.
struct IntegerScan {
  std::int64_t value = 0;
  std::size_t end = 0;
  bool has_digits = false;
};

inline IntegerScan scan_integer(std::string_view d, std::size_t i) {
  const std::size_t n = d.size();
  bool negative = false;
  if (i < n && (d[i] == '+' || d[i] == '-')) {
    negative = d[i] == '-';
    ++i;
  }
  const std::size_t digits = i;
  while (i < n && is_digit(static_cast<std::uint8_t>(d[i]))) ++i;
  std::int64_t value = 0;
  if (i - digits <= 18) {  // cannot overflow
    for (std::size_t k = digits; k < i; ++k) value = value * 10 + (d[k] - '0');
  } else {
    for (std::size_t k = digits; k < i; ++k) {
      if (__builtin_mul_overflow(value, 10, &value) ||
          __builtin_add_overflow(value, d[k] - '0', &value)) {
        value = 0;
        break;
      }
    }
  }
  return {negative ? -value : value, i, i != digits};
}

// Counts one level of array/dictionary nesting for as long as it lives.
class DepthGuard {
 public:
  explicit DepthGuard(Cursor& c) : c_(c) { ++c_.depth; }
  ~DepthGuard() { --c_.depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool too_deep() const { return c_.depth > c_.max_depth; }

 private:
  Cursor& c_;
};

std::unexpected<ParseError> nesting_error(const Cursor& c) {
  return fail_msg("arrays and dictionaries nested deeper than " + std::to_string(c.max_depth) +
                      " levels",
                  ErrorKind::Limit);
}

// Cursor on "(".
Result<PdfObject> parse_literal_string(Cursor& c) {
  const std::size_t start = ++c.pos;
  const std::size_t n = c.data.size();
  const char* d = c.data.data();
  std::size_t depth = 1;
  std::size_t i = start;
  while (i < n) {
    const char b = d[i];
    if (b == '\\') {
      if (i + 1 >= n) break;  // a backslash as the last byte of input
      i += 2;
      continue;
    }
    if (b == '(') {
      ++depth;
    } else if (b == ')') {
      if (--depth == 0) {
        c.pos = i + 1;
        return PdfObject(PdfString{c.data.substr(start, i - start)});
      }
    }
    ++i;
  }
  c.pos = n;
  return fail(ParseError::unexpected_eof());
}

// Cursor on "<" (not followed by "<").
Result<PdfObject> parse_hex_string(Cursor& c) {
  const std::size_t start = ++c.pos;
  const std::size_t n = c.data.size();
  for (std::size_t i = start; i < n; ++i) {
    const std::uint8_t b = byte_at(c, i);
    if (b == '>') {
      c.pos = i + 1;
      return PdfObject(PdfHexString{c.data.substr(start, i - start)});
    }
    if (!is_hex_digit(b) && !is_ws(b)) {
      c.pos = i;
      return fail(ParseError::invalid_hex());
    }
  }
  c.pos = n;
  return fail(ParseError::unexpected_eof());
}

// Lists are collected on a per-thread stack and moved into a vector of their exact size when
// they close: one allocation per array or dictionary instead of one per doubling.
template <class T>
class ScratchStack {
 public:
  explicit ScratchStack(std::vector<T>& stack) : stack_(stack), mark_(stack.size()) {}
  ~ScratchStack() {
    stack_.resize(mark_);
    // Do not keep the memory of one huge list for the rest of the thread's life.
    if (mark_ == 0 && stack_.capacity() > kKeepCapacity) std::vector<T>().swap(stack_);
  }
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;
  std::vector<T>& items() { return stack_; }
  std::vector<T> take() {
    return std::vector<T>(std::make_move_iterator(stack_.begin() + mark_),
                          std::make_move_iterator(stack_.end()));
  }

 private:
  static constexpr std::size_t kKeepCapacity = 4096;
  std::vector<T>& stack_;
  std::size_t mark_;
};

std::vector<PdfObject>& array_scratch() {
  thread_local std::vector<PdfObject> stack;
  return stack;
}
std::vector<PdfDictEntry>& dict_scratch() {
  thread_local std::vector<PdfDictEntry> stack;
  return stack;
}

// Cursor on "[".
Result<PdfObject> parse_array(Cursor& c) {
  DepthGuard guard(c);
  if (guard.too_deep()) return nesting_error(c);
  ++c.pos;
  ScratchStack<PdfObject> items(array_scratch());
  for (;;) {
    skip_ws_fast(c);
    if (c.at_end()) return fail(ParseError::unexpected_eof());
    if (c.data[c.pos] == ']') {
      ++c.pos;
      return PdfObject(items.take());
    }
    auto item = parse_object(c);
    if (!item) return fail(std::move(item.error()));
    items.items().push_back(std::move(*item));
  }
}

// Converts a consumed real-number token; the whole text must be used.
Result<PdfObject> convert_real(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);  // from_chars rejects '+'
  if (body.empty() || body.front() == '+') return fail(ParseError::invalid_number());
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ptr != body.data() + body.size()) return fail(ParseError::invalid_number());
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: strtod yields the nearest value (infinity or zero, signed).
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return fail(ParseError::invalid_number());
  }
  return PdfObject(value);
}

}  // namespace

void Cursor::skip_ws() {
  const std::size_t n = data.size();
  const char* d = data.data();
  std::size_t i = pos;
  while (i < n) {
    const std::uint8_t b = static_cast<std::uint8_t>(d[i]);
    if (is_ws(b)) {
      ++i;
    } else if (b == '%') {
      ++i;
      while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
      if (i < n) ++i;  // the line break ending the comment
    } else {
      break;
    }
  }
  pos = i;
}

Result<PdfObject> parse_object(Cursor& cursor) {
  skip_ws_fast(cursor);
  if (cursor.at_end()) return fail(ParseError::unexpected_eof());
  const std::uint8_t b = byte_at(cursor, cursor.pos);
  switch (b) {
    case '(':
      return parse_literal_string(cursor);
    case '/':
      return parse_name(cursor);
    case '<':
      if (cursor.pos + 1 < cursor.data.size() && cursor.data[cursor.pos + 1] == '<')
        return parse_dict(cursor);
      return parse_hex_string(cursor);
    case '[':
      return parse_array(cursor);
    case 't':
      return parse_literal(cursor, "true", PdfObject(true));
    case 'f':
      return parse_literal(cursor, "false", PdfObject(false));
    case 'n':
      return parse_literal(cursor, "null", PdfObject());
    case '+':
    case '-':
    case '.':
      return parse_number_or_ref(cursor);
    default:
      if (is_digit(b)) return parse_number_or_ref(cursor);
      return fail(ParseError::unexpected_byte(b));
  }
}

Result<PdfObject> parse_dict(Cursor& cursor) {
  DepthGuard guard(cursor);
  if (guard.too_deep()) return nesting_error(cursor);
  cursor.pos += 2;  // "<<"
  ScratchStack<PdfDictEntry> entries(dict_scratch());
  for (;;) {
    skip_ws_fast(cursor);
    if (cursor.starts_with(">>")) {
      cursor.pos += 2;
      const std::size_t after = cursor.pos;
      skip_ws_fast(cursor);
      // Leave a following "stream" keyword for the caller, who reads the data with parse_stream.
      if (cursor.starts_with("stream")) cursor.pos = after;
      return PdfObject(entries.take());
    }
    if (cursor.at_end()) return fail(ParseError::unexpected_eof());
    const std::uint8_t b = byte_at(cursor, cursor.pos);
    if (b != '/') return fail(ParseError::unexpected_byte(b));
    auto key = parse_name(cursor);
    if (!key) return fail(std::move(key.error()));
    skip_ws_fast(cursor);
    auto value = parse_object(cursor);
    if (!value) return fail(std::move(value.error()));
    entries.items().emplace_back(key->as_name()->bytes, std::move(*value));
  }
}

Result<PdfObject> parse_name(Cursor& cursor) {
  const std::size_t n = cursor.data.size();
  const std::size_t start = std::min(cursor.pos + 1, n);  // after "/"
  std::size_t end = start;
  bool has_escape = false;
  while (end < n) {
    const std::uint8_t b = byte_at(cursor, end);
    if (is_delim(b)) break;
    has_escape |= (b == '#');
    ++end;
  }
  cursor.pos = end;
  const std::string_view raw = cursor.data.substr(start, end - start);
  if (!has_escape) return PdfObject(PdfName{raw});

  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(raw[i]);
    if (b == '#' && i + 2 < raw.size()) {  // a "#" with fewer than two bytes after it stays
      const std::uint8_t hi = static_cast<std::uint8_t>(raw[i + 1]);
      const std::uint8_t lo = static_cast<std::uint8_t>(raw[i + 2]);
      if (!is_hex_digit(hi) || !is_hex_digit(lo)) return fail(ParseError::invalid_name_escape());
      decoded += static_cast<char>((hex_value(hi) << 4) | hex_value(lo));
      i += 2;
    } else {
      decoded += static_cast<char>(b);
    }
  }
  ByteArena& arena = cursor.arena ? *cursor.arena : process_arena();
  return PdfObject(PdfName{arena.store(std::move(decoded))});
}

Result<PdfObject> parse_literal(Cursor& cursor, std::string_view keyword, PdfObject value) {
  if (cursor.starts_with(keyword) && delimiter_or_end(cursor, cursor.pos + keyword.size())) {
    cursor.pos += keyword.size();
    return value;
  }
  if (cursor.at_end()) return fail(ParseError::unexpected_eof());
  return fail(ParseError::unexpected_byte(byte_at(cursor, cursor.pos)));
}

Result<std::int64_t> parse_integer_raw(Cursor& cursor) {
  const IntegerScan scan = scan_integer(cursor.data, cursor.pos);
  if (!scan.has_digits) return fail(ParseError::invalid_number());
  cursor.pos = scan.end;
  return scan.value;
}

Result<PdfObject> parse_number_or_ref(Cursor& cursor) {
  const std::size_t start = cursor.pos;
  const std::size_t n = cursor.data.size();
  // Classify: optional sign, digits, then "." or an exponent makes the token real.
  const IntegerScan first = scan_integer(cursor.data, start);
  std::size_t i = first.end;
  bool real = false;
  if (i < n) {
    const char b = cursor.data[i];
    if (b == '.') {
      real = i + 1 >= n || is_delim(byte_at(cursor, i + 1)) || is_digit(byte_at(cursor, i + 1));
    } else if (b == 'e' || b == 'E') {
      real = true;
    }
  }

  if (real) {
    if (i < n && cursor.data[i] == '.') {
      ++i;
      while (i < n && is_digit(byte_at(cursor, i))) ++i;
    }
    if (i < n && (cursor.data[i] == 'e' || cursor.data[i] == 'E')) {
      ++i;
      if (i < n && (cursor.data[i] == '+' || cursor.data[i] == '-')) ++i;
      while (i < n && is_digit(byte_at(cursor, i))) ++i;
    }
    cursor.pos = i;
    return convert_real(cursor.data.substr(start, i - start));
  }

  if (!first.has_digits) return fail(ParseError::invalid_number());
  // "N G R" is a reference; anything else leaves the cursor just after N.
  const std::size_t after_first = first.end;
  cursor.pos = after_first;
  skip_ws_fast(cursor);
  const int next = cursor.peek();
  if (next < 0 || !(is_digit(static_cast<std::uint8_t>(next)) || next == '+' || next == '-'))
    return PdfObject(first.value);
  const IntegerScan second = scan_integer(cursor.data, cursor.pos);
  if (!second.has_digits) {
    cursor.pos = after_first;
    return PdfObject(first.value);
  }
  cursor.pos = second.end;
  skip_ws_fast(cursor);
  if (cursor.peek() == 'R' && delimiter_or_end(cursor, cursor.pos + 1)) {
    ++cursor.pos;
    return PdfObject(ObjectId{static_cast<std::uint32_t>(first.value),
                              static_cast<std::uint16_t>(second.value)});
  }
  cursor.pos = after_first;
  return PdfObject(first.value);
}

Result<PdfObject> parse_stream(Cursor& cursor, PdfDict dict_entries) {
  skip_ws_fast(cursor);
  if (!cursor.starts_with("stream")) return fail_msg("expected 'stream' keyword");
  cursor.pos += 6;
  if (cursor.peek() == '\r') ++cursor.pos;
  if (cursor.peek() == '\n') ++cursor.pos;
  const std::size_t data_start = cursor.pos;
  const std::size_t n = cursor.data.size();

  const PdfObject* length = dict_get(dict_entries, "Length");
  const std::int64_t* len = length ? length->as_int() : nullptr;
  // A negative length cannot describe a range; it is treated like a missing one.
  if (len && *len >= 0) {
    const auto l = static_cast<std::uint64_t>(*len);
    if (l <= n - data_start) {
      cursor.pos = data_start + l;
      skip_ws_fast(cursor);
      if (cursor.starts_with("endstream")) {
        cursor.pos += 9;
        return PdfObject(PdfStream{std::move(dict_entries), cursor.data.substr(data_start, l)});
      }
    }
    // /Length is wrong (too short, too long, or past the end): the data runs to the first
    // "endstream", unless an "endobj" beyond the declared end shows that keyword belongs to a
    // later object. Without a usable keyword the declared length stands.
    const std::size_t end = cursor.data.find("endstream", data_start);
    const bool usable =
        end != std::string_view::npos &&
        (end <= data_start + l ||
         cursor.data.substr(data_start + l, end - data_start - l).find("endobj") ==
             std::string_view::npos);
    if (!usable) {
      if (l > n - data_start) return fail(ParseError::unexpected_eof());
      cursor.pos = data_start + l;  // a missing "endstream" is not an error
      skip_ws_fast(cursor);
      return PdfObject(PdfStream{std::move(dict_entries), cursor.data.substr(data_start, l)});
    }
    // The end of line before the keyword belongs to the keyword, not the data.
    std::size_t data_end = end;
    if (data_end > data_start && cursor.data[data_end - 1] == '\n') --data_end;
    if (data_end > data_start && cursor.data[data_end - 1] == '\r') --data_end;
    cursor.pos = end + 9;
    PdfStream stream{std::move(dict_entries),
                     cursor.data.substr(data_start, data_end - data_start)};
    stream.length_repaired = true;
    return PdfObject(std::move(stream));
  }

  const std::size_t end = cursor.data.find("endstream", data_start);
  if (end == std::string_view::npos) return fail(ParseError::missing_stream_length());
  std::string_view data = cursor.data.substr(data_start, end - data_start);
  cursor.pos = end + 9;
  return PdfObject(PdfStream{std::move(dict_entries), data});
}

}  // namespace quorvane_core
