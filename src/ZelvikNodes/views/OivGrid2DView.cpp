/*
 * Base of the grid views: it keeps the size, value range, colours and normals, while subclasses
 * supply values and positions. Whole-grid passes clamp their half-open index range, cut it into
 * chunks of rows and, if the view allows concurrent reads, run them on several threads. Normals
 * are either cached by updateNormals or computed on demand by getNormal; a cache that is too large
 * or cannot be allocated switches caching off. Resizing drops the cache and colour table, and a
 * subclass calls findGridMinMax once its values can be read.
 */
#include <ZelvikNodes/OivGrid2DView.h>

#include "util/ParallelFor.h"
#include "util/PhysicalMemory.h"
#include "util/ValueRange.h"

#include <Inventor/errors/SoDebugError.h>
#include <Inventor/fields/SoMFColor.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <limits>
#include <new>


// One marker shared by all views: changing it changes which values count as absent everywhere, but
// stored ranges and cached normals stay as they were until renewed.
float OivGrid2DView::m_AbsentValue = FLT_MAX;

namespace {

// Bytes of cache per grid point: one float for each of x, y and z.
const int64_t kNormalsBytesPerPoint = 3 * sizeof(float);

// The part of physical memory a normals cache may take at most.
const int64_t kPhysicalMemoryShare = 4;

// Points a chunk of a whole-grid pass holds at least, so that a chunk outweighs its task.
const int64_t kPointsPerChunk = 1 << 15;

// The host's normals cache limit in bytes; negative when it set none.
std::atomic<int64_t> hostNormalsCacheLimit(-1);

// Rows of `width` points that make one chunk.
int64_t rowsPerChunk(int width)
{
  // A width of 1000 gives 32 rows per chunk; a width of 50000 would divide to 0 and is raised to
  // 1.
  return width > 0 ? std::max<int64_t>(kPointsPerChunk / width, 1) : 1;
}

// Values a range scan through readRow reads at once, on the stack.
const int kRowPart = 1024;

// Squared lengths at or below this count as zero, for neighbour offsets and for the sum.
const float kNormalTolerance = 0.01f;

// Offsets of the neighbours in the order left, down, right, up.
const int kNeighbourDi[4] = {-1, 0, 1, 0};
const int kNeighbourDj[4] = {0, -1, 0, 1};

} // namespace

OivGrid2DView::OivGrid2DView(int numI, int numJ, bool normalsCaching)
  : m_numJ(0), m_numI(0), m_minValue(FLT_MAX), m_maxValue(-FLT_MAX), m_normalsX(nullptr),
    m_normalsY(nullptr), m_normalsZ(nullptr), m_colorTableMode(false), m_colorTableOffset(0),
    m_colorTable(nullptr), m_texture1D(true), m_numAbsentValues(0),
    m_normalsCaching(normalsCaching), m_concurrentReads(false), m_coarseReads(false),
    m_normalsLimitWarned(false)
{
  // Qualified because a subclass's override cannot run while the base is being constructed. It
  // relies on the pointers set to null above, since it frees the cache and the table.
  OivGrid2DView::reset(numI, numJ);
  m_defaultColor[0] = m_defaultColor[1] = m_defaultColor[2] = 0.75f;
}

OivGrid2DView::OivGrid2DView(const OivGrid2DView& other)
  : m_numJ(other.m_numJ), m_numI(other.m_numI), m_minValue(other.m_minValue),
    m_maxValue(other.m_maxValue), m_normalsX(nullptr), m_normalsY(nullptr),
    m_normalsZ(nullptr), m_colorTableMode(other.m_colorTableMode),
    m_colorTableOffset(other.m_colorTableOffset), m_colorTable(nullptr),
    m_texture1D(other.m_texture1D), m_numAbsentValues(other.m_numAbsentValues),
    m_normalsCaching(other.m_normalsCaching), m_concurrentReads(other.m_concurrentReads),
    m_rowOrderScans(other.m_rowOrderScans), m_coarseReads(other.m_coarseReads),
    m_normalsLimitWarned(false)
{
  m_defaultColor[0] = other.m_defaultColor[0];
  m_defaultColor[1] = other.m_defaultColor[1];
  m_defaultColor[2] = other.m_defaultColor[2];
  // Each view deletes its own table, so the colours are copied rather than the pointer; the
  // normals start empty and are rebuilt on the next update.
  copyColorTable(other);
}

