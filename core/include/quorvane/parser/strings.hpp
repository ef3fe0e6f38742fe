#pragma once
// PDF text strings: literal-string escapes, hexadecimal strings, and text-string decoding.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane_core {

// Raw bytes of a literal string (between the parentheses) -> the bytes they stand for.
std::string unescape_literal_string(std::string_view raw);
// Raw characters of a hexadecimal string -> bytes; absent on a character that is neither a hex
// digit nor whitespace.
std::optional<std::string> hex_decode(std::string_view text);
// A text string's bytes -> UTF-8 text (UTF-16BE with BOM, UTF-8, or PDFDocEncoding). Never fails.
std::string decode_pdf_string(std::string_view bytes);
// `text` as a double-quoted string for messages: quotes, backslashes and control characters are
// escaped with a backslash (\n, \r, \t, \0, others as \u{hex}); other bytes are kept.
std::string quote_for_message(std::string_view text);

}  // namespace quorvane_core
