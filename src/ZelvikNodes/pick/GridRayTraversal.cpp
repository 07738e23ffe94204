#include "pick/GridRayTraversal.h"

#include "grid/TileExtent.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ZelvikPick {

namespace {

const double INF = std::numeric_limits<double>::infinity();

// The tiling makes at most 31 x 31 tiles; a longer list is searched in its own order past
// this many, which costs time but loses nothing.
const int MAX_ORDERED_TILES = 1024;

struct Search {
  const ObjectRay& ray;
  OivGrid2DView* view;
  GridItems items;
  double zMin;
  double zMax;
  GridItemVisitor& visitor;
  double cutoff;

  // Entry into the box of items [i0, i1) x [j0, j1).
  bool enter(int i0, int i1, int j0, int j1, double& tEnter)
  {
    float xMin, xMax, yMin, yMax;
    if (!view->getLimit2(i0, i1 - 1 + items.spanI, j0, j1 - 1 + items.spanJ, xMin, xMax, yMin,
                         yMax))
      return false;
    const double lo[3] = {xMin, yMin, zMin};
    const double hi[3] = {xMax, yMax, zMax};
    double tExit;
    return enterBox(ray, lo, hi, tEnter, tExit) && tEnter <= cutoff;
  }

  // Items [i0, i1) x [j0, j1), whose box the line enters at tEnter: halves along the longer
  // side, the nearer half first.
  void walk(int i0, int i1, int j0, int j1, double tEnter)
  {
    if (i1 - i0 == 1 && j1 - j0 == 1) {
      cutoff = std::min(cutoff, visitor.visit(i0, j0, tEnter));
      return;
    }
    int a[4], b[4];
    if (i1 - i0 >= j1 - j0) {
      const int m = i0 + (i1 - i0) / 2;
      const int first[4] = {i0, m, j0, j1};
      const int second[4] = {m, i1, j0, j1};
      std::copy(first, first + 4, a);
      std::copy(second, second + 4, b);
    } else {
      const int m = j0 + (j1 - j0) / 2;
      const int first[4] = {i0, i1, j0, m};
      const int second[4] = {i0, i1, m, j1};
      std::copy(first, first + 4, a);
      std::copy(second, second + 4, b);
    }
    double ta = 0.0, tb = 0.0;
    const bool hitA = enter(a[0], a[1], a[2], a[3], ta);
    const bool hitB = enter(b[0], b[1], b[2], b[3], tb);
    if (hitA && hitB && tb < ta) {
      std::swap(a, b);
      std::swap(ta, tb);
    } else if (!hitA) {
      if (hitB)
        walk(b[0], b[1], b[2], b[3], tb);
      return;
    }
    walk(a[0], a[1], a[2], a[3], ta);
    if (hitA && hitB && tb <= cutoff)
      walk(b[0], b[1], b[2], b[3], tb);
  }
};

void tileItems(const OivHFTile* tile, GridItems items, int& i0, int& i1, int& j0, int& j1)
{
  i0 = tile->m_startI;
  j0 = tile->m_startJ;
  // Cells end where the tile's strips do; points are the tile's own.
  i1 = items.spanI > 0 ? ZelvikGrid::lastDrawnI(*tile) : i0 + tile->m_sizeI;
  j1 = items.spanJ > 0 ? ZelvikGrid::lastDrawnJ(*tile) : j0 + tile->m_sizeJ;
}

// The tiles of a grid node's list: k = ti + tj * numTilesI.
struct TileGrid {
  const SbPList& tiles;
  int count;
  int numTilesI;

  explicit TileGrid(const SbPList& list) : tiles(list), count(list.getLength()), numTilesI(count)
  {
    for (int k = 0; k < count; ++k) {
      if (at(k)->m_lastI) {
        numTilesI = k + 1;
        break;
      }
    }
  }
  const OivHFTile* at(int k) const { return static_cast<const OivHFTile*>(tiles[k]); }

