/*
 * Small PDFs are built in memory and opened, and then link extraction is checked. The tests cover
 * extract_page_links for one page, extract_links across all pages, classify_dest for a single
 * destination, PageIndex lookup and utf8_lossy_text. make_doc reserves object numbers for the
 * catalog, page tree, pages and an optional extra object before writing any body, so bodies can
 * name each other through the {P<i>} and {X} placeholders that substitute expands. A table of
 * annotation dictionaries gives the expected PageLink fields for each action and destination form.
 * Further tests cover /Annots ordering and shapes, objects that fail to parse and the warnings
 * they leave, named destinations resolved through the catalog's /Names tree, and lossy UTF-8
 * repair.
 */
#include "quorvane/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/document.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::open_bytes;
using qv_test::PdfWriter;

namespace {

// Replaces {P0}, {P1}, ... with references to the pages and {X} with `extra`.
std::string substitute(std::string text, const std::vector<std::uint32_t>& pages,
                       const std::string& extra = "") {
  // The closing brace in each key keeps {P1} from matching inside {P10}. The inner loop repeats
  // because a key may appear several times.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string key = "{P" + std::to_string(i) + "}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), std::to_string(pages[i]) + " 0 R");
  }
  // {X} is expanded after the page keys, so an extra object's reference never goes through page
  // substitution. An empty extra simply deletes the placeholder.
  for (std::size_t at; (at = text.find("{X}")) != std::string::npos;) text.replace(at, 3, extra);
  return text;
}

// A document of `page_count` pages; page 0 carries `annots` (the inside of its /Annots array) and
// the object `extra` (referenced as {X}) when given.
struct LinkDoc {
  // This may be null when opening the written bytes fails, and tests assert on it first.
  std::unique_ptr<Document> doc;
  // These are the page object numbers in page order; entry i is what {P<i>} expands to.
  std::vector<std::uint32_t> pages;
};

// Only page 0 gets /Annots. A non-empty page0_annots_entry replaces the usual "[annots]" array, so
// non-array forms can be tried. catalog_entries is spliced into the catalog dictionary after
// /Pages.
LinkDoc make_doc(const std::string& annots, std::size_t page_count = 3,
                 const std::string& extra_body = "", const std::string& page0_annots_entry = "",
                 const std::string& catalog_entries = "") {
  PdfWriter w;
  // All numbers are reserved before any set call, so every body can reference objects whose bodies
  // are written later.
  std::uint32_t catalog = w.reserve();
  std::uint32_t tree = w.reserve();
  std::vector<std::uint32_t> pages;
  for (std::size_t i = 0; i < page_count; ++i) pages.push_back(w.reserve());
  std::string extra_ref;
  if (!extra_body.empty()) {
    std::uint32_t x = w.reserve();
    extra_ref = std::to_string(x) + " 0 R";
    // The extra object's body may name pages but not {X}, because substitute receives no extra
    // here.
    w.set(x, substitute(extra_body, pages));
  }
  std::string kids;
  for (std::size_t i = 0; i < page_count; ++i) {
    std::string body = "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R";
    if (i == 0) {
      if (!page0_annots_entry.empty())
        body += " /Annots " + substitute(page0_annots_entry, pages, extra_ref);
      else
        body += " /Annots [" + substitute(annots, pages, extra_ref) + "]";
    }
    body += " >>";
    w.set(pages[i], body);
    kids += std::to_string(pages[i]) + " 0 R ";
  }
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R " +
                     substitute(catalog_entries, pages) + " >>");
  // /Count always matches the number of kids listed.
  w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
  return {open_bytes(w.finish(catalog)), pages};
}

// This is one table-driven annotation case. The fields after yields_link are compared only when a
// link is expected, and their defaults are the empty values a link has when that field does not
// apply.
struct LinkCase {
  const char* label;
  const char* annot;  // one annotation dictionary; {P<i>} names page i, {X} an extra object
  const char* extra;  // body of the extra object, or ""
  bool yields_link;
  std::uint8_t kind = 0;
  // This default matches the /Rect used by nearly every annotation in the table.
  Rect rect{0, 0, 100, 20};
  std::optional<std::uint32_t> to{};
  std::optional<std::pair<double, double>> to_point{};
  std::string uri{}, name{}, file{};
  std::optional<std::uint32_t> remote_page{};
};