OivGrid2DView& OivGrid2DView::operator=(const OivGrid2DView& other)
{
  // On self-assignment the steps below would free this view's normals and delete the colour table
  // before copying from it.
  if (this == &other)
    return *this;
  // The source's cache belongs to the source; this view builds its own on the next update.
  releaseNormals();
  m_numJ = other.m_numJ;
  m_numI = other.m_numI;
  m_minValue = other.m_minValue;
  m_maxValue = other.m_maxValue;
  m_colorTableMode = other.m_colorTableMode;
  m_colorTableOffset = other.m_colorTableOffset;
  m_defaultColor[0] = other.m_defaultColor[0];
  m_defaultColor[1] = other.m_defaultColor[1];
  m_defaultColor[2] = other.m_defaultColor[2];
  m_texture1D = other.m_texture1D;
  m_numAbsentValues = other.m_numAbsentValues;
  m_normalsCaching = other.m_normalsCaching;
  m_concurrentReads = other.m_concurrentReads;
  m_rowOrderScans = other.m_rowOrderScans;
  m_coarseReads = other.m_coarseReads;
  copyColorTable(other);
  return *this;
}

OivGrid2DView::~OivGrid2DView()
{
  releaseNormals();
  delete m_colorTable;
}

bool OivGrid2DView::resetGridReference()
{
  return true;
}

void OivGrid2DView::reset(int numI, int numJ)
{
  // Cache indices depend on the grid's size, so old normals would be read at wrong places after a
  // resize. The stored min and max are kept until the next scan.
  releaseNormals();
  resetColorTable();
  m_numAbsentValues = 0;
  // A grid with a negative dimension has no point: refused like an empty one.
  const bool valid = numI >= 0 && numJ >= 0;
  m_numI = valid ? numI : 0;
  m_numJ = valid ? numJ : 0;
}

bool OivGrid2DView::isTriangleTypeCounterClock(int, int)
{
  return true;
}

void OivGrid2DView::setNormalsCaching(bool on)
{
  if (on == m_normalsCaching)
    return;
  // Turning caching on allocates nothing; the arrays appear at the next updateNormals.
  m_normalsCaching = on;
  if (!on)
    releaseNormals();
}

bool OivGrid2DView::getNormalsCaching()
{
  return m_normalsCaching;
}

void OivGrid2DView::generateDefaultNormals()
{
  updateNormals(0, m_numI, 0, m_numJ);
}

// Renews the cached normals of [i0, i1) x [j0, j1), allocating the whole-grid arrays on first use.
// A changed value also affects its four neighbours' normals, so the range should reach one point
// beyond the changed ones.
void OivGrid2DView::updateNormals(int i0, int i1, int j0, int j1)
{
  if (!m_normalsCaching || !resetGridReference())
    return;

  clampToGrid(i0, i1, j0, j1);
  if (m_normalsX == nullptr) {
    // A subclass may have set a negative dimension itself: such a grid has no point.
    const int64_t count =
      (m_numI > 0 && m_numJ > 0) ? int64_t(m_numI) * int64_t(m_numJ) : int64_t(0);
    if (!allocateNormals(count))
      return;
    // Entries outside a first partial range read as the fallback normal, not as garbage; a
    // whole-grid range writes every entry itself.
    if (i0 != 0 || i1 != m_numI || j0 != 0 || j1 != m_numJ) {
      float* const normalsX = m_normalsX;
      float* const normalsY = m_normalsY;
      float* const normalsZ = m_normalsZ;
      ZelvikUtil::forEachChunk(
        count, ZelvikUtil::chunkCount(count, kPointsPerChunk),
        [=](int, int64_t begin, int64_t end) {
          std::fill(normalsX + begin, normalsX + end, 0.f);
          std::fill(normalsY + begin, normalsY + end, 0.f);
          std::fill(normalsZ + begin, normalsZ + end, 1.f);
        });
    }
  }
  if (i0 >= i1 || j0 >= j1)
    return;

  // Each point's normal depends on the view only, so rows may be computed in any order.
  const int64_t rows = j1 - j0;
  const int numChunks =
    ZelvikUtil::chunkCount(rows, rowsPerChunk(i1 - i0), m_concurrentReads);
  // Chunks are whole rows, so each thread writes entries of its own and the arrays need no lock.
  ZelvikUtil::forEachChunk(rows, numChunks, [&](int, int64_t begin, int64_t end) {
    computeNormalRows(i0, i1, j0 + int(begin), j0 + int(end));
  });
}

