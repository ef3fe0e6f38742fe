/*
 * Tests table-of-contents extraction. OutlineDoc writes a small three-page PDF whose catalog
 * points at outline objects given by name, then opens it. extract_toc turns the outline into a
 * flat list of TocItem in depth-first order, each with a nesting level and a classified target. A
 * parameterized table covers how /Dest and /A resolve through references, name trees and actions
 * to a page, a point, a name or a URI. Other tests cover cycles, deep nesting, missing or
 * unparsable objects, titles, name_tree_lookup alone and the text helpers.
 */
#include "quorvane/outline.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvane/document.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::open_bytes;
using qv_test::PdfWriter;

namespace {

// Builds a three-page document from named object bodies. In every body, {name} stands for a
// reference to the object called name; {P0}..{P2} are the pages, {outlines} is the catalog's
// /Outlines (when an object called "outlines" is given) and {names} its /Names (likewise).
class OutlineDoc {
 public:
  // Stores a body under a name, replacing any earlier body of that name, and returns *this so
  // calls chain.
  OutlineDoc& obj(const std::string& name, std::string body) {
    bodies_[name] = std::move(body);
    return *this;
  }
  // Text placed inside the catalog dictionary, for entries such as a direct /Outlines.
  OutlineDoc& catalog_extra(std::string extra) {
    catalog_extra_ = std::move(extra);
    return *this;
  }

  // All object numbers are reserved before any body is set, so a {name} can refer to an object
  // defined later. Named bodies are reserved in the map's sorted order.
  std::unique_ptr<Document> build() {
    PdfWriter w;
    std::map<std::string, std::uint32_t> nums;
    nums["catalog"] = w.reserve();
    nums["tree"] = w.reserve();
    for (const char* p : {"P0", "P1", "P2"}) nums[p] = w.reserve();
    for (const auto& [name, body] : bodies_) nums[name] = w.reserve();
    auto expand = [&](std::string text) { return qv_test::expand_refs(std::move(text), nums); };
    std::string catalog = "<< /Type /Catalog /Pages {tree}";
    // /Outlines and /Names are added only when objects of those names exist, so a test can leave
    // them out or supply its own through catalog_extra.
    if (bodies_.contains("outlines")) catalog += " /Outlines {outlines}";
    if (bodies_.contains("names")) catalog += " /Names {names}";
    catalog += " " + catalog_extra_ + " >>";
    w.set(nums["catalog"], expand(catalog));
    w.set(nums["tree"], expand("<< /Type /Pages /Kids [{P0} {P1} {P2}] /Count 3 >>"));
    for (const char* p : {"P0", "P1", "P2"})
      w.set(nums[p], expand("<< /Type /Page /Parent {tree} >>"));
    for (const auto& [name, body] : bodies_) w.set(nums[name], expand(body));
    // Kept so num() works after build; before build, at() finds no entry and throws.
    nums_ = nums;
    return open_bytes(w.finish(nums["catalog"]));
  }
  std::uint32_t num(const std::string& name) const { return nums_.at(name); }

 private:
  std::map<std::string, std::string> bodies_;
  std::string catalog_extra_;
  std::map<std::string, std::uint32_t> nums_;
};

// Returns an empty list when the document fails to open. When extraction fails, it also records a
// test failure, so callers can compare sizes either way.
std::vector<TocItem> toc_of(OutlineDoc& d) {
  auto doc = d.build();
  if (!doc) return {};
  auto toc = extract_toc(*doc);
  if (!toc) {
    ADD_FAILURE() << toc.error().display();
    return {};
  }
  return *toc;
}

// The outline of one item with the given entries (besides /Title (T)), plus extra objects.
TocItem single_item(const std::string& entries,
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  OutlineDoc d;
  d.obj("outlines", "<< /First {i1} /Last {i1} >>");
  d.obj("i1", "<< /Title (T) /Parent {outlines} " + entries + " >>");
  for (const auto& [n, b] : extra) d.obj(n, b);
  auto toc = toc_of(d);
  // Callers read fields of the result, so any count but one records a failure and returns a
  // default TocItem.
  if (toc.size() != 1) {
    ADD_FAILURE() << "expected one item, got " << toc.size();
    return {};
  }
  return toc[0];
}

// A has child A1 and grandchild A11, and B follows A. Pre-order gives A, A1, A11, B, with levels
// counting from 1 at the top. Items with neither /Dest nor /A are NoAction.
TEST(Outline, DepthFirstPreOrderWithLevels) {
  OutlineDoc d;
  d.obj("outlines", "<< /First {a} /Last {b} >>")
      .obj("a", "<< /Title (A) /First {a1} /Next {b} >>")
      .obj("a1", "<< /Title (A1) /First {a11} >>")
      .obj("a11", "<< /Title (A11) >>")
      .obj("b", "<< /Title (B) >>");
  auto toc = toc_of(d);
  ASSERT_EQ(toc.size(), 4u);
  const std::pair<const char*, int> want[] = {{"A", 1}, {"A1", 2}, {"A11", 3}, {"B", 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(toc[i].title, want[i].first);
    EXPECT_EQ(toc[i].level, want[i].second);
    EXPECT_EQ(toc[i].kind, TocKind::NoAction);
  }
}

// Each object is visited at most once. B's /Next back to A, C's /First back to A and C's /Next to
// itself all end their chains, which leaves A, then its child C, then B.
TEST(Outline, CyclesEndTheChainWithoutDuplicates) {
  OutlineDoc d;
  d.obj("outlines", "<< /First {a} >>")
      .obj("a", "<< /Title (A) /Next {b} /First {c} >>")
      .obj("b", "<< /Title (B) /Next {a} >>")              // back to the first item
      .obj("c", "<< /Title (C) /First {a} /Next {c} >>");  // back to an ancestor, and to itself
  auto toc = toc_of(d);
  std::vector<std::string> titles;
  for (const auto& t : toc) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "C", "B"}));
}

