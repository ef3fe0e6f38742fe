/*
 * Checks image extraction: the helpers that read a stream's filters, choose a file extension, name
 * a colour space and pick the bytes to return, and resolve_images, which turns recorded placements
 * into ExtractedImage entries. End-to-end cases build a one-page PDF with PdfWriter through
 * make_doc, where {name} placeholders become object numbers. The resolve helper then fills each
 * placement's object number from the page's XObject table before calling resolve_images. Inline
 * images come instead from scan_content_stream_full with keep_inline_images set. Limits given to
 * make_doc bound pixel counts, decoded stream size and colour-space nesting, and the document's
 * diagnostics collect the warnings these raise.
 */
#include "quorvane/image.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::open_bytes;
using qv_test::PdfWriter;

namespace {

// Builds a dictionary object from key/value pairs, so helpers can be handed a plain dictionary
// without writing PDF text.
PdfObject dict_of(std::initializer_list<std::pair<std::string_view, PdfObject>> entries) {
  PdfDict d(entries.begin(), entries.end());
  return PdfObject(std::move(d));
}

// Wraps a string as a PDF name object, the form /Filter and /ColorSpace values take.
PdfObject name(std::string_view n) { return PdfObject(PdfName{n}); }

TEST(ImageHelpers, FilterNames) {
  // A single name yields a one-element list.
  EXPECT_EQ(extract_filter(dict_of({{"Filter", name("DCTDecode")}})),
            (std::vector<std::string>{"DCTDecode"}));
  // Array entries that are not names, such as the integer here, are skipped, and the names keep
  // their order.
  EXPECT_EQ(
      extract_filter(dict_of({{"Filter", PdfObject(PdfArray{name("A85"), PdfObject(std::int64_t{1}),
                                                            name("FlateDecode")})}})),
      (std::vector<std::string>{"A85", "FlateDecode"}));
  // A reference is not followed, so a /Filter given indirectly yields no filters.
  EXPECT_TRUE(extract_filter(dict_of({{"Filter", PdfObject(ObjectId{3, 0})}})).empty());
  EXPECT_TRUE(extract_filter(dict_of({})).empty());
  // A bare name is neither a dictionary nor a stream, so there is no /Filter to read.
  EXPECT_TRUE(extract_filter(name("FlateDecode")).empty());
  // A stream is read through its own dictionary, the same way as a plain dictionary.
  EXPECT_EQ(extract_filter(PdfObject(PdfStream{{{"Filter", name("JPXDecode")}}, ""})),
            (std::vector<std::string>{"JPXDecode"}));
}

TEST(ImageHelpers, ExtensionFromTheFirstDecidingFilter) {
  struct Case {
    std::vector<std::string> filters;
    const char* ext;
  };
  // The first filter that decides wins: DCTDecode gives jpeg, JPXDecode gives jpx and FlateDecode
  // gives png, while ASCII85Decode and RunLengthDecode are passed over. So Flate ahead of DCT
  // gives png, but ASCII85 ahead of DCT gives jpeg. An empty list and LZW, CCITT or JBIG2 all end
  // at png.
  const Case cases[] = {
      {{}, "png"},
      {{"DCTDecode"}, "jpeg"},
      {{"JPXDecode"}, "jpx"},
      {{"FlateDecode", "DCTDecode"}, "png"},
      {{"ASCII85Decode", "DCTDecode"}, "jpeg"},
      {{"LZWDecode"}, "png"},
      {{"CCITTFaxDecode"}, "png"},
      {{"JBIG2Decode"}, "png"},
      {{"RunLengthDecode", "JPXDecode"}, "jpx"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_to_ext(c.filters), c.ext);
}

TEST(ImageHelpers, ColourSpaceName) {
  struct Case {
    PdfObject value;
    bool present;
    const char* want;
  };
  // A name is reported as is, and an array by its leading name. An array that is empty or starts
  // with a non-name gives Unknown, while a reference, a number or a missing entry falls back to
  // DeviceRGB.
  const Case cases[] = {
      {name("DeviceGray"), true, "DeviceGray"},
      {PdfObject(PdfArray{name("ICCBased"), PdfObject(ObjectId{5, 0})}), true, "ICCBased"},
      {PdfObject(PdfArray{}), true, "Unknown"},
      {PdfObject(PdfArray{PdfObject(std::int64_t{1})}), true, "Unknown"},
      {PdfObject(ObjectId{5, 0}), true, "DeviceRGB"},
      {PdfObject(std::int64_t{2}), true, "DeviceRGB"},
      {PdfObject(), false, "DeviceRGB"},
  };
  for (const auto& c : cases) {
    // The present flag separates a missing entry from one holding a default PdfObject.
    PdfObject d = c.present ? dict_of({{"ColorSpace", c.value}}) : dict_of({});
    EXPECT_EQ(extract_colorspace(d), c.want);
  }
}

TEST(ImageHelpers, ImageBytes) {
  const std::string samples = "\x01\x02\x03\x04 sample bytes";
  const std::string deflated = qv_test::flate(samples);
  struct Case {
    std::string stored;
    std::vector<std::string> filters;
    std::string want;
  };
  // Stored bytes come back untouched when DCTDecode appears anywhere in the list or when no Flate
  // is listed. FlateDecode is the only filter undone, and when inflating fails the stored bytes
  // are returned.
  const Case cases[] = {
      {"\xFF\xD8\xFF jpeg", {"DCTDecode"}, "\xFF\xD8\xFF jpeg"},
      {deflated, {"FlateDecode", "DCTDecode"}, deflated},  // DCT anywhere keeps the stored bytes
      {deflated, {"FlateDecode"}, samples},
      {deflated, {"RunLengthDecode", "FlateDecode"}, samples},           // only Flate is applied
      {"<~garbage~>", {"ASCII85Decode", "FlateDecode"}, "<~garbage~>"},  // inflating fails
      {"raw", {}, "raw"},
      {"raw", {"LZWDecode"}, "raw"},
  };
  for (const auto& c : cases) {
    PdfObject s(PdfStream{{}, c.stored});
    EXPECT_EQ(extract_image_data(s, c.filters), c.want);
  }
  // A non-stream object has no data, so the result is empty.
  EXPECT_EQ(extract_image_data(dict_of({}), {}), "");
}

// A one-page document: `xobjects` is the page's /XObject entry; the images and forms in `objects`
// are referenced as {name}.
struct ImageDoc {
  // Null when the writer's output could not be opened as a document; resources is only filled when
  // this is set.
  std::unique_ptr<Document> doc;
  // The page's /Resources dictionary, copied out so build_xobject_map can read its /XObject entry.
  PdfObject resources;
  // Maps each placeholder name to its reserved object number; it is used to expand {name} and to
  // check the xref values of results.
  std::map<std::string, std::uint32_t> nums;
};

ImageDoc make_doc(const std::string& xobjects,
                  const std::vector<std::pair<std::string, std::string>>& objects,
                  const Limits& limits = kDefaultLimits) {
  PdfWriter w;
  std::map<std::string, std::uint32_t> nums;
  // The catalog, page tree and page are reserved first, then one number per object, so every
  // {name} has a number before any body is expanded.
  std::uint32_t catalog = w.reserve(), tree = w.reserve(), page = w.reserve();
  for (const auto& [n, body] : objects) nums[n] = w.reserve();
  auto expand = [&](std::string text) { return qv_test::expand_refs(std::move(text), nums); };
  // Bodies can refer to one another in any order, because all numbers were reserved on the line
  // above.
  for (const auto& [n, body] : objects) w.set(nums[n], expand(body));
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  w.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  w.set(page, "<< /Type /Page /Resources << /XObject " + expand(xobjects) + " >> >>");
  // Options are left empty and the given limits are passed, so the bounds under test act on this
  // document.
  auto doc = Document::from_mmap(MappedFile::from_bytes(w.finish(catalog)), {}, limits);
  // A failed open leaves doc null instead of aborting, so each caller asserts on it.
  ImageDoc d{doc ? std::move(*doc) : nullptr, {}, nums};
  // The page object and its /Resources entry are dereferenced directly, relying on the page body
  // written above holding /Resources.
  if (d.doc) d.resources = *d.doc->get_object(page)->get("Resources");
  return d;
}

// A placement as the interpreter records it.
ImageRef placement(std::string name, Rect box, std::uint32_t xref = 0) {
  ImageRef ref;
  ref.name = std::move(name);
  ref.bbox = box;
  // Zero means no object number was recorded, which is what the resolve helper looks for.
  ref.xref = xref;
  return ref;
}

// The placements as the interpreter records them: a placement without an object number takes the
// one its name has in the page's XObject table.
std::vector<ExtractedImage> resolve(std::vector<ImageRef> refs, const ImageDoc& d) {
  // The table is rebuilt from the page resources on every call.
  const XObjectMap table = build_xobject_map(*d.doc, d.resources);
  for (ImageRef& ref : refs)
    if (auto it = table.find(ref.name); ref.xref == 0 && it != table.end())
      ref.xref = it->second.num;
  return resolve_images(refs, *d.doc);
}

// Forwards to PdfWriter::stream_body, passing the flate flag through, so every object body is
// written the same way.
std::string stream(PdfWriter& w, std::string_view dict, std::string_view data, bool flate) {
  return w.stream_body(dict, data, flate);
}

TEST(ResolveImages, EachPlacementIsOneEntry) {
  PdfWriter w;
  // Twelve bytes are 2 x 2 pixels times 3 RGB components at 8 bits each.
  const std::string pixels(12, '\x7F');
  // The table mixes a plain image, a JPEG, a form whose own resources hold an image, a direct form
  // dictionary and an object whose body is not a stream.
  ImageDoc d = make_doc(
      "<< /Im1 {im1} /Im2 {jpeg} /Fm1 {form} /Fx << /Subtype /Form >> /Bad {bad} >>",
      {{"im1", stream(w,
                      "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                      "/ColorSpace /DeviceRGB",
                      pixels, true)},
       {"jpeg", stream(w,
                       "/Subtype /Image /Width 300 /Height -1 /ColorSpace [/ICCBased 1 0 R] "
                       "/Filter /DCTDecode /ImageMask true",
                       "\xFF\xD8\xFF\xE0 jpeg", false)},
       {"form",
        stream(w, "/Subtype /Form /Resources << /XObject << /Inner {inner} >> >>", "", false)},
       {"inner", stream(w,
                        "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1 "
                        "/ColorSpace /DeviceGray",
                        "\x80", false)},
       {"bad", ")"}});
  ASSERT_TRUE(d.doc);
  // Nine placements give five entries: the three Im1, plus Im2 and Inner. Inline and Nope are not
  // in the table, Fm1 is a form, and Bad is not a stream, so they drop out while the others keep
  // their order.
  const std::vector<ImageRef> refs = {
      placement("Im1", {0, 0, 10, 10}),
      placement("Im2", {1, 2, 3, 4}),
      placement("Im1", {5, 5, 20, 20}),
      placement("inline", {0, 0, 1, 1}),
      placement("Nope", {0, 0, 1, 1}),
      placement("Fm1", {0, 0, 1, 1}),
      placement("Inner", {7, 7, 8, 8}, d.nums["inner"]),
      placement("Bad", {0, 0, 1, 1}),
      placement("Im1", {9, 9, 9, 9}),
  };
  auto images = resolve(refs, d);
  ASSERT_EQ(images.size(), 5u);
  // The same image three times: equal data and xref, each with its own box.
  for (std::size_t i : {0u, 2u, 4u}) {
    EXPECT_EQ(images[i].xref, d.nums["im1"]);
    EXPECT_EQ(qv_test::decode_png(images[i].image).pixels, pixels);
    EXPECT_EQ(images[i].ext, "png");
    EXPECT_EQ(images[i].width, 2u);
    EXPECT_EQ(images[i].bpc, 8);
    EXPECT_EQ(images[i].colorspace, "DeviceRGB");
  }
  EXPECT_EQ(images[0].bbox, (Rect{0, 0, 10, 10}));
  EXPECT_EQ(images[2].bbox, (Rect{5, 5, 20, 20}));
  EXPECT_EQ(images[4].bbox, (Rect{9, 9, 9, 9}));

  const ExtractedImage& jpeg = images[1];
  EXPECT_EQ(jpeg.ext, "jpeg");
  EXPECT_EQ(jpeg.image, "\xFF\xD8\xFF\xE0 jpeg");
  EXPECT_EQ(jpeg.width, 300u);
  EXPECT_EQ(jpeg.height, 0xFFFFFFFFu);  // low 32 bits of -1
  EXPECT_EQ(jpeg.bpc, 1);               // a mask without BitsPerComponent: one bit
  EXPECT_EQ(jpeg.colorspace, "ICCBased");
  EXPECT_EQ(jpeg.bbox, (Rect{1, 2, 3, 4}));

  const ExtractedImage& inner = images[3];  // drawn by the form, recorded with its number
  EXPECT_EQ(inner.xref, d.nums["inner"]);
  EXPECT_EQ(inner.bpc, 1);
  EXPECT_EQ(inner.colorspace, "DeviceGray");
  EXPECT_EQ(qv_test::decode_png(inner.image).pixels, "\x80");
}

// Each kind of image becomes a PNG file of the expected type, depth and samples, or "raw" when PNG
// cannot express it; the colour space is reported as the image declares it.
TEST(ResolveImages, ImagesBecomePngFiles) {
  struct Case {
    const char* label;
    std::string dict;  // after /Subtype /Image; {icc} and {lut} name the objects below
    std::string data;
    bool flate;
    const char* ext;
    const char* colorspace;
    int color_type, depth;  // of the PNG
    std::string pixels;     // as the PNG stores them
  };
  using namespace std::string_literals;
  // PNG colour type 0 is grayscale and 2 is RGB. RGB below 8 bits is widened to depth 8, and CMYK,
  // a three-component ICC profile and Indexed all come out as RGB. A mask becomes 1-bit gray. A
  // Separation, or data shorter than needed, falls back to raw: 4 x 4 pixels at 8 bits need 16
  // bytes and one is given.
  const std::vector<Case> cases = {
      {"gray 8", "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x00\xFF"s,
       true, "png", "DeviceGray", 0, 8, "\x00\xFF"s},
      {"gray 1", "/Width 3 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray", "\xA0", false,
       "png", "DeviceGray", 0, 1, "\xA0"},
      {"gray 16", "/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /CalGray", "\x12\x34",
       true, "png", "CalGray", 0, 16, "\x12\x34"},
      {"rgb 16", "/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB",
       "\x01\x02\x03\x04\x05\x06", true, "png", "DeviceRGB", 2, 16, "\x01\x02\x03\x04\x05\x06"},
      {"rgb 4", "/Width 1 /Height 1 /BitsPerComponent 4 /ColorSpace /DeviceRGB", "\xF0\x80", true,
       "png", "DeviceRGB", 2, 8, "\xFF\x00\x88"s},
      {"cmyk", "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK",
       "\x00\x00\x00\x00\xFF\x00\xFF\x00"s, true, "png", "DeviceCMYK", 2, 8,
       "\xFF\xFF\xFF\x00\xFF\x00"s},
      {"icc", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased {icc}]", "\x01\x02\x03",
       true, "png", "ICCBased(DeviceRGB)", 2, 8, "\x01\x02\x03"},
      {"indexed", "/Width 3 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>]",
       "\x10", true, "png", "Indexed(DeviceRGB)", 2, 8, "\xFF\x00\x00\x00\xFF\x00\xFF\x00\x00"s},
      {"indexed stream", "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed [/ICCBased {icc}] 1 {lut}]",
       "\x01\x00"s, true, "png", "Indexed(ICCBased(DeviceRGB))", 2, 8, "\x0A\x0B\x0C\x01\x02\x03"},
      {"predictor", "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                    "/DecodeParms << /Predictor 15 /Columns 2 >>",
       "\x01\x05\x03\x02\x01\x01"s, true, "png", "DeviceGray", 0, 8, "\x05\x08\x06\x09"},
      {"mask", "/Width 8 /Height 1 /ImageMask true", "\x0F", true, "png", "DeviceGray", 0, 1, "\x0F"},
      {"separation", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceCMYK {icc}]",
       "\x80", true, "raw", "Separation", 0, 0, ""},
      {"wrapped jpeg", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                       "/Filter [/ASCIIHexDecode /DCTDecode]",
       "FFD8FF206A706567>", false, "jpeg", "DeviceRGB", 0, 0, "\xFF\xD8\xFF jpeg"},
      {"too short", "/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x01", true,
       "raw", "DeviceGray", 0, 0, ""},
  };
  for (const Case& c : cases) {
    PdfWriter w;
    // Each case gets a fresh document. The icc and lut objects are written even when the case
    // dictionary does not name them.
    ImageDoc d = make_doc("<< /Im {im} >>",
                          {{"im", stream(w, "/Subtype /Image " + c.dict, c.data, c.flate)},
                           {"icc", stream(w, "/N 3", "profile", false)},
                           {"lut", stream(w, "", "\x01\x02\x03\x0A\x0B\x0C", true)}});
    ASSERT_TRUE(d.doc) << c.label;
    auto images = resolve({placement("Im", {0, 0, 1, 1})}, d);
    ASSERT_EQ(images.size(), 1u) << c.label;
    EXPECT_EQ(images[0].ext, c.ext) << c.label;
    EXPECT_EQ(images[0].colorspace, c.colorspace) << c.label;
    // JPEG output is compared byte for byte, with the ASCIIHexDecode layer undone and the DCT data
    // kept.
    if (std::string(c.ext) == "jpeg") EXPECT_EQ(images[0].image, c.pixels) << c.label;
    // Raw results are checked only for extension and colour space.
    if (std::string(c.ext) != "png") continue;
    const qv_test::DecodedPng png = qv_test::decode_png(images[0].image);
    EXPECT_EQ(png.error, "") << c.label;
    EXPECT_EQ(png.color_type, c.color_type) << c.label;
    EXPECT_EQ(png.bit_depth, c.depth) << c.label;
    EXPECT_EQ(png.pixels, c.pixels) << c.label;
  }
}

