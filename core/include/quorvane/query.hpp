#pragma once
// Questions asked of a page's laid-out text after extraction: the text within a rectangle, where a
// phrase occurs, every character with its place in the layout, and plain text with ligatures
// spelled out or line-end hyphens removed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/extract.hpp"
#include "quorvane/layout.hpp"

namespace quorvane_core {

// The blocks cut to `clip`: a character stays when at least half of its box lies inside (a box
// without area: when its centre does). Spans, lines and blocks are rebuilt from the characters
// kept (line spacing and their boxes included); what keeps no character is gone.
std::vector<TextBlock> clip_blocks(const std::vector<TextBlock>& blocks, const Rect& clip);

// Where `needle` occurs in the blocks' text, read in order: one box per line a match touches (the
// union of its characters there), matches in reading order. Runs of white space in the text and
// in the needle compare as one space; a line break reads as a space, except after a hyphen that
// ends a line before a letter, where the hyphen and the break read as nothing (so "extra-" +
// "ordinary" matches "extraordinary"). `ignore_case` compares simple lower-case forms. An empty
// or blank needle matches nothing.
std::vector<Rect> search_blocks(const std::vector<TextBlock>& blocks, std::string_view needle,
                                bool ignore_case);

// One character of the layout with where it belongs.
struct PlacedChar {
  const CharInfo* info;
  const TextSpan* span;
  std::uint32_t block, line, span_index;
  double origin_x, origin_y;  // the start of the glyph on its baseline
  double angle;               // of the baseline, degrees counterclockwise as the boxes are seen
};

// Every character of the blocks in reading order (block, line, span, then the span's order).
// `top_left`/`rotation`: the boxes are in the displayed frame of a page turned by `rotation`
// (see to_top_left), which decides on which side of a box its baseline lies.
std::vector<PlacedChar> placed_chars(const std::vector<TextBlock>& blocks, bool top_left = false,
                                     int rotation = 0);

// Options of plain text.
struct PlainTextOptions {
  bool expand_ligatures = false;  // U+FB00..U+FB06 written as their letters ("ﬁ" -> "fi")
  // A line that ends in a hyphen before a line that begins with a lower-case letter is joined to
  // it without the hyphen and the line feed (the word's rest moves up).
  bool dehyphenate = false;
};

// Moves every box of the page (blocks, lines, spans, characters, images, links and `rect`) into
// the frame of the page as displayed: the origin at the top left of the visible box, y growing
// downward, the page turned clockwise by its /Rotate, as viewers and rendered images show it.
// Sets `top_left`; a page already there is left alone.
void to_top_left(PageResult& page);
// A box of user space in the frame of `page`'s boxes: moved as to_top_left moved them, or as it
// is when the page is in user space.
Rect top_left_box(const PageResult& page, const Rect& box);

// The blocks as plain text: the spans of a line joined, a line feed after each line and another
// after each block.
std::string plain_text(const std::vector<TextBlock>& blocks, const PlainTextOptions& options = {});

}  // namespace quorvane_core