// Aggregates fill fields in declaration order: after kind come rect, to (a page index), to_point,
// uri, name, file and remote_page. For example, "goto with xyz" sets to = 0 and to_point = (10,
// 20) from the XYZ left and top. The cases show several rules. A URI that is not a string, an
// unknown action, or an action without /S falls back to /Dest. GoToR takes a remote page only from
// a non-negative integer /D, or the first element of an array /D, that fits in 32 bits. /Rect
// takes the first four numbers in order without normalising them, and is all zero when fewer than
// four exist or when it is not an array.
const LinkCase kLinkCases[] = {
    {"uri literal with escapes decoded",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /URI /URI (http://x.org/a\\(b\\)) >> >>",
     "",
     true,
     kLinkUri,
     {0, 0, 100, 20},
     {},
     {},
     "http://x.org/a(b)"},
    {"uri hex string decoded",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /URI /URI <6869> >> >>",
     "",
     true,
     kLinkUri,
     {0, 0, 100, 20},
     {},
     {},
     "hi"},
    {"uri that is not a string falls through to Dest",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /URI /URI /x >> /Dest [{P1} /Fit] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     1},
    {"goto with xyz",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoTo /D [{P0} /XYZ 10 20 0] >> >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     0,
     std::make_pair(10.0, 20.0)},
    {"goto through a referenced D",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoTo /D {X} >> >>",
     "[{P2} /XYZ 1.5 2 0]",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     2,
     std::make_pair(1.5, 2.0)},
    {"goto without D uses Dest",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoTo >> /Dest [{P2} /Fit] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     2},
    {"dest fith has no point",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest [{P2} /FitH 500] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     2},
    {"xyz with null left has no point",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest [{P1} /XYZ null 700 0] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     1},
    {"three-element xyz has no point",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest [{P1} /XYZ 5] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     1},
    {"page number instead of a reference",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest [4 /XYZ 1 2 0] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     {},
     std::make_pair(1.0, 2.0)},
    {"reference to an object that is not a page",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest [{X} /Fit] >>",
     "<< /Type /Foo >>",
     true,
     kLinkGoTo,
     {0, 0, 100, 20}},
    {"empty destination array",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest [] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20}},
    {"dest as a referenced array",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest {X} >>",
     "[{P1} /Fit]",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     1},
    {"dest as a literal string is not resolved",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest (chap\\0551) >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "chap\\0551"},
    {"dest as a name",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest /intro >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "intro"},
    {"dest as a dictionary",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest << /D [{P0} /Fit] >> >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20}},
    {"named action",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /Named /N /NextPage >> >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "NextPage"},
    {"named action without a name",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /Named /N (x) >> >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20}},
    {"gotor with string file and array D",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F (other.pdf) /D [3 /Fit] >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "other.pdf",
     3},
    {"gotor with a hex file and integer D",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F <41> /D 4 >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "A",
     4},
    {"gotor with a negative D has no remote page",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F (a.pdf) /D -1 >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "a.pdf"},
    {"gotor with D past 32 bits has no remote page",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F (a.pdf) /D 4294967296 >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "a.pdf"},
    {"gotor with a negative array D has no remote page",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F (a.pdf) /D [-2 /Fit] >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "a.pdf"},
    {"gotor with a file dictionary prefers UF",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F << /Type /Filespec /F (a.pdf) "
     "/UF <FEFF00E9002E007000640066> >> /D 0 >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "\xC3\xA9.pdf",
     0},
    {"launch with a referenced file dictionary",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /Launch /F {X} >> >>",
     "<< /Type /Filespec /F (run\\041.sh) >>",
     true,
     kLinkLaunch,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "run!.sh"},
    {"gotor with a named D has no remote page",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /GoToR /F (a.pdf) /D (x) >> >>",
     "",
     true,
     kLinkGoToR,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "a.pdf"},
    {"launch with a file dictionary gives its F",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /Launch /F << /Type /Filespec /F (x) >> >> >>",
     "",
     true,
     kLinkLaunch,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "",
     "x"},
    {"launch with a file dictionary of no text",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /Launch /F << /Type /Filespec /UF 3 >> >> >>",
     "",
     true,
     kLinkLaunch,
     {0, 0, 100, 20}},
    {"action given by reference",
     "<< /Subtype /Link /Rect [0 0 100 20] /A {X} >>",
     "<< /S /URI /URI (u) >>",
     true,
     kLinkUri,
     {0, 0, 100, 20},
     {},
     {},
     "u"},
    {"unknown action without Dest",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /JavaScript /JS (x) >> >>", "", false},
    {"unknown action with Dest",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /S /JavaScript >> /Dest [{P1} /Fit] >>",
     "",
     true,
     kLinkGoTo,
     {0, 0, 100, 20},
     1},
    {"action without S uses Dest",
     "<< /Subtype /Link /Rect [0 0 100 20] /A << /URI (x) >> /Dest /n >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "n"},
    {"no action and no Dest", "<< /Subtype /Link /Rect [0 0 100 20] >>", "", false},
    {"short rect is all zero",
     "<< /Subtype /Link /Rect [0 0 100] /Dest /n >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 0, 0},
     {},
     {},
     "",
     "n"},
    {"rect skips non-numbers, unnormalised",
     "<< /Subtype /Link /Rect [30.5 20 (s) 10 40 99] /Dest /n >>",
     "",
     true,
     kLinkNamed,
     {30.5, 20, 10, 40},
     {},
     {},
     "",
     "n"},
    {"rect that is not an array",
     "<< /Subtype /Link /Rect 5 /Dest /n >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 0, 0},
     {},
     {},
     "",
     "n"},
    {"widget is never a link", "<< /Subtype /Widget /Rect [0 0 100 20] /Dest /n >>", "", false},
    {"annotation that is not a dictionary", "[/Subtype /Link]", "", false},
    {"invalid utf-8 in a name is replaced",
     "<< /Subtype /Link /Rect [0 0 100 20] /Dest (a\xff) >>",
     "",
     true,
     kLinkNamed,
     {0, 0, 100, 20},
     {},
     {},
     "",
     "a\xEF\xBF\xBD"},
};

class LinkCases : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkCases, BuildsTheLink) {
  const LinkCase& c = GetParam();
  // Every case uses three pages, so {P0} to {P2} are valid, and the extra object is added only
  // when a body is given.
  LinkDoc d = make_doc(c.annot, 3, c.extra);
  ASSERT_TRUE(d.doc);
  auto page = d.doc->get_object(d.pages[0]);
  ASSERT_TRUE(page);
  // The page index 7 does not match page 0's real position, which shows that PageLink.page is
  // copied from the argument.
  auto links = extract_page_links(*d.doc, *page, 7);
  ASSERT_TRUE(links) << links.error().display();
  // An annotation that is not a link gives an empty successful result, not an error.
  if (!c.yields_link) {
    EXPECT_TRUE(links->empty());
    return;
  }
  ASSERT_EQ(links->size(), 1u);
  const PageLink& l = (*links)[0];
  EXPECT_EQ(l.kind, c.kind);
  EXPECT_EQ(l.rect, c.rect);
  EXPECT_EQ(l.page, 7u);
  EXPECT_EQ(l.to, c.to);
  EXPECT_EQ(l.to_point, c.to_point);
  EXPECT_EQ(l.uri, c.uri);
  EXPECT_EQ(l.name, c.name);
  EXPECT_EQ(l.file, c.file);
  EXPECT_EQ(l.remote_page, c.remote_page);
}

