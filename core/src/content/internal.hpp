#pragma once
// Pieces shared by the content lexer, interpreter and glyph emission.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/content.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core::content_internal {

// Byte classes of content streams.
enum : std::uint8_t {
  kWhite = 1,     // NUL, tab, line feed, form feed, carriage return, space
  kNameStop = 2,  // ends a name: white space and % ( ) / < > [ ]
  kOpByte = 4,    // belongs to an operator keyword: ASCII letters, ' " *
  kDigit = 8,
  kHexDigit = 16,
  kStringStop = 32,  // needs a look inside a literal string: ( ) and backslash
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] |= kWhite | kNameStop;
  for (char b : {'%', '(', ')', '/', '<', '>', '[', ']'})
    t[static_cast<std::uint8_t>(b)] |= kNameStop;
  for (int b = 'a'; b <= 'z'; ++b) t[b] |= kOpByte;
  for (int b = 'A'; b <= 'Z'; ++b) t[b] |= kOpByte;
  for (char b : {'\'', '"', '*'}) t[static_cast<std::uint8_t>(b)] |= kOpByte;
  for (int b = '0'; b <= '9'; ++b) t[b] |= kDigit | kHexDigit;
  for (int b = 'a'; b <= 'f'; ++b) t[b] |= kHexDigit;
  for (int b = 'A'; b <= 'F'; ++b) t[b] |= kHexDigit;
  for (char b : {'(', ')', '\\'}) t[static_cast<std::uint8_t>(b)] |= kStringStop;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

inline bool has_class(char c, std::uint8_t cls) {
  return (kByteClass[static_cast<std::uint8_t>(c)] & cls) != 0;
}

// The number of components of a colour in a space of `kind`; 0 for Other.
inline std::size_t component_count(ColorKind kind) {
  switch (kind) {
    case ColorKind::Gray:
      return 1;
    case ColorKind::RGB:
      return 3;
    case ColorKind::CMYK:
      return 4;
    case ColorKind::Other:
      break;
  }
  return 0;
}

// How deep arrays may nest inside one operand; a deeper "[" is read as a stray byte.
inline constexpr std::size_t kMaxArrayNesting = 256;

// The work of one top-level interpretation and every form it draws is bounded by the form budget
// of its ScanOptions (a floor plus so much per content byte): each form draw costs the form's
// content length plus kFormDrawCost. Once the budget is spent, further draws are skipped, so forms
// that draw each other many times cannot multiply the work without bound.
inline constexpr std::uint64_t kFormDrawCost = 128;

