// Fuzz target: a whole document opened from the input bytes and extracted on one thread (text,
// images, links, outline), as `extract` does for a file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/links.hpp"
#include "quorvane/outline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qc = quorvane_core;
  auto map = qc::MappedFile::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  auto document = qc::Document::from_mmap(std::move(map));
  if (!document) return 0;
  qc::ExtractOptions options;
  options.page_parallel = false;
  options.include_images = true;
  options.include_rotated = true;
  (void)qc::extract_doc(**document, options);
  (void)qc::extract_links(**document);
  (void)qc::extract_toc(**document);
  return 0;
}
