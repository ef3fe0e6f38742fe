/*
 * Renders a PdfObject as readable PDF syntax, recursing through arrays and dictionaries.
 * append_pdf_syntax switches on the object's kind and passes names, literal strings and reals to
 * the helpers in detail, which re-escape bytes so the result stays printable. Indentation grows
 * only inside dictionaries and streams. Arrays stay on one line and pass their level on to any
 * dictionaries they contain. A stream prints its dictionary followed by the size of its stored
 * data, not the data itself.
 */
#pragma once
// PdfObject values written back in PDF syntax, for reading by people (qv object).

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "quorvane/parser/strings.hpp"
#include "quorvane/types.hpp"

namespace qv {

namespace detail {

// A byte outside the printable range, a PDF delimiter or '#' is written as '#' plus two uppercase
// hex digits. For example, a space (0x20) becomes #20.
inline void append_name(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (unsigned char c : name) {
    const bool plain = c > 0x20 && c < 0x7F && c != '#' && c != '/' && c != '(' && c != ')' &&
                       c != '<' && c != '>' && c != '[' && c != ']' && c != '{' && c != '}' &&
                       c != '%';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// The bytes of a literal string, re-escaped so that the output is printable.
inline void append_literal(std::string& out, std::string_view raw) {
  // Escapes in raw are resolved first, and the decoded bytes are then escaped afresh below.
  const std::string bytes = quorvane_core::unescape_literal_string(raw);
  out += '(';
  for (unsigned char c : bytes) {
    switch (c) {
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes, and bytes from 0x7F up, become three-digit octal escapes: 0xE9
        // gives \351. buf holds the backslash, three digits and the terminator.
        if (c < 0x20 || c >= 0x7F) {
          char buf[6];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += ')';
}

inline void append_real(std::string& out, double v) {
  // NaN and infinities have no PDF form, so they print as 0.0.
  if (!std::isfinite(v)) v = 0;
  // Fixed notation of the largest doubles runs past 300 digits, hence the 400-byte buffer. If
  // conversion fails, text is empty and only the suffix is appended.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  out += text;
  // Fixed notation drops the point for whole values, so 3.0 would print as 3 and read back as an
  // integer. The ".0" keeps it a real.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

inline void append_indent(std::string& out, int indent) { out.append(2 * indent, ' '); }

}  // namespace detail

// Appends `object` in PDF syntax; dictionaries span several lines, indented by `indent` levels.
inline void append_pdf_syntax(std::string& out, const quorvane_core::PdfObject& object,
                              int indent = 0) {
  using Kind = quorvane_core::PdfObject::Kind;
  switch (object.kind()) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += *object.as_bool() ? "true" : "false";
      break;
    case Kind::Integer:
      out += std::to_string(*object.as_int());
      break;
    case Kind::Real:
      detail::append_real(out, *object.as_real());
      break;
    case Kind::String:
      detail::append_literal(out, object.as_string()->bytes);
      break;
    case Kind::HexString:
      out += '<';
      // The stored bytes go between the angle brackets unchanged.
      out += object.as_hex_string()->bytes;
      out += '>';
      break;
    case Kind::Name:
      detail::append_name(out, object.as_name()->bytes);
      break;
    case Kind::Ref:
      // References print as "num gen R", for example 12 0 R.
      out +=
          std::to_string(object.as_ref()->num) + " " + std::to_string(object.as_ref()->gen) + " R";
      break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : *object.as_array()) {
        if (!first) out += ' ';
        first = false;
        append_pdf_syntax(out, element, indent);
      }
      out += ']';
      break;
    }
    case Kind::Dict:
    case Kind::Stream: {
      out += "<<\n";
      // Each entry goes on its own line one level deeper, and the closing >> returns to the
      // caller's level.
      for (const auto& [key, value] : *object.as_dict()) {
        detail::append_indent(out, indent + 1);
        detail::append_name(out, key);
        out += ' ';
        append_pdf_syntax(out, value, indent + 1);
        out += '\n';
      }
      detail::append_indent(out, indent);
      out += ">>";
      if (const auto* stream = object.as_stream())
        out += "\nstream: " + std::to_string(stream->data.size()) + " bytes of stored data";
      break;
    }
  }
}

}  // namespace qv