TEST(ResolveImages, XObjectTablesGivenByReference) {
  PdfWriter w;
  // One small image stream is shared by every case.
  std::string img = stream(w, "/Subtype /Image /Width 1 /Height 1", "x", false);
  const std::vector<ImageRef> refs = {placement("Im1", {0, 0, 1, 1})};
  struct Case {
    const char* xobjects;
    std::size_t found;
  };
  // {dict} makes the page's /XObject entry itself a reference to a dictionary, which has to be
  // followed to find Im1.
  for (const Case& c : {Case{"{dict}", 1}, Case{"<< /Im1 {im} >>", 1}, Case{"<< >>", 0},
                        // a direct (non-reference) value is no image
                        Case{"<< /Im1 << /Subtype /Image >> >>", 0}}) {
    ImageDoc d = make_doc(c.xobjects, {{"dict", "<< /Im1 {im} >>"}, {"im", img}});
    ASSERT_TRUE(d.doc);
    auto images = resolve(refs, d);
    ASSERT_EQ(images.size(), c.found) << c.xobjects;
    if (c.found) {
      EXPECT_EQ(images[0].xref, d.nums["im"]);
    }
  }
  // A placement that drew no XObject (an unknown name) yields nothing.
  ImageDoc d = make_doc("<< /Im1 {im} >>", {{"im", img}});
  // This calls resolve_images directly, skipping the resolve helper's table lookup, so the
  // placement keeps xref 0 and produces no image.
  EXPECT_TRUE(resolve_images(refs, *d.doc).empty());
}

