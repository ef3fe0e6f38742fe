// One page from its objects to a PageResult: inherited attributes, content interpreted with the
// page's resources, annotation appearances, clipping to the visible box, layout, links and images.

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/font.hpp"
#include "quorvane/query.hpp"

namespace quorvane_core {

namespace {

// What a page takes from itself or, when it lacks them, from the nearest /Pages ancestor that
// has them.
struct PageAttributes {
  std::optional<PdfObject> resources;
  std::optional<Rect> media_box;
  std::optional<Rect> crop_box;
  int rotation = 0;
};

PageAttributes page_attributes(const Document& document, const PdfObject& page) {
  PageAttributes out;
  bool have_resources = false, have_media = false, have_crop = false, have_rotate = false;
  std::optional<PdfObject> holder;
  const PdfObject* node = &page;
  std::vector<std::uint32_t> seen;
  // The walk up is no longer than the deepest page tree the document reads.
  const std::size_t max_depth = document.limits().page_tree_depth + 1;
  for (std::size_t depth = 0; depth < max_depth; ++depth) {
    if (const PdfObject* v = have_resources ? nullptr : node->get("Resources")) {
      out.resources = resolved(document, *v);
      have_resources = true;
    }
    if (const PdfObject* v = have_media ? nullptr : node->get("MediaBox")) {
      out.media_box = box_of(document, v);
      have_media = true;
    }
    if (const PdfObject* v = have_crop ? nullptr : node->get("CropBox")) {
      out.crop_box = box_of(document, v);
      have_crop = true;
    }
    if (const PdfObject* v = have_rotate ? nullptr : node->get("Rotate")) {
      if (auto r = resolved(document, *v))
        if (auto n = r->as_number(); n && std::isfinite(*n) && std::fabs(*n) < 1e6)
          out.rotation = static_cast<int>(std::lround(*n / 90));
      have_rotate = true;
    }
    if (have_resources && have_media && have_crop && have_rotate) break;
    const PdfObject* parent = node->get("Parent");
    const ObjectId* ref = parent ? parent->as_ref() : nullptr;
    if (!ref || std::find(seen.begin(), seen.end(), ref->num) != seen.end()) break;
    seen.push_back(ref->num);
    auto fetched = document.get_object(ref->num);
    if (!fetched || !fetched->as_dict()) break;
    holder = std::move(*fetched);
    node = &*holder;
  }
  out.rotation = ((out.rotation % 4) + 4) % 4 * 90;
  return out;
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

// The decoded data of content stream `num`; empty for an object that is not a stream.
Result<std::string> content_stream_data(const Document& document, std::uint32_t num) {
  auto obj = document.get_object(num);
  if (!obj) return std::unexpected(std::move(obj.error()));
  const PdfStream* stream = obj->as_stream();
  if (!stream) return std::string();
  return document.decode_stream(*stream, num);
}

// The page's content bytes from its own "Contents" entry, at most the page content limit of them
// (the streams past it are dropped with a warning).
Result<std::string> page_content(const Document& document, const PdfObject& page) {
  std::string content;
  const PdfObject* contents = page.get("Contents");
  if (!contents) return content;
  // A reference may lead to an array of streams rather than to one stream.
  std::optional<PdfObject> fetched_array;
  if (auto* r = contents->as_ref()) {
    auto obj = document.get_object(r->num);
    if (!obj) return std::unexpected(std::move(obj.error()));
    if (!obj->as_array()) {
      const PdfStream* stream = obj->as_stream();
      return stream ? document.decode_stream(*stream, r->num) : Result<std::string>(std::string());
    }
    fetched_array = std::move(*obj);
    contents = &*fetched_array;
  }
  if (auto* arr = contents->as_array()) {
    const std::size_t cap = document.limits().page_content_bytes;
    for (const auto& element : *arr) {
      const ObjectId* r = element.as_ref();
      if (!r) continue;
      auto data = content_stream_data(document, r->num);
      if (!data) return std::unexpected(std::move(data.error()));
      if (content.size() + data->size() > cap) {
        document.diagnostics().warn(ErrorKind::Limit, "page content cut at " +
                                                          std::to_string(content.size()) +
                                                          " bytes",
                                    r->num);
        break;
      }
      if (content.empty())
        content = std::move(*data);
      else
        content += *data;
      content += '\n';
    }
  }
  return content;
}

// The name a span reports for a font: its base name without a subset prefix ("ABCDEF+"), or the
// resource name when the font has no base name.
std::string span_font_name(const UsedFont& font) {
  if (!font.info) return font.resource_name;
  const std::string_view name = font.info->base_font;
  if (name.empty() || name == "Unknown") return font.resource_name;
  return std::string(strip_subset_prefix(name));
}

std::vector<SpanFont> span_fonts(const std::vector<UsedFont>& fonts) {
  std::vector<SpanFont> out;
  out.reserve(fonts.size());
  for (const auto& f : fonts) out.push_back(SpanFont{span_font_name(f), f.info ? f.info->flags : 0});
  return out;
}

// The part of the page that shows: the crop box within the media box, or the media box alone.
std::optional<Rect> visible_box(const PageAttributes& attrs) {
  if (!attrs.media_box) return attrs.crop_box;
  if (!attrs.crop_box) return attrs.media_box;
  const Rect& m = *attrs.media_box;
  const Rect& c = *attrs.crop_box;
  const Rect both{std::max(m[0], c[0]), std::max(m[1], c[1]), std::min(m[2], c[2]),
                  std::min(m[3], c[3])};
  if (both[0] < both[2] && both[1] < both[3]) return both;
  return m;
}

// Drops the characters that lie wholly outside `box` (or have no usable position); returns how
// many were dropped.
std::uint64_t clip_chars(std::vector<CharInfo>& chars, const Rect& box) {
  const auto outside = [&](const CharInfo& c) {
    return !(c.x1 >= box[0] && c.x0 <= box[2] && c.y1 >= box[1] && c.y0 <= box[3]);
  };
  const auto kept_end = std::remove_if(chars.begin(), chars.end(), outside);
  const auto dropped = static_cast<std::uint64_t>(chars.end() - kept_end);
  chars.erase(kept_end, chars.end());
  return dropped;
}

// A page object with its inherited attributes, its resources and its content interpreted.
struct InterpretedPage {
  PdfObject page;
  PageAttributes attrs;
  ContentResult content;
};

Result<InterpretedPage> interpret_page(const Document& document, ObjectId page_id,
                                       bool keep_inline_images = false,
                                       bool record_drawings = false) {
  auto page_r = document.get_object(page_id.num);
  if (!page_r) return std::unexpected(std::move(page_r.error()));
  InterpretedPage out;
  out.page = std::move(*page_r);
  if (!out.page.as_dict()) out.page = PdfObject(PdfDict{});

  auto content = page_content(document, out.page);
  if (!content) return std::unexpected(std::move(content.error()));

  out.attrs = page_attributes(document, out.page);
  FontMap fonts;
  XObjectMap xobjects;
  ColorSpaceMap color_spaces;
  if (const std::optional<PdfObject>& resources = out.attrs.resources) {
    fonts = build_font_map(*resources, document);
    xobjects = build_xobject_map(document, *resources);
    color_spaces = build_color_space_map(document, *resources);
  }
  DocumentFormResources form_resources(document);
  ScanOptions scan;
  const Limits& limits = document.limits();
  scan.max_form_depth = limits.form_depth;
  scan.form_budget_floor = limits.form_budget_floor;
  scan.form_budget_per_byte = limits.form_budget_per_byte;
  scan.max_chars = limits.page_chars;
  scan.form_resources = &form_resources;
  scan.keep_inline_images = keep_inline_images;
  scan.record_drawings = record_drawings;
  HiddenNames hidden_properties;
  if (out.attrs.resources)
    hidden_properties = hidden_property_names(document, *out.attrs.resources);
  scan.hidden_properties = &hidden_properties;
  // The page's character bound holds while the content and the annotation appearances are
  // interpreted: the page stops where it is met.
  out.content = scan_content_stream_full(*content, fonts, xobjects, 0, &color_spaces, scan);
  // Annotation appearances (link borders, form fields) draw no part of the page's drawings.
  scan.record_drawings = false;
  draw_annotation_appearances(document, out.page, out.content, scan);
  if (out.content.chars_cut)
    document.diagnostics().warn(
        ErrorKind::Limit, "page characters cut at " + std::to_string(out.content.chars.size()),
        page_id.num);
  return out;
}

}  // namespace

Result<ContentResult> page_characters(const Document& document, ObjectId page_id) {
  auto page = interpret_page(document, page_id);
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->content);
}

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index,
                                       const PageIndex& link_pages) {
  auto interpreted =
      interpret_page(document, page_id, options.include_images && options.include_inline_images,
                     options.include_drawings || options.include_tables);
  if (!interpreted) return std::unexpected(std::move(interpreted.error()));
  const PdfObject& page = interpreted->page;
  const PageAttributes& attrs = interpreted->attrs;
  ContentResult& cr = interpreted->content;
  const std::vector<SpanFont> span_font_table = span_fonts(cr.fonts);

  PageResult result;
  result.rotation = attrs.rotation;
  const std::optional<Rect> visible = visible_box(attrs);
  if (visible) result.out_of_page_char_count = clip_chars(cr.chars, *visible);
  result.overprinted_char_count = drop_overprinted(cr.chars);
  if (std::any_of(cr.chars.begin(), cr.chars.end(), [](const CharInfo& c) { return c.vertical; }))
    settle_column_punctuation(cr.chars);

  // Characters under a rotated or sheared matrix are counted; those whose baseline still runs
  // left to right (slanted text: a shear that keeps the baseline, as producers draw synthetic
  // italics) are laid out with the upright text, the others only on request. Vertical writing
  // under an upright matrix is laid out in its own columns, read down and right to left. On a
  // page shown turned (/Rotate), text turned by the same angle reads upright on the screen (the
  // OCR layer of a turned scan): it is no rotated text, and is laid out as the page is displayed.
  const int shown_turn = attrs.rotation;
  const auto upright_when_shown = [shown_turn](const CharInfo& c) {
    if (shown_turn == 0 || !c.rotated || c.vertical) return false;
    const long degrees = std::lround(c.angle / 100.0) - shown_turn;
    return degrees % 360 == 0;
  };
  std::uint64_t rotated = 0, turned = 0, columns = 0, shown_upright = 0;
  std::uint32_t drawn = 0;
  for (auto& c : cr.chars) {
    c.seq = drawn++;
    rotated += c.rotated ? 1 : 0;
    turned += c.rotated && c.angle != 0 ? 1 : 0;
    columns += c.vertical && !c.rotated ? 1 : 0;
    shown_upright += upright_when_shown(c) ? 1 : 0;
  }
  result.rotated_char_count = rotated - shown_upright;

  std::vector<TextBlock> upright_blocks;
  std::vector<CharInfo> vertical_chars;
  std::vector<CharInfo> rotated_chars;
  std::vector<CharInfo> displayed_chars;
  if (turned == 0 && columns == 0) {
    upright_blocks = cluster_chars(cr.chars, span_font_table);
  } else {
    std::vector<CharInfo> upright;
    upright.reserve(cr.chars.size() - turned - columns);
    vertical_chars.reserve(columns);
    displayed_chars.reserve(shown_upright);
    if (options.include_rotated) rotated_chars.reserve(turned - shown_upright);
    for (const auto& c : cr.chars) {
      if (c.vertical && !c.rotated)
        vertical_chars.push_back(c);
      else if (!c.rotated || c.angle == 0)
        upright.push_back(c);
      else if (upright_when_shown(c))
        displayed_chars.push_back(c);
      else if (options.include_rotated)
        rotated_chars.push_back(c);
    }
    upright_blocks = cluster_chars(upright, span_font_table);
  }

  if (visible) {
    result.rect = *visible;
  } else {
    Rect u = union_of_blocks(upright_blocks);
    if (!upright_blocks.empty() && u[0] != std::numeric_limits<double>::max())
      result.rect = u;
    else
      result.rect = {0, 0, 612, 792};
  }

  result.blocks = reading_order_sort(std::move(upright_blocks), result.rect);
  if (!displayed_chars.empty()) {
    // Text upright as displayed, in the displayed reading order, after that upright in user space.
    std::vector<TextBlock> shown =
        cluster_displayed_chars(displayed_chars, span_font_table, shown_turn, result.rect);
    for (auto& b : shown) result.blocks.push_back(std::move(b));
  }
  if (!vertical_chars.empty()) {
    auto extra = cluster_rotated_chars(vertical_chars, span_font_table);
    for (auto& b : extra) result.blocks.push_back(std::move(b));
  }
  if (!rotated_chars.empty()) {
    auto extra = cluster_rotated_chars(rotated_chars, span_font_table);
    for (auto& b : extra) result.blocks.push_back(std::move(b));
  }

  result.is_scanned = scanned_verdict(result.blocks, result.rect, cr.images);

  if (options.include_tables) {
    result.tables = find_tables(result.blocks, cr.drawings, {}, page_index);
    remove_table_text(result.blocks, result.tables);
  }

  if (auto links = extract_page_links(document, page, page_index, link_pages))
    result.links = std::move(*links);
  else
    document.diagnostics().warn(links.error(), "page links");

  if (options.include_images && !cr.images.empty())
    result.images =
        resolve_images(cr.images, document, attrs.resources ? &*attrs.resources : nullptr);

  result.type3_char_count = cr.type3_char_count;
  result.undecoded_byte_count = cr.undecoded_byte_count;
  result.inline_image_count = cr.inline_image_count;
  result.hidden_char_count = cr.hidden_char_count;
  result.image_count = cr.images.size();
  if (options.include_drawings) result.drawings = std::move(cr.drawings);
  if (options.top_left) to_top_left(result);
  return result;
}

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index) {
  PageIndex link_pages(document);
  return extract_single_page(document, page_id, options, page_index, link_pages);
}

}  // namespace quorvane_core
