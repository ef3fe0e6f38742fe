// The operand lexer of content streams and the inline-image skipper.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "internal.hpp"
#include "quorvane/content.hpp"
#include "quorvane/parser/object.hpp"

namespace quorvane_core {

using content_internal::component_count;
using content_internal::has_class;
using content_internal::kDigit;
using content_internal::kHexDigit;
using content_internal::kNameStop;
using content_internal::kWhite;

// ---- Operand and OperandStack ----

Operand Operand::real(double value) {
  Operand op;
  op.set_real(value);
  return op;
}

Operand Operand::integer(std::int64_t value) {
  Operand op;
  op.set_integer(value);
  return op;
}

Operand Operand::string(std::string_view bytes) {
  Operand op;
  op.reset_bytes(Kind::String).assign(bytes);
  return op;
}

Operand Operand::name(std::string_view bytes) {
  Operand op;
  op.reset_bytes(Kind::Name).assign(bytes);
  return op;
}

Operand Operand::array(std::vector<Operand> items) {
  Operand op;
  op.reset_array();
  op.item_count_ = items.size();
  op.items_ = std::move(items);
  return op;
}

const std::string& Operand::bytes() const {
  static const std::string kEmpty;
  return kind_ == Kind::String || kind_ == Kind::Name ? bytes_ : kEmpty;
}

bool operator==(const Operand& x, const Operand& y) {
  if (x.kind_ != y.kind_) return false;
  switch (x.kind_) {
    case Operand::Kind::Real:
      return x.real_ == y.real_ || (std::isnan(x.real_) && std::isnan(y.real_));
    case Operand::Kind::Integer:
      return x.integer_ == y.integer_;
    case Operand::Kind::String:
    case Operand::Kind::Name:
      return x.bytes_ == y.bytes_;
    case Operand::Kind::Array: {
      auto a = x.items(), b = y.items();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
      return true;
    }
  }
  return false;
}

void OperandStack::drop_front(std::size_t n) {
  if (n >= size_) {
    size_ = 0;
    return;
  }
  // Swap rather than move so that every slot keeps a buffer for later reuse.
  for (std::size_t i = 0; i + n < size_; ++i) std::swap(slot(i), slot(i + n));
  size_ -= n;
}

// ---- parse_operand ----

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void lex_literal_string(std::string_view data, std::size_t& pos, std::string& out) {
  const std::size_t n = data.size();
  std::size_t i = pos + 1;  // past "("
  int depth = 1;
  while (i < n) {
    // Copy the run of ordinary bytes in one go.
    std::size_t run = i;
    while (run < n && !has_class(data[run], content_internal::kStringStop)) ++run;
    out.append(data.data() + i, run - i);
    i = run;
    if (i >= n) break;
    char c = data[i];
    if (c == '(') {
      ++depth;
      out.push_back('(');
      ++i;
    } else if (c == ')') {
      ++i;
      if (depth <= 1) {
        pos = i;
        return;
      }
      --depth;
      out.push_back(')');
    } else {  // backslash
      ++i;
      if (i >= n) break;
      char e = data[i];
      switch (e) {
        case 'n':
          out.push_back('\n');
          ++i;
          break;
        case 'r':
          out.push_back('\r');
          ++i;
          break;
        case 't':
          out.push_back('\t');
          ++i;
          break;
        case 'b':
          out.push_back('\b');
          ++i;
          break;
        case 'f':
          out.push_back('\f');
          ++i;
          break;
        case '\n':  // line continuation: the backslash and the end of line stand for nothing
          ++i;
          break;
        case '\r':
          ++i;
          if (i < n && data[i] == '\n') ++i;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            ++i;
            for (int k = 0; k < 2 && i < n && data[i] >= '0' && data[i] <= '7'; ++k, ++i)
              value = value * 8 + static_cast<unsigned>(data[i] - '0');
            out.push_back(static_cast<char>(value & 0xFF));
          } else {
            out.push_back(e);  // "(", ")", "\" and every unknown escape give the byte itself
            ++i;
          }
      }
    }
  }
  pos = n;
}

