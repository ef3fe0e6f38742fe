// Reading order by recursive XY cut, run on an explicit work list.
//
// Each pending region owns a `Group`: its blocks with, per axis, a tree that yields the widest empty
// band in O(log n) and keeps doing so while blocks leave the group, and the blocks in order of their
// centres. A cut walks the centre order from both ends, so finding the side that stays behind costs
// only the size of the side that leaves; that smaller side gets a fresh group and the larger side
// keeps the old one. Every block therefore changes group O(log n) times, and a page of many blocks
// that the cut peels one at a time (a long column or row) costs O(n log^2 n) rather than O(n^2).
//
// The results are exactly those of the direct method: sort the region's intervals by their low
// end, walk them with the running upper edge R, take the strictly widest band lo - R (the lowest of
// equal bands), cut at R + band / 2, split by centre, recurse on both sides.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "geometry.hpp"
#include "quorvane/layout.hpp"

namespace quorvane_core {

using layout_detail::kNaN;
using layout_detail::nan_last_less;
using layout_detail::nan_max;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Block coordinates per axis, indexed by the block's position in the input.
struct Geometry {
  explicit Geometry(const std::vector<TextBlock>& blocks) {
    const std::size_t n = blocks.size();
    for (int a = 0; a < 2; ++a) {
      lo[a].resize(n);
      hi[a].resize(n);
      centre[a].resize(n);
      extent[a].resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        const Rect& box = blocks[i].bbox;
        lo[a][i] = box[a];
        hi[a][i] = box[a + 2];
        centre[a][i] = (box[a] + box[a + 2]) / 2;
        extent[a][i] = std::fabs(box[a + 2] - box[a]);
      }
    }
  }
  std::vector<double> lo[2], hi[2], centre[2], extent[2];
};

// An empty band: its width and the running upper edge R below it (the cut is R + size / 2).
// A size of 0 means no band; real bands are always wider than 0.
struct Band {
  double size = 0;
  double edge = 0;
};

// Intervals at fixed positions (sorted by low end), each present or absent. best() is the widest
// band of the walk over the present intervals: each interval whose low end lies above the running
// maximum R of the upper ends before it opens a band lo - R; the first interval only starts R; a NaN
// upper end leaves R unchanged, a NaN R or NaN low end opens nothing.
//
// Each node keeps the maxima of the low and upper ends of its present intervals and, for inner
// nodes, the best band of its right child when entered with the left child's maximum. A query for a
// node entered with running edge L then descends one child per level: when L does not exceed the
// left maximum, the right child's answer is the stored one; otherwise every interval of the left
// child sees L itself as R, so its best band starts at its highest low end.
class GapTree {
 public:
  void build(std::size_t count, const std::vector<double>& lo, const std::vector<double>& hi) {
    leaves_ = 1;
    while (leaves_ < count) leaves_ *= 2;
    max_lo_.assign(2 * leaves_, kNaN);
    max_hi_.assign(2 * leaves_, kNaN);
    right_.assign(leaves_, Band{});
    for (std::size_t p = 0; p < count; ++p) {
      max_lo_[leaves_ + p] = lo[p];
      max_hi_[leaves_ + p] = hi[p];
    }
    for (std::size_t v = leaves_ - 1; v >= 1; --v) pull(v);
  }

  void set(std::size_t p, double lo, double hi) {
    std::size_t v = leaves_ + p;
    max_lo_[v] = lo;
    max_hi_[v] = hi;
    for (v /= 2; v >= 1; v /= 2) pull(v);
  }

  void clear(std::size_t p) { set(p, kNaN, kNaN); }

  Band best() const { return query(1, kNaN); }

 private:
  void pull(std::size_t v) {
    const std::size_t l = 2 * v;
    max_lo_[v] = nan_max(max_lo_[l], max_lo_[l + 1]);
    max_hi_[v] = nan_max(max_hi_[l], max_hi_[l + 1]);
    right_[v] = query(l + 1, max_hi_[l]);
  }