// Each of 20000 items is the only child of the one before, so the walk must not recurse once per
// level. The loop counts on reserve giving consecutive numbers, so first + i is the i-th item and
// /First points at n + 1.
TEST(Outline, DeepNestingNeedsNoDeepStackAndWrapsTheLevel) {
  const std::uint32_t depth = 20000;
  PdfWriter w;
  std::uint32_t catalog = w.reserve(), tree = w.reserve(), outlines = w.reserve();
  std::uint32_t first = w.reserve();
  for (std::uint32_t i = 0; i < depth; ++i) {
    std::uint32_t n = first + i;
    if (i > 0) w.reserve();
    std::string body = "<< /Title (x) ";
    if (i + 1 < depth) body += "/First " + std::to_string(n + 1) + " 0 R ";
    w.set(n, body + ">>");
  }
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R /Outlines " +
                     std::to_string(outlines) + " 0 R >>");
  w.set(tree, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.set(outlines, "<< /First " + std::to_string(first) + " 0 R >>");
  auto doc = open_bytes(w.finish(catalog));
  ASSERT_TRUE(doc);
  auto toc = extract_toc(*doc);
  ASSERT_TRUE(toc);
  ASSERT_EQ(toc->size(), depth);
  // Levels wrap at 256: the item at index 254 has level 255, and the next two depths show as 0 and
  // 1.
  EXPECT_EQ((*toc)[254].level, 255);
  EXPECT_EQ((*toc)[255].level, 0);  // 255 + 1 wraps around
  EXPECT_EQ((*toc)[256].level, 1);
}

TEST(Outline, MissingAndBrokenItems) {
  {  // a reference to a missing object yields one empty item and ends its chain
    OutlineDoc d;
    d.obj("outlines", "<< /First {a} >>").obj("a", "<< /Title (A) /Next 999 0 R >>");
    auto toc = toc_of(d);
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(toc[1].title, "");
    EXPECT_EQ(toc[1].level, 1);
    EXPECT_EQ(toc[1].kind, TocKind::NoAction);
  }
  {  // an item that cannot be parsed fails the whole outline
    OutlineDoc d;
    d.obj("outlines", "<< /First {a} >>").obj("a", "<< /Title (A) /First {b} >>").obj("b", ")");
    auto doc = d.build();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(extract_toc(*doc));
  }
  struct Case {
    const char* outlines;
    const char* catalog_extra;
  };
  // Cases differ only in how /Outlines is given; expected holds the item count for the case at the
  // same index.
  const Case empty_cases[] = {
      {nullptr, ""},                                // no /Outlines
      {nullptr, "/Outlines << /First 999 0 R >>"},  // direct /Outlines, missing first: one item
      {nullptr, "/Outlines 5"},                     // wrong type
      {"<< /Count 0 >>", ""},                       // no /First
      {"<< /First 3 >>", ""},                       // /First not a reference
      {"[1 2]", ""},                                // /Outlines not a dictionary
  };
  // Only the direct /Outlines whose /First is dangling yields an item, the empty one for a missing
  // object; the other cases give none.
  std::size_t expected[] = {0, 1, 0, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(empty_cases); ++i) {
    OutlineDoc d;
    if (empty_cases[i].outlines) d.obj("outlines", empty_cases[i].outlines);
    d.catalog_extra(empty_cases[i].catalog_extra);
    EXPECT_EQ(toc_of(d).size(), expected[i]) << i;
  }
}

