// The logging facility: filter parsing and matching, the process-wide subscriber (spdlog writing
// to standard output), per-thread span stacks, and event lines.

#include "quorvane/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace quorvane_core::log {

namespace {

// Spliced into both level errors in Filter::parse so the accepted spellings are listed in one
// place.
constexpr std::string_view kLevelChoices =
    "expected off, error, warn, info, debug, trace or a number from 0 to 5";

// Strips only space, tab, CR and LF from both ends and returns a view into the same buffer, so the
// result lives only as long as the input text; " warn\t" becomes "warn".
std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only case-insensitive comparison. std::ranges::equal also requires equal lengths, and
// bytes outside A–Z are compared as they are, so "WARN" equals "warn" but "warnx" does not.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

// Words match in any ASCII case. A single digit is cast straight to Level's underlying value, so
// "3" gives static_cast<Level>(3), while "10", "-1" and "" fail because the length must be exactly
// one.
std::optional<Level> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> kWords[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [word, level] : kWords)
    if (iequals(s, word)) return level;
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<Level>(s[0] - '0');
  return std::nullopt;
}

// A target is non-empty and uses only ASCII letters, digits, '_', ':', '-' and '.', so embedded
// spaces or '=' are rejected.
bool valid_target(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// "target" names itself and every module below it ("target::...").
bool target_matches(std::string_view directive, std::string_view target) {
  // Directive "pdf" matches "pdf" and "pdf::lexer" but not "pdfx", and not "pdf:x", whose
  // remainder ":x" lacks the "::" separator.
  return target.starts_with(directive) &&
         (target.size() == directive.size() || target.substr(directive.size()).starts_with("::"));
}

// Every label is five characters wide so the message columns line up; Off and any unlisted value
// print as "  OFF".
std::string_view level_label(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    default:
      return "  OFF";
  }
}

// Trace and every unlisted value, Off included, map to spdlog trace; Off never gets here because
// enabled rejects it first.
spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    default:
      return spdlog::level::trace;
  }
}

// Writes name=value pairs joined by `sep`, with no quoting or escaping; fields {page=3, kind=text}
// with ' ' give "page=3 kind=text", and an empty list adds nothing.
void append_fields(std::string& out, std::initializer_list<Field> fields, char sep) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += sep;
    first = false;
    out += f.name;
    out += '=';
    out += f.value;
  }
}

// The installed subscriber; set once, never removed (and never destroyed, so that logging from
// other static destructors stays safe). A later init replaces its filter and writer under `mu`.
struct Subscriber {
  // Guards `filter`: enabled reads it under a shared lock, init replaces it under an exclusive
  // one.
  mutable std::shared_mutex mu;
  Filter filter;
  // When set, event hands each finished line to this function instead of the spdlog logger.
  std::atomic<Writer> writer{nullptr};
  std::shared_ptr<spdlog::logger> logger;
};
// The highest level any directive allows, checked by enabled with one relaxed load before any lock
// is taken. Until init runs, the null g_subscriber makes enabled return false regardless.
std::atomic<std::uint8_t> g_max_level{0};
// Published with release only after the filter is in place, so a reader that sees it non-null also
// sees a filled subscriber.
std::atomic<const Subscriber*> g_subscriber{nullptr};
// Serializes init so two first calls cannot both allocate a subscriber.
std::mutex g_install_mu;

// Formatted "name{field=value ...}" of the spans open on this thread, outermost first.
thread_local std::vector<std::string> t_spans;

}  // namespace

// Directives are comma-separated: a bare level sets the default, and target=level adds a rule.
// Empty pieces are skipped, so "" or ",," give the default filter. The first bad directive returns
// an error and the partly built filter is discarded.
std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  // The `<=` also handles the piece after the last comma: for "warn", find gives npos, comma
  // becomes 4, "warn" is parsed, and start becomes 5, which ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view directive = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    const auto bad = [&](std::string_view why) {
      return std::unexpected("invalid filter directive \"" + std::string(directive) +
                             "\": " + std::string(why));
    };
    // Only the first '=' splits, so in "a=b=c" the level text is "b=c", which then fails as an
    // unknown level.
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(directive);
      if (!level) return bad("not a level (" + std::string(kLevelChoices) + ") nor target=level");
      // A later bare level overrides an earlier one: "info,debug" leaves the default at debug.
      filter.default_ = *level;
      continue;
    }
    const std::string_view target = trim(directive.substr(0, eq));
    const std::string_view level_text = trim(directive.substr(eq + 1));
    if (target.empty()) return bad("missing target before '='");
    if (!valid_target(target))
      return bad("target \"" + std::string(target) +
                 "\" may hold only letters, digits, '_', '-', '.' and ':'");
    auto level = parse_level(level_text);
    if (!level)
      return bad("unknown level \"" + std::string(level_text) + "\" (" +
                 std::string(kLevelChoices) + ")");
    // A later directive for the same target replaces the earlier one.
    auto same =
        std::ranges::find_if(filter.directives_, [&](const auto& d) { return d.first == target; });
    if (same != filter.directives_.end())
      same->second = *level;
    else
      filter.directives_.emplace_back(std::string(target), *level);
  }
  // Longest target first, so level_for's first match is the most specific one. With
  // "pdf=warn,pdf::lexer=trace", the target "pdf::lexer::tok" hits "pdf::lexer". Targets of equal
  // length keep their input order.
  std::ranges::stable_sort(filter.directives_, [](const auto& a, const auto& b) {
    return a.first.size() > b.first.size();
  });
  return filter;
}

