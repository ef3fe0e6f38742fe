#pragma once
// Page rendering to PNG through PDFium, loaded at run time. Shares nothing with the parse.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane_core {

// Records the directory of a bundled PDFium the first time it is called; later calls do nothing.
void set_bundled_pdfium_dir(const std::string& dir);
// Records the folder of a PDFium shipped by an installed Python package (pypdfium2's
// pypdfium2_raw) the first time it is called; later calls do nothing. The search tries
// PDFIUM_PATH, then this folder, then the bundled folder, ./pdfium-bin and the system path.
void set_package_pdfium_dir(const std::string& dir);
// The PNG file bytes of one page, or an error text. `password` (UTF-8, empty for none) opens an
// encrypted file.
std::expected<std::string, std::string> render_page_to_png(const std::string& path,
                                                           std::uint32_t page_index,
                                                           std::uint32_t dpi,
                                                           const std::string& password = {});
// The same for a file already open on `fd` (read with pread, left open); `name` labels the error
// messages.
std::expected<std::string, std::string> render_page_to_png(int fd, const std::string& name,
                                                           std::uint32_t page_index,
                                                           std::uint32_t dpi,
                                                           const std::string& password = {});
// The same for a document already in memory, handed to PDFium through its custom file access
// (no file is opened); `name` labels the error messages.
std::expected<std::string, std::string> render_page_to_png(std::string_view data,
                                                           const std::string& name,
                                                           std::uint32_t page_index,
                                                           std::uint32_t dpi,
                                                           const std::string& password = {});

}  // namespace quorvane_core
