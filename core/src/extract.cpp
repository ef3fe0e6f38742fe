// Page, document and batch extraction: one page from objects to a PageResult, whole documents in
// batches of pages, and lists of files, on oneTBB's process-wide work-stealing pool.

#include "quorvane/extract.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "quorvane/content.hpp"
#include "quorvane/font.hpp"
#include "quorvane/log.hpp"
#include "quorvane/parser/filters.hpp"

namespace quorvane_core {

namespace {

// Runs body(i) for every i in [begin, end) on the worker pool, one index per task. oneTBB orders
// the caller's writes before the bodies and the bodies' writes before the return, but inside its
// uninstrumented library, where ThreadSanitizer cannot see it; these atomics state the same order
// where it can: one flag the caller publishes and every body reads, and one flag per index that
// its body sets and the caller reads at the end. Bodies never synchronise with each other here,
// so a race between two bodies stays visible even when they do not overlap in time.
template <class Body>
void parallel_indices(std::size_t begin, std::size_t end, const Body& body) {
  std::vector<std::atomic<bool>> done(end - begin);
  std::atomic<bool> started;
  started.store(true, std::memory_order_release);  // after everything the bodies read
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      (void)started.load(std::memory_order_acquire);
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        body(i);
                        done[i - begin].store(true, std::memory_order_release);
                      }
                    });
  for (const auto& flag : done) (void)flag.load(std::memory_order_acquire);
}

constexpr std::string_view kLogTarget = "quorvane_core::extract";
// Layout thresholds are multiples of this size; spans report it as their size.
constexpr double kLayoutSize = 12.0;

double number_or(const PdfArray& arr, std::size_t i, double fallback) {
  if (i >= arr.size()) return fallback;
  return arr[i].as_number().value_or(fallback);
}

std::shared_ptr<const FormXObject> decode_form(const Document& document, const PdfStream& stream) {
  auto form = std::make_shared<FormXObject>();
  const PdfObject* filter = dict_get(stream.dict, "Filter");
  if (filter) {
    auto decoded = decompress_stream(stream.data, *filter);
    form->content = decoded ? std::move(*decoded) : std::string(stream.data);
  } else {
    form->content = std::string(stream.data);
  }
  if (const PdfObject* m = dict_get(stream.dict, "Matrix"); m && m->as_array()) {
    const PdfArray& a = *m->as_array();
    form->matrix = {number_or(a, 0, 1), number_or(a, 1, 0), number_or(a, 2, 0),
                    number_or(a, 3, 1), number_or(a, 4, 0), number_or(a, 5, 0)};
  }
  if (const PdfObject* b = dict_get(stream.dict, "BBox"); b && b->as_array()) {
    const PdfArray& a = *b->as_array();
    form->bbox = {number_or(a, 0, 0), number_or(a, 1, 0), number_or(a, 2, 0), number_or(a, 3, 0)};
  }
  if (const PdfObject* res = dict_get(stream.dict, "Resources")) {
    // A form's resources are as often indirect as direct; an indirect one is fetched so the form's
    // fonts decode its text.
    if (auto* r = res->as_ref()) {
      if (auto fetched = document.get_object(r->num))
        form->fonts = build_font_map(*fetched, document);
    } else {
      form->fonts = build_font_map(*res, document);
    }
  }
  return form;
}

// The font whose resource name and flags every span of the page carries.
std::pair<std::string, std::uint32_t> page_font_identity(const FontMap& fonts,
                                                         const std::string& first_selected) {
  if (fonts.empty()) return {"Helvetica", 0};
  auto it = first_selected.empty() ? fonts.end() : fonts.find(first_selected);
  if (it == fonts.end()) {
    it = fonts.begin();
    for (auto j = fonts.begin(); j != fonts.end(); ++j)
      if (j->first < it->first) it = j;
  }
  return {it->first, it->second ? it->second->flags : 0};
}

// Union of block boxes, NaN coordinates ignored; x0 stays the largest double when nothing counted.
Rect union_of_blocks(const std::vector<TextBlock>& blocks) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Rect u{kMax, kMax, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  for (const auto& b : blocks) {
    if (!std::isnan(b.bbox[0])) u[0] = std::min(u[0], b.bbox[0]);
    if (!std::isnan(b.bbox[1])) u[1] = std::min(u[1], b.bbox[1]);
    if (!std::isnan(b.bbox[2])) u[2] = std::max(u[2], b.bbox[2]);
    if (!std::isnan(b.bbox[3])) u[3] = std::max(u[3], b.bbox[3]);
  }
  return u;
}

std::optional<Rect> media_box(const PdfObject& page) {
  const PdfObject* mb = page.get("MediaBox");
  if (!mb || !mb->as_array() || mb->as_array()->size() != 4) return std::nullopt;
  Rect r{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*mb->as_array())[i].as_number();
    if (!v) return std::nullopt;
    r[i] = *v;
  }
  return r;
}

