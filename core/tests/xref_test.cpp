// Cross-reference parsing: "startxref", classic tables, cross-reference streams, trailer fields and
// object-stream splitting, including hostile counts and widths.

#include "quorvane/parser/xref.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace qc = quorvane_core;

namespace {

// Parses `text` with the test parser and takes the dictionary out of the result. This throws
// std::bad_variant_access if the text is not a dictionary.
qc::PdfDict dict_of(std::string_view text) {
  return std::get<qc::PdfDict>(qv_test::parse_text(text).v);
}

// Compares errors by display text, since the cases below name each error by its message.
std::string error_text(const qc::ParseError& e) { return e.display(); }

// Rows of a cross-reference stream with widths 1, w2, w3 (big-endian).
std::string rows(std::initializer_list<std::array<std::uint32_t, 3>> list, int w2 = 2, int w3 = 1) {
  // Each row is one type byte, then `w2` and then `w3` bytes, most significant byte first. For
  // example {1, 300, 2} with widths 2 and 1 gives the bytes 01 01 2C 02.
  std::string out;
  for (const auto& r : list) {
    out += static_cast<char>(r[0]);
    // The shift starts at the top byte of the field: for w2 = 2 it takes bits 8-15 and then bits
    // 0-7. Higher bits than the field holds are dropped.
    for (int s = (w2 - 1) * 8; s >= 0; s -= 8) out += static_cast<char>(r[1] >> s);
    for (int s = (w3 - 1) * 8; s >= 0; s -= 8) out += static_cast<char>(r[2] >> s);
  }
  return out;
}

TEST(FindStartxref, Cases) {
  struct Case {
    std::string data;
    std::optional<std::uint64_t> offset;
    std::string error;
  };
  // 2000 spaces after the offset push the keyword out of the stretch at the end of the file that
  // find_startxref searches.
  const std::string filler(2000, ' ');
  const Case cases[] = {
      {"%PDF\nstartxref\n123\n%%EOF\n", 123, ""},
      {"startxref 10\n%%EOF startxref\n 77 %%EOF", 77, ""},  // the last one wins
      {"startxref % comment\n 9\n", 9, ""},
      {"startxref\n5\n" + filler, std::nullopt, "startxref not found"},  // outside the window
      {"no keyword here", std::nullopt, "startxref not found"},
      {"startxref\nabc", std::nullopt, "invalid number format"},
      {"startxref\n-5", std::nullopt, "invalid number format"},
      {"startxref\n99999999999999999999", std::nullopt, "invalid number format"},
  };
  // Successful cases compare the offset, and failing cases compare the error text.
  for (const auto& c : cases) {
    auto r = qc::find_startxref(c.data);
    if (c.offset) {
      ASSERT_TRUE(r.has_value()) << c.data;
      EXPECT_EQ(*r, *c.offset);
    } else {
      ASSERT_FALSE(r.has_value()) << c.data;
      EXPECT_EQ(error_text(r.error()), c.error);
    }
  }
}

TEST(XrefTable, ReadsEntriesAndTrailer) {
  // Entry lines need not have full ten-digit fields: "15 0 n" is read as offset 15, generation 0.
  // A comment may sit between subsections. The two "7 1" subsections both define object 7, and the
  // later row with offset 100 is kept.
  const std::string data =
      "junk xref\n0 3\n0000000000 65535 f\n15 0 n\n0000000042 00003 n\n"
      "% a comment between subsections\n7 1\n99 2 n\n7 1\n100 0 n\n"  // a later line replaces
      "trailer\n<< /Size 8 /Root 1 0 R /Info 2 0 R /ID [(a\\(b) <00>] /Prev 5 /Encrypt 9 0 R >>\n";
  // Offset 5 points past "junk " at the "xref" keyword, so the leading junk is never read.
  auto t = qc::parse_xref_table(data, 5);
  ASSERT_TRUE(t.has_value()) << t.error().display();
  // Four entries: objects 0, 1 and 2 from the first subsection, and object 7, written twice but
  // stored once.
  EXPECT_EQ(t->entries.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<qc::XrefFree>(t->entries.at(0)));
  auto e1 = std::get<qc::XrefInUse>(t->entries.at(1));
  EXPECT_EQ(e1.offset, 15u);
  auto e2 = std::get<qc::XrefInUse>(t->entries.at(2));
  EXPECT_EQ(e2.offset, 42u);
  EXPECT_EQ(e2.gen, 3u);
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(7)).offset, 100u);
  EXPECT_EQ(t->root, (qc::ObjectId{1, 0}));
  EXPECT_EQ(t->size, 8u);
  EXPECT_EQ(t->info, (qc::ObjectId{2, 0}));
  EXPECT_EQ(t->encrypt, (qc::ObjectId{9, 0}));
  EXPECT_TRUE(t->encrypt_present);
  // The ID is the first string of the /ID array with its escape resolved. The second string is not
  // kept.
  EXPECT_EQ(t->id, "a(b");
  EXPECT_EQ(t->prev, 5u);
  // For a classic table, trailer_offset records the offset that was passed in.
  EXPECT_EQ(t->trailer_offset, 5u);
}

