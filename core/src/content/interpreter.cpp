// The content-stream interpreter: the operator loop, the text and graphics state operators, text
// showing, and XObject drawing with form recursion.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "internal.hpp"
#include "quorvane/content.hpp"

namespace quorvane_core {

namespace content_internal {

namespace {

// Operators are matched on their bytes packed into an integer: one byte as itself, two bytes as
// first * 256 + second (operator bytes are at least 0x22, so a two-byte key is never below 0x2200
// and the two ranges cannot meet).
constexpr std::uint32_t op_key(std::string_view op) {
  if (op.size() == 1) return static_cast<std::uint8_t>(op[0]);
  if (op.size() == 2)
    return (std::uint32_t{static_cast<std::uint8_t>(op[0])} << 8) |
           static_cast<std::uint8_t>(op[1]);
  return 0;
}

// The interpreter keeps at most this many pending operands; when more pile up (a run of stray
// numbers), only the newest kKeptOperands are kept. No operator reads more than six, so the
// result is the same as keeping them all, and memory stays bounded.
constexpr std::size_t kMaxHeldOperands = 64;
constexpr std::size_t kKeptOperands = 8;

constexpr std::size_t kMaxReservedChars = std::size_t{1} << 20;

Rect unit_square_box(const Matrix& m) {
  const double x0 = m.e, y0 = m.f;
  const double x1 = m.a + m.c + m.e, y1 = m.b + m.d + m.f;
  return {std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1), std::fmax(y0, y1)};
}

struct Interp {
  TextState& st;
  ContentResult& res;
  const FontMap& fonts;
  const XObjectMap& xobjects;
  std::uint32_t depth;
  ScanContext& ctx;
  const FontInfo* font = nullptr;  // the record of st.font_name, once looked up
  bool font_known = false;

  const FontInfo* current_font() {
    if (!font_known) {
      font = find_font(fonts, st.font_name);
      font_known = true;
    }
    return font;
  }

  void show(const Operand& op) {
    if (op.kind() == Operand::Kind::String)
      emit_string_with_font(op.bytes(), current_font(), st, res);
  }

  void next_line() {
    st.tlm.f += -st.leading;
    st.tm = st.tlm;
  }

  void move_line(double tx, double ty, bool set_leading) {
    const double dx = (st.tlm.e + tx) - st.tm.e;
    const double dy = (st.tlm.f + ty) - st.tm.f;
    maybe_emit_space_for_move(st, res, dx, dy, st.font_size);
    if (set_leading) st.leading = -ty;
    st.tlm.e += tx;
    st.tlm.f += ty;
    st.tm = st.tlm;
  }

  void show_array(const Operand& arr) {
    for (const Operand& el : arr.items()) {
      if (el.kind() == Operand::Kind::String) {
        emit_string_with_font(el.bytes(), current_font(), st, res);
      } else if (el.is_number()) {
        const double n = el.number();
        st.tm.e += -(n / 1000) * st.font_size * st.h_scale;
        const double m = std::max(st.font_size / 12, 0.5);
        if (-700 * m < n && n < -150 * m && !res.chars.empty()) emit_space(st, res);
      }
    }
  }

  const FontMap& merged_fonts(const FormXObject& form) {
    if (form.fonts.empty()) return fonts;
    auto key = std::make_pair(static_cast<const void*>(&form), static_cast<const void*>(&fonts));
    auto it = ctx.merged.find(key);
    if (it != ctx.merged.end()) return it->second ? *it->second : fonts;
    bool adds = false;
    for (const auto& entry : form.fonts)
      if (!fonts.contains(entry.first)) {
        adds = true;
        break;
      }
    std::unique_ptr<FontMap> merged;
    if (adds) {
      merged = std::make_unique<FontMap>(fonts);
      for (const auto& entry : form.fonts) merged->insert(entry);  // the caller's fonts win
    }
    auto& slot = ctx.merged[key];
    slot = std::move(merged);
    return slot ? *slot : fonts;
  }

  void draw_form(const FormXObject& form) {
    if (ctx.form_budget == 0) return;
    ctx.form_budget -=
        std::min<std::uint64_t>(ctx.form_budget, form.content.size() + kFormDrawCost);
    st.save_gs();
    st.ctm = form.matrix.mul(st.ctm);
    ContentResult sub;
    scan_into(form.content, merged_fonts(form), xobjects, depth + 1, ctx, sub);
    const Matrix& m = st.ctm;
    for (const CharInfo& ch : sub.chars) {
      res.chars.push_back(CharInfo{m.a * ch.x0 + m.c * ch.y0 + m.e, m.b * ch.x0 + m.d * ch.y0 + m.f,
                                   m.a * ch.x1 + m.c * ch.y1 + m.e, m.b * ch.x1 + m.d * ch.y1 + m.f,
                                   ch.size, ch.c, ch.rotated});
    }
    for (ImageRef& img : sub.images) {
      const Rect b = img.bbox;
      img.bbox = {m.a * b[0] + m.c * b[1] + m.e, m.b * b[0] + m.d * b[1] + m.f,
                  m.a * b[2] + m.c * b[3] + m.e, m.b * b[2] + m.d * b[3] + m.f};
      res.images.push_back(std::move(img));
    }
    res.type3_char_count += sub.type3_char_count;
    res.undecoded_byte_count += sub.undecoded_byte_count;
    res.inline_image_count += sub.inline_image_count;
    if (!st.gs_stack.empty()) {
      st.ctm = st.gs_stack.back();
      st.gs_stack.pop_back();
    }
  }

