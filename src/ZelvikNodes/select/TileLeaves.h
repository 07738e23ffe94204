#ifndef ZELVIKNODES_TILELEAVES_H
#define ZELVIKNODES_TILELEAVES_H

// The parts of the grid tiles one render draws at their own steps. Under a screen-space
// error whose steps the budget does not cap, a tile with a quadtree (grid/TileQuadtree.h) is
// drawn as the leaves of the cut through it that keeps fewest points, each leaf at the
// coarsest step its own errors allow: flat parts coarse, rough parts fine, as a tile alone
// could not be. Every cell of every visible tile records the step it is drawn at, so that
// the skirts find where neighbouring steps differ. The storage is made when the tiles are
// built; a render only fills it.

#include "select/LeafSeams.h"
#include "select/PartSelection.h"
#include "util/ParallelFor.h"

#include <cstdint>

class OivHFTile;
class SbPList;

namespace ZelvikGrid {
struct TileQuadtree;
}

namespace ZelvikSelect {

// The height error a tile records for its step, over the cells it draws; infinite where it
// has none (a step that is not a power of two, a view that reads coarse steps from other
// data).
float stepErrorOf(const OivHFTile& tile);

class TileLeaves {
public:
  TileLeaves() = default;
  ~TileLeaves() { release(); }
  TileLeaves(const TileLeaves&) = delete;
  TileLeaves& operator=(const TileLeaves&) = delete;

  // Storage for `numTiles` tiles drawn whole (a cell each); false when refused, and no tile
  // is then drawn in parts. The storage for parts (a leaf and a cell for each of a tile's
  // cells) is made at the first choose() that meets a tile with a quadtree, and not asked
  // for again once refused: a grid whose tiles have none never holds it.
  bool reserve(int numTiles);
  void release();
  // No tile in parts and no cell drawn, until the next choose().
  void clear();

  // The selected tiles' leaves and cells (PartSelection's `selected`, `numSelected`): each
  // tile with a quadtree in the cut with the fewest points at the steps coarsestStep gives,
  // its steps capped as the tile's own by the tiles' step limits, or whole at its step.
  // Returns the points the selected tiles keep, as Outcome::pointsKept counts them.
  int64_t choose(const Rules& rules, const Camera& camera, const SbPList& tiles,
                 const int* selected, int numSelected, bool inParts);

  // Whether the storage is made, and the storage for parts.
  bool ready() const { return m_numTiles > 0; }
  bool partsReady() const { return m_cellStride == CELLS_PER_TILE; }
  // Whether the last choose() drew any tile in parts.
  bool active() const { return m_active; }
  // The leaves of the tile at `position`; none where it is drawn whole.
  int count(int position) const { return m_count != nullptr ? m_count[position] : 0; }
  const Leaf* leaves(int position) const { return m_leaves + int64_t(position) * CELLS_PER_TILE; }
  // Cells per side of a tile: 2^depth of its quadtree where the storage for parts is made,
  // else 1.
  int cellsOf(const OivHFTile& tile) const;
  // The drawn point of tile-local cell line c along i (or j) of `tile`: c times the cell
  // size, the last line at the tile's last drawn point.
  int cellLineI(const OivHFTile& tile, int c) const;
  int cellLineJ(const OivHFTile& tile, int c) const;
  // Cell (ci, cj) of the tile at `position`.
  const LeafCell& cell(int position, int ci, int cj) const
  {
    return m_cells[int64_t(position) * m_cellStride + cj * CELLS_PER_SIDE + ci];
  }

  static const int CELLS_PER_SIDE = 16;
  static const int CELLS_PER_TILE = CELLS_PER_SIDE * CELLS_PER_SIDE;

private:
  // The storage for parts; false when refused.
  bool reserveParts();
  // The tile's quadtree where the storage for parts is made, else null.
  const ZelvikGrid::TileQuadtree* treeOf(const OivHFTile& tile) const;
  // The tile at `position` of `tiles` cut; returns the points it keeps.
  int64_t chooseTile(const Rules& rules, const Camera& camera, const SbPList& tiles, int position,
                     bool inParts);
  void chooseLeaves(const Rules& rules, const Camera& camera, const OivHFTile& tile, int position,
                    bool inParts);
  void fillCells(const OivHFTile& tile, int position, int c0, int c1, int d0, int d1,
                 const LeafCell& value);

  int m_numTiles = 0;
  Leaf* m_leaves = nullptr;
  int* m_count = nullptr;
  // Per tile drawn in parts, what its leaves' seams read.
  LeafSeams* m_seams = nullptr;
  LeafCell* m_cells = nullptr;
  bool m_active = false;
  // Cells kept per tile: 1, or CELLS_PER_TILE with the storage for parts.
  int m_cellStride = 1;
  bool m_partsRefused = false;
  ZelvikUtil::Workers m_workers;
};

} // namespace ZelvikSelect

#endif
