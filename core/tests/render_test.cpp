// Rendering through PDFium. Library loading is process-wide, one-time state, so every scenario
// runs in a forked child that starts from a fresh state and reports back one line of text.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorvane/render.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
namespace fs = std::filesystem;

namespace {

// The PDFium library: PDFIUM_PATH (the file or its directory), else the pypdfium2 wheel of the
// source tree's virtualenv.
std::string find_pdfium() {
  // PDFIUM_PATH may name the library file itself or a directory holding libpdfium.so; if neither
  // exists there, the search falls through to the source tree instead of failing.
  if (const char* env = std::getenv("PDFIUM_PATH")) {
    const fs::path v(env);
    if (fs::is_regular_file(v)) return v.string();
    if (fs::is_regular_file(v / "libpdfium.so")) return (v / "libpdfium.so").string();
  }
  if (const char* src = std::getenv("QV_SOURCE_DIR")) {
    std::error_code ec;
    // The error_code overload makes a missing .venv/lib give an empty loop instead of an
    // exception; the first python3* directory, in iteration order, that holds the library wins.
    for (const auto& entry : fs::directory_iterator(fs::path(src) / ".venv" / "lib", ec)) {
      if (!entry.path().filename().string().starts_with("python3")) continue;
      const fs::path lib = entry.path() / "site-packages" / "pypdfium2_raw" / "libpdfium.so";
      if (fs::is_regular_file(lib)) return lib.string();
    }
  }
  // An empty path means nothing was found; SetUp skips or fails on it.
  return {};
}

// Runs `fn` in a forked child and returns the text it produced.
std::string isolated(const std::function<std::string()>& fn) {
  // fds[0] is the read end, used by the parent; fds[1] is the write end, used by the child.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    // An exception becomes the reported text, so the parent gets a readable result instead of a
    // child that ends abnormally.
    try {
      out = fn();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    // write may accept only part of the buffer, so it loops; on an error or a zero-byte write it
    // stops and the parent sees truncated text.
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    // _exit also skips the destructors of static objects copied from the parent, so they never run
    // a second time in the child.
    _exit(0);  // no exit handlers: the child leaves PDFium loaded on purpose
  }
  // The parent must drop its own copy of the write end, or read would never return 0 and the loop
  // below would block after the child exits.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a signal death is reported, with the partial output and the signal number appended, so a
  // crash inside the library shows up in the test's string comparison; a normal exit code is not
  // inspected.
  if (!WIFEXITED(status))
    return out + " [child died with signal " + std::to_string(WTERMSIG(status)) + "]";
  return out;
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::string chunks;              // chunk types in order, space separated
  // Four bytes per pixel, row-major, top row first, as produced by the unfiltering loop in
  // decode_png.
  std::vector<std::uint8_t> rgba;  // unfiltered pixels
  std::string error;

  std::string pixel(std::uint32_t x, std::uint32_t y) const {
    // Byte index is (y * width + x) * 4; for width 612, pixel (10, 780) starts at (780 * 612 + 10)
    // * 4 = 1909480.
    const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
  }
};

// Reads four bytes as a big-endian unsigned value, e.g. 00 00 02 64 gives 2 * 256 + 100 = 612.
std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<std::uint8_t>(s[at + k]);
  return v;
}

