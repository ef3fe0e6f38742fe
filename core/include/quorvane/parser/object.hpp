#pragma once
// The object parser: a byte cursor, the error type of the whole core, and recursive-descent
// parsing of PDF objects into PdfObject values that view the input bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/limits.hpp"
#include "quorvane/types.hpp"

namespace quorvane_core {

// What kind of failure an error reports, for callers that react differently (ask for a password,
// report an unsupported feature, ...): the file could not be read, its syntax is broken, it uses
// something not implemented, it needs a (different) password, a bound on hostile input was hit,
// or the library itself failed.
enum class ErrorKind : std::uint8_t { Syntax, Io, Unsupported, Password, Limit, Internal };

// The lower-case name of a kind: "io", "syntax", "unsupported", "password", "limit", "internal".
std::string_view error_kind_name(ErrorKind kind);

class ParseError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedEof,
    UnexpectedByte,
    InvalidNumber,
    InvalidHex,
    InvalidNameEscape,
    UnbalancedParens,
    MissingStreamLength,
    Message,
    At
  };

  static ParseError unexpected_eof() { return ParseError(Kind::UnexpectedEof); }
  static ParseError unexpected_byte(std::uint8_t b) {
    ParseError e(Kind::UnexpectedByte);
    e.byte_ = b;
    return e;
  }
  static ParseError invalid_number() { return ParseError(Kind::InvalidNumber); }
  static ParseError invalid_hex() { return ParseError(Kind::InvalidHex); }
  static ParseError invalid_name_escape() { return ParseError(Kind::InvalidNameEscape); }
  static ParseError unbalanced_parens() { return ParseError(Kind::UnbalancedParens); }
  static ParseError missing_stream_length() { return ParseError(Kind::MissingStreamLength); }
  static ParseError message(std::string text, ErrorKind kind = ErrorKind::Syntax) {
    ParseError e(Kind::Message);
    e.text_ = std::move(text);
    e.error_kind_ = kind;
    return e;
  }
  // Wraps `error` with a byte position in `source` and up to 16 bytes of context either side.
  static ParseError at(ParseError error, std::size_t pos, std::string_view source);

  Kind kind() const { return kind_; }
  // The failure's kind; a wrapped error has the kind of the error it wraps.
  ErrorKind error_kind() const { return inner_ ? inner_->error_kind() : error_kind_; }
  std::uint8_t byte() const { return byte_; }            // UnexpectedByte
  const std::string& text() const { return text_; }      // Message; At: the raw context bytes
  std::size_t pos() const { return pos_; }                // At
  const ParseError* inner() const { return inner_.get(); }  // At

  // The object the error was met in, where the caller knows it.
  std::optional<std::uint32_t> object() const { return object_; }
  ParseError& with_object(std::uint32_t num) {
    object_ = num;
    return *this;
  }
  // The operating system's error number of an io error (0 when none).
  int os_error() const { return os_error_; }
  ParseError& with_os_error(int number) {
    os_error_ = number;
    return *this;
  }
  // The byte offset in the file, for an `At` error.
  std::optional<std::size_t> offset() const {
    return kind_ == Kind::At ? std::optional<std::size_t>(pos_) : std::nullopt;
  }

  // The fixed human-readable text of the error.
  std::string display() const;

 private:
  explicit ParseError(Kind k) : kind_(k) {}
  Kind kind_;
  ErrorKind error_kind_ = ErrorKind::Syntax;
  std::optional<std::uint32_t> object_;
  int os_error_ = 0;
  std::uint8_t byte_ = 0;
  std::size_t pos_ = 0;
  std::string text_;
  std::shared_ptr<const ParseError> inner_;
};

template <class T>
using Result = std::expected<T, ParseError>;

inline std::unexpected<ParseError> fail(ParseError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<ParseError> fail_msg(std::string text, ErrorKind kind = ErrorKind::Syntax) {
  return std::unexpected(ParseError::message(std::move(text), kind));
}

inline constexpr bool is_pdf_whitespace(std::uint8_t b) {
  return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}
inline constexpr bool is_pdf_delimiter(std::uint8_t b) {
  return is_pdf_whitespace(b) || b == '%' || b == '(' || b == ')' || b == '/' || b == '<' ||
         b == '>' || b == '[' || b == ']' || b == '{' || b == '}';
}

struct Cursor {
  std::string_view data;
  std::size_t pos = 0;
  // Where decoded bytes (names with #XX escapes) go; the process arena when null.
  ByteArena* arena = nullptr;
  std::size_t depth = 0;  // current array/dictionary nesting
  std::size_t max_depth = kDefaultLimits.nesting_depth;

  Cursor() = default;
  explicit Cursor(std::string_view d, std::size_t p = 0, ByteArena* a = nullptr)
      : data(d), pos(p), arena(a) {}

  bool at_end() const { return pos >= data.size(); }
  std::size_t remaining() const { return pos < data.size() ? data.size() - pos : 0; }
  int peek() const { return pos < data.size() ? static_cast<std::uint8_t>(data[pos]) : -1; }
  bool starts_with(std::string_view s) const { return data.substr(std::min(pos, data.size())).starts_with(s); }
  void skip_ws();
};

Result<PdfObject> parse_object(Cursor& cursor);
Result<PdfObject> parse_dict(Cursor& cursor);
Result<PdfObject> parse_name(Cursor& cursor);
Result<PdfObject> parse_literal(Cursor& cursor, std::string_view keyword, PdfObject value);
Result<std::int64_t> parse_integer_raw(Cursor& cursor);
Result<PdfObject> parse_number_or_ref(Cursor& cursor);
Result<PdfObject> parse_stream(Cursor& cursor, PdfDict dict_entries);

}  // namespace quorvane_core
