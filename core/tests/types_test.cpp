/*
 * Checks three behaviours of the core value types. Dictionary lookup through PdfObject::get
 * returns the first entry with an exactly matching key, and it also looks in a stream's
 * dictionary. Copying a PdfObject gives a tree that outlives its source while string bytes still
 * point into the caller's buffer. ParseError::display produces fixed texts, including byte
 * positions and an escaped context excerpt.
 */
#include <gtest/gtest.h>

#include "quorvane/parser/object.hpp"
#include "quorvane/types.hpp"

using namespace quorvane_core;

TEST(PdfObject, GetFindsFirstDuplicateKeyAndIgnoresOtherKinds) {
  PdfDict d;
  d.emplace_back("A", PdfObject(std::int64_t{1}));
  d.emplace_back("A", PdfObject(std::int64_t{2}));
  PdfObject dict(std::move(d));
  ASSERT_NE(dict.get("A"), nullptr);
  EXPECT_EQ(*dict.get("A")->as_int(), 1);
  // Key matching is case-sensitive, so "a" does not find "A".
  EXPECT_EQ(dict.get("a"), nullptr);
  PdfObject stream(PdfStream{*dict.as_dict(), "xyz"});
  EXPECT_EQ(*stream.get("A")->as_int(), 1);
  // Arrays and references have no dictionary, so get returns null instead of failing.
  EXPECT_EQ(PdfObject(PdfArray{}).get("A"), nullptr);
  EXPECT_EQ(PdfObject(ObjectId{1, 0}).get("A"), nullptr);
}

TEST(PdfObject, CopyIsDeepForListsAndSharesBytes) {
  std::string backing = "hello";
  PdfDict d;
  d.emplace_back("S", PdfObject(PdfString{backing}));
  auto src = std::make_unique<PdfObject>(std::move(d));
  // The source is destroyed right after the copy, so any part of the copy still tied to it would
  // dangle.
  PdfObject copy = *src;
  src.reset();
  // The string's bytes keep pointing at `backing` after the copy, so PdfString refers to outside
  // storage rather than owning a copy of it.
  EXPECT_EQ(copy.get("S")->as_string()->bytes.data(), backing.data());
}

TEST(ParseError, DisplayTexts) {
  EXPECT_EQ(ParseError::unexpected_eof().display(), "unexpected end of input");
  EXPECT_EQ(ParseError::unexpected_byte(0x29).display(), "unexpected byte: 0x29 (')')");
  // Bytes above 0x7F are shown in quotes as the UTF-8 form of the character with that code point.
  EXPECT_EQ(ParseError::unexpected_byte(0xE9).display(), "unexpected byte: 0xe9 ('\xC3\xA9')");
  EXPECT_EQ(ParseError::message("boom").display(), "boom");
  std::string src = "12 0 obj\n<< /A [ >>\tend";
  // The context is escaped, with newline and tab written as \n and \t, and it stops before the end
  // of the input.
  EXPECT_EQ(ParseError::at(ParseError::invalid_number(), 5, src).display(),
            "error at byte 5: invalid number format\n  context: \"12 0 obj\\n<< /A [ >>\\te\"");
}
