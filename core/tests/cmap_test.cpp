// ToUnicode CMaps: sections, hex tokens, lookups, the array form of bfrange, stray bytes, and the
// range index against a plain first-written-wins scan.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorvane/font.hpp"

namespace qc = quorvane_core;

namespace {

// Each int is narrowed to one raw byte, so values 0 to 255 land unchanged; for example {0, 0x41}
// gives the two-byte big-endian code of 'A' that the destinations below use.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// EXPECT_TRUE records a failed parse but lets the test go on, and the empty CMap returned then
// makes every lookup give nullopt instead of touching an empty optional.
qc::CMap parse(std::string_view text) {
  auto r = qc::parse_cmap(text);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : qc::CMap{};
}

// One table row: the CMap source, the raw code bytes to look up, and the destination bytes
// expected, or nullopt when nothing should map the code.
struct LookupCase {
  const char* name;
  std::string cmap;
  std::string code;
  std::optional<std::string> want;
};

// gtest finds this overload through argument-dependent lookup, so a failing row is reported by its
// name rather than as a byte dump of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class CMapLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(CMapLookup, Maps) {
  const auto& c = GetParam();
  qc::CMap cmap = parse(c.cmap);
  EXPECT_EQ(qc::lookup(cmap, c.code), c.want);
}

// Preamble and a one-byte codespace range; rows prepend it to check that sections after the header
// are still found and that stray bytes before it do no harm.
const std::string kHeader =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "1 begincodespacerange <00> <FF> endcodespacerange\n";

