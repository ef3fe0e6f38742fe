/*
 * Builds PDF files as strings for tests. A PdfWriter holds numbered object bodies, and one of
 * three routines serializes them: finish (classic xref table), finish_xref_stream (cross-reference
 * stream, optionally with an object stream) or append_update (an incremental section after
 * existing bytes). Each routine records an object's byte offset just before appending it, so the
 * offsets match the output. stream_body computes /Length from the payload after optional Flate
 * compression. flate and brotli wrap one-shot zlib and Brotli encoders and throw on failure, and
 * write_temp_file stores bytes under a unique temporary name.
 */
#include "support/pdf_writer.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace qv_test {

std::string flate(std::string_view data) {
  // compressBound gives the worst-case size; compress2 overwrites cap with the bytes actually
  // written, so the string is trimmed to that afterwards. The compression level is 6.
  uLongf cap = compressBound(data.size());
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), 6) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(cap);
  return out;
}

std::string brotli(std::string_view data) {
  // size starts as the worst-case bound, and BrotliEncoderCompress replaces it with the real
  // output length.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("BrotliEncoderCompress failed");
  out.resize(size);
  return out;
}

std::string PdfWriter::stream_body(std::string_view dict_entries, std::string_view data,
                                   bool compress) const {
  std::string payload = compress ? flate(data) : std::string(data);
  // /Length counts the payload after compression, not the raw data, so a reader can find
  // endstream.
  std::string body = "<< /Length " + std::to_string(payload.size());
  if (compress) body += " /Filter /FlateDecode";
  if (!dict_entries.empty()) {
    body += ' ';
    body += dict_entries;
  }
  body += " >>\nstream\n";
  body += payload;
  body += "\nendstream";
  return body;
}

std::uint32_t PdfWriter::add_stream(std::string_view dict_entries, std::string_view data,
                                    bool compress) {
  return add(stream_body(dict_entries, data, compress));
}

