// Embedded CMap programs of Type0 fonts: code space ranges, CID ranges and characters, usecmap.

#include <algorithm>
#include <charconv>

#include "predefined_cmaps.hpp"
#include "quorvane/font.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {
namespace {

// PostScript white space, with NUL counted as a separator too.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// The tokens of one section: hexadecimal strings (as bytes) and decimal integers; anything else
// (names, brackets, comments' words) is skipped.
struct Token {
  // Set for a <...> token, whose decoded bytes are in `bytes`; otherwise the token is a decimal
  // integer held in `number`.
  bool hex = false;
  std::string bytes;
  std::uint32_t number = 0;
};

// Scans left to right. A '<' with no closing '>' ends the scan, and a '%' skips to the end of its
// line. A run of other characters up to white space, '<' or '%' is dropped, along with the white
// space after it.
std::vector<Token> section_tokens(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<') {
      const std::size_t close = text.find('>', i + 1);
      if (close == std::string_view::npos) break;
      Token t;
      t.hex = true;
      // Undecodable hex text yields an empty byte string. Every consumer below rejects empty
      // codes, so such a token only spoils its own entry.
      t.bytes = hex_decode(text.substr(i + 1, close - i - 1)).value_or(std::string());
      out.push_back(std::move(t));
      i = close + 1;
    } else if (c >= '0' && c <= '9') {
      std::size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      Token t;
      // When the digits overflow 32 bits, from_chars leaves the value unchanged, so the number
      // stays 0.
      std::from_chars(text.data() + i, text.data() + end, t.number);
      out.push_back(std::move(t));
      i = end;
    } else if (c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else {
      while (i < text.size() && !is_space(text[i]) && text[i] != '<' && text[i] != '%') ++i;
      while (i < text.size() && is_space(text[i])) ++i;
    }
  }
  return out;
}

// Reads the bytes as a big-endian integer: <8140> gives 0x8140. Callers pass at most 4 bytes, so
// nothing is shifted out.
std::uint32_t code_value(std::string_view bytes) {
  std::uint32_t v = 0;
  for (char b : bytes) v = v << 8 | static_cast<std::uint8_t>(b);
  return v;
}

// Calls `each` with the body of every `begin` ... `end` section of `text`.
template <class F>
void for_sections(std::string_view text, std::string_view begin, std::string_view end, F each) {
  // Searching resumes after each end keyword, so the sections are visited in order and none is
  // visited twice.
  std::size_t from = 0;
  while (true) {
    const std::size_t b = text.find(begin, from);
    if (b == std::string_view::npos) return;
    const std::size_t body = b + begin.size();
    const std::size_t e = text.find(end, body);
    // A section with no end keyword runs to the end of the text and stops the search.
    each(text.substr(body, (e == std::string_view::npos ? text.size() : e) - body));
    if (e == std::string_view::npos) return;
    from = e + end.size();
  }
}

}  // namespace

