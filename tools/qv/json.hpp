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
#include "quorvane/parser/strings.hpp"

namespace qv {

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
          std::size_t bad = 0;  // an ill-formed sequence is replaced byte by byte
          const std::size_t n = quorvane_core::utf8_sequence(s, i, bad);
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