// UTF-16 titles decode the same whether written as spaced hex digits or octal escapes. Other
// strings keep their bytes with escapes resolved. A name, an empty string or a reference to a
// missing object gives an empty title, while a reference to a string is followed.
TEST(Outline, Titles) {
  struct Case {
    std::string entry;
    std::string title;
  };
  const Case cases[] = {
      {"/Title <FEFF00480069>", "Hi"},
      {"/Title <FE FF 00 48 00 69>", "Hi"},
      {"/Title (\\376\\377\\000H\\000i)", "Hi"},  // UTF-16 written with octal escapes
      {"/Title (a\\(b\\)c)", "a(b)c"},
      {"/Title (caf\xC3\xA9)", "caf\xC3\xA9"},
      {"/Title /Name", ""},
      {"/Title ()", ""},
      {"/Title {t}", "Ref"},
      {"/Title 999 0 R", ""},
  };
  for (const auto& c : cases) {
    OutlineDoc d;
    // Object t gives the reference case a string to point at; the other cases leave it unused.
    d.obj("outlines", "<< /First {i} >>").obj("i", "<< " + c.entry + " >>").obj("t", "(Ref)");
    auto toc = toc_of(d);
    ASSERT_EQ(toc.size(), 1u) << c.entry;
    EXPECT_EQ(toc[0].title, c.title) << c.entry;
  }
}

// The expected result for one outline item; optional fields left out must come back empty.
struct TargetCase {
  const char* label;
  std::string entries;
  std::vector<std::pair<std::string, std::string>> extra;
  TocKind kind;
  std::optional<std::uint32_t> page{};
  std::optional<std::pair<double, double>> to_point{};
  std::optional<std::string> name{};
  std::optional<std::string> uri{};
};

// A name tree under /Names /Dests with two leaves. The first has limits (a) to (m). It maps names
// to a dictionary with /D by reference, an array, a direct dictionary, another name, two names
// that name each other, and an object that refers to itself. The second has limits (n) to (zz), so
// its "hidden" key lies outside its own limits.
const std::vector<std::pair<std::string, std::string>> kNameTree = {
    {"names", "<< /Dests {dests} >>"},
    {"dests", "<< /Kids [{leafA} {leafZ}] >>"},
    {"leafA",
     "<< /Limits [(a) (m)] /Names [(intro) {intro} (chap) [{P1} /Fit] (direct) << /D [{P2} /XYZ 0 "
     "0 0] >> "
     "(alias) /chap (loop1) /loop2 (loop2) (loop1) (self) {selfref}] >>"},
    {"leafZ", "<< /Limits [(n) (zz)] /Names [(zeta) [{P0} /FitH 3] (hidden) [{P0} /Fit]] >>"},
    {"intro", "<< /D [{P2} /XYZ 0 0 0] >>"},
    {"selfref", "{selfref}"},
};

// Appends the name tree objects to a case's own objects. Because one of them is called "names",
// OutlineDoc also adds /Names to the catalog.
std::vector<std::pair<std::string, std::string>> with_tree(
    std::vector<std::pair<std::string, std::string>> extra) {
  extra.insert(extra.end(), kNameTree.begin(), kNameTree.end());
  return extra;
}

