#pragma once
// Content-stream interpretation: the interpreter records, the operand lexer, the operator
// interpreter with form recursion, and glyph emission into positioned characters.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/font.hpp"
#include "quorvane/types.hpp"

namespace quorvane_core {

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // The transform that applies `q` first and then this one.
  Matrix mul(const Matrix& q) const {
    return {q.a * a + q.b * c, q.a * b + q.b * d, q.c * a + q.d * c,
            q.c * b + q.d * d, q.e * a + q.f * c + e, q.e * b + q.f * d + f};
  }
};

struct TextState {
  std::string font_name;
  std::vector<Matrix> gs_stack;
  Matrix ctm;
  Matrix tm;
  Matrix tlm;
  double font_size = 12.0;
  double h_scale = 1.0;
  double char_spacing = 0.0;
  double word_spacing = 0.0;
  double leading = 0.0;

  void save_gs() { gs_stack.push_back(ctm); }
};

// One positioned character.
struct CharInfo {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;
  char32_t c = 0;
  bool rotated = false;
};

struct ImageRef {
  std::string name;  // XObject resource name, or "inline"
  Rect bbox{};
};

struct FormXObject {
  std::string content;  // decoded content bytes
  FontMap fonts;
  Matrix matrix;
  Rect bbox{};
};

// The interpreter's view of one XObject resource: a form (with its data) or an image.
struct XObjectData {
  enum class Kind : std::uint8_t { Form, Image };
  Kind kind = Kind::Image;
  std::shared_ptr<const FormXObject> form;  // set for forms
};

using XObjectMap = std::unordered_map<std::string, XObjectData>;

struct ContentResult {
  std::vector<CharInfo> chars;
  std::vector<ImageRef> images;
  std::uint64_t type3_char_count = 0;
  std::uint64_t undecoded_byte_count = 0;
  std::uint64_t inline_image_count = 0;
  // Resource name of the first font that this stream (not its forms) selects with Tf and that is
  // present in its font map; empty when there is none. Page extraction names the page's spans
  // after it.
  std::string first_font_selected;
};

// Interprets one decoded content stream. `depth` is the form nesting depth, 0 for a page.
ContentResult scan_content_stream_full(std::string_view content, const FontMap& fonts,
                                       const XObjectMap& xobjects, std::uint32_t depth = 0);

}  // namespace quorvane_core