struct PointerPairHash {
  std::size_t operator()(const std::pair<const void*, const void*>& p) const noexcept {
    auto a = reinterpret_cast<std::uintptr_t>(p.first);
    auto b = reinterpret_cast<std::uintptr_t>(p.second);
    return std::hash<std::uintptr_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

// How many path items (lines, rectangles, curves) one top-level interpretation keeps, painted or
// being built; a stream past it still runs, but its further path items are dropped.
inline constexpr std::size_t kMaxPathItems = std::size_t{1} << 19;

struct ScanContext {
  std::uint64_t form_budget = kDefaultLimits.form_budget_floor;
  ScanOptions options;
  // Forms being drawn, outermost first: a form met again inside itself is not drawn.
  std::vector<const FormXObject*> active_forms;
  std::size_t path_items_left = kMaxPathItems;
  // Font maps of forms merged with their caller's map, made once per (form, caller map) pair;
  // null when the caller's map already holds the form's fonts, so it serves.
  std::unordered_map<std::pair<const void*, const void*>, std::unique_ptr<FontMap>, PointerPairHash>
      merged;

  static ScanContext for_content(std::string_view content, const ScanOptions& options = {}) {
    ScanContext ctx;
    ctx.form_budget = options.form_budget_floor + options.form_budget_per_byte * content.size();
    ctx.options = options;
    return ctx;
  }
};

// The XObjects a stream can name: its own resources' first, then those of the stream that drew it
// (a form without resources of its own draws its caller's).
struct XObjectScope {
  const XObjectMap* own = nullptr;
  const XObjectScope* outer = nullptr;
  const XObjectData* find(const std::string& name) const {
    for (const XObjectScope* s = this; s; s = s->outer)
      if (s->own)
        if (auto it = s->own->find(name); it != s->own->end()) return &it->second;
    return nullptr;
  }
};

// The colour spaces and marked-content properties a stream can name: its own resources' first,
// then those of the stream that drew it (a form inherits its caller's).
struct ColorSpaces {
  const ColorSpaceMap* own = nullptr;
  const ColorSpaces* outer = nullptr;
  const HiddenNames* hidden = nullptr;  // property names of hidden optional content
  ColorKind find(const std::string& name) const {
    for (const ColorSpaces* s = this; s; s = s->outer)
      if (s->own)
        if (auto it = s->own->find(name); it != s->own->end()) return it->second;
    return ColorKind::Other;
  }
  bool hides(const std::string& name) const {
    for (const ColorSpaces* s = this; s; s = s->outer)
      if (s->hidden && s->hidden->contains(name)) return true;
    return false;
  }
};

// The current path of one stream, built in user space (each point is mapped through the CTM in
// force when it is given), and recorded as a Drawing when it is painted.
class PathRecorder {
 public:
  explicit PathRecorder(ScanContext& ctx) : ctx_(ctx) {}
  void move_to(const Matrix& ctm, double x, double y);
  void line_to(const Matrix& ctm, double x, double y);
  // "c" takes the six numbers x1 y1 x2 y2 x3 y3; "v" (first control point at the current point)
  // and "y" (second control point at the end) take four, x y pairs of the points they give.
  void curve_to(const Matrix& ctm, const double* xy, char op);
  void rect(const Matrix& ctm, double x, double y, double w, double h);
  void close();
  // W and W*: the path ended next also clips.
  void clip_next() { clip_pending_ = true; }
  // Ends the path: records it when `paint` (Drawing::kStroke / kFill bits; 0 for "n") is set,
  // closing it first when asked, and narrows the state's clip box when a clip is pending.
  void end(std::uint8_t paint, bool even_odd, bool close_first, GraphicsState& state,
           ContentResult& result);

 private:
  bool add(const PathItem& item);
  ScanContext& ctx_;
  std::vector<PathItem> items_;
  double cur_x_ = 0, cur_y_ = 0, start_x_ = 0, start_y_ = 0;
  bool has_point_ = false;
  bool clip_pending_ = false;
};

// The box of `box` mapped through `m` (the box of its four mapped corners).
Rect map_box(const Matrix& m, const Rect& box);

// Interprets `content` into `result`, sharing `ctx` with every form drawn. The stream starts
// from `initial` (a form starts from its caller's graphics state, a page from the defaults).
void scan_into(std::string_view content, const FontMap& fonts, const XObjectScope& xobjects,
               std::uint32_t depth, ScanContext& ctx, ContentResult& result,
               const GraphicsState& initial, const ColorSpaces& spaces);

// The entry under the resource name `name` (bytes, read as UTF-8 with invalid sequences
// replaced), or null.
const std::shared_ptr<const FontInfo>* find_font_entry(const FontMap& fonts,
                                                       const std::string& name);

// The font a string is shown with: its record (null when the name is not a font of the
// resources) and its index in the result's font table.
struct ShownFont {
  const FontInfo* info = nullptr;
  std::uint16_t slot = 0;
};

// The index of the font in `result.fonts`, adding it on first use. Fonts are told apart by
// record, and fonts without a record by resource name.
std::uint16_t font_slot(ContentResult& result, const std::shared_ptr<const FontInfo>* entry,
                        const std::string& resource_name);

// Shows one string with an already looked-up font.
void emit_string_with_font(std::string_view bytes, const ShownFont& font, TextState& state,
                           ContentResult& result);

// Unicode White_Space characters.
bool is_white_space(char32_t c);

}  // namespace quorvane_core::content_internal