// Each row gives a label, the item's entries, extra objects, and the expected kind, page index,
// point, name and URI. Pages count from 0 by their place in /Kids. A page given as a number sets
// no page but keeps the point. /Dest takes precedence over /A. A name that cannot be resolved
// stays Named with the name itself. GoToR and Launch set only their kind.
const TargetCase kTargets[] = {
    {"xyz on the third page",
     "/Dest [{P2} /XYZ 72 700 0]",
     {},
     TocKind::GoTo,
     2,
     std::make_pair(72.0, 700.0)},
    {"fit has no point", "/Dest [{P1} /Fit]", {}, TocKind::GoTo, 1},
    {"null left has no point", "/Dest [{P1} /XYZ null 700 0]", {}, TocKind::GoTo, 1},
    {"empty destination array", "/Dest []", {}, TocKind::GoTo},
    {"page number instead of a reference",
     "/Dest [1 /XYZ 5 6 0]",
     {},
     TocKind::GoTo,
     {},
     std::make_pair(5.0, 6.0)},
    {"destination by reference", "/Dest {d}", {{"d", "[{P0} /Fit]"}}, TocKind::GoTo, 0},
    {"destination reference that does not parse", "/Dest {d}", {{"d", ")"}}, TocKind::NoAction},
    {"destination reference to itself", "/Dest {d}", {{"d", "{d}"}}, TocKind::NoAction},
    {"dest wins over the action",
     "/Dest [{P1} /Fit] /A {a}",
     {{"a", "<< /S /URI /URI (u) >>"}},
     TocKind::GoTo,
     1},
    {"name found in a dictionary with D", "/Dest (intro)", with_tree({}), TocKind::GoTo, 2,
     std::make_pair(0.0, 0.0)},
    {"name given as a name object", "/Dest /chap", with_tree({}), TocKind::GoTo, 1},
    {"name mapping to a direct dictionary", "/Dest (direct)", with_tree({}), TocKind::GoTo, 2,
     std::make_pair(0.0, 0.0)},
    {"name mapping to another name", "/Dest (alias)", with_tree({}), TocKind::GoTo, 1},
    {"name not found",
     "/Dest (nothing)",
     with_tree({}),
     TocKind::Named,
     {},
     {},
     std::string("nothing")},
    {"limits exclude the key",
     "/Dest (hidden)",
     with_tree({}),
     TocKind::Named,
     {},
     {},
     std::string("hidden")},
    {"name in the second kid", "/Dest (zeta)", with_tree({}), TocKind::GoTo, 0},
    {"names that map to each other",
     "/Dest (loop1)",
     with_tree({}),
     TocKind::Named,
     {},
     {},
     std::string("loop1")},
    {"name mapping to a self reference",
     "/Dest (self)",
     with_tree({}),
     TocKind::Named,
     {},
     {},
     std::string("self")},
    {"name without a name tree", "/Dest (intro)", {}, TocKind::Named, {}, {}, std::string("intro")},
    {"goto action", "/A {a}", {{"a", "<< /S /GoTo /D [{P2} /Fit] >>"}}, TocKind::GoTo, 2},
    {"goto action with a name", "/A {a}", with_tree({{"a", "<< /S /GoTo /D (chap) >>"}}),
     TocKind::GoTo, 1},
    {"direct action dictionary", "/A << /S /GoTo /D [{P1} /Fit] >>", {}, TocKind::GoTo, 1},
    {"uri action",
     "/A {a}",
     {{"a", "<< /S /URI /URI (http://e.org/) >>"}},
     TocKind::Uri,
     {},
     {},
     {},
     std::string("http://e.org/")},
    {"uri action as hex",
     "/A {a}",
     {{"a", "<< /S /URI /URI <6162> >>"}},
     TocKind::Uri,
     {},
     {},
     {},
     std::string("ab")},
    {"uri action with an empty uri", "/A {a}", {{"a", "<< /S /URI /URI () >>"}}, TocKind::NoAction},
    {"named action",
     "/A {a}",
     {{"a", "<< /S /Named /N /NextPage >>"}},
     TocKind::Named,
     {},
     {},
     std::string("NextPage")},
    {"named action without a name", "/A {a}", {{"a", "<< /S /Named >>"}}, TocKind::NoAction},
    {"gotor action", "/A {a}", {{"a", "<< /S /GoToR /F (x.pdf) /D [0 /Fit] >>"}}, TocKind::GoToR},
    {"launch action", "/A {a}", {{"a", "<< /S /Launch /F (x) >>"}}, TocKind::Launch},
    {"unknown action", "/A {a}", {{"a", "<< /S /JavaScript /JS (x) >>"}}, TocKind::NoAction},
    {"action reference that does not parse", "/A {a}", {{"a", ")"}}, TocKind::NoAction},
};

class OutlineTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutlineTargets, Classify) {
  const TargetCase& c = GetParam();
  // Every row's item must keep the title T, so reading the target never disturbs the title.
  TocItem item = single_item(c.entries, c.extra);
  EXPECT_EQ(item.title, "T");
  EXPECT_EQ(item.kind, c.kind);
  EXPECT_EQ(item.page, c.page);
  EXPECT_EQ(item.to_point, c.to_point);
  EXPECT_EQ(item.name, c.name);
  EXPECT_EQ(item.uri, c.uri);
}

