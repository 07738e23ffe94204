#ifndef ZELVIKNODES_SURFACESKIRTS_H
#define ZELVIKNODES_SURFACESKIRTS_H

// Skirts of the grid surface: where two neighbouring tiles are drawn at different steps, the
// finer tile's edge does not lie on the coarser tile's, and the background would show
// through the seam between them. Each of the two tiles hangs a wall from its own edge down
// by twice the two tiles' step errors (their edges are at most that far apart), or where those are not
// known to the lower of the two tiles' boxes; together the walls close the seam from any view
// above the surface, and a wall no deeper than the seam's gap stays out of sight at the
// grid's border. A wall is drawn in both windings with the normals of its edge points
// turned up, so that with back faces culled it is lit like the surface from either side.

#include "grid/SurfaceBands.h"
#include "grid/TileExtent.h"
#include "select/TileLeaves.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>

namespace ZelvikGrid {

// The points of one tile edge: along i on row `fixed` when `alongI`, else along j on column
// `fixed`, from `start` to `end` (both included) every `step`, the last always taken; the
// wall hangs `drop` below each point, down to the bottom at most.
struct SkirtEdge {
  bool alongI;
  int fixed;
  int start, end, step;
  float drop;
};

// Walks `edge` into `out` (open(), vertex(point, normalSign), close()) as two strips, one per
// winding, each pair an edge point and the same point `edge.drop` lower, at `bottom` at the
// lowest; an absent point ends a strip.
template <class Output>
void walkSkirt(const BandReader& reader, const SkirtEdge& edge, float bottom, Output& out)
{
  if (edge.step < 1)
    return;
  for (int winding = 0; winding < 2; ++winding) {
    bool open = false;
    for (int64_t k = edge.start; k <= edge.end;) {
      StripPoint top;
      const int at = int(k);
      reader.read(edge.alongI ? at : edge.fixed, edge.alongI ? edge.fixed : at, top);
      if (top.present) {
        if (!open) {
          out.open();
          open = true;
        }
        StripPoint foot = top;
        foot.z = std::max(bottom, top.z - edge.drop);
        const float up = top.nz < 0.0f ? -1.0f : 1.0f;
        out.vertex(winding == 0 ? top : foot, up);
        out.vertex(winding == 0 ? foot : top, up);
      } else if (open) {
        out.close();
        open = false;
      }
      if (edge.step > 1 && k != edge.end && k + edge.step > edge.end)
        k = edge.end;
      else
        k += edge.step;
    }
    if (open)
      out.close();
  }
}

// The tiles of a grid node: `tiles` holds numTilesI x numTilesJ tiles, i fastest, of the
// nominal size tileSizeI x tileSizeJ, and `leaves` the parts the last render drew them in
// (none before the first, or where its storage was refused).
struct TileLayout {
  const SbPList& tiles;
  int numTilesI, numTilesJ;
  int tileSizeI, tileSizeJ;
  const ZelvikSelect::TileLeaves* leaves;
};

// Share of the height range a wall hangs below the gap it closes.
const float SKIRT_RANGE_SHARE = 0.05f;

// The height error a tile records for its step, over the cells it draws; infinite where it
// has none.
inline float errorAtStep(const OivHFTile& tile)
{
  return ZelvikSelect::stepErrorOf(tile);
}

namespace SkirtDetail {

// One part drawn at its own step: a leaf of a tile, or a tile drawn whole.
struct Part {
  int c0, c1, d0, d1;
  int iStart, iEnd, jStart, jEnd, step;
};

// A stretch of a part's edge whose neighbours across are drawn at other steps: the points
// [low, high] along the edge, the largest of those neighbours' errors, the lowest of their
// heights and the largest of their height ranges.
struct Stretch {
  int low = 0, high = -1;
  float worst = 0.0f, bottom = 0.0f, range = 0.0f;
};

// The lattice line of a part's step at or below p (from `start`), and at or above (at most
// `end`).
inline int latticeBelow(int p, int start, int step)
{
  return start + ((p - start) / step) * step;
}
inline int latticeAbove(int p, int start, int end, int step)
{
  return std::min(start + ((p - start + step - 1) / step) * step, end);
}

} // namespace SkirtDetail

// Calls skirt(edge, bottom) for each stretch of the edges of `tile`'s parts (its leaves, or
// the tile drawn whole) on the tile's border along which the neighbour across, in the next
// tile, has valid points, was selected by the last render and is drawn at another step. A
// wall hangs by twice the two steps' errors and a little of the larger height range, down to
// the lower of the two parts' heights.
template <class Skirt>
void forEachSkirt(const TileLayout& layout, const OivHFTile& tile, Skirt&& skirt)
{
  using namespace SkirtDetail;
  using ZelvikSelect::LeafCell;
  using ZelvikSelect::TileLeaves;
  if (layout.leaves == nullptr)
    return;
  const TileLeaves& frame = *layout.leaves;
  const int ti = tile.m_startI / layout.tileSizeI;
  const int tj = tile.m_startJ / layout.tileSizeJ;
  const int position = ti + tj * layout.numTilesI;
  const int cells = frame.cellsOf(tile);
  const int count = frame.count(position);
  for (int l = 0; l < std::max(count, 1); ++l) {
    Part part{0, cells, 0, cells, tile.m_startI, lastDrawnI(tile), tile.m_startJ, lastDrawnJ(tile), tile.m_step};
    if (count > 0) {
      const ZelvikSelect::Leaf& leaf = frame.leaves(position)[l];
      part = Part{leaf.c0, leaf.c1, leaf.d0, leaf.d1, leaf.iStart, leaf.iEnd, leaf.jStart,
                  leaf.jEnd, leaf.step};
    }
    const LeafCell& own = frame.cell(position, part.c0, part.d0);
    // Sides: before and after along i (columns iStart, iEnd), then along j (rows).
    for (int side = 0; side < 4; ++side) {
      const bool alongI = side >= 2;
      const bool after = (side & 1) != 0;
      const int at = alongI ? (after ? part.d1 : part.d0 - 1) : (after ? part.c1 : part.c0 - 1);
      // Leaves of one tile meet at stitched seams (select/LeafSeams.h).
      if (at >= 0 && at < cells)
        continue;
      const int ni = ti + (alongI ? 0 : (after ? 1 : -1));
      const int nj = tj + (alongI ? (after ? 1 : -1) : 0);
      if (ni < 0 || nj < 0 || ni >= layout.numTilesI || nj >= layout.numTilesJ)
        continue;
      const int neighbour = ni + nj * layout.numTilesI;
      const OivHFTile& next = *static_cast<const OivHFTile*>(layout.tiles[neighbour]);
      const int nextCells = frame.cellsOf(next);
      // The neighbour's line of cells along the shared border.
      const int line = at < 0 ? nextCells - 1 : 0;
      const int first = alongI ? part.iStart : part.jStart;
      const int last = alongI ? part.iEnd : part.jEnd;
      const int fixed = alongI ? (after ? part.jEnd : part.jStart) : (after ? part.iEnd : part.iStart);
      Stretch stretch;
      auto flush = [&]() {
        if (stretch.high < stretch.low)
          return;
        const float range = std::max(own.zMax - own.zMin, stretch.range);
        const float drop = 2.0f * (own.error + stretch.worst) + SKIRT_RANGE_SHARE * range;
        skirt(SkirtEdge{alongI, fixed, latticeBelow(stretch.low, first, part.step),
                        latticeAbove(stretch.high, first, last, part.step), part.step, drop},
              std::min(own.zMin, stretch.bottom));
        stretch = Stretch();
      };
      for (int r = 0; r < nextCells; ++r) {
        const int base = alongI ? next.m_startI : next.m_startJ;
        const int low = std::max(first, base + (alongI ? frame.cellLineI(next, r) : frame.cellLineJ(next, r)));
        const int high = std::min(last, base + (alongI ? frame.cellLineI(next, r + 1) : frame.cellLineJ(next, r + 1)));
        if (high <= low)
          continue;
        const LeafCell& across = alongI ? frame.cell(neighbour, r, line) : frame.cell(neighbour, line, r);
        if (across.step == 0 || across.step == part.step) {
          flush();
          continue;
        }
        if (stretch.high < stretch.low) {
          stretch.low = low;
          stretch.worst = across.error;
          stretch.bottom = across.zMin;
          stretch.range = across.zMax - across.zMin;
        }
        stretch.high = high;
        stretch.worst = std::max(stretch.worst, across.error);
        stretch.bottom = std::min(stretch.bottom, across.zMin);
        stretch.range = std::max(stretch.range, across.zMax - across.zMin);
      }
      flush();
    }
  }
}

} // namespace ZelvikGrid

#endif
