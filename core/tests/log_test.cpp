// The logging facility: filter parsing and matching, and the process-wide subscriber with spans.

#include "quorvane/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "quorvane/document.hpp"
#include "support/pdf_writer.hpp"

namespace ql = quorvane_core::log;
using ql::Level;

namespace {

// Each case gives a filter, the level expected for some targets, and the expected max_level, the
// highest level any directive enables (Off when there is none). The cases show the matching rules.
// A directive for "quorvane_core" covers "quorvane_core::document" but not "quorvane_corex", so
// only whole "::" segments match. The most specific directive wins, so "quorvane_core::font=off"
// silences font and its children under a broader trace. A bare level is the default for other
// targets. Empty directives are skipped. Levels may be names in any case or numbers 0 to 5, where
// 0 is Off, 3 Info and 5 Trace.
TEST(LogFilter, ParsesAndMatches) {
  struct Case {
    std::string filter;
    std::vector<std::pair<std::string, Level>> expect;  // target -> effective level
    Level max;
  };
  const Case cases[] = {
      {"", {{"quorvane_core", Level::Off}}, Level::Off},
      {"info", {{"anything", Level::Info}}, Level::Info},
      {"quorvane_core=debug",
       {{"quorvane_core", Level::Debug},
        {"quorvane_core::document", Level::Debug},
        {"quorvane_corex", Level::Off},
        {"other", Level::Off}},
       Level::Debug},
      {"warn, quorvane_core=trace ,quorvane_core::font=off",
       {{"quorvane_core::document", Level::Trace},
        {"quorvane_core::font", Level::Off},
        {"quorvane_core::font::cmap", Level::Off},
        {"x", Level::Warn}},
       Level::Trace},
      {"quorvane_core=3,,", {{"quorvane_core::extract", Level::Info}}, Level::Info},
      {"quorvane_core=0", {{"quorvane_core", Level::Off}}, Level::Off},
      {"quorvane_core=OFF", {{"quorvane_core", Level::Off}}, Level::Off},
      {"quorvane_core=Error", {{"quorvane_core", Level::Error}}, Level::Error},
      {"5", {{"a", Level::Trace}}, Level::Trace},
      {"a=info,a=error", {{"a", Level::Error}}, Level::Error},  // the later one replaces
  };
  for (const auto& c : cases) {
    auto f = ql::Filter::parse(c.filter);
    // A filter that fails to parse ends the test here, because the checks below dereference the
    // result.
    ASSERT_TRUE(f.has_value()) << c.filter << ": " << f.error();
    for (const auto& [target, level] : c.expect)
      EXPECT_EQ(f->level_for(target), level) << c.filter << " / " << target;
    EXPECT_EQ(f->max_level(), c.max) << c.filter;
  }
}

// Each pair is a bad filter and a fragment that the error text must contain, so long messages need
// only match in part. The last case shows that the message quotes the failing directive alone, not
// the whole filter string.
TEST(LogFilter, ReadableErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"quorvane_core=loud",
       "invalid filter directive \"quorvane_core=loud\": unknown level \"loud\" (expected off, "
       "error, warn, info, debug, trace or a number from 0 to 5)"},
      {"quorvane_core=", "invalid filter directive \"quorvane_core=\": unknown level \"\""},
      {"quorvane_core=6", "unknown level \"6\""},
      {"=info", "missing target before '='"},
      {"verbose", "invalid filter directive \"verbose\": not a level"},
      {"a b=info", "target \"a b\" may hold only"},
      {"quorvane_core[span]=info", "may hold only"},
      {"info,quorvane_core=debug,x=y", "invalid filter directive \"x=y\""},
  };
  for (const auto& [filter, fragment] : cases) {
    auto f = ql::Filter::parse(filter);
    ASSERT_FALSE(f.has_value()) << filter;
    EXPECT_NE(f.error().find(fragment), std::string::npos) << filter << " -> " << f.error();
  }
}

