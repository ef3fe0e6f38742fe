// The table finder: grids of edges from painted paths, tables bounded by horizontal rules with
// columns from the text, borderless tables from word alignment; stitching over page breaks.

#include "quorvane/tables.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

constexpr double kSnap = 3;    // edges this close across are one edge
constexpr double kJoin = 3;    // collinear edges this close along join
constexpr double kTouch = 3;   // edges this close meet
constexpr double kThin = 3;    // a filled rectangle this thin is a rule
constexpr double kMinRule = 20;  // shorter horizontal rules bound no table
// Bounds on the work of one page: more edges than this and no grid is looked for; more rules
// in one stack than this and only the whole stack is tried.
constexpr std::size_t kMaxEdges = 4000;
constexpr std::size_t kMaxRulePairs = 16;
constexpr std::size_t kMaxStack = 64;           // rules of one stack that are looked at
constexpr std::size_t kMaxGridCells = 100000;   // grid positions of one table
constexpr std::size_t kMaxRunRows = 400;        // text rows tried as one borderless table

bool is_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x3000 ||
         (c >= 0x2000 && c <= 0x200B);
}

struct Word {
  Rect box{};
  std::string text;
  double size = 0;
  double baseline = 0;
  bool bold = false;
  double cx() const { return (box[0] + box[2]) / 2; }
  double cy() const { return (box[1] + box[3]) / 2; }
};

bool centre_in(double x, double y, const Rect& r) {
  return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
}

// The page's upright words: runs of characters of a line without white space or a gap of a
// fifth of an em between them.
std::vector<Word> collect_words(std::span<const TextBlock> blocks, const std::optional<Rect>& clip) {
  std::vector<Word> words;
  Word cur;
  bool open = false;
  auto flush = [&] {
    if (open && (!clip || centre_in(cur.cx(), cur.cy(), *clip))) words.push_back(std::move(cur));
    cur = Word{};
    open = false;
  };
  for (const TextBlock& block : blocks)
    for (const TextLine& line : block.lines) {
      for (const TextSpan& span : line.spans)
        for (const CharInfo& ch : span.chars) {
          if (ch.rotated || ch.angle != 0 || ch.vertical || is_space(ch.c)) {
            flush();
            continue;
          }
          const double em = ch.size > 0 ? ch.size : 1;
          if (open && (ch.x0 - cur.box[2] > 0.2 * em || ch.x0 < cur.box[0] - 0.5 * em ||
                       std::fabs(ch.y0 + ch.baseline - cur.baseline) > 0.3 * em))
            flush();
          if (!open) {
            cur.box = {ch.x0, ch.y0, ch.x1, ch.y1};
            cur.baseline = ch.y0 + ch.baseline;
            cur.size = em;
            cur.bold = (span.flags & 16) != 0;
            open = true;
          } else {
            cur.box = {std::fmin(cur.box[0], ch.x0), std::fmin(cur.box[1], ch.y0),
                       std::fmax(cur.box[2], ch.x1), std::fmax(cur.box[3], ch.y1)};
            cur.size = std::fmax(cur.size, em);
            cur.bold = cur.bold && (span.flags & 16) != 0;
          }
          append_utf8(cur.text, ch.c);
        }
      flush();
    }
  std::erase_if(words, [](const Word& w) {
    return !std::isfinite(w.box[0]) || !std::isfinite(w.box[1]) || !std::isfinite(w.box[2]) ||
           !std::isfinite(w.box[3]);
  });
  return words;
}

// Text rows: words on one baseline, top row first, each row left to right.
using Row = std::vector<const Word*>;

std::vector<Row> text_rows(std::vector<const Word*> words) {
  std::sort(words.begin(), words.end(),
            [](const Word* a, const Word* b) { return a->baseline > b->baseline; });
  std::vector<Row> rows;
  double base = 0, size = 0;
  for (const Word* w : words) {
    if (rows.empty() || base - w->baseline > 0.4 * std::fmin(size, w->size)) {
      rows.emplace_back();
      base = w->baseline;
      size = w->size;
    }
    rows.back().push_back(w);
  }
  for (Row& r : rows)
    std::sort(r.begin(), r.end(), [](const Word* a, const Word* b) { return a->box[0] < b->box[0]; });
  return rows;
}

double row_size(const Row& r) {
  double s = 0;
  for (const Word* w : r) s = std::fmax(s, w->size);
  return s;
}
double row_top(const Row& r) {
  double t = -1e300;
  for (const Word* w : r) t = std::fmax(t, w->box[3]);
  return t;
}
double row_bottom(const Row& r) {
  double b = 1e300;
  for (const Word* w : r) b = std::fmin(b, w->box[1]);
  return b;
}

// ---- edges ----

struct Edge {
  double pos = 0, lo = 0, hi = 0;  // y and x extent of a horizontal edge; x and y of a vertical
  bool band = false;  // a side of a filled box (a row's background), not a drawn rule
};

