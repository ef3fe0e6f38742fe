// Glyph emission: splitting shown strings into codes, decoding and placing each character, and
// the synthetic spaces inserted at word-sized gaps.

#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "quorvane/content.hpp"

namespace quorvane_core {

namespace content_internal {

const FontInfo* find_font(const FontMap& fonts, const std::string& name) {
  if (fonts.empty()) return nullptr;
  auto it = is_valid_utf8(name) ? fonts.find(name) : fonts.find(utf8_lossy_text(name));
  return it == fonts.end() ? nullptr : it->second.get();
}

namespace {

// Unicode White_Space characters.
bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A code shown without a font: ASCII bytes are themselves, others are undecodable.
DecodedChars byte_fallback(std::uint32_t code) {
  DecodedChars chars;
  chars.push_back(code < 0x80 ? static_cast<char32_t>(code) : char32_t{0xFFFD});
  return chars;
}

// Minimum and maximum where a NaN loses to a number.
double min_num(double a, double b) { return std::fmin(a, b); }
double max_num(double a, double b) { return std::fmax(a, b); }

}  // namespace

void emit_string_with_font(std::string_view bytes, const FontInfo* font, TextState& state,
                           ContentResult& result) {
  if (bytes.empty()) return;
  const double fs = state.font_size;
  const double hs = state.h_scale;
  const double tc = state.char_spacing;
  const double tw = state.word_spacing;
  const bool two_byte = font && font->is_type0;
  const bool narrow_when_rotated = font && !font->cid_info && font->widths.empty();
  const Matrix& ctm = state.ctm;
  Matrix& tm = state.tm;

  // The linear part of the text rendering matrix (tm followed by ctm) does not change while a
  // string is shown: only tm.e and tm.f move. So the rotation test holds for the whole string.
  const double ra = tm.a * ctm.a + tm.b * ctm.c;
  const double rb = tm.a * ctm.b + tm.b * ctm.d;
  const double rc = tm.c * ctm.a + tm.d * ctm.c;
  const double rd = tm.c * ctm.b + tm.d * ctm.d;
  const bool rotated = std::fabs(rb) > 0.000001 || std::fabs(rc) > 0.000001;
  const double missing_font_total = 0.6 * fs * hs;
  const double rotated_fallback_total = 0.5 * fs * hs;

  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Upright text whose codes the font's prepared table covers with one character takes the short
  // path below; it computes exactly what the general path computes for such a code.
  const bool fast = font && !rotated && !font->code_table.empty();
  const PreparedCode* const table = fast ? font->code_table.data() : nullptr;
  const bool type3 = font && font->is_type3;
  while (i < n) {
    if (fast) {
      // Locals rather than the state and result fields: the stores of characters could otherwise
      // alias them and force a reload per code.
      double e = tm.e;
      const double ce = ctm.e;
      const double oy = tm.f + ctm.f;
      std::size_t shown = 0, undecoded = 0;
      std::vector<CharInfo>& out = result.chars;
      while (i < n) {
        const bool pair = two_byte && n - i >= 2;
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        const std::uint32_t code =
            pair ? (std::uint32_t{b0} << 8) | static_cast<std::uint8_t>(bytes[i + 1]) : b0;
        const std::uint16_t block =
            pair == two_byte ? font->code_blocks[pair ? b0 : 0] : std::uint16_t{0};
        if (block == 0) break;
        const PreparedCode& entry =
            table[(static_cast<std::size_t>(block) - 1) * 256 + (code & 0xFF)];
        if (entry.c == kCodeSlow) break;
        const double total = entry.width * fs / 1000.0 * hs;
        ++shown;
        if (entry.c == 0xFFFD) ++undecoded;
        const double x0 = (e + ce) + 0.0 * total;  // as the general path places a first char
        out.push_back(CharInfo{x0, oy, x0 + total, oy + fs, fs, entry.c, false});
        double adv = total + tc;
        if (!pair && code == 0x20) adv += tw;
        e += adv;
        i += pair ? 2 : 1;
      }
      tm.e = e;
      if (type3) result.type3_char_count += shown;
      result.undecoded_byte_count += undecoded;
      if (i >= n) break;
    }
    const std::size_t code_len = two_byte && n - i >= 2 ? 2 : 1;
    const std::string_view code_bytes = bytes.substr(i, code_len);
    const std::uint32_t code =
        code_len == 2
            ? (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code_bytes[0])) << 8) |
                  static_cast<std::uint8_t>(code_bytes[1])
            : static_cast<std::uint8_t>(code_bytes[0]);

