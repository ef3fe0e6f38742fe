/*
 * Tests reading form fields and embedded files from a one-page document that `build` assembles.
 * `build` reserves object numbers for the catalog, the page tree and the page, then one for each
 * named extra object, and expands `{name}` references in each body before writing it. Both tests
 * put a cycle into their data to check that each node is visited once. They then compare the
 * results field by field.
 */
#include "quorvane/docdata.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::PdfWriter;

namespace {

// A one-page document; `catalog` is added to the catalog and `objects` are further objects by
// name, which all bodies refer to as {name} ({page} is the page).
std::unique_ptr<Document> build(const std::string& catalog,
                                const std::map<std::string, std::string>& objects) {
  PdfWriter w;
  std::map<std::string, std::uint32_t> nums;
  // Every number is reserved before any body is written, so a body can refer forward or in a cycle
  // to any other object.
  nums["catalog"] = w.reserve();
  nums["tree"] = w.reserve();
  nums["page"] = w.reserve();
  for (const auto& [name, body] : objects) nums[name] = w.reserve();
  // Extra bodies are expanded with the full name map, so they may name the catalog, tree or page
  // as well as each other.
  for (const auto& [name, body] : objects) w.set(nums[name], qv_test::expand_refs(body, nums));
  w.set(nums["catalog"],
        qv_test::expand_refs("<< /Type /Catalog /Pages {tree} " + catalog + " >>", nums));
  w.set(nums["tree"], qv_test::expand_refs("<< /Type /Pages /Kids [{page}] /Count 1 >>", nums));
  // The page lists `{w}` as its only annotation, so each caller supplies an object named w.
  w.set(nums["page"], qv_test::expand_refs(
                          "<< /Type /Page /Parent {tree} /MediaBox [0 0 200 200] /Annots [{w}] >>",
                          nums));
  // The catalog's number is passed to `finish` as the document root.
  return qv_test::open_bytes(w.finish(nums["catalog"]));
}

}  // namespace

// The kid lists its own parent among its kids, which makes a loop in the field tree.
TEST(FormFields, InheritedValuesAndCyclesInTheTree) {
  // A parent whose kid lists the parent again among its own kids: read once, not forever.
  auto doc = build("/AcroForm << /Fields [{parent}] >>",
                   {{"parent", "<< /T (person) /FT /Tx /Ff 3 /Kids [{kid}] >>"},
                    {"kid", "<< /T (name) /V <FEFF004100640061> /Parent {parent} /Kids [{parent} {w}] >>"},
                    {"w", "<< /Type /Annot /Subtype /Widget /Rect [10 20 110 40] /Parent {kid} >>"}});
  ASSERT_TRUE(doc);
  auto pages = doc->page_refs();
  ASSERT_TRUE(pages.has_value());
  // The page list lets each widget be given a page index; here the only widget sits on page 0.
  const auto fields = read_form_fields(*doc, *pages);
  // Only one field comes out despite the loop, named by joining the parent's and kid's partial
  // names with a dot.
  ASSERT_EQ(fields.size(), 1u);
  const FormField& f = fields[0];
  EXPECT_EQ(f.name, "person.name");
  // Type and flags are set on the parent and inherited by the kid; /Ff 3 sets bits 1 and 2,
  // read-only and required.
  EXPECT_EQ(f.type, FieldType::Text);
  EXPECT_EQ(f.value, "Ada");
  EXPECT_TRUE(f.read_only);
  EXPECT_TRUE(f.required);
  ASSERT_EQ(f.widgets.size(), 1u);
  EXPECT_EQ(f.widgets[0].page, 0u);
  EXPECT_EQ(f.widgets[0].rect, (Rect{10, 20, 110, 40}));
}

// The root's kids list the same leaf twice and then the root itself.
TEST(EmbeddedFiles, NameTreeWithKidsAndBrokenEntries) {
  auto doc = build("/Names << /EmbeddedFiles {root} >> /Metadata {xmp}",
                   {{"root", "<< /Kids [{leaf} {leaf} {root}] >>"},
                    {"leaf", "<< /Names [(a.txt) {spec} (broken) 5 (nodata) << /F (x) >>] >>"},
                    {"spec", "<< /F (a.txt) /EF << /F {data} >> >>"},
                    {"data", "<< /Length 5 /Params << /Size 5 >> >>\nstream\nhello\nendstream"},
                    {"xmp", "<< /Length 7 /Type /Metadata >>\nstream\n<x:xmp>\nendstream"},
                    {"w", "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"}});
  ASSERT_TRUE(doc);
  // `page_refs` is dereferenced without a check because the fixture always has one page.
  const auto files = read_embedded_files(*doc, *doc->page_refs());
  ASSERT_EQ(files.size(), 2u);  // the leaf once; the entry that is no dictionary skipped
  EXPECT_EQ(files[0].name, "a.txt");
  // The size comes from the stream's /Params /Size entry.
  EXPECT_EQ(files[0].size, 5u);
  EXPECT_EQ(embedded_file_data(*doc, files[0]).value_or(""), "hello");
  EXPECT_EQ(files[1].name, "nodata");
  // The nodata spec has no /EF entry, so it is listed but has no data.
  EXPECT_FALSE(embedded_file_data(*doc, files[1]).has_value());
  // `read_xmp` returns the body of the catalog's /Metadata stream.
  EXPECT_EQ(read_xmp(*doc), "<x:xmp>");
}
