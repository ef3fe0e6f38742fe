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
// Brotli-compressed bytes (quality 5).
std::string brotli(std::string_view data);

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

  // The whole file with a cross-reference stream (W [1 4 2], Flate-compressed) instead of a
  // table. Objects listed in `in_object_stream` (which must not be streams) are stored in one
  // object stream, compressed, and listed as compressed entries.
  std::string finish_xref_stream(std::uint32_t root, std::string_view trailer_extra = "",
                                 const std::vector<std::uint32_t>& in_object_stream = {}) const;
  // The filter of the object stream finish_xref_stream writes: "FlateDecode" (the default), or
  // any other name, which then labels Brotli data (a filter a reader may not know).
  void set_object_stream_filter(std::string name) { objstm_filter_ = std::move(name); }

  // Appends this writer's objects to `base` as an incremental update: the objects, then a classic
  // xref section whose trailer has "Prev" pointing at the last "startxref" offset of `base`.
  // Numbers in `freed` are listed as free entries in the update.
  std::string append_update(std::string_view base, std::uint32_t root,
                            std::string_view trailer_extra = "",
                            const std::vector<std::uint32_t>& freed = {}) const;

  const std::map<std::uint32_t, std::string>& objects() const { return objects_; }

 private:
  std::string header_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::string> objects_;
  std::string objstm_filter_ = "FlateDecode";
};

// Writes bytes to a fresh file in the temporary directory and returns its path.
std::string write_temp_file(std::string_view bytes, std::string_view suffix = ".pdf");

}  // namespace qv_test