std::uint64_t count_scalars(const std::vector<TextBlock>& blocks) {
  std::uint64_t n = 0;
  for (const auto& block : blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans)
        for (unsigned char c : span.text) n += (c & 0xC0) != 0x80;
  return n;
}

bool scanned_verdict(const std::vector<TextBlock>& blocks, const Rect& rect,
                     const std::vector<ImageRef>& placements) {
  if (count_scalars(blocks) >= 50) return false;
  double area = std::max(rect[2] - rect[0], 1.0) * std::max(rect[3] - rect[1], 1.0);
  double largest = 0;
  for (const auto& p : placements) {
    double a = std::max(p.bbox[2] - p.bbox[0], 0.0) * std::max(p.bbox[3] - p.bbox[1], 0.0);
    if (!std::isnan(a)) largest = std::max(largest, a);
  }
  return largest / area >= 0.7;
}

// The page's content bytes from its own "Contents" entry.
Result<std::string> page_content(const Document& document, const PdfObject& page) {
  std::string content;
  const PdfObject* contents = page.get("Contents");
  if (!contents) return content;
  if (auto* arr = contents->as_array()) {
    for (const auto& element : *arr) {
      const ObjectId* r = element.as_ref();
      if (!r) continue;
      auto obj = document.get_object(r->num);
      if (!obj) return std::unexpected(std::move(obj.error()));
      auto data = get_stream_data(*obj);
      if (!data) return std::unexpected(std::move(data.error()));
      if (content.empty())
        content = std::move(*data);
      else
        content += *data;
      content += '\n';
    }
  } else if (auto* r = contents->as_ref()) {
    auto obj = document.get_object(r->num);
    if (!obj) return std::unexpected(std::move(obj.error()));
    return get_stream_data(*obj);
  }
  return content;
}


}  // namespace

Result<std::string> get_stream_data(const PdfObject& object) {
  const PdfStream* stream = object.as_stream();
  if (!stream) return std::string();
  if (const PdfObject* filter = dict_get(stream->dict, "Filter"))
    return decompress_stream(stream->data, *filter);
  return std::string(stream->data);
}

XObjectMap build_xobject_map(const Document& document, const PdfObject& resources) {
  XObjectMap map;
  const PdfObject* xobjects = resources.get("XObject");
  if (!xobjects || xobjects->kind() != PdfObject::Kind::Dict) return map;
  for (const auto& [key, value] : *xobjects->as_dict()) {
    const ObjectId* r = value.as_ref();
    if (!r) continue;
    std::string name = utf8_lossy_text(key);
    if (map.contains(name)) continue;  // first entry of a repeated key wins
    if (auto cached = document.find_derived(kDerivedForm, r->num)) {
      map.emplace(std::move(name),
                  XObjectData{XObjectData::Kind::Form,
                              std::static_pointer_cast<const FormXObject>(std::move(cached))});
      continue;
    }
    auto obj = document.get_object(r->num);
    if (!obj) continue;
    const PdfObject* subtype = obj->get("Subtype");
    bool is_form = subtype && subtype->is_name("Form");
    if (is_form) {
      const PdfStream* stream = obj->as_stream();
      if (!stream) continue;  // a form must be a stream
      auto form = decode_form(document, *stream);
      document.store_derived(kDerivedForm, r->num, form);
      map.emplace(std::move(name), XObjectData{XObjectData::Kind::Form, std::move(form)});
    } else {
      map.emplace(std::move(name), XObjectData{XObjectData::Kind::Image, nullptr});
    }
  }
  return map;
}