void lex_hex_string(std::string_view data, std::size_t& pos, std::string& out) {
  const std::size_t n = data.size();
  std::size_t start = pos + 1;
  const void* close = start < n ? std::memchr(data.data() + start, '>', n - start) : nullptr;
  std::size_t end =
      close ? static_cast<std::size_t>(static_cast<const char*>(close) - data.data()) : n;
  int high = -1;
  for (std::size_t i = start; i < end; ++i) {
    char c = data[i];
    if (!has_class(c, kHexDigit)) continue;
    if (high < 0) {
      high = hex_value(c);
    } else {
      out.push_back(static_cast<char>((high << 4) | hex_value(c)));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<char>(high << 4));
  pos = close ? end + 1 : n;
}

// Reads a number token. Returns false when the token text is not a valid number.
bool lex_number(std::string_view data, std::size_t& pos, Operand& out) {
  const std::size_t n = data.size();
  const std::size_t start = pos;
  std::size_t i = pos;
  bool negative = false;
  if (data[i] == '+' || data[i] == '-') {
    negative = data[i] == '-';
    ++i;
  }
  // The first 19 digits (integer and decimal part together) are accumulated while scanning; 19
  // decimal digits cannot overflow 64 bits.
  std::uint64_t leading = 0;
  std::size_t digit_count = 0;
  auto scan_digits = [&] {
    for (; i < n; ++i) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(data[i])) - '0';
      if (d > 9) break;
      if (digit_count < 19) leading = leading * 10 + d;
      ++digit_count;
    }
  };
  const std::size_t int_start = i;
  scan_digits();
  const std::size_t int_end = i;
  bool is_real = false;
  std::size_t frac_start = i, frac_end = i;
  if (i < n && data[i] == '.') {
    is_real = true;
    frac_start = ++i;
    scan_digits();
    frac_end = i;
  }
  std::size_t exp_start = i;
  bool has_exponent = false;
  if (i < n && (data[i] == 'e' || data[i] == 'E')) {
    is_real = true;
    has_exponent = true;
    exp_start = ++i;
    if (i < n && (data[i] == '+' || data[i] == '-')) ++i;
    while (i < n && is_digit(data[i])) ++i;
  }
  pos = i;

  if (!is_real) {
    const std::size_t digits = int_end - int_start;
    if (digits == 0) return false;  // a lone sign
    std::uint64_t value = 0;
    if (digits <= 18) {
      value = leading;
    } else {
      for (std::size_t k = int_start; k < int_end; ++k) {
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(data[k] - '0'), &value))
          return false;
      }
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (value > limit) return false;
    out.set_integer(negative ? static_cast<std::int64_t>(0 - value)
                             : static_cast<std::int64_t>(value));
    return true;
  }

  // Plain decimals (no exponent) of at most 2^53 as digits and at most 22 decimals: the digits
  // as an integer and the power of ten are both exact doubles, so their quotient is the correctly
  // rounded value, the same that from_chars gives.
  if (!has_exponent) {
    const std::size_t int_digits = int_end - int_start;
    const std::size_t frac_digits = frac_end - frac_start;
    if (int_digits + frac_digits >= 1 && int_digits + frac_digits <= 19 && frac_digits <= 22) {
      const std::uint64_t mantissa = leading;  // every digit, as there are at most 19
      if (mantissa <= (std::uint64_t{1} << 53)) {
        static constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const double value = static_cast<double>(mantissa) / kPowersOfTen[frac_digits];
        out.set_real(negative ? -value : value);
        return true;
      }
    }
  }

  // from_chars takes a leading "-" but not "+".
  std::size_t text_start = data[start] == '+' ? start + 1 : start;
  double value = 0.0;
  auto [ptr, ec] =
      std::from_chars(data.data() + text_start, data.data() + i, value, std::chars_format::general);
  if (ptr != data.data() + i) return false;
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow against underflow from the decimal magnitude of the token.
    std::int64_t exponent = 0;
    if (exp_start < i) {
      std::size_t k = exp_start;
      bool exp_negative = false;
      if (data[k] == '+' || data[k] == '-') exp_negative = data[k++] == '-';
      for (; k < i; ++k)
        exponent = std::min<std::int64_t>(exponent * 10 + (data[k] - '0'), 1 << 30);
      if (exp_negative) exponent = -exponent;
    }
    std::int64_t magnitude = 0;
    bool found = false;
    for (std::size_t k = int_start; k < int_end && !found; ++k)
      if (data[k] != '0') {
        magnitude = static_cast<std::int64_t>(int_end - k) - 1;
        found = true;
      }
    for (std::size_t k = frac_start; k < frac_end && !found; ++k)
      if (data[k] != '0') {
        magnitude = -static_cast<std::int64_t>(k - frac_start) - 1;
        found = true;
      }
    bool overflow = found && magnitude + exponent > 0;
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (ec != std::errc()) {
    return false;
  }
  out.set_real(value);
  return true;
}

