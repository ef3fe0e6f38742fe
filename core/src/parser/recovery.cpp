// Damaged-file recovery: every "N G obj" header of the file becomes an in-use entry, and the
// catalog is found with a tolerant reader of top-level dictionary entries, so that garbage between
// objects cannot stop the scan.

#include "quorvane/parser/recovery.hpp"

#include <algorithm>
#include <limits>

#include "quorvane/document.hpp"

namespace quorvane_core {

namespace recovery {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Ends keys, names and unknown values.
bool is_stop(char c) {
  return is_space(c) || c == '(' || c == '/' || c == '<' || c == '>' || c == '[';
}
// Ends the junk skipped between entries.
bool is_junk_stop(char c) { return is_space(c) || c == '/' || c == '>' || c == '['; }

// Reads ASCII digits at `p` as an unsigned number no larger than `max`; absent when it is larger.
std::optional<std::uint64_t> read_number(std::string_view d, std::size_t& p, std::uint64_t max) {
  std::uint64_t value = 0;
  bool overflow = false;
  while (p < d.size() && is_digit(d[p])) {
    value = value * 10 + static_cast<std::uint64_t>(d[p] - '0');
    if (value > max) {
      overflow = true;
      value = max;  // keeps the arithmetic bounded while the rest of the digits are consumed
    }
    ++p;
  }
  if (overflow) return std::nullopt;
  return value;
}

// From just after "(": past the matching ")" (nested parentheses count, a backslash skips a byte).
std::size_t skip_literal(std::string_view d, std::size_t p) {
  int depth = 1;
  while (p < d.size() && depth > 0) {
    const char c = d[p++];
    if (c == '\\') {
      if (p < d.size()) ++p;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  return p;
}

// From just after "<": past the next ">".
std::size_t skip_hex(std::string_view d, std::size_t p) {
  const std::size_t close = d.find('>', p);
  return close == std::string_view::npos ? d.size() : close + 1;
}

// From "<<" at `p`: past the matching ">>".
std::size_t skip_dict_at(std::string_view d, std::size_t p) { return p + skip_dict(d.substr(p)); }

// From just after "[": past the matching "]".
std::size_t skip_array(std::string_view d, std::size_t p) {
  int depth = 1;
  while (p < d.size() && depth > 0) {
    const char c = d[p];
    if (c == '(') {
      p = skip_literal(d, p + 1);
    } else if (c == '<' && p + 1 < d.size() && d[p + 1] == '<') {
      p = skip_dict_at(d, p);
    } else if (c == '<') {
      p = skip_hex(d, p + 1);
    } else {
      if (c == '[')
        ++depth;
      else if (c == ']')
        --depth;
      ++p;
    }
  }
  return p;
}

std::size_t skip_while(std::string_view d, std::size_t p, bool (*pred)(char)) {
  while (p < d.size() && pred(d[p])) ++p;
  return p;
}
std::size_t skip_until(std::string_view d, std::size_t p, bool (*stop)(char)) {
  while (p < d.size() && !stop(d[p])) ++p;
  return p;
}

// The dictionary reader; `end` receives the position where reading stopped.
std::optional<RecoveredDict> read_dict(std::string_view d, std::size_t pos, std::size_t& end) {
  std::size_t p = pos + 3;
  end = std::min(p, d.size());
  if (p >= d.size()) return std::nullopt;
  p = skip_while(d, p, is_space);
  end = p;
  if (d.size() - p < 4 || d.substr(p, 2) != "<<") return std::nullopt;
  p += 2;
  RecoveredDict entries;
  for (;;) {
    p = skip_while(d, p, is_space);
    end = p;
    if (p >= d.size() || p + 1 == d.size()) return entries;
    if (d[p] == '>' && d[p + 1] == '>') {
      end = p + 2;
      return entries;
    }
    if (d[p] != '/') {
      p = skip_until(d, p + 1, is_junk_stop);  // at least one byte, so a lone ">" moves on
      continue;
    }
    const std::size_t key_start = p + 1;
    p = skip_until(d, key_start, is_stop);
    const std::string_view key = d.substr(key_start, p - key_start);
    p = skip_while(d, p, is_space);
    if (p >= d.size()) {
      end = p;
      return entries;
    }
    PdfObj value = RecoveredOther{};
    const char c = d[p];
    if (c == '/') {
      const std::size_t start = p + 1;
      p = skip_until(d, start, is_stop);
      value = RecoveredName{d.substr(start, p - start)};
    } else if (is_digit(c)) {
      auto num = read_number(d, p, std::numeric_limits<std::uint32_t>::max());
      if (!num) return std::nullopt;
      // A reference may be broken across lines between its two numbers.
      p = skip_while(d, p, is_space);
      if (p < d.size() && is_digit(d[p])) {
        auto gen = read_number(d, p, std::numeric_limits<std::uint16_t>::max());
        if (!gen) return std::nullopt;
        p = skip_while(d, p, is_blank);
        if (p < d.size() && d[p] == 'R') {
          ++p;
          value = ObjectId{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)};
        }
      }
    } else if (c == '(') {
      p = skip_literal(d, p + 1);
    } else if (c == '<' && p + 1 < d.size() && d[p + 1] == '<') {
      p = skip_dict_at(d, p);
    } else if (c == '<') {
      p = skip_hex(d, p + 1);
    } else if (c == '[') {
      p = skip_array(d, p + 1);
    } else {
      p = skip_until(d, p, is_stop);
    }
    entries.emplace_back(key, value);
  }
}

const PdfObj* find(const RecoveredDict& dict, std::string_view key) {
  for (const auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

bool has_type(const RecoveredDict& dict, std::string_view type_name) {
  const PdfObj* type = find(dict, "Type");
  const auto* name = type ? std::get_if<RecoveredName>(type) : nullptr;
  return name && name->bytes == type_name;
}

// Matches "N G" (separated by spaces or tabs) backwards from the "obj" keyword at `k`.
struct Header {
  std::size_t start;  // first digit of N
  std::uint32_t num;
  std::uint16_t gen;
};
std::optional<Header> match_header(std::string_view d, std::size_t k) {
  std::size_t j = k;
  while (j > 0 && is_blank(d[j - 1])) --j;
  const std::size_t gen_end = j;
  while (j > 0 && is_digit(d[j - 1])) --j;
  if (j == gen_end) return std::nullopt;
  const std::size_t gen_start = j;
  while (j > 0 && is_blank(d[j - 1])) --j;
  if (j == gen_start) return std::nullopt;
  const std::size_t num_end = j;
  while (j > 0 && is_digit(d[j - 1])) --j;
  if (j == num_end) return std::nullopt;
  if (j > 0 && !is_space(d[j - 1])) return std::nullopt;
  std::size_t p = j;
  auto num = read_number(d.substr(0, num_end), p, std::numeric_limits<std::uint32_t>::max());
  p = gen_start;
  auto gen = read_number(d.substr(0, gen_end), p, std::numeric_limits<std::uint16_t>::max());
  if (!num || !gen) return std::nullopt;
  return Header{j, static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)};
}

// Bytes the dictionary reader may consume over one scan. Well-formed files need about one pass
// over their dictionaries; the bound keeps hostile files (many headers followed by unterminated
// strings or dictionaries) linear instead of quadratic.
class ReadBudget {
 public:
  explicit ReadBudget(std::size_t file_size)
      : left_(file_size > (std::numeric_limits<std::size_t>::max() - kBase) / 8
                  ? std::numeric_limits<std::size_t>::max()
                  : file_size * 8 + kBase) {}
  bool spent() const { return left_ == 0; }
  std::optional<RecoveredDict> read(std::string_view d, std::size_t pos) {
    const std::size_t limit = left_ > d.size() - pos ? d.size() : pos + left_;
    std::size_t end = pos;
    auto dict = read_dict(d.substr(0, limit), pos, end);
    left_ -= std::min(left_, std::max<std::size_t>(end - pos, 1));
    return dict;
  }

 private:
  static constexpr std::size_t kBase = 1 << 20;
  std::size_t left_;
};

}  // namespace

std::size_t skip_dict(std::string_view bytes) {
  std::size_t p = std::min<std::size_t>(2, bytes.size());
  int depth = 1;
  while (p < bytes.size() && depth > 0) {
    const char c = bytes[p];
    if (c == '(') {
      p = skip_literal(bytes, p + 1);
    } else if (c == '<' && p + 1 < bytes.size() && bytes[p + 1] == '<') {
      ++depth;
      p += 2;
    } else if (c == '<') {
      p = skip_hex(bytes, p + 1);
    } else if (c == '>' && p + 1 < bytes.size() && bytes[p + 1] == '>') {
      --depth;
      p += 2;
    } else {
      ++p;
    }
  }
  return p;
}

std::optional<RecoveredDict> try_parse_object_at(std::string_view data, std::size_t pos) {
  std::size_t end = 0;
  return read_dict(data, pos, end);
}

}  // namespace recovery

Result<XrefTable> recover_xref_by_scan(std::string_view data) {
  using namespace recovery;
  XrefTable table;
  std::optional<ObjectId> root;
  bool saw_page = false;  // a /Type /Page dictionary was read while looking for the catalog
  std::uint32_t max_num = 0;
  ReadBudget budget(data.size());

  for (std::size_t k = data.find("obj"); k != std::string_view::npos; k = data.find("obj", k + 3)) {
    if (k < 4) continue;
    auto header = match_header(data, k);
    if (!header) continue;
    if (!root && !budget.spent()) {
      auto dict = budget.read(data, k);
      if (dict && has_type(*dict, "Catalog")) {
        const PdfObj* pages = find(*dict, "Pages");
        if (pages && std::holds_alternative<ObjectId>(*pages))
          root = ObjectId{header->num, header->gen};
      } else if (dict && has_type(*dict, "Page")) {
        saw_page = true;
      }
    }
    table.entries[header->num] = XrefInUse{header->start, header->gen};
    max_num = std::max(max_num, header->num);
  }

  if (!root) {
    for (const auto& [num, entry] : table.entries) {
      if (budget.spent()) break;
      const auto& in_use = std::get<XrefInUse>(entry);
      // The recorded offset is the first digit of N: step over "N G" to the keyword.
      std::size_t p = static_cast<std::size_t>(in_use.offset);
      while (p < data.size() && is_digit(data[p])) ++p;
      while (p < data.size() && is_blank(data[p])) ++p;
      while (p < data.size() && is_digit(data[p])) ++p;
      while (p < data.size() && is_blank(data[p])) ++p;
      if (data.substr(std::min(p, data.size()), 3) != "obj") continue;
      auto dict = budget.read(data, p);
      if (dict && has_type(*dict, "Catalog")) {
        root = ObjectId{num, in_use.gen};
        break;
      }
    }
  }
  if (!root && !saw_page) return fail_msg("recovery: could not find Catalog root");
  if (root) {
    table.root = *root;
  } else {
    // No catalog but page objects: the root names an object number that no header uses, so it
    // reads as null and the page list comes from the page objects found.
    std::uint32_t free_num = max_num + 1;
    while (table.entries.contains(free_num)) ++free_num;
    table.root = ObjectId{free_num, 0};
  }
  table.size = table.entries.empty() ? 0 : max_num + 1;
  return table;
}

}  // namespace quorvane_core