// Scans the rules in that length order and returns the first match, or default_ when no rule names
// the target or one of its parents.
Level Filter::level_for(std::string_view target) const {
  for (const auto& [t, level] : directives_)
    if (target_matches(t, target)) return level;
  return default_;
}

// Takes the largest Level value over the default and all rules; enabled uses this as its fast
// gate.
Level Filter::max_level() const {
  Level max = default_;
  for (const auto& d : directives_) max = std::max(max, d.second);
  return max;
}

// The filter is parsed before taking the lock, so a bad filter returns an error and leaves an
// installed subscriber untouched. Only the first successful call builds the logger; later calls
// reuse it and swap only the filter and writer.
std::expected<void, std::string> init(std::string_view filter_text, Writer writer) {
  auto filter = Filter::parse(filter_text);
  if (!filter) return std::unexpected(std::move(filter.error()));
  std::lock_guard lock(g_install_mu);
  // The object was allocated non-const by this function, so writing through the cast pointer is
  // allowed.
  Subscriber* subscriber = const_cast<Subscriber*>(g_subscriber.load(std::memory_order_acquire));
  if (!subscriber) {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("quorvane", std::move(sink));
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
    // spdlog passes and flushes every line, because all filtering is done by Filter before a line
    // is built.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    subscriber = new Subscriber();
    subscriber->logger = std::move(logger);
  }
  {
    std::unique_lock filter_lock(subscriber->mu);
    subscriber->filter = std::move(*filter);
    // Updated under the same exclusive lock as the filter, so the fast gate and the per-target
    // rules change together.
    g_max_level.store(static_cast<std::uint8_t>(subscriber->filter.max_level()),
                      std::memory_order_release);
  }
  // A null writer keeps any earlier one, so init never clears a writer once it is set.
  if (writer) subscriber->writer.store(writer, std::memory_order_release);
  g_subscriber.store(subscriber, std::memory_order_release);
  return {};
}

bool installed() { return g_subscriber.load(std::memory_order_acquire) != nullptr; }

// Runs in two stages: the atomic maximum rejects most calls without locking, then the per-target
// level is read under a shared lock. A larger Level counts as more verbose here, as in max_level.
bool enabled(std::string_view target, Level level) {
  if (level == Level::Off ||
      static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed))
    return false;
  const Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (!s) return false;
  std::shared_lock lock(s->mu);
  return level <= s->filter.level_for(target);
}

void event(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields) {
  // The line reads "LEVEL spans: target: message fields". With one span "page{n=2}", Info, target
  // "pdf", message "done" and field k=v, it becomes " INFO page{n=2}: pdf: done k=v".
  if (!enabled(target, level)) return;
  std::string line(level_label(level));
  line += ' ';
  for (std::size_t i = 0; i < t_spans.size(); ++i) {
    if (i) line += ':';
    line += t_spans[i];
  }
  if (!t_spans.empty()) line += ": ";
  line += target;
  line += ": ";
  line += message;
  if (fields.size()) {
    line += ' ';
    append_fields(line, fields, ' ');
  }
  // Not null here, because enabled returned true and a subscriber is never removed once stored.
  const Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (Writer writer = s->writer.load(std::memory_order_acquire)) {
    writer(level, line);
    return;
  }
  s->logger->log(spdlog_level(level), spdlog::string_view_t(line.data(), line.size()));
}

// Pushes onto this thread's stack only when enabled; active_ records that this object pushed, so
// the destructor pops only its own entry.
Span::Span(std::string_view target, Level level, std::string_view name,
           std::initializer_list<Field> fields) {
  if (!enabled(target, level)) return;
  std::string text(name);
  if (fields.size()) {
    text += '{';
    append_fields(text, fields, ' ');
    text += '}';
  }
  t_spans.push_back(std::move(text));
  active_ = true;
}

// Pops the last entry, which holds only while spans on a thread are destroyed in reverse order of
// creation.
Span::~Span() {
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

}  // namespace quorvane_core::log
