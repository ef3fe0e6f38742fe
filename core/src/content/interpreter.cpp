// The content-stream interpreter: the operator loop, the text and graphics state operators, text
// showing, and XObject drawing with form recursion.

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <optional>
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

// sRGB of a colour given by components in a colour space of `kind`; black for what is not
// understood. Components are clamped to 0 ... 1 (a NaN reads as 0).
std::uint32_t to_srgb(ColorKind kind, const OperandStack& ops, std::size_t count) {
  auto comp = [&](std::size_t k) {
    const double v = ops.back(count - k).number();
    return v > 0 ? (v < 1 ? v : 1.0) : 0.0;
  };
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255.0)); };
  switch (kind) {
    case ColorKind::Gray: {
      const std::uint32_t g = byte(comp(0));
      return g << 16 | g << 8 | g;
    }
    case ColorKind::RGB:
      return byte(comp(0)) << 16 | byte(comp(1)) << 8 | byte(comp(2));
    case ColorKind::CMYK: {
      const double k = 1 - comp(3);
      return byte((1 - comp(0)) * k) << 16 | byte((1 - comp(1)) * k) << 8 | byte((1 - comp(2)) * k);
    }
    case ColorKind::Other:
      break;
  }
  return 0;
}

struct Interp {
  TextState& st;
  ContentResult& res;
  const FontMap& fonts;
  const XObjectScope& xobjects;
  std::uint32_t depth;
  ScanContext& ctx;
  const ColorSpaces& spaces;
  ShownFont font;  // the record of st.font_name and its slot, once looked up
  bool font_known = false;
  PathRecorder* paths;  // null unless drawings are recorded

  // Marked-content sequences open in this stream (BMC/BDC ... EMC). One with /ActualText gives
  // the text of the glyphs shown inside it: `first` is the first of their characters.
  // A sequence tagged "/OC /name" whose optional content the viewer hides is left out: what it
  // drew (from `first` and `first_image` on) is dropped at its end.
  struct Marked {
    std::size_t first = 0;
    std::size_t first_image = 0;
    std::u32string text;
    bool actual = false;
    bool hidden = false;
    bool artifact = false;  // tagged /Artifact
  };
  static constexpr std::size_t kMaxMarkedDepth = 64;
  static constexpr std::size_t kMaxActualText = 4096;  // characters
  std::vector<Marked> marked;
  std::size_t marked_beyond = 0;  // sequences opened past kMaxMarkedDepth, not tracked