TEST(ResolveImages, RepeatedImagesGiveEqualResultsAcrossCalls) {
  PdfWriter w;
  const std::string pixels(300, 'p');
  ImageDoc d = make_doc("<< /Im1 {im} >>",
                        {{"im", stream(w, "/Subtype /Image /Width 10 /Height 10", pixels, true)}});
  ASSERT_TRUE(d.doc);
  const std::vector<ImageRef> refs = {placement("Im1", {0, 0, 1, 1})};
  // Four calls on the same document must each return the same inflated samples and width.
  for (int page = 0; page < 4; ++page) {
    auto images = resolve(refs, d);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].image, pixels);
    EXPECT_EQ(images[0].width, 10u);
  }
}

}  // namespace

namespace {

// Image data that cannot be decoded is given as stored, and the document says so once per image.
TEST(ResolveImages, UndecodableDataIsStoredAndReported) {
  PdfWriter w;
  // Im1 declares FlateDecode over data that is not deflated. Im2 puts Flate ahead of DCT, so its
  // data would have to be inflated before the JPEG could be kept.
  ImageDoc d = make_doc(
      "<< /Im1 {flate} /Im2 {wrapped} >>",
      {{"flate", w.stream_body("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                               "/ColorSpace /DeviceGray /Filter /FlateDecode",
                               "not deflate data", false)},
       {"wrapped", w.stream_body("/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                 "/Filter [/FlateDecode /DCTDecode]",
                                 "no deflate either", false)}});
  ASSERT_TRUE(d.doc);
  const std::vector<ImageRef> refs = {placement("Im1", {0, 0, 1, 1}),
                                      placement("Im2", {0, 0, 1, 1})};
  // Three rounds each give the stored bytes with extension raw.
  for (int page = 0; page < 3; ++page) {
    auto images = resolve(refs, d);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].ext, "raw");
    EXPECT_EQ(images[0].image, "not deflate data");
    EXPECT_EQ(images[1].ext, "raw");
    EXPECT_EQ(images[1].image, "no deflate either");
  }
  const auto warnings = d.doc->diagnostics().warnings();
  // Two warnings after three rounds: one per image, not one per call.
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& warning : warnings)
    EXPECT_NE(warning.message.find("could not be decoded"), std::string::npos) << warning.message;
}

}  // namespace

