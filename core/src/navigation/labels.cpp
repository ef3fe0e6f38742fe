// Page labels from the catalog's /PageLabels number tree.

#include "quorvane/labels.hpp"

#include <algorithm>
#include <utility>

#include "quorvane/document.hpp"
#include "quorvane/outline.hpp"

namespace quorvane_core {

namespace {

// Fetches the object a reference points to by its object number, so a failed fetch comes back as
// the error; any other value is returned as it stands.
Result<PdfObject> resolved(const Document& document, const PdfObject& value) {
  if (auto* r = value.as_ref()) return document.get_object(r->num);
  return value;
}

// Builds the range for one /Nums pair. Only `first` is set when the value does not resolve to a
// dictionary. An /S name outside D, R, r, A and a keeps the default style. A prefix is kept only
// when it decodes to non-empty text. /St is raised to at least 1, so /St 0 or /St -5 both start at
// 1.
LabelRange range_of(const Document& document, std::int64_t key, const PdfObject& value) {
  LabelRange range;
  // The only caller has already limited the key to 0..UINT32_MAX, so the cast keeps its value.
  range.first = static_cast<std::uint32_t>(key);
  auto dict = resolved(document, value);
  if (!dict || !dict->as_dict()) return range;
  if (const PdfObject* s = dict->get("S")) {
    if (s->is_name("D")) range.style = LabelStyle::Decimal;
    else if (s->is_name("R")) range.style = LabelStyle::RomanUpper;
    else if (s->is_name("r")) range.style = LabelStyle::RomanLower;
    else if (s->is_name("A")) range.style = LabelStyle::LettersUpper;
    else if (s->is_name("a")) range.style = LabelStyle::LettersLower;
  }
  if (const PdfObject* p = dict->get("P")) {
    auto prefix = resolved(document, *p);
    if (prefix)
      if (auto text = decode_outline_text(*prefix)) range.prefix = std::move(*text);
  }
  if (const PdfObject* st = dict->get("St"))
    if (const std::int64_t* n = st->as_int()) range.start = std::max<std::int64_t>(*n, 1);
  return range;
}

// Greedy conversion: each pair is subtracted while it still fits, largest first. For 1994 this
// gives m, cm, xc, iv, which is "mcmxciv". `upper` shifts each lowercase letter to its capital.
// Callers pass 1..3999.
void write_roman(std::string& out, std::int64_t value, bool upper) {
  static constexpr std::pair<int, const char*> kDigits[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  for (const auto& [amount, text] : kDigits) {
    for (; value >= amount; value -= amount)
      for (const char* c = text; *c; ++c)
        out += upper ? static_cast<char>(*c - 'a' + 'A') : *c;
  }
}

}  // namespace

// Appends the number of one page in the given style. None appends nothing. Roman values outside
// 1..3999, letter values of 0 or less, and letter values needing kMaxLetterRepeat or more copies
// all fall through to decimal digits, as does Decimal itself.
void append_label_number(std::string& out, LabelStyle style, std::int64_t value) {
  switch (style) {
    case LabelStyle::None: return;
    case LabelStyle::RomanUpper:
    case LabelStyle::RomanLower:
      if (value >= 1 && value <= 3999) return write_roman(out, value, style == LabelStyle::RomanUpper);
      break;
    case LabelStyle::LettersUpper:
    case LabelStyle::LettersLower:
      // 1..26 are A..Z, 27..52 AA..ZZ, and so on: the letter repeated once more every 26.
      if (value >= 1 && (value - 1) / 26 < kMaxLetterRepeat) {
        const char base = style == LabelStyle::LettersUpper ? 'A' : 'a';
        // For example, 28 in LettersLower gives (27 / 26 + 1) = 2 copies of 'a' + 27 % 26 = 'b',
        // which is "bb".
        out.append(static_cast<std::size_t>((value - 1) / 26 + 1),
                   static_cast<char>(base + (value - 1) % 26));
        return;
      }
      break;
    case LabelStyle::Decimal: break;
  }
  out += std::to_string(value);
}

// Reads the /PageLabels number tree of the catalog into ranges sorted by first page. The result is
// empty when the catalog, the entry or its dictionary is missing. It holds at most kMaxLabelRanges
// entries, and when two ranges name the same page, the one read first is kept.
std::vector<LabelRange> read_label_ranges(const Document& document) {
  std::vector<LabelRange> ranges;
  auto catalog = document.get_object(document.xref().root.num);
  if (!catalog || !catalog->as_dict()) return ranges;
  const PdfObject* root_entry = catalog->get("PageLabels");
  if (!root_entry) return ranges;
  auto root = resolved(document, *root_entry);
  if (!root || !root->as_dict()) return ranges;

  // Depth-first over /Kids with an explicit stack; a node met twice is not read again.
  VisitedSet visited;
  // A root given by reference is marked so that a kid pointing back at it is not read a second
  // time; a direct root has no object id to mark.
  if (auto* r = root_entry->as_ref()) visited.insert(*r);
  std::vector<std::pair<PdfObject, std::size_t>> stack;
  stack.emplace_back(std::move(*root), 0);
  while (!stack.empty() && ranges.size() < kMaxLabelRanges) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    if (const PdfObject* nums = node.get("Nums"); nums && nums->as_array()) {
      const PdfArray& a = *nums->as_array();
      // Keys and values alternate, and an odd trailing element is ignored.
      for (std::size_t i = 0; i + 1 < a.size() && ranges.size() < kMaxLabelRanges; i += 2) {
        const std::int64_t* key = a[i].as_int();
        // Keys that are not integers, are negative, or do not fit a page index are skipped
        // together with their values.
        if (!key || *key < 0 || *key > UINT32_MAX) continue;
        ranges.push_back(range_of(document, *key, a[i + 1]));
      }
    }
    const PdfObject* kids = node.get("Kids");
    // A node at the depth limit still has its /Nums read; only its kids are not followed.
    if (!kids || !kids->as_array() || depth >= kMaxNameTreeDepth) continue;
    const PdfArray& k = *kids->as_array();
    // Pushed in reverse so the kids are read in their order.
    for (auto it = k.rbegin(); it != k.rend(); ++it) {
      const ObjectId* ref = it->as_ref();
      // Only referenced kids are followed; direct kid dictionaries and references already seen are
      // skipped.
      if (!ref || !visited.insert(*ref).second) continue;
      auto kid = document.get_object(ref->num);
      if (kid && kid->as_dict()) stack.emplace_back(std::move(*kid), depth + 1);
    }
  }
  // The sort is stable, so among equal first pages the entry read first stays in front, and unique
  // then keeps that one.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const LabelRange& a, const LabelRange& b) { return a.first < b.first; });
  ranges.erase(std::unique(ranges.begin(), ranges.end(),
                           [](const LabelRange& a, const LabelRange& b) { return a.first == b.first; }),
               ranges.end());
  return ranges;
}

// Labels for pages 0..page_count-1. No ranges gives an empty vector rather than empty labels.
// Pages before the first range get an empty label. For example, ranges {0, r} and {4, D, start 1}
// give page 2 "iii" and page 5 "2".
std::vector<std::string> page_labels(const std::vector<LabelRange>& ranges,
                                     std::size_t page_count) {
  std::vector<std::string> labels;
  if (ranges.empty()) return labels;
  labels.resize(page_count);
  std::size_t r = 0;  // the range of the page, once the first range has begun
  for (std::size_t page = 0; page < page_count; ++page) {
    while (r + 1 < ranges.size() && ranges[r + 1].first <= page) ++r;
    const LabelRange& range = ranges[r];
    // Only pages before the first range get here, since `r` is still 0 for them.
    if (range.first > page) continue;
    std::string& label = labels[page];
    label = range.prefix;
    const auto offset = static_cast<std::int64_t>(page - range.first);
    // The start is at least 1 and below 2^63; the sum saturates rather than overflow.
    const std::int64_t value =
        range.start > INT64_MAX - offset ? INT64_MAX : range.start + offset;
    append_label_number(label, range.style, value);
  }
  return labels;
}

std::vector<std::string> page_labels(const Document& document, std::size_t page_count) {
  return page_labels(read_label_ranges(document), page_count);
}

}  // namespace quorvane_core