// Worked offsets: in range_offset, code 00 41 is 0x41 past 00 00, and 0x0020 + 0x41 = 0x0061; in
// the carry row, 0x0020 + 0xFF = 0x011F, so the sum spills into the first byte. The name generator
// returns each row's name, so names must stay unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sections, CMapLookup,
    testing::Values(
        LookupCase{"bfchar", "1 beginbfchar <01> <0041> endbfchar", bytes({1}), bytes({0, 0x41})},
        LookupCase{"range_offset", "beginbfrange <0000> <00FF> <0020> endbfrange", bytes({0, 0x41}),
                   bytes({0, 0x61})},
        LookupCase{"range_carry_into_first_byte", "beginbfrange <0000> <00FF> <0020> endbfrange",
                   bytes({0, 0xFF}), bytes({1, 0x1F})},
        LookupCase{"range_length_must_match", "beginbfrange <20> <7E> <0041> endbfrange",
                   bytes({0, 0x41}), std::nullopt},
        LookupCase{"bfchar_beats_range",
                   "beginbfrange <20> <7E> <0041> endbfrange beginbfchar <30> <0058> endbfchar",
                   bytes({0x30}), bytes({0, 0x58})},
        LookupCase{"first_written_range_wins",
                   "beginbfrange <20> <7E> <0100> <30> <39> <0200> endbfrange", bytes({0x32}),
                   bytes({1, 0x12})},
        LookupCase{"later_bfchar_replaces", "beginbfchar <01> <0041> <01> <0042> endbfchar",
                   bytes({1}), bytes({0, 0x42})},
        LookupCase{"unterminated_bfchar_then_ranges",
                   "beginbfrange <10> <11> <0061> endbfrange beginbfchar <01> <0041>",
                   bytes({0x11}), bytes({0, 0x62})},
        LookupCase{"unterminated_bfchar_reads_to_end", "beginbfchar <01> <0041>", bytes({1}),
                   bytes({0, 0x41})},
        LookupCase{"after_header", kHeader + "1 beginbfchar <03> <0020> endbfchar endcmap",
                   bytes({3}), bytes({0, 0x20})},
        // Faults of reading the CMap as text: a byte that is not UTF-8 anywhere in the stream.
        LookupCase{"stray_byte_in_comment",
                   "%\xFF\xFE binary comment\n" + kHeader + "1 beginbfchar <01> <0041> endbfchar",
                   bytes({1}), bytes({0, 0x41})},
        LookupCase{"stray_byte_in_name",
                   "/CMapName /Adobe-\xE9-UCS def\n"
                   "beginbfrange <00> <10> <0030> endbfrange",
                   bytes({5}), bytes({0, 0x35})},
        LookupCase{"stray_byte_between_entries",
                   "beginbfchar <01> <0041> \x80\x81 <02> <0042> endbfchar", bytes({2}),
                   bytes({0, 0x42})},
        // The array form maps lo + i to the i-th string and leaves the pairing of the section
        // intact.
        LookupCase{"array_first", "beginbfrange <00> <02> [<0041> <0058> <0020>] endbfrange",
                   bytes({0}), bytes({0, 0x41})},
        LookupCase{"array_third", "beginbfrange <00> <02> [<0041> <0058> <0020>] endbfrange",
                   bytes({2}), bytes({0, 0x20})},
        LookupCase{"array_ligature", "beginbfrange <05> <06> [<00660069> <0066006C>] endbfrange",
                   bytes({6}), bytes({0, 0x66, 0, 0x6C})},
        LookupCase{"array_then_plain_range",
                   "beginbfrange <00> <01> [<0041> <0042>] <10> <12> <0061> endbfrange",
                   bytes({0x12}), bytes({0, 0x63})},
        LookupCase{"array_shorter_than_range", "beginbfrange <00> <05> [<0041> <0042>] endbfrange",
                   bytes({3}), std::nullopt},
        LookupCase{"array_short_then_later_range",
                   "beginbfrange <00> <05> [<0041> <0042>] <00> <0F> <0061> endbfrange", bytes({3}),
                   bytes({0, 0x64})},
        LookupCase{"array_empty_slot", "beginbfrange <00> <02> [<0041> <> <0043>] endbfrange",
                   bytes({2}), bytes({0, 0x43})},
        LookupCase{"array_empty_slot_maps_to_no_text",
                   "beginbfrange <00> <02> [<0041> <> <0043>] endbfrange", bytes({1}), ""},
        // "<>" is an empty destination that takes its place in the pairing.
        LookupCase{"empty_destination_keeps_pairing",
                   "beginbfchar <0003> <> <03f2> <> <03a3> <062d064e> endbfchar", bytes({3, 0xA3}),
                   bytes({6, 0x2D, 6, 0x4E})},
        LookupCase{"empty_destination", "beginbfchar <0003> <> <03a3> <062d> endbfchar",
                   bytes({0, 3}), ""},
        LookupCase{"empty_range_destination", "beginbfrange <10> <1F> <> endbfrange", bytes({0x15}),
                   ""},
        LookupCase{"empty_code_skips_entry", "beginbfchar <> <0041> <02> <0042> endbfchar",
                   bytes({2}), bytes({0, 0x42})},
        LookupCase{"name_destination_keeps_pairing",
                   "beginbfchar <01> /A <02> <0042> <03> /f_i endbfchar", bytes({2}),
                   bytes({0, 0x42})},
        LookupCase{"name_destination", "beginbfchar <01> /A <03> /f_i endbfchar", bytes({3}),
                   bytes({0, 0x66, 0, 0x69})},
        LookupCase{"unknown_name_destination", "beginbfchar <01> /g123 <02> <0042> endbfchar",
                   bytes({1}), std::nullopt},
        LookupCase{"span_beyond_last_byte", "beginbfrange <00FF> <0105> <0041> endbfrange",
                   bytes({1, 0}), bytes({0, 0x42})},
        LookupCase{"four_byte_codes", "beginbfrange <00010000> <0001FFFF> <D800DC00> endbfrange",
                   bytes({0, 1, 0, 5}), bytes({0xD8, 0, 0xDC, 5})},
        LookupCase{"five_byte_codes", "beginbfrange <0000000000> <00000000FF> <0041> endbfrange",
                   bytes({0, 0, 0, 0, 2}), bytes({0, 0x43})},
        LookupCase{"reversed_range_maps_nothing", "beginbfrange <10> <05> <0041> endbfrange",
                   bytes({7}), std::nullopt},
        LookupCase{"empty_code", "beginbfchar <01> <0041> endbfchar", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The array form fills dests while a plain range fills dest; the plain triple after the bracket
// must still become its own range, and a second section must append to the list rather than
// replace it.
TEST(CMap, BfrangeArrayKeepsTheFollowingTriples) {
  qc::CMap cmap = parse(
      "beginbfrange <00> <02> [<0041> <0042> <0043>] <20> <21> <0030> endbfrange\n"
      "beginbfrange <40> <40> <0058> endbfrange");
  ASSERT_EQ(cmap.ranges.size(), 3u);
  EXPECT_EQ(cmap.ranges[0].dests.size(), 3u);
  EXPECT_EQ(cmap.ranges[1].first, bytes({0x20}));
  EXPECT_EQ(cmap.ranges[1].dest, bytes({0, 0x30}));
  EXPECT_EQ(cmap.ranges[2].first, bytes({0x40}));
}

// <02> lacks a destination and <30> lacks its pair, so both are dropped while the complete entries
// before them stay; a stream with no sections still parses, to an empty map.
TEST(CMap, IncompleteEntriesAreSkipped) {
  qc::CMap cmap =
      parse("beginbfchar <01> <0041> <02> endbfchar beginbfrange <10> <20> <0030> <30> endbfrange");
  EXPECT_EQ(cmap.char_map.size(), 1u);
  EXPECT_EQ(cmap.ranges.size(), 1u);
  EXPECT_TRUE(parse("no sections at all \xFF").char_map.empty());
}

// Rows pin the token rules: an odd digit count is padded with a trailing 0 ("<041>" gives 04 10),
// a non-hex character reads as 0 ("<4G>" gives 0x40), "<>" yields no token, and an unclosed token
// is dropped.
TEST(CMap, HexTokens) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"<0 0 4 1>", {bytes({0, 0x41})}},
      {"<041>", {bytes({4, 0x10})}},
      {"<4G>", {bytes({0x40})}},
      {"<> <41>", {bytes({0x41})}},
      {"<41> <42", {bytes({0x41})}},
      {"<4\t1\r\n>", {bytes({0x41})}},
      // Unicode White_Space inside a token is dropped (U+00A0, U+3000); other characters and
      // stray bytes count as the digit 0.
      {"<4\xC2\xA0"
       "1>",
       {bytes({0x41})}},
      {"<4\xE3\x80\x80"
       "1>",
       {bytes({0x41})}},
      {"<\xC3\xA9"
       "1>",
       {bytes({0x01})}},
      {"<\xFF"
       "1>",
       {bytes({0x01})}},
      {"no tokens", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::extract_hex_tokens(c.text), c.want) << c.text;
}