void OivGrid2DView::getNormal(int i, int j, float& nx, float& ny, float& nz, int step)
{
  // Without a cache yet (caching on, nothing updated) the normal is computed instead.
  if (m_normalsCaching && m_normalsX != nullptr) {
    // Cached normals were computed with step 1, so `step` has no effect on this path.
    const int64_t index = getIndex(i, j);
    nx = m_normalsX[index];
    ny = m_normalsY[index];
    nz = m_normalsZ[index];
    return;
  }
  computeNormal(i, j, nx, ny, nz, step);
}

void OivGrid2DView::getColor(int i, int j, float& r, float& g, float& b)
{
  float v = 0.f;
  if (getValue(i, j, v)) {
    getColorOfValue(v, r, g, b);
    return;
  }
  r = m_defaultColor[0];
  g = m_defaultColor[1];
  b = m_defaultColor[2];
}

void OivGrid2DView::getColorOfValue(float value, float& r, float& g, float& b) const
{
  if (m_colorTable != nullptr) {
    const float x = value - float(m_colorTableOffset);
    const int numColors = m_colorTable->getNum();
    // With offset 100 and 3 colours, value 101.7 gives x = 1.7 and colour 1, while 103 gives x = 3
    // and the default colour. Testing before the cast keeps the index in range, and NaN fails both
    // comparisons.
    if (x >= 0.f && x < float(numColors)) {
      const SbColor& color = m_colorTable->getValues(0)[int(x)];
      r = color[0];
      g = color[1];
      b = color[2];
      return;
    }
  }
  r = m_defaultColor[0];
  g = m_defaultColor[1];
  b = m_defaultColor[2];
}

void OivGrid2DView::getTextureCoordinates(int i, int j, float& s, float& t)
{
  float v = 0.f;
  const bool on = getValue(i, j, v) && m_texture1D;
  // Both coordinates are 1 for a present value in 1D texture mode, otherwise 0.
  s = t = on ? 1.f : 0.f;
}

// Sums the cross products of adjacent neighbour offsets and scales the sum to unit length. If the
// point itself has no vertex, nx, ny and nz keep what the caller put there, which is why
// computeNormalRows presets them.
bool OivGrid2DView::computeNormal(int i, int j, float& nx, float& ny, float& nz, int step)
{
  float cx, cy, cz;
  if (!getVertexAtStep(i, j, step, cx, cy, cz))
    return true;

  const int numI = m_numI;
  const int numJ = m_numJ;
  float d[4][3] = {};
  bool counts[4];
  for (int k = 0; k < 4; ++k) {
    counts[k] = false;
    const int ni = i + kNeighbourDi[k] * step;
    const int nj = j + kNeighbourDj[k] * step;
    if (ni < 0 || ni >= numI || nj < 0 || nj >= numJ)
      continue;
    float x, y, z;
    if (!getVertexAtStep(ni, nj, step, x, y, z))
      continue;
    d[k][0] = x - cx;
    d[k][1] = y - cy;
    d[k][2] = z - cz;
    // Only an offset longer than 0.1 counts, so a neighbour that almost coincides with the point
    // gives no direction.
    counts[k] = d[k][0] * d[k][0] + d[k][1] * d[k][1] + d[k][2] * d[k][2] > kNormalTolerance;
  }

  float sx = 0.f, sy = 0.f, sz = 0.f;
  bool anyPair = false;
  for (int a = 0; a < 4; ++a) {
    // Wraps from up back to left. On a flat grid with unit spacing, left (-1, 0, 0) and down (0,
    // -1, 0) give (0, 0, 1), so the order of the neighbours makes normals point to +z when x and y
    // grow with i and j.
    const int b = (a + 1) & 3;
    // At the left edge the pairs down-right and right-up remain; with only left and right present
    // there is no pair and the fallback is used.
    if (!counts[a] || !counts[b])
      continue;
    anyPair = true;
    // The products are summed unscaled, so a pair spanning a larger area weighs more.
    sx += d[a][1] * d[b][2] - d[a][2] * d[b][1];
    sy += d[a][2] * d[b][0] - d[a][0] * d[b][2];
    sz += d[a][0] * d[b][1] - d[a][1] * d[b][0];
  }

  const float squared = sx * sx + sy * sy + sz * sz;
  if (!anyPair || squared <= kNormalTolerance) {
    nx = 0.f;
    ny = 0.f;
    nz = 1.f;
    return true;
  }
  const float length = std::sqrt(squared);
  nx = sx / length;
  ny = sy / length;
  nz = sz / length;
  return true;
}

