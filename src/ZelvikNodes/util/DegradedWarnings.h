#ifndef ZELVIKNODES_DEGRADEDWARNINGS_H
#define ZELVIKNODES_DEGRADEDWARNINGS_H

// The kinds of degraded behaviour a node tells its host about: each is posted as one
// SoDebugError warning per node, the first time it happens, not once per frame.

namespace ZelvikUtil {

enum Kind : unsigned {
  // Memory for tiles, buckets or strip buffers was refused: the node draws less or nothing.
  ALLOCATION_REFUSED = 1u << 0,
  // A strip was longer than the strip buffers and was cut.
  BUFFER_TOO_SMALL = 1u << 1,
  // A view answered that it cannot be read now.
  UNREADABLE_VIEW = 1u << 2,
  // A property view of other dimensions than the grid view was dropped or is not read.
  PROPERTY_VIEW_SIZE = 1u << 3,
  // A grid view has other dimensions than its tiles and was not attached again.
  GRID_VIEW_SIZE = 1u << 4
};

// True the first time `kind` is met by the node whose record is `posted`, which it marks.
inline bool firstTime(unsigned& posted, Kind kind)
{
  if ((posted & kind) != 0)
    return false;
  posted |= kind;
  return true;
}

} // namespace ZelvikUtil

#endif
