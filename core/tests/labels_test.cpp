#include "quorvane/labels.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvane/document.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::PdfWriter;

namespace {

// A document of `pages` empty pages whose catalog has `/PageLabels labels`; `extra` are further
// objects by name, which `labels` and each other refer to as {name}.
std::unique_ptr<Document> labelled(std::size_t pages, const std::string& labels,
                                   const std::map<std::string, std::string>& extra = {}) {
  PdfWriter w;
  std::map<std::string, std::uint32_t> nums;
  nums["catalog"] = w.reserve();
  nums["tree"] = w.reserve();
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) {
    const std::uint32_t n = w.reserve();
    w.set(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    kids += std::to_string(n) + " 0 R ";
  }
  for (const auto& [name, body] : extra) nums[name] = w.reserve();
  for (const auto& [name, body] : extra) w.set(nums[name], qv_test::expand_refs(body, nums));
  w.set(nums["catalog"], qv_test::expand_refs(
                             "<< /Type /Catalog /Pages {tree} /PageLabels " + labels + " >>", nums));
  w.set(nums["tree"],
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  return qv_test::open_bytes(w.finish(nums["catalog"]));
}

std::vector<std::string> labels_of(const Document& doc, std::size_t pages) {
  return page_labels(doc, pages);
}

}  // namespace

TEST(PageLabels, ThreeRangesWithPrefixesAndStarts) {
  // Front matter in lower roman, the body in decimal from 1, an appendix "A-" with letters from C.
  auto doc = labelled(8, "<< /Nums [0 << /S /r >> 3 << /S /D >> 6 << /S /A /P (A-) /St 3 >>] >>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(labels_of(*doc, 8),
            (std::vector<std::string>{"i", "ii", "iii", "1", "2", "3", "A-C", "A-D"}));
}

TEST(PageLabels, TreeOfKidsAndEveryStyle) {
  // Ranges split over two kids (one of them listed twice), prefixes without numbers, a text
  // string prefix in UTF-16, and a first range that starts after page 0.
  auto doc = labelled(
      9, "{root}",
      {{"root", "<< /Kids [{k1} {k2} {k1}] >>"},
       {"k1", "<< /Limits [1 3] /Nums [1 << /S /R /St 4 >> 3 << /S /a /St 26 >>] >>"},
       {"k2", "<< /Limits [5 8] /Nums [5 << /P (Cover) >> 6 {d} 8 << /S /D /P <FEFF00E9> /St 10 >>] >>"},
       {"d", "<< /S /D /St 99 >>"}});
  ASSERT_TRUE(doc);
  EXPECT_EQ(labels_of(*doc, 9), (std::vector<std::string>{"", "IV", "V", "z", "aa", "Cover",
                                                          "99", "100", "\xC3\xA9" "10"}));
}

TEST(PageLabels, AbsentOrBrokenTreesGiveNoLabels) {
  for (const std::string& labels : {std::string("null"), std::string("<< >>"),
                                    std::string("<< /Nums 5 >>"), std::string("[0 << /S /D >>]")}) {
    auto doc = labelled(2, labels);
    ASSERT_TRUE(doc) << labels;
    EXPECT_TRUE(labels_of(*doc, 2).empty()) << labels;
  }
  // A kid that refers back to the root is read once.
  auto doc = labelled(2, "{root}", {{"root", "<< /Nums [0 << /S /D >>] /Kids [{root}] >>"}});
  ASSERT_TRUE(doc);
  EXPECT_EQ(labels_of(*doc, 2), (std::vector<std::string>{"1", "2"}));
}

TEST(PageLabels, NumbersStayBounded) {
  struct Case {
    LabelStyle style;
    std::int64_t value;
    std::string label;
  };
  const Case cases[] = {
      {LabelStyle::RomanUpper, 1994, "MCMXCIV"},
      {LabelStyle::RomanLower, 3999, "mmmcmxcix"},
      {LabelStyle::RomanLower, 4000, "4000"},
      {LabelStyle::LettersUpper, 27, "AA"},
      {LabelStyle::LettersLower, 52, "zz"},
      {LabelStyle::LettersUpper, 26 * kMaxLetterRepeat + 1, std::to_string(26 * kMaxLetterRepeat + 1)},
      {LabelStyle::Decimal, INT64_MAX, std::to_string(INT64_MAX)},
      {LabelStyle::None, 7, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_label_number(out, c.style, c.value);
    EXPECT_EQ(out, c.label) << c.value;
  }
  // A start value at the top of the range saturates instead of overflowing.
  const std::vector<LabelRange> ranges = {{0, LabelStyle::Decimal, "", INT64_MAX}};
  EXPECT_EQ(page_labels(ranges, 2),
            (std::vector<std::string>{std::to_string(INT64_MAX), std::to_string(INT64_MAX)}));
}