  void begin_marked(const OperandStack& ops, bool with_properties) {
    if (marked.size() >= kMaxMarkedDepth) {
      ++marked_beyond;
      return;
    }
    Marked m;
    m.first = res.chars.size();
    m.first_image = res.images.size();
    // "/OC /name BDC": the tag and the name of a property list in the resources.
    if (with_properties && ops.size() == 2 && ops.back(2).kind() == Operand::Kind::Name &&
        ops.back(2).bytes() == "OC" && ops.back(1).kind() == Operand::Kind::Name)
      m.hidden = spaces.hides(ops.back(1).bytes());
    m.artifact = ops.size() >= 1 && ops[0].kind() == Operand::Kind::Name && ops[0].bytes() == "Artifact";
    // The content lexer reads an inline property dictionary as its tokens: /ActualText is a name
    // followed by the string.
    for (std::size_t i = 0; with_properties && i + 1 < ops.size(); ++i) {
      const Operand& key = ops[i];
      const Operand& value = ops[i + 1];
      if (key.kind() != Operand::Kind::Name || key.bytes() != "ActualText" ||
          value.kind() != Operand::Kind::String)
        continue;
      const std::string utf8 = decode_pdf_string(value.bytes());
      const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
      utf8proc_ssize_t at = 0;
      const auto size = static_cast<utf8proc_ssize_t>(utf8.size());
      while (at < size && m.text.size() <= kMaxActualText) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t len = utf8proc_iterate(p + at, size - at, &cp);
        if (len <= 0) break;
        m.text.push_back(static_cast<char32_t>(cp));
        at += len;
      }
      m.actual = m.text.size() <= kMaxActualText;
      break;
    }
    marked.push_back(std::move(m));
  }

  void end_marked() {
    if (marked_beyond > 0) {
      --marked_beyond;
      return;
    }
    if (marked.empty()) return;
    Marked m = std::move(marked.back());
    marked.pop_back();
    if (m.hidden) {
      drop_since(m.first, m.first_image);
      return;
    }
    if (m.actual) replace_with_actual_text(m.first, m.text);
    if (m.artifact)
      for (std::size_t k = std::min(m.first, res.chars.size()); k < res.chars.size(); ++k)
        res.chars[k].artifact = true;
  }

  // Leaves out what was drawn since `first` (characters) and `first_image` (placements), counting
  // the characters as hidden.
  void drop_since(std::size_t first, std::size_t first_image) {
    if (first < res.chars.size()) {
      res.hidden_char_count += res.chars.size() - first;
      res.chars.resize(first);
    }
    if (first_image < res.images.size()) res.images.resize(first_image);
  }

  // A stream that ends inside hidden marked content leaves out the rest of it.
  void close_hidden() {
    for (const Marked& m : marked)
      if (m.hidden) {
        drop_since(m.first, m.first_image);
        break;
      }
  }

  // The characters shown since `first` become `text`. Word spaces placed before the first glyph
  // stay; the glyphs' boxes are kept when the counts agree, else their union is shared out along
  // the writing direction. Nothing shown, nothing replaced.
  void replace_with_actual_text(std::size_t first, const std::u32string& text) {
    std::vector<CharInfo>& chars = res.chars;
    while (first < chars.size() && is_white_space(chars[first].c)) ++first;
    if (first >= chars.size()) return;
    const std::size_t shown = chars.size() - first;
    if (text.size() == shown) {
      for (std::size_t k = 0; k < shown; ++k) chars[first + k].c = text[k];
      return;
    }
    const CharInfo model = chars[first];
    double x0 = model.x0, y0 = model.y0, x1 = model.x1, y1 = model.y1;
    for (std::size_t k = first + 1; k < chars.size(); ++k) {
      x0 = std::fmin(x0, chars[k].x0);
      y0 = std::fmin(y0, chars[k].y0);
      x1 = std::fmax(x1, chars[k].x1);
      y1 = std::fmax(y1, chars[k].y1);
    }
    chars.resize(first);
    const double n = static_cast<double>(text.size());
    const bool along_x = model.angle == 0;
    const bool down = model.vertical && model.angle == -9000;
    for (std::size_t k = 0; k < text.size(); ++k) {
      CharInfo ch = model;
      ch.c = text[k];
      const double a = static_cast<double>(k) / n, b = static_cast<double>(k + 1) / n;
      ch.x0 = along_x ? x0 + (x1 - x0) * a : x0;
      ch.x1 = along_x ? x0 + (x1 - x0) * b : x1;
      ch.y0 = down ? y1 - (y1 - y0) * b : y0;
      ch.y1 = down ? y1 - (y1 - y0) * a : y1;
      if (along_x) ch.baseline = static_cast<float>(model.y0 + model.baseline - y0);
      if (!res.room_for_char()) break;
      chars.push_back(ch);
    }
  }

  const ShownFont& current_font() {
    if (!font_known) {
      const auto* entry = find_font_entry(fonts, st.font_name);
      font.info = entry ? entry->get() : nullptr;
      font.slot = font_slot(res, entry, st.font_name);
      font_known = true;
    }
    return font;
  }

  void show(const Operand& op) {
    if (op.kind() == Operand::Kind::String)
      emit_string_with_font(op.bytes(), current_font(), st, res);
  }

  void next_line() {
    st.tlm.pre_translate(0, -st.leading);
    st.tm = st.tlm;
  }

  void move_line(double tx, double ty, bool set_leading) {
    if (set_leading) st.leading = -ty;
    st.tlm.pre_translate(tx, ty);
    st.tm = st.tlm;
  }

  void show_array(const Operand& arr) {
    for (const Operand& el : arr.items()) {
      if (el.kind() == Operand::Kind::String) {
        emit_string_with_font(el.bytes(), current_font(), st, res);
      } else if (el.is_number()) {
        // A number moves the pen back along the writing direction (down a vertical column).
        const FontInfo* info = current_font().info;
        if (info && info->vertical)
          st.tm.pre_translate(0, -(el.number() / 1000) * st.font_size);
        else
          st.tm.pre_translate(-(el.number() / 1000) * st.font_size * st.h_scale, 0);
      }
    }
  }

  // The fonts a form's text is shown with: its own, and for names it does not define (a form
  // without resources, or one that leans on the page's), its caller's.
  const FontMap& merged_fonts(const FormXObject& form) {
    if (form.fonts.empty()) return fonts;
    if (fonts.empty()) return form.fonts;
    auto key = std::make_pair(static_cast<const void*>(&form), static_cast<const void*>(&fonts));
    auto it = ctx.merged.find(key);
    if (it != ctx.merged.end()) return it->second ? *it->second : fonts;
    // The caller's map serves when it holds every font of the form under the same name (a form
    // sharing the page's font dictionary).
    bool same = true;
    for (const auto& [name, info] : form.fonts) {
      auto found = fonts.find(name);
      if (found == fonts.end() || found->second != info) {
        same = false;
        break;
      }
    }
    std::unique_ptr<FontMap> merged;
    if (!same) {
      merged = std::make_unique<FontMap>(form.fonts);
      for (const auto& entry : fonts) merged->insert(entry);  // the form's own names win
    }
    auto& slot = ctx.merged[key];
    slot = std::move(merged);
    return slot ? *slot : fonts;
  }

  // A form runs on the caller's graphics state with its matrix concatenated; its characters and
  // images land in user space directly. It names XObjects from its own resources first.
  void draw_form(const FormXObject& form, bool hidden) {
    if (depth >= ctx.options.max_form_depth || ctx.form_budget == 0 || res.chars_cut) return;
    for (const FormXObject* active : ctx.active_forms)
      if (active == &form) return;
    ctx.form_budget -=
        std::min<std::uint64_t>(ctx.form_budget, form.content.size() + kFormDrawCost);
    GraphicsState initial = st;
    initial.ctm = st.ctm.mul(form.matrix);
    if (paths) {
      // The form's box clips what it paints.
      const Rect box = map_box(initial.ctm, form.bbox);
      Rect& c = initial.clip;
      c = {std::fmax(c[0], box[0]), std::fmax(c[1], box[1]), std::fmin(c[2], box[2]),
           std::fmin(c[3], box[3])};
    }
    const ColorSpaces form_spaces{form.color_spaces.empty() ? nullptr : &form.color_spaces,
                                  &spaces,
                                  form.hidden_properties.empty() ? nullptr
                                                                 : &form.hidden_properties};
    // A hidden form is drawn so that what it would show is counted, then left out.
    const std::size_t first = res.chars.size(), first_image = res.images.size();
    const XObjectMap* own =
        ctx.options.form_resources ? ctx.options.form_resources->xobjects(form) : nullptr;
    const XObjectScope form_xobjects{own, &xobjects};
    ctx.active_forms.push_back(&form);
    scan_into(form.content, merged_fonts(form), form_xobjects, depth + 1, ctx, res, initial,
              form_spaces);
    ctx.active_forms.pop_back();
    if (hidden) drop_since(first, first_image);
  }

  void draw_xobject(const Operand& operand) {
    static const std::string kNoName;
    const std::string& raw = operand.kind() == Operand::Kind::Name ? operand.bytes() : kNoName;
    std::string lossy;
    const bool valid = is_valid_utf8(raw);
    if (!valid) lossy = utf8_lossy_text(raw);
    const std::string& name = valid ? raw : lossy;
    const XObjectData* found = xobjects.find(name);
    if (found && found->kind == XObjectData::Kind::Form) {
      if (found->form) draw_form(*found->form, found->hidden);
      return;
    }
    if (found && found->hidden) return;
    ImageRef& placed = res.images.emplace_back();
    placed.name = name;
    placed.bbox = unit_square_box(st.ctm);
    placed.xref = found ? found->num : 0;
  }

  void select_font(const OperandStack& ops) {
    const Operand& name = ops.back(2);
    if (name.kind() == Operand::Kind::Name)
      st.font_name.assign(name.bytes());
    else
      st.font_name.clear();
    st.font_size = ops.back(1).number();
    font_known = false;
  }

  void set_fill(ColorKind kind, const OperandStack& ops, std::size_t count) {
    st.fill_space = static_cast<std::uint8_t>(kind);
    st.fill_color = ops.size() >= count ? to_srgb(kind, ops, count) : 0;
  }

  void set_fill_space(const Operand& name) {
    ColorKind kind = ColorKind::Other;
    if (name.kind() == Operand::Kind::Name) {
      const std::string& n = name.bytes();
      kind = color_kind_of_name(n);
      if (kind == ColorKind::Other && n != "Pattern") kind = spaces.find(n);
    }
    st.fill_space = static_cast<std::uint8_t>(kind);
    // The initial colour of every space is black.
    st.fill_color = 0;
  }

  // sc and scn: components in the current fill space; a pattern or a space that is not
  // understood reads as black.
  void set_fill_components(const OperandStack& ops) {
    const auto kind = static_cast<ColorKind>(st.fill_space);
    const std::size_t count = component_count(kind);
    if (count == 0)
      st.fill_color = 0;
    else if (ops.size() >= count && ops.back(1).is_number())
      st.fill_color = to_srgb(kind, ops, count);
  }

  void set_stroke(ColorKind kind, const OperandStack& ops, std::size_t count) {
    st.stroke_space = static_cast<std::uint8_t>(kind);
    st.stroke_color = ops.size() >= count ? to_srgb(kind, ops, count) : 0;
  }

  // The path construction, painting, clipping and stroke state operators, read only while
  // drawings are recorded. False for any other operator.
  bool run_path(std::uint32_t key, const OperandStack& ops) {
    const std::size_t n = ops.size();
    auto num = [&](std::size_t k) { return ops.back(k).number(); };
    const Matrix& ctm = st.ctm;
    double xy[6];
    auto take = [&](std::size_t k) {
      for (std::size_t i = 0; i < k; ++i) xy[i] = num(k - i);
    };
    switch (key) {
      case op_key("m"):
        if (n >= 2) paths->move_to(ctm, num(2), num(1));
        return true;
      case op_key("l"):
        if (n >= 2) paths->line_to(ctm, num(2), num(1));
        return true;
      case op_key("c"):
        if (n >= 6) take(6), paths->curve_to(ctm, xy, 'c');
        return true;
      case op_key("v"):
        if (n >= 4) take(4), paths->curve_to(ctm, xy, 'v');
        return true;
      case op_key("y"):
        if (n >= 4) take(4), paths->curve_to(ctm, xy, 'y');
        return true;
      case op_key("re"):
        if (n >= 4) paths->rect(ctm, num(4), num(3), num(2), num(1));
        return true;
      case op_key("h"):
        paths->close();
        return true;
      case op_key("S"):
        paths->end(Drawing::kStroke, false, false, st, res);
        return true;
      case op_key("s"):
        paths->end(Drawing::kStroke, false, true, st, res);
        return true;
      case op_key("f"):
      case op_key("F"):
        paths->end(Drawing::kFill, false, false, st, res);
        return true;
      case op_key("f*"):
        paths->end(Drawing::kFill, true, false, st, res);
        return true;
      case op_key("B"):
        paths->end(Drawing::kFill | Drawing::kStroke, false, false, st, res);
        return true;
      case op_key("B*"):
        paths->end(Drawing::kFill | Drawing::kStroke, true, false, st, res);
        return true;
      case op_key("b"):
        paths->end(Drawing::kFill | Drawing::kStroke, false, true, st, res);
        return true;
      case op_key("b*"):
        paths->end(Drawing::kFill | Drawing::kStroke, true, true, st, res);
        return true;
      case op_key("n"):
        paths->end(0, false, false, st, res);
        return true;
      case op_key("W"):
      case op_key("W*"):
        paths->clip_next();
        return true;
      case op_key("w"):
        if (n >= 1) st.line_width = num(1);
        return true;
      case op_key("G"):
        if (n >= 1) set_stroke(ColorKind::Gray, ops, 1);
        return true;
      case op_key("RG"):
        if (n >= 3) set_stroke(ColorKind::RGB, ops, 3);
        return true;
      case op_key("K"):
        if (n >= 4) set_stroke(ColorKind::CMYK, ops, 4);
        return true;
      case op_key("CS"): {
        ColorKind kind = ColorKind::Other;
        if (n >= 1 && ops.back(1).kind() == Operand::Kind::Name) {
          const std::string& name = ops.back(1).bytes();
          kind = color_kind_of_name(name);
          if (kind == ColorKind::Other && name != "Pattern") kind = spaces.find(name);
        }
        st.stroke_space = static_cast<std::uint8_t>(kind);
        st.stroke_color = 0;
        return true;
      }
      case op_key("SC"): {
        const auto kind = static_cast<ColorKind>(st.stroke_space);
        const std::size_t count = component_count(kind);
        if (count == 0)
          st.stroke_color = 0;
        else if (n >= count && ops.back(1).is_number())
          st.stroke_color = to_srgb(kind, ops, count);
        return true;
      }
      default:
        return false;
    }
  }

  void run(std::string_view op, const OperandStack& ops) {
    const std::size_t n = ops.size();
    auto num = [&](std::size_t k) { return ops.back(k).number(); };
    if (paths) {
      if (run_path(op == "SCN" ? op_key("SC") : op_key(op), ops)) return;
    }
    switch (op_key(op)) {
      case op_key("q"):
        st.save_gs();
        break;
      case op_key("Q"):
        if (!st.gs_stack.empty()) {
          st.restore_gs();
          font_known = false;
        }
        break;
      case op_key("cm"):
        if (n >= 6) st.ctm = st.ctm.mul(Matrix{num(6), num(5), num(4), num(3), num(2), num(1)});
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
      case op_key("Ts"):
        if (n >= 1) st.rise = num(1);
        break;
      case op_key("Tr"):
        if (n >= 1) {
          const double mode = num(1);
          st.render_mode = mode >= 0 && mode <= 7 ? static_cast<std::uint8_t>(mode) : 0;
        }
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
          st.tlm = Matrix{num(6), num(5), num(4), num(3), num(2), num(1)};
          st.tm = st.tlm;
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
      case op_key("g"):
        if (n >= 1) set_fill(ColorKind::Gray, ops, 1);
        break;
      case op_key("rg"):
        if (n >= 3) set_fill(ColorKind::RGB, ops, 3);
        break;
      case op_key("k"):
        if (n >= 4) set_fill(ColorKind::CMYK, ops, 4);
        break;
      case op_key("cs"):
        if (n >= 1) set_fill_space(ops.back(1));
        break;
      case op_key("sc"):
        set_fill_components(ops);
        break;
      default:
        if (op == "scn")
          set_fill_components(ops);
        else if (op == "BDC")
          begin_marked(ops, true);
        else if (op == "BMC")
          begin_marked(ops, false);
        else if (op == "EMC")
          end_marked();
        break;
    }
  }
};

}  // namespace