// Test names come from each case's label through qv_test::test_name.
INSTANTIATE_TEST_SUITE_P(All, LinkCases, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return qv_test::test_name(info.param.label); });

// Links come out in /Annots order. A reference to an object missing from the file and a non-Link
// subtype are skipped, while the referenced {X} annotation is resolved in place between them.
TEST(PageLinks, KeepAnnotsOrderAndSkipMissingObjects) {
  // 999 is not in the file: it fetches as null and is skipped.
  LinkDoc d = make_doc(
      "<< /Subtype /Link /Dest /a >> 999 0 R << /Subtype /Text >> {X} << /Subtype /Link /Dest /c "
      ">>",
      2, "<< /Subtype /Link /Dest /b >>");
  ASSERT_TRUE(d.doc);
  auto page = d.doc->get_object(d.pages[0]);
  auto links = extract_page_links(*d.doc, *page, 0);
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 3u);
  EXPECT_EQ((*links)[0].name, "a");
  EXPECT_EQ((*links)[1].name, "b");
  EXPECT_EQ((*links)[2].name, "c");
}

TEST(PageLinks, AnnotsEntryForms) {
  struct Case {
    const char* entry;
    const char* extra;
    std::size_t links;
  };
  // Only an array, given directly or through a reference, is read as the annotation list. Any
  // other shape, or a reference to a missing object, gives no links and no error.
  const Case cases[] = {
      {"{X}", "[<< /Subtype /Link /Dest /a >>]", 1},  // a referenced array
      {"{X}", "<< /Subtype /Link /Dest /a >>", 0},    // a reference to something else
      {"<< /Subtype /Link /Dest /a >>", "", 0},       // not an array
      {"999 0 R", "", 0},                             // a reference to a missing object
  };
  for (const auto& c : cases) {
    LinkDoc d = make_doc("", 1, c.extra, c.entry);
    ASSERT_TRUE(d.doc);
    auto page = d.doc->get_object(d.pages[0]);
    auto links = extract_page_links(*d.doc, *page, 0);
    ASSERT_TRUE(links) << c.entry;
    EXPECT_EQ(links->size(), c.links) << c.entry;
  }
  LinkDoc d = make_doc("<< /Subtype /Link /Dest /a >>", 1);
  // A page object that is not a dictionary gives an empty list.
  EXPECT_TRUE(extract_page_links(*d.doc, PdfObject(std::int64_t{3}), 0)->empty());
}