struct Edges {
  std::vector<Edge> h, v;
};

void add_segment(Edges& e, double x0, double y0, double x1, double y1,
                 const std::optional<Rect>& clip, bool band = false) {
  if (clip) {
    const Rect& c = *clip;
    if (std::fmax(x0, x1) < c[0] || std::fmin(x0, x1) > c[2] || std::fmax(y0, y1) < c[1] ||
        std::fmin(y0, y1) > c[3])
      return;
    x0 = std::clamp(x0, c[0], c[2]);
    x1 = std::clamp(x1, c[0], c[2]);
    y0 = std::clamp(y0, c[1], c[3]);
    y1 = std::clamp(y1, c[1], c[3]);
  }
  if (std::fabs(y1 - y0) <= 1 && std::fabs(x1 - x0) > 1)
    e.h.push_back({(y0 + y1) / 2, std::fmin(x0, x1), std::fmax(x0, x1), band});
  else if (std::fabs(x1 - x0) <= 1 && std::fabs(y1 - y0) > 1)
    e.v.push_back({(x0 + x1) / 2, std::fmin(y0, y1), std::fmax(y0, y1), band});
}

// Edges of a box: a thin one is a rule along its length, a larger one its four sides.
void add_box(Edges& e, const Rect& b, const std::optional<Rect>& clip, bool band = false) {
  const double w = b[2] - b[0], h = b[3] - b[1];
  if (h <= kThin && w > h) {
    const double y = (b[1] + b[3]) / 2;
    add_segment(e, b[0], y, b[2], y, clip);
  } else if (w <= kThin && h > w) {
    const double x = (b[0] + b[2]) / 2;
    add_segment(e, x, b[1], x, b[3], clip);
  } else {
    add_segment(e, b[0], b[1], b[2], b[1], clip, band);
    add_segment(e, b[0], b[3], b[2], b[3], clip, band);
    add_segment(e, b[0], b[1], b[0], b[3], clip, band);
    add_segment(e, b[2], b[1], b[2], b[3], clip, band);
  }
}

bool clipped_away(const Drawing& d) {
  return d.bbox[2] < d.clip[0] || d.bbox[0] > d.clip[2] || d.bbox[3] < d.clip[1] ||
         d.bbox[1] > d.clip[3];
}

Edges collect_edges(std::span<const Drawing> drawings, const std::optional<Rect>& clip) {
  Edges e;
  for (const Drawing& d : drawings) {
    if (clipped_away(d)) continue;
    const bool stroke = (d.paint & Drawing::kStroke) != 0;
    const bool fill = (d.paint & Drawing::kFill) != 0;
    // A white fill without a stroke shows nothing on a white page.
    if (!stroke && (!fill || d.fill_color == 0xFFFFFF)) continue;
    bool all_lines = true;
    for (const PathItem& it : d.items) all_lines = all_lines && it.kind == PathItem::Kind::Line;
    const double bw = d.bbox[2] - d.bbox[0], bh = d.bbox[3] - d.bbox[1];
    if (fill && !stroke && all_lines && (bw <= kThin || bh <= kThin)) {
      add_box(e, d.bbox, clip);  // a thin filled polygon: a rule
      continue;
    }
    for (const PathItem& it : d.items) {
      if (it.kind == PathItem::Kind::Rect)
        add_box(e, {it.v[0], it.v[1], it.v[2], it.v[3]}, clip, fill && !stroke);
      else if (it.kind == PathItem::Kind::Line)
        add_segment(e, it.v[0], it.v[1], it.v[2], it.v[3], clip);
    }
  }
  return e;
}

// Snaps edges of nearly the same position to their mean and joins collinear ones that overlap
// or nearly touch.
void snap_and_join(std::vector<Edge>& edges) {
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.pos < b.pos; });
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    double sum = 0;
    while (j < edges.size() && edges[j].pos - edges[i].pos <= kSnap) sum += edges[j++].pos;
    const double mean = sum / static_cast<double>(j - i);
    for (std::size_t k = i; k < j; ++k) edges[k].pos = mean;
    i = j;
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.lo < b.lo;
  });
  std::vector<Edge> out;
  for (const Edge& e : edges) {
    if (!out.empty() && out.back().pos == e.pos && e.lo <= out.back().hi + kJoin) {
      out.back().hi = std::fmax(out.back().hi, e.hi);
      out.back().band = out.back().band && e.band;
    } else
      out.push_back(e);
  }
  edges = std::move(out);
}

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  bool unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    parent[std::max(a, b)] = std::min(a, b);
    return true;
  }
};

bool meets(const Edge& h, const Edge& v) {
  return v.pos >= h.lo - kTouch && v.pos <= h.hi + kTouch && h.pos >= v.lo - kTouch &&
         h.pos <= v.hi + kTouch;
}

