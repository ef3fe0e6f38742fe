#pragma once
// JSON output helpers shared by the qv commands.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/document.hpp"

namespace qv {

// Length of the valid UTF-8 sequence at `i` of `s`, or 0 when the bytes there are not one.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0)
    n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0)
    n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0)
    n = 4, cp = c & 0x07;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// `s` as a JSON string literal, quotes included. Control characters are escaped; bytes that are
// not valid UTF-8 become U+FFFD so the output always parses.
inline std::string json_string(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c >= 0x80) {
          const std::size_t n = utf8_sequence_length(s, i);
          if (n == 0) {
            out += "\\ufffd";
            ++i;
          } else {
            out.append(s.substr(i, n));
            i += n;
          }
          continue;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// A JSON string literal, or null when absent.
inline std::string json_optional(const std::optional<std::string>& s) {
  return s ? json_string(*s) : "null";
}

// A JSON number in its shortest exact form; null for NaN and infinities, which JSON cannot carry.
inline void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? end : buf);
}

// A box (or any fixed list of numbers) as a JSON array: [x0, y0, x1, y1].
template <class Numbers>
void append_json_numbers(std::string& out, const Numbers& values) {
  out += '[';
  bool first = true;
  for (double v : values) {
    if (!first) out += ", ";
    first = false;
    append_json_number(out, v);
  }
  out += ']';
}

// The Info metadata as the members of a JSON object, without the braces: "title": ..., "author":
// ..., each a string or null.
inline void append_metadata_members(std::string& out, const quorvane_core::DocumentMetadata& m) {
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"title", &m.title},
      {"author", &m.author},
      {"subject", &m.subject},
      {"keywords", &m.keywords},
      {"creator", &m.creator},
      {"producer", &m.producer},
      {"creation_date", &m.creation_date},
      {"mod_date", &m.mod_date},
  };
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += json_string(name) + ": " + json_optional(*value);
  }
}

}  // namespace qv
