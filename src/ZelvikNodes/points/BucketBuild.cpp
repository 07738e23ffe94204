#include "points/BucketBuild.h"

#include <ZelvikNodes/OivPSBucket.h>
#include <ZelvikNodes/OivPointSetView.h>

#include "points/BucketIndex.h"
#include "points/PointDrawPipeline.h"

#include <Inventor/lists/SbPList.h>

#include <algorithm>
#include <new>

namespace ZelvikPoints {

namespace {

const int MAX_CELLS_PER_AXIS = 26;

// Points a drawing batch holds at most (three batches of 3.5 MB of arrays each): OpenGL
// draws one while the next is gathered and the positions of the one after are drawn, and a
// batch of this size is drawn as fast a point as a larger one, also when each batch is
// rasterised on its own (PointDrawPipeline).
const int MAX_BATCH_POINTS = 131072;

// Cell count of an axis from extent × c + 1; NaN (every point on one spot) gives 1.
int cellsOnAxis(float scaled)
{
  if (!(scaled >= 1.0f))
    return 1;
  if (scaled >= float(MAX_CELLS_PER_AXIS))
    return MAX_CELLS_PER_AXIS;
  return int(scaled);
}

} // namespace

void releaseBuckets(const BuiltBuckets& built)
{
  if (built.list != nullptr) {
    const int n = built.list->getLength();
    for (int b = 0; b < n; ++b)
      delete static_cast<OivPSBucket*>((*built.list)[b]);
    delete built.list;
  }
  delete[] built.distances;
  delete[] built.sortedOrder;
  delete[] built.visible;
  delete[] built.reorder;
  delete[] built.chosenPositions;
  delete[] built.keptKeys;
}

BucketBuild::BucketBuild(OivPointSetView& view, const ClassFilter& filter)
  : m_view(view)
  , m_filter(filter)
{
  layCells();
}

BucketBuild::~BucketBuild()
{
  if (m_cells == nullptr)
    return;
  const int numCells = m_grid.numCells();
  for (int cell = 0; cell < numCells; ++cell)
    delete m_cells[cell];
}

bool BucketBuild::run(PointDrawPipeline& drawing)
{
  return fileCells() && listFilled() && allocateFrameArrays() && reserveDrawing(drawing);
}

bool BucketBuild::runFromIndex(const ZelvikIO::IndexFile& index, PointDrawPipeline& drawing)
{
  return borrowCells(index) && listFilled() && allocateFrameArrays() && reserveDrawing(drawing);
}

BuiltBuckets BucketBuild::take()
{
  m_cells.reset();
  return BuiltBuckets{m_list.release(),    m_distances.release(),
                      m_sortedOrder.release(), m_visible.release(),
                      m_reorder.release(), m_chosenPositions.release(),
                      m_keptKeys.release()};
}

void BucketBuild::layCells()
{
  float lo[3], hi[3];
  m_view.getBounds(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  float extent[3];
  float longest = 0.0f;
  for (int a = 0; a < 3; ++a) {
    extent[a] = hi[a] - lo[a];
    if (extent[a] > longest)
      longest = extent[a];
  }
  const float c = 1.0f / (longest * 0.04f);
  for (int a = 0; a < 3; ++a) {
    m_grid.origin[a] = lo[a];
    m_grid.count[a] = cellsOnAxis(extent[a] * c + 1.0f);
    m_cellSize[a] = extent[a] / float(m_grid.count[a]);
    m_grid.reciprocal[a] = m_cellSize[a] > 0.0f ? 1.0f / m_cellSize[a] : 0.0f;
  }
}

// A bucket for each cell that holds points, made in cell order with room for exactly its
// points: the same list as making all and dropping the empty ones afterwards.
bool BucketBuild::fileCells()
{
  m_cells.reset(new (std::nothrow) OivPSBucket*[m_grid.numCells()]());
  return m_cells != nullptr && fileIntoCells(m_view, m_grid, *this, m_filter);
}

OivPSBucket* BucketBuild::makeBucket(int cell)
{
  const int i = cell % m_grid.count[0];
  const int j = cell / m_grid.count[0] % m_grid.count[1];
  const int k = cell / m_grid.count[0] / m_grid.count[1];
  const float* lo = m_grid.origin;
  const float* size = m_cellSize;
  // The first cell starts at the bound itself, also when a cell is infinitely long.
  const float bx = i == 0 ? lo[0] : lo[0] + float(i) * size[0];
  const float by = j == 0 ? lo[1] : lo[1] + float(j) * size[1];
  const float bz = k == 0 ? lo[2] : lo[2] + float(k) * size[2];
  m_cells[cell] = new (std::nothrow)
    OivPSBucket(&m_view, bx, by, bz, bx + size[0], by + size[1], bz + size[2]);
  return m_cells[cell];
}

int32_t* BucketBuild::makeList(int cell, int count)
{
  OivPSBucket* bucket = makeBucket(cell);
  return bucket != nullptr ? bucket->allocatePoints(count) : nullptr;
}

bool BucketBuild::borrowCells(const ZelvikIO::IndexFile& index)
{
  const KeptBucket* kept = nullptr;
  int numKept = 0;
  const int32_t* lists = nullptr;
  const int32_t* orders = nullptr;
  bool inDrawOrder = false;
  if (!keptBuckets(index, m_grid.numCells(), m_view.getNum(), kept, numKept, lists, orders,
                   inDrawOrder))
    return false;
  m_cells.reset(new (std::nothrow) OivPSBucket*[m_grid.numCells()]());
  if (m_cells == nullptr)
    return false;
  for (int b = 0; b < numKept; ++b) {
    OivPSBucket* bucket = makeBucket(kept[b].cell);
    if (bucket == nullptr)
      return false;
    if (inDrawOrder)
      bucket->borrowDrawnPoints(lists + kept[b].first, kept[b].count);
    else
      bucket->borrowPoints(lists + kept[b].first, kept[b].count,
                           orders != nullptr ? orders + kept[b].first : nullptr);
  }
  return true;
}

bool BucketBuild::listFilled()
{
  const int numCells = m_grid.numCells();
  int numFilled = 0;
  for (int cell = 0; cell < numCells; ++cell)
    if (m_cells[cell] != nullptr)
      ++numFilled;
  m_list.reset(new (std::nothrow) SbPList(std::max(numFilled, 1)));
  if (m_list == nullptr)
    return false;
  for (int cell = 0; cell < numCells; ++cell)
    if (m_cells[cell] != nullptr)
      m_list->append(m_cells[cell]);
  return true;
}

bool BucketBuild::allocateFrameArrays()
{
  const int numBuckets = m_list->getLength();
  const size_t entries = size_t(std::max(numBuckets, 1));
  m_distances.reset(new (std::nothrow) float[entries]);
  m_sortedOrder.reset(new (std::nothrow) int[entries]);
  m_visible.reset(new (std::nothrow) int[entries]);
  m_reorder.reset(new (std::nothrow) int[entries]);
  int largest = 1;
  bool inDrawOrder = false;
  for (int b = 0; b < numBuckets; ++b) {
    const OivPSBucket* bucket = static_cast<const OivPSBucket*>((*m_list)[b]);
    largest = std::max(largest, bucket->m_numPoints);
    inDrawOrder = inDrawOrder || bucket->isListInDrawOrder();
  }
  m_chosenPositions.reset(new (std::nothrow) uint64_t[size_t(largest + 63) / 64]());
  if (inDrawOrder)
    m_keptKeys.reset(new (std::nothrow) uint64_t[size_t(largest)]);
  return m_distances != nullptr && m_sortedOrder != nullptr && m_visible != nullptr &&
         m_reorder != nullptr && m_chosenPositions != nullptr &&
         (m_keptKeys != nullptr || !inDrawOrder);
}

bool BucketBuild::reserveDrawing(PointDrawPipeline& drawing) const
{
  const int numPoints = std::max(m_view.getNum(), 1);
  return drawing.reserve(std::min(numPoints, MAX_BATCH_POINTS), std::max(m_list->getLength(), 1));
}

} // namespace ZelvikPoints
