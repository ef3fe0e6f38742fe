#pragma once
// Content-stream interpretation: the interpreter records, the operand lexer, the operator
// interpreter with form recursion, and glyph emission into positioned characters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvane/font.hpp"
#include "quorvane/limits.hpp"
#include "quorvane/types.hpp"

namespace quorvane_core {

// An affine transform in PDF order: a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // The transform that applies `q` first and then this one (the PDF product q × this).
  Matrix mul(const Matrix& q) const {
    return {q.a * a + q.b * c, q.a * b + q.b * d,     q.c * a + q.d * c,
            q.c * b + q.d * d, q.e * a + q.f * c + e, q.e * b + q.f * d + f};
  }
  // Translation by (tx, ty) applied before this transform (the PDF product [1 0 0 1 tx ty] × this).
  void pre_translate(double tx, double ty) {
    e += tx * a + ty * c;
    f += tx * b + ty * d;
  }
};

// The part of the graphics state that q saves and Q restores: the CTM, the fill colour and the
// text state parameters.
struct GraphicsState {
  static constexpr double kUnbounded = 1e300;
  Matrix ctm;
  std::string font_name;
  double font_size = 12.0;
  double h_scale = 1.0;
  double char_spacing = 0.0;
  double word_spacing = 0.0;
  double leading = 0.0;
  double rise = 0.0;
  std::uint32_t fill_color = 0;  // sRGB 0xRRGGBB
  std::uint8_t fill_space = 0;   // colour space of the fill colour (content_internal's ColorKind)
  std::uint8_t render_mode = 0;  // Tr, 0 ... 7
  // What painted paths take from the state (read only while drawings are recorded): the stroke
  // colour, the line width in user space units of the CTM, and the clip box in force in user
  // space (the intersection of the boxes of the clipping paths; unbounded at first).
  std::uint32_t stroke_color = 0;  // sRGB 0xRRGGBB
  std::uint8_t stroke_space = 0;   // colour space of the stroke colour
  double line_width = 1.0;
  Rect clip{-kUnbounded, -kUnbounded, kUnbounded, kUnbounded};
};

// The mapping of one text state into user space that glyph emission derives before showing a
// string, kept so that strings shown under the same matrices and font reuse it.
struct TextFrame {
  // Inputs: the linear parts of the CTM and the text matrix, the font size, horizontal scaling,
  // text rise and font record the frame was derived from.
  double in[11] = {};
  const void* font = nullptr;
  bool valid = false;
  // Outputs, see glyph emission.
  Matrix m;  // text space -> user space (tm x ctm); e and f are set per string
  double v_lo = 0, v_hi = 1, size = 0, em_along = 0, u_per_along = 0;
  double base = 0;  // baseline above the box bottom for turned glyphs
  double rise = 0;
  double dir_x = 1, dir_y = 0;
  std::int16_t angle = 0;
  bool rotated = false;
};

struct TextState : GraphicsState {
  std::vector<GraphicsState> gs_stack;
  Matrix tm;
  Matrix tlm;
  TextFrame frame;

  void save_gs() { gs_stack.push_back(static_cast<const GraphicsState&>(*this)); }
  void restore_gs() {
    if (gs_stack.empty()) return;
    static_cast<GraphicsState&>(*this) = std::move(gs_stack.back());
    gs_stack.pop_back();
  }
};

// One positioned character, in PDF user space (x to the right, y up). The box spans the glyph's
// advance along the baseline and the font's descent to ascent (0 to 1 em when the font gives
// none), mapped into user space and normalised so that x0 ≤ x1 and y0 ≤ y1.
struct CharInfo {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;  // effective size: the font size scaled by the text rendering matrix
  char32_t c = 0;
  bool rotated = false;  // the text rendering matrix rotates (or shears) the glyph
  std::uint8_t render_mode = 0;  // text render mode (3: invisible)
  std::uint16_t font = 0;        // index into ContentResult::fonts
  std::uint32_t color = 0;       // fill colour, sRGB 0xRRGGBB
  // How far the baseline lies above y0 (measured across the baseline, so it also holds in the
  // reading frame of rotated text): layout compares baselines, not box bottoms, since fonts
  // differ in their descents.
  float baseline = 0;
  // Direction of the baseline in user space, in hundredths of a degree counterclockwise from
  // the x axis (-18000 ... 18000); 0 for upright characters. Characters of vertical writing
  // read down their column: -9000 when upright. Mirrored text (upright glyphs advancing to the
  // left: a text matrix that flips x, or a negative horizontal scale) is not rotated and has
  // 18000: it reads right to left.
  std::int16_t angle = 0;
  // Shown with a font that writes vertically: glyphs are stacked along the column, and the box
  // spans the glyph's width across it and its vertical advance along it. `baseline` is then the
  // distance of the column's centre line from the box's edge (in the reading frame).
  bool vertical = false;
  // Shown inside an /Artifact marked-content sequence: page furniture (running headers and
  // footers, page numbers) rather than the page's own content.
  bool artifact = false;
  // Position among the page's characters in the order the content stream draws them (set once
  // the page is interpreted; layout reorders the characters, this keeps the drawing order).
  std::uint32_t seq = 0;
};