// The subscriber is process-wide and installed once, so this one test walks through its
// whole life in order.
TEST(LogSubscriber, InstallOnceAndWriteLines) {
  // Nothing is enabled or printed before a subscriber exists.
  EXPECT_FALSE(ql::installed());
  // Before any init, enabled is false even at Error, and event writes nothing to stdout.
  EXPECT_FALSE(ql::enabled("quorvane_core::document", Level::Error));
  testing::internal::CaptureStdout();
  ql::event("quorvane_core::document", Level::Error, "before init");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A bad filter installs nothing.
  EXPECT_FALSE(ql::init("quorvane_core=noisy").has_value());
  EXPECT_FALSE(ql::installed());

  ASSERT_TRUE(ql::init("quorvane_core=debug").has_value());
  EXPECT_TRUE(ql::installed());
  EXPECT_TRUE(ql::enabled("quorvane_core::document", Level::Debug));
  EXPECT_FALSE(ql::enabled("quorvane_core::document", Level::Trace));
  EXPECT_FALSE(ql::enabled("other", Level::Error));

  // A later call replaces the filter; a bad one changes nothing.
  EXPECT_TRUE(ql::init("trace").has_value());
  EXPECT_TRUE(ql::enabled("other", Level::Error));
  EXPECT_FALSE(ql::init("x=y").has_value());
  EXPECT_TRUE(ql::enabled("other", Level::Error));
  // Back to quorvane_core=debug, so the spans below see Debug on and Trace off.
  ASSERT_TRUE(ql::init("quorvane_core=debug").has_value());
  EXPECT_FALSE(ql::enabled("other", Level::Error));

  // Spans stay open until the closing brace. An event's prefix lists the enabled spans outermost
  // first, separated by ':', with each span's fields in braces. The event's own fields follow its
  // message as key=value.
  testing::internal::CaptureStdout();
  {
    ql::Span outer("quorvane_core::extract", Level::Debug, "extract_doc", {{"pages", "3"}});
    ql::Span hidden("quorvane_core::extract", Level::Trace, "hidden");  // disabled: no prefix
    ql::Span inner("quorvane_core::extract", Level::Info, "page", {{"n", "1"}, {"k", "x"}});
    ql::event("quorvane_core::extract", Level::Info, "starting extract",
              {{"version", "1.7"}, {"encrypted", "false"}});
    // Trace lies above the installed level, so this event prints no line. The "elsewhere" event
    // below prints none either, because no directive names its target and there is no default.
    ql::event("quorvane_core::extract", Level::Trace, "too verbose");
  }
  ql::event("quorvane_core::font", Level::Warn, "after spans");
  ql::event("elsewhere", Level::Error, "other target");
  // Flushed before the capture is read, so buffered stdio output reaches the redirected stream.
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();

  // Splits on '\n'. A final newline adds no empty line, because the loop stops once start passes
  // the end.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << out;
  // "<time>Z  INFO spans: target: message fields"
  const std::size_t z = lines[0].find("Z ");
  ASSERT_NE(z, std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(z + 2),
            " INFO extract_doc{pages=3}:page{n=1 k=x}: quorvane_core::extract: starting extract "
            "version=1.7 encrypted=false");
  EXPECT_EQ(lines[1].substr(lines[1].find("Z ") + 2), " WARN quorvane_core::font: after spans");

  // Opening a document runs inside the debug span "from_mmap", which is closed again before
  // from_mmap returns: later events carry no prefix.
  const std::string file = qv_test::PdfWriter::simple_document({"BT ET"});
  testing::internal::CaptureStdout();
  auto doc = quorvane_core::Document::from_mmap(quorvane_core::MappedFile::from_bytes(file));
  ql::event("quorvane_core::document", Level::Debug, "after open");
  std::fflush(stdout);
  const std::string open_out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(doc.has_value());
  EXPECT_NE(open_out.find("DEBUG quorvane_core::document: after open"), std::string::npos)
      << open_out;
  // The span name must not appear anywhere in the captured output, not even on the event that
  // follows the open.
  EXPECT_EQ(open_out.find("from_mmap"), std::string::npos) << open_out;

  // With a writer, lines go there instead, without a time stamp; the level can still change.
  static std::vector<std::pair<Level, std::string>> written;
  ASSERT_TRUE(ql::init("quorvane_core=info", [](Level level, std::string_view line) {
                written.emplace_back(level, std::string(line));
              }).has_value());
  testing::internal::CaptureStdout();
  ql::event("quorvane_core::font", Level::Warn, "to the writer", {{"n", "1"}});
  ql::event("quorvane_core::font", Level::Debug, "filtered out");
  // An init without a writer changes only the filter here: the event that follows still goes to
  // the writer and stdout stays empty.
  ASSERT_TRUE(ql::init("quorvane_core=debug").has_value());
  ql::event("quorvane_core::font", Level::Debug, "now shown");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, Level::Warn);
  // Writer lines have no time stamp and start with the padded level, and the level is also passed
  // as its own argument.
  EXPECT_EQ(written[0].second, " WARN quorvane_core::font: to the writer n=1");
  EXPECT_EQ(written[1].second, "DEBUG quorvane_core::font: now shown");
}

}  // namespace
