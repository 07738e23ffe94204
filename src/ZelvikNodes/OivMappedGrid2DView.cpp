/*
 * Serves a grid of 32-bit floats from a memory-mapped file. open checks its arguments, maps the
 * file, insists on an exact size and hands the mapping to a new view, which unmaps it when
 * destroyed. Positions come from origin and spacing alone, so only values touch the file. Counted
 * reads feed one running total, which resetGridReference compares with saved marks to give pages
 * back and to report progress.
 */
#include <ZelvikNodes/OivMappedGrid2DView.h>

#include "MappedFile.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <new>

namespace {

using ZelvikMapped::number;

const std::size_t DEFAULT_RESIDENT_LIMIT = std::size_t(256) << 20;

} // namespace

OivMappedGrid2DView* OivMappedGrid2DView::open(const char* path, int numI, int numJ, float incI,
                                               float incJ, float originX, float originY,
                                               std::string& error, uint64_t byteOffset,
                                               bool scanRange, ProgressCallback progress,
                                               void* progressData)
{
  const std::string file(path);
  if (numI < 1 || numJ < 1) {
    error = file + ": grid dimensions " + std::to_string(numI) + " x " + std::to_string(numJ) +
            " are not positive";
    return nullptr;
  }
  if (!std::isfinite(incI) || !std::isfinite(incJ) || !std::isfinite(originX) ||
      !std::isfinite(originY)) {
    error = file + ": spacing and origin must be finite numbers";
    return nullptr;
  }
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!ZelvikMapped::mapFile(path, data, size, error))
    return nullptr;
  // The product fits in 64 bits for any positive int dimensions. Adding byteOffset may wrap, but
  // needed then falls below byteOffset and cannot equal a size that is at least byteOffset. A 100
  // x 50 grid after 16 bytes needs exactly 16 + 20000 = 20016 bytes.
  const uint64_t needed = byteOffset + uint64_t(numI) * uint64_t(numJ) * sizeof(float);
  if (byteOffset > uint64_t(size) || uint64_t(size) != needed) {
    ZelvikMapped::unmapFile(data, size);
    error = file + ": holds " + number(size) + " bytes, but a " + std::to_string(numI) + " x " +
            std::to_string(numJ) + " grid of 32-bit floats" +
            (byteOffset > 0 ? " after " + number(byteOffset) + " bytes" : std::string()) +
            " needs " + number(needed);
    return nullptr;
  }
  OivMappedGrid2DView* view = new (std::nothrow)
    OivMappedGrid2DView(numI, numJ, incI, incJ, originX, originY, data, size, byteOffset);
  if (view == nullptr) {
    // No view exists to own the mapping, so it is undone here.
    ZelvikMapped::unmapFile(data, size);
    error = file + ": out of memory";
    return nullptr;
  }
  if (!scanRange)
    return view;

  // The range scan goes band by band, each band a pass of its own, so that the pages read
  // are given back as the scan goes.
  view->m_minValue = FLT_MAX;
  view->m_maxValue = -FLT_MAX;
  int64_t absent = 0;
  // A band holds at most 2^24 points, or a single row if rows are longer. With numI = 10000 it has
  // 1677 rows, so numJ = 4000 ends bands at 1677, 3354 and 4000, and the last progress reported is
  // 1.
  const int rowsPerBand = int(std::max<int64_t>(1, (int64_t(1) << 24) / numI));
  for (int j0 = 0; j0 < numJ; j0 += rowsPerBand) {
    const int j1 = numJ - j0 > rowsPerBand ? j0 + rowsPerBand : numJ;
    float min, max;
    int bandAbsent = 0;
    view->findGridMinMax(0, numI, j0, j1, min, max, bandAbsent);
    absent += bandAbsent;
    if (progress != nullptr)
      progress(double(j1) / double(numJ), progressData);
  }
  // Summed in 64 bits because a grid can have more points than an int counts; the stored total
  // stops at INT_MAX.
  view->m_numAbsentValues = absent > INT_MAX ? INT_MAX : int(absent);
  return view;
}

