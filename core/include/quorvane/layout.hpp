#pragma once
// Layout: characters into spans and lines (with a two-column split), lines into blocks, blocks into
// reading order by a recursive XY cut with a margin filter.
//
// Thresholds are multiples of the effective sizes of the characters compared (the em in user
// space). Boxes are used as they are; a union of boxes takes minima of x0/y0 and maxima of x1/y1
// and ignores NaN members.
// NaN coordinates never break a sort: wherever values are ordered, NaN sorts after every number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/content.hpp"

namespace quorvane_core {

struct TextSpan {
  std::string text;  // UTF-8
  std::string font;
  std::vector<CharInfo> chars;
  double size = 0;
  Rect bbox{};
  std::uint32_t color = 0;
  std::uint32_t flags = 0;
  // The baseline of the span's first character (y0 plus its baseline offset), in the frame the
  // span was laid out in; line building compares spans by it.
  double baseline = 0;
};

struct TextLine {
  std::vector<TextSpan> spans;
  Rect bbox{};
};

struct TextBlock {
  std::vector<TextLine> lines;
  Rect bbox{};
};

// What a span reports about the font of its characters.
struct SpanFont {
  std::string name;
  std::uint32_t flags = 0;
};

// Drops the characters drawn again over themselves (fake bold: the same glyphs shown two or three
// times less than a tenth of an em apart), keeping the first drawing of each, and returns how many
// were dropped. A repeat is the same character at the same size whose box lies within a tenth of
// an em of the first one's on every side; it is looked for among the last 96 characters kept
// whenever the text steps back along its baseline, and a repeat of a run is followed along it.
std::size_t drop_overprinted(std::vector<CharInfo>& chars);

// CJK punctuation and brackets (、。「」 and their vertical presentation forms) drawn in the other
// writing mode than the characters next to them (a font of vertical variants amid upright text, or
// a horizontal font amid a column) join those characters' writing: the nearest character drawn
// before the mark (else after it, eight characters at most either way) that is no such mark
// decides, when it lies within two ems.
// Returns how many marks changed writing mode.
std::size_t settle_column_punctuation(std::vector<CharInfo>& chars);

// The blocks of upright characters. A span is a run of neighbouring characters of one font, size
// and colour; `fonts` is indexed by CharInfo::font (an index past its end reads as an unnamed
// font without flags).
std::vector<TextBlock> cluster_chars(const std::vector<CharInfo>& chars,
                                     std::span<const SpanFont> fonts);
// The blocks of rotated characters: each baseline direction is laid out on its own, as if it
// ran left to right, and its boxes mapped back to user space.
std::vector<TextBlock> cluster_rotated_chars(const std::vector<CharInfo>& chars,
                                             std::span<const SpanFont> fonts);
// The blocks of characters that read upright on a page shown turned clockwise by `rotation`
// degrees (its /Rotate): laid out and put in reading order as the page is displayed (within
// `page_rect` turned likewise), their boxes back in user space.
std::vector<TextBlock> cluster_displayed_chars(const std::vector<CharInfo>& chars,
                                               std::span<const SpanFont> fonts, int rotation,
                                               const Rect& page_rect);
// Blocks in reading order within the page rectangle.
std::vector<TextBlock> reading_order_sort(std::vector<TextBlock> blocks, const Rect& page_rect);

// One span from a run of characters: their text (UTF-8), the union of their boxes, the size and
// colour of the first character, and the given font.
TextSpan make_span(std::vector<CharInfo> chars, const SpanFont& font);
// Groups spans, taken in order, into lines; the lines come in the order they were started.
std::vector<TextLine> build_lines(std::vector<TextSpan> spans);
// One line from its spans: sorted left to right, a space put in front of a span that follows a
// word gap (a tenth of an em beyond the line's usual spacing after a full stop or comma, a quarter
// of an em elsewhere), a space put into such a gap after punctuation inside a span, the union box,
// and a line of right-to-left script put into reading order (reorder_right_to_left).
TextLine make_line(std::vector<TextSpan> spans);
// Puts a line holding right-to-left script (Hebrew, Arabic) into reading order: the characters,
// taken left to right as shown, go through the Unicode bidirectional algorithm in the line's
// direction (that of most of its strong characters), and each run of one span's characters
// becomes a span of its own, in reading order (so such a line's spans are not sorted by x0).
// Characters keep the code points the font maps them to (Arabic presentation forms stay).
// False, leaving the line alone, when it holds no right-to-left character.
bool reorder_right_to_left(TextLine& line);
// Stacks the lines of one column, in order, into blocks; a vertical gap above 1.5 times the
// larger size of the two lines starts a block.
std::vector<TextBlock> build_blocks(std::vector<TextLine> lines);

// The widest empty band along one axis: where to cut (its middle) and how wide it is.
struct Cut {
  double position = 0;
  double size = 0;
};
inline constexpr int kAxisX = 0;
inline constexpr int kAxisY = 1;

// Blocks of `rect` in reading order: cut along the widest empty horizontal band, else the widest
// vertical one, recursively; blocks no cut separates go top to bottom, then left to right. Runs on
// an explicit work list, so pages with very many blocks need no deep stack.
std::vector<TextBlock> xy_cut(std::vector<TextBlock> blocks, const Rect& rect);
// The widest empty band between the blocks along `axis` (kAxisX or kAxisY) within `rect`; blocks
// longer than 70% of the region on that axis are ignored. Nothing when there is no band.
std::optional<Cut> largest_gap(const std::vector<TextBlock>& blocks, int axis, const Rect& rect);
// Blocks whose centre on `axis` lies below `position`, and all others; both keep input order.
std::pair<std::vector<TextBlock>, std::vector<TextBlock>> split_by_axis(
    std::vector<TextBlock> blocks, int axis, double position);

}  // namespace quorvane_core