// Test names come from each row's label through test_name.
INSTANTIATE_TEST_SUITE_P(All, OutlineTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return qv_test::test_name(info.param.label); });

// A /Dest reached through a chain of references resolves when the chain is short, but a chain of
// kMaxDestChain + 5 hops is left as NoAction with no page.
TEST(Outline, LongReferenceChainsStayUnresolved) {
  for (int length : {5, int(kMaxDestChain) + 5}) {
    std::vector<std::pair<std::string, std::string>> extra;
    // r0 refers to r1 and so on, and r<length> holds the destination, so reaching it takes length
    // hops.
    for (int i = 0; i < length; ++i)
      extra.push_back({"r" + std::to_string(i), "{r" + std::to_string(i + 1) + "}"});
    extra.push_back({"r" + std::to_string(length), "[{P1} /Fit]"});
    TocItem item = single_item("/Dest {r0}", extra);
    if (length < int(kMaxDestChain)) {
      EXPECT_EQ(item.kind, TocKind::GoTo);
      EXPECT_EQ(item.page, 1u);
    } else {
      EXPECT_EQ(item.kind, TocKind::NoAction);
      EXPECT_FALSE(item.page);
    }
  }
}

TEST(NameTree, LookupRules) {
  OutlineDoc d;
  // root has a referenced kid, a non-dictionary kid, a direct kid, and k2, which loops back to
  // root. k1 holds key "a" twice and ends with a key that has no value. flat is a leaf whose keys
  // are a name, a hex string, and a trailing string without a value. broken's only kid does not
  // parse.
  d.obj("root", "<< /Kids [{k1} 5 << /Names [(b) 2] >> {k2}] /Names [(x) 9] >>")
      .obj("k1", "<< /Limits [<61> <61>] /Names [(a) 1 (a) 7 (odd)] >>")
      .obj("k2", "<< /Limits [(c) (d)] /Kids [{root}] /Names [(c) 3] >>")  // loops to the root
      .obj("flat", "<< /Names [/n 4 <FEFF0063> 5 (t)] >>")
      .obj("broken", "<< /Kids [{bad}] >>")
      .obj("bad", ")");
  auto doc = d.build();
  ASSERT_TRUE(doc);
  // Looks up a key from the named node. A missing node, a missing key or a value that is not an
  // integer reads as nullopt.
  auto lookup = [&](const std::string& node, const char* key) -> std::optional<std::int64_t> {
    auto n = doc->get_object(d.num(node));
    if (!n) return std::nullopt;
    auto v = name_tree_lookup(*doc, *n, key);
    if (!v || !v->as_int()) return std::nullopt;
    return *v->as_int();
  };
  EXPECT_EQ(lookup("root", "a"), 1);             // first matching pair wins
  EXPECT_EQ(lookup("root", "b"), 2);             // a direct kid; the non-dictionary kid is skipped
  EXPECT_EQ(lookup("root", "x"), std::nullopt);  // /Names of a node with /Kids is not consulted
  EXPECT_EQ(lookup("root", "c"), std::nullopt);  // the loop back to the root ends the search
  EXPECT_EQ(lookup("k2", "c"), std::nullopt);
  EXPECT_EQ(lookup("flat", "n"), 4);             // keys may be names
  EXPECT_EQ(lookup("flat", "c"), 5);             // or UTF-16 hex strings
  EXPECT_EQ(lookup("flat", "t"), std::nullopt);  // a trailing key without value
  EXPECT_EQ(lookup("broken", "a"), std::nullopt);
}

TEST(OutlineText, DecodeAndKeys) {
  // decode_outline_text rejects names. An odd final hex digit is padded with 0, so "4" becomes the
  // one byte 0x40.
  EXPECT_EQ(decode_outline_text(PdfObject(PdfName{"x"})), std::nullopt);
  EXPECT_EQ(decode_outline_text(PdfObject(PdfHexString{"4"})), "@");
  // str_from_pdf accepts names and strings and replaces a byte that is not valid UTF-8 with the
  // sequence shown. It returns nullopt for bad hex digits and for objects that are not text.
  EXPECT_EQ(str_from_pdf(PdfObject(PdfName{"n\xff"})), "n\xEF\xBF\xBD");
  EXPECT_EQ(str_from_pdf(PdfObject(PdfString{"ab"})), "ab");
  EXPECT_EQ(str_from_pdf(PdfObject(PdfHexString{"G"})), std::nullopt);
  EXPECT_EQ(str_from_pdf(PdfObject(std::int64_t{1})), std::nullopt);
}

}  // namespace
