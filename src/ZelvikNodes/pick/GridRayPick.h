#ifndef ZELVIKNODES_GRIDRAYPICK_H
#define ZELVIKNODES_GRIDRAYPICK_H

// Internal: a grid node's ray pick. The pick's own line finds the tiles and the cells, points
// or segments under it at full resolution (GridRayTraversal), whatever the last render kept;
// each cell yields the triangles that the node's full-resolution strips make there, in the
// order the toolkit's strip decomposition hands them over, so that the toolkit's tests give
// the same picked points as when the tile's strips are generated whole.

#include "pick/GridRayTraversal.h"

class OivGrid2DView;
class SbPList;
class SoPrimitiveVertex;
class SoRayPickAction;

namespace ZelvikPick {

// Where the primitives of a pick go: the node passes them to its shape's callbacks, which
// test them against the pick and record the picked points.
class GridPickTarget {
public:
  virtual void triangle(const SoPrimitiveVertex* a, const SoPrimitiveVertex* b,
                        const SoPrimitiveVertex* c) = 0;
  virtual void segment(const SoPrimitiveVertex* a, const SoPrimitiveVertex* b) = 0;
  virtual void point(const SoPrimitiveVertex* v) = 0;

protected:
  ~GridPickTarget() = default;
};

enum class GridPickItems {
  // The surface's triangles.
  SURFACE,
  // The surface's triangles; the segments of a grid one point wide or high.
  SURFACE_OR_SEGMENTS,
  // The grid's points.
  POINTS
};

// A bound on the coordinates of a grid view's points.
double gridSize(OivGrid2DView* view);

// Offers `target` the primitives of `items` under the line of `action`, whose object-space
// ray has been computed; `tiles` are the node's tiles (OivHFTile pointers, row by row), built
// for the dimensions of `view`. A pick for the nearest point only stops once nothing nearer
// can be hit.
void pickGrid(SoRayPickAction* action, OivGrid2DView* view, const SbPList* tiles,
              GridPickItems items, GridPickTarget& target);

} // namespace ZelvikPick

#endif
