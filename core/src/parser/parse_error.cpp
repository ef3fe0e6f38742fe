/*
 * Builds readable error messages for the parser and holds a byte arena shared by the whole
 * process. ParseError::at wraps an error with its byte position and up to 16 source bytes on each
 * side of it. It copies the inner error's kind, object and OS error, and keeps the inner error
 * itself. display() renders each kind, recursing into the wrapped error for At and escaping the
 * context bytes. error_kind_name gives a lowercase name for each ErrorKind.
 */
#include <algorithm>

#include "quorvane/parser/object.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Tab, newline and CR become two-character escapes and printable ASCII (0x20–0x7E) is copied.
// Every other byte becomes "\x" plus two lowercase hex digits, so 0x1B gives "\x1b" and 0xC3 gives
// "\xc3".
void append_escaped_context(std::string& out, std::string_view ctx) {
  for (unsigned char b : ctx) {
    if (b == '\t') out += "\\t";
    else if (b == '\n') out += "\\n";
    else if (b == '\r') out += "\\r";
    else if (b >= 0x20 && b <= 0x7E) out += static_cast<char>(b);
    else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}
}  // namespace

ByteArena& process_arena() {
  static ByteArena* arena = new ByteArena();  // never destroyed: views into it may outlive main
  return *arena;
}

ParseError ParseError::at(ParseError error, std::size_t pos, std::string_view source) {
  ParseError e(Kind::At);
  e.pos_ = pos;
  // Example: pos 100 gives the window [84, 116), clipped to the source size. Pos 5 gives start 0.
  // If the window lies wholly past the end of the source, start is not below end and the context
  // stays empty.
  std::size_t start = pos > 16 ? pos - 16 : 0;
  std::size_t end = std::min(source.size(), pos + 16);
  if (start < end) e.text_.assign(source.substr(start, end - start));
  // The outer error reports the same classification as the error it wraps, so callers can inspect
  // it without following inner_.
  e.error_kind_ = error.error_kind_;
  e.object_ = error.object_;
  e.os_error_ = error.os_error_;
  e.inner_ = std::make_shared<const ParseError>(std::move(error));
  return e;
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io";
    case ErrorKind::Syntax: return "syntax";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Password: return "password";
    case ErrorKind::Limit: return "limit";
    case ErrorKind::Internal: return "internal";
  }
  // Reached only for a value outside the listed enumerators.
  return "internal";
}

std::string ParseError::display() const {
  switch (kind_) {
    case Kind::UnexpectedEof: return "unexpected end of input";
    case Kind::UnexpectedByte: {
      std::string s = "unexpected byte: 0x";
      s += kHex[byte_ >> 4];
      s += kHex[byte_ & 15];
      s += " ('";
      append_utf8(s, byte_);  // the byte shows as the character with that code point
      s += "')";
      return s;
    }
    case Kind::InvalidNumber: return "invalid number format";
    case Kind::InvalidHex: return "invalid hex string";
    case Kind::InvalidNameEscape: return "invalid #XX escape in name";
    case Kind::UnbalancedParens: return "unbalanced parentheses in string";
    case Kind::MissingStreamLength: return "stream missing /Length";
    case Kind::Message: return text_;
    case Kind::At: {
      std::string s = "error at byte " + std::to_string(pos_) + ": ";
      // Nested At errors render recursively, each adding its own position prefix and context line.
      s += inner_ ? inner_->display() : std::string();
      s += "\n  context: \"";
      append_escaped_context(s, text_);
      s += '"';
      return s;
    }
  }
  return {};
}

}  // namespace quorvane_core
