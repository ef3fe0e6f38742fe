// Reading order by recursive XY cut, run on an explicit work list.
//
// A pending region is either a plain list of blocks, handled directly (sort the intervals, walk
// them, partition at the cut), or a `Group`: its blocks with, per axis, a tree that yields the
// widest empty band in O(log n) and keeps doing so while blocks leave the group, and the blocks in
// order of their centres. When a large list is cut, its larger side becomes a group. When a group
// is cut, the centre order is walked from both ends, so finding the side that leaves costs only the
// size of the smaller side; that side leaves as a list and the larger side keeps the group. Every
// block is therefore re-sorted O(log n) times, and a page whose cuts peel off one block at a time
// (a long column or row) costs O(n log^2 n) instead of O(n^2).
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
using layout_detail::nan_max;
using layout_detail::order_key;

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
      lo_key[a].resize(n);
      centre_key[a].resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        lo_key[a][i] = order_key(lo[a][i]);
        centre_key[a][i] = order_key(centre[a][i]);
      }
    }
    top_key.resize(n);
    for (std::size_t i = 0; i < n; ++i) top_key[i] = order_key(-hi[kAxisY][i]);
  }
  std::vector<double> lo[2], hi[2], centre[2], extent[2];
  // Sort keys: ascending low end and centre, descending top edge; NaN after every number.
  std::vector<std::uint64_t> lo_key[2], centre_key[2];
  std::vector<std::uint64_t> top_key;
};

// An empty band: its width and the running upper edge R below it (the cut is R + size / 2).
// A size of 0 means no band; real bands are always wider than 0.
struct Band {
  double size = 0;
  double edge = 0;
};