TEST(XrefTable, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"xre", "expected 'xref' keyword"},
      {"xref\n0 1\n0000000000 65535 x\ntrailer<</Size 1/Root 1 0 R>>",
       "expected 'n' or 'f' in xref entry"},
      {"xref\n0 1\n0000000000 65535", "expected 'n' or 'f' in xref entry"},
      {"xref\n0 1000000000\n0000000000 65535 f\n", "invalid number format"},  // count > rows
      {"xref\n0 0\ntrailer [1]", "trailer must be a dictionary"},
      {"xref\n0 0\ntrailer << >>", "missing required trailer field"},
      {"xref\n0 0\ntrailer << /Size 1 >>", "missing required trailer field"},
      {"xref\n0 0\ntrailer << /Root 1 0 R >>", "missing required trailer field"},
      {"xref\n0 0\ntrailer << /Root 1 /Size 2 >>", "expected reference for trailer field"},
      {"xref\n0 0\ntrailer << /Root 1 0 R /Size /x >>", "expected integer for trailer field"},
  };
  for (const auto& [data, message] : cases) {
    auto t = qc::parse_xref_table(data, 0);
    ASSERT_FALSE(t.has_value()) << data;
    EXPECT_EQ(error_text(t.error()), message) << data;
  }
  // An offset beyond the data fails rather than reading out of bounds.
  EXPECT_FALSE(qc::parse_xref_table("xref", 100).has_value());  // offset past the end
}

TEST(TrailerFields, OptionalFields) {
  struct Case {
    std::string dict;
    std::optional<std::string> id;
    bool encrypt_present;
    std::optional<std::uint64_t> prev;
  };
  const Case cases[] = {
      {"<< /Root 1 0 R /Size 2 >>", std::nullopt, false, std::nullopt},
      {"<< /Root 1 0 R /Size 2 /ID [<41 42 43> <00>] >>", "ABC", false, std::nullopt},
      {"<< /Root 1 0 R /Size 2 /ID [] /Prev 1.5 >>", std::nullopt, false, std::nullopt},
      {"<< /Root 1 0 R /Size 2 /Encrypt << /Filter /Standard >> /Prev 300 >>", std::nullopt, true,
       300},
      {"<< /Root 1 0 R /Size 2 /Encrypt 4 >>", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = qc::extract_trailer_fields(dict_of(c.dict));
    ASSERT_TRUE(t.has_value()) << c.dict;
    EXPECT_EQ(t->id, c.id) << c.dict;
    EXPECT_EQ(t->encrypt_present, c.encrypt_present) << c.dict;
    // No case here gives /Encrypt as a reference, so encrypt stays empty throughout.
    EXPECT_FALSE(t->encrypt.has_value());
    EXPECT_EQ(t->prev, c.prev) << c.dict;
  }
}

// TrailerRule::kEntriesOnly drops the trailer's required /Root and /Size, which lets sections that
// only add entries, such as one with just /Prev, be read.
TEST(TrailerFields, EntriesOnlyRule) {
  const auto entries_only = qc::TrailerRule::kEntriesOnly;
  auto t = qc::extract_trailer_fields(dict_of("<< /Prev 9 >>"), entries_only);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->prev, 9u);
  EXPECT_TRUE(qc::parse_xref_table("xref\n0 1\n0 0 n\ntrailer << /Size 1 >>", 0, entries_only));
  // The same table fails under the default rule because /Root is missing.
  EXPECT_FALSE(qc::parse_xref_table("xref\n0 1\n0 0 n\ntrailer << /Size 1 >>", 0));
  // A stream still needs "Size" when there is no "Index" to say which objects its rows are.
  const std::string row = rows({{1, 1, 0}});
  // With /W only and no /Index, the rows cannot be numbered, so the call fails even under
  // kEntriesOnly.
  EXPECT_FALSE(qc::parse_xref_stream_obj(dict_of("<< /W [1 2 1] >>"), row, entries_only));
  auto s = qc::parse_xref_stream_obj(dict_of("<< /W [1 2 1] /Index [4 1] >>"), row, entries_only);
  ASSERT_TRUE(s.has_value());
  // /Index [4 1] numbers the single row as object 4.
  EXPECT_TRUE(s->entries.contains(4));
}