// Distinct positions, merging those within kSnap.
std::vector<double> distinct(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  for (double x : v)
    if (out.empty() || x - out.back() > kSnap) out.push_back(x);
  return out;
}

// ---- cells and text ----

// The text of the words whose centre lies in `box`: words by rows, joined by spaces, rows by line
// feeds. Words taken are marked used.
std::string cell_text(const Rect& box, const std::vector<Word>& words, std::vector<char>& used) {
  std::vector<const Word*> in;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!used[i] && centre_in(words[i].cx(), words[i].cy(), box)) {
      in.push_back(&words[i]);
      used[i] = 1;
    }
  std::string out;
  const std::vector<Row> rows = text_rows(std::move(in));
  for (const Row& r : rows) {
    if (!out.empty()) out += '\n';
    for (std::size_t k = 0; k < r.size(); ++k) {
      if (k) out += ' ';
      out += r[k]->text;
    }
  }
  return out;
}

bool all_bold(const Rect& box, const std::vector<Word>& words, bool& any) {
  bool all = true;
  any = false;
  for (const Word& w : words)
    if (centre_in(w.cx(), w.cy(), box)) {
      any = true;
      all = all && w.bold;
    }
  return all;
}

// Header rows of a grid: the first row when all its words are bold and later rows are not.
std::uint32_t bold_header(const Table& t, const std::vector<Word>& words) {
  if (t.row_count < 2) return 0;
  bool first_all = true, first_any = false, later_all = true;
  for (const TableCell& c : t.cells) {
    bool any = false;
    const bool all = all_bold(c.bbox, words, any);
    if (c.row == 0) {
      first_all = first_all && all;
      first_any = first_any || any;
    } else if (any) {
      later_all = later_all && all;
    }
  }
  return first_any && first_all && !later_all ? 1 : 0;
}

// ---- grids of edges ----

std::optional<Table> grid_table(const std::vector<Edge>& hs, const std::vector<Edge>& vs,
                                const std::vector<Word>& words, std::vector<char>& used) {
  std::vector<double> xs, ys;
  for (const Edge& v : vs) xs.push_back(v.pos);
  for (const Edge& h : hs) ys.push_back(h.pos);
  xs = distinct(std::move(xs));
  ys = distinct(std::move(ys));
  std::reverse(ys.begin(), ys.end());  // top first
  if (xs.size() < 3 || ys.size() < 3) return std::nullopt;
  const std::size_t rows = ys.size() - 1, cols = xs.size() - 1;
  if (rows * cols > kMaxGridCells) return std::nullopt;
  // The edges at each grid line.
  std::vector<std::vector<const Edge*>> at_x(xs.size()), at_y(ys.size());
  for (const Edge& v : vs)
    for (std::size_t k = 0; k < xs.size(); ++k)
      if (std::fabs(v.pos - xs[k]) <= kSnap) {
        at_x[k].push_back(&v);
        break;
      }
  for (const Edge& h : hs)
    for (std::size_t k = 0; k < ys.size(); ++k)
      if (std::fabs(h.pos - ys[k]) <= kSnap) {
        at_y[k].push_back(&h);
        break;
      }
  auto has_v = [&](std::size_t k, std::size_t r) {
    for (const Edge* v : at_x[k])
      if (v->lo <= ys[r + 1] + kTouch && v->hi >= ys[r] - kTouch) return true;
    return false;
  };
  auto has_h = [&](std::size_t k, std::size_t c) {
    for (const Edge* h : at_y[k])
      if (h->lo <= xs[c] + kTouch && h->hi >= xs[c + 1] - kTouch) return true;
    return false;
  };
  UnionFind uf(rows * cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      if (c + 1 < cols && !has_v(c + 1, r)) uf.unite(r * cols + c, r * cols + c + 1);
      if (r + 1 < rows && !has_h(r + 1, c)) uf.unite(r * cols + c, (r + 1) * cols + c);
    }
  // Groups must be rectangles: a group's box takes in whatever it overlaps.
  struct Span {
    std::size_t r0, r1, c0, c1;
  };
  std::vector<Span> span(rows * cols);
  for (int round = 0, changed = 1; changed && round < 64; ++round) {
    changed = 0;
    for (std::size_t i = 0; i < rows * cols; ++i) span[i] = {rows, 0, cols, 0};
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        Span& s = span[uf.find(r * cols + c)];
        s = {std::min(s.r0, r), std::max(s.r1, r), std::min(s.c0, c), std::max(s.c1, c)};
      }
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        const std::size_t g = uf.find(r * cols + c);
        if (g != r * cols + c) continue;
        const Span s = span[g];
        for (std::size_t rr = s.r0; rr <= s.r1; ++rr)
          for (std::size_t cc = s.c0; cc <= s.c1; ++cc) changed |= uf.unite(g, rr * cols + cc) ? 1 : 0;
      }
  }
  Table t;
  t.row_count = static_cast<std::uint32_t>(rows);
  t.col_count = static_cast<std::uint32_t>(cols);
  t.col_edges = xs;
  t.bbox = {xs.front(), ys.back(), xs.back(), ys.front()};
  std::size_t groups = 0;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      if (uf.find(r * cols + c) != r * cols + c) continue;
      ++groups;
      const Span s = span[r * cols + c];
      TableCell cell;
      cell.row = static_cast<std::uint32_t>(s.r0);
      cell.col = static_cast<std::uint32_t>(s.c0);
      cell.rowspan = static_cast<std::uint32_t>(s.r1 - s.r0 + 1);
      cell.colspan = static_cast<std::uint32_t>(s.c1 - s.c0 + 1);
      cell.bbox = {xs[s.c0], ys[s.r1 + 1], xs[s.c1 + 1], ys[s.r0]};
      t.cells.push_back(std::move(cell));
    }
  if (groups < 4) return std::nullopt;
  // A grid holds text in a fair share of its cells; the coordinate lines of a plot, or boxes
  // drawn around a figure, hold little or none.
  std::vector<char> taken = used;
  std::size_t with_text = 0;
  for (TableCell& c : t.cells) {
    c.text = cell_text(c.bbox, words, taken);
    with_text += !c.text.empty();
  }
  if (with_text < 2 || with_text * 10 < t.cells.size() * 3) return std::nullopt;
  used = std::move(taken);
  t.header_rows = bold_header(t, words);
  return t;
}

