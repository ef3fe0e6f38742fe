#pragma once
// Link annotations of pages.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

class Document;

struct PageLink {
  std::uint8_t kind = 0;  // 0 uri, 1 goto, 2 named, 3 launch, 4 gotor
  Rect rect{};
  std::uint32_t page = 0;
  std::string uri;
  std::optional<std::uint32_t> to;
  std::optional<std::pair<double, double>> to_point;
  std::string name;
  std::string file;
  std::optional<std::uint32_t> remote_page;
};

Result<std::vector<PageLink>> extract_links(const Document& document);
Result<std::vector<PageLink>> extract_page_links(const Document& document,
                                                 const PdfObject& page_object,
                                                 std::uint32_t page_index);

}  // namespace quorvane_core