std::optional<std::string> header_version(std::string_view file_bytes) {
  if (!file_bytes.starts_with("%PDF-")) return std::nullopt;
  std::string_view rest = file_bytes.substr(5);
  std::size_t end = rest.find_first_of("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view text = rest.substr(0, end);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index,
                                       const PageIndex& link_pages) {
  auto page_r = document.get_object(page_id.num);
  if (!page_r) return std::unexpected(std::move(page_r.error()));
  PdfObject page = std::move(*page_r);
  if (!page.as_dict()) page = PdfObject(PdfDict{});

  auto content = page_content(document, page);
  if (!content) return std::unexpected(std::move(content.error()));

  std::optional<PdfObject> resources;
  if (const PdfObject* res = page.get("Resources")) {
    if (auto* r = res->as_ref()) {
      if (auto fetched = document.get_object(r->num)) resources = std::move(*fetched);
    } else {
      resources = *res;
    }
  }
  FontMap fonts;
  XObjectMap xobjects;
  if (resources) {
    fonts = build_font_map(*resources, document);
    xobjects = build_xobject_map(document, *resources);
  }

  ContentResult cr = scan_content_stream_full(*content, fonts, xobjects);
  content->clear();
  content->shrink_to_fit();
  auto [font_name, flags] = page_font_identity(fonts, cr.first_font_selected);

  PageResult result;
  std::uint64_t rotated = 0;
  for (const auto& c : cr.chars) rotated += c.rotated ? 1 : 0;
  result.rotated_char_count = rotated;

  std::vector<TextBlock> upright_blocks;
  std::vector<CharInfo> rotated_chars;
  if (rotated == 0) {
    upright_blocks = cluster_chars(cr.chars, font_name, 0, kLayoutSize, flags);
  } else {
    std::vector<CharInfo> upright;
    upright.reserve(cr.chars.size() - rotated);
    if (options.include_rotated) rotated_chars.reserve(rotated);
    for (const auto& c : cr.chars) {
      if (!c.rotated)
        upright.push_back(c);
      else if (options.include_rotated)
        rotated_chars.push_back(c);
    }
    upright_blocks = cluster_chars(upright, font_name, 0, kLayoutSize, flags);
  }

  if (auto mb = media_box(page)) {
    result.rect = *mb;
  } else {
    Rect u = union_of_blocks(upright_blocks);
    if (!upright_blocks.empty() && u[0] != std::numeric_limits<double>::max())
      result.rect = u;
    else
      result.rect = {0, 0, 612, 792};
  }

  auto [ordered, dropped] =
      reading_order_sort_with_diagnostics(std::move(upright_blocks), result.rect);
  result.blocks = std::move(ordered);
  result.out_of_page_block_count = dropped;
  if (!rotated_chars.empty()) {
    auto extra = cluster_rotated_chars(rotated_chars, font_name, 0, kLayoutSize, flags);
    for (auto& b : extra) result.blocks.push_back(std::move(b));
  }

  result.is_scanned = scanned_verdict(result.blocks, result.rect, cr.images);

  if (auto links = extract_page_links(document, page, page_index, link_pages))
    result.links = std::move(*links);

  if (options.include_images && !cr.images.empty() && resources)
    result.images = resolve_images(cr.images, *resources, document);

  result.type3_char_count = cr.type3_char_count;
  result.undecoded_byte_count = cr.undecoded_byte_count;
  result.inline_image_count = cr.inline_image_count;
  return result;
}

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index) {
  PageIndex link_pages(document);
  return extract_single_page(document, page_id, options, page_index, link_pages);
}

ExtractResult extract_doc(const Document& document, const ExtractOptions& options) {
  ExtractResult result;
  result.version = header_version(document.data());
  result.encrypted = document.decryptor().has_value();
  log::Span span(kLogTarget, log::Level::Debug, "extract_doc");
  log::event(kLogTarget, log::Level::Debug, "starting extract",
             {{"version", result.version.value_or("none")},
              {"encrypted", result.encrypted ? "true" : "false"}});

  std::vector<ObjectId> tree_pages;
  std::vector<ObjectId> pages;
  if (auto refs = document.page_refs(); refs && !refs->empty()) {
    tree_pages = std::move(*refs);
    pages = tree_pages;
  } else {
    pages = document.recover_page_refs();
  }
  // Link destinations name pages of the page tree; without a readable tree they stay unresolved.
  PageIndex link_pages(tree_pages);

  const std::size_t count = pages.size();
  const std::size_t batch =
      options.batch_size != 0 && options.batch_size <= count ? options.batch_size : count;
  result.pages.resize(count);
  auto run_page = [&](std::size_t i) {
    auto page =
        extract_single_page(document, pages[i], options, static_cast<std::uint32_t>(i), link_pages);
    result.pages[i] = page ? std::move(*page) : PageResult{};
  };
  for (std::size_t start = 0; start < count; start += batch) {
    const std::size_t end = std::min(count, start + batch);
    if (end - start >= 2 && options.page_parallel) {
      parallel_indices(start, end, run_page);
    } else {
      for (std::size_t i = start; i < end; ++i) run_page(i);
    }
  }

  result.metadata = document.metadata();
  result.linearized = document.is_linearized();
  return result;
}

Result<ExtractResult> extract(const std::string& path, const ExtractOptions& options) {
  auto map = MappedFile::open(path);
  if (!map) return std::unexpected(std::move(map.error()));
  auto document = Document::from_mmap(std::move(*map), options.password);
  if (!document) return std::unexpected(std::move(document.error()));
  return extract_doc(**document, options);
}

std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<std::string>& paths, const ExtractOptions& options) {
  std::vector<std::pair<std::string, Result<ExtractResult>>> out;
  const std::size_t n = paths.size();
  if (n >= 8 && options.file_parallel) {
    out.resize(n);
    parallel_indices(0, n, [&](std::size_t i) { out[i] = {paths[i], extract(paths[i], options)}; });
    return out;
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Opening the next file ahead warms its pages in the page cache while this one is extracted.
    // The document it opens is dropped; its failure, or a thread that cannot start, only costs
    // the prefetch.
    std::jthread prefetch;  // joined when the scope ends, also on an exception
    if (n >= 2 && i + 1 < n) {
      try {
        prefetch = std::jthread([next = paths[i + 1]]() noexcept {
          try {
            auto ignored = Document::open(next);
          } catch (...) {
          }
        });
      } catch (const std::system_error&) {
      }
    }
    out.emplace_back(paths[i], extract(paths[i], options));
    if (prefetch.joinable()) prefetch.join();
  }
  return out;
}

}  // namespace quorvane_core
