// Glyph emission: splitting shown strings into codes, decoding and placing each character, and
// the synthetic spaces inserted at word-sized gaps.

#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "quorvane/content.hpp"

namespace quorvane_core {

namespace content_internal {

const std::shared_ptr<const FontInfo>* find_font_entry(const FontMap& fonts,
                                                       const std::string& name) {
  if (fonts.empty()) return nullptr;
  auto it = is_valid_utf8(name) ? fonts.find(name) : fonts.find(utf8_lossy_text(name));
  return it == fonts.end() ? nullptr : &it->second;
}

std::uint16_t font_slot(ContentResult& result, const std::shared_ptr<const FontInfo>* entry,
                        const std::string& resource_name) {
  const FontInfo* info = entry ? entry->get() : nullptr;
  // Pages use a handful of fonts, and a slot is looked up once per font selection.
  for (std::size_t i = 0; i < result.fonts.size(); ++i) {
    const UsedFont& used = result.fonts[i];
    if (info ? used.info.get() == info : (!used.info && used.resource_name == resource_name))
      return static_cast<std::uint16_t>(i);
  }
  constexpr std::size_t kMaxSlots = 0xFFFF;
  if (result.fonts.size() >= kMaxSlots) return static_cast<std::uint16_t>(kMaxSlots - 1);
  result.fonts.push_back(UsedFont{
      entry ? *entry : nullptr,
      is_valid_utf8(resource_name) ? resource_name : utf8_lossy_text(resource_name)});
  return static_cast<std::uint16_t>(result.fonts.size() - 1);
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// A code shown without a font: ASCII bytes are themselves, others are undecodable.
DecodedChars byte_fallback(std::uint32_t code) {
  DecodedChars chars;
  chars.push_back(code < 0x80 ? static_cast<char32_t>(code) : char32_t{0xFFFD});
  return chars;
}

// Word breaks drawn as pen moves: a glyph that starts at least this far (in ems along the
// baseline) after the end of the glyph before it, and at most kBreakMaxEm, gets a space in
// between. Farther jumps are left to layout, which separates the spans.
constexpr double kBreakMinEm = 0.15;
constexpr double kBreakMaxEm = 1.0;
constexpr double kBreakSlackEm = 1e-6;
// ... as long as it stays this close (in ems) to that glyph's baseline.
constexpr double kBreakMaxRiseEm = 0.3;
// A space glyph whose net advance is below this (in ems) is squeezed away by negative word or
// character spacing: it separates nothing and is not shown.
constexpr double kSqueezedSpaceEm = 0.08;
// Character spacing below this (in ems) cannot make a word break between two glyphs of one
// string, so such strings may take the short path.
constexpr double kSmallSpacingEm = 0.1;

// The geometry that stays fixed while one string is shown: the text-space-to-user-space matrix
// M = tm × ctm as it was when the string started (the pen then moves by u along text-space x),
// and what follows from it: the vertical extent of a glyph box in text space (rise included),
// the effective size (the em across the baseline in user space), the em along the baseline, the
// text-space offset per user-space length along the baseline, and the baseline's direction.
using StringFrame = TextFrame;

inline double frame_x(const StringFrame& f, double u, double v) {
  return f.m.a * u + f.m.c * v + f.m.e;
}
inline double frame_y(const StringFrame& f, double u, double v) {
  return f.m.b * u + f.m.d * v + f.m.f;
}

// The frame of the state's current string. Its linear part is derived again only when the
// matrices, size, scaling, rise or font differ from the last string's.
const StringFrame& make_frame(TextState& state, const FontInfo* font) {
  StringFrame& f = state.frame;
  const Matrix& ctm = state.ctm;
  const Matrix& tm = state.tm;
  const double in[11] = {ctm.a, ctm.b, ctm.c, ctm.d, tm.a, tm.b,
                         tm.c,  tm.d,  state.font_size, state.h_scale, state.rise};
  const bool same = f.valid && f.font == font && std::equal(in, in + 11, f.in);
  if (!same) {
    std::copy(in, in + 11, f.in);
    f.font = font;
    f.valid = true;
    f.m = ctm.mul(tm);
    const Matrix& m = f.m;
    const double fs = state.font_size;
    const double fh = fs * state.h_scale;
    const double scale_x = std::sqrt(m.a * m.a + m.b * m.b);
    const double scale_y = std::sqrt(m.c * m.c + m.d * m.d);
    const double big =
        std::max(std::max(std::fabs(m.a), std::fabs(m.b)), std::max(std::fabs(m.c), std::fabs(m.d)));
    const bool skew = std::fabs(m.b) > 0.000001 * big || std::fabs(m.c) > 0.000001 * big;
    // The glyphs' own axes: text-space x and y scaled by the signs of the horizontal size and of
    // the size (a negative font size turns the glyphs and the advance about the origin).
    const double glyph_x = fh < 0 ? -m.a : m.a;
    const double glyph_y = fs < 0 ? -m.d : m.d;
    f.rotated = skew || (glyph_x < 0 && glyph_y < 0);  // turned (also upside down)
    // Upright glyphs advancing to the left: mirrored text, read right to left.
    const bool mirrored = !skew && glyph_x < 0 && glyph_y > 0;
    f.size = std::fabs(fs) * scale_y;
    f.em_along = std::fabs(fh) * scale_x;
    f.dir_x = 1;
    f.dir_y = 0;
    f.u_per_along = 0;
    f.angle = 0;
    if (scale_x > 0 && std::isfinite(scale_x)) {
      const double sign = fh < 0 ? -1.0 : 1.0;
      f.dir_x = sign * m.a / scale_x;
      f.dir_y = sign * m.b / scale_x;
      f.u_per_along = sign / scale_x;
      if (f.rotated) {
        const double degrees = std::atan2(f.dir_y, f.dir_x) * (180.0 / 3.14159265358979323846);
        f.angle = static_cast<std::int16_t>(std::lround(degrees * 100));
      } else if (mirrored) {
        f.angle = 18000;
      }
    }
    const bool has_extent = font && font->ascent > 0;
    const double ascent = has_extent ? font->ascent : 1.0;
    const double descent = has_extent ? font->descent : 0.0;
    f.rise = state.rise;
    f.v_lo = descent * fs + state.rise;
    f.v_hi = ascent * fs + state.rise;
    f.base = std::fabs(descent * fs) * scale_y;
  }
  // The translation moves with the pen.
  f.m.e = tm.e * ctm.a + tm.f * ctm.c + ctm.e;
  f.m.f = tm.e * ctm.b + tm.f * ctm.d + ctm.f;
  return f;
}

// Text-space box u0 ... u1, v_lo ... v_hi of the frame mapped to user space: the box of its
// corners, a NaN coordinate losing to a number.
void user_box(const StringFrame& f, double u0, double u1, CharInfo& out) {
  if (!f.rotated && f.m.b == 0 && f.m.c == 0) {
    const double xa = f.m.a * u0 + f.m.e, xb = f.m.a * u1 + f.m.e;
    const double ya = f.m.d * f.v_lo + f.m.f, yb = f.m.d * f.v_hi + f.m.f;
    out.x0 = std::fmin(xa, xb);
    out.x1 = std::fmax(xa, xb);
    out.y0 = std::fmin(ya, yb);
    out.y1 = std::fmax(ya, yb);
    out.baseline = static_cast<float>(f.m.d * f.rise + f.m.f - out.y0);
    return;
  }
  const double us[4] = {u0, u1, u0, u1};
  const double vs[4] = {f.v_lo, f.v_lo, f.v_hi, f.v_hi};
  out.x0 = out.x1 = frame_x(f, us[0], vs[0]);
  out.y0 = out.y1 = frame_y(f, us[0], vs[0]);
  for (int k = 1; k < 4; ++k) {
    const double x = frame_x(f, us[k], vs[k]), y = frame_y(f, us[k], vs[k]);
    out.x0 = std::fmin(out.x0, x);
    out.x1 = std::fmax(out.x1, x);
    out.y0 = std::fmin(out.y0, y);
    out.y1 = std::fmax(out.y1, y);
  }
  out.baseline = static_cast<float>(f.base);
}

// Emission of one string: the frame, the font and the character attributes shared by its glyphs.
struct Shower {
  const StringFrame& f;
  const ShownFont& font;
  const TextState& state;
  ContentResult& result;
  double rise;

  CharInfo make(char32_t c) const {
    CharInfo ch;
    ch.size = f.size;
    ch.c = c;
    ch.rotated = f.rotated;
    ch.render_mode = state.render_mode;
    ch.font = font.slot;
    ch.color = state.fill_color;
    ch.angle = f.angle;
    return ch;
  }

  // Records where the glyph that ends at text offset u ended.
  void mark_end(double u) const {
    GlyphEnd& g = result.last_glyph;
    g.x = frame_x(f, u, rise);
    g.y = frame_y(f, u, rise);
    g.dir_x = f.dir_x;
    g.dir_y = f.dir_y;
    g.em_along = f.em_along;
    g.em_across = f.size;
    g.valid = true;
  }

  // Before a glyph that starts at text offset u with the character c: a space when the pen
  // jumped a word gap since the last glyph ended.
  void word_break(double u, char32_t c) const {
    const GlyphEnd& last = result.last_glyph;
    if (!last.valid || result.chars.empty()) return;
    if (is_white_space(c) || is_white_space(result.chars.back().c)) return;
    if (last.dir_x * f.dir_x + last.dir_y * f.dir_y < 0.99) return;
    const double ox = frame_x(f, u, rise), oy = frame_y(f, u, rise);
    const double dx = ox - last.x, dy = oy - last.y;
    const double along = dx * f.dir_x + dy * f.dir_y;
    const double across = dy * f.dir_x - dx * f.dir_y;
    const double em = std::max(f.em_along, last.em_along);
    const double em_across = std::max(f.size, last.em_across);
    if (!(em > 0) || !(std::fabs(across) <= kBreakMaxRiseEm * em_across)) return;
    // A jump of exactly the threshold breaks, whatever the rounding of the pen's sums: the
    // comparison allows a millionth of an em.
    if (!(along >= (kBreakMinEm - kBreakSlackEm) * em && along <= kBreakMaxEm * em)) return;
    if (!result.room_for_char()) return;
    // The space fills the gap, on this glyph's baseline.
    CharInfo space = make(U' ');
    user_box(f, u - along * f.u_per_along, u, space);
    result.chars.push_back(space);
  }
};

// Shows a string with a font that writes vertically. The pen starts at the text-space origin
// and moves down the column by each glyph's vertical displacement w1 (plus character and word
// spacing, unscaled by horizontal scaling); the glyph's horizontal origin lies the position
// vector (vx, vy) before the pen, so the box spans vx before to w0 - vx after the pen across the
// column, and the glyph's displacement along it.
void emit_vertical(std::string_view bytes, const ShownFont& shown, TextState& state,
                   ContentResult& result) {
  const FontInfo& font = *shown.info;
  const StringFrame& f = make_frame(state, &font);
  const Shower show{f, shown, state, result, state.rise};
  const double fs = state.font_size;
  const double fh = fs * state.h_scale;
  const double per_unit_y = fs / 1000.0;
  const double per_unit_x = fh / 1000.0;
  // Reading direction (text-space down) and the across direction (to its left) in user space.
  double dx = -f.m.c, dy = -f.m.d;
  if (fs < 0) dx = -dx, dy = -dy;
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len > 0 && std::isfinite(len)) {
    dx /= len;
    dy /= len;
  } else {
    dx = 0;
    dy = -1;
  }
  const double nx = -dy, ny = dx;
  const auto angle = static_cast<std::int16_t>(
      std::lround(std::atan2(dy, dx) * (180.0 / 3.14159265358979323846) * 100));

  const std::size_t n = bytes.size();
  std::size_t i = 0;
  double v = 0;  // text-space offset of the pen below where the string started (negative: down)
  while (i < n) {
    const std::size_t code_len = font.code_lengths ? code_length(font, bytes.substr(i))
                                 : n - i >= 2       ? 2
                                                    : 1;
    const std::string_view code_bytes = bytes.substr(i, code_len);
    std::uint32_t code = 0;
    for (char b : code_bytes) code = code << 8 | static_cast<std::uint8_t>(b);
    const double w0 = glyph_width(font, code);
    const VerticalMetric vm = vertical_metric(font, code, w0);
    double adv = vm.w1 * per_unit_y + state.char_spacing;
    const bool space = code_len == 1 && code == 0x20;
    if (space) adv += state.word_spacing;

    const PreparedCode* prepared = find_prepared(font, code, code_len);
    DecodedChars chars;
    if (prepared && prepared->c != kCodeSlow)
      chars.push_back(prepared->c);
    else
      chars = decode_chars(font, code_bytes);
    const std::size_t count = chars.size();
    if (count > 0 && !(space && count == 1 && chars[0] == U' ')) {
      if (!result.room_for_char()) break;
      const double u0 = -vm.vx * per_unit_x, u1 = (w0 - vm.vx) * per_unit_x;
      const double share = vm.w1 * per_unit_y / static_cast<double>(count);
      const double rise = state.rise;
      const double pen_across = frame_x(f, 0, v + rise) * nx + frame_y(f, 0, v + rise) * ny;
      for (std::size_t j = 0; j < count; ++j) {
        if (chars[j] == 0xFFFD) ++result.undecoded_byte_count;
        CharInfo ch = show.make(chars[j]);
        ch.angle = angle;
        ch.vertical = true;
        const double va = v + rise + static_cast<double>(j) * share, vb = va + share;
        const double us[4] = {u0, u1, u0, u1};
        const double vs[4] = {va, va, vb, vb};
        double lo_across = 0;
        for (int k = 0; k < 4; ++k) {
          const double x = frame_x(f, us[k], vs[k]), y = frame_y(f, us[k], vs[k]);
          const double across = x * nx + y * ny;
          if (k == 0) {
            ch.x0 = ch.x1 = x;
            ch.y0 = ch.y1 = y;
            lo_across = across;
            continue;
          }
          ch.x0 = std::fmin(ch.x0, x);
          ch.x1 = std::fmax(ch.x1, x);
          ch.y0 = std::fmin(ch.y0, y);
          ch.y1 = std::fmax(ch.y1, y);
          lo_across = std::fmin(lo_across, across);
        }
        ch.baseline = static_cast<float>(pen_across - lo_across);
        if (!result.room_for_char()) break;
        result.chars.push_back(ch);
      }
    }
    v += adv;
    i += code_len;
  }
  // Word breaks are not drawn in vertical writing; the next string starts afresh.
  result.last_glyph.valid = false;
  state.tm.pre_translate(0, v);
}

}  // namespace

void emit_string_with_font(std::string_view bytes, const ShownFont& shown, TextState& state,
                           ContentResult& result) {
  // Nothing more is shown once the result is full.
  if (bytes.empty() || result.chars_cut) return;
  const FontInfo* font = shown.info;
  if (font && font->vertical) return emit_vertical(bytes, shown, state, result);
  const double fs = state.font_size;
  const double hs = state.h_scale;
  const double fh = fs * hs;
  const double tc = state.char_spacing * hs;
  const double tw = state.word_spacing * hs;
  const bool two_byte = font && font->is_type0;
  const bool narrow_when_rotated = font && !font->cid_info && font->widths.empty();
  const StringFrame& f = make_frame(state, font);
  const Shower show{f, shown, state, result, state.rise};
  // Text space per thousandth of glyph width.
  const double per_unit = fh / 1000.0 * (font ? font->width_scale : 1.0);
  const double squeezed = kSqueezedSpaceEm * std::fabs(fh);

  const std::size_t n = bytes.size();
  std::size_t i = 0;
  double u = 0;  // text-space offset of the pen from where the string started
  bool first = true;
  // Upright, unmirrored text whose codes the font's prepared table covers with one character
  // takes the short path below; it computes what the general path computes for such a code.
  const bool fast = font && !f.rotated && f.m.b == 0 && f.m.c == 0 && f.m.a > 0 && f.m.d > 0 &&
                    fs > 0 && hs > 0 && state.char_spacing < kSmallSpacingEm * fs &&
                    !font->code_table.empty() && !font->code_lengths;
  const PreparedCode* const table = fast ? font->code_table.data() : nullptr;
  const bool type3 = font && font->is_type3;
  while (i < n) {
    if (fast) {
      const double ma = f.m.a, me = f.m.e;
      const double y0 = f.m.d * f.v_lo + f.m.f, y1 = f.m.d * f.v_hi + f.m.f;
      const auto base = static_cast<float>(f.m.d * f.rise + f.m.f - y0);
      std::size_t shown_count = 0, undecoded = 0;
      std::vector<CharInfo>& out = result.chars;
      const std::size_t limit = result.char_limit;
      double end_u = -1;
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
        if (first) {
          show.word_break(u, entry.c);
          first = false;
        }
        const double g = entry.width * per_unit;
        double adv = g + tc;
        const bool space = !pair && code == 0x20;
        if (space) adv += tw;
        if (!(space && adv < squeezed)) {
          if (out.size() >= limit) {
            result.chars_cut = true;
            break;
          }
          ++shown_count;
          if (entry.c == 0xFFFD) ++undecoded;
          CharInfo ch = show.make(entry.c);
          ch.x0 = ma * u + me;
          ch.x1 = ma * (u + g) + me;
          ch.y0 = y0;
          ch.y1 = y1;
          ch.baseline = base;
          out.push_back(ch);
          end_u = u + g;
        }
        u += adv;
        i += pair ? 2 : 1;
      }
      if (end_u >= 0) show.mark_end(end_u);
      if (type3) result.type3_char_count += shown_count;
      result.undecoded_byte_count += undecoded;
      if (i >= n || result.chars_cut) break;
    }
    // Type0 fonts whose CMap mixes code lengths (one-byte ASCII beside two-byte codes, UTF-16
    // surrogate pairs) say the length by the first byte.
    const std::size_t code_len = font && font->code_lengths ? code_length(*font, bytes.substr(i))
                                 : two_byte && n - i >= 2 ? 2
                                                          : 1;
    const std::string_view code_bytes = bytes.substr(i, code_len);
    std::uint32_t code = 0;
    for (char b : code_bytes) code = code << 8 | static_cast<std::uint8_t>(b);

    const PreparedCode* prepared = font ? find_prepared(*font, code, code_len) : nullptr;
    double g;
    if (!font) {
      g = 0.6 * fh;
    } else if (narrow_when_rotated && f.rotated) {
      g = 0.5 * fh;
    } else {
      g = (prepared ? prepared->width : glyph_width(*font, code)) * per_unit;
    }
    double adv = g + tc;
    const bool space = code_len == 1 && code == 0x20;
    if (space) adv += tw;

    // Places the characters one code decodes to, sharing the code's advance among them.
    auto place = [&](const char32_t* chars, std::size_t count) {
      if (count == 0) return;
      if (space && count == 1 && chars[0] == U' ' && adv < squeezed) return;
      show.word_break(u, chars[0]);
      const double share = count <= 1 ? g : g / static_cast<double>(count);
      if (type3) result.type3_char_count += count;
      for (std::size_t j = 0; j < count; ++j) {
        if (!result.room_for_char()) return;
        if (chars[j] == 0xFFFD) ++result.undecoded_byte_count;
        CharInfo ch = show.make(chars[j]);
        const double u0 = u + static_cast<double>(j) * share;
        user_box(f, u0, u0 + share, ch);
        result.chars.push_back(ch);
      }
      show.mark_end(u + g);
    };

    if (prepared && prepared->c != kCodeSlow) {
      place(&prepared->c, 1);
    } else {
      const DecodedChars chars = font ? decode_chars(*font, code_bytes) : byte_fallback(code);
      place(chars.begin(), chars.size());
    }
    if (result.chars_cut) break;
    first = false;
    u += adv;
    i += code_len;
  }
  state.tm.pre_translate(u, 0);
}

}  // namespace content_internal

void emit_string(std::string_view bytes, TextState& state, ContentResult& result,
                 const FontMap& fonts) {
  const auto* entry = content_internal::find_font_entry(fonts, state.font_name);
  const content_internal::ShownFont font{entry ? entry->get() : nullptr,
                                         content_internal::font_slot(result, entry, state.font_name)};
  content_internal::emit_string_with_font(bytes, font, state, result);
}

}  // namespace quorvane_core
