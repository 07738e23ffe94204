#include "GridRayTraversal.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <limits>

namespace ZelvikPick {

namespace {

const double INF = std::numeric_limits<double>::infinity();

// The tiling makes at most 31 x 31 tiles; a longer list is searched in its own order past
// this many, which costs time but loses nothing.
const int MAX_ORDERED_TILES = 1024;

// Narrows [t0, t1] to where a * t >= b.
void clip(double a, double b, double& t0, double& t1)
{
  if (a > 0.0)
    t0 = std::max(t0, b / a);
  else if (a < 0.0)
    t1 = std::min(t1, b / a);
  else if (b > 0.0)
    t1 = -INF;
}

// Where over [t0, t1] the line, widened by radius + growth * t, is within [lo, hi] per axis.
bool slab(const GridRay& ray, const double lo[3], const double hi[3], double growth, double t0,
          double t1, double& tEnter, double& tExit)
{
  for (int k = 0; k < 3 && t0 <= t1; ++k) {
    const double o = ray.origin[k];
    const double d = ray.direction[k];
    // o + d t >= lo - r - g t, and o + d t <= hi + r + g t.
    clip(d + growth, lo[k] - ray.radius - o, t0, t1);
    clip(growth - d, o - hi[k] - ray.radius, t0, t1);
  }
  if (!(t0 <= t1))
    return false;
  tEnter = t0;
  tExit = t1;
  return true;
}

struct Search {
  const GridRay& ray;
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
  i1 = i0 + tile->m_sizeI - (tile->m_lastI ? items.spanI : 0);
  j1 = j0 + tile->m_sizeJ - (tile->m_lastJ ? items.spanJ : 0);
}

// Entry into a tile's box, false for a tile without a valid point or not met.
bool enterTile(const GridRay& ray, const OivHFTile* tile, double& tEnter)
{
  if (tile->m_numValid == 0)
    return false;
  const SbVec3f& boxMin = tile->m_bbox.getMin();
  const SbVec3f& boxMax = tile->m_bbox.getMax();
  const double lo[3] = {boxMin[0], boxMin[1], boxMin[2]};
  const double hi[3] = {boxMax[0], boxMax[1], boxMax[2]};
  double tExit;
  return enterBox(ray, lo, hi, tEnter, tExit);
}

} // namespace

bool enterBox(const GridRay& ray, const double lo[3], const double hi[3], double& tEnter,
              double& tExit)
{
  // Behind the line's origin the pick volume is no wider than at it.
  double e0 = 0.0, x0 = 0.0, e1 = 0.0, x1 = 0.0;
  const bool behind =
    ray.tMin <= 0.0 && slab(ray, lo, hi, 0.0, ray.tMin, std::min(ray.tMax, 0.0), e0, x0);
  const bool ahead =
    ray.tMax >= 0.0 && slab(ray, lo, hi, ray.radiusGrowth, std::max(ray.tMin, 0.0), ray.tMax, e1, x1);
  if (!behind && !ahead)
    return false;
  tEnter = behind ? e0 : e1;
  tExit = ahead ? x1 : x0;
  return true;
}

void traverseItems(const GridRay& ray, OivGrid2DView* view, GridItems items, int i0, int i1,
                   int j0, int j1, double zMin, double zMax, GridItemVisitor& visitor)
{
  if (view == nullptr || i1 <= i0 || j1 <= j0)
    return;
  Search search{ray, view, items, zMin, zMax, visitor, INF};
  double tEnter;
  if (search.enter(i0, i1, j0, j1, tEnter))
    search.walk(i0, i1, j0, j1, tEnter);
}

void traverseTiles(const GridRay& ray, OivGrid2DView* view, const SbPList& tiles,
                   GridItems items, GridItemVisitor& visitor)
{
  if (view == nullptr)
    return;
  const int count = tiles.getLength();
  double entries[MAX_ORDERED_TILES];
  int order[MAX_ORDERED_TILES];
  int numMet = 0;
  for (int k = 0; k < count && k < MAX_ORDERED_TILES; ++k) {
    double tEnter;
    if (!enterTile(ray, static_cast<const OivHFTile*>(tiles[k]), tEnter))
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

  Search search{ray, view, items, 0.0, 0.0, visitor, INF};
  auto walkTile = [&](const OivHFTile* tile, double tEnter) {
    int i0, i1, j0, j1;
    tileItems(tile, items, i0, i1, j0, j1);
    if (i1 <= i0 || j1 <= j0)
      return;
    search.zMin = tile->m_bbox.getMin()[2];
    search.zMax = tile->m_bbox.getMax()[2];
    // The tile's box may be wider than the extent of its items: enter the latter.
    if (search.enter(i0, i1, j0, j1, tEnter))
      search.walk(i0, i1, j0, j1, tEnter);
  };
  for (int p = 0; p < numMet && entries[p] <= search.cutoff; ++p)
    walkTile(static_cast<const OivHFTile*>(tiles[order[p]]), entries[p]);
  for (int k = MAX_ORDERED_TILES; k < count; ++k) {
    double tEnter;
    const OivHFTile* tile = static_cast<const OivHFTile*>(tiles[k]);
    if (enterTile(ray, tile, tEnter) && tEnter <= search.cutoff)
      walkTile(tile, tEnter);
  }
}

} // namespace ZelvikPick