// A small PNG reader for 8-bit RGBA images: chunk walk, inflate, row unfiltering.
Png decode_png(const std::string& bytes) {
  Png png;
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    png.error = "no PNG signature";
    return png;
  }
  std::string idat;
  // Each chunk is a 4-byte length, 4-byte type, the data and a 4-byte CRC, hence the 12 bytes of
  // overhead; the CRC is skipped, not checked.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t len = be32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + len > bytes.size()) {
      png.error = "truncated chunk";
      return png;
    }
    if (!(type == "IDAT" && png.chunks.ends_with("IDAT")))  // a run of IDAT shows once
      png.chunks += (png.chunks.empty() ? "" : " ") + type;
    // IHDR data holds width, height, bit depth and colour type at data offsets 0, 4, 8 and 9; they
    // are recorded but the decoding below assumes 4 bytes per pixel regardless.
    if (type == "IHDR") {
      png.width = be32(bytes, at + 8);
      png.height = be32(bytes, at + 12);
      png.bit_depth = std::uint8_t(bytes[at + 16]);
      png.color_type = std::uint8_t(bytes[at + 17]);
    } else if (type == "IDAT") {
      // The zlib stream may be split over several IDAT chunks, so their data is joined before
      // inflating.
      idat += bytes.substr(at + 8, len);
    }
    at += 12 + len;
  }
  // Each raw row is one filter-type byte plus width * 4 pixel bytes; width 612 gives rows of 2448
  // bytes, 2449 with the filter byte.
  const std::size_t row = std::size_t{png.width} * 4;
  std::vector<std::uint8_t> raw((row + 1) * png.height);
  // uncompress must fill the buffer exactly; output shorter than the expected height * (row + 1)
  // is rejected as well as a zlib error.
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      raw_len != raw.size()) {
    png.error = "bad image data";
    return png;
  }
  png.rgba.resize(row * png.height);
  for (std::size_t y = 0; y < png.height; ++y) {
    const std::uint8_t type = raw[y * (row + 1)];
    const std::uint8_t* in = &raw[y * (row + 1) + 1];
    std::uint8_t* out = &png.rgba[y * row];
    // up points at the previous, already unfiltered row; for the first row it is null, so b and c
    // read as zero.
    const std::uint8_t* up = y ? &png.rgba[(y - 1) * row] : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      // a is the same channel of the pixel to the left, b the one above, c the upper left; bytes
      // outside the image count as zero.
      const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      if (type == 3) pred = (a + b) / 2;
      if (type == 4) {
        // Paeth picks whichever of a, b, c lies closest to a + b - c, preferring a, then b on
        // ties; a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // The cast wraps the sum modulo 256, which is how the filters are defined.
      out[i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  return png;
}

// Three pages: 612 x 792 with a red square at its lower left corner, 595 x 842 blank, and a
// third blank page.
std::string test_document() {
  qv_test::PdfWriter w;
  // Catalog and page tree are reserved first so their numbers exist before the pages that point to
  // them as /Parent.
  const std::uint32_t catalog = w.reserve();
  const std::uint32_t pages = w.reserve();
  const std::uint32_t red = w.add_stream("", "1 0 0 rg 0 0 100 100 re f\n");
  const std::uint32_t blank = w.add_stream("", "");
  const std::string parent = " /Parent " + std::to_string(pages) + " 0 R";
  const std::uint32_t p1 = w.add("<< /Type /Page" + parent + " /MediaBox [0 0 612 792] /Contents " +
                                 std::to_string(red) + " 0 R >>");
  const std::uint32_t p2 = w.add("<< /Type /Page" + parent + " /MediaBox [0 0 595 842] /Contents " +
                                 std::to_string(blank) + " 0 R >>");
  // Without /Contents this third page renders blank at 200 by 100 points.
  const std::uint32_t p3 = w.add("<< /Type /Page" + parent + " /MediaBox [0 0 200 100] >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(p1) + " 0 R " + std::to_string(p2) +
                   " 0 R " + std::to_string(p3) + " 0 R] /Count 3 >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  return w.finish(catalog);
}

// Folds a render result into one short token, "WxH" or an error, so a child can report several
// results on one line.
std::string size_of(const std::expected<std::string, std::string>& r) {
  if (!r) return "error: " + r.error();
  const Png png = decode_png(*r);
  if (!png.error.empty()) return "bad png: " + png.error;
  return std::to_string(png.width) + "x" + std::to_string(png.height);
}

std::string error_of(const std::expected<std::string, std::string>& r) {
  return r ? "rendered" : r.error();
}

// A fresh temporary directory, removed at the end of the scope.
struct TempDir {
  fs::path path;
  // mkdtemp replaces the XXXXXX in the buffer in place, which the path then takes over.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv_render_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first so a directory whose mode a test changed can still be
    // listed and removed.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = find_pdfium();
    if (lib_.empty()) {
      // FAIL() returns from SetUp, so under CI a missing library fails instead of reaching the
      // skip.
      if (std::getenv("CI")) FAIL() << "PDFium not found: set PDFIUM_PATH or run make setup";
      GTEST_SKIP() << "PDFium not found: set PDFIUM_PATH or run make setup";
    }
    pdf_ = qv_test::write_temp_file(test_document());
  }
  void TearDown() override {
    if (!pdf_.empty()) std::remove(pdf_.c_str());
  }

  // A directory holding a private copy of the library (so permission changes stay local).
  fs::path copy_library_into(const fs::path& dir) const {
    // The directory gets mode 755 and the library 744: nothing is writable by group or others, the
    // baseline the writability tests change one bit at a time.
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const fs::path file = dir / "libpdfium.so";
    fs::copy_file(lib_, file, fs::copy_options::overwrite_existing);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::others_read);
    return file;
  }

  std::string lib_, pdf_;
};

// Tests compare with starts_with because further detail may follow this text.
const std::string kNotFound = "PDFium dynamic library not found.";

TEST_F(RenderTest, PageSizesColoursAndPngLayout) {
  const std::string got = isolated([&] {
    // setenv runs inside the child only, so the parent's environment and later tests are
    // untouched.
    setenv("PDFIUM_PATH", lib_.c_str(), 1);  // the library file itself
    std::string out;
    // Sizes scale points by dpi / 72: 612 * 150 / 72 = 1275, 595 * 150 / 72 = 1239.6 rounds to
    // 1240, and page three at 36 dpi is 200 / 2 by 100 / 2 = 100x50.
    out += size_of(render_page_to_png(pdf_, 0, 72)) + " ";
    out += size_of(render_page_to_png(pdf_, 0, 150)) + " ";
    out += size_of(render_page_to_png(pdf_, 1, 150)) + " ";
    out += size_of(render_page_to_png(pdf_, 2, 36)) + " ";
    auto r = render_page_to_png(pdf_, 0, 72);
    if (!r) return out + r.error();
    // Rows count from the top, so the square's top edge is row 792 - 100 = 692: (99, 692) is its
    // top-right pixel and (100, 691) lies just outside it.
    const Png png = decode_png(*r);
    out += png.chunks + " depth " + std::to_string(png.bit_depth) + " type " +
           std::to_string(png.color_type) + " ";
    // Red square at the lower left (PDF y grows upward, rows go downward), white elsewhere.
    out += png.pixel(10, 780) + " " + png.pixel(300, 100) + " " + png.pixel(99, 692) + " " +
           png.pixel(100, 691);
    return out;
  });
  EXPECT_EQ(got,
            "612x792 1275x1650 1240x1754 100x50 IHDR IDAT IEND depth 8 type 6 "
            "255,0,0,255 255,255,255,255 255,0,0,255 255,255,255,255");
}

TEST_F(RenderTest, ErrorTexts) {
  const std::string missing = (fs::temp_directory_path() / "qv_no_such_file.pdf").string();
  const std::string not_pdf = qv_test::write_temp_file("this is not a PDF file at all");
  const std::string got = isolated([&] {
    setenv("PDFIUM_PATH", fs::path(lib_).parent_path().c_str(), 1);  // the directory
    // The order matters: the last call checks the library still renders after every error; page
    // indices are zero-based, so 3 is already past the three pages.
    std::vector<std::string> lines = {
        error_of(render_page_to_png(missing, 0, 72)),
        error_of(render_page_to_png(not_pdf, 0, 72)),
        error_of(render_page_to_png(pdf_, 3, 72)),
        error_of(render_page_to_png(pdf_, 4000000000u, 72)),
        error_of(render_page_to_png(pdf_, 0, 0)),
        error_of(render_page_to_png(pdf_, 0, 4000000000u)),
        size_of(render_page_to_png(pdf_, 0, 72)),  // still usable after the errors
    };
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  });
  // The temporary non-PDF file is deleted by the parent, after the child has finished with it.
  std::remove(not_pdf.c_str());
  std::vector<std::string> lines;
  // Splits on newlines; one line per call, so exactly 7 are expected.
  for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(got.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 7u) << got;
  EXPECT_EQ(lines[0], "pdfium load failed for " + missing + ": No such file or directory");
  EXPECT_TRUE(lines[1].starts_with("pdfium load failed for " + not_pdf + ": format error"))
      << lines[1];
  EXPECT_EQ(lines[2], "page index 3 out of range (pdf has 3 pages)");
  EXPECT_EQ(lines[3], "page index 4000000000 out of range (pdf has 3 pages)");
  EXPECT_TRUE(lines[4].starts_with("render page 0: ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("render page 0: ")) << lines[5];
  EXPECT_EQ(lines[6], "612x792");
}

// A working pdfium-bin in the working directory does not rescue a PDFIUM_PATH pointing at an empty
// directory; the error names the variable.
TEST_F(RenderTest, PdfiumPathDecidesAlone) {
  TempDir work;
  copy_library_into(work.path / "pdfium-bin");
  const fs::path empty = work.path / "empty";
  fs::create_directories(empty);
  const std::string got = isolated([&] {
    if (chdir(work.path.c_str()) != 0) return std::string("chdir failed");
    setenv("PDFIUM_PATH", empty.c_str(), 1);
    return error_of(render_page_to_png(pdf_, 0, 72));
  });
  const std::string prefix = "PDFIUM_PATH=" + empty.string() + ": failed to bind (";
  EXPECT_TRUE(got.starts_with(prefix)) << got;
  EXPECT_TRUE(got.ends_with(")")) << got;
}

// pdfium-bin is used only when neither it nor the library can be written by others; a failed
// search is retried on the next call.
TEST_F(RenderTest, PdfiumBinSearchAndWritabilityRule) {
  TempDir work;
  const std::string got = isolated([&] {
    // With PDFIUM_PATH unset only the pdfium-bin search in the working directory applies.
    unsetenv("PDFIUM_PATH");
    if (chdir(work.path.c_str()) != 0) return std::string("chdir failed");
    std::string out;
    const std::string none = error_of(render_page_to_png(pdf_, 0, 72));
    // The not-found text carries an em dash and further detail; only their presence is checked
    // here.
    out += none.starts_with(kNotFound) && none.find(" \u2014 ") != std::string::npos
               ? "not found"
               : none;
    const fs::path lib = copy_library_into("pdfium-bin");
    auto step = [&](const char* label) {
      const std::string e = error_of(render_page_to_png(pdf_, 0, 72));
      out += std::string("; ") + label + ": " + (e.starts_with(kNotFound) ? "not found" : e);
    };
    // Each permission is removed again before the next step, so each step breaks exactly one rule
    // and "private" runs with the baseline modes.
    fs::permissions("pdfium-bin", fs::perms::others_write, fs::perm_options::add);
    step("dir o+w");
    fs::permissions("pdfium-bin", fs::perms::others_write, fs::perm_options::remove);
    fs::permissions(lib, fs::perms::group_write, fs::perm_options::add);
    step("lib g+w");
    fs::permissions(lib, fs::perms::group_write, fs::perm_options::remove);
    step("private");
    return out;
  });
  EXPECT_EQ(got, "not found; dir o+w: not found; lib g+w: not found; private: rendered");
}

TEST_F(RenderTest, BundledDirIsSetOnceAndChecked) {
  TempDir work;
  const fs::path good = work.path / "_pdfium";
  copy_library_into(good);
  const fs::path empty = work.path / "empty";
  fs::create_directories(empty);
  // Each run gets its own child because the bundled directory is set once per process.
  auto run = [&](std::vector<fs::path> dirs, bool open_to_others) {
    return isolated([&] {
      unsetenv("PDFIUM_PATH");
      if (chdir(work.path.c_str()) != 0) return std::string("chdir failed");
      if (open_to_others) fs::permissions(good, fs::perms::others_write, fs::perm_options::add);
      for (const auto& d : dirs) set_bundled_pdfium_dir(d.string());
      const std::string e = error_of(render_page_to_png(pdf_, 0, 72));
      return e.starts_with(kNotFound) ? std::string("not found") : e;
    });
  };
  // The first call to set_bundled_pdfium_dir wins: good then empty renders, empty then good finds
  // nothing.
  EXPECT_EQ(run({good, empty}, false), "rendered");
  EXPECT_EQ(run({empty, good}, false), "not found");
  // This run comes last because its permission change stays on disk until TempDir removes the
  // directory.
  EXPECT_EQ(run({good}, true), "not found");
}

}  // namespace
