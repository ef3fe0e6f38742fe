// Right-to-left text: a line holding Hebrew, Arabic or other right-to-left script is put from the
// order the page shows it in (left to right) into the order it is read in, with the Unicode
// bidirectional algorithm (FriBidi).

#include <fribidi.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quorvane/layout.hpp"

namespace quorvane_core {

namespace {

// Code points of the right-to-left scripts (Hebrew to the Arabic extensions, their presentation
// forms, and the right-to-left blocks of the supplementary planes). Only lines holding one are
// reordered.
bool maybe_right_to_left(char32_t c) {
  if (c < 0x0590) return false;
  return c <= 0x08FF || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// One character of the line in the order shown: the span it came from and its index there, or a
// word space put in front of the span by line building (index kSpace).
struct Shown {
  char32_t c;
  std::size_t span;
  std::size_t index;
};
constexpr std::size_t kSpace = static_cast<std::size_t>(-1);

}  // namespace

bool reorder_right_to_left(TextLine& line) {
  bool any = false;
  for (const auto& span : line.spans) {
    for (const CharInfo& c : span.chars) {
      if (maybe_right_to_left(c.c)) {
        any = true;
        break;
      }
    }
    if (any) break;
  }
  if (!any) return false;

  // The characters as the page shows them, left to right: spans in their order, each span's
  // characters turned round when the stream drew them right to left.
  std::vector<Shown> shown;
  for (std::size_t s = 0; s < line.spans.size(); ++s) {
    const TextSpan& span = line.spans[s];
    const std::size_t n = span.chars.size();
    const bool spaced = !span.text.empty() && span.text.front() == ' ' &&
                        (n == 0 || span.chars.front().c != U' ');
    if (spaced) shown.push_back({U' ', s, kSpace});
    const bool backwards =
        n >= 2 && span.chars.front().x0 + span.chars.front().x1 >
                      span.chars.back().x0 + span.chars.back().x1;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = backwards ? n - 1 - k : k;
      shown.push_back({span.chars[i].c, s, i});
    }
  }
  const std::size_t len = shown.size();
  if (len == 0 || len > static_cast<std::size_t>(INT32_MAX / 4)) return false;

  std::vector<FriBidiChar> text(len);
  for (std::size_t k = 0; k < len; ++k) text[k] = static_cast<FriBidiChar>(shown[k].c);
  const auto flen = static_cast<FriBidiStrIndex>(len);
  std::vector<FriBidiCharType> types(len);
  std::vector<FriBidiBracketType> brackets(len);
  std::vector<FriBidiLevel> levels(len);
  fribidi_get_bidi_types(text.data(), flen, types.data());
  fribidi_get_bracket_types(text.data(), flen, types.data(), brackets.data());

  // The line's direction: that of most of its strong characters; on a tie, that of the rightmost
  // one (a right-to-left line ends there).
  std::size_t rtl = 0, ltr = 0;
  bool last_rtl = false;
  for (std::size_t k = 0; k < len; ++k) {
    if (types[k] == FRIBIDI_TYPE_RTL || types[k] == FRIBIDI_TYPE_AL) {
      ++rtl;
      last_rtl = true;
    } else if (types[k] == FRIBIDI_TYPE_LTR) {
      ++ltr;
      last_rtl = false;
    }
  }
  if (rtl == 0) return false;
  FriBidiParType direction = (rtl > ltr || (rtl == ltr && last_rtl)) ? FRIBIDI_PAR_RTL
                                                                     : FRIBIDI_PAR_LTR;
  // The shown order read as if it were the stored one: the algorithm turns each right-to-left run
  // (and, in a right-to-left line, the order of the runs) round, which undoes what the writer's
  // layout did. Marks stay after their base letter.
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), flen, &direction,
                                           levels.data()))
    return false;
  std::vector<FriBidiStrIndex> map(len);
  for (std::size_t k = 0; k < len; ++k) map[k] = static_cast<FriBidiStrIndex>(k);
  if (!fribidi_reorder_line(FRIBIDI_FLAG_REORDER_NSM, types.data(), flen, 0, direction,
                            levels.data(), nullptr, map.data()))
    return false;

  // Spans again, in reading order: each run of characters from one span becomes a span of that
  // span's style; a word space between runs leads the next run's text.
  std::vector<TextSpan> spans;
  std::vector<CharInfo> run;
  std::size_t run_span = kSpace;
  bool space_pending = false, run_spaced = false;
  auto close_run = [&]() {
    if (run.empty()) return;
    const TextSpan& from = line.spans[run_span];
    TextSpan span = make_span(std::move(run), SpanFont{from.font, from.flags});
    if (run_spaced && (span.text.empty() || span.text.front() != ' '))
      span.text.insert(span.text.begin(), ' ');
    spans.push_back(std::move(span));
    run.clear();
  };
  for (std::size_t k = 0; k < len; ++k) {
    const Shown& item = shown[static_cast<std::size_t>(map[k])];
    if (item.index == kSpace) {
      close_run();
      space_pending = !spans.empty();
      continue;
    }
    if (item.span != run_span || run.empty()) {
      close_run();
      run_span = item.span;
      run_spaced = space_pending;
      space_pending = false;
    }
    run.push_back(line.spans[item.span].chars[item.index]);
  }
  close_run();
  line.spans = std::move(spans);
  return true;
}

}  // namespace quorvane_core