void scan_into(std::string_view content, const FontMap& fonts, const XObjectScope& xobjects,
               std::uint32_t depth, ScanContext& ctx, ContentResult& result,
               const GraphicsState& initial, const ColorSpaces& spaces) {
  // Every shown code takes at least one byte of the stream, and dense text streams come close to
  // one character per byte: reserving that up front saves the copying of a growing list (the
  // list lives only while its page is extracted).
  if (result.chars.empty()) result.chars.reserve(std::min(content.size(), kMaxReservedChars));
  TextState state;
  static_cast<GraphicsState&>(state) = initial;
  OperandStack stack;
  std::optional<PathRecorder> recorder;
  if (ctx.options.record_drawings) recorder.emplace(ctx);
  Interp interp{state,  result, fonts, xobjects, depth, ctx, spaces,
                {},     false,  recorder ? &*recorder : nullptr, {}, 0};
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
        parse_inline_image(content, pos, state, result, ctx.options.keep_inline_images);
      else
        interp.run(op, stack);
      // A result that is full ends the page: what follows could only be cut.
      if (result.chars_cut) return;
      stack.clear();
      continue;
    }
    Operand& slot = stack.push_slot();
    if (!parse_operand(content, pos, slot))
      stack.pop_back();
    else if (stack.size() > kMaxHeldOperands)
      stack.drop_front(stack.size() - kKeptOperands);
  }
  interp.close_hidden();
}

}  // namespace content_internal