bool parse_operand_at(std::string_view data, std::size_t& pos, Operand& out, std::size_t nesting);

void lex_array(std::string_view data, std::size_t& pos, Operand& out, std::size_t nesting) {
  const std::size_t n = data.size();
  out.reset_array();
  std::size_t i = pos + 1;
  while (true) {
    while (i < n && has_class(data[i], kWhite)) ++i;
    if (i < n && data[i] == '%') {
      while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
      if (i >= n) break;
      continue;
    }
    if (i >= n) break;
    if (data[i] == ']') {
      ++i;
      break;
    }
    if (parse_operand_at(data, i, out.next_item(), nesting + 1)) out.keep_item();
  }
  pos = i;
}

bool parse_operand_at(std::string_view data, std::size_t& pos, Operand& out, std::size_t nesting) {
  const std::size_t n = data.size();
  const char c = data[pos];
  switch (c) {
    case '(':
      lex_literal_string(data, pos, out.reset_bytes(Operand::Kind::String));
      return true;
    case '<':
      if (pos + 1 < n && data[pos + 1] == '<') {
        pos += 2;  // dictionaries are not read; their tokens are lexed one by one
        return false;
      }
      lex_hex_string(data, pos, out.reset_bytes(Operand::Kind::String));
      return true;
    case '/': {
      std::size_t end = pos + 1;
      while (end < n && !has_class(data[end], kNameStop)) ++end;
      out.reset_bytes(Operand::Kind::Name).assign(data.data() + pos + 1, end - pos - 1);
      pos = end;
      return true;
    }
    case '[':
      if (nesting >= content_internal::kMaxArrayNesting) break;
      lex_array(data, pos, out, nesting);
      return true;
    case '+':
    case '-':
    case '.':
      return lex_number(data, pos, out);
    default:
      if (has_class(c, kDigit)) return lex_number(data, pos, out);
      break;
  }
  ++pos;
  return false;
}

}  // namespace

bool parse_operand(std::string_view data, std::size_t& pos, Operand& out) {
  if (pos >= data.size()) {
    ++pos;
    return false;
  }
  return parse_operand_at(data, pos, out, 0);
}

std::optional<Operand> parse_operand(std::string_view data, std::size_t& pos) {
  Operand op;
  if (!parse_operand(data, pos, op)) return std::nullopt;
  return op;
}

// ---- parse_inline_image ----

namespace {

const PdfObject* inline_entry(const PdfDict& dict, std::string_view short_key,
                              std::string_view long_key) {
  if (const PdfObject* v = dict_get(dict, short_key)) return v;
  return dict_get(dict, long_key);
}

// The number of data bytes an inline image's dictionary implies: its /L (or /Length), else, for
// unfiltered samples of a colour space known by name, rows of packed samples; absent otherwise.
std::optional<std::size_t> implied_length(const PdfDict& dict) {
  if (const PdfObject* l = inline_entry(dict, "L", "Length"); l && l->as_int() && *l->as_int() >= 0)
    return static_cast<std::size_t>(*l->as_int());
  if (inline_entry(dict, "F", "Filter")) return std::nullopt;
  auto positive = [&](std::string_view a, std::string_view b) -> std::int64_t {
    const PdfObject* v = inline_entry(dict, a, b);
    return v && v->as_int() && *v->as_int() > 0 && *v->as_int() <= (1 << 20) ? *v->as_int() : 0;
  };
  const std::int64_t width = positive("W", "Width"), height = positive("H", "Height");
  std::int64_t bpc = positive("BPC", "BitsPerComponent");
  std::int64_t components = 0;
  const PdfObject* mask = inline_entry(dict, "IM", "ImageMask");
  if (mask && mask->as_bool() && *mask->as_bool()) {
    components = 1;
    bpc = 1;
  } else if (const PdfObject* cs = inline_entry(dict, "CS", "ColorSpace")) {
    const PdfArray* arr = cs->as_array();
    if (arr && !arr->empty() && ((*arr)[0].is_name("I") || (*arr)[0].is_name("Indexed")))
      components = 1;
    else if (const PdfName* name = cs->as_name())
      components = static_cast<std::int64_t>(component_count(color_kind_of_name(name->bytes)));
  }
  if (width == 0 || height == 0 || bpc == 0 || components == 0) return std::nullopt;
  return static_cast<std::size_t>(height * ((width * components * bpc + 7) / 8));
}

// Whether "EI" stands at `k` as the operator that ends the image: white space (or the start of
// the data) before it, white space or the end of the data after it.
bool ends_image(std::string_view data, std::size_t start, std::size_t k) {
  const std::size_t n = data.size();
  return k + 1 < n && data[k] == 'E' && data[k + 1] == 'I' && k > start &&
         has_class(data[k - 1], kWhite) && (k + 2 == n || has_class(data[k + 2], kWhite));
}

}  // namespace