// A font the characters of a stream refer to: the record (null for a font name that the
// resources do not define) and the resource name it was selected under.
struct UsedFont {
  std::shared_ptr<const FontInfo> info;
  std::string resource_name;
};

// How the components of a fill colour read. Other covers patterns, spot colours and spaces that
// are not understood; their colour reads as black.
enum class ColorKind : std::uint8_t { Gray, RGB, CMYK, Other };
// Colour space resource name -> kind, from a resource dictionary's /ColorSpace entry.
using ColorSpaceMap = std::unordered_map<std::string, ColorKind>;
// The kind of a colour space given by name: the device and calibrated spaces (and the
// abbreviations of inline images); Other for every other name.
inline ColorKind color_kind_of_name(std::string_view name) {
  if (name == "DeviceGray" || name == "CalGray" || name == "G") return ColorKind::Gray;
  if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") return ColorKind::RGB;
  if (name == "DeviceCMYK" || name == "CMYK") return ColorKind::CMYK;
  return ColorKind::Other;
}

// Where the last glyph shown into a result ended on its baseline, in user space, with the
// baseline's direction and the em of its font (along the baseline and across it); the next glyph
// compares its origin with it to find word breaks that the stream draws as pen moves.
struct GlyphEnd {
  double x = 0, y = 0;
  double dir_x = 1, dir_y = 0;
  double em_along = 0, em_across = 0;
  bool valid = false;
};

// An inline image as the stream writes it: its dictionary (keys and values as written, short
// names included) and its data bytes. The dictionary's byte views point into `source`.
struct InlineImage {
  std::string source;  // the dictionary's text, "<<" ... ">>"
  PdfDict dict;
  std::string data;
};

// One piece of a painted path in user space. A line runs from (v[0], v[1]) to (v[2], v[3]); a
// rectangle (a path's "re" under a CTM that keeps axes axis-aligned) is x0, y0, x1, y1 with
// x0 <= x1 and y0 <= y1; a curve has its four control points in v[0] ... v[7].
struct PathItem {
  enum class Kind : std::uint8_t { Line, Rect, Curve };
  Kind kind = Kind::Line;
  std::array<double, 8> v{};
};

// One painted path: how it was painted, the box of its items' points, the stroke width scaled
// into user space, the colours (sRGB 0xRRGGBB; the one not painted is unused) and the clip box
// in force when it was painted (GraphicsState::kUnbounded sides when nothing clips).
struct Drawing {
  static constexpr std::uint8_t kStroke = 1;
  static constexpr std::uint8_t kFill = 2;
  std::uint8_t paint = 0;  // kStroke, kFill or both
  bool even_odd = false;   // filled by the even-odd rule
  Rect bbox{};
  double width = 0;
  std::uint32_t stroke_color = 0;
  std::uint32_t fill_color = 0;
  Rect clip{};
  std::vector<PathItem> items;
};

struct ImageRef {
  std::string name;  // XObject resource name, or "inline"
  Rect bbox{};
  // Object number of the XObject drawn, taken from the resources in force where it was drawn;
  // 0 when the name is none of theirs.
  std::uint32_t xref = 0;
  // The image itself, for an inline image when the interpretation keeps them.
  std::shared_ptr<const InlineImage> inline_image;
};

// Names of a resource dictionary's /Properties that stand for optional content the viewer hides.
using HiddenNames = std::unordered_set<std::string>;

struct FormXObject {
  std::string content;  // decoded content bytes
  FontMap fonts;
  ColorSpaceMap color_spaces;
  HiddenNames hidden_properties;
  Matrix matrix;
  Rect bbox{};
  // The form's own /Resources (references followed); absent when it has none and draws with its
  // caller's.
  std::optional<PdfObject> resources;
  bool hidden = false;  // optional content (/OC) that the viewer hides
};

