#pragma once
// The document outline (table of contents).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

class Document;

enum class TocKind : std::uint8_t { Uri = 0, GoTo = 1, Named = 2, Launch = 3, GoToR = 4, NoAction = 5 };

struct TocItem {
  std::uint8_t level = 1;
  std::string title;
  std::optional<std::uint32_t> page;
  TocKind kind = TocKind::NoAction;
  std::optional<std::string> uri;
  std::optional<std::pair<double, double>> to_point;
  std::optional<std::string> name;
};

Result<std::vector<TocItem>> extract_toc(const Document& document);

}  // namespace quorvane_core
