// Page rendering through PDFium, loaded with dlopen at run time, and PNG encoding with libspng.
//
// Only the handful of PDFium entry points used here are declared, by hand, with the C types of
// PDFium's public interface. Every call into PDFium happens with one process-wide mutex held:
// PDFium keeps global state and must never be entered from two threads at once.

#include "quorvane/render.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>
#include <string_view>

namespace quorvane_core {

namespace {

namespace fs = std::filesystem;

// ---- The PDFium interface used here ---------------------------------------------------------

using FpdfDocument = void*;
using FpdfPage = void*;
using FpdfBitmap = void*;
using FpdfFormHandle = void*;

// Custom file access: PDFium asks for blocks of the file through `get_block`.
struct FpdfFileAccess {
  // Set from fstat's st_size for a descriptor, or from the view's size for data already in memory;
  // render_access hands the whole record to PDFium unchanged.
  unsigned long file_len;
  // Must fill exactly `size` bytes starting at `position` and return nonzero, or return 0 on
  // failure; read_block and copy_block both keep this contract.
  int (*get_block)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  // Passed back to get_block as its first argument: the address of the int descriptor for
  // read_block, or of the string_view for copy_block. Either must stay alive until the rendering
  // ends.
  void* param;
};

// The form-fill callbacks record. Version 1 with every callback left null: no JavaScript, no
// interaction, only the drawing of form fields. Spare room is zeroed so that the record is at
// least as large as any layout PDFium reads for that version.
struct FpdfFormFillInfo {
  int version = 1;
  void* slots[64] = {};
};

// Four bytes per pixel in B, G, R, A order, which render_access swaps to RGBA before encoding.
constexpr int kBitmapBgra = 4;         // FPDFBitmap_BGRA
constexpr int kRenderAnnotations = 1;  // FPDF_ANNOT
// All bits set: white at full opacity, painted over the whole bitmap before the page is drawn.
constexpr unsigned long kOpaqueWhite = 0xFFFFFFFF;

// Function pointers looked up by name in the loaded library. bind_library returns a value only
// when every member resolved, so callers never test these for null.
struct Pdfium {
  void (*init_library)();
  FpdfDocument (*load_custom_document)(FpdfFileAccess*, const char*);
  unsigned long (*get_last_error)();
  int (*get_page_count)(FpdfDocument);
  FpdfPage (*load_page)(FpdfDocument, int);
  float (*get_page_width)(FpdfPage);
  float (*get_page_height)(FpdfPage);
  // Arguments: width, height, pixel format, caller-owned buffer, row stride in bytes.
  FpdfBitmap (*bitmap_create)(int, int, int, void*, int);
  void (*bitmap_fill_rect)(FpdfBitmap, int, int, int, int, unsigned long);
  // Arguments: bitmap, page, start x, start y, size x, size y, rotation, flags; ffl_draw below
  // takes the same trailing order after the form handle.
  void (*render_page_bitmap)(FpdfBitmap, FpdfPage, int, int, int, int, int, int);
  int (*bitmap_get_width)(FpdfBitmap);
  int (*bitmap_get_height)(FpdfBitmap);
  void* (*bitmap_get_buffer)(FpdfBitmap);
  void (*bitmap_destroy)(FpdfBitmap);
  void (*close_page)(FpdfPage);
  void (*close_document)(FpdfDocument);
  int (*get_form_type)(FpdfDocument);
  FpdfFormHandle (*init_form_fill)(FpdfDocument, FpdfFormFillInfo*);
  void (*exit_form_fill)(FpdfFormHandle);
  void (*form_after_load_page)(FpdfPage, FpdfFormHandle);
  void (*form_before_close_page)(FpdfPage, FpdfFormHandle);
  void (*ffl_draw)(FpdfFormHandle, FpdfBitmap, FpdfPage, int, int, int, int, int, int);
};

#if defined(__APPLE__)
// Looked for in each candidate folder and, last, by bare name on the system library path.
constexpr const char* kLibraryFile = "libpdfium.dylib";
#elif defined(_WIN32)
constexpr const char* kLibraryFile = "pdfium.dll";
#else
constexpr const char* kLibraryFile = "libpdfium.so";
#endif

// Quoted in the not-found message as the place to get prebuilt libraries.
constexpr const char* kDownloadPage = "https://github.com/bblanchon/pdfium-binaries/releases";

// ---- Process-wide state ----------------------------------------------------------------------

// A folder recorded once by the binding layer.
struct RecordedDir {
  // Guards `dir`, since the binding layer may record a folder while another thread reads it for a
  // search.
  std::mutex mu;
  std::optional<std::string> dir;

