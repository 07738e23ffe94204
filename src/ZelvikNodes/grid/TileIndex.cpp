#include "grid/TileIndex.h"

#include "grid/TileQuadtree.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/errors/SoDebugError.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace ZelvikGrid {

namespace {

const uint32_t TILES = 1;
const uint32_t STEP_ERRORS = 2;
// Each tile's quadtree as the tile records it (depth 0 where it has none), kept with the
// step errors.
const uint32_t QUADTREES = 3;
// Changes whenever the records' layout does.
const uint32_t kLayout = 3;

struct KeptTile {
  float zMin;
  float zMax;
  int32_t numValid;
  int32_t reserved;
};

struct KeptErrors {
  float stepErrors[OivHFTile::NUM_STEP_LEVELS];
};

// Whether `tree`, as an index holds it for `tile`, is the layout the tile's own scan would
// record: its depth and cells those of the tile's size, its nodes within the tile's drawn
// points. The cut and the seams index by them.
bool fitsTile(const TileQuadtree& tree, const OivHFTile& tile)
{
  int cellI, cellJ, numI, numJ;
  tile.drawnSize(numI, numJ);
  if (tree.depth != quadDepth(tile.m_sizeI, tile.m_sizeJ, cellI, cellJ) || tree.cellI != cellI ||
      tree.cellJ != cellJ || tree.numNodes != quadNodeIndex(tree.depth + 1, 0, 0) ||
      tree.nodes[0].i1 != numI - 1 || tree.nodes[0].j1 != numJ - 1)
    return false;
  for (int n = 0; n < tree.numNodes; ++n) {
    const QuadNode& node = tree.nodes[n];
    if (node.i0 < 0 || node.j0 < 0 || node.i0 >= node.i1 || node.j0 >= node.j1 ||
        node.i1 > numI - 1 || node.j1 > numJ - 1)
      return false;
  }
  return true;
}

// The tile's quadtree from the index's record: a copy where it has one that fits, else none.
void takeKeptQuadtree(const TileQuadtree& kept, OivHFTile& tile)
{
  delete tile.m_quadtree;
  tile.m_quadtree = nullptr;
  if (kept.depth == 0 || !fitsTile(kept, tile))
    return;
  tile.m_quadtree = new (std::nothrow) TileQuadtree(kept);
}

} // namespace

ZelvikIO::IndexKey tileIndexKey(const OivGrid2DView& view, int tileSizeI, int tileSizeJ,
                                int numTilesI, int numTilesJ, uint64_t dataKey)
{
  // Boxes hold the coarse levels' values when the view reads them.
  const int32_t parameters[] = {int32_t(kLayout), view.getNumI(), view.getNumJ(), tileSizeI,
                                tileSizeJ, numTilesI, numTilesJ, view.getCoarseReads()};
  return ZelvikIO::IndexKey{ZelvikIO::IndexKind::GRID_TILES, dataKey,
                            ZelvikIO::indexHash(parameters, sizeof parameters)};
}

bool writeTileIndex(const std::string& path, const ZelvikIO::IndexKey& key, const SbPList& tiles,
                    bool withErrors, std::string& error)
{
  const size_t count = size_t(tiles.getLength());
  std::vector<KeptTile> kept;
  std::vector<KeptErrors> errors;
  kept.reserve(count);
  errors.reserve(withErrors ? count : 0);
  for (size_t t = 0; t < count; ++t) {
    const OivHFTile* tile = static_cast<const OivHFTile*>(tiles[int(t)]);
    float zMin, zMax;
    tile->getZRange(zMin, zMax);
    kept.push_back(KeptTile{zMin, zMax, tile->m_numValid, 0});
    if (!withErrors)
      continue;
    KeptErrors record;
    std::copy(tile->m_stepErrors, tile->m_stepErrors + OivHFTile::NUM_STEP_LEVELS,
              record.stepErrors);
    errors.push_back(record);
  }
  ZelvikIO::IndexWriter writer;
  writer.add(TILES, kept.data(), kept.size() * sizeof(KeptTile));
  if (withErrors) {
    writer.add(STEP_ERRORS, errors.data(), errors.size() * sizeof(KeptErrors));
    static const TileQuadtree none{};
    for (size_t t = 0; t < count; ++t) {
      const TileQuadtree* tree = static_cast<const OivHFTile*>(tiles[int(t)])->m_quadtree;
      writer.add(QUADTREES, tree != nullptr ? tree : &none, sizeof(TileQuadtree));
    }
  }
  return writer.write(path, key, error);
}