// The range index must give what a plain scan of the ranges in file order gives: the first range
// that covers the code, codes past a short array unmapped by that range.
std::optional<std::string> reference_lookup(const qc::CMap& cmap, std::string_view code) {
  // Single-code entries are consulted before any range, which is the bfchar_beats_range rule.
  if (auto it = cmap.char_map.find(code); it != cmap.char_map.end()) return it->second;
  for (const auto& r : cmap.ranges) {
    // A range only covers codes of exactly its own byte length, at both ends.
    if (r.first.size() != code.size() || r.last.size() != code.size()) continue;
    // std::char_traits<char> compares bytes as unsigned char, so for equal lengths this is numeric
    // order; a reversed range, with first above last, covers nothing.
    if (std::string_view(r.first) > code || code > std::string_view(r.last)) continue;
    // Big-endian distance from the range start: for code 01 00 and first 00 FF, the first step
    // gives 1 and the second 1 * 256 + 0 - 0xFF = 1; unsigned wraparound in the middle cancels
    // out.
    std::uint32_t offset = 0;
    for (std::size_t k = 0; k < code.size(); ++k)
      offset =
          offset * 256 + static_cast<std::uint8_t>(code[k]) - static_cast<std::uint8_t>(r.first[k]);
    if (!r.dests.empty()) {
      // A code past the end of a short array is skipped by this range only, so a later range may
      // still map it, as array_short_then_later_range expects.
      if (offset >= r.dests.size()) continue;
      return r.dests[offset];
    }
    std::string out = r.dest;
    std::uint64_t carry = offset;
    // Adds the offset to dest as a big-endian number from its last byte; carry past the first byte
    // is dropped, which keeps the output the same length as dest.
    for (std::size_t k = out.size(); k-- > 0;) {
      std::uint64_t sum = static_cast<std::uint8_t>(out[k]) + carry;
      out[k] = static_cast<char>(sum & 0xFF);
      carry = sum >> 8;
    }
    return out;
  }
  return std::nullopt;
}

// Writes the low len bytes of v as 2 * len uppercase hex digits, most significant first; higher
// bits are dropped, so hex2(0x105, 1) is "05".
std::string hex2(unsigned v, int len) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int k = (len - 1) * 8; k >= 0; k -= 8) {
    s.push_back(d[(v >> (k + 4)) & 15]);
    s.push_back(d[(v >> k) & 15]);
  }
  return s;
}

