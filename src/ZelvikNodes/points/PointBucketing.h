#ifndef ZELVIKNODES_POINTBUCKETING_H
#define ZELVIKNODES_POINTBUCKETING_H

// Internal: files a cloud's points into the cells of a regular three-dimensional grid, as
// the point-set node builds its buckets. Two passes over the points, each cut into the same
// chunks and run on the library's threads when the view allows concurrent reads: the first
// reads each point once, notes its cell and counts each chunk's points per cell; the second
// writes each point's view index into its cell's list at the place its chunk's count gives
// it. The lists therefore hold their points in increasing view order, however many chunks
// there are.

#include "points/UndefinedPoint.h"

#include <cstdint>

class OivPointSetView;

namespace ZelvikPoints {

// The cell grid: the bounds' minimum corner, cells per axis, and the reciprocal of each
// cell size (0 on an axis of no extent).
struct CellGrid {
  float origin[3];
  float reciprocal[3];
  int count[3];

  int numCells() const { return count[0] * count[1] * count[2]; }
  // Cell i + nx * (j + ny * k) of a point, or -1 for a point with a NaN coordinate.
  int cellOf(const float* point) const
  {
    // A NaN point has no cell; it could not be drawn anyway.
    if (hasNaNCoordinate(point))
      return -1;
    const int i = cellIndex((point[0] - origin[0]) * reciprocal[0], count[0]);
    const int j = cellIndex((point[1] - origin[1]) * reciprocal[1], count[1]);
    const int k = cellIndex((point[2] - origin[2]) * reciprocal[2], count[2]);
    return i + count[0] * (j + count[1] * k);
  }

  // Cell of a coordinate already scaled to cell units; anything below the first cell
  // (including the NaN of a zero-size cell) goes to the first one, anything past the last
  // face to the last one.
  static int cellIndex(float scaled, int count)
  {
    if (!(scaled >= 0.0f))
      return 0;
    if (scaled >= float(count))
      return count - 1;
    return int(scaled);
  }
};

// Where the filing puts each cell's list of points.
class CellLists {
public:
  // Called once per cell that holds points, in increasing cell order, with its number of
  // points; answers room for that many indices, or null when memory runs out.
  virtual int32_t* makeList(int cell, int count) = 0;

protected:
  ~CellLists() = default;
};

// Which points a node shows: those whose class, classes[index], has its bit in `mask`
// (bit c & 31 of word c >> 5). Without classes every point is shown.
struct ClassFilter {
  const uint8_t* classes = nullptr;
  uint32_t mask[8] = {};

  ClassFilter() = default;
  ClassFilter(const uint8_t* shownClasses, const uint32_t shownMask[8])
    : classes(shownClasses)
  {
    for (int w = 0; w < 8; ++w)
      mask[w] = shownMask[w];
  }

  bool shows(int index) const
  {
    if (classes == nullptr)
      return true;
    const uint8_t c = classes[index];
    return (mask[c >> 5] >> (c & 31)) & 1u;
  }
};

// Files the view's points that `filter` shows into the cells of `grid`; false, with the
// lists made so far partly written, when memory runs out.
bool fileIntoCells(const OivPointSetView& view, const CellGrid& grid, CellLists& lists,
                   const ClassFilter& filter);

} // namespace ZelvikPoints

#endif
