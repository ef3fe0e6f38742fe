/*
 * Turns in-memory bytes and PDF text into parser objects, substitutes reference placeholders,
 * makes labels usable as test names and decodes PNG files with libspng. open_bytes and parse_text
 * report a failure through gtest as a non-fatal failure and still return, giving nullptr or a
 * default PdfObject, so callers must check the result before using it.
 */
#include "support/fixtures.hpp"

#include <spng.h>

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
    // Each pass searches from the start of the text again. A replacement such as "4 0 R" contains
    // no brace, so it can never form a new key and the loop ends. For example, "{page}" with page
    // = 4 becomes "4 0 R".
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

DecodedPng decode_png(const std::string& file) {
  DecodedPng out;
  // The context is freed by spng_ctx_free on every return path.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  // Each libspng step runs only while err is still 0, so the code of the first failing call is the
  // one turned into the error text.
  int err = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  if (!err) err = spng_get_ihdr(ctx.get(), &ihdr);
  if (!err) err = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
  if (!err) {
    out.pixels.resize(size);
    err = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0);
  }
  // On failure, width, height, bit_depth and color_type stay 0, although pixels may already have
  // been resized.
  if (err) {
    out.error = spng_strerror(err);
    return out;
  }
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.bit_depth = ihdr.bit_depth;
  out.color_type = ihdr.color_type;
  return out;
}

}  // namespace qv_test