namespace {

// Inline images come out like image XObjects: short keys and names read as their long forms, data
// through its filters, the end found from the dictionary when samples happen to hold " EI ".
TEST(ResolveImages, InlineImagesAreDecodedLikeXObjects) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::string stream;  // BI ... EI
    std::uint32_t width, height;
    int bpc, color_type, depth;
    const char* colorspace;
    std::string pixels;  // as the PNG stores them
  };
  // The "EI in the samples" case declares 4 x 1 pixels at 8 bits. The four data bytes " EI " are
  // therefore taken from the size the dictionary implies, rather than stopping at the first EI.
  const std::vector<Case> cases = {
      {"gray", "BI /W 2 /H 1 /BPC 8 /CS /G ID \x00\xFF EI"s, 2, 1, 8, 0, 8, "DeviceGray",
       "\x00\xFF"s},
      {"EI in the samples", "BI /W 4 /H 1 /BPC 8 /CS /G ID  EI  EI"s, 4, 1, 8, 0, 8, "DeviceGray",
       " EI "s},
      {"hex filter", "BI /W 2 /H 1 /BPC 8 /CS /DeviceGray /F [/AHx] ID 00FF> EI"s, 2, 1, 8, 0, 8,
       "DeviceGray", "\x00\xFF"s},
      {"indexed", "BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <FF000000FF00>] ID \x01\x00 EI"s, 2, 1, 8,
       2, 8, "Indexed(DeviceRGB)", "\x00\xFF\x00\xFF\x00\x00"s},
      {"mask", "BI /W 8 /H 1 /IM true /BPC 1 ID \x0F EI"s, 8, 1, 1, 0, 1, "DeviceGray", "\x0F"s},
  };
  // The document holds no images; each inline image's data comes entirely from the content stream.
  ImageDoc d = make_doc("<< >>", {});
  ASSERT_TRUE(d.doc);
  for (const Case& c : cases) {
    ScanOptions keep;
    keep.keep_inline_images = true;
    // The cm operator scales the unit square by 10 x 20 and moves it by 5,5, giving the box
    // (5,5)-(15,25). The text "after" has five characters, so it shows that scanning resumed past
    // EI.
    const std::string content = "q 10 0 0 20 5 5 cm " + c.stream + " Q BT (after) Tj ET";
    ContentResult r = scan_content_stream_full(content, {}, {}, 0, nullptr, keep);
    EXPECT_EQ(r.chars.size(), 5u) << c.label;  // the stream goes on after the image
    auto images = resolve_images(r.images, *d.doc);
    ASSERT_EQ(images.size(), 1u) << c.label;
    const ExtractedImage& im = images[0];
    EXPECT_TRUE(im.is_inline) << c.label;
    // An inline image has no object, so its xref stays 0.
    EXPECT_EQ(im.xref, 0u) << c.label;
    EXPECT_EQ(im.bbox, (Rect{5, 5, 15, 25})) << c.label;
    EXPECT_EQ(im.width, c.width) << c.label;
    EXPECT_EQ(im.height, c.height) << c.label;
    EXPECT_EQ(im.bpc, c.bpc) << c.label;
    EXPECT_EQ(im.colorspace, c.colorspace) << c.label;
    ASSERT_EQ(im.ext, "png") << c.label;
    const qv_test::DecodedPng png = qv_test::decode_png(im.image);
    EXPECT_EQ(png.color_type, c.color_type) << c.label;
    EXPECT_EQ(png.bit_depth, c.depth) << c.label;
    EXPECT_EQ(png.pixels, c.pixels) << c.label;
    // Not kept: the placement is counted, and no image comes out of it.
    r = scan_content_stream_full(content, {}, {});
    EXPECT_EQ(r.inline_image_count, 1u) << c.label;
    EXPECT_TRUE(resolve_images(r.images, *d.doc).empty()) << c.label;
  }
}

