#ifndef ZELVIKNODES_TILEINDEX_H
#define ZELVIKNODES_TILEINDEX_H

// Internal: a grid node's tiles kept in an index file (io/IndexFile.h): each tile's z range
// and valid count, which its scan reads every value of the grid to find, and, when the tiles
// recorded them, their step errors and the quadtrees of their parts (grid/TileQuadtree.h).
// A later attach of the same data takes them from the index and reads no value; the tiles'
// x and y extents come from the view's positions, which reading them does not cost. The
// index is of one grid (the host's key), its dimensions and its tiling; any other index is
// refused. An index without step errors (or, written by an earlier build, without
// quadtrees) serves an attach that records none; one that records them scans the data and
// writes the index anew.

#include "grid/GridTiling.h"
#include "io/IndexFile.h"

#include <cstdint>
#include <string>

class OivGrid2DView;
class SbPList;

namespace ZelvikGrid {

// A grid node's kept index: its file (none when empty), the host's key of the data, and
// whether the last build took its tiles from it.
struct TileKeeping {
  std::string path;
  uint64_t dataKey = 0;
  bool used = false;
};

// The z ranges and valid counts of the laid-out tiles of `tiles`, and their step errors when
// `scan` records them: from the kept index when it holds them, else scanned from `view`
// (updateTiles) and written to it. Whether the tiles hold step errors: when `scan` records
// them, and when the index held them.
bool scanOrKeepTiles(const SbPList& tiles, const TileRun& runI, const TileRun& runJ,
                     OivGrid2DView& view, TileKeeping& keeping, const TileScan& scan);

// Writes the index of the scanned tiles of `tiles` to `keeping`'s file, with their step
// errors when `withErrors` is set; warns when it cannot. Nothing without a file, or when the
// view cannot be read.
void keepTiles(const SbPList& tiles, const TileRun& runI, const TileRun& runJ,
               OivGrid2DView& view, const TileKeeping& keeping, bool withErrors);

// What the tiles of `view`, `numTilesI` x `numTilesJ` of nominal size tileSizeI x tileSizeJ,
// are kept under.
ZelvikIO::IndexKey tileIndexKey(const OivGrid2DView& view, int tileSizeI, int tileSizeJ,
                                int numTilesI, int numTilesJ, uint64_t dataKey);

// Writes the z ranges and valid counts of the built tiles of `tiles` (OivHFTile pointers),
// and their step errors when `withErrors` is set.
bool writeTileIndex(const std::string& path, const ZelvikIO::IndexKey& key, const SbPList& tiles,
                    bool withErrors, std::string& error);

// Gives the tiles of `tiles`, laid out but not scanned, their extents, z ranges, valid
// counts and the step errors it holds from `index`, and widens the view's range by them as
// their scans would; false, with the tiles untouched, when the index holds no record per
// tile, or no step errors while `needErrors` is set. `hasErrors` tells whether it held them.
bool applyTileIndex(const ZelvikIO::IndexFile& index, const SbPList& tiles, OivGrid2DView& view,
                    bool needErrors, bool& hasErrors);

} // namespace ZelvikGrid

#endif
