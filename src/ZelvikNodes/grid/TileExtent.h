#ifndef ZELVIKNODES_TILEEXTENT_H
#define ZELVIKNODES_TILEEXTENT_H

// What a tile draws: its own points and, unless it is the last tile along a direction, the
// first column or row of the next tile, so that neighbouring tiles' strips and lines meet.

#include "grid/SurfaceBands.h"
#include "select/TileLeaves.h"

#include <ZelvikNodes/OivHFTile.h>

namespace ZelvikGrid {

// Last column a tile's box, strips and lines reach (included).
inline int lastDrawnI(const OivHFTile& tile)
{
  return tile.m_startI + tile.m_sizeI - (tile.m_lastI ? 1 : 0);
}

// Last row a tile's box, strips and lines reach (included).
inline int lastDrawnJ(const OivHFTile& tile)
{
  return tile.m_startJ + tile.m_sizeJ - (tile.m_lastJ ? 1 : 0);
}

// The points a tile's strips and lines span, at the tile's step.
inline SubGrid drawnGrid(const OivHFTile& tile)
{
  return SubGrid{tile.m_startI, lastDrawnI(tile), tile.m_step,
                 tile.m_startJ, lastDrawnJ(tile), tile.m_step};
}

// The points a leaf's strips and lines span, at the leaf's step.
inline SubGrid leafGrid(const ZelvikSelect::Leaf& leaf)
{
  return SubGrid{leaf.iStart, leaf.iEnd, leaf.step, leaf.jStart, leaf.jEnd, leaf.step, &leaf};
}

} // namespace ZelvikGrid

#endif
