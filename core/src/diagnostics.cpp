// The per-document warning list.

#include "quorvane/diagnostics.hpp"

namespace quorvane_core {

namespace {
// Kept per thread, so work on different threads tags warnings with its own page.
thread_local std::optional<std::uint32_t> current_page;
}  // namespace

// Saves the outer value and restores it in the destructor, so nested scopes hand the page back
// correctly.
Diagnostics::PageScope::PageScope(std::uint32_t index) : saved_(current_page) {
  current_page = index;
}

Diagnostics::PageScope::~PageScope() { current_page = saved_; }

void Diagnostics::warn(ErrorKind kind, std::string message, std::optional<std::uint32_t> object) {
  std::lock_guard lock(mu_);
  // Past `max_kept_`, warnings are only counted in `dropped_`.
  if (warnings_.size() >= max_kept_) {
    ++dropped_;
    return;
  }
  warnings_.push_back({kind, std::move(message), object, current_page});
}

void Diagnostics::warn(const ParseError& error, std::string_view context) {
  warn(error.error_kind(), describe_error(error, context), error.object());
}

void Diagnostics::repaired(std::string message) {
  {
    std::lock_guard lock(mu_);
    repaired_ = true;
  }
  warn(ErrorKind::Syntax, std::move(message));
}

bool Diagnostics::was_repaired() const {
  std::lock_guard lock(mu_);
  return repaired_;
}

std::vector<Warning> Diagnostics::warnings() const {
  std::lock_guard lock(mu_);
  return warnings_;
}

std::size_t Diagnostics::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

// Context "xref" with object 12 gives "xref (object 12): " followed by the error's display text.
// With no context and no object, only the display text remains.
std::string describe_error(const ParseError& error, std::string_view context) {
  std::string out(context);
  if (auto num = error.object()) {
    if (!out.empty()) out += ' ';
    out += "(object " + std::to_string(*num) + ")";
  }
  if (!out.empty()) out += ": ";
  out += error.display();
  return out;
}

}  // namespace quorvane_core