    const PreparedCode* prepared = font ? find_prepared(*font, code, code_len) : nullptr;
    double total;
    if (!font) {
      total = missing_font_total;
    } else if (narrow_when_rotated && rotated) {
      total = rotated_fallback_total;
    } else {
      total = (prepared ? prepared->width : glyph_width(*font, code)) * fs / 1000.0 * hs;
    }

    // Places the characters one code decodes to, sharing the code's advance among them.
    auto place = [&](const char32_t* chars, std::size_t count) {
      const double share = count <= 1 ? total : total / static_cast<double>(count);
      if (font && font->is_type3) result.type3_char_count += count;
      for (std::size_t j = 0; j < count; ++j)
        if (chars[j] == 0xFFFD) ++result.undecoded_byte_count;

      if (!rotated) {
        const double ox = tm.e + ctm.e, oy = tm.f + ctm.f;
        for (std::size_t j = 0; j < count; ++j) {
          const double x0 = ox + static_cast<double>(j) * share;
          result.chars.push_back(CharInfo{x0, oy, x0 + share, oy + fs, fs, chars[j], false});
        }
      } else {
        const double re = tm.e * ctm.a + tm.f * ctm.c + ctm.e;
        const double rf = tm.e * ctm.b + tm.f * ctm.d + ctm.f;
        for (std::size_t j = 0; j < count; ++j) {
          const double u0 = static_cast<double>(j) * share;
          const double u1 = static_cast<double>(j + 1) * share;
          const double us[4] = {u0, u1, u0, u1};
          const double vs[4] = {0, 0, fs, fs};
          double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
          for (int k = 0; k < 4; ++k) {
            const double x = ra * us[k] + rc * vs[k] + re;
            const double y = rb * us[k] + rd * vs[k] + rf;
            if (k == 0) {
              x0 = x1 = x;
              y0 = y1 = y;
            } else {
              x0 = min_num(x0, x);
              x1 = max_num(x1, x);
              y0 = min_num(y0, y);
              y1 = max_num(y1, y);
            }
          }
          result.chars.push_back(CharInfo{x0, y0, x1, y1, fs, chars[j], true});
        }
      }
    };

    if (prepared && prepared->c != kCodeSlow) {
      place(&prepared->c, 1);
    } else {
      const DecodedChars chars = font ? decode_chars(*font, code_bytes) : byte_fallback(code);
      place(chars.begin(), chars.size());
    }

    double adv = total + tc;
    if (code_len == 1 && code == 0x20) adv += tw;
    if (!rotated) {
      tm.e += adv;
    } else {
      const double norm = std::max(std::sqrt(tm.a * tm.a + tm.b * tm.b), 0.000000001);
      tm.e += adv * tm.a / norm;
      tm.f += adv * tm.b / norm;
    }
    i += code_len;
  }
}

}  // namespace content_internal

void emit_string(std::string_view bytes, TextState& state, ContentResult& result,
                 const FontMap& fonts) {
  const FontInfo* font = content_internal::find_font(fonts, state.font_name);
  content_internal::emit_string_with_font(bytes, font, state, result);
}

void emit_space(const TextState& state, ContentResult& result) {
  const double x0 = state.tm.e + state.ctm.e;
  const double y0 = state.tm.f + state.ctm.f;
  const double fs = state.font_size;
  result.chars.push_back(CharInfo{x0, y0, x0 + 0.25 * fs, y0 + fs, fs, U' ', false});
}

void maybe_emit_space_for_move(const TextState& state, ContentResult& result, double dx, double dy,
                               double size) {
  if (!(size > 0)) return;
  if (!(std::fabs(dy) <= 0.3 * size)) return;
  const double ratio = dx / size;
  if (!(ratio >= 0.15 && ratio <= 1.0)) return;
  if (result.chars.empty()) return;
  if (content_internal::is_white_space(result.chars.back().c)) return;
  emit_space(state, result);
}

}  // namespace quorvane_core