void parse_inline_image(std::string_view data, std::size_t& pos, const TextState& state,
                        ContentResult& result, bool keep) {
  const std::size_t n = data.size();
  if (pos >= n || n - pos < 2) {
    pos = n;
    return;
  }
  // "ID" preceded by white space or "/" (or the start of the data) and followed by white space.
  std::size_t id = std::string_view::npos;
  for (std::size_t i = pos; i + 1 < n; ++i) {
    i = data.find("ID", i);
    if (i == std::string_view::npos || i + 1 >= n) break;
    bool before_ok = i == 0 || has_class(data[i - 1], kWhite) || data[i - 1] == '/';
    if (before_ok && i + 2 < n && has_class(data[i + 2], kWhite)) {
      id = i;
      break;
    }
  }
  if (id == std::string_view::npos) {
    pos = n;
    return;
  }
  const std::size_t start = id + 3;  // one white-space byte after "ID"
  if (start >= n || n - start < 2) {
    pos = n;
    return;
  }
  // The dictionary, read as a PDF dictionary; one that does not parse counts as empty.
  auto image = std::make_shared<InlineImage>();
  image->source.reserve(id - pos + 4);
  image->source.append("<<").append(data.substr(pos, id - pos)).append(">>");
  {
    Cursor cursor(image->source);
    if (auto dict = parse_dict(cursor); dict && dict->as_dict())
      image->dict = std::move(*dict->as_dict());
  }
  // The data ends where the dictionary says when "EI" stands there (binary samples may hold
  // " EI " by chance); otherwise at the first "EI" between white space.
  std::size_t end = std::string_view::npos;
  if (auto length = implied_length(image->dict); length && *length <= n - start) {
    std::size_t k = start + *length;
    while (k < n && has_class(data[k], kWhite)) ++k;
    if (ends_image(data, start, k)) end = k;
  }
  for (std::size_t k = start; end == std::string_view::npos && k + 1 < n; ++k) {
    k = data.find("EI", k);
    if (k == std::string_view::npos) break;
    if (ends_image(data, start, k)) end = k;
  }
  if (end == std::string_view::npos) {
    pos = n;
    return;
  }
  const Matrix& m = state.ctm;
  double x0 = m.e, y0 = m.f;
  double x1 = m.a + m.c + m.e, y1 = m.b + m.d + m.f;
  ImageRef ref;
  ref.name = "inline";
  ref.bbox = {std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1), std::fmax(y0, y1)};
  if (keep) {
    // The data without the white space that separates it from "EI".
    std::size_t data_end = end;
    if (auto length = implied_length(image->dict); length && *length <= end - start)
      data_end = start + *length;
    else if (data_end > start && has_class(data[data_end - 1], kWhite))
      --data_end;
    image->data.assign(data.substr(start, data_end - start));
    ref.inline_image = std::move(image);
  }
  result.images.push_back(std::move(ref));
  ++result.inline_image_count;
  pos = end + 2;
}

}  // namespace quorvane_core