bool OivGrid2DView::getCoarseVertex(int i, int j, int, float& x, float& y, float& z)
{
  // A view without coarser data ignores the step and reads the full grid.
  return getVertex(i, j, x, y, z);
}

bool OivGrid2DView::getCoarseValue(int i, int j, int, float& value)
{
  return getValue(i, j, value);
}

bool OivGrid2DView::widenToCoarseValues(int, int, int, int, float&, float&)
{
  // False tells the caller that min and max were not widened.
  return false;
}

bool OivGrid2DView::latticeLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax,
                                  float& yMin, float& yMax)
{
  float xa, ya, xb, yb;
  // Two opposite corners are enough only where x depends on i alone and y on j alone, each running
  // one way; fmin and fmax handle either direction.
  getVertex2(i0, j0, xa, ya);
  getVertex2(i1, j1, xb, yb);
  xMin = std::fmin(xa, xb);
  xMax = std::fmax(xa, xb);
  yMin = std::fmin(ya, yb);
  yMax = std::fmax(ya, yb);
  return true;
}

void OivGrid2DView::setAbsentValue(float value)
{
  m_AbsentValue = value;
}

void OivGrid2DView::setGridMinMax(float min, float max)
{
  m_minValue = min;
  m_maxValue = max;
}

void OivGrid2DView::findGridMinMax()
{
  // The overload below only widens the stored range, so an older, wider one has to be cleared
  // first.
  m_minValue = FLT_MAX;
  m_maxValue = -FLT_MAX;
  findGridMinMax(0, m_numI, 0, m_numJ, m_minValue, m_maxValue, m_numAbsentValues);
}

// Returns the range of a part of the grid and widens the view's own range by it. A part without
// values gives min = FLT_MAX and max = -FLT_MAX; if resetGridReference fails, the outputs are left
// untouched.
void OivGrid2DView::findGridMinMax(int i0, int i1, int j0, int j1, float& min, float& max,
                                   int& numAbsent)
{
  if (!resetGridReference())
    return;

  clampToGrid(i0, i1, j0, j1);

  float runningMin = FLT_MAX;
  float runningMax = -FLT_MAX;
  // Counted in 64 bits: a grid can hold more than 2^31 absent points.
  int64_t absent = 0;
  const int64_t rows = j1 > j0 && i1 > i0 ? j1 - j0 : 0;
  const int numChunks =
    ZelvikUtil::chunkCount(rows, rowsPerChunk(i1 - i0), m_concurrentReads);
  if (numChunks == 1) {
    scanGridRange(i0, i1, j0, j1, runningMin, runningMax, absent);
  } else {
    // Each chunk's range is the first of its smallest and largest values; taken in chunk
    // order with the same comparisons, they give what one pass in row order gives.
    float chunkMin[ZelvikUtil::kMaxChunks];
    float chunkMax[ZelvikUtil::kMaxChunks];
    int64_t chunkAbsent[ZelvikUtil::kMaxChunks];
    // Each chunk writes its own slots, and startRangeScan sets them first in the scans here, so
    // the arrays need no initial values.
    ZelvikUtil::forEachChunk(rows, numChunks, [&](int chunk, int64_t begin, int64_t end) {
      scanGridRange(i0, i1, j0 + int(begin), j0 + int(end), chunkMin[chunk], chunkMax[chunk],
                    chunkAbsent[chunk]);
    });
    for (int chunk = 0; chunk < numChunks; ++chunk) {
      if (chunkMax[chunk] > runningMax)
        runningMax = chunkMax[chunk];
      if (chunkMin[chunk] < runningMin)
        runningMin = chunkMin[chunk];
      absent += chunkAbsent[chunk];
    }
  }

  if (runningMax > m_maxValue)
    m_maxValue = runningMax;
  if (runningMin < m_minValue)
    m_minValue = runningMin;
  min = runningMin;
  max = runningMax;
  numAbsent = absent > INT_MAX ? INT_MAX : int(absent);
}