  // Height range of what tile k draws, and whether all of it is valid: the tile's own
  // points, and for cells those of the neighbours whose first column and row it reaches.
  void reach(int k, GridItems items, double& zMin, double& zMax, bool& complete) const
  {
    const OivHFTile* tile = at(k);
    zMin = INF;
    zMax = -INF;
    complete = true;
    const bool right = items.spanI > 0 && !tile->m_lastI && k + 1 < count;
    const bool up = items.spanJ > 0 && !tile->m_lastJ && k + numTilesI < count;
    const int neighbours[4] = {k, right ? k + 1 : -1, up ? k + numTilesI : -1,
                               right && up && k + numTilesI + 1 < count ? k + numTilesI + 1 : -1};
    for (const int n : neighbours) {
      if (n < 0)
        continue;
      const OivHFTile* t = at(n);
      complete = complete && int64_t(t->m_numValid) == int64_t(t->m_sizeI) * t->m_sizeJ;
      if (t->m_numValid == 0)
        continue;
      zMin = std::min(zMin, double(t->m_bbox.getMin()[2]));
      zMax = std::max(zMax, double(t->m_bbox.getMax()[2]));
    }
  }
};

} // namespace

void traverseItems(const ObjectRay& ray, OivGrid2DView* view, GridItems items, int i0, int i1,
                   int j0, int j1, double zMin, double zMax, GridItemVisitor& visitor)
{
  if (view == nullptr || i1 <= i0 || j1 <= j0)
    return;
  Search search{ray, view, items, zMin, zMax, visitor, INF};
  double tEnter;
  if (search.enter(i0, i1, j0, j1, tEnter))
    search.walk(i0, i1, j0, j1, tEnter);
}

void traverseTiles(const ObjectRay& ray, OivGrid2DView* view, const SbPList& tiles,
                   GridItems items, GridItemVisitor& visitor)
{
  if (view == nullptr)
    return;
  const TileGrid grid(tiles);
  Search search{ray, view, items, 0.0, 0.0, visitor, INF};
  bool complete = false;
  // Entry into the box of tile k's items and the heights it draws.
  auto enterTile = [&](int k, double& tEnter) {
    const OivHFTile* tile = grid.at(k);
    if (tile->m_numValid == 0)
      return false;
    // The tile's box holds the extent of what it draws: a line that passes beside it
    // horizontally is ruled out before any view is asked.
    const SbVec3f& boxMin = tile->m_bbox.getMin();
    const SbVec3f& boxMax = tile->m_bbox.getMax();
    const double lo[3] = {boxMin[0], boxMin[1], -INF};
    const double hi[3] = {boxMax[0], boxMax[1], INF};
    double tExit;
    if (!enterBox(ray, lo, hi, tEnter, tExit))
      return false;
    int i0, i1, j0, j1;
    tileItems(grid.at(k), items, i0, i1, j0, j1);
    if (i1 <= i0 || j1 <= j0)
      return false;
    grid.reach(k, items, search.zMin, search.zMax, complete);
    return search.enter(i0, i1, j0, j1, tEnter);
  };
  auto walkTile = [&](int k, double tEnter) {
    int i0, i1, j0, j1;
    tileItems(grid.at(k), items, i0, i1, j0, j1);
    grid.reach(k, items, search.zMin, search.zMax, complete);
    visitor.enterTile(*grid.at(k), complete);
    search.walk(i0, i1, j0, j1, tEnter);
  };

  double entries[MAX_ORDERED_TILES];
  int order[MAX_ORDERED_TILES];
  int numMet = 0;
  for (int k = 0; k < grid.count && k < MAX_ORDERED_TILES; ++k) {
    double tEnter;
    if (!enterTile(k, tEnter))
      continue;
    // Insertion keeps the few tiles a line meets in order of entry.
    int p = numMet++;
    for (; p > 0 && entries[p - 1] > tEnter; --p) {
      entries[p] = entries[p - 1];
      order[p] = order[p - 1];
    }
    entries[p] = tEnter;
    order[p] = k;
  }
  for (int p = 0; p < numMet && entries[p] <= search.cutoff; ++p)
    walkTile(order[p], entries[p]);
  for (int k = MAX_ORDERED_TILES; k < grid.count; ++k) {
    double tEnter;
    if (enterTile(k, tEnter) && tEnter <= search.cutoff)
      walkTile(k, tEnter);
  }
}

void GridItemVisitor::enterTile(const OivHFTile&, bool) {}

} // namespace ZelvikPick