// The interpreter's view of one XObject resource: a form (with its data) or an image.
struct XObjectData {
  enum class Kind : std::uint8_t { Form, Image };
  Kind kind = Kind::Image;
  std::shared_ptr<const FormXObject> form;  // set for forms
  std::uint32_t num = 0;                    // object number of the XObject
  bool hidden = false;  // optional content (/OC) that the viewer hides
};

using XObjectMap = std::unordered_map<std::string, XObjectData>;

// Finds the XObjects that forms' own resources name while streams are interpreted (the page
// module reads them from the document, once per form and page).
class FormResources {
 public:
  virtual ~FormResources() = default;
  // The XObject table of the form's own resources; null when it has none.
  virtual const XObjectMap* xobjects(const FormXObject& form) = 0;
};

// What one interpretation may do beyond its stream's own resources.
struct ScanOptions {
  // Forms drawn from forms nest at most this many levels below the stream; a form is never drawn
  // inside itself.
  std::uint32_t max_form_depth = kDefaultLimits.form_depth;
  // Form-drawing work of the stream and every form it draws: a floor plus so much per content
  // byte of the stream.
  std::uint64_t form_budget_floor = kDefaultLimits.form_budget_floor;
  std::uint64_t form_budget_per_byte = kDefaultLimits.form_budget_per_byte;
  // The most characters the result of scan_content_stream_full holds (ContentResult::char_limit).
  std::size_t max_chars = kDefaultLimits.page_chars;
  // Where forms find their own XObjects; null: forms draw only what their caller's table names.
  FormResources* form_resources = nullptr;
  // Keep the dictionary and data of inline images with their placements.
  bool keep_inline_images = false;
  // Keep painted paths (ContentResult::drawings), of the stream and the forms it draws.
  bool record_drawings = false;
  // The hidden optional content names of the stream's /Properties (null: none); marked content
  // "/OC /name BDC ... EMC" under such a name is left out.
  const HiddenNames* hidden_properties = nullptr;
};

struct ContentResult {
  std::vector<CharInfo> chars;
  std::vector<ImageRef> images;
  std::uint64_t type3_char_count = 0;
  std::uint64_t undecoded_byte_count = 0;
  std::uint64_t inline_image_count = 0;
  // Characters left out as optional content that the viewer hides.
  std::uint64_t hidden_char_count = 0;
  // The fonts CharInfo::font indexes, in the order they were first used.
  std::vector<UsedFont> fonts;
  GlyphEnd last_glyph;
  // Painted paths in content-stream order; recorded only when asked for.
  std::vector<Drawing> drawings;
  // The most characters `chars` may hold: the bound of a page, shared by its forms and the
  // appearances of its annotations. Text past it is not shown, and interpretation stops.
  std::size_t char_limit = std::numeric_limits<std::size_t>::max();
  // Set when something was left out because `chars` was full.
  bool chars_cut = false;

  // Whether one more character fits; when none does, the result is marked cut.
  bool room_for_char() {
    if (chars.size() < char_limit) return true;
    chars_cut = true;
    return false;
  }
};

// One operand of a content-stream operator. String and name bytes are owned; a name keeps its
// "#XX" sequences undecoded. The in-place setters let the lexer refill an operand while keeping
// its string and array buffers, so a reused operand stops allocating once warm.
class Operand {
 public:
  enum class Kind : std::uint8_t { Real, Integer, String, Name, Array };

  Operand() = default;  // Integer 0
  static Operand real(double value);
  static Operand integer(std::int64_t value);
  static Operand string(std::string_view bytes);
  static Operand name(std::string_view bytes);
  static Operand array(std::vector<Operand> items);

  Kind kind() const { return kind_; }
  bool is_number() const { return kind_ == Kind::Real || kind_ == Kind::Integer; }
  // A Real, or an Integer converted to double; 0.0 for every other kind.
  double number() const {
    if (kind_ == Kind::Real) return real_;
    if (kind_ == Kind::Integer) return static_cast<double>(integer_);
    return 0.0;
  }
  double real_value() const { return kind_ == Kind::Real ? real_ : 0.0; }
  std::int64_t integer_value() const { return kind_ == Kind::Integer ? integer_ : 0; }
  // The bytes of a String or Name; empty for other kinds.
  const std::string& bytes() const;
  // The elements of an Array; empty for other kinds.
  std::span<const Operand> items() const {
    if (kind_ != Kind::Array) return {};
    return {items_.data(), item_count_};
  }