  void draw_xobject(const Operand& operand) {
    static const std::string kNoName;
    const std::string& raw = operand.kind() == Operand::Kind::Name ? operand.bytes() : kNoName;
    std::string lossy;
    const bool valid = is_valid_utf8(raw);
    if (!valid) lossy = utf8_lossy_text(raw);
    const std::string& name = valid ? raw : lossy;
    auto it = xobjects.find(name);
    if (it != xobjects.end() && it->second.kind == XObjectData::Kind::Form) {
      if (depth > 2 || !it->second.form) return;
      draw_form(*it->second.form);
      return;
    }
    res.images.push_back(ImageRef{name, unit_square_box(st.ctm)});
  }

  void select_font(const OperandStack& ops) {
    const Operand& name = ops.back(2);
    if (name.kind() == Operand::Kind::Name)
      st.font_name.assign(name.bytes());
    else
      st.font_name.clear();
    st.font_size = ops.back(1).number();
    font_known = false;
    if (res.first_font_selected.empty() && current_font() != nullptr)
      res.first_font_selected =
          is_valid_utf8(st.font_name) ? st.font_name : utf8_lossy_text(st.font_name);
  }

  void run(std::string_view op, const OperandStack& ops) {
    const std::size_t n = ops.size();
    auto num = [&](std::size_t k) { return ops.back(k).number(); };
    switch (op_key(op)) {
      case op_key("q"):
        st.save_gs();
        break;
      case op_key("Q"):
        if (!st.gs_stack.empty()) {
          st.ctm = st.gs_stack.back();
          st.gs_stack.pop_back();
        }
        break;
      case op_key("cm"):
        if (n >= 6) st.ctm = Matrix{num(6), num(5), num(4), num(3), num(2), num(1)}.mul(st.ctm);
        break;
      case op_key("BT"):
        st.tm = Matrix{};
        st.tlm = Matrix{};
        break;
      case op_key("Tc"):
        if (n >= 1) st.char_spacing = num(1);
        break;
      case op_key("Tw"):
        if (n >= 1) st.word_spacing = num(1);
        break;
      case op_key("TL"):
        if (n >= 1) st.leading = num(1);
        break;
      case op_key("Tz"):
        if (n >= 1) st.h_scale = num(1) / 100;
        break;
      case op_key("Tf"):
        if (n >= 2) select_font(ops);
        break;
      case op_key("Td"):
        if (n >= 2) move_line(num(2), num(1), false);
        break;
      case op_key("TD"):
        if (n >= 2) move_line(num(2), num(1), true);
        break;
      case op_key("Tm"):
        if (n >= 6) {
          const Matrix m{num(6), num(5), num(4), num(3), num(2), num(1)};
          maybe_emit_space_for_move(st, res, m.e - st.tm.e, m.f - st.tm.f, st.font_size);
          st.tlm = m;
          st.tm = m;
        }
        break;
      case op_key("T*"):
        next_line();
        break;
      case op_key("Tj"):
        if (n >= 1) show(ops.back(1));
        break;
      case op_key("TJ"):
        if (n >= 1 && ops.back(1).kind() == Operand::Kind::Array) show_array(ops.back(1));
        break;
      case op_key("'"):
        next_line();
        if (n >= 1) show(ops.back(1));
        break;
      case op_key("\""):
        if (n >= 3) {
          st.word_spacing = num(3);
          st.char_spacing = num(2);
          next_line();
          show(ops.back(1));
        }
        break;
      case op_key("Do"):
        if (n >= 1) draw_xobject(ops.back(1));
        break;
      default:
        break;
    }
  }
};

}  // namespace

void scan_into(std::string_view content, const FontMap& fonts, const XObjectMap& xobjects,
               std::uint32_t depth, ScanContext& ctx, ContentResult& result) {
  // Every shown code takes at least one byte of the stream, and dense text streams come close to
  // one character per byte: reserving that up front saves the copying of a growing list (the
  // list lives only while its page is extracted).
  if (result.chars.empty()) result.chars.reserve(std::min(content.size(), kMaxReservedChars));
  TextState state;
  OperandStack stack;
  Interp interp{state, result, fonts, xobjects, depth, ctx};
  const std::size_t n = content.size();
  std::size_t pos = 0;
  while (pos < n) {
    const char c = content[pos];
    const std::uint8_t cls = kByteClass[static_cast<std::uint8_t>(c)];
    if (cls & kWhite) {
      ++pos;
      continue;
    }
    if (c == '%') {
      while (pos < n && content[pos] != '\n' && content[pos] != '\r') ++pos;
      continue;
    }
    if (cls & kOpByte) {
      const std::size_t start = pos;
      while (pos < n && has_class(content[pos], kOpByte)) ++pos;
      const std::string_view op = content.substr(start, pos - start);
      if (op == "BI")
        parse_inline_image(content, pos, state, result);
      else
        interp.run(op, stack);
      stack.clear();
      continue;
    }
    Operand& slot = stack.push_slot();
    if (!parse_operand(content, pos, slot))
      stack.pop_back();
    else if (stack.size() > kMaxHeldOperands)
      stack.drop_front(stack.size() - kKeptOperands);
  }
}

}  // namespace content_internal

ContentResult scan_content_stream_full(std::string_view content, const FontMap& fonts,
                                       const XObjectMap& xobjects, std::uint32_t depth) {
  auto ctx = content_internal::ScanContext::for_content(content);
  ContentResult result;
  content_internal::scan_into(content, fonts, xobjects, depth, ctx, result);
  return result;
}

void execute_operator_full(std::string_view op, const OperandStack& operands, TextState& state,
                           ContentResult& result, const FontMap& fonts, const XObjectMap& xobjects,
                           std::uint32_t depth) {
  content_internal::ScanContext ctx;
  content_internal::Interp interp{state, result, fonts, xobjects, depth, ctx};
  interp.run(op, operands);
}

}  // namespace quorvane_core