  // The best band of node v's intervals when the running edge on entering v is `edge`.
  Band query(std::size_t v, double edge) const {
    Band before;  // best band among intervals left of v (earlier ones win ties)
    Band after;   // best band among intervals right of v (earlier ones win ties)
    while (v < leaves_) {
      const std::size_t l = 2 * v;
      const double left_max = max_hi_[l];
      if (std::isnan(edge) || (!std::isnan(left_max) && edge <= left_max)) {
        if (right_[v].size > 0 && right_[v].size >= after.size) after = right_[v];
        v = l;
      } else {
        const double lo = max_lo_[l];
        if (lo > edge && lo - edge > before.size) before = Band{lo - edge, edge};
        v = l + 1;
      }
    }
    Band result = before;
    const double lo = max_lo_[v];
    if (lo > edge && lo - edge > result.size) result = Band{lo - edge, edge};
    if (after.size > result.size) result = after;
    return result;
  }

  std::size_t leaves_ = 1;
  std::vector<double> max_lo_, max_hi_;
  std::vector<Band> right_;
};

// The blocks of one pending region. Locals index `ids_` (input positions, ascending); a local
// stays in the arrays after it leaves the group, marked absent.
class Group {
 public:
  Group(const Geometry& geo, std::vector<std::uint32_t> ids)
      : geo_(&geo), ids_(std::move(ids)), member_(ids_.size(), 1), members_(ids_.size()) {
    const std::size_t k = ids_.size();
    std::vector<std::uint32_t> order(k);
    std::vector<double> lo(k), hi(k);
    for (int a = 0; a < 2; ++a) {
      Axis& axis = axis_[a];
      const auto& glo = geo.lo[a];
      const auto& ghi = geo.hi[a];
      const auto& gcentre = geo.centre[a];
      const auto& gextent = geo.extent[a];

      // Positions in the tree: ascending low end, NaN last, input order among equals.
      std::iota(order.begin(), order.end(), 0u);
      std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const double vx = glo[ids_[x]], vy = glo[ids_[y]];
        if (nan_last_less(vx, vy)) return true;
        if (nan_last_less(vy, vx)) return false;
        return x < y;
      });
      axis.pos.resize(k);
      for (std::size_t p = 0; p < k; ++p) {
        axis.pos[order[p]] = static_cast<std::uint32_t>(p);
        lo[p] = glo[ids_[order[p]]];
        hi[p] = ghi[ids_[order[p]]];
      }
      axis.tree.build(k, lo, hi);