  // The first recorded folder wins; later calls are ignored, even when they give a different
  // folder.
  void set_once(const std::string& d) {
    std::lock_guard lock(mu);
    if (!dir) dir = d;
  }
  // Returns a copy taken under the lock, so the caller holds no reference into the shared state.
  std::optional<std::string> get() {
    std::lock_guard lock(mu);
    return dir;
  }
};
// Searched second, after the package folder and before ./pdfium-bin.
RecordedDir& bundled_dir() {
  // Allocated on the heap and never freed, so no static destructor runs on it at exit.
  static RecordedDir* state = new RecordedDir();  // never destroyed
  return *state;
}
// Searched first among the recorded folders, right after PDFIUM_PATH.
RecordedDir& package_dir() {
  static RecordedDir* state = new RecordedDir();  // never destroyed
  return *state;
}

struct PdfiumState {
  std::mutex mu;  // held for the search and for every call into PDFium
  // Empty until a search succeeds and never reset after that, so PDFium is found and initialised
  // at most once per process. A failed search leaves it empty, and the next rendering searches
  // again.
  std::optional<Pdfium> lib;
  // Set by with_pdfium when a rendering throws; from then on every rendering fails at once and
  // reports poison_reason.
  bool poisoned = false;
  std::string poison_reason;
};
PdfiumState& pdfium_state() {
  static PdfiumState* state = new PdfiumState();  // never destroyed: PDFium is never unloaded
  return *state;
}

// ---- Library search --------------------------------------------------------------------------

template <class F>
bool resolve(void* handle, const char* name, F& fn, std::string& missing) {
  // dlsym returns void*, and POSIX code casts that to the function pointer type to get a callable
  // symbol.
  fn = reinterpret_cast<F>(dlsym(handle, name));
  // Only the first unresolved name is kept, so the message names one function even when several
  // are absent.
  if (!fn && missing.empty()) missing = name;
  return fn != nullptr;
}

// dlopen searches the system path for a name without a slash; a file candidate always has one.
std::string as_dlopen_path(const fs::path& p) {
  // Example: "libpdfium.so" becomes "./libpdfium.so", while "pdfium-bin/libpdfium.so" already has
  // a slash and is left as it is.
  std::string s = p.string();
  if (s.find('/') == std::string::npos) s = "./" + s;
  return s;
}

// Opens the library, resolves every function used here and initialises PDFium.
std::expected<Pdfium, std::string> bind_library(const std::string& file) {
  // Clears any earlier message, so the dlerror read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than at a
  // later call. RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    return std::unexpected(err ? std::string(err) : "cannot open " + file);
  }
  // Value-initialised, so every function pointer starts as null before resolve fills it in.
  Pdfium p{};
  std::string missing;
  // Each name is still tried after a failure; `missing` keeps the first name that failed.
  resolve(handle, "FPDF_InitLibrary", p.init_library, missing);
  resolve(handle, "FPDF_LoadCustomDocument", p.load_custom_document, missing);
  resolve(handle, "FPDF_GetLastError", p.get_last_error, missing);
  resolve(handle, "FPDF_GetPageCount", p.get_page_count, missing);
  resolve(handle, "FPDF_LoadPage", p.load_page, missing);
  resolve(handle, "FPDF_GetPageWidthF", p.get_page_width, missing);
  resolve(handle, "FPDF_GetPageHeightF", p.get_page_height, missing);
  resolve(handle, "FPDFBitmap_CreateEx", p.bitmap_create, missing);
  resolve(handle, "FPDFBitmap_FillRect", p.bitmap_fill_rect, missing);
  resolve(handle, "FPDF_RenderPageBitmap", p.render_page_bitmap, missing);
  resolve(handle, "FPDFBitmap_GetWidth", p.bitmap_get_width, missing);
  resolve(handle, "FPDFBitmap_GetHeight", p.bitmap_get_height, missing);
  resolve(handle, "FPDFBitmap_GetBuffer", p.bitmap_get_buffer, missing);
  resolve(handle, "FPDFBitmap_Destroy", p.bitmap_destroy, missing);
  resolve(handle, "FPDF_ClosePage", p.close_page, missing);
  resolve(handle, "FPDF_CloseDocument", p.close_document, missing);
  resolve(handle, "FPDF_GetFormType", p.get_form_type, missing);
  resolve(handle, "FPDFDOC_InitFormFillEnvironment", p.init_form_fill, missing);
  resolve(handle, "FPDFDOC_ExitFormFillEnvironment", p.exit_form_fill, missing);
  resolve(handle, "FORM_OnAfterLoadPage", p.form_after_load_page, missing);
  resolve(handle, "FORM_OnBeforeClosePage", p.form_before_close_page, missing);
  resolve(handle, "FPDF_FFLDraw", p.ffl_draw, missing);
  if (!missing.empty()) {
    // A candidate that lacks any function is unloaded again, so it leaves nothing behind and the
    // search can move on to the next place.
    dlclose(handle);
    return std::unexpected(file + ": missing function " + missing);
  }
  // Runs once for each library that binds; with_pdfium keeps the result, so it is never called
  // again.
  p.init_library();  // the handle stays open for the life of the process
  return p;
}

// A candidate found through a directory others may write to could have been planted there: it
// is used only when the directory and the library file are writable by their owner alone and
// owned by the current user or by root.
std::optional<std::string> untrusted_reason(const fs::path& dir, const fs::path& file) {
  // The folder is checked before the file, and the first problem found is returned as the reason.
  for (const fs::path& p : {dir, file}) {
    struct stat st {};
    // A path that cannot be stat'ed counts as a reason to skip the candidate, with the system
    // error text attached.
    if (::stat(p.c_str(), &st) != 0) return p.string() + ": " + std::strerror(errno);
    // Any group or other write bit rejects the path: mode 0775 fails, while 0755 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
      return p.string() + " is writable by users other than its owner";
    // uid 0 is root; geteuid gives the effective user the process runs as.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return p.string() + " is owned by neither the current user nor root";
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. Example: 0xC3 >> 5 is 0x6, so 2 bytes. Any other lead byte, a stray
    // continuation byte included, gives 0 and is rejected.
    const std::size_t len = b < 0x80             ? 1
                            : (b >> 5) == 0x6  ? 2
                            : (b >> 4) == 0xE  ? 3
                            : (b >> 3) == 0x1E ? 4
                                               : 0;
    // A sequence cut off by the end of the string counts as ill-formed.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::expected<Pdfium, std::string> search_library() {
  const char* env = std::getenv("PDFIUM_PATH");
  // A PDFIUM_PATH that is not valid UTF-8 is ignored as if it were unset, and the search goes on
  // to the recorded folders.
  if (env && valid_utf8(env)) {
    const fs::path value(env);
    std::error_code ec;
    fs::path dir = value;
    // The variable may name the library file itself or the folder that holds it. Either way,
    // kLibraryFile is opened in that folder, whatever the named file is called.
    if (fs::is_regular_file(value, ec)) {
      dir = value.parent_path();
      if (dir.empty()) dir = ".";  // a bare file name: the current directory
    }
    // When PDFIUM_PATH is set, its result is final: a failure returns at once, with the variable's
    // value in the message, and no other place is tried.
    auto bound = bind_library(as_dlopen_path(dir / kLibraryFile));
    if (!bound)
      return std::unexpected("PDFIUM_PATH=" + std::string(env) + ": failed to bind (" +
                             bound.error() + ")");
    return bound;
  }

  // Search order: the package folder, then the bundled folder, then pdfium-bin relative to the
  // working directory.
  const std::optional<std::string> package = package_dir().get();
  const std::optional<std::string> bundled = bundled_dir().get();
  std::vector<fs::path> dirs;
  if (package) dirs.emplace_back(*package);
  if (bundled) dirs.emplace_back(*bundled);
  dirs.emplace_back("pdfium-bin");
  for (const fs::path& dir : dirs) {
    const fs::path file = dir / kLibraryFile;
    std::error_code ec;
    // A missing file or a stat error just moves the search on; the error_code keeps fs::exists
    // from throwing.
    if (!fs::exists(file, ec)) continue;
    // The reason text is dropped, so the final message does not say why a file that was found got
    // passed over.
    if (untrusted_reason(dir, file)) continue;  // as if it were not there
    // A file that fails to bind is skipped too, and the next folder is tried.
    if (auto bound = bind_library(as_dlopen_path(file))) return bound;
  }

  // With a bare name, dlopen searches the system library path; only this last error reaches the
  // message.
  auto bound = bind_library(kLibraryFile);
  if (bound) return bound;
  // Lists every place searched, with the recorded folders or a note that each one is absent.
  return std::unexpected(
      std::string("PDFium dynamic library not found. To render, install it with "
                  "pip install 'quorvane[render]' (which brings pypdfium2), or set PDFIUM_PATH "
                  "to the folder holding ") +
      kLibraryFile + " (builds: " + kDownloadPage + "). Searched: PDFIUM_PATH (unset), " +
      (package ? *package : std::string("pypdfium2_raw (not installed)")) + ", " +
      (bundled ? *bundled : std::string("quorvane/_pdfium (absent)")) +
      ", ./pdfium-bin, the system library path \u2014 " + bound.error());
}

// ---- One rendering ---------------------------------------------------------------------------

std::string pdfium_error_text(unsigned long code) {
  // The codes follow PDFium's FPDF_ERR_ values 0 to 6; any other value is reported with its
  // number.
  switch (code) {
    case 0: return "no error reported";
    case 1: return "unknown error";
    case 2: return "file error: not found or could not be read";
    case 3: return "format error: not a PDF or damaged";
    case 4: return "password error: a password is required";
    case 5: return "security error: unsupported security scheme";
    case 6: return "page error: page not found or content error";
    default: return "unknown error (code " + std::to_string(code) + ")";
  }
}

struct OpenFile {
  int fd = -1;
  // Closes the descriptor on every return path; a negative fd means nothing was opened.
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

int read_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
  // `param` points to the int descriptor that render_descriptor received.
  const int fd = *static_cast<const int*>(param);
  unsigned long done = 0;
  while (done < size) {
    // pread reads at an absolute offset without moving the file position, so the descriptor's
    // offset stays as it was.
    const ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(position + done));
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) or an error before `size` bytes arrive fails the whole block.
    if (n <= 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

// Scoped PDFium handles: whatever was opened is closed on every path out.
struct Opened {
  const Pdfium& lib;
  FpdfDocument doc = nullptr;
  FpdfFormHandle form = nullptr;
  FpdfPage page = nullptr;
  FpdfBitmap bitmap = nullptr;
  // Teardown runs in reverse order of opening. form_before_close_page runs while both the page and
  // the form are still open, and the form environment closes before the document.
  ~Opened() {
    if (bitmap) lib.bitmap_destroy(bitmap);
    if (page) {
      if (form) lib.form_before_close_page(page, form);
      lib.close_page(page);
    }
    if (form) lib.exit_form_fill(form);
    if (doc) lib.close_document(doc);
  }
};

// Pixel count in page points times the scale, rounded half away from zero, clamped to int.
int scaled_size(float points, float scale) {
  // Example: a 612-point-wide page at 150 dpi gives 612 * 150 / 72 = 1275 pixels; a size that
  // rounds to 0 becomes 0.
  const float v = std::round(points * scale);
  // Zero, negative and NaN sizes all give 0, which render_access reports as an empty bitmap.
  if (!(v > 0.0f)) return 0;
  // A float cannot hold INT_MAX exactly, so 2147483647.0f is 2^31. Anything that large clamps here
  // instead of overflowing in the cast.
  if (v >= 2147483647.0f) return INT_MAX;
  return static_cast<int>(v);
}

int write_png_chunk(spng_ctx*, void* user, void* data, std::size_t length) {
  // An exception must not cross the C library's callback, so a throwing append becomes
  // SPNG_IO_ERROR and ends the encode.
  try {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
    return 0;
  } catch (...) {
    return SPNG_IO_ERROR;
  }
}

std::expected<std::string, std::string> encode_png(const std::uint8_t* rgba, std::uint32_t w,
                                                   std::uint32_t h) {
  // spng_ctx_free runs on every return, the error returns included.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                         &spng_ctx_free);
  if (!ctx) return std::unexpected("png encode: cannot create the encoder");
  std::string png;
  // Each later step runs only if all earlier steps succeeded; err keeps the first failure, which
  // is reported once at the end.
  int err = spng_set_png_stream(ctx.get(), write_png_chunk, &png);
  // Level 1 of the 0 to 9 scale is fast with light compression; trying every row filter partly
  // makes up for it.
  if (!err) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (!err) err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  // Eight bits per channel with alpha matches the four bytes per pixel handed in.
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err) {
    // The length w * h * 4 is computed in size_t; render_access has already checked this product
    // for overflow.
    err = spng_encode_image(ctx.get(), rgba, std::size_t{w} * h * 4, SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  if (err) return std::unexpected(std::string("png encode: ") + spng_strerror(err));
  return png;
}

// A document already in memory, handed to PDFium block by block.
int copy_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
  const auto* data = static_cast<const std::string_view*>(param);
  // Rejects reads past the end without computing position + size, which could wrap. Example: for a
  // 100-byte document, size 20 at position 90 fails because 20 > 100 - 90.
  if (position > data->size() || size > data->size() - position) return 0;
  std::memcpy(buf, data->data() + position, size);
  return 1;
}

// Declared here so that render_descriptor, defined first, can call it.
std::expected<std::string, std::string> render_access(const Pdfium& lib, FpdfFileAccess& access,
                                                      const std::string& load_failed,
                                                      std::uint32_t page_index, std::uint32_t dpi,
                                                      const std::string& password);

std::expected<std::string, std::string> render_descriptor(const Pdfium& lib, int fd,
                                                          const std::string& name,
                                                          std::uint32_t page_index,
                                                          std::uint32_t dpi,
                                                          const std::string& password) {
  const std::string load_failed = "pdfium load failed for " + name + ": ";
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(load_failed + std::strerror(errno));
  // Only a regular file has an st_size that can serve as the document length; pipes and devices
  // are refused.
  if (!S_ISREG(st.st_mode)) return std::unexpected(load_failed + "not a regular file");
  // &fd is the address of this function's own parameter; it stays valid because render_access
  // finishes before this function returns.
  FpdfFileAccess access{static_cast<unsigned long>(st.st_size), read_block, &fd};
  return render_access(lib, access, load_failed, page_index, dpi, password);
}

std::expected<std::string, std::string> render_locked(const Pdfium& lib, const std::string& path,
                                                      std::uint32_t page_index, std::uint32_t dpi,
                                                      const std::string& password) {
  OpenFile file;
  // O_CLOEXEC keeps the descriptor out of child processes started through exec.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0)
    return std::unexpected("pdfium load failed for " + path + ": " + std::strerror(errno));
  return render_descriptor(lib, file.fd, path, page_index, dpi, password);
}

std::expected<std::string, std::string> render_access(const Pdfium& lib, FpdfFileAccess& access,
                                                      const std::string& load_failed,
                                                      std::uint32_t page_index, std::uint32_t dpi,
                                                      const std::string& password) {
  // Declared first, so its destructor closes everything opened below on each return.
  Opened h{lib};
  // PDFium takes the password as UTF-8 or Latin-1 and converts it to what the file expects.
  h.doc = lib.load_custom_document(&access, password.empty() ? nullptr : password.c_str());
  if (!h.doc) return std::unexpected(load_failed + pdfium_error_text(lib.get_last_error()));

  const int count = lib.get_page_count(h.doc);
  // A negative count is reported as zero pages; the cast to unsigned happens only after count is
  // known to be non-negative.
  if (count < 0 || page_index >= static_cast<std::uint32_t>(count)) {
    return std::unexpected("page index " + std::to_string(page_index) + " out of range (pdf has " +
                           std::to_string(std::max(count, 0)) + " pages)");
  }
  FpdfFormFillInfo form_info;
  // Only documents with forms get a form environment; without one, h.form stays null and every
  // form call below is skipped.
  if (lib.get_form_type(h.doc) != 0) h.form = lib.init_form_fill(h.doc, &form_info);

  h.page = lib.load_page(h.doc, static_cast<int>(page_index));
  if (!h.page) {
    return std::unexpected("page " + std::to_string(page_index) +
                           " get: " + pdfium_error_text(lib.get_last_error()));
  }
  // Runs after the page load and before any field is drawn.
  if (h.form) lib.form_after_load_page(h.page, h.form);

  const std::string render_failed = "render page " + std::to_string(page_index) + ": ";
  // PDF sizes are in points, 72 to the inch, so 144 dpi gives a scale of 2.
  const float scale = static_cast<float>(dpi) / 72.0f;
  const int w = scaled_size(lib.get_page_width(h.page), scale);
  const int h_px = scaled_size(lib.get_page_height(h.page), scale);
  if (w <= 0 || h_px <= 0) {
    return std::unexpected(render_failed + "empty bitmap of " + std::to_string(w) + " x " +
                           std::to_string(h_px) + " pixels at " + std::to_string(dpi) + " dpi");
  }
  // The pixels live in our own buffer of exactly 4 * w bytes per row.
  std::size_t stride = 0, bytes = 0;
  // The stride must fit an int for FPDFBitmap_CreateEx, and stride * h_px must fit a size_t for
  // the allocation.
  if (__builtin_mul_overflow(static_cast<std::size_t>(w), std::size_t{4}, &stride) ||
      stride > static_cast<std::size_t>(INT_MAX) ||
      __builtin_mul_overflow(stride, static_cast<std::size_t>(h_px), &bytes)) {
    return std::unexpected(render_failed + "bitmap of " + std::to_string(w) + " x " +
                           std::to_string(h_px) + " pixels is too large");
  }
  // nothrow new returns null instead of throwing, so an oversized page gives an error result
  // rather than poisoning the lock in with_pdfium.
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes]);
  if (!pixels) {
    return std::unexpected(render_failed + "cannot allocate a bitmap of " + std::to_string(w) +
                           " x " + std::to_string(h_px) + " pixels");
  }
  // The bitmap wraps `pixels` rather than allocating its own memory, with rows `stride` bytes
  // apart.
  h.bitmap = lib.bitmap_create(w, h_px, kBitmapBgra, pixels.get(), static_cast<int>(stride));
  if (!h.bitmap) {
    return std::unexpected(render_failed + "cannot create a bitmap of " + std::to_string(w) +
                           " x " + std::to_string(h_px) + " pixels");
  }
  // Filling first gives an opaque white background; the page content and its annotations are then
  // drawn over it.
  lib.bitmap_fill_rect(h.bitmap, 0, 0, w, h_px, kOpaqueWhite);
  lib.render_page_bitmap(h.bitmap, h.page, 0, 0, w, h_px, 0, kRenderAnnotations);
  // Form fields are drawn after the page, so they end up on top of it.
  if (h.form) lib.ffl_draw(h.form, h.bitmap, h.page, 0, 0, w, h_px, 0, kRenderAnnotations);

  const int bw = lib.bitmap_get_width(h.bitmap);
  const int bh = lib.bitmap_get_height(h.bitmap);
  auto* buf = static_cast<std::uint8_t*>(lib.bitmap_get_buffer(h.bitmap));
  // The buffer must be the one handed in, at the requested size; any difference ends the
  // rendering.
  if (!buf || bw != w || bh != h_px) {
    return std::unexpected("image buffer construction failed (size mismatch)");
  }
  // Swaps bytes 0 and 2 of each pixel and leaves green and alpha alone: B,G,R,A = 10,20,30,255
  // becomes 30,20,10,255.
  for (std::size_t i = 0; i < bytes; i += 4) std::swap(buf[i], buf[i + 2]);  // BGRA -> RGBA
  return encode_png(buf, static_cast<std::uint32_t>(bw), static_cast<std::uint32_t>(bh));
}

}  // namespace

