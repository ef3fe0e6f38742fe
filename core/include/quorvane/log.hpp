#pragma once
// Structured logging: levels, targets named after modules ("quorvane_core::document"), filter
// directives ("target=level,..."), and RAII spans whose name and fields prefix each event line.
// Nothing is printed until a subscriber is installed.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane_core::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One field of a span or an event: a name and its value already formatted as text.
struct Field {
  std::string_view name;
  std::string value;
};

// A parsed filter: comma-separated directives "target=level" and at most one bare level, the
// default for targets no directive names (off when absent). Levels are the words off, error,
// warn, info, debug, trace (any case) or the numbers 0 (off) to 5 (trace). A directive names a
// module and everything below it: "quorvane_core" covers "quorvane_core::document"; the longest
// matching target wins. Empty directives are ignored.
class Filter {
 public:
  // The error is a readable description of the first bad directive.
  static std::expected<Filter, std::string> parse(std::string_view text);
  Level level_for(std::string_view target) const;
  // The most verbose level any target may log at.
  Level max_level() const;

 private:
  Level default_ = Level::Off;
  std::vector<std::pair<std::string, Level>> directives_;  // longest target first
};

// Where event lines go instead of standard output: called with the event's level and its line
// (level, spans, target, message, fields; no time stamp), from whichever thread logs.
using Writer = void (*)(Level level, std::string_view line);

// Parses `filter` and installs the process-wide subscriber that writes one line per event to
// standard output, or to `writer` when one is given. A later successful call replaces the filter
// (and the writer, when it gives one), so the level can be changed at any time. The error is the
// parser's message; nothing changes then.
std::expected<void, std::string> init(std::string_view filter, Writer writer = nullptr);
// True once a subscriber is installed.
bool installed();
// True when an event at `level` for `target` would be written. One relaxed atomic load when
// logging is off.
bool enabled(std::string_view target, Level level);
// Writes one event line when enabled: time, level, the open spans of this thread, target, message
// and fields.
void event(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields = {});

// An open span on this thread from construction to destruction; while open, its name and fields
// prefix every event line of the thread. A span whose target and level are disabled does nothing.
class Span {
 public:
  Span(std::string_view target, Level level, std::string_view name,
       std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool active_ = false;
};

}  // namespace quorvane_core::log
