#pragma once
// Reading an object-number argument of a qv command.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

inline std::optional<std::uint32_t> parse_object_number(const std::string& text) {
  std::uint32_t num = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), num);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return num;
}

}  // namespace qv
