// Painted paths: the current path built in user space from the path operators, recorded as a
// Drawing when a painting operator ends it, and the clip box narrowed by clipping paths.

#include <algorithm>
#include <cmath>

#include "internal.hpp"

namespace quorvane_core::content_internal {

namespace {

struct Point {
  double x, y;
};

Point map_point(const Matrix& m, double x, double y) {
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Grows `box`, stored as {min x, min y, max x, max y}, just enough to hold the point.
void widen(Rect& box, double x, double y) {
  box[0] = std::fmin(box[0], x);
  box[1] = std::fmin(box[1], y);
  box[2] = std::fmax(box[2], x);
  box[3] = std::fmax(box[3], y);
}

}  // namespace

// Maps all four corners, because a rotation can move any corner to an extreme. A 90° turn (a = d =
// 0, b = 1, c = -1) sends {0, 0, 2, 1} to {-1, 0, 0, 2}.
Rect map_box(const Matrix& m, const Rect& box) {
  const Point p = map_point(m, box[0], box[1]);
  Rect out{p.x, p.y, p.x, p.y};
  for (const auto& [x, y] : {std::pair{box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}}) {
    const Point q = map_point(m, x, y);
    widen(out, q.x, q.y);
  }
  return out;
}

// Rejects an item with any non-finite value. Once the shared budget `ctx_.path_items_left` reaches
// zero, it rejects every further item. Callers here ignore the result, so a dropped item leaves a
// gap in the path.
bool PathRecorder::add(const PathItem& item) {
  for (double v : item.v)
    if (!std::isfinite(v)) return false;
  if (ctx_.path_items_left == 0) return false;
  --ctx_.path_items_left;
  items_.push_back(item);
  return true;
}

// Starts a subpath: the current point and the subpath start both become the mapped point, which
// `close()` returns to. A point that maps to a non-finite value is ignored.
void PathRecorder::move_to(const Matrix& ctm, double x, double y) {
  const Point p = map_point(ctm, x, y);
  if (!finite(p)) return;
  cur_x_ = start_x_ = p.x;
  cur_y_ = start_y_ = p.y;
  has_point_ = true;
}

void PathRecorder::line_to(const Matrix& ctm, double x, double y) {
  const Point p = map_point(ctm, x, y);
  if (!finite(p)) return;
  // Without a current point there is no segment to record, so the end point only opens the
  // subpath.
  if (has_point_) add(PathItem{PathItem::Kind::Line, {cur_x_, cur_y_, p.x, p.y}});
  else start_x_ = p.x, start_y_ = p.y;
  cur_x_ = p.x;
  cur_y_ = p.y;
  has_point_ = true;
}

// `xy` holds six numbers for 'c' and four otherwise. 'v' reuses the current point as the first
// control point; any other op repeats the end point as the second.
void PathRecorder::curve_to(const Matrix& ctm, const double* xy, char op) {
  Point c1, c2, end;
  if (op == 'c') {
    c1 = map_point(ctm, xy[0], xy[1]);
    c2 = map_point(ctm, xy[2], xy[3]);
    end = map_point(ctm, xy[4], xy[5]);
  } else if (op == 'v') {
    c1 = {cur_x_, cur_y_};
    c2 = map_point(ctm, xy[0], xy[1]);
    end = map_point(ctm, xy[2], xy[3]);
  } else {
    c1 = map_point(ctm, xy[0], xy[1]);
    end = map_point(ctm, xy[2], xy[3]);
    c2 = end;
  }
  if (!finite(c1) || !finite(c2) || !finite(end)) return;
  if (has_point_)
    add(PathItem{PathItem::Kind::Curve,
                 {cur_x_, cur_y_, c1.x, c1.y, c2.x, c2.y, end.x, end.y}});
  else
    start_x_ = end.x, start_y_ = end.y;
  cur_x_ = end.x;
  cur_y_ = end.y;
  has_point_ = true;
}

void PathRecorder::rect(const Matrix& ctm, double x, double y, double w, double h) {
  // Under a CTM that keeps the axes (scaled, flipped or turned by a right angle) the rectangle
  // stays one; otherwise it is its four sides.
  if ((ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0)) {
    // Two corners suffice here, and `map_box` orders them even when the CTM flips an axis.
    const Rect box = map_box(ctm, {x, y, x + w, y + h});
    add(PathItem{PathItem::Kind::Rect, {box[0], box[1], box[2], box[3]}});
  } else {
    // The corners are in drawing order, so the lines from k to (k + 1) % 4 close back to the first
    // corner.
    const Point p[4] = {map_point(ctm, x, y), map_point(ctm, x + w, y),
                        map_point(ctm, x + w, y + h), map_point(ctm, x, y + h)};
    for (int k = 0; k < 4; ++k)
      add(PathItem{PathItem::Kind::Line, {p[k].x, p[k].y, p[(k + 1) % 4].x, p[(k + 1) % 4].y}});
  }
  const Point start = map_point(ctm, x, y);
  if (!finite(start)) return;
  cur_x_ = start_x_ = start.x;
  cur_y_ = start_y_ = start.y;
  has_point_ = true;
}

void PathRecorder::close() {
  // Adds a line only when the current point is away from the start, so closing twice adds no
  // zero-length segment.
  if (has_point_ && (cur_x_ != start_x_ || cur_y_ != start_y_))
    add(PathItem{PathItem::Kind::Line, {cur_x_, cur_y_, start_x_, start_y_}});
  cur_x_ = start_x_;
  cur_y_ = start_y_;
}

// A paint value of 0 records no Drawing, but a pending clip still applies. The recorder is emptied
// in every case.
void PathRecorder::end(std::uint8_t paint, bool even_odd, bool close_first, GraphicsState& state,
                       ContentResult& result) {
  if (close_first) close();
  if (!items_.empty()) {
    // Curve items carry four points and the others two, so a curve's box includes its control
    // points.
    Rect box{items_[0].v[0], items_[0].v[1], items_[0].v[0], items_[0].v[1]};
    for (const PathItem& item : items_) {
      const int points = item.kind == PathItem::Kind::Curve ? 4 : 2;
      for (int k = 0; k < points; ++k) widen(box, item.v[2 * k], item.v[2 * k + 1]);
    }
    if (paint != 0) {
      Drawing d;
      d.paint = paint;
      d.even_odd = even_odd;
      d.bbox = box;
      const Matrix& m = state.ctm;
      // The line width is scaled by the square root of |det CTM|: with a = d = 2, a width of 1
      // becomes 2.
      d.width = state.line_width * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
      if (!std::isfinite(d.width)) d.width = 0;
      d.stroke_color = state.stroke_color;
      d.fill_color = state.fill_color;
      // This is the clip before this path's own clip is applied below, so a clipping path only
      // limits later drawings.
      d.clip = state.clip;
      d.items = std::move(items_);
      result.drawings.push_back(std::move(d));
    }
    if (clip_pending_) {
      Rect& c = state.clip;
      c = {std::fmax(c[0], box[0]), std::fmax(c[1], box[1]), std::fmin(c[2], box[2]),
           std::fmin(c[3], box[3])};
    }
  }
  items_.clear();
  has_point_ = false;
  clip_pending_ = false;
}

}  // namespace quorvane_core::content_internal
