#include "grid/GridTiling.h"

#include "grid/TileIndex.h"

#include "util/ParallelFor.h"
#include "util/PhysicalMemory.h"
#include "util/ValueRange.h"

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/OivHFTile.h>

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cfloat>
#include <new>
#include <thread>

namespace ZelvikGrid {

namespace {

// Grid points the tiles of one chunk of a tile update hold at least.
const int64_t POINTS_PER_TILE_CHUNK = 1 << 15;
// Points of a row a chunk of a scan by rows reads at most, across its tile columns.
const int ROW_GROUP_POINTS = 16384;

// The heights one chunk of a tile update reads its tiles' points into, grown to the largest
// tile; none when step errors are not recorded or the memory is refused.
class HeightScratch {
public:
  explicit HeightScratch(bool wanted)
    : m_wanted(wanted)
  {
  }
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
    : m_scan(scan)
    , m_caller(std::this_thread::get_id())
    , m_total(std::max<int64_t>(total, 1))
  {
  }
  void add(int64_t points)
  {
    if (m_scan.progress == nullptr)
      return;
    const int64_t done = m_done.fetch_add(points, std::memory_order_relaxed) + points;
    if (std::this_thread::get_id() == m_caller)
      m_scan.progress(double(done) / double(m_total), m_scan.progressData);
  }
  void add(const OivHFTile& tile) { add(int64_t(tile.m_sizeI) * tile.m_sizeJ); }

private:
  const TileScan& m_scan;
  std::thread::id m_caller;
  int64_t m_total;
  std::atomic<int64_t> m_done{0};
};

// The tiles of columns [ti0, ti0 + columns) and rows [tj0, tj0 + rows) of a grid node's
// tiles, tile k at column k % columns and row k / columns.
struct TileBlock {
  const SbPList& tiles;
  int numTilesI, ti0, tj0, columns, rows;

  int count() const { return columns > 0 && rows > 0 ? columns * rows : 0; }
  OivHFTile* at(int k) const
  {
    return static_cast<OivHFTile*>(tiles[ti0 + k % columns + (tj0 + k / columns) * numTilesI]);
  }
};

// A range of values and the count of absent points in it.
struct Range {
  float min = FLT_MAX;
  float max = -FLT_MAX;
  int64_t absent = 0;

