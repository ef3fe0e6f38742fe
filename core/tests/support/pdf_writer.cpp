#include "support/pdf_writer.hpp"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace qv_test {

std::string flate(std::string_view data) {
  uLongf cap = compressBound(data.size());
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), 6) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(cap);
  return out;
}

std::string PdfWriter::stream_body(std::string_view dict_entries, std::string_view data,
                                   bool compress) const {
  std::string payload = compress ? flate(data) : std::string(data);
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
  std::uint32_t size = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
  std::map<std::uint32_t, std::size_t> offsets;
  for (const auto& [num, body] : objects_) {
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::size_t xref_at = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  char line[32];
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
  out += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

std::string PdfWriter::simple_document(const std::vector<std::string>& page_contents) {
  PdfWriter w;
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

std::string write_temp_file(std::string_view bytes, std::string_view suffix) {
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
