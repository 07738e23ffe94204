#ifndef ZELVIKNODES_VALUERANGE_H
#define ZELVIKNODES_VALUERANGE_H

// Internal: the range scan's inner loop over values that lie next to each other in memory.

#include <cstdint>

namespace ZelvikUtil {

// Widens [min, max] by the `count` values of `values` that are neither NaN nor
// `absentValue`, and adds the others to `absent`. Branch-free, so that it vectorises.
inline void widenByValues(const float* values, int64_t count, float absentValue, float& min,
                          float& max, int64_t& absent)
{
  float lo = min, hi = max;
  int64_t missing = 0;
  for (int64_t k = 0; k < count; ++k) {
    const float v = values[k];
    const bool gone = v != v || v == absentValue;
    missing += gone ? 1 : 0;
    lo = !gone && v < lo ? v : lo;
    hi = !gone && v > hi ? v : hi;
  }
  min = lo;
  max = hi;
  absent += missing;
}

} // namespace ZelvikUtil

#endif