      // Centre order as a doubly linked list: ascending, NaN last.
      std::iota(order.begin(), order.end(), 0u);
      std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const double vx = gcentre[ids_[x]], vy = gcentre[ids_[y]];
        if (nan_last_less(vx, vy)) return true;
        if (nan_last_less(vy, vx)) return false;
        return x < y;
      });
      axis.next.resize(k);
      axis.prev.resize(k);
      for (std::size_t p = 0; p < k; ++p) {
        axis.prev[order[p]] = p == 0 ? kNone : order[p - 1];
        axis.next[order[p]] = p + 1 == k ? kNone : order[p + 1];
      }
      axis.head = k == 0 ? kNone : order.front();
      axis.tail = k == 0 ? kNone : order.back();

      // Extent order for the ignore limit: NaN extents (never ignored) first, then ascending.
      axis.by_extent.resize(k);
      std::iota(axis.by_extent.begin(), axis.by_extent.end(), 0u);
      std::sort(axis.by_extent.begin(), axis.by_extent.end(),
                [&](std::uint32_t x, std::uint32_t y) {
                  const double vx = gextent[ids_[x]], vy = gextent[ids_[y]];
                  if (std::isnan(vx) != std::isnan(vy)) return std::isnan(vx);
                  return vx < vy;
                });
      axis.finite_from = static_cast<std::size_t>(
          std::find_if(axis.by_extent.begin(), axis.by_extent.end(),
                       [&](std::uint32_t x) { return !std::isnan(gextent[ids_[x]]); }) -
          axis.by_extent.begin());
      axis.limit = kInf;
    }
  }

  std::size_t size() const { return members_; }
  std::size_t capacity() const { return ids_.size(); }

  // The widest band on `a` among the members no longer than `limit` on that axis.
  Band widest_band(int a, double limit) {
    set_limit(a, limit);
    return axis_[a].tree.best();
  }

  // Divides the members at `cut` on axis `a` (centre below the cut or not). The smaller side leaves
  // as a new group; `small_is_low` tells which side it is. Nothing when a side would be empty.
  struct Split {
    std::unique_ptr<Group> small;
    bool small_is_low = false;
  };
  std::optional<Split> split(int a, double cut) {
    const Axis& axis = axis_[a];
    const auto& centre = geo_->centre[a];
    std::uint32_t fwd = axis.head;
    std::uint32_t bwd = axis.tail;
    std::size_t low = 0;
    std::size_t high = 0;
    bool low_known = false;
    for (;;) {
      if (fwd != kNone && centre[ids_[fwd]] < cut) {
        ++low;
        fwd = axis.next[fwd];
      } else {
        low_known = true;
        break;
      }
      if (bwd != kNone && !(centre[ids_[bwd]] < cut)) {
        ++high;
        bwd = axis.prev[bwd];
      } else {
        break;
      }
    }
    if (low_known) {
      high = members_ - low;
    } else {
      low = members_ - high;
    }
    if (low == 0 || high == 0) return std::nullopt;

    const std::size_t count = low_known ? low : high;
    std::vector<std::uint32_t> locals;
    locals.reserve(count);
    std::uint32_t at = low_known ? axis.head : axis.tail;
    for (std::size_t i = 0; i < count; ++i) {
      locals.push_back(at);
      at = low_known ? axis.next[at] : axis.prev[at];
    }
    std::vector<std::uint32_t> leaving;
    leaving.reserve(count);
    for (std::uint32_t local : locals) leaving.push_back(ids_[local]);
    for (std::uint32_t local : locals) remove(local);
    std::sort(leaving.begin(), leaving.end());
    return Split{std::make_unique<Group>(*geo_, std::move(leaving)), low_known};
  }

  // Input positions of the members, ascending.
  std::vector<std::uint32_t> member_ids() const {
    std::vector<std::uint32_t> out;
    out.reserve(members_);
    for (std::size_t k = 0; k < ids_.size(); ++k) {
      if (member_[k]) out.push_back(ids_[k]);
    }
    return out;
  }

 private:
  struct Axis {
    GapTree tree;
    std::vector<std::uint32_t> pos;         // local -> tree position
    std::vector<std::uint32_t> next, prev;  // centre order over the members
    std::uint32_t head = kNone, tail = kNone;
    std::vector<std::uint32_t> by_extent;  // locals, NaN extents first, then ascending extent
    std::size_t finite_from = 0;           // first entry of by_extent with a number
    double limit = kInf;                   // members with extent > limit are out of the tree
  };

  bool ignored(int a, std::uint32_t local) const {
    return geo_->extent[a][ids_[local]] > axis_[a].limit;
  }

  // Moves the ignore limit of axis `a`, taking in or out of the tree the members whose extent lies
  // between the old and the new limit.
  void set_limit(int a, double limit) {
    Axis& axis = axis_[a];
    if (limit == axis.limit || std::isnan(limit)) return;
    const auto& extent = geo_->extent[a];
    const double from = std::min(limit, axis.limit);
    const double to = std::max(limit, axis.limit);
    auto first = axis.by_extent.begin() + static_cast<std::ptrdiff_t>(axis.finite_from);
    auto above = [&](double bound, std::uint32_t x) { return bound < extent[ids_[x]]; };
    auto begin = std::upper_bound(first, axis.by_extent.end(), from, above);
    auto end = std::upper_bound(begin, axis.by_extent.end(), to, above);
    const bool taking_out = limit < axis.limit;
    for (auto it = begin; it != end; ++it) {
      const std::uint32_t local = *it;
      if (!member_[local]) continue;
      if (taking_out) {
        axis.tree.clear(axis.pos[local]);
      } else {
        const std::uint32_t id = ids_[local];
        axis.tree.set(axis.pos[local], geo_->lo[a][id], geo_->hi[a][id]);
      }
    }
    axis.limit = limit;
  }

  void remove(std::uint32_t local) {
    member_[local] = 0;
    --members_;
    for (int a = 0; a < 2; ++a) {
      Axis& axis = axis_[a];
      if (!ignored(a, local)) axis.tree.clear(axis.pos[local]);
      const std::uint32_t p = axis.prev[local];
      const std::uint32_t n = axis.next[local];
      (p == kNone ? axis.head : axis.next[p]) = n;
      (n == kNone ? axis.tail : axis.prev[n]) = p;
    }
  }

  const Geometry* geo_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint8_t> member_;
  std::size_t members_;
  Axis axis_[2];
};