// Starts from a copy of `used`, so its runs come first in `runs` and its lengths, parent and
// writing mode apply unless this text overrides them.
EmbeddedCMap parse_embedded_cmap(std::string_view text, const EmbeddedCMap* used) {
  EmbeddedCMap cmap;
  if (used) cmap = *used;
  // "/Name usecmap": the predefined CMap this one extends.
  if (const std::size_t at = text.find("usecmap"); at != std::string_view::npos) {
    // The name is the text between the last '/' before the first "usecmap" and the keyword itself,
    // with trailing white space trimmed.
    const std::size_t slash = text.rfind('/', at);
    if (slash != std::string_view::npos) {
      std::string_view name = text.substr(slash + 1, at - slash - 1);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      const int parent = font_detail::find_predefined_cmap(name);
      // An unknown name keeps whatever parent the copy already had.
      if (parent >= 0) cmap.parent = static_cast<std::int16_t>(parent);
    }
  }
  if (cmap.parent >= 0) {
    const auto& info = font_detail::predefined_cmap_infos()[static_cast<std::size_t>(cmap.parent)];
    // Only first bytes that still have no length take the parent's. Code space ranges parsed below
    // overwrite them in any case.
    for (std::size_t b = 0; b < 256; ++b)
      if (cmap.lengths[b] == 0) cmap.lengths[b] = info.lengths[b];
    // The parent can only turn vertical mode on. An explicit /WMode below decides the final value.
    if (info.wmode == 1) cmap.vertical = true;
  }
  if (const std::size_t at = text.find("/WMode"); at != std::string_view::npos) {
    std::size_t i = at + 6;
    while (i < text.size() && is_space(text[i])) ++i;
    // Only a '1' right after the key and its white space selects vertical; any other value sets
    // horizontal.
    if (i < text.size()) cmap.vertical = text[i] == '1';
  }
  for_sections(text, "begincodespacerange", "endcodespacerange", [&](std::string_view body) {
    const auto tokens = section_tokens(body);
    // Tokens are read in pairs (low, high). Only the first byte of each bound is used: <8140>
    // <9FFC> marks first bytes 0x81 through 0x9F as starting 2-byte codes. The unsigned loop
    // variable lets `to` be 255 without wrapping. When `from` exceeds `to`, nothing is marked.
    for (std::size_t k = 0; k + 1 < tokens.size(); k += 2) {
      const Token &lo = tokens[k], &hi = tokens[k + 1];
      if (!lo.hex || !hi.hex || lo.bytes.empty() || lo.bytes.size() != hi.bytes.size() ||
          lo.bytes.size() > 4)
        continue;
      const auto from = static_cast<std::uint8_t>(lo.bytes[0]);
      const auto to = static_cast<std::uint8_t>(hi.bytes[0]);
      for (unsigned b = from; b <= to; ++b)
        cmap.lengths[b] = static_cast<std::uint8_t>(lo.bytes.size());
    }
  });
  // `cid` is the CID of the range's first code. Codes of different lengths, codes of more than 4
  // bytes and reversed ranges are dropped.
  auto add = [&](const std::string& lo, const std::string& hi, std::uint32_t cid) {
    if (lo.empty() || lo.size() != hi.size() || lo.size() > 4) return;
    const std::uint32_t first = code_value(lo), last = code_value(hi);
    if (last < first) return;
    cmap.runs.push_back({static_cast<std::uint8_t>(lo.size()), first, last, cid});
  };
  for_sections(text, "begincidrange", "endcidrange", [&](std::string_view body) {
    const auto tokens = section_tokens(body);
    // Tokens are read in triples: low code, high code, then the CID number.
    for (std::size_t k = 0; k + 2 < tokens.size(); k += 3)
      if (tokens[k].hex && tokens[k + 1].hex && !tokens[k + 2].hex)
        add(tokens[k].bytes, tokens[k + 1].bytes, tokens[k + 2].number);
  });
  for_sections(text, "begincidchar", "endcidchar", [&](std::string_view body) {
    const auto tokens = section_tokens(body);
    // A cidchar is stored as a one-code run whose first and last codes are equal.
    for (std::size_t k = 0; k + 1 < tokens.size(); k += 2)
      if (tokens[k].hex && !tokens[k + 1].hex)
        add(tokens[k].bytes, tokens[k].bytes, tokens[k + 1].number);
  });
  // Sorted by start; among equal starts the later entry (this CMap's own over the used one's,
  // a cidchar over a cidrange) comes last and wins the search below.
  std::stable_sort(cmap.runs.begin(), cmap.runs.end(), [](const auto& a, const auto& b) {
    // Runs are ordered by code length first, so all runs of one length are contiguous. The stable
    // sort keeps insertion order among runs with the same key.
    return std::pair{a.length, a.first} < std::pair{b.length, b.first};
  });
  return cmap;
}

// Looks through this CMap's own runs first. Only when none of them covers the code does it fall
// back to the predefined parent.
std::optional<std::uint32_t> embedded_cmap_cid(const EmbeddedCMap& cmap, std::size_t length,
                                               std::uint32_t code) {
  // The last run starting at or before the code; overlapping runs are few, so a short walk back
  // finds one that covers it.
  auto before = [](const auto& key, const EmbeddedCMap::Run& r) {
    // The key is (length, code), so upper_bound lands just past every run of this length that
    // starts at or before the code.
    return key < std::pair<std::size_t, std::uint32_t>{r.length, r.first};
  };
  auto it = std::upper_bound(cmap.runs.begin(), cmap.runs.end(), std::pair{length, code}, before);
  // Checks at most 8 runs. Example: for a run <8140> to <817E> with CID 633, code 0x8145 returns
  // 633 + 5 = 638.
  for (int steps = 0; it != cmap.runs.begin() && steps < 8; ++steps) {
    --it;
    // Runs of a shorter length sort before this length, so reaching one ends the search.
    if (it->length != length) break;
    if (code <= it->last) return it->cid + (code - it->first);
  }
  if (cmap.parent >= 0) return font_detail::predefined_cid(cmap.parent, length, code);
  return std::nullopt;
}

}  // namespace quorvane_core