// Intervals at fixed positions (sorted by low end), each present or absent. best() is the widest
// band of the walk over the present intervals: each interval whose low end lies above the running
// maximum R of the upper ends before it opens a band lo - R; the first interval only starts R; a
// NaN upper end leaves R unchanged, a NaN R or NaN low end opens nothing.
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
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(k);
    std::vector<double> lo(k), hi(k);
    auto sort_by = [&](const std::vector<std::uint64_t>& key) {
      for (std::uint32_t x = 0; x < k; ++x) keyed[x] = {key[ids_[x]], x};
      std::sort(keyed.begin(), keyed.end());
    };
    for (int a = 0; a < 2; ++a) {
      Axis& axis = axis_[a];

      // Positions in the tree: ascending low end, NaN last, input order among equals.
      sort_by(geo.lo_key[a]);
      axis.pos.resize(k);
      for (std::size_t p = 0; p < k; ++p) {
        const std::uint32_t local = keyed[p].second;
        axis.pos[local] = static_cast<std::uint32_t>(p);
        lo[p] = geo.lo[a][ids_[local]];
        hi[p] = geo.hi[a][ids_[local]];
      }
      axis.tree.build(k, lo, hi);

      // Centre order as a doubly linked list: ascending, NaN last.
      sort_by(geo.centre_key[a]);
      axis.next.resize(k);
      axis.prev.resize(k);
      for (std::size_t p = 0; p < k; ++p) {
        axis.prev[keyed[p].second] = p == 0 ? kNone : keyed[p - 1].second;
        axis.next[keyed[p].second] = p + 1 == k ? kNone : keyed[p + 1].second;
      }
      axis.head = k == 0 ? kNone : keyed.front().second;
      axis.tail = k == 0 ? kNone : keyed.back().second;

      // Extent order for the ignore limit; NaN extents are never ignored and are left out.
      axis.by_extent.clear();
      for (std::uint32_t x = 0; x < k; ++x) {
        const double e = geo.extent[a][ids_[x]];
        if (!std::isnan(e)) axis.by_extent.emplace_back(e, x);
      }
      std::sort(axis.by_extent.begin(), axis.by_extent.end());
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

  // Divides the members at `cut` on axis `a` (centre below the cut or not). The smaller side
  // leaves the group; its input positions come back, ascending. Nothing when a side would be empty.
  struct Split {
    std::vector<std::uint32_t> leaving;
    bool leaving_is_low = false;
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
    Split out;
    out.leaving_is_low = low_known;
    out.leaving.reserve(count);
    for (std::uint32_t local : locals) out.leaving.push_back(ids_[local]);
    for (std::uint32_t local : locals) remove(local);
    std::sort(out.leaving.begin(), out.leaving.end());
    return out;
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
    std::vector<std::pair<double, std::uint32_t>> by_extent;  // (extent, local), ascending
    double limit = kInf;  // members with extent > limit are out of the tree
  };

  bool ignored(int a, std::uint32_t local) const {
    return geo_->extent[a][ids_[local]] > axis_[a].limit;
  }

  // Moves the ignore limit of axis `a`, taking in or out of the tree the members whose extent lies
  // between the old and the new limit.
  void set_limit(int a, double limit) {
    Axis& axis = axis_[a];
    if (limit == axis.limit || std::isnan(limit)) return;
    const double from = std::min(limit, axis.limit);
    const double to = std::max(limit, axis.limit);
    auto above = [](double bound, const std::pair<double, std::uint32_t>& x) {
      return bound < x.first;
    };
    auto begin = std::upper_bound(axis.by_extent.begin(), axis.by_extent.end(), from, above);
    auto end = std::upper_bound(begin, axis.by_extent.end(), to, above);
    const bool taking_out = limit < axis.limit;
    for (auto it = begin; it != end; ++it) {
      const std::uint32_t local = it->second;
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

// A side of a cut with more blocks than this that keeps being cut gets a tree-backed group;
// smaller ones are handled directly (sort, walk, partition), which is cheaper for them.
constexpr std::size_t kSmallRegion = 32;

// A pending region: a tree-backed group, or the plain list of its input positions (ascending).
// A region starts as a plain list (the root, and every side that leaves a group), so a region that
// is never cut costs one sort per axis; once a list is cut, its larger side becomes a group.
struct Task {
  std::unique_ptr<Group> group;
  std::vector<std::uint32_t> ids;
  Rect rect{};
};

using KeyedIds = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// The widest band of a region given as a list, computed directly: the intervals sorted by low end
// (NaN last, input order among equals) and walked with the running upper edge.
Band direct_band(const Geometry& geo, const std::vector<std::uint32_t>& ids, int a, double limit,
                 KeyedIds& sorted) {
  sorted.clear();
  for (std::uint32_t id : ids) {
    if (!(geo.extent[a][id] > limit)) sorted.emplace_back(geo.lo_key[a][id], id);
  }
  if (sorted.size() < 2) return Band{};
  std::sort(sorted.begin(), sorted.end());
  const auto& lo = geo.lo[a];
  const auto& hi = geo.hi[a];
  double upper = hi[sorted.front().second];
  Band best;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::uint32_t id = sorted[i].second;
    if (lo[id] > upper && lo[id] - upper > best.size) best = Band{lo[id] - upper, upper};
    upper = nan_max(upper, hi[id]);
  }
  return best;
}

// Tries the cut on `axis`; on success pushes both sides (the side read first on top) and returns
// true.
bool try_cut(Task& task, int axis, const Geometry& geo, std::vector<Task>& work,
             KeyedIds& scratch) {
  const double limit = layout_detail::ignore_limit(task.rect, axis);
  const Band band = task.group ? task.group->widest_band(axis, limit)
                               : direct_band(geo, task.ids, axis, limit, scratch);
  if (!(band.size > 0) || !(band.size >= layout_detail::min_band(task.rect, axis))) return false;
  const double cut = band.edge + band.size / 2;

  Task low;
  Task high;
  if (task.group) {
    auto split = task.group->split(axis, cut);
    if (!split) return false;
    // The side that stayed keeps the group, unless it is small or mostly empty slots by now.
    Task kept;
    const Group& stayed = *task.group;
    if (stayed.size() <= kSmallRegion || stayed.size() * 4 < stayed.capacity()) {
      kept.ids = stayed.member_ids();
    } else {
      kept.group = std::move(task.group);
    }
    Task leaving;
    leaving.ids = std::move(split->leaving);
    low = std::move(split->leaving_is_low ? leaving : kept);
    high = std::move(split->leaving_is_low ? kept : leaving);
  } else {
    const auto& centre = geo.centre[axis];
    for (std::uint32_t id : task.ids) (centre[id] < cut ? low.ids : high.ids).push_back(id);
    if (low.ids.empty() || high.ids.empty()) return false;
    Task& larger = low.ids.size() >= high.ids.size() ? low : high;
    if (larger.ids.size() > kSmallRegion) {
      larger.group = std::make_unique<Group>(geo, std::move(larger.ids));
      larger.ids.clear();
    }
  }
  low.rect = task.rect;
  high.rect = task.rect;
  low.rect[axis + 2] = cut;
  high.rect[axis] = cut;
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
  KeyedIds scratch;
  struct LeafEntry {
    std::uint64_t top, left;
    std::uint32_t id;
    bool operator<(const LeafEntry& o) const {
      return top != o.top ? top < o.top : left != o.left ? left < o.left : id < o.id;
    }
  };
  std::vector<LeafEntry> leaf;
  work.push_back(Task{nullptr, std::move(all), rect});
  while (!work.empty()) {
    Task task = std::move(work.back());
    work.pop_back();
    const std::size_t size = task.group ? task.group->size() : task.ids.size();
    if (size >= 2) {
      if (try_cut(task, kAxisY, geo, work, scratch)) continue;
      if (try_cut(task, kAxisX, geo, work, scratch)) continue;
    }
    // No cut: top edge first (descending y1), then left edge (ascending x0); NaN after numbers.
    std::vector<std::uint32_t> ids = task.group ? task.group->member_ids() : std::move(task.ids);
    leaf.clear();
    for (std::uint32_t id : ids) leaf.push_back({geo.top_key[id], geo.lo_key[kAxisX][id], id});
    std::sort(leaf.begin(), leaf.end());
    for (const auto& entry : leaf) order.push_back(entry.id);
  }

  std::vector<TextBlock> out;
  out.reserve(blocks.size());
  for (std::uint32_t id : order) out.push_back(std::move(blocks[id]));
  return out;
}

}  // namespace quorvane_core
