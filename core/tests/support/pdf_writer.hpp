#pragma once
// A tiny PDF writer for test fixtures: numbered objects, streams (optionally Flate-compressed) and a
// classic cross-reference table with correct offsets.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv_test {

std::string flate(std::string_view data);

class PdfWriter {
 public:
  explicit PdfWriter(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : header_(std::move(header)) {}

  // Reserves the next object number without writing it yet.
  std::uint32_t reserve() { return next_++; }
  // Adds an object whose body is written between "N 0 obj" and "endobj".
  std::uint32_t add(std::string body) {
    std::uint32_t n = reserve();
    set(n, std::move(body));
    return n;
  }
  void set(std::uint32_t num, std::string body) { objects_[num] = std::move(body); }
  // Adds a stream; `dict_entries` go inside << >> next to /Length (and /Filter when compressed).
  std::uint32_t add_stream(std::string_view dict_entries, std::string_view data,
                           bool compress = false);
  std::string stream_body(std::string_view dict_entries, std::string_view data,
                          bool compress = false) const;

  // The whole file with a classic xref table; `trailer_extra` is added inside the trailer dict.
  std::string finish(std::uint32_t root, std::string_view trailer_extra = "") const;

  // A one-page-per-entry document: catalog, pages, and one page per content stream, each page with
  // a Helvetica font resource /F1 and a MediaBox of 612 x 792. Returns the finished file.
  static std::string simple_document(const std::vector<std::string>& page_contents);

  const std::map<std::uint32_t, std::string>& objects() const { return objects_; }

 private:
  std::string header_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::string> objects_;
};

// Writes bytes to a fresh file in the temporary directory and returns its path.
std::string write_temp_file(std::string_view bytes, std::string_view suffix = ".pdf");

}  // namespace qv_test