struct Task {
  std::unique_ptr<Group> group;
  Rect rect;
};

// Tries the cut on `axis`; on success pushes both sides (first side on top) and returns true.
bool try_cut(Task& task, int axis, const Geometry& geo, std::vector<Task>& work) {
  Group& group = *task.group;
  const Band band = group.widest_band(axis, layout_detail::ignore_limit(task.rect, axis));
  if (!(band.size > 0) || !(band.size >= layout_detail::min_band(task.rect, axis))) return false;
  const double cut = band.edge + band.size / 2;
  auto split = group.split(axis, cut);
  if (!split) return false;

  // The side that stayed keeps the old group; rebuild it once it is mostly empty slots.
  std::unique_ptr<Group> stayed = std::move(task.group);
  if (stayed->capacity() > 64 && stayed->size() * 4 < stayed->capacity()) {
    stayed = std::make_unique<Group>(geo, stayed->member_ids());
  }
  Rect low_rect = task.rect;
  Rect high_rect = task.rect;
  low_rect[axis + 2] = cut;
  high_rect[axis] = cut;
  Task low{split->small_is_low ? std::move(split->small) : std::move(stayed), low_rect};
  Task high{split->small_is_low ? std::move(stayed) : std::move(split->small), high_rect};
  // Horizontal cut: the upper side reads first. Vertical cut: the left side reads first.
  if (axis == kAxisY) {
    work.push_back(std::move(low));
    work.push_back(std::move(high));
  } else {
    work.push_back(std::move(high));
    work.push_back(std::move(low));
  }
  return true;
}

}  // namespace

std::vector<TextBlock> xy_cut(std::vector<TextBlock> blocks, const Rect& rect) {
  if (blocks.size() < 2) return blocks;
  const Geometry geo(blocks);
  std::vector<std::uint32_t> all(blocks.size());
  std::iota(all.begin(), all.end(), 0u);

  std::vector<std::uint32_t> order;
  order.reserve(blocks.size());
  std::vector<Task> work;
  work.push_back(Task{std::make_unique<Group>(geo, std::move(all)), rect});
  while (!work.empty()) {
    Task task = std::move(work.back());
    work.pop_back();
    if (task.group->size() >= 2) {
      if (try_cut(task, kAxisY, geo, work)) continue;
      if (try_cut(task, kAxisX, geo, work)) continue;
    }
    // No cut: top edge first (descending y1), then left edge (ascending x0); NaN after numbers.
    std::vector<std::uint32_t> ids = task.group->member_ids();
    const auto& top = geo.hi[kAxisY];
    const auto& left = geo.lo[kAxisX];
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (nan_last_less(-top[a], -top[b])) return true;
      if (nan_last_less(-top[b], -top[a])) return false;
      if (nan_last_less(left[a], left[b])) return true;
      if (nan_last_less(left[b], left[a])) return false;
      return a < b;
    });
    order.insert(order.end(), ids.begin(), ids.end());
  }

  std::vector<TextBlock> out;
  out.reserve(blocks.size());
  for (std::uint32_t id : order) out.push_back(std::move(blocks[id]));
  return out;
}

}  // namespace quorvane_core