TEST(PageLinks, UnreadableAnnotationIsSkippedWithAWarning) {
  // The extra object does not parse, so fetching it is an error wherever it is referenced: only
  // the annotation that needs it is lost, with a warning naming it.
  const char* annots[] = {
      "<< /Subtype /Link /Dest /a >> {X} << /Subtype /Link /Dest /b >>",
      "<< /Subtype /Link /Dest /a >> << /Subtype /Link /A {X} >> << /Subtype /Link /Dest /b >>",
      "<< /Subtype /Link /Dest /a >> << /Subtype /Link /Dest {X} >> << /Subtype /Link /Dest /b >>",
      "<< /Subtype /Link /Dest /a >> << /Subtype /Link /A << /S /GoTo /D {X} >> >> "
      "<< /Subtype /Link /Dest /b >>",
  };
  for (const char* a : annots) {
    // The extra body ")" does not parse as an object. Each string puts its reference in a
    // different spot: the annotation itself, its /A, its /Dest, or its action's /D.
    LinkDoc d = make_doc(a, 1, ")");
    ASSERT_TRUE(d.doc);
    auto page = d.doc->get_object(d.pages[0]);
    auto links = extract_page_links(*d.doc, *page, 0);
    ASSERT_TRUE(links) << a;
    ASSERT_EQ(links->size(), 2u) << a;
    EXPECT_EQ((*links)[0].name, "a");
    EXPECT_EQ((*links)[1].name, "b");
    // extract_links over the one page must lose the same annotation, and this adds the second
    // warning counted below.
    EXPECT_EQ(extract_links(*d.doc)->size(), 2u) << a;
    // Warnings accumulate on the document, so the page-level call and the whole-document call each
    // add one.
    const auto warnings = d.doc->diagnostics().warnings();
    ASSERT_EQ(warnings.size(), 2u) << a;  // one per extraction
    EXPECT_TRUE(warnings[0].message.starts_with("link annotation skipped")) << warnings[0].message;
  }
}

// Page 1 has no /Annots. Links come page by page and then in /Annots order, each tagged with the
// index of the page it sits on, while to gives the index of the page its /Dest names.
TEST(Links, AllPagesInOrderWithTheirIndices) {
  PdfWriter w;
  std::uint32_t catalog = w.reserve(), tree = w.reserve();
  std::uint32_t p0 = w.reserve(), p1 = w.reserve(), p2 = w.reserve();
  auto ref = [](std::uint32_t n) { return std::to_string(n) + " 0 R"; };
  w.set(p0, "<< /Type /Page /Parent " + ref(tree) + " /Annots [<< /Subtype /Link /Dest [" +
                ref(p2) + " /Fit] >>] >>");
  w.set(p1, "<< /Type /Page /Parent " + ref(tree) + " >>");
  w.set(p2, "<< /Type /Page /Parent " + ref(tree) + " /Annots [<< /Subtype /Link /Dest [" +
                ref(p0) + " /Fit] >> << /Subtype /Link /A << /S /URI /URI (u) >> >>] >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " >>");
  w.set(tree,
        "<< /Type /Pages /Kids [" + ref(p0) + " " + ref(p1) + " " + ref(p2) + "] /Count 3 >>");
  auto doc = open_bytes(w.finish(catalog));
  ASSERT_TRUE(doc);
  auto links = extract_links(*doc);
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 3u);
  EXPECT_EQ((*links)[0].page, 0u);
  EXPECT_EQ((*links)[0].to, 2u);
  EXPECT_EQ((*links)[1].page, 2u);
  EXPECT_EQ((*links)[1].to, 0u);
  EXPECT_EQ((*links)[2].page, 2u);
  EXPECT_EQ((*links)[2].uri, "u");
}