// ---- tables from text alignment ----

struct TextTableParams {
  double min_gutter_em = 0.8;  // narrowest column gutter, in ems of the text
  std::size_t min_rows = 3;    // text rows
  std::vector<double> inner_rules;  // y of rules inside the table (rows above the first are the header)
  std::optional<Rect> bounds;       // the box of the rules that bound the table
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A table of the given text rows with columns at the gutters that run through all of them (or
// all but a few spanning rows), or nothing when they do not make one.
std::optional<Table> text_table(const std::vector<Row>& rows, const TextTableParams& params) {
  if (rows.size() < params.min_rows) return std::nullopt;
  std::vector<double> sizes;
  double left = 1e300, right = -1e300;
  for (const Row& r : rows)
    for (const Word* w : r) {
      sizes.push_back(w->size);
      left = std::fmin(left, w->box[0]);
      right = std::fmax(right, w->box[2]);
    }
  const double em = median(sizes);
  if (!(em > 0) || !(right > left)) return std::nullopt;
  // How many rows cover each stretch of x: events at word starts and ends, a row counted once.
  std::vector<std::pair<double, int>> events;
  for (const Row& r : rows) {
    double a = r.front()->box[0], b = r.front()->box[2];
    for (std::size_t k = 1; k <= r.size(); ++k) {
      if (k < r.size() && r[k]->box[0] <= b) {
        b = std::fmax(b, r[k]->box[2]);
        continue;
      }
      events.push_back({a, 1});
      events.push_back({b, -1});
      if (k < r.size()) a = r[k]->box[0], b = r[k]->box[2];
    }
  }
  std::sort(events.begin(), events.end());
  const int allowed = static_cast<int>(rows.size() / 6);
  std::vector<std::pair<double, double>> gutters;
  int depth = 0;
  double open_at = 0;
  bool in_gap = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    depth += events[i].second;
    const double x = events[i].first;
    const bool low = depth <= allowed;
    if (low && !in_gap) {
      open_at = x;
      in_gap = true;
    } else if (!low && in_gap) {
      if (x - open_at >= params.min_gutter_em * em && open_at > left && x < right)
        gutters.push_back({open_at, x});
      in_gap = false;
    }
  }
  if (gutters.empty()) return std::nullopt;
  std::vector<double> edges{left};
  for (const auto& g : gutters) edges.push_back((g.first + g.second) / 2);
  edges.push_back(right);
  const std::size_t cols = edges.size() - 1;
  auto col_of = [&](double x) {
    std::size_t c = 0;
    while (c + 1 < cols && x > edges[c + 1]) ++c;
    return c;
  };
  // Each text row: phrases between gutters, each over the columns it covers.
  struct Phrase {
    std::size_t c0, c1;
    std::vector<const Word*> words;
  };
  std::vector<std::vector<Phrase>> line_cells(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    for (std::size_t k = 0; k < r.size(); ++k) {
      // Words in different columns with more than a word space between them are different
      // cells; words closer than that are one phrase, which may span columns.
      const std::size_t c = col_of(r[k]->cx());
      const bool split = k == 0 || (c != col_of(r[k - 1]->cx()) &&
                                    r[k]->box[0] - r[k - 1]->box[2] >= 0.45 * em);
      if (split) line_cells[i].push_back({c, c, {}});
      Phrase& p = line_cells[i].back();
      p.words.push_back(r[k]);
      p.c1 = std::max(p.c1, c);
    }
  }
  // Logical rows: a text row continues the row above when it only fills columns that row
  // fills, leaves the first column empty, and follows at no more than the table's line pitch.
  std::vector<double> pitches;
  for (std::size_t i = 1; i < rows.size(); ++i)
    pitches.push_back(rows[i - 1].front()->baseline - rows[i].front()->baseline);
  double min_pitch = 1e300;
  for (double p : pitches) min_pitch = std::fmin(min_pitch, p);
  std::vector<std::vector<std::size_t>> groups;  // text rows of each logical row
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool cont = false;
    if (!groups.empty()) {
      const auto& prev = line_cells[groups.back().front()];
      const auto& cur = line_cells[i];
      const bool first_empty = cur.front().c0 > 0 && prev.front().c0 == 0;
      bool subset = cur.size() < prev.size() || cur.size() == 1;
      for (const Phrase& p : cur) {
        bool found = false;
        for (const Phrase& q : prev) found = found || (p.c0 >= q.c0 && p.c1 <= q.c1);
        subset = subset && found;
      }
      cont = first_empty && subset && pitches[i - 1] <= min_pitch * 1.15 + 0.01;
    }
    if (cont)
      groups.back().push_back(i);
    else
      groups.push_back({i});
  }
  if (groups.size() < 2) return std::nullopt;
  // Every column holds content in enough rows; cells are not running prose.
  std::vector<std::size_t> filled(cols, 0);
  std::size_t cells_with_text = 0, prose_cells = 0;
  for (const auto& g : groups) {
    std::vector<char> seen(cols, 0);
    for (std::size_t i : g)
      for (const Phrase& p : line_cells[i]) {
        for (std::size_t c = p.c0; c <= p.c1; ++c) seen[c] = 1;
        ++cells_with_text;
        if (p.words.size() >= 6) ++prose_cells;
      }
    for (std::size_t c = 0; c < cols; ++c) filled[c] += seen[c];
  }
  const std::size_t need = std::max<std::size_t>(
      std::min<std::size_t>(2, groups.size()),
      static_cast<std::size_t>(std::ceil(0.3 * static_cast<double>(groups.size()))));
  for (std::size_t c = 0; c < cols; ++c)
    if (filled[c] < need) return std::nullopt;
  if (prose_cells * 5 > cells_with_text * 2) return std::nullopt;
  // A table is dense: text in at least half of its positions, and without rules to bound it in
  // half of every column's rows (a third between rules). Displayed formulas (symbols, indices
  // and limits on baselines of their own, far apart, fraction bars for rules) and the labels of
  // plots leave most positions empty.
  std::size_t positions = 0;
  for (std::size_t c = 0; c < cols; ++c) {
    if (filled[c] * (params.bounds ? 3 : 2) < groups.size()) return std::nullopt;
    positions += filled[c];
  }
  if (positions * 2 < cols * groups.size()) return std::nullopt;