// Affects the search only while no library is bound yet, since a bound library is kept for the
// life of the process.
void set_bundled_pdfium_dir(const std::string& dir) { bundled_dir().set_once(dir); }

void set_package_pdfium_dir(const std::string& dir) { package_dir().set_once(dir); }

namespace {

// Runs one rendering with the process-wide lock held, loading PDFium on first use.
template <class F>
std::expected<std::string, std::string> with_pdfium(F&& render) {
  PdfiumState& state = pdfium_state();
  std::lock_guard lock(state.mu);
  // Once poisoned, no rendering is attempted again for the rest of the process.
  if (state.poisoned) return std::unexpected("pdfium mutex poisoned: " + state.poison_reason);
  try {
    if (!state.lib) {
      // The search runs under the lock, so two first renderings cannot both load and initialise
      // PDFium.
      auto found = search_library();
      if (!found) return std::unexpected(found.error());
      // Only success is stored; after a failure the next call searches again, so a library
      // installed later can still be found.
      state.lib = *found;
    }
    // The lock is held until the render ends, PNG encoding included.
    return render(*state.lib);
  } catch (const std::exception& e) {
    // Only an allocation failure in this module gets here. The call ended half-way while holding
    // the lock, so the lock is marked broken, as for a holder that died, and stays so.
    state.poisoned = true;
    state.poison_reason = std::string("a rendering failed while holding the lock: ") + e.what();
    return std::unexpected("pdfium mutex poisoned: " + state.poison_reason);
  }
}

}  // namespace