  // Widens by `other`, the first of equal values kept, as one scan in order keeps it.
  void add(const Range& other)
  {
    max = other.max > max ? other.max : max;
    min = other.min < min ? other.min : min;
    absent += other.absent;
  }
};

// What one chunk of rows found of a tile: its own points' range, and the range of the
// points it draws of its neighbours (their first column and row).
struct TilePart {
  Range own;
  Range neighbours;
};

// The range of points [i0, i1) of row j.
Range scanRowRange(OivGrid2DView& view, int i0, int i1, int j)
{
  Range range;
  view.scanGridRange(i0, i1, j, j + 1, range.min, range.max, range.absent);
  return range;
}

// Rows [first + a, first + b) of the block into the chunk's parts, one per tile, row by row
// across the block. Row r of tiles owns rows [startJ, startJ + sizeJ); the first of them is
// also the neighbour row of the tile row above, and the row after the block that of its last
// tile row.
void scanBlockRows(const TileBlock& block, const bool* scanned, int first, int64_t a, int64_t b,
                   TilePart* parts)
{
  for (int k = 0; k < block.count(); ++k)
    parts[k] = TilePart();
  int row = 0;
  for (int64_t j = first + a; j < first + b; ++j) {
    while (row < block.rows &&
           j >= block.at(row * block.columns)->m_startJ + block.at(row * block.columns)->m_sizeJ)
      ++row;
    const bool own = row < block.rows;
    const int above = (!own || j == block.at(row * block.columns)->m_startJ) ? row - 1 : -1;
    for (int c = 0; c < block.columns; ++c) {
      const OivHFTile& column = *block.at(c);
      const int k = row * block.columns + c;
      const bool forOwn = own && scanned[k];
      const bool forAbove = above >= 0 && scanned[k - block.columns];
      if (!forOwn && !forAbove)
        continue;
      const int iEnd = column.m_startI + column.m_sizeI;
      const Range points = scanRowRange(*column.m_view, column.m_startI, iEnd, int(j));
      const Range next =
        column.m_lastI ? Range() : scanRowRange(*column.m_view, iEnd, iEnd + 1, int(j));
      if (forOwn) {
        parts[k].own.add(points);
        parts[k].neighbours.add(next);
      }
      if (forAbove) {
        parts[k - block.columns].neighbours.add(points);
        parts[k - block.columns].neighbours.add(next);
      }
    }
  }
}

// The own ranges of the block's tiles marked in `scanned` (OivHFTile::takeRange) and into
// `neighbours` the ranges of their neighbour points, found a chunk of whole rows of the
// block at a time rather than a tile at a time, for a view that reads fastest in long runs
// along rows (OivGrid2DView::getRowOrderScans): each thread reads a part of the data of its
// own as a copy of the file does. Each tile's parts are taken in chunk order, which gives
// what its own scan gives. False, with nothing scanned, when the parts' memory is refused.
bool scanRangesByRows(const TileBlock& block, const bool* scanned, bool concurrent,
                      ScanProgress& progress, Range* neighbours)
{
  const OivHFTile* last = block.at(block.count() - 1);
  const int first = block.at(0)->m_startJ;
  const int64_t rows = last->m_startJ + last->m_sizeJ - first + (last->m_lastJ ? 0 : 1);
  const int64_t width = last->m_startI + last->m_sizeI - block.at(0)->m_startI;
  const int numChunks = ZelvikUtil::chunkCount(
    rows, std::max<int64_t>(POINTS_PER_TILE_CHUNK / std::max<int64_t>(width, 1), 1), concurrent);
  TilePart* parts = new (std::nothrow) TilePart[size_t(numChunks) * size_t(block.count())];
  if (parts == nullptr)
    return false;
  ZelvikUtil::forEachChunk(rows, numChunks, [&](int chunk, int64_t a, int64_t b) {
    scanBlockRows(block, scanned, first, a, b, parts + int64_t(chunk) * block.count());
    progress.add((b - a) * width);
  });
  for (int k = 0; k < block.count(); ++k) {
    Range own;
    neighbours[k] = Range();
    for (int chunk = 0; chunk < numChunks; ++chunk) {
      own.add(parts[int64_t(chunk) * block.count() + k].own);
      neighbours[k].add(parts[int64_t(chunk) * block.count() + k].neighbours);
    }
    if (scanned[k])
      block.at(k)->takeRange(own.min, own.max, own.absent);
  }
  delete[] parts;
  return true;
}

// Tile row r of the block, its tile columns [c0, c1), into the tiles' parts, row by row: the
// rows the tiles own, then the first row of the next tile row, which they draw too.
void scanTileRowGroup(const TileBlock& block, const bool* scanned, int r, int c0, int c1,
                      TilePart* parts)
{
  const OivHFTile& head = *block.at(r * block.columns);
  const int ownEnd = head.m_startJ + head.m_sizeJ;
  for (int j = head.m_startJ; j < ownEnd + (head.m_lastJ ? 0 : 1); ++j)
    for (int c = c0; c < c1; ++c) {
      const int k = r * block.columns + c;
      if (!scanned[k])
        continue;
      const OivHFTile& tile = *block.at(k);
      const int iEnd = tile.m_startI + tile.m_sizeI;
      const Range points = scanRowRange(*tile.m_view, tile.m_startI, iEnd, j);
      const Range next = tile.m_lastI ? Range() : scanRowRange(*tile.m_view, iEnd, iEnd + 1, j);
      (j < ownEnd ? parts[k].own : parts[k].neighbours).add(points);
      parts[k].neighbours.add(next);
    }
}

// What scanRangesByRows finds, a tile row and a group of tile columns at a time, row by row,
// for other views: a group is at most ROW_GROUP_POINTS wide unless one tile is wider, so
// that a view that reads through a cache of blocks (GDAL's) keeps a few of them per thread,
// and no block is read by two threads.
bool scanRangesByTileRows(const TileBlock& block, const bool* scanned, bool concurrent,
                          ScanProgress& progress, Range* neighbours)
{
  const int tileWidth = std::max(block.at(0)->m_sizeI, 1);
  const int groupColumns = std::max(ROW_GROUP_POINTS / tileWidth, 1);
  const int numGroups = (block.columns + groupColumns - 1) / groupColumns;
  TilePart* parts = new (std::nothrow) TilePart[size_t(block.count())];
  if (parts == nullptr)
    return false;
  const int numTasks = block.rows * numGroups;
  ZelvikUtil::forEachChunk(numTasks, concurrent ? numTasks : 1, [&](int, int64_t t0, int64_t t1) {
    for (int64_t task = t0; task < t1; ++task) {
      const int r = int(task / numGroups), c0 = int(task % numGroups) * groupColumns;
      const int c1 = std::min(c0 + groupColumns, block.columns);
      scanTileRowGroup(block, scanned, r, c0, c1, parts);
      for (int c = c0; c < c1; ++c)
        progress.add(*block.at(r * block.columns + c));
    }
  });
  for (int k = 0; k < block.count(); ++k) {
    neighbours[k] = parts[k].neighbours;
    if (scanned[k])
      block.at(k)->takeRange(parts[k].own.min, parts[k].own.max, parts[k].own.absent);
  }
  delete[] parts;
  return true;
}

// The range of the points a tile draws of its neighbours, from its drawn heights (numI x numJ,
// i fastest): their first column, then their first row.
Range neighbourRange(const OivHFTile& tile, const float* heights, int numI, int numJ)
{
  Range range;
  const float absent = OivGrid2DView::m_AbsentValue;
  if (!tile.m_lastI && numI > tile.m_sizeI)
    for (int j = 0; j < numJ; ++j)
      ZelvikUtil::widenByValues(heights + int64_t(j) * numI + tile.m_sizeI, 1, absent, range.min,
                                range.max, range.absent);
  if (!tile.m_lastJ && numJ > tile.m_sizeJ)
    ZelvikUtil::widenByValues(heights + int64_t(tile.m_sizeJ) * numI, std::min(tile.m_sizeI, numI),
                              absent, range.min, range.max, range.absent);
  return range;
}

// Reads the rows of tile row `row` of the block into its tiles' heights (at `heights`
// + offsets[c], the drawn points of column c, i fastest), a chunk of whole rows at a time,
// then records the tiles' ranges and step errors from them, a tile at a time.
void scanBandHeights(const TileBlock& block, const bool* scanned, int row, bool concurrent,
                     float* heights, const int64_t* offsets, ScanProgress& progress,
                     Range* neighbours)
{
  const OivHFTile& first = *block.at(row * block.columns);
  int numI, numJ;
  first.drawnSize(numI, numJ);
  const int64_t width = offsets[block.columns] / std::max(numJ, 1);
  const int numChunks = ZelvikUtil::chunkCount(
    numJ, std::max<int64_t>(POINTS_PER_TILE_CHUNK / std::max<int64_t>(width, 1), 1), concurrent);
  ZelvikUtil::forEachChunk(numJ, numChunks, [&](int, int64_t a, int64_t b) {
    for (int c = 0; c < block.columns; ++c) {
      OivHFTile& tile = *block.at(row * block.columns + c);
      if (!scanned[row * block.columns + c])
        continue;
      const int64_t tileI = (offsets[c + 1] - offsets[c]) / std::max(numJ, 1);
      for (int64_t j = a; j < b; ++j)
        tile.m_view->readRow(tile.m_startI, tile.m_startI + int(tileI), tile.m_startJ + int(j),
                             heights + offsets[c] + j * tileI);
    }
  });
  ZelvikUtil::forEachChunk(block.columns, ZelvikUtil::chunkCount(block.columns, 1, concurrent),
                           [&](int, int64_t a, int64_t b) {
                             for (int64_t c = a; c < b; ++c) {
                               const int k = row * block.columns + int(c);
                               OivHFTile& tile = *block.at(k);
                               const int tileI =
                                 int((offsets[c + 1] - offsets[c]) / std::max(numJ, 1));
                               if (scanned[k])
                                 tile.takeHeights(heights + offsets[c]);
                               neighbours[k] =
                                 neighbourRange(tile, heights + offsets[c], tileI, numJ);
                               progress.add(tile);
                             }
                           });
}

// The ranges and step errors of the block's tiles marked in `scanned`, and into `neighbours`
// the ranges of their neighbour points, a tile row at a time: its rows read whole across
// the tiles into heights for all of them, so that a view over a file is read in long runs.
// False, with nothing scanned, when a tile row's heights would take more than an eighth of
// the machine's memory or are refused.
bool scanErrorsByRows(const TileBlock& block, const bool* scanned, bool concurrent,
                      ScanProgress& progress, Range* neighbours)
{
  int64_t largest = 0;
  for (int r = 0; r < block.rows; ++r) {
    int64_t points = 0;
    for (int c = 0; c < block.columns; ++c)
      points += block.at(r * block.columns + c)->drawnPoints();
    largest = std::max(largest, points);
  }
  const int64_t memory = ZelvikUtil::physicalMemoryBytes();
  if (memory > 0 && largest > memory / 8 / int64_t(sizeof(float)))
    return false;
  float* heights = new (std::nothrow) float[size_t(largest)];
  int64_t* offsets = new (std::nothrow) int64_t[size_t(block.columns) + 1];
  const bool ready = heights != nullptr && offsets != nullptr;
  for (int r = 0; r < block.rows && ready; ++r) {
    offsets[0] = 0;
    for (int c = 0; c < block.columns; ++c)
      offsets[c + 1] = offsets[c] + block.at(r * block.columns + c)->drawnPoints();
    scanBandHeights(block, scanned, r, concurrent, heights, offsets, progress, neighbours);
  }
  delete[] heights;
  delete[] offsets;
  return ready;
}

// Widens a tile's box by its neighbour points, read now or found already (`neighbours`),
// then, on a view that reads coarse steps from other values, by those values.
void finishTile(OivHFTile& tile, const OivGrid2DView& view, const Range* neighbours)
{
  if (neighbours == nullptr) {
    tile.includeNeighbourPoints();
  } else if (tile.m_numValid != 0) {
    Range box;
    tile.getZRange(box.min, box.max);
    box.add(*neighbours);
    tile.m_bbox.getMin()[2] = box.min;
    tile.m_bbox.getMax()[2] = box.max;
  }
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
      OivHFTile* tile =
        new OivHFTile(view, ti, tj, lastI ? runI.lastSize : runI.tileSize,
                      lastJ ? runJ.lastSize : runJ.tileSize, runI.tileSize, runJ.tileSize);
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
  const TileBlock block{tiles, numTilesI, ti0, tj0, ti1 - ti0, tj1 - tj0};
  const int count = block.count();
  int64_t points = 0;
  for (int k = 0; k < count; ++k)
    points += int64_t(block.at(k)->m_sizeI) * block.at(k)->m_sizeJ;
  ScanProgress progress(scan, points);
  const int64_t grain =
    std::max<int64_t>(POINTS_PER_TILE_CHUNK / std::max<int64_t>(pointsPerTile, 1), 1);
  const int numChunks = ZelvikUtil::chunkCount(count, grain, view.getConcurrentReads());
  bool* scanned = count > 0 ? new (std::nothrow) bool[size_t(count)] : nullptr;
  Range* neighbours = scanned != nullptr ? new (std::nothrow) Range[size_t(count)] : nullptr;
  if (scanned == nullptr) {
    HeightScratch heights(scan.stepErrors);
    for (int k = 0; k < count; ++k) {
      OivHFTile* tile = block.at(k);
      const bool readable = tile->beginScan();
      if (readable)
        tile->scanValues(heights.forTile(*tile));
      tile->endScan(readable);
      progress.add(*tile);
    }
  } else {
    for (int k = 0; k < count; ++k)
      scanned[k] = block.at(k)->beginScan();
    const bool concurrent = view.getConcurrentReads();
    if (neighbours != nullptr &&
        !(scan.stepErrors ? scanErrorsByRows(block, scanned, concurrent, progress, neighbours)
          : view.getRowOrderScans()
            ? scanRangesByRows(block, scanned, concurrent, progress, neighbours)
            : scanRangesByTileRows(block, scanned, concurrent, progress, neighbours))) {
      delete[] neighbours;
      neighbours = nullptr;
    }
    if (neighbours == nullptr)
      ZelvikUtil::forEachChunk(count, numChunks, [&](int, int64_t begin, int64_t end) {
        HeightScratch heights(scan.stepErrors);
        for (int k = int(begin); k < int(end); ++k) {
          if (scanned[k])
            block.at(k)->scanValues(heights.forTile(*block.at(k)));
          progress.add(*block.at(k));
        }
      });
    for (int k = 0; k < count; ++k)
      block.at(k)->endScan(scanned[k]);
    delete[] scanned;
  }
  for (int k = 0; k < count; ++k)
    finishTile(*block.at(k), view, neighbours != nullptr ? neighbours + k : nullptr);
  delete[] neighbours;
  // The scans may have ended on other threads: asked once more on this one, a view that
  // reports its reads or gives back its pages at a pass's start does so for the whole scan.
  if (count > 0 && block.at(0)->m_view != nullptr)
    block.at(0)->m_view->resetGridReference();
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
  m_stepErrors = keeping != nullptr
                   ? scanOrKeepTiles(*m_list, m_runI, m_runJ, *view, *keeping, scan)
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