std::string PdfWriter::finish(std::uint32_t root, std::string_view trailer_extra) const {
  std::string out = header_;
  // Size is one past the highest object number. Numbers below it that were reserved but never set
  // get free entries; with no objects, only entry 0 is listed.
  std::uint32_t size = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
  std::map<std::uint32_t, std::size_t> offsets;
  for (const auto& [num, body] : objects_) {
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::size_t xref_at = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  char line[32];
  // Every number from 0 to size - 1 gets one line: present objects as in-use with their offset,
  // absent ones as free. Object 0 heads the free list with generation 65535. The "\r\n" ending
  // keeps each entry exactly 20 bytes: 10 digits, space, 5 digits, space, type letter and a
  // two-byte end.
  for (std::uint32_t n = 0; n < size; ++n) {
    auto it = offsets.find(n);
    if (it == offsets.end())
      std::snprintf(line, sizeof line, "%010u %05u f\r\n", 0u, n == 0 ? 65535u : 0u);
    else
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", it->second);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) + " 0 R";
  if (!trailer_extra.empty()) {
    out += ' ';
    out += trailer_extra;
  }
  // startxref holds the offset of the "xref" keyword, which was captured before the table was
  // written.
  out += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

std::string PdfWriter::simple_document(const std::vector<std::string>& page_contents) {
  PdfWriter w;
  // The catalog and page tree are reserved first so their numbers can be referenced before their
  // bodies exist; set fills them once kids is known. With two contents: catalog 1, pages 2, font
  // 3, stream 4, page 5, stream 6, page 7, giving kids "5 0 R 7 0 R ".
  std::uint32_t catalog = w.reserve();
  std::uint32_t pages = w.reserve();
  std::uint32_t font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const auto& content : page_contents) {
    std::uint32_t stream = w.add_stream("", content, true);
    std::uint32_t page = w.add("<< /Type /Page /Parent " + std::to_string(pages) +
                               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                               std::to_string(font) + " 0 R >> >> /Contents " +
                               std::to_string(stream) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                   std::to_string(page_contents.size()) + " >>");
  return w.finish(catalog);
}

std::string PdfWriter::finish_xref_stream(
    std::uint32_t root, std::string_view trailer_extra,
    const std::vector<std::uint32_t>& in_object_stream) const {
  std::string out = header_;
  std::uint32_t max_num = objects_.empty() ? 0 : objects_.rbegin()->first;
  const bool with_objstm = !in_object_stream.empty();
  // The object stream and xref stream take the numbers after the highest object. With max 5 and an
  // object stream, the object stream is 6, the xref stream 7 and /Size 8; without one, the xref
  // stream is 6 and /Size 7.
  const std::uint32_t objstm_num = max_num + 1;
  const std::uint32_t xref_num = max_num + (with_objstm ? 2 : 1);
  const std::uint32_t size = xref_num + 1;
  // Row per object: type, field 2, field 3.
  std::map<std::uint32_t, std::pair<std::uint8_t, std::pair<std::uint32_t, std::uint16_t>>> rows;
  auto write_obj = [&](std::uint32_t num, const std::string& body) {
    rows[num] = {1, {static_cast<std::uint32_t>(out.size()), 0}};
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::map<std::uint32_t, bool> compressed;
  for (auto n : in_object_stream) compressed[n] = true;
  for (const auto& [num, body] : objects_)
    if (!compressed.count(num)) write_obj(num, body);
  if (with_objstm) {
    std::string header, bodies;
    std::uint16_t index = 0;
    for (auto n : in_object_stream) {
      // Each header pair is the object number and its offset measured from the first body. /First
      // is the header length, so those offsets count from where the bodies begin. objects_.at
      // throws if a listed number has no body.
      header += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
      bodies += objects_.at(n) + "\n";
      rows[n] = {2, {objstm_num, index++}};
    }
    const std::string entries = "/Type /ObjStm /N " + std::to_string(in_object_stream.size()) +
                                " /First " + std::to_string(header.size());
    if (objstm_filter_ == "FlateDecode") {
      write_obj(objstm_num, stream_body(entries, header + bodies, true));
    } else {
      const std::string payload = brotli(header + bodies);
      write_obj(objstm_num, "<< /Length " + std::to_string(payload.size()) + " /Filter /" +
                                objstm_filter_ + " " + entries + " >>\nstream\n" + payload +
                                "\nendstream");
    }
  }
  const std::size_t xref_at = out.size();
  // The xref stream lists itself as an in-use object at its own offset, which is also the
  // startxref value.
  rows[xref_num] = {1, {static_cast<std::uint32_t>(xref_at), 0}};
  std::string data;
  for (std::uint32_t n = 0; n < size; ++n) {
    auto it = rows.find(n);
    std::uint8_t type = it == rows.end() ? 0 : it->second.first;
    std::uint32_t f2 = it == rows.end() ? 0 : it->second.second.first;
    std::uint16_t f3 = it == rows.end() ? (n == 0 ? 65535 : 0) : it->second.second.second;
    // Each row is 7 bytes, matching /W [1 4 2]: type, field 2 as four big-endian bytes, then field
    // 3 as two. For example, an object at offset 300 gives 01 00 00 01 2C 00 00.
    data += static_cast<char>(type);
    for (int s = 24; s >= 0; s -= 8) data += static_cast<char>(f2 >> s);
    data += static_cast<char>(f3 >> 8);
    data += static_cast<char>(f3);
  }
  std::string dict = "/Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Root " +
                     std::to_string(root) + " 0 R";
  if (!trailer_extra.empty()) {
    dict += ' ';
    dict += trailer_extra;
  }
  out += std::to_string(xref_num) + " 0 obj\n" + stream_body(dict, data, true) + "\nendobj\n";
  out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

std::string PdfWriter::append_update(std::string_view base, std::uint32_t root,
                                     std::string_view trailer_extra,
                                     const std::vector<std::uint32_t>& freed) const {
  std::string out(base);
  // The number after the last "startxref" in base becomes /Prev; strtoull starts right after the
  // 9-letter keyword and skips the white space before the digits. Without a startxref, /Prev is 0.
  const std::size_t sx = base.rfind("startxref");
  const std::string prev = sx == std::string_view::npos
                               ? "0"
                               : std::to_string(std::strtoull(base.data() + sx + 9, nullptr, 10));
  std::map<std::uint32_t, std::string> lines;
  // /Size is one past the highest number added or freed in this update, at least 1; it is not
  // taken from base's trailer.
  std::uint32_t size = 1;
  char line[32];
  for (const auto& [num, body] : objects_) {
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", out.size());
    lines[num] = line;
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, num + 1);
  }
  for (auto num : freed) {
    // A freed entry has offset 0 and generation 1.
    std::snprintf(line, sizeof line, "%010u %05u f\r\n", 0u, 1u);
    lines[num] = line;
    size = std::max(size, num + 1);
  }
  const std::size_t xref_at = out.size();
  out += "xref\n";
  // Every entry gets its own one-line subsection "N 1", so the numbers need not be contiguous. A
  // number both added and freed keeps the free line, because freed entries overwrite the map
  // afterwards.
  for (const auto& [num, l] : lines) out += std::to_string(num) + " 1\n" + l;
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) +
         " 0 R /Prev " + prev;
  if (!trailer_extra.empty()) {
    out += ' ';
    out += trailer_extra;
  }
  out += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

std::string write_temp_file(std::string_view bytes, std::string_view suffix) {
  // The process id plus a shared atomic counter keep names distinct across threads and across test
  // processes running at the same time.
  static std::atomic<unsigned> counter{0};
  auto dir = std::filesystem::temp_directory_path();
  std::string name = "qv_test_" + std::to_string(::getpid()) + "_" +
                     std::to_string(counter.fetch_add(1)) + std::string(suffix);
  auto path = (dir / name).string();
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace qv_test
