#ifndef ZELVIKNODES_GRIDRAYTRAVERSAL_H
#define ZELVIKNODES_GRIDRAYTRAVERSAL_H

// Internal: the search of a grid pick. The tiles' boxes are the coarse level of a hierarchy
// whose finer levels are halves of a tile's index range, boxed by the view's horizontal
// extent and the tile's height range; only the items under the ray are reached, nearest box
// first, and nothing is built or allocated.

#include "pick/ObjectRay.h"

class OivGrid2DView;
class OivHFTile;
class SbPList;

namespace ZelvikPick {

// Item (i, j) of a search spans the points (i, j) to (i + spanI, j + spanJ): spans of 1 and 1
// for cells, 0 and 0 for points, 0 and 1 for the segments of a grid one point wide.
struct GridItems {
  int spanI;
  int spanJ;
};

// Receives the items of a search.
class GridItemVisitor {
public:
  // The tile whose items follow. `complete` tells that every point the tile's strips read,
  // its own and its neighbours' first column and row, is valid.
  virtual void enterTile(const OivHFTile& tile, bool complete);
  // Item (i, j), whose box the widened line enters at `tEnter`. Answers the parameter beyond
  // which nothing needs a visit any more (a nearest-only pick that hit), or +infinity.
  virtual double visit(int i, int j, double tEnter) = 0;

protected:
  ~GridItemVisitor() = default;
};

// Visits the items of every tile of `tiles` (OivHFTile pointers, row by row as the grid node
// keeps them) that has a valid point and whose box the widened line meets, tiles by
// increasing entry, and inside a tile the nearer half first; a tile or a half entered beyond
// the visitor's last answer is skipped. A tile owns the items (i, j) with i in
// [m_startI, m_startI + m_sizeI) and j likewise, less the grid's last column (row) of items
// where they would span beyond its last point. Its height range joins those of the
// neighbours whose first column and row its cells reach.
void traverseTiles(const ObjectRay& ray, OivGrid2DView* view, const SbPList& tiles,
                   GridItems items, GridItemVisitor& visitor);

// The same over items [i0, i1) x [j0, j1) whose heights lie in [zMin, zMax].
void traverseItems(const ObjectRay& ray, OivGrid2DView* view, GridItems items, int i0, int i1,
                   int j0, int j1, double zMin, double zMax, GridItemVisitor& visitor);

} // namespace ZelvikPick

#endif