TEST(XrefStream, ReadsRows) {
  auto t = qc::parse_xref_stream_obj(dict_of("<< /W [1 2 1] /Size 4 /Root 1 0 R >>"),
                                     rows({{0, 0, 255}, {1, 300, 2}, {2, 7, 4}, {1, 65535, 0}}));
  ASSERT_TRUE(t.has_value()) << t.error().display();
  ASSERT_EQ(t->entries.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<qc::XrefFree>(t->entries.at(0)));
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(1)).offset, 300u);
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(1)).gen, 2u);
  auto c = std::get<qc::XrefCompressed>(t->entries.at(2));
  EXPECT_EQ(c.stream, 7u);
  EXPECT_EQ(c.index, 4u);
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(3)).offset, 65535u);
  // Cross-reference streams have no trailer keyword, so trailer_offset stays empty.
  EXPECT_FALSE(t->trailer_offset.has_value());
}

TEST(XrefStream, ZeroTypeWidthMeansInUse) {
  // With a zero-width type field, each three-byte row holds a two-byte big-endian offset and a
  // one-byte generation. The bytes 01 00 give offset 256, and 02 00 give 512.
  const std::string data("\x01\x00\x00\x02\x00\x00", 6);  // two rows of W [0 2 1]
  auto t = qc::parse_xref_stream_obj(dict_of("<< /W [0 2 1] /Size 2 /Root 1 0 R >>"), data);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(0)).offset, 256u);
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(1)).offset, 512u);
}

TEST(XrefStream, IndexSubsections) {
  // Index [10 2 20 1 99]: objects 10, 11 and 20; the odd last element is ignored.
  auto t = qc::parse_xref_stream_obj(
      dict_of("<< /W [1 2 1] /Size 30 /Index [10 2 20 1 99] /Root 1 0 R >>"),
      rows({{1, 1, 0}, {1, 2, 0}, {1, 3, 0}}));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->entries.size(), 3u);
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(20)).offset, 3u);
  // size comes from /Size (30), not from the three entries that /Index numbered.
  EXPECT_EQ(t->size, 30u);
}

TEST(XrefStream, Errors) {
  // Two rows of width 4, eight bytes in all. This is enough for /Size 2 but not for /Size 3, which
  // needs twelve.
  const std::string two_rows = rows({{1, 1, 0}, {1, 2, 0}});
  const std::pair<std::string, std::string> cases[] = {
      {"<< /Size 2 /Root 1 0 R >>", "missing /W in xref stream"},
      {"<< /W [1 2] /Size 2 /Root 1 0 R >>", "/W must be an array of 3 integers"},
      {"<< /W 4 /Size 2 /Root 1 0 R >>", "/W must be an array of 3 integers"},
      {"<< /W [1 2 1] /Root 1 0 R >>", "missing required trailer field"},
      {"<< /W [1 2 1] /Size 2 >>", "missing required trailer field"},
      {"<< /W [1 2 1] /Size 3 /Root 1 0 R >>", "xref stream data too short"},
      // Widths whose sum overflows 16 bits would make rows narrower than their fields.
      {"<< /W [65535 2 1] /Size 2 /Root 1 0 R >>", "xref stream data too short"},
      // Counts whose 32-bit sum wraps around to the real row count.
      {"<< /W [1 2 1] /Size 2 /Index [0 4294967295 0 3] /Root 1 0 R >>",
       "xref stream data too short"},
      // Counts that would make total x width overflow.
      {"<< /W [255 255 255] /Size 2 /Index [0 4294967295 0 4294967295] /Root 1 0 R >>",
       "xref stream data too short"},
      // Rows of width 0 carry no data: a claimed count alone must not create entries.
      {"<< /W [0 0 0] /Size 4000000000 /Root 1 0 R >>", "xref stream data too short"},
  };
  for (const auto& [dict, message] : cases) {
    auto t = qc::parse_xref_stream_obj(dict_of(dict), two_rows);
    ASSERT_FALSE(t.has_value()) << dict;
    EXPECT_EQ(error_text(t.error()), message) << dict;
  }
  // A type byte of 3 is outside 0-2 and fails the whole stream instead of being skipped.
  auto t = qc::parse_xref_stream_obj(dict_of("<< /W [1 2 1] /Size 2 /Root 1 0 R >>"),
                                     rows({{1, 1, 0}, {3, 2, 0}}));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(error_text(t.error()), "unknown xref stream entry type");
}

