#ifndef ZELVIKNODES_GRIDTILING_H
#define ZELVIKNODES_GRIDTILING_H

// How the grid node cuts a grid into tiles, builds them and refreshes their boxes.

#include <Inventor/SbBox3f.h>

#include <cstdint>

class OivGrid2DView;
class OivHFTile;
class SbPList;

namespace ZelvikGrid {

struct TileKeeping;

// Smallest nominal tile size, and most full tiles along a direction.
const int MIN_TILE_SIZE = 64;
const int MAX_FULL_TILES = 30;

// The tiles along one direction: their number, the nominal size and the last tile's size.
struct TileRun {
  int tileSize;
  int numTiles;
  int lastSize;
};

// Tiles of `numPoints` points, from `tileSize` doubled until at most MAX_FULL_TILES full
// tiles fit. A remainder above one point gets a tile of its own, one point joins the last
// full tile, and a direction of a single point has one tile of that point, so that a grid
// one point wide still has tiles to draw.
TileRun tileRun(int numPoints, int tileSize);

// How a tile update scans: whether the tiles record their step errors (OivHFTile::scanValues
// with heights), and whom it tells how far it got.
struct TileScan {
  bool stepErrors = false;
  // Called on the thread that updates with the share of the tiles' points scanned, 0 to 1.
  void (*progress)(double done, void* userData) = nullptr;
  void* progressData = nullptr;
};

// Tile column (or row) that owns grid point p.
int64_t owningTile(int64_t p, int tileSize, int numTiles);

// Appends to `tiles` the tiles of `view` laid out by `runI` and `runJ`, i fastest, each with
// its last flags, and updates them all (updateTiles) as `scan` says when it is given.
void buildTiles(SbPList& tiles, OivGrid2DView* view, const TileRun& runI, const TileRun& runJ,
                const TileScan* scan);

// Updates the tiles of columns [ti0, ti1) and rows [tj0, tj1) as OivHFTile::update does:
// every tile's beginScan in list order, the scans of their own points, every tile's endScan
// in list order, then every tile's neighbour points. Without step errors the scans go row by
// row across all the tiles (the view's scanGridRange of each tile's part of a row), so that
// the view is read in long runs; with them, tile by tile (OivHFTile::scanValues with
// heights). On a view that allows concurrent reads the scans run on the library's threads.
void updateTiles(const SbPList& tiles, int numTilesI, int ti0, int ti1, int tj0, int tj1,
                 const OivGrid2DView& view, int64_t pointsPerTile,
                 const TileScan& scan = TileScan());

// Updates the tiles drawing a point of [i0, i1) x [j0, j1) (a tile also draws the first
// column and row of its neighbours) and widens [min, max] by their height ranges.
void updateTileRegion(const SbPList& tiles, const TileRun& runI, const TileRun& runJ, int i0,
                      int i1, int j0, int j1, const OivGrid2DView& view, float& min, float& max,
                      const TileScan& scan = TileScan());

// The tiles of a grid node and the per-tile arrays its renders select them in; owned, and
// released with it.
class GridTiles {
public:
  GridTiles() = default;
  ~GridTiles() { release(); }
  GridTiles(const GridTiles&) = delete;
  GridTiles& operator=(const GridTiles&) = delete;

  // Cuts a grid of numI x numJ points of `view` into tiles of nominal sizes grown from
  // tileSizeI and tileSizeJ (tileRun), builds them as `scan` says and allocates the
  // per-tile arrays. With `keeping`, the tiles' ranges come from its index when it holds
  // them (TileIndex.h).
  void build(OivGrid2DView* view, int numI, int numJ, int tileSizeI, int tileSizeJ,
             TileKeeping* keeping = nullptr, const TileScan& scan = TileScan());
  void release();

  // Null before build().
  SbPList* list() const { return m_list; }
  int count() const;
  OivHFTile* at(int position) const;
  const TileRun& runI() const { return m_runI; }
  const TileRun& runJ() const { return m_runJ; }
  // Per-tile arrays: distance keys, sorted order, visible positions, reorder scratch.
  float* distances() const { return m_distances; }
  int* sortedOrder() const { return m_sortedOrder; }
  int* visible() const { return m_visible; }
  int* reorder() const { return m_reorder; }

  // Every tile read again from `view` (the same dimensions), as `scan` says.
  void rescan(OivGrid2DView* view, const TileScan& scan = TileScan());
  // Whether every tile holds its step errors: scanned with them, or given them by an index.
  bool hasStepErrors() const { return m_stepErrors; }
  // Absent points of the tiles, which own the points of the grid without overlap.
  int64_t absentPoints() const;
  // The union of the boxes of the tiles with valid points (empty when none has any).
  SbBox3f box() const;
  // Whether the tiles cover exactly a view of numI x numJ points.
  bool cover(int numI, int numJ) const;

private:
  SbPList* m_list = nullptr;
  TileRun m_runI = {MIN_TILE_SIZE, 0, 0};
  TileRun m_runJ = {MIN_TILE_SIZE, 0, 0};
  float* m_distances = nullptr;
  int* m_sortedOrder = nullptr;
  int* m_visible = nullptr;
  int* m_reorder = nullptr;
  bool m_stepErrors = false;
};

} // namespace ZelvikGrid

#endif