// A scanGridRange override should begin with this: its outputs may be uninitialised chunk slots,
// and the clamped indices keep reads inside the grid.
void OivGrid2DView::startRangeScan(int& i0, int& i1, int& j0, int& j1, float& min, float& max,
                                   int64_t& numAbsent) const
{
  clampToGrid(i0, i1, j0, j1);
  min = FLT_MAX;
  max = -FLT_MAX;
  numAbsent = 0;
}

void OivGrid2DView::scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                                  int64_t& numAbsent)
{
  startRangeScan(i0, i1, j0, j1, min, max, numAbsent);
  scanRows(i0, i1, j0, j1, min, max, numAbsent);
}

void OivGrid2DView::readRow(int i0, int i1, int j, float* values)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = i0; i < i1; ++i) {
    float v;
    // NaN stands for absent, so a row carries validity without a second array; widenByValues
    // counts it as such.
    values[i - i0] = getValue(i, j, v) ? v : nan;
  }
}

void OivGrid2DView::scanGridRangeByRows(int i0, int i1, int j0, int j1, float& min, float& max,
                                        int64_t& numAbsent)
{
  startRangeScan(i0, i1, j0, j1, min, max, numAbsent);
  float part[kRowPart];
  for (int j = j0; j < j1; ++j)
    for (int i = i0; i < i1; i += kRowPart) {
      // A row of 2500 points is read as 1024, 1024 and 452. Comparing the remainder first means i
      // + kRowPart is formed only when it lies below i1.
      const int end = i1 - i > kRowPart ? i + kRowPart : i1;
      readRow(i, end, j, part);
      ZelvikUtil::widenByValues(part, end - i, m_AbsentValue, min, max, numAbsent);
    }
}

void OivGrid2DView::setNormalsCacheLimit(int64_t bytes)
{
  hostNormalsCacheLimit.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed);
}

int64_t OivGrid2DView::getNormalsCacheLimit()
{
  const int64_t physical = ZelvikUtil::physicalMemoryBytes();
  int64_t limit = physical > 0 ? physical / kPhysicalMemoryShare : INT64_MAX;
  const int64_t host = hostNormalsCacheLimit.load(std::memory_order_relaxed);
  // The host can only lower the limit: with 16 GB of memory it is 4 GB, and a host value of 6 GB
  // changes nothing. A host limit of 0 is valid and refuses any cache with points.
  if (host >= 0 && host < limit)
    limit = host;
  return limit;
}

void OivGrid2DView::setColorTable(int numColors, const SbColor* colors, int offset)
{
  resetColorTable();
  m_colorTableOffset = offset;
  m_colorTable = new (std::nothrow) SoMFColor;
  // Without a table the view stays out of colour-table mode, so the node colours by texture.
  if (m_colorTable == nullptr)
    return;
  // A negative count becomes an empty table, and `colors` is then not read; the mode is still
  // switched on, so every value gets the default colour.
  const int count = numColors > 0 ? numColors : 0;
  m_colorTable->setNum(count);
  if (count > 0)
    m_colorTable->setValues(0, count, colors);
  m_colorTableMode = true;
}

void OivGrid2DView::resetColorTable()
{
  m_colorTableMode = false;
  if (m_colorTable != nullptr) {
    m_colorTable->setNum(0);
    delete m_colorTable;
    m_colorTable = nullptr;
  }
}

void OivGrid2DView::setDefaultColor(float r, float g, float b)
{
  m_defaultColor[0] = r;
  m_defaultColor[1] = g;
  m_defaultColor[2] = b;
}

void OivGrid2DView::setTexture1D(bool on)
{
  m_texture1D = on;
}