TEST(ResolveImages, BoundsHoldWhileDecoding) {
  // 16 x 8 = 128 pixels are over a bound of 100 and are given as stored; 10 x 10 are not. A JPEG
  // wrapped in Flate is undone only up to the stream cap.
  Limits limits;
  // 10 x 10 = 100 equals the bound and still decodes, so only a count above the bound is refused.
  limits.image_pixels = 100;
  limits.stream_bytes = 1000;
  PdfWriter w;
  const std::string indexed =
      "/BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>]";
  // At 1 bit per pixel, a 16-pixel row fills two bytes, so eight rows take 16 bytes. The small
  // image's ten-pixel rows also round up to two bytes, 20 bytes in all.
  const std::string big = w.stream_body("/Subtype /Image /Width 16 /Height 8 " + indexed,
                                        std::string(16, '\x55'), true);
  // 5003 bytes before deflating, more than the 1000-byte stream cap.
  const std::string jpeg = "\xFF\xD8\xFF" + std::string(5000, 'j');
  ImageDoc d = make_doc(
      "<< /Big {big} /Small {small} /Jpeg {jpeg} >>",
      {{"big", big},
       {"small", w.stream_body("/Subtype /Image /Width 10 /Height 10 " + indexed,
                               std::string(20, '\x55'), true)},
       {"jpeg", w.stream_body("/Subtype /Image /Width 4000 /Height 4000 /ColorSpace /DeviceRGB "
                              "/Filter [/FlateDecode /DCTDecode]",
                              qv_test::flate(jpeg), false)}},
      limits);
  ASSERT_TRUE(d.doc);
  const Rect box{0, 0, 1, 1};
  auto images =
      resolve({placement("Big", box), placement("Small", box), placement("Jpeg", box)}, d);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].ext, "raw");
  // The stored bytes are still deflated, exactly as written.
  EXPECT_EQ(images[0].image, qv_test::flate(std::string(16, '\x55')));  // the stored bytes
  EXPECT_EQ(images[0].width, 16u);
  EXPECT_EQ(images[1].ext, "png");
  const qv_test::DecodedPng png = qv_test::decode_png(images[1].image);
  EXPECT_EQ(png.error, "");
  EXPECT_EQ(png.pixels.size(), 10u * 10 * 3);
  // 0x55: index 0 (red), then 1 (green)
  EXPECT_EQ(png.pixels.substr(0, 6), std::string("\xFF\x00\x00\x00\xFF\x00", 6));
  EXPECT_EQ(images[2].ext, "jpeg");
  EXPECT_EQ(images[2].image, jpeg.substr(0, 1000));
  const auto warnings = d.doc->diagnostics().warnings();
  // Warnings follow placement order, Big first and then Jpeg; Small raises none.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message,
            "image " + std::to_string(d.nums.at("big")) +
                ": 16 x 8 pixels are more than the bound of 100; its stored bytes are given");
  EXPECT_EQ(warnings[1].message,
            "image " + std::to_string(d.nums.at("jpeg")) + ": decoded data cut at 1000 bytes");
}

TEST(ImageHelpers, ColourSpaceNestingStopsAtTheDocumentsBound) {
  Limits shallow;
  // A depth of 0 stops colour-space description below the top level.
  shallow.color_space_depth = 0;
  for (const Limits& limits : {kDefaultLimits, shallow}) {
    PdfWriter w;
    ImageDoc d = make_doc("<< /Im {im} >>",
                          {{"im", stream(w, "/Subtype /Image /ColorSpace [/Indexed [/ICCBased "
                                            "{icc}] 0 <000000>]",
                                         "x", false)},
                           {"icc", stream(w, "/N 3", "profile", false)}},
                          limits);
    ASSERT_TRUE(d.doc);
    // With depth 0 the Indexed base is reported as Unknown. The default limits let the ICCBased
    // base, with its three-component profile, resolve to DeviceRGB.
    EXPECT_EQ(describe_colorspace(*d.doc->get_object(d.nums.at("im")), *d.doc),
              limits.color_space_depth == 0 ? "Indexed(Unknown)"
                                            : "Indexed(ICCBased(DeviceRGB))");
  }
}

}  // namespace