  Table t;
  t.row_count = static_cast<std::uint32_t>(groups.size());
  t.col_count = static_cast<std::uint32_t>(cols);
  t.col_edges = edges;
  // Row boundaries halfway between the rows' boxes; the outer ones at the rules or the text.
  std::vector<double> bounds(groups.size() + 1);
  double top = row_top(rows.front()), bottom = row_bottom(rows.back());
  if (params.bounds) {
    top = std::fmax(top, (*params.bounds)[3]);
    bottom = std::fmin(bottom, (*params.bounds)[1]);
    t.col_edges.front() = std::fmin(left, (*params.bounds)[0]);
    t.col_edges.back() = std::fmax(right, (*params.bounds)[2]);
  }
  bounds.front() = top;
  bounds.back() = bottom;
  for (std::size_t g = 1; g < groups.size(); ++g)
    bounds[g] = (row_bottom(rows[groups[g - 1].back()]) + row_top(rows[groups[g].front()])) / 2;
  t.bbox = {t.col_edges.front(), bottom, t.col_edges.back(), top};
  bool first_bold = true, later_bold = true;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Cells of this row: the phrases of its text rows by column range, lines joined.
    struct Acc {
      std::size_t c0, c1;
      std::string text;
    };
    std::vector<Acc> acc;
    for (std::size_t i : groups[g])
      for (const Phrase& p : line_cells[i]) {
        std::string line;
        for (const Word* w : p.words) {
          if (!line.empty()) line += ' ';
          line += w->text;
          (g == 0 ? first_bold : later_bold) = (g == 0 ? first_bold : later_bold) && w->bold;
        }
        Acc* into = nullptr;
        for (Acc& a : acc)
          if (p.c0 <= a.c1 && p.c1 >= a.c0) into = &a;
        if (into) {
          into->c0 = std::min(into->c0, p.c0);
          into->c1 = std::max(into->c1, p.c1);
          into->text += '\n' + line;
        } else {
          acc.push_back({p.c0, p.c1, std::move(line)});
        }
      }
    std::vector<char> covered(cols, 0);
    for (const Acc& a : acc)
      for (std::size_t c = a.c0; c <= a.c1; ++c) covered[c] = 1;
    for (std::size_t c = 0; c < cols; ++c)
      if (!covered[c]) acc.push_back({c, c, {}});
    std::sort(acc.begin(), acc.end(), [](const Acc& a, const Acc& b) { return a.c0 < b.c0; });
    for (Acc& a : acc) {
      TableCell cell;
      cell.row = static_cast<std::uint32_t>(g);
      cell.col = static_cast<std::uint32_t>(a.c0);
      cell.colspan = static_cast<std::uint32_t>(a.c1 - a.c0 + 1);
      cell.bbox = {t.col_edges[a.c0], bounds[g + 1], t.col_edges[a.c1 + 1], bounds[g]};
      cell.text = std::move(a.text);
      t.cells.push_back(std::move(cell));
    }
  }
  if (!params.inner_rules.empty()) {
    const double rule = params.inner_rules.front();
    std::uint32_t above = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (rows[groups[g].front()].front()->baseline > rule) above = static_cast<std::uint32_t>(g + 1);
    if (above < t.row_count) t.header_rows = above;
  } else if (first_bold && !later_bold) {
    t.header_rows = 1;
  }
  return t;
}

