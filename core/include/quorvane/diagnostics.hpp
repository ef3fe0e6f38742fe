#pragma once
// The per-document record of what was repaired, skipped or cut short: a capped, thread-safe list
// of warnings that page workers add to while they run, and the "repaired" flag of a document
// whose cross-reference data had to be rebuilt.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

struct Warning {
  ErrorKind kind = ErrorKind::Syntax;
  std::string message;
  std::optional<std::uint32_t> object;  // the object it concerns, when known
  std::optional<std::uint32_t> page;    // the 0-based page being extracted when it was recorded
};

class Diagnostics {
 public:
  explicit Diagnostics(std::size_t max_kept = kDefaultLimits.warnings) : max_kept_(max_kept) {}

  // Records a warning; past the cap it is only counted. The page is that of the PageScope active
  // on the calling thread, if any.
  void warn(ErrorKind kind, std::string message, std::optional<std::uint32_t> object = {});
  void warn(const ParseError& error, std::string_view context = {});
  // Records a repair (a warning of kind syntax) and marks the document repaired.
  void repaired(std::string message);

  bool was_repaired() const;
  std::vector<Warning> warnings() const;
  // Warnings not kept because the cap was reached.
  std::size_t dropped() const;

  // While alive, warnings recorded on this thread belong to page `index`.
  class PageScope {
   public:
    explicit PageScope(std::uint32_t index);
    ~PageScope();
    PageScope(const PageScope&) = delete;
    PageScope& operator=(const PageScope&) = delete;

   private:
    std::optional<std::uint32_t> saved_;
  };

 private:
  std::size_t max_kept_;
  mutable std::mutex mu_;
  std::vector<Warning> warnings_;
  std::size_t dropped_ = 0;
  bool repaired_ = false;
};

// "page 3 failed (object 12): flate decompression failed" style text: the error's display text, prefixed with
// `context` and the object number when they are known.
std::string describe_error(const ParseError& error, std::string_view context = {});

}  // namespace quorvane_core