// Accepts only unsigned decimal digits up to the int64 maximum. Leading zeros are allowed, and
// parsing stops at the first non-digit, as "0042 x" gives 42.
TEST(ParsePositiveInt, Cases) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"0042 x", 42},
      {"9223372036854775807", 9223372036854775807ull},
      {"9223372036854775808", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    qc::Cursor c(text);
    auto r = qc::parse_positive_int(c);
    EXPECT_EQ(r.has_value() ? std::optional(*r) : std::nullopt, value) << text;
    if (!r) {
      // A failed parse leaves the cursor where it started, so callers can try something else at
      // the same position.
      EXPECT_EQ(c.pos, 0u);
    }
  }
}

TEST(ObjectStream, SplitsObjects) {
  // The header pairs are (10,0), (11,6), (12,6) and (13,12), and /First 20 is the space after
  // them. Each object runs from its offset to the next object's offset. So 10 is " (one)", 11
  // spans 26 to 26 and is empty, 12 is " [1 2]", and 13 runs from 32 to the end.
  const std::string data = "10 0 11 6 12 6 13 12 (one) [1 2] /last";
  auto objects = qc::parse_objstm(dict_of("<< /N 4 /First 20 >>"), data);
  ASSERT_TRUE(objects.has_value()) << objects.error().display();
  EXPECT_EQ(objects->size(), 3u);  // 11 has an empty range and is skipped
  EXPECT_EQ(objects->at(10).as_string()->bytes, "one");
  EXPECT_EQ(objects->at(12).as_array()->size(), 2u);
  EXPECT_TRUE(objects->at(13).is_name("last"));
  EXPECT_FALSE(objects->contains(11));
}

TEST(ObjectStream, HostileHeaders) {
  // "10 0 11 5 " is exactly ten bytes, so with /First 10 object 10 is "(one)" and object 11 is the
  // unparsable " )bad".
  const std::string data = "10 0 11 5 (one) )bad";
  struct Case {
    std::string dict;
    std::string error;  // empty: succeeds
    std::size_t objects;
  };
  const Case cases[] = {
      {"<< /N 4000000000 /First 10 >>", "invalid number format", 0},  // N beyond the header
      {"<< /N 2 /First 4000000000 >>", "object stream /First beyond its data", 0},
      {"<< /First 10 >>", "missing required trailer field", 0},
      {"<< /N 2 /First (x) >>", "expected integer for trailer field", 0},
      {"<< /N 2 /First 10 >>", "", 1},  // the unparsable second object is skipped
      {"<< /N 1 /First 5 >>", "", 1},   // one object from offset 5 to the end: the integer 11
  };
  for (const auto& c : cases) {
    auto r = qc::parse_objstm(dict_of(c.dict), data);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.dict;
      EXPECT_EQ(r->size(), c.objects) << c.dict;
    } else {
      ASSERT_FALSE(r.has_value()) << c.dict;
      EXPECT_EQ(error_text(r.error()), c.error) << c.dict;
    }
  }
  // Relative offsets that point past the data skip their objects.
  auto r = qc::parse_objstm(dict_of("<< /N 2 /First 19 >>"), "1 0 2 999999999999 ");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

}  // namespace