// Without /Pages in the catalog the page list cannot be built, so extract_links fails as a whole
// and returns this message.
TEST(Links, UnreadablePageTreeIsAnError) {
  PdfWriter w;
  std::uint32_t catalog = w.add("<< /Type /Catalog >>");
  auto doc = open_bytes(w.finish(catalog));
  ASSERT_TRUE(doc);
  auto links = extract_links(*doc);
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error().display(), "missing /Pages in catalog");
  // A destination then has no target page, but stays a GoTo.
  PdfObject dest(PdfArray{PdfObject(ObjectId{3, 0}), PdfObject(PdfName{"Fit"})});
  // classify_dest copies the given rect and page index into the link whatever happens to the
  // target.
  PageLink l = classify_dest(*doc, dest, Rect{1, 2, 3, 4}, 5);
  EXPECT_EQ(l.kind, kLinkGoTo);
  EXPECT_FALSE(l.to);
  EXPECT_EQ(l.rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(l.page, 5u);
}

// PageIndex keeps the first page for each object number and ignores generations. (4,1) is never
// returned and a reference (9,7) finds page 1.
TEST(Links, DestinationMatchesFirstPageByObjectNumberOnly) {
  std::vector<ObjectId> pages{{4, 0}, {9, 0}, {4, 1}};
  PageIndex index(pages);
  EXPECT_EQ(index.find(4), 0u);
  EXPECT_EQ(index.find(9), 1u);
  EXPECT_FALSE(index.find(5));
  PdfObject dest(PdfArray{PdfObject(ObjectId{9, 7}), PdfObject(PdfName{"XYZ"}),
                          PdfObject(std::int64_t{3}), PdfObject(2.5)});
  auto doc = make_doc("", 1).doc;
  ASSERT_TRUE(doc);
  // This overload takes a prepared index. XYZ's integer left 3 and real top 2.5 both become
  // doubles in to_point.
  PageLink l = classify_dest(*doc, index, dest, Rect{}, 0);
  EXPECT_EQ(l.to, 1u);
  EXPECT_EQ(l.to_point, std::make_pair(3.0, 2.5));
}

// Named destinations of links resolve through the catalog's /Names /Dests tree, the same way as
// outline items do: to a page and point, or a named link when the name is not there.
TEST(Links, NamedDestinationsResolveLikeTheOutline) {
  // Under /Dests, "chap" maps directly to a destination array and "wrapped" to a dictionary whose
  // /D holds it. The /Fit target therefore gives a page but no point.
  const std::string names =
      "/Names << /Dests << /Names [(chap) [{P2} /XYZ 5 6 0] (wrapped) << /D [{P1} /Fit] >>] >> >>";
  struct Case {
    const char* annot;
    std::uint8_t kind;
    std::optional<std::uint32_t> to;
    std::optional<std::pair<double, double>> to_point;
    std::string name;
  } cases[] = {
      {"<< /Subtype /Link /Dest /chap >>", kLinkGoTo, 2, std::make_pair(5.0, 6.0), ""},
      {"<< /Subtype /Link /Dest (chap) >>", kLinkGoTo, 2, std::make_pair(5.0, 6.0), ""},
      {"<< /Subtype /Link /A << /S /GoTo /D (wrapped) >> >>", kLinkGoTo, 1, std::nullopt, ""},
      {"<< /Subtype /Link /A << /S /GoTo /D /missing >> >>", kLinkNamed, std::nullopt,
       std::nullopt, "missing"},
  };
  // A name and a string /Dest resolve the same way. A name absent from the tree stays a Named link
  // that carries that name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.annot);
    // The /Names tree is passed as catalog entries, with its {P<i>} keys expanded against this
    // document's pages.
    auto d = make_doc(c.annot, 3, "", "", names);
    ASSERT_TRUE(d.doc);
    auto links = extract_links(*d.doc);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 1u);
    const PageLink& l = (*links)[0];
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.to, c.to);
    EXPECT_EQ(l.to_point, c.to_point);
    EXPECT_EQ(l.name, c.name);
  }
}

// A byte that cannot start or continue a valid sequence is replaced on its own. That is why an
// overlong lead, a surrogate and a code point above U+10FFFF give one replacement per byte, while
// a valid prefix cut short gives just one.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  // This is the UTF-8 encoding of the replacement character U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},          // overlong form
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xE2\x82", r},              // truncated at the end
      {"\xE2\x82"
       "A",
       r + "A"},                            // truncated before ASCII
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  // Valid input, including 2- and 4-byte sequences, must come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy_text(c.in), c.out) << c.in;
}

}  // namespace