// Phrases of a row at gaps of `gap` or more.
std::size_t phrase_count(const Row& r, double gap) {
  std::size_t n = r.empty() ? 0 : 1;
  for (std::size_t k = 1; k < r.size(); ++k)
    if (r[k]->box[0] - r[k - 1]->box[2] >= gap) ++n;
  return n;
}

// Borderless tables among `rows`: runs of rows split into phrases by wide gaps (a single-phrase
// row, at most two in a row, may sit among them), each tried as a table.
void find_text_tables(const std::vector<Row>& rows, std::vector<Table>& out) {
  std::size_t i = 0;
  while (i < rows.size()) {
    const double em = row_size(rows[i]);
    if (phrase_count(rows[i], 0.8 * em) < 2) {
      ++i;
      continue;
    }
    std::size_t j = i + 1, last_multi = i, multi = 1;
    while (j < rows.size() && j - i < kMaxRunRows) {
      const double pitch = rows[j - 1].front()->baseline - rows[j].front()->baseline;
      const double size = std::fmax(row_size(rows[j]), row_size(rows[j - 1]));
      if (pitch > 2.6 * size) break;
      if (phrase_count(rows[j], 0.8 * row_size(rows[j])) >= 2) {
        last_multi = j;
        ++multi;
      } else if (j - last_multi > 2) {
        break;
      }
      ++j;
    }
    const std::size_t end = std::min(last_multi + 1, i + kMaxRunRows);
    bool found = false;
    if (multi >= 2 && end - i >= 3) {
      std::vector<Row> run(rows.begin() + static_cast<std::ptrdiff_t>(i),
                           rows.begin() + static_cast<std::ptrdiff_t>(end));
      if (auto t = text_table(run, {})) {
        out.push_back(std::move(*t));
        found = true;
      }
    }
    // A long run that is no table is tried again from a few of its rows, not from each.
    i = found ? end : i + std::max<std::size_t>(1, (end - i) / 16);
  }
}

// Words not yet in a table, as pointers.
std::vector<const Word*> free_words(const std::vector<Word>& words, const std::vector<char>& used,
                                    const std::optional<Rect>& within = std::nullopt) {
  std::vector<const Word*> out;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!used[i] && (!within || centre_in(words[i].cx(), words[i].cy(), *within)))
      out.push_back(&words[i]);
  return out;
}

void mark_used(const Table& t, const std::vector<Word>& words, std::vector<char>& used) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (centre_in(words[i].cx(), words[i].cy(), t.bbox)) used[i] = 1;
}

