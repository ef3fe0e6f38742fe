#pragma once
// Small numeric helpers shared by the layout sources: NaN-tolerant minimum and maximum, box unions,
// and a total order on doubles that puts NaN after every number (so sorts stay well defined).

#include <bit>
#include <cmath>
#include <cstdint>

#include "quorvane/types.hpp"

namespace quorvane_core::layout_detail {

// The smaller of two values; a NaN loses to a number (NaN only when both are NaN).
inline double nan_min(double a, double b) { return (b < a || std::isnan(a)) ? b : a; }
// The larger of two values; a NaN loses to a number.
inline double nan_max(double a, double b) { return (b > a || std::isnan(a)) ? b : a; }

// Strict weak order: numbers ascending, then every NaN (all NaN values equivalent).
inline bool nan_last_less(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// An unsigned key whose order is the order of the doubles, -0.0 equal to +0.0, NaN after every
// number (all NaN values equal): sorting by the key sorts numerically with NaN last.
inline std::uint64_t order_key(double x) {
  if (std::isnan(x)) return ~std::uint64_t{0};
  const auto bits = std::bit_cast<std::uint64_t>(x + 0.0);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline constexpr double kNaN = __builtin_nan("");

// The start value of a union: every coordinate NaN, so the first member decides.
inline constexpr Rect kEmptyUnion{kNaN, kNaN, kNaN, kNaN};

inline void unite(Rect& acc, const Rect& box) {
  acc[0] = nan_min(acc[0], box[0]);
  acc[1] = nan_min(acc[1], box[1]);
  acc[2] = nan_max(acc[2], box[2]);
  acc[3] = nan_max(acc[3], box[3]);
}

// Blocks longer than this along an axis of `rect` cannot hide an empty band.
inline double ignore_limit(const Rect& rect, int axis) {
  return 0.7 * nan_max(std::fabs(rect[axis + 2] - rect[axis]), 1.0);
}

// The narrowest band along an axis of `rect` worth cutting at.
inline double min_band(const Rect& rect, int axis) { return 0.015 * (rect[axis + 2] - rect[axis]); }

}  // namespace quorvane_core::layout_detail
