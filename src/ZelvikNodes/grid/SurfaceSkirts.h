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
// nominal size tileSizeI x tileSizeJ.
struct TileLayout {
  const SbPList& tiles;
  int numTilesI, numTilesJ;
  int tileSizeI, tileSizeJ;
};

// Share of the height range a wall hangs below the gap it closes.
const float SKIRT_RANGE_SHARE = 0.05f;

// The height error a tile records for its step, over the cells it draws; infinite where it
// has none (a step that is not a power of two, a view that reads coarse steps from other
// data).
inline float errorAtStep(const OivHFTile& tile)
{
  int level = 0;
  while (level + 1 < OivHFTile::NUM_STEP_LEVELS && (1 << (level + 1)) <= tile.m_step)
    ++level;
  if ((1 << level) != tile.m_step || tile.m_view == nullptr || tile.m_view->getCoarseReads())
    return std::numeric_limits<float>::infinity();
  return std::fabs(tile.m_stepErrors[level]);
}

// Calls skirt(edge, bottom) for each edge `tile` shares with a neighbour that has valid
// points, was selected by the last render and is drawn at another step; `bottom` is the
// lower of the two tiles' boxes, the edge's drop the sum of their step errors.
template <class Skirt>
void forEachSkirt(const TileLayout& layout, const OivHFTile& tile, Skirt&& skirt)
{
  const int step = tile.m_step;
  const int iStart = tile.m_startI;
  const int jStart = tile.m_startJ;
  const int iEnd = lastDrawnI(tile);
  const int jEnd = lastDrawnJ(tile);
  const int ti = iStart / layout.tileSizeI;
  const int tj = jStart / layout.tileSizeJ;
  struct Side {
    int di, dj;
    SkirtEdge edge;
  };
  const float inf = std::numeric_limits<float>::infinity();
  Side sides[4] = {{-1, 0, {false, iStart, jStart, jEnd, step, inf}},
                   {1, 0, {false, iEnd, jStart, jEnd, step, inf}},
                   {0, -1, {true, jStart, iStart, iEnd, step, inf}},
                   {0, 1, {true, jEnd, iStart, iEnd, step, inf}}};
  const float own = errorAtStep(tile);
  for (Side& side : sides) {
    const int ni = ti + side.di;
    const int nj = tj + side.dj;
    if (ni < 0 || nj < 0 || ni >= layout.numTilesI || nj >= layout.numTilesJ)
      continue;
    const OivHFTile* neighbour =
      static_cast<const OivHFTile*>(layout.tiles[ni + nj * layout.numTilesI]);
    if (neighbour->m_numValid == 0 || !neighbour->m_visible || neighbour->m_step == step)
      continue;
    // Twice the gap and a little of the height range: walls that meet where the surfaces do
    // still cover the pixels a T-junction leaves open.
    const float range = std::max(tile.m_bbox.getMax()[2] - tile.m_bbox.getMin()[2],
                                 neighbour->m_bbox.getMax()[2] - neighbour->m_bbox.getMin()[2]);
    side.edge.drop = 2.0f * (own + errorAtStep(*neighbour)) + SKIRT_RANGE_SHARE * range;
    skirt(side.edge, std::min(tile.m_bbox.getMin()[2], neighbour->m_bbox.getMin()[2]));
  }
}

} // namespace ZelvikGrid

#endif