// Tables bounded by stacks of horizontal rules of about the same extent.
void find_ruled_tables(const std::vector<Edge>& rules, const std::vector<Word>& words,
                       std::vector<char>& used, std::vector<Table>& out) {
  std::vector<Edge> long_rules;
  for (const Edge& e : rules)
    if (e.hi - e.lo >= kMinRule) long_rules.push_back(e);
  std::sort(long_rules.begin(), long_rules.end(),
            [](const Edge& a, const Edge& b) { return a.pos > b.pos; });
  std::vector<char> taken(long_rules.size(), 0);
  for (std::size_t s = 0; s < long_rules.size(); ++s) {
    if (taken[s]) continue;
    // The stack: rules below this one whose extent matches it.
    std::vector<std::size_t> stack{s};
    const Edge& first = long_rules[s];
    const double tol = std::fmax(6, 0.05 * (first.hi - first.lo));
    for (std::size_t k = s + 1; k < long_rules.size(); ++k)
      if (!taken[k] && std::fabs(long_rules[k].lo - first.lo) <= tol &&
          std::fabs(long_rules[k].hi - first.hi) <= tol)
        stack.push_back(k);
    if (stack.size() < 2) continue;
    if (stack.size() > kMaxStack) stack.resize(kMaxStack);
    // The widest pair of rules that bounds a table, then what is left below it.
    std::size_t a = 0;
    while (a + 1 < stack.size()) {
      bool found = false;
      const std::size_t last = stack.size() - 1;
      for (std::size_t b = last; b > a && !found; --b) {
        if (b - a > kMaxRulePairs && b != last) continue;
        const Edge& top = long_rules[stack[a]];
        const Edge& bottom = long_rules[stack[b]];
        const Rect box{std::fmin(top.lo, bottom.lo) - 2, bottom.pos, std::fmax(top.hi, bottom.hi) + 2,
                       top.pos};
        bool bands = true;
        for (std::size_t k = a; k <= b; ++k) bands = bands && long_rules[stack[k]].band;
        TextTableParams params;
        params.min_gutter_em = 0.4;
        params.min_rows = 2;
        params.bounds = box;
        if (!bands)
          for (std::size_t k = a + 1; k < b; ++k) params.inner_rules.push_back(long_rules[stack[k]].pos);
        std::optional<Table> t = text_table(text_rows(free_words(words, used, box)), params);
        // Row backgrounds need not cover the first and last rows: a row just above or below the
        // striped ones that keeps the columns belongs to the table.
        for (int step = 0; t && bands && step < 6; ++step) {
          const int side = step % 2;
          double em = 0;
          for (const Word& w : words)
            if (centre_in(w.cx(), w.cy(), t->bbox)) em = std::fmax(em, w.size);
          Rect wider = t->bbox;
          wider[0] = box[0];
          wider[2] = box[2];
          if (side == 0) wider[3] += 2 * em; else wider[1] -= 2 * em;
          TextTableParams more = params;
          more.bounds = std::nullopt;
          auto u = text_table(text_rows(free_words(words, used, wider)), more);
          if (u && u->col_count == t->col_count && u->row_count > t->row_count) {
            std::size_t filled = 0;
            const std::uint32_t edge_row = side == 0 ? 0 : u->row_count - 1;
            for (const TableCell& c : u->cells) filled += c.row == edge_row && !c.text.empty();
            if (filled >= 2) t = std::move(u);
          }
        }
        if (t) {
          mark_used(*t, words, used);
          for (std::size_t k = a; k <= b; ++k) taken[stack[k]] = 1;
          out.push_back(std::move(*t));
          found = true;
          a = b;
        }
      }
      if (!found) ++a;
    }
  }
}

}  // namespace

std::vector<Table> find_tables(std::span<const TextBlock> blocks, std::span<const Drawing> drawings,
                               const TableOptions& options, std::uint32_t page) {
  std::vector<Table> out;
  const std::vector<Word> words = collect_words(blocks, options.clip);
  std::vector<char> used(words.size(), 0);

  if (options.strategy != TableStrategy::Text) {
    Edges edges = collect_edges(drawings, options.clip);
    snap_and_join(edges.h);
    snap_and_join(edges.v);
    std::vector<Edge> rules;  // horizontal edges of no grid
    if (edges.h.size() + edges.v.size() <= kMaxEdges) {
      const std::size_t nh = edges.h.size(), nv = edges.v.size();
      UnionFind uf(nh + nv);
      for (std::size_t i = 0; i < nh; ++i)
        for (std::size_t j = 0; j < nv; ++j)
          if (meets(edges.h[i], edges.v[j])) uf.unite(i, nh + j);
      std::vector<std::vector<std::size_t>> members(nh + nv);
      for (std::size_t i = 0; i < nh + nv; ++i) members[uf.find(i)].push_back(i);
      for (const auto& m : members) {
        if (m.empty()) continue;
        std::vector<Edge> hs, vs;
        for (std::size_t i : m) (i < nh ? hs : vs).push_back(i < nh ? edges.h[i] : edges.v[i - nh]);
        // Backgrounds alone (filled boxes, no drawn line) make no grid: striped rows.
        bool drawn = false;
        for (std::size_t i : m) drawn = drawn || !(i < nh ? edges.h[i] : edges.v[i - nh]).band;
        std::optional<Table> t;
        if (drawn && hs.size() >= 2 && vs.size() >= 2) t = grid_table(hs, vs, words, used);
        if (t) {
          t->page = page;
          out.push_back(std::move(*t));
        } else {
          rules.insert(rules.end(), hs.begin(), hs.end());
        }
      }
    }
    if (options.strategy == TableStrategy::Auto) find_ruled_tables(rules, words, used, out);
  }
  if (options.strategy != TableStrategy::Lines)
    find_text_tables(text_rows(free_words(words, used)), out);

  for (Table& t : out) {
    t.page = page;
    t.pages = {page};
    for (TableCell& c : t.cells) c.page = page;
  }
  std::sort(out.begin(), out.end(), [](const Table& a, const Table& b) { return a.bbox[3] > b.bbox[3]; });
  return out;
}