void OivGrid2DView::clampToGrid(int& i0, int& i1, int& j0, int& j1) const
{
  // The result may be empty or have i0 > i1; callers rely on loops that then do nothing or test
  // for it.
  i0 = std::max(i0, 0);
  i1 = std::min(i1, m_numI);
  j0 = std::max(j0, 0);
  j1 = std::min(j1, m_numJ);
}

void OivGrid2DView::scanRows(int i0, int i1, int j0, int j1, float& min, float& max,
                             int64_t& absent)
{
  for (int j = j0; j < j1; ++j) {
    for (int i = i0; i < i1; ++i) {
      float v;
      if (!getValue(i, j, v)) {
        ++absent;
        continue;
      }
      // Strict comparisons keep the first of equal values, which the chunk merge in findGridMinMax
      // repeats.
      if (v > max)
        max = v;
      if (v < min)
        min = v;
    }
  }
}

void OivGrid2DView::computeNormalRows(int i0, int i1, int j0, int j1)
{
  float* const normalsX = m_normalsX;
  float* const normalsY = m_normalsY;
  float* const normalsZ = m_normalsZ;
  for (int j = j0; j < j1; ++j) {
    const int64_t row = getIndex(0, j);
    for (int i = i0; i < i1; ++i) {
      // This is the fallback for a point without a vertex, for which computeNormal writes nothing.
      float nx = 0.f, ny = 0.f, nz = 1.f;
      computeNormal(i, j, nx, ny, nz, 1);
      normalsX[row + i] = nx;
      normalsY[row + i] = ny;
      normalsZ[row + i] = nz;
    }
  }
}

bool OivGrid2DView::allocateNormals(int64_t count)
{
  const int64_t limit = getNormalsCacheLimit();
  // Dividing the limit avoids overflow in count * 12. A grid of 20000 x 20000 points needs 4.8 GB
  // and is refused under a limit of 4 GB.
  if (count > limit / kNormalsBytesPerPoint) {
    if (!m_normalsLimitWarned) {
      m_normalsLimitWarned = true;
      SoDebugError::postWarning("OivGrid2DView::updateNormals",
                                "a normals cache for %d x %d points takes %lld MB, more than "
                                "the limit of %lld MB: normals are computed when drawn instead",
                                m_numI, m_numJ,
                                (long long)(count / (1 << 20) * kNormalsBytesPerPoint),
                                (long long)(limit >> 20));
    }
    // Switching caching off makes getNormal compute each normal and keeps later updates from
    // trying the allocation again.
    setNormalsCaching(false);
    return false;
  }
  // An array-new beyond the addressable size throws even in its nothrow form.
  if (count > int64_t(PTRDIFF_MAX / sizeof(float))) {
    setNormalsCaching(false);
    return false;
  }
  m_normalsX = new (std::nothrow) float[size_t(count)];
  m_normalsY = m_normalsX ? new (std::nothrow) float[size_t(count)] : nullptr;
  m_normalsZ = m_normalsY ? new (std::nothrow) float[size_t(count)] : nullptr;
  // Each array is requested only if the one before succeeded, so a null here stands for failure of
  // any of the three; releaseNormals frees those obtained.
  if (m_normalsZ == nullptr) {
    releaseNormals();
    setNormalsCaching(false);
    return false;
  }
  return true;
}

void OivGrid2DView::releaseNormals()
{
  delete[] m_normalsX;
  delete[] m_normalsY;
  delete[] m_normalsZ;
  // Null pointers mark a missing cache: getNormal then computes, and updateNormals allocates
  // again.
  m_normalsX = m_normalsY = m_normalsZ = nullptr;
}

void OivGrid2DView::copyColorTable(const OivGrid2DView& other)
{
  delete m_colorTable;
  m_colorTable = nullptr;
  if (other.m_colorTable == nullptr)
    return;
  m_colorTable = new (std::nothrow) SoMFColor;
  if (m_colorTable == nullptr) {
    // The mode was copied from the source and must not stay on without a table.
    m_colorTableMode = false;
    return;
  }
  const int count = other.m_colorTable->getNum();
  m_colorTable->setNum(count);
  if (count > 0)
    m_colorTable->setValues(0, count, other.m_colorTable->getValues(0));
}
