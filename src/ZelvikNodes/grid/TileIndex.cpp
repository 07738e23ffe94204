#include "grid/TileIndex.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/errors/SoDebugError.h>
#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ZelvikGrid {

namespace {

const uint32_t TILES = 1;
// Changes whenever the records' layout does.
const uint32_t kLayout = 2;

struct KeptTile {
  float zMin;
  float zMax;
  int32_t numValid;
  int32_t reserved;
  float stepErrors[OivHFTile::NUM_STEP_LEVELS];
};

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
                    std::string& error)
{
  std::vector<KeptTile> kept;
  kept.reserve(size_t(tiles.getLength()));
  for (int t = 0; t < tiles.getLength(); ++t) {
    const OivHFTile* tile = static_cast<const OivHFTile*>(tiles[t]);
    float zMin, zMax;
    tile->getZRange(zMin, zMax);
    KeptTile record{zMin, zMax, tile->m_numValid, 0, {}};
    std::copy(tile->m_stepErrors, tile->m_stepErrors + OivHFTile::NUM_STEP_LEVELS,
              record.stepErrors);
    kept.push_back(record);
  }
  ZelvikIO::IndexWriter writer;
  writer.add(TILES, kept.data(), kept.size() * sizeof(KeptTile));
  return writer.write(path, key, error);
}

bool applyTileIndex(const ZelvikIO::IndexFile& index, const SbPList& tiles, OivGrid2DView& view)
{
  const int count = tiles.getLength();
  const KeptTile* kept =
    static_cast<const KeptTile*>(index.records(TILES, uint64_t(count), sizeof(KeptTile)));
  if (kept == nullptr)
    return false;
  float min = view.getMinValue(), max = view.getMaxValue();
  for (int t = 0; t < count; ++t) {
    OivHFTile* tile = static_cast<OivHFTile*>(tiles[t]);
    const int64_t points = int64_t(tile->m_sizeI) * int64_t(tile->m_sizeJ);
    if (kept[t].numValid < 0 || kept[t].numValid > points)
      return false;
  }
  for (int t = 0; t < count; ++t) {
    OivHFTile* tile = static_cast<OivHFTile*>(tiles[t]);
    tile->updateLimits();
    tile->m_numValid = kept[t].numValid;
    std::copy(kept[t].stepErrors, kept[t].stepErrors + OivHFTile::NUM_STEP_LEVELS,
              tile->m_stepErrors);
    if (tile->m_numValid == 0)
      continue;
    tile->m_bbox.getMin()[2] = kept[t].zMin;
    tile->m_bbox.getMax()[2] = kept[t].zMax;
    if (kept[t].zMin < min)
      min = kept[t].zMin;
    if (kept[t].zMax > max)
      max = kept[t].zMax;
  }
  view.setGridMinMax(min, max);
  return true;
}

void scanOrKeepTiles(const SbPList& tiles, const TileRun& runI, const TileRun& runJ,
                     OivGrid2DView& view, TileKeeping& keeping)
{
  const ZelvikIO::IndexKey key = tileIndexKey(view, runI.tileSize, runJ.tileSize, runI.numTiles,
                                              runJ.numTiles, keeping.dataKey);
  std::string message;
  keeping.used = false;
  if (!keeping.path.empty()) {
    std::unique_ptr<ZelvikIO::IndexFile> index(
      ZelvikIO::IndexFile::open(keeping.path, key, message));
    keeping.used = index != nullptr && applyTileIndex(*index, tiles, view);
    if (keeping.used)
      return;
  }
  updateTiles(tiles, runI.numTiles, 0, runI.numTiles, 0, runJ.numTiles, view,
              int64_t(runI.tileSize) * runJ.tileSize);
  // Tiles of a view that could not be read hold nothing worth keeping.
  if (!keeping.path.empty() && view.resetGridReference() &&
      !writeTileIndex(keeping.path, key, tiles, message))
    SoDebugError::postWarning("ZelvikGrid2D::setGridView", "%s", message.c_str());
}

} // namespace ZelvikGrid