OivMappedGrid2DView::OivMappedGrid2DView(int numI, int numJ, float incI, float incJ,
                                         float originX, float originY,
                                         const unsigned char* map, std::size_t mapSize,
                                         uint64_t byteOffset)
  : OivGrid2DView(numI, numJ, false)
  , m_map(map)
  , m_mapSize(mapSize)
  , m_values(map + byteOffset)
  , m_incI(incI)
  , m_incJ(incJ)
  , m_originX(originX)
  , m_originY(originY)
  , m_residentLimit(DEFAULT_RESIDENT_LIMIT)
  , m_valuesRead(0)
  , m_valuesReadAtRelease(0)
  , m_readProgress(nullptr)
  , m_readProgressData(nullptr)
  , m_valuesReadAtProgressStart(0)
{
}

OivMappedGrid2DView::~OivMappedGrid2DView()
{
  ZelvikMapped::unmapFile(m_map, m_mapSize);
}

bool OivMappedGrid2DView::resetGridReference()
{
  // The default 256 MiB is reached after 67108864 counted reads since the last release. Reading
  // one point twice counts twice.
  if ((m_valuesRead - m_valuesReadAtRelease) * sizeof(float) >= m_residentLimit) {
    ZelvikMapped::releasePages(m_map, m_mapSize, 0, m_mapSize);
    m_valuesReadAtRelease = m_valuesRead;
  }
  if (m_readProgress != nullptr) {
    const double points = double(m_numI) * double(m_numJ);
    m_readProgress(double(m_valuesRead - m_valuesReadAtProgressStart) / points,
                   m_readProgressData);
  }
  return true;
}

void OivMappedGrid2DView::reset(int, int)
{
  // Drops the colour table as any reset does, but keeps the file's dimensions.
  OivGrid2DView::reset(m_numI, m_numJ);
}

void OivMappedGrid2DView::setReadProgress(ProgressCallback progress, void* userData)
{
  m_readProgress = progress;
  m_readProgressData = userData;
  // Marks the current total rather than zeroing it, since page release measures from the same
  // counter.
  m_valuesReadAtProgressStart = m_valuesRead;
}

bool OivMappedGrid2DView::isValidAt(int i, int j)
{
  ++m_valuesRead;
  return isValid(getValue(i, j));
}

bool OivMappedGrid2DView::isCellValidAt(int, int)
{
  return true;
}

bool OivMappedGrid2DView::getValue(int i, int j, float& value)
{
  ++m_valuesRead;
  value = getValue(i, j);
  return isValid(value);
}

bool OivMappedGrid2DView::getVertex(int i, int j, float& x, float& y, float& z)
{
  getVertex2(i, j, x, y);
  return getValue(i, j, z);
}

void OivMappedGrid2DView::getVertex2(int i, int j, float& x, float& y)
{
  // Worked out from the index in double and rounded once, so no error builds up along a row and
  // indices above 2^24, which a float cannot all hold, stay exact.
  x = float(double(m_originX) + double(i) * double(m_incI));
  y = float(double(m_originY) + double(j) * double(m_incJ));
}

bool OivMappedGrid2DView::getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax,
                                    float& yMin, float& yMax)
{
  // Positions are a lattice: two opposite corners give the extent, whatever the signs.
  float xa, ya, xb, yb;
  // Both end indices are included. With originY = 100, incJ = -10 and j from 0 to 3 the corners
  // are 100 and 70, which fmin and fmax put in order.
  getVertex2(i0, j0, xa, ya);
  getVertex2(i1, j1, xb, yb);
  xMin = std::fmin(xa, xb);
  xMax = std::fmax(xa, xb);
  yMin = std::fmin(ya, yb);
  yMax = std::fmax(ya, yb);
  return true;
}

void OivMappedGrid2DView::setNormalsCaching(bool)
{
  OivGrid2DView::setNormalsCaching(false);
}