TEST(CMap, RangeIndexAgreesWithFileOrderScan) {
  // A fixed seed makes any failing round repeat exactly.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    std::string text = "beginbfrange\n";
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      const int len = 1 + static_cast<int>(rng() % 2);
      const unsigned span = len == 1 ? 256 : 1024;  // keep two-byte ranges overlapping often
      // With len 1, hi can reach 294, and hex2 keeps only the low byte, so some ranges wrap into
      // reversed ones beyond the deliberate swaps.
      unsigned lo = rng() % span, hi = lo + rng() % 40;
      if (rng() % 10 == 0) std::swap(lo, hi);  // an occasional reversed range
      text += "<" + hex2(lo, len) + "> <" + hex2(hi, len) + "> ";
      // About one range in three uses the array form with 1 to 8 strings, often fewer than the
      // codes it covers, to exercise codes past the array.
      if (rng() % 3 == 0) {
        text += "[";
        for (unsigned k = 0, m = 1 + rng() % 8; k < m; ++k)
          text += "<" + hex2(0x100 * i + k, 2) + ">";
        text += "]\n";
      } else {
        // Each plain range gets a destination tied to its position, so overlapping ranges mostly
        // map a code to different text and a wrong winner shows up.
        text += "<" + hex2(0x1000 * (i + 1), 2) + ">\n";
      }
    }
    text += "endbfrange\nbeginbfchar\n";
    // Up to 39 single codes, two-byte ones below 1100, so they often land inside ranges and
    // sometimes repeat each other.
    for (int i = 0, m = static_cast<int>(rng() % 40); i < m; ++i) {
      const int len = 1 + static_cast<int>(rng() % 2);
      text +=
          "<" + hex2(rng() % (len == 1 ? 256 : 1100), len) + "> <" + hex2(0xA000 + i, 2) + ">\n";
    }
    text += "endbfchar\n";
    qc::CMap cmap = parse(text);
    // Every one-byte code is compared, including those that fall under no range.
    for (unsigned code = 0; code < 256; ++code) {
      std::string c1 = bytes({static_cast<int>(code)});
      ASSERT_EQ(qc::lookup(cmap, c1), reference_lookup(cmap, c1)) << text << code;
    }
    // Two-byte codes below 1100 cover every range written above, since a two-byte start is below
    // 1024 and its end is at most 39 higher.
    for (unsigned code = 0; code < 1100; ++code) {
      std::string c2 = bytes({static_cast<int>(code >> 8), static_cast<int>(code & 0xFF)});
      ASSERT_EQ(qc::lookup(cmap, c2), reference_lookup(cmap, c2)) << text << code;
    }
    // Entries added after parsing are still honoured (lookups fall back to the plain structures).
    cmap.ranges.push_back({bytes({0xFE}), bytes({0xFE}), bytes({0, 0x7A}), {}});
    // emplace leaves an existing key untouched, so the reference and the index must agree either
    // way.
    cmap.char_map.emplace(bytes({0, 0xFD}), bytes({0, 0x79}));
    for (const auto& code : {bytes({0xFE}), bytes({0, 0xFD}), bytes({0, 0x41})})
      EXPECT_EQ(qc::lookup(cmap, code), reference_lookup(cmap, code));
  }
}

TEST(CMap, ArbitraryBytesParse) {
  // Fragments of CMap syntax and stray bytes in random order: every parse succeeds and every
  // lookup agrees with the plain scan.
  const std::vector<std::string> pieces = {"beginbfchar", "endbfchar", "beginbfrange",
                                           "endbfrange",  "<",         ">",
                                           "[",           "]",         "/",
                                           "/A",          "<00>",      "<0041>",
                                           "<FF>",        "<0000>",    "<FFFF>",
                                           "<D800>",      " ",         "\n",
                                           "\xFF",        "\xC3",      "%",
                                           "<>",          "<4",        "1>",
                                           "[<0042>",     "/f_i",      "<01020304050607>",
                                           "<0001>"};
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Each round joins up to 79 fragments, so unbalanced brackets, bare sections and cut tokens
    // all occur.
    for (int i = 0, n = static_cast<int>(rng() % 80); i < n; ++i)
      text += pieces[rng() % pieces.size()];
    qc::CMap cmap = parse(text);
    // The codes probed sit at the edges of the one- and two-byte spaces, where the fragments'
    // tokens begin and end ranges.
    for (const auto& code :
         {bytes({0}), bytes({1}), bytes({0xFF}), bytes({0, 0}), bytes({0, 1}), bytes({0xFF, 0xFF})})
      ASSERT_EQ(qc::lookup(cmap, code), reference_lookup(cmap, code)) << text;
  }
}

TEST(CMap, HugeInputsStayBounded) {
  // A section of 400000 entries parses; a range over every two-byte code is one segment.
  std::string text = "beginbfchar\n";
  // i & 0xFFFF wraps the codes, so the 400000 entries repeat 65536 distinct keys, which is the
  // count checked below.
  for (int i = 0; i < 400000; ++i) text += "<" + hex2(i & 0xFFFF, 2) + "> <0041>\n";
  text += "endbfchar beginbfrange <0000> <FFFF> <0000> endbfrange";
  qc::CMap cmap = parse(text);
  EXPECT_EQ(cmap.char_map.size(), 65536u);
  EXPECT_EQ(cmap.index.size(), 1u);
  // A run of '<' without any '>' and a giant token do not blow up.
  EXPECT_TRUE(parse("beginbfchar " + std::string(200000, '<')).char_map.empty());
  // 100000 hex digits make a 50000-byte destination, each byte 0xAA.
  qc::CMap big = parse("beginbfchar <01> <" + std::string(100000, 'A') + "> endbfchar");
  EXPECT_EQ(big.char_map.begin()->second.size(), 50000u);
}

}  // namespace
