#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "quorvane/parser/object.hpp"

namespace qv_test {

namespace qc = quorvane_core;

std::unique_ptr<qc::Document> open_bytes(std::string bytes) {
  auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(std::move(bytes)));
  if (!doc) {
    ADD_FAILURE() << doc.error().display();
    return nullptr;
  }
  return std::move(*doc);
}

qc::PdfObject parse_text(std::string_view text) {
  qc::Cursor cursor(text);
  auto object = qc::parse_object(cursor);
  EXPECT_TRUE(object.has_value()) << text;
  return object ? std::move(*object) : qc::PdfObject();
}

std::string expand_refs(std::string text, const std::map<std::string, std::uint32_t>& nums) {
  for (const auto& [name, num] : nums) {
    const std::string key = "{" + name + "}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), std::to_string(num) + " 0 R");
  }
  return text;
}

std::string test_name(std::string label) {
  for (char& ch : label)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return label;
}

}  // namespace qv_test
