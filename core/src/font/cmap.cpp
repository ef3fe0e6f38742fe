// ToUnicode CMaps: the bfchar and bfrange sections, read from the raw bytes (the CMap syntax is
// ASCII, so a stray non-ASCII byte in a comment or a name changes nothing), and a search index
// over the ranges.

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

#include "font_internal.hpp"
#include "quorvane/font.hpp"

namespace quorvane_core {
namespace {

using font_detail::kReplacementChar;

// Per ASCII byte: 0-15 a hex digit, kSkip whitespace, kOther any other byte (counts as 0).
constexpr std::uint8_t kSkip = 0xFE, kOther = 0xFF;
constexpr std::array<std::uint8_t, 128> kHexClass = [] {
  std::array<std::uint8_t, 128> t{};
  for (auto& v : t) v = kOther;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) t[c] = kSkip;
  return t;
}();

// The bytes written by the hex digits between "<" and ">": whitespace (Unicode White_Space) is
// dropped, any other non-digit character counts as 0, an odd last digit fills the high nibble.
void decode_hex_body(std::string_view body, std::string& out) {
  out.clear();
  int high = -1;
  auto put = [&](int digit) {
    if (high < 0)
      high = digit;
    else {
      out.push_back(static_cast<char>((high << 4) | digit));
      high = -1;
    }
  };
  for (std::size_t i = 0; i < body.size();) {
    auto b = static_cast<unsigned char>(body[i]);
    if (b < 0x80) {
      std::uint8_t cls = kHexClass[b];
      ++i;
      if (cls == kSkip) continue;
      put(cls == kOther ? 0 : cls);
      continue;
    }
    char32_t c;
    std::size_t consumed;
    font_detail::decode_utf8_at(body, i, &c, &consumed);
    i += consumed;
    if (!font_detail::is_white_space(c)) put(0);
  }
  if (high >= 0) out.push_back(static_cast<char>(high << 4));
}

void append_utf16be(char32_t c, std::string& out) {
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  if (c >= 0x10000) {
    std::uint32_t v = c - 0x10000;
    unit(0xD800 | (v >> 10));
    unit(0xDC00 | (v & 0x3FF));
  } else {
    unit(c);
  }
}

// A glyph-name destination (`<01> /A`, used by some producers) as UTF-16BE; false when the name
// is unknown.
bool name_destination(std::string_view name, std::string& out) {
  out.clear();
  auto chars = adobe_glyph_to_chars(name);
  if (!chars) return false;
  for (char32_t c : *chars) append_utf16be(c, out);
  return true;
}

bool is_name_end(unsigned char b) { return is_pdf_delimiter(b) || b == 0x0B || b == 0x0C; }

// Tokens of one section: hex strings ("<>" included: an empty destination), arrays of hex strings
// (bfrange destinations) and glyph names. Every other byte is skipped. Works on the section's
// bytes without copying them.
class SectionTokens {
 public:
  enum class Kind { Hex, Array, Name, UnknownName, End };

  explicit SectionTokens(std::string_view s) : s_(s) {}

  // The next token; its bytes are in bytes() (Hex, Name) or items() (Array).
  Kind next() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '<') {
        std::size_t close = s_.find('>', pos_ + 1);
        if (close == std::string_view::npos) break;  // an unterminated string ends the section
        decode_hex_body(s_.substr(pos_ + 1, close - pos_ - 1), bytes_);
        pos_ = close + 1;
        return Kind::Hex;
      } else if (c == '[') {
        read_array();
        return Kind::Array;
      } else if (c == '/') {
        std::size_t start = ++pos_;
        while (pos_ < s_.size() && !is_name_end(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return name_destination(s_.substr(start, pos_ - start), bytes_) ? Kind::Name
                                                                        : Kind::UnknownName;
      } else {
        // Skip to the next byte that can start a token.
        std::size_t next = s_.find_first_of("<[/", pos_ + 1);
        pos_ = next == std::string_view::npos ? s_.size() : next;
      }
    }
    pos_ = s_.size();
    return Kind::End;
  }

  std::string& bytes() { return bytes_; }
  std::vector<std::string>& items() { return items_; }

