#pragma once
// Page labels: the names a document gives its pages ("i", "ii", "1", "A-1", ...) through the
// catalog's /PageLabels number tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_core {

class Document;

// How the number part of a label is written.
enum class LabelStyle : std::uint8_t {
  None,          // no number: the label is the prefix alone
  Decimal,       // 1, 2, 3
  RomanUpper,    // I, II, III
  RomanLower,    // i, ii, iii
  LettersUpper,  // A .. Z, AA .. ZZ, AAA ..
  LettersLower,  // a .. z, aa .. zz, aaa ..
};

// One range of labels: from page `first` (0-based) on, labels are `prefix` followed by `start`,
// `start` + 1, ... in `style`.
struct LabelRange {
  std::uint32_t first = 0;
  LabelStyle style = LabelStyle::None;
  std::string prefix;
  std::int64_t start = 1;
};

// Entries of the number tree read at most; a tree with more is read up to here.
inline constexpr std::size_t kMaxLabelRanges = 1u << 16;

// The ranges of the document's /PageLabels tree, sorted by first page (for equal first pages the
// first one met wins). Empty when the document has no labels or they cannot be read; kids that
// repeat or nest too deep are skipped.
std::vector<LabelRange> read_label_ranges(const Document& document);

// The label of one number in `style`. Roman numbers above 3999 and letter labels longer than
// kMaxLetterRepeat are written in decimal, so a hostile start value cannot make huge labels.
inline constexpr std::int64_t kMaxLetterRepeat = 64;
void append_label_number(std::string& out, LabelStyle style, std::int64_t value);

// The label of every page 0 .. page_count - 1 from `ranges`; a page before the first range has an
// empty label. Empty when `ranges` is.
std::vector<std::string> page_labels(const std::vector<LabelRange>& ranges,
                                     std::size_t page_count);
// The same read from the document.
std::vector<std::string> page_labels(const Document& document, std::size_t page_count);

}  // namespace quorvane_core
