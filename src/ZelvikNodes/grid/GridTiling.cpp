#include "grid/GridTiling.h"

#include "grid/TileIndex.h"

#include "util/ParallelFor.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <new>
#include <thread>

namespace ZelvikGrid {

namespace {

// Grid points the tiles of one chunk of a tile update hold at least.
const int64_t POINTS_PER_TILE_CHUNK = 1 << 15;

// The heights one chunk of a tile update reads its tiles' points into, grown to the largest
// tile; none when step errors are not recorded or the memory is refused.
class HeightScratch {
public:
  explicit HeightScratch(bool wanted) : m_wanted(wanted) {}
  ~HeightScratch() { delete[] m_values; }
  HeightScratch(const HeightScratch&) = delete;
  HeightScratch& operator=(const HeightScratch&) = delete;

  float* forTile(const OivHFTile& tile)
  {
    const int64_t needed = m_wanted ? tile.drawnPoints() : 0;
    if (needed > m_size) {
      delete[] m_values;
      m_values = new (std::nothrow) float[size_t(needed)];
      m_size = m_values != nullptr ? needed : 0;
    }
    return m_values;
  }

private:
  bool m_wanted;
  float* m_values = nullptr;
  int64_t m_size = 0;
};

// The points scanned so far, told to the scan's callback on the thread that started it.
class ScanProgress {
public:
  ScanProgress(const TileScan& scan, int64_t total)
    : m_scan(scan), m_caller(std::this_thread::get_id()), m_total(std::max<int64_t>(total, 1))
  {
  }
  void add(const OivHFTile& tile)
  {
    if (m_scan.progress == nullptr)
      return;
    const int64_t done =
      m_done.fetch_add(int64_t(tile.m_sizeI) * tile.m_sizeJ, std::memory_order_relaxed) +
      int64_t(tile.m_sizeI) * tile.m_sizeJ;
    if (std::this_thread::get_id() == m_caller)
      m_scan.progress(double(done) / double(m_total), m_scan.progressData);
  }

private:
  const TileScan& m_scan;
  std::thread::id m_caller;
  int64_t m_total;
  std::atomic<int64_t> m_done{0};
};

// Widens the boxes of the tiles of a view that reads coarse steps from other values by
// those values, after their neighbour points.
void finishTile(OivHFTile& tile, const OivGrid2DView& view)
{
  tile.includeNeighbourPoints();
  if (tile.m_numValid == 0 || !view.getCoarseReads())
    return;
  float zMin, zMax;
  tile.getZRange(zMin, zMax);
  const int iLast = tile.m_startI + tile.m_sizeI - (tile.m_lastI ? 1 : 0);
  const int jLast = tile.m_startJ + tile.m_sizeJ - (tile.m_lastJ ? 1 : 0);
  if (tile.m_view->widenToCoarseValues(tile.m_startI, iLast, tile.m_startJ, jLast, zMin, zMax)) {
    tile.m_bbox.getMin()[2] = zMin;
    tile.m_bbox.getMax()[2] = zMax;
  }
}

} // namespace

TileRun tileRun(int numPoints, int tileSize)
{
  TileRun run{tileSize, numPoints / tileSize, tileSize};
  while (run.numTiles > MAX_FULL_TILES) {
    run.tileSize *= 2;
    run.numTiles = numPoints / run.tileSize;
  }
  const int remainder = numPoints % run.tileSize;
  run.lastSize = run.tileSize;
  if (remainder > 1 || (remainder == 1 && run.numTiles == 0)) {
    ++run.numTiles;
    run.lastSize = remainder;
  } else if (remainder == 1) {
    run.lastSize = run.tileSize + 1;
  }
  return run;
}

int64_t owningTile(int64_t p, int tileSize, int numTiles)
{
  return std::min<int64_t>(p / tileSize, numTiles - 1);
}

void buildTiles(SbPList& tiles, OivGrid2DView* view, const TileRun& runI, const TileRun& runJ,
                const TileScan* scan)
{
  for (int tj = 0; tj < runJ.numTiles; ++tj) {
    const bool lastJ = tj == runJ.numTiles - 1;
    for (int ti = 0; ti < runI.numTiles; ++ti) {
      const bool lastI = ti == runI.numTiles - 1;
      OivHFTile* tile = new OivHFTile(view, ti, tj, lastI ? runI.lastSize : runI.tileSize,
                                      lastJ ? runJ.lastSize : runJ.tileSize, runI.tileSize,
                                      runJ.tileSize);
      tiles.append(tile);
      tile->setLastI(lastI);
      tile->setLastJ(lastJ);
    }
  }
  if (scan != nullptr)
    updateTiles(tiles, runI.numTiles, 0, runI.numTiles, 0, runJ.numTiles, *view,
                int64_t(runI.tileSize) * runJ.tileSize, *scan);
}

void updateTiles(const SbPList& tiles, int numTilesI, int ti0, int ti1, int tj0, int tj1,
                 const OivGrid2DView& view, int64_t pointsPerTile, const TileScan& scan)
{
  const int columns = ti1 - ti0;
  const int count = columns > 0 && tj1 > tj0 ? columns * (tj1 - tj0) : 0;
  auto tileAt = [&](int k) {
    return static_cast<OivHFTile*>(tiles[ti0 + k % columns + (tj0 + k / columns) * numTilesI]);
  };
  int64_t points = 0;
  for (int k = 0; k < count; ++k)
    points += int64_t(tileAt(k)->m_sizeI) * tileAt(k)->m_sizeJ;
  ScanProgress progress(scan, points);
  const int64_t grain =
    std::max<int64_t>(POINTS_PER_TILE_CHUNK / std::max<int64_t>(pointsPerTile, 1), 1);
  const int numChunks = ZelvikUtil::chunkCount(count, grain, view.getConcurrentReads());
  bool* scanned = numChunks > 1 ? new (std::nothrow) bool[size_t(count)] : nullptr;
  if (scanned == nullptr) {
    HeightScratch heights(scan.stepErrors);
    for (int k = 0; k < count; ++k) {
      OivHFTile* tile = tileAt(k);
      const bool readable = tile->beginScan();
      if (readable)
        tile->scanValues(heights.forTile(*tile));
      tile->endScan(readable);
      progress.add(*tile);
    }
  } else {
    for (int k = 0; k < count; ++k)
      scanned[k] = tileAt(k)->beginScan();
    ZelvikUtil::forEachChunk(count, numChunks, [&](int, int64_t begin, int64_t end) {
      HeightScratch heights(scan.stepErrors);
      for (int k = int(begin); k < int(end); ++k) {
        if (scanned[k])
          tileAt(k)->scanValues(heights.forTile(*tileAt(k)));
        progress.add(*tileAt(k));
      }
    });
    for (int k = 0; k < count; ++k)
      tileAt(k)->endScan(scanned[k]);
    delete[] scanned;
  }
  for (int k = 0; k < count; ++k)
    finishTile(*tileAt(k), view);
}

void updateTileRegion(const SbPList& tiles, const TileRun& runI, const TileRun& runJ, int i0,
                      int i1, int j0, int j1, const OivGrid2DView& view, float& min, float& max,
                      const TileScan& scan)
{
  i0 = std::max(i0, 0);
  j0 = std::max(j0, 0);
  if (i1 <= i0 || j1 <= j0 || runI.numTiles <= 0 || runJ.numTiles <= 0)
    return;
  // The tiles before the range may hold some of its points in their boxes.
  const int64_t ti0 = owningTile(std::max(i0 - 1, 0), runI.tileSize, runI.numTiles);
  const int64_t ti1 = owningTile(int64_t(i1) - 1, runI.tileSize, runI.numTiles);
  const int64_t tj0 = owningTile(std::max(j0 - 1, 0), runJ.tileSize, runJ.numTiles);
  const int64_t tj1 = owningTile(int64_t(j1) - 1, runJ.tileSize, runJ.numTiles);
  updateTiles(tiles, runI.numTiles, int(ti0), int(ti1) + 1, int(tj0), int(tj1) + 1, view,
              int64_t(runI.tileSize) * runJ.tileSize, scan);
  for (int64_t tj = tj0; tj <= tj1; ++tj) {
    for (int64_t ti = ti0; ti <= ti1; ++ti) {
      const OivHFTile* tile = static_cast<const OivHFTile*>(tiles[int(ti + tj * runI.numTiles)]);
      if (tile->m_numValid == 0)
        continue;
      float zMin, zMax;
      tile->getZRange(zMin, zMax);
      min = std::min(min, zMin);
      max = std::max(max, zMax);
    }
  }
}

void GridTiles::build(OivGrid2DView* view, int numI, int numJ, int tileSizeI, int tileSizeJ,
                      TileKeeping* keeping, const TileScan& scan)
{
  release();
  m_runI = tileRun(numI, tileSizeI);
  m_runJ = tileRun(numJ, tileSizeJ);
  m_list = new SbPList(m_runI.numTiles * m_runJ.numTiles);
  buildTiles(*m_list, view, m_runI, m_runJ, keeping == nullptr ? &scan : nullptr);
  m_stepErrors = keeping != nullptr ? scanOrKeepTiles(*m_list, m_runI, m_runJ, *view, *keeping, scan)
                                    : scan.stepErrors;
  const size_t tiles = size_t(m_runI.numTiles) * size_t(m_runJ.numTiles);
  m_distances = new float[tiles];
  m_sortedOrder = new int[tiles];
  m_visible = new int[tiles];
  m_reorder = new int[tiles];
}

void GridTiles::release()
{
  const int n = count();
  for (int k = 0; k < n; ++k)
    delete at(k);
  delete m_list;
  delete[] m_distances;
  delete[] m_sortedOrder;
  delete[] m_visible;
  delete[] m_reorder;
  m_list = nullptr;
  m_distances = nullptr;
  m_sortedOrder = nullptr;
  m_visible = nullptr;
  m_reorder = nullptr;
  m_stepErrors = false;
}

int GridTiles::count() const
{
  return m_list != nullptr ? m_list->getLength() : 0;
}

OivHFTile* GridTiles::at(int position) const
{
  assert(m_list != nullptr && position >= 0 && position < m_list->getLength());
  return static_cast<OivHFTile*>((*m_list)[position]);
}

void GridTiles::rescan(OivGrid2DView* view, const TileScan& scan)
{
  const int n = count();
  for (int k = 0; k < n; ++k)
    at(k)->m_view = view;
  if (n > 0)
    updateTiles(*m_list, m_runI.numTiles, 0, m_runI.numTiles, 0, m_runJ.numTiles, *view,
                int64_t(m_runI.tileSize) * m_runJ.tileSize, scan);
  m_stepErrors = scan.stepErrors;
}

int64_t GridTiles::absentPoints() const
{
  int64_t absent = 0;
  const int n = count();
  for (int k = 0; k < n; ++k) {
    const OivHFTile* tile = at(k);
    absent += int64_t(tile->m_sizeI) * tile->m_sizeJ - tile->m_numValid;
  }
  return absent;
}

SbBox3f GridTiles::box() const
{
  SbBox3f box;
  const int n = count();
  for (int k = 0; k < n; ++k) {
    const OivHFTile* tile = at(k);
    if (tile->m_numValid != 0)
      box.extendBy(tile->m_bbox);
  }
  return box;
}

// The last tile reaches the last point of the grid it was built for.
bool GridTiles::cover(int numI, int numJ) const
{
  const OivHFTile* last = at(count() - 1);
  return numI == last->m_startI + last->m_sizeI && numJ == last->m_startJ + last->m_sizeJ;
}

} // namespace ZelvikGrid