std::expected<std::string, std::string> render_page_to_png(const std::string& path,
                                                           std::uint32_t page_index,
                                                           std::uint32_t dpi,
                                                           const std::string& password) {
  // The file is opened, read and closed while the lock is held.
  return with_pdfium(
      [&](const Pdfium& lib) { return render_locked(lib, path, page_index, dpi, password); });
}

// The caller keeps ownership of fd; it is read with pread and never closed here. `name` appears
// only in messages.
std::expected<std::string, std::string> render_page_to_png(int fd, const std::string& name,
                                                           std::uint32_t page_index,
                                                           std::uint32_t dpi,
                                                           const std::string& password) {
  return with_pdfium([&](const Pdfium& lib) {
    return render_descriptor(lib, fd, name, page_index, dpi, password);
  });
}

// `data` must stay valid for the whole call, since copy_block reads straight from it.
std::expected<std::string, std::string> render_page_to_png(std::string_view data,
                                                           const std::string& name,
                                                           std::uint32_t page_index,
                                                           std::uint32_t dpi,
                                                           const std::string& password) {
  return with_pdfium([&](const Pdfium& lib) -> std::expected<std::string, std::string> {
    const std::string load_failed = "pdfium load failed for " + name + ": ";
    // unsigned long can be 32 bits wide, and a larger buffer could not be described to PDFium.
    if (data.size() > std::numeric_limits<unsigned long>::max())
      return std::unexpected(load_failed + "too large");
    // &data is the address of the lambda's captured view, which stays alive until render_access
    // returns.
    FpdfFileAccess access{static_cast<unsigned long>(data.size()), copy_block, &data};
    return render_access(lib, access, load_failed, page_index, dpi, password);
  });
}

}  // namespace quorvane_core