ContentResult scan_content_stream_full(std::string_view content, const FontMap& fonts,
                                       const XObjectMap& xobjects, std::uint32_t depth,
                                       const ColorSpaceMap* color_spaces,
                                       const ScanOptions& options) {
  auto ctx = content_internal::ScanContext::for_content(content, options);
  ContentResult result;
  result.char_limit = options.max_chars;
  const content_internal::ColorSpaces spaces{color_spaces, nullptr, options.hidden_properties};
  const content_internal::XObjectScope scope{&xobjects, nullptr};
  content_internal::scan_into(content, fonts, scope, depth, ctx, result, GraphicsState{}, spaces);
  return result;
}

void scan_form_into(const FormXObject& form, const Matrix& ctm, ContentResult& result,
                    const ScanOptions& options) {
  auto ctx = content_internal::ScanContext::for_content(form.content, options);
  GraphicsState initial;
  initial.ctm = ctm;
  const ColorSpaceMap* own = form.color_spaces.empty() ? nullptr : &form.color_spaces;
  const content_internal::ColorSpaces spaces{
      own, nullptr, form.hidden_properties.empty() ? nullptr : &form.hidden_properties};
  const XObjectMap* own_xobjects =
      options.form_resources ? options.form_resources->xobjects(form) : nullptr;
  const content_internal::XObjectScope scope{own_xobjects, nullptr};
  ctx.active_forms.push_back(&form);
  content_internal::scan_into(form.content, form.fonts, scope, 1, ctx, result, initial, spaces);
}

void execute_operator_full(std::string_view op, const OperandStack& operands, TextState& state,
                           ContentResult& result, const FontMap& fonts, const XObjectMap& xobjects,
                           std::uint32_t depth) {
  content_internal::ScanContext ctx;
  const content_internal::ColorSpaces spaces;
  const content_internal::XObjectScope scope{&xobjects, nullptr};
  content_internal::Interp interp{
      state, result, fonts, scope, depth, ctx, spaces, {}, false, nullptr, {}, 0};
  interp.run(op, operands);
}

}  // namespace quorvane_core
