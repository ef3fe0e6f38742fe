#pragma once
// Ordered parallel work on oneTBB's process-wide pool, stated so that ThreadSanitizer sees its order.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace quorvane_core {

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

}  // namespace quorvane_core