  void set_real(double value) {
    kind_ = Kind::Real;
    real_ = value;
  }
  void set_integer(std::int64_t value) {
    kind_ = Kind::Integer;
    integer_ = value;
  }
  // Makes this a String or Name with no bytes and returns its buffer to fill.
  std::string& reset_bytes(Kind kind) {
    kind_ = kind;
    bytes_.clear();
    return bytes_;
  }
  // Makes this an empty Array.
  void reset_array() {
    kind_ = Kind::Array;
    item_count_ = 0;
  }
  // The slot just past the last element of this Array; fill it, then keep it with keep_item().
  Operand& next_item() {
    if (item_count_ == items_.size()) items_.emplace_back();
    return items_[item_count_];
  }
  void keep_item() { ++item_count_; }

  friend bool operator==(const Operand& x, const Operand& y);

 private:
  Kind kind_ = Kind::Integer;
  double real_ = 0.0;
  std::int64_t integer_ = 0;
  std::string bytes_;
  std::vector<Operand> items_;  // slots; the first item_count_ are the elements
  std::size_t item_count_ = 0;
};

// The operands gathered since the last operator. The first 8 live inside the object; more spill
// to the heap. clear() keeps every slot (and its buffers) for reuse.
class OperandStack {
 public:
  static constexpr std::size_t kInline = 8;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True when operands beyond the inline slots are in use.
  bool spilled() const { return size_ > kInline; }
  const Operand& operator[](std::size_t i) const {
    return i < kInline ? inline_[i] : heap_[i - kInline];
  }
  // The k-th operand from the end (k = 1 is the last); k must be in 1 ... size().
  const Operand& back(std::size_t k = 1) const { return (*this)[size_ - k]; }

  void push(Operand op) { push_slot() = std::move(op); }
  // Grows the stack by one slot and returns it for filling in place; the slot may still hold an
  // earlier operand.
  Operand& push_slot() {
    std::size_t i = size_++;
    if (i < kInline) return inline_[i];
    if (i - kInline == heap_.size()) heap_.emplace_back();
    return heap_[i - kInline];
  }
  void pop_back() {
    if (size_ > 0) --size_;
  }
  void clear() { size_ = 0; }
  // Removes the `n` oldest operands, keeping the slots.
  void drop_front(std::size_t n);

 private:
  Operand& slot(std::size_t i) { return i < kInline ? inline_[i] : heap_[i - kInline]; }
  std::array<Operand, kInline> inline_;
  std::vector<Operand> heap_;
  std::size_t size_ = 0;
};

// Reads one operand at `pos` (which must be inside `data`) and advances `pos` by at least one
// byte; `pos` may end one past the end. Returns nothing for tokens that are not operands
// (keywords inside arrays, "<<", stray delimiters, malformed numbers).
std::optional<Operand> parse_operand(std::string_view data, std::size_t& pos);
// The same, filling `out` in place (reusing its buffers); false when no operand came out, in which
// case `out` holds unspecified content.
bool parse_operand(std::string_view data, std::size_t& pos, Operand& out);

// Steps over an inline image; `pos` is just past "BI". Leaves `pos` just past the closing "EI"
// (recording an "inline" image placed by the CTM, with its dictionary and data when `keep` is
// set) or at the end of the data.
void parse_inline_image(std::string_view data, std::size_t& pos, const TextState& state,
                        ContentResult& result, bool keep = false);

// Interprets one decoded content stream. `depth` is the form nesting depth, 0 for a page.
// `color_spaces` names the colour spaces of the stream's resources (null: none). The result holds
// at most `options.max_chars` characters (`chars_cut` tells when text was left out).
ContentResult scan_content_stream_full(std::string_view content, const FontMap& fonts,
                                       const XObjectMap& xobjects, std::uint32_t depth = 0,
                                       const ColorSpaceMap* color_spaces = nullptr,
                                       const ScanOptions& options = {});

// Draws a form's content into `result` under the transformation `ctm` with the form's own
// resources (an annotation's appearance, placed on its page); the character bound is the
// result's own.
void scan_form_into(const FormXObject& form, const Matrix& ctm, ContentResult& result,
                    const ScanOptions& options = {});

// Runs one operator `op` on `operands` (read from the end).
void execute_operator_full(std::string_view op, const OperandStack& operands, TextState& state,
                           ContentResult& result, const FontMap& fonts, const XObjectMap& xobjects,
                           std::uint32_t depth);

// Shows one string with the state's current font: appends its characters and advances tm.
void emit_string(std::string_view bytes, TextState& state, ContentResult& result,
                 const FontMap& fonts);

}  // namespace quorvane_core