bool applyTileIndex(const ZelvikIO::IndexFile& index, const SbPList& tiles, OivGrid2DView& view,
                    bool needErrors, bool& hasErrors)
{
  const int count = tiles.getLength();
  const KeptTile* kept =
    static_cast<const KeptTile*>(index.records(TILES, uint64_t(count), sizeof(KeptTile)));
  const KeptErrors* errors =
    static_cast<const KeptErrors*>(index.records(STEP_ERRORS, uint64_t(count), sizeof(KeptErrors)));
  // An index of an earlier build has step errors without quadtrees: under the switch the
  // tiles are scanned for them and the index written anew.
  const TileQuadtree* trees = static_cast<const TileQuadtree*>(
    index.records(QUADTREES, uint64_t(count), sizeof(TileQuadtree)));
  if (kept == nullptr || (needErrors && (errors == nullptr || trees == nullptr)))
    return false;
  for (int t = 0; t < count; ++t) {
    const OivHFTile* tile = static_cast<const OivHFTile*>(tiles[t]);
    const int64_t points = int64_t(tile->m_sizeI) * int64_t(tile->m_sizeJ);
    if (kept[t].numValid < 0 || kept[t].numValid > points)
      return false;
  }
  float min = view.getMinValue(), max = view.getMaxValue();
  for (int t = 0; t < count; ++t) {
    OivHFTile* tile = static_cast<OivHFTile*>(tiles[t]);
    tile->updateLimits();
    tile->m_numValid = kept[t].numValid;
    if (errors != nullptr)
      std::copy(errors[t].stepErrors, errors[t].stepErrors + OivHFTile::NUM_STEP_LEVELS,
                tile->m_stepErrors);
    if (errors != nullptr && trees != nullptr)
      takeKeptQuadtree(trees[t], *tile);
    if (tile->m_numValid == 0)
      continue;
    tile->m_bbox.getMin()[2] = kept[t].zMin;
    tile->m_bbox.getMax()[2] = kept[t].zMax;
    min = std::min(min, kept[t].zMin);
    max = std::max(max, kept[t].zMax);
  }
  view.setGridMinMax(min, max);
  hasErrors = errors != nullptr;
  return true;
}

void keepTiles(const SbPList& tiles, const TileRun& runI, const TileRun& runJ,
               OivGrid2DView& view, const TileKeeping& keeping, bool withErrors)
{
  // Tiles of a view that could not be read hold nothing worth keeping.
  if (keeping.path.empty() || !view.resetGridReference())
    return;
  const ZelvikIO::IndexKey key = tileIndexKey(view, runI.tileSize, runJ.tileSize, runI.numTiles,
                                              runJ.numTiles, keeping.dataKey);
  std::string message;
  if (!writeTileIndex(keeping.path, key, tiles, withErrors, message))
    SoDebugError::postWarning("ZelvikGrid2D::setGridView", "%s", message.c_str());
}

bool scanOrKeepTiles(const SbPList& tiles, const TileRun& runI, const TileRun& runJ,
                     OivGrid2DView& view, TileKeeping& keeping, const TileScan& scan)
{
  keeping.used = false;
  if (!keeping.path.empty()) {
    const ZelvikIO::IndexKey key = tileIndexKey(view, runI.tileSize, runJ.tileSize,
                                                runI.numTiles, runJ.numTiles, keeping.dataKey);
    std::string message;
    std::unique_ptr<ZelvikIO::IndexFile> index(
      ZelvikIO::IndexFile::open(keeping.path, key, message));
    bool hasErrors = false;
    keeping.used =
      index != nullptr && applyTileIndex(*index, tiles, view, scan.stepErrors, hasErrors);
    if (keeping.used)
      return hasErrors;
  }
  updateTiles(tiles, runI.numTiles, 0, runI.numTiles, 0, runJ.numTiles, view,
              int64_t(runI.tileSize) * runJ.tileSize, scan);
  keepTiles(tiles, runI, runJ, view, keeping, scan.stepErrors);
  return scan.stepErrors;
}

} // namespace ZelvikGrid
