#ifndef ZELVIKNODES_UNDEFINEDPOINT_H
#define ZELVIKNODES_UNDEFINEDPOINT_H

// Internal: the point-set node's mark of a point it never draws, emits or picks.

#include <cmath>

namespace ZelvikPoints {

// A point whose x is exactly -100.0 is undefined; it still counts in the view's bounds.
inline bool isUndefinedPoint(const float* p)
{
  return p[0] == -100.0f;
}

// A point with a NaN coordinate, which has no bucket and so is never drawn either.
inline bool hasNaNCoordinate(const float* p)
{
  return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]);
}

} // namespace ZelvikPoints

#endif
