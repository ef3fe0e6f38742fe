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

namespace quorvane_core::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One field of a span or an event: a name and its value already formatted as text.
struct Field {
  std::string_view name;
  std::string value;
};

// Parses a filter such as "info", "quorvane_core::document=debug,warn" or "4"; on success installs
// the process-wide subscriber (at most once; later calls only replace the filter). The error is a
// readable description of the first bad directive.
std::expected<void, std::string> init(std::string_view filter);
// True when an event at `level` for `target` would be written.
bool enabled(std::string_view target, Level level);
void event(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields = {});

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