namespace {

// Whether text of `blocks` lies between `y_from` and `y_to` (y_from > y_to) outside the margin
// bands of the page.
bool text_between(const std::vector<TextBlock>* blocks, const Rect& box, double y_lo, double y_hi) {
  if (!blocks) return false;
  for (const TextBlock& b : *blocks) {
    const double cy = (b.bbox[1] + b.bbox[3]) / 2;
    const double cx = (b.bbox[0] + b.bbox[2]) / 2;
    if (cy > y_lo && cy < y_hi && cx >= box[0] - 50 && cx <= box[2] + 50) return true;
  }
  return false;
}

std::string first_row_text(const Table& t) {
  std::string s;
  for (const TableCell& c : t.cells)
    if (c.row == 0) s += c.text + '\t';
  return s;
}

}  // namespace

std::vector<Table> stitch_tables(std::vector<std::vector<Table>> per_page,
                                 std::span<const Rect> page_rects,
                                 std::span<const std::vector<TextBlock>* const> page_blocks) {
  std::vector<Table> out;
  std::optional<std::size_t> open;  // the table in `out` that may go on on the next page
  for (std::size_t p = 0; p < per_page.size(); ++p) {
    std::vector<Table>& tables = per_page[p];
    const Rect rect = p < page_rects.size() ? page_rects[p] : Rect{0, 0, 612, 792};
    const double h = rect[3] - rect[1];
    const auto* blocks = p < page_blocks.size() ? page_blocks[p] : nullptr;
    std::size_t start = 0;
    std::optional<std::size_t> last_on_page;
    Rect last_box{};
    if (open && !tables.empty()) {
      Table& t = out[*open];
      Table& u = tables.front();
      bool same = u.col_count == t.col_count && u.col_edges.size() == t.col_edges.size();
      for (std::size_t k = 0; same && k < u.col_edges.size(); ++k)
        same = std::fabs(u.col_edges[k] - t.col_edges[k]) <= kSnap;
      if (same && !text_between(blocks, u.bbox, u.bbox[3], rect[3] - 0.1 * h)) {
        std::uint32_t drop = 0;
        if (first_row_text(u) == first_row_text(t))
          drop = std::max<std::uint32_t>(1, std::max(u.header_rows, t.header_rows));
        drop = std::min(drop, u.row_count);
        if (drop && t.header_rows == 0) t.header_rows = drop;
        const std::uint32_t offset = t.row_count;
        for (TableCell& c : u.cells) {
          if (c.row < drop) continue;
          c.row = c.row - drop + offset;
          t.cells.push_back(std::move(c));
        }
        t.row_count += u.row_count - drop;
        t.pages.push_back(static_cast<std::uint32_t>(p));
        start = 1;
        last_on_page = open;
        last_box = u.bbox;
      }
    }
    for (std::size_t k = start; k < tables.size(); ++k) {
      last_box = tables[k].bbox;
      out.push_back(std::move(tables[k]));
      last_on_page = out.size() - 1;
    }
    open.reset();
    if (last_on_page && !text_between(blocks, last_box, rect[1] + 0.1 * h, last_box[1]))
      open = last_on_page;
  }
  return out;
}

void remove_table_text(std::vector<TextBlock>& blocks, std::span<const Table> tables) {
  if (tables.empty()) return;
  auto in_table = [&](const Rect& b) {
    const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    for (const Table& t : tables)
      if (centre_in(cx, cy, t.bbox)) return true;
    return false;
  };
  for (TextBlock& block : blocks) {
    for (TextLine& line : block.lines) {
      std::erase_if(line.spans, [&](const TextSpan& s) { return in_table(s.bbox); });
      if (line.spans.empty()) continue;
      Rect u = line.spans.front().bbox;
      for (const TextSpan& s : line.spans)
        u = {std::fmin(u[0], s.bbox[0]), std::fmin(u[1], s.bbox[1]), std::fmax(u[2], s.bbox[2]),
             std::fmax(u[3], s.bbox[3])};
      line.bbox = u;
    }
    std::erase_if(block.lines, [](const TextLine& l) { return l.spans.empty(); });
    if (block.lines.empty()) continue;
    Rect u = block.lines.front().bbox;
    for (const TextLine& l : block.lines)
      u = {std::fmin(u[0], l.bbox[0]), std::fmin(u[1], l.bbox[1]), std::fmax(u[2], l.bbox[2]),
           std::fmax(u[3], l.bbox[3])};
    block.bbox = u;
  }
  std::erase_if(blocks, [](const TextBlock& b) { return b.lines.empty(); });
}

}  // namespace quorvane_core