 private:
  // "[" <d0> <d1> ... "]": one item per string ("<>" and unknown names: no text), names converted.
  void read_array() {
    items_.clear();
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ']') {
        ++pos_;
        return;
      }
      if (c == '<') {
        std::size_t close = s_.find('>', pos_ + 1);
        if (close == std::string_view::npos) {
          pos_ = s_.size();
          return;
        }
        decode_hex_body(s_.substr(pos_ + 1, close - pos_ - 1), bytes_);
        items_.push_back(bytes_);
        pos_ = close + 1;
      } else if (c == '/') {
        std::size_t start = ++pos_;
        while (pos_ < s_.size() && !is_name_end(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (!name_destination(s_.substr(start, pos_ - start), bytes_)) bytes_.clear();
        items_.push_back(bytes_);
      } else {
        ++pos_;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string bytes_;
  std::vector<std::string> items_;
};

// Calls `fn(section)` for each "<begin> ... <end>" section. A section without its end keyword
// runs to the end of the data and is the last one.
template <class Fn>
void for_each_section(std::string_view data, std::string_view begin, std::string_view end,
                      Fn&& fn) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t b = data.find(begin, pos);
    if (b == std::string_view::npos) return;
    std::size_t start = b + begin.size();
    std::size_t e = data.find(end, start);
    if (e == std::string_view::npos) {
      fn(data.substr(start));
      return;
    }
    fn(data.substr(start, e - start));
    pos = e + end.size();
  }
}

// Entries are read in pairs (code, destination): every token takes its place, so one malformed
// entry never shifts the pairing of the entries after it.
void read_bfchar(std::string_view section, CMap& cmap) {
  using Kind = SectionTokens::Kind;
  SectionTokens tokens(section);
  std::string code;
  bool have_code = false, code_ok = false;
  while (true) {
    auto kind = tokens.next();
    if (kind == Kind::End) return;
    if (!have_code) {
      have_code = true;
      code_ok = kind == Kind::Hex && !tokens.bytes().empty();
      if (code_ok) code.swap(tokens.bytes());
      continue;
    }
    have_code = false;
    if (code_ok && (kind == Kind::Hex || kind == Kind::Name))
      cmap.char_map.insert_or_assign(code, tokens.bytes());
  }
}

// Entries are read in triples (first code, last code, destination), each token in its place.
void read_bfrange(std::string_view section, CMap& cmap) {
  using Kind = SectionTokens::Kind;
  SectionTokens tokens(section);
  std::string lo, hi;
  int have = 0;
  bool ok = true;
  while (true) {
    auto kind = tokens.next();
    if (kind == Kind::End) return;
    if (have < 2) {
      if (have == 0) ok = true;
      if (kind == Kind::Hex && !tokens.bytes().empty())
        (have == 0 ? lo : hi).swap(tokens.bytes());
      else
        ok = false;
      ++have;
      continue;
    }
    have = 0;
    if (!ok) continue;
    CMapRange r;
    if (kind == Kind::Array) {
      auto& items = tokens.items();
      if (items.empty()) continue;
      r.dests = std::move(items);
      items.clear();
    } else if (kind == Kind::Hex || kind == Kind::Name) {
      r.dest = tokens.bytes();
    } else {
      continue;
    }
    r.first = lo;
    r.last = hi;
    cmap.ranges.push_back(std::move(r));
  }
}

std::uint64_t be_value(std::string_view b) {
  std::uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// bfchar table key of a code of 1 to 4 bytes.
std::uint64_t char_key(std::string_view code) {
  return (static_cast<std::uint64_t>(code.size()) << 32) | be_value(code);
}

std::size_t slot_of(std::uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

void build_char_index(CMap& cmap) {
  cmap.char_index.clear();
  cmap.char_dests.clear();
  cmap.indexed_chars = SIZE_MAX;
  std::size_t slots = 16;
  while (slots < 2 * cmap.char_map.size()) slots *= 2;
  cmap.char_index.assign(slots, {});
  const std::size_t mask = slots - 1;
  for (const auto& [code, dest] : cmap.char_map) {
    if (code.empty() || code.size() > 4) continue;  // looked up in char_map itself
    if (cmap.char_dests.size() + dest.size() > UINT32_MAX) {
      cmap.char_index.clear();  // absurdly large: lookups use char_map
      cmap.char_dests.clear();
      return;
    }
    const std::uint64_t key = char_key(code);
    std::size_t i = slot_of(key, mask);
    while (cmap.char_index[i].key != 0) i = (i + 1) & mask;
    cmap.char_index[i] = {key, static_cast<std::uint32_t>(cmap.char_dests.size()),
                          static_cast<std::uint32_t>(dest.size())};
    cmap.char_dests += dest;
  }
  cmap.indexed_chars = cmap.char_map.size();
}

// The code's offset from the range's first code, as a big-endian difference truncated to 32 bits.
std::uint32_t code_offset(std::string_view code, std::string_view first) {
  std::uint32_t offset = 0;
  for (std::size_t k = 0; k < code.size(); ++k)
    offset = offset * 256u + static_cast<std::uint32_t>(static_cast<unsigned char>(code[k]) -
                                                        static_cast<unsigned char>(first[k]));
  return offset;
}

std::optional<std::string_view> range_dest(const CMapRange& r, std::uint32_t offset,
                                           std::uint32_t* out) {
  if (r.dests.empty()) {
    *out = offset;
    return r.dest;
  }
  *out = 0;
  if (offset >= r.dests.size()) return std::nullopt;
  return r.dests[offset];
}

// Ranges in file order; the first that covers the code wins.
std::optional<std::string_view> scan_ranges(const CMap& cmap, std::string_view code,
                                            std::uint32_t* offset) {
  for (const CMapRange& r : cmap.ranges) {
    if (r.first.size() != code.size() || r.last.size() != code.size()) continue;
    if (std::string_view(r.first) > code || code > std::string_view(r.last)) continue;
    std::uint32_t off = code_offset(code, r.first);
    if (!r.dests.empty() && off >= r.dests.size()) continue;  // past the array: not this range
    return range_dest(r, off, offset);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> extract_hex_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string bytes;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    decode_hex_body(text.substr(open + 1, close - open - 1), bytes);
    if (!bytes.empty()) out.push_back(bytes);
    pos = close + 1;
  }
  return out;
}

void build_cmap_index(CMap& cmap) {
  build_char_index(cmap);
  cmap.index.clear();
  cmap.has_long_ranges = false;
  struct Interval {
    std::uint64_t lo, hi;
    std::uint32_t range;
    std::uint8_t length;
  };
  std::vector<Interval> intervals;
  for (std::size_t i = 0; i < cmap.ranges.size() && i <= UINT32_MAX; ++i) {
    const CMapRange& r = cmap.ranges[i];
    std::size_t len = r.first.size();
    if (len == 0 || r.last.size() != len) continue;
    if (len > 4) {
      cmap.has_long_ranges = true;
      continue;
    }
    std::uint64_t lo = be_value(r.first), hi = be_value(r.last);
    if (lo > hi) continue;
    if (!r.dests.empty()) hi = std::min(hi, lo + r.dests.size() - 1);
    intervals.push_back({lo, hi, static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(len)});
  }
  std::stable_sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
    return a.length != b.length ? a.length < b.length : a.lo < b.lo;
  });

  // Sweep each code length: between consecutive boundaries the earliest-written active range wins.
  std::vector<std::uint64_t> points;
  for (std::size_t g = 0; g < intervals.size();) {
    std::size_t g_end = g;
    while (g_end < intervals.size() && intervals[g_end].length == intervals[g].length) ++g_end;
    const std::uint8_t length = intervals[g].length;
    points.clear();
    for (std::size_t k = g; k < g_end; ++k) {
      points.push_back(intervals[k].lo);
      points.push_back(intervals[k].hi + 1);  // hi < 2^32: no overflow
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    using Active = std::pair<std::uint32_t, std::uint64_t>;  // (range, hi); smallest range on top
    std::priority_queue<Active, std::vector<Active>, std::greater<>> active;
    std::size_t next = g;
    for (std::size_t p = 0; p + 1 < points.size(); ++p) {
      const std::uint64_t at = points[p];
      while (next < g_end && intervals[next].lo == at) {
        active.emplace(intervals[next].range, intervals[next].hi);
        ++next;
      }
      while (!active.empty() && active.top().second < at) active.pop();
      if (active.empty()) continue;
      const std::uint32_t winner = active.top().first;
      const std::uint64_t seg_hi = points[p + 1] - 1;
      const std::uint64_t key = (std::uint64_t{length} << 32) | at;
      if (!cmap.index.empty()) {
        CMapSegment& last = cmap.index.back();
        if (last.key >> 32 == length && last.range == winner && std::uint64_t{last.hi} + 1 == at) {
          last.hi = static_cast<std::uint32_t>(seg_hi);
          continue;
        }
      }
      cmap.index.push_back({key, static_cast<std::uint32_t>(seg_hi), winner});
    }
    g = g_end;
  }
  cmap.indexed_ranges = cmap.ranges.size();
}

Result<CMap> parse_cmap(std::string_view bytes) {
  CMap cmap;
  // Every bfchar entry is two strings: size the map once from the count of "<".
  std::size_t strings = 0;
  for_each_section(bytes, "beginbfchar", "endbfchar", [&](std::string_view s) {
    for (const char* p = s.data();
         (p = static_cast<const char*>(std::memchr(p, '<', s.data() + s.size() - p))); ++p)
      ++strings;
  });
  cmap.char_map.reserve(strings / 2);
  for_each_section(bytes, "beginbfchar", "endbfchar",
                   [&](std::string_view s) { read_bfchar(s, cmap); });
  for_each_section(bytes, "beginbfrange", "endbfrange",
                   [&](std::string_view s) { read_bfrange(s, cmap); });
  build_cmap_index(cmap);
  return cmap;
}

namespace font_detail {

std::optional<std::string_view> cmap_find(const CMap& cmap, std::string_view code,
                                          std::uint32_t* offset) {
  *offset = 0;
  if (code.empty()) return std::nullopt;
  const bool short_code = code.size() <= 4;
  if (short_code && cmap.indexed_chars == cmap.char_map.size() && !cmap.char_index.empty()) {
    const std::uint64_t key = char_key(code);
    const std::size_t mask = cmap.char_index.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      const CMapCharSlot& slot = cmap.char_index[i];
      if (slot.key == key)
        return std::string_view(cmap.char_dests).substr(slot.offset, slot.length);
      if (slot.key == 0) break;
    }
  } else if (!cmap.char_map.empty()) {
    auto it = cmap.char_map.find(code);
    if (it != cmap.char_map.end()) return it->second;
  }
  if (cmap.ranges.empty()) return std::nullopt;
  if (cmap.indexed_ranges != cmap.ranges.size()) return scan_ranges(cmap, code, offset);
  if (!short_code) return cmap.has_long_ranges ? scan_ranges(cmap, code, offset) : std::nullopt;
  if (cmap.index.empty()) return std::nullopt;
  const std::uint64_t key = char_key(code);
  // Last segment whose key is at most the code's (branch-free: codes of a text come in no order).
  const CMapSegment* it = cmap.index.data();
  for (std::size_t n = cmap.index.size(); n > 1;) {
    const std::size_t half = n / 2;
    it = it[half].key <= key ? it + half : it;
    n -= half;
  }
  const std::uint64_t v = key & 0xFFFFFFFFu;
  if (it->key > key || it->key >> 32 != key >> 32 || v > it->hi) return std::nullopt;
  const CMapRange& r = cmap.ranges[it->range];
  return range_dest(r, static_cast<std::uint32_t>(v - be_value(r.first)), offset);
}

}  // namespace font_detail

std::optional<std::string> lookup(const CMap& cmap, std::string_view code) {
  std::uint32_t offset = 0;
  auto dest = font_detail::cmap_find(cmap, code, &offset);
  if (!dest) return std::nullopt;
  std::string out(*dest);
  std::uint64_t carry = offset;
  for (std::size_t k = out.size(); k-- > 0 && carry != 0;) {
    std::uint64_t sum = static_cast<unsigned char>(out[k]) + carry;
    out[k] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return out;
}

}  // namespace quorvane_core
