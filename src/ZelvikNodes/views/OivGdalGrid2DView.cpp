/*
 * Shows one band of a raster as a grid whose x and y grow with i and j, whichever way the raster's
 * columns and rows run. Opening checks the geotransform and fixes the two flips; afterwards each
 * read maps (i, j) to a column and row, and toValue turns the raw number into a scaled float or an
 * absent value. Coarse reads take the same path through an overview level chosen by step. The view
 * owns the raster and deletes it.
 */
#include <ZelvikNodes/OivGdalGrid2DView.h>

#include "io/GdalRaster.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Values a row read converts at once, on the stack.
const int kRowPart = 512;

// Largest k with 2^k <= step, for a step of at least 1.
int floorLog2(int step)
{
  int k = 0;
  // Step 5 goes on at 5 >> 1 = 2 and 5 >> 2 = 1 and stops at k = 2, as 5 >> 3 is 0; the bound of
  // 30 keeps the shift below the width of an int.
  while (k < 30 && (step >> (k + 1)) > 0)
    ++k;
  return k;
}

} // namespace

// Returns null with `error` set on failure. Until the view exists the raster belongs to this
// function, so each later failure deletes it.
OivGdalGrid2DView* OivGdalGrid2DView::open(const char* path, int band, std::string& error,
                                           bool scanRange)
{
  ZelvikIO::GdalRaster* raster = ZelvikIO::GdalRaster::open(path, band, error);
  if (raster == nullptr)
    return nullptr;
  double t[6];
  raster->geoTransform(t);
  // The view derives x from i alone and y from j alone, which cross terms would break.
  if (t[2] != 0.0 || t[4] != 0.0) {
    error = std::string(path) + " has a rotated or sheared geotransform, which is not read";
    delete raster;
    return nullptr;
  }
  // NaN passes the comparison with zero, so the isfinite tests are what reject it.
  if (!(t[1] != 0.0) || !(t[5] != 0.0) || !std::isfinite(t[0]) || !std::isfinite(t[1]) ||
      !std::isfinite(t[3]) || !std::isfinite(t[5])) {
    error = std::string(path) + " has a geotransform without a pixel size";
    delete raster;
    return nullptr;
  }
  // Without a geotransform GDAL gives rows running down, as for a north-up raster.
  const bool flipColumns = t[1] < 0.0;
  const bool flipRows = t[5] < 0.0 || !raster->geoTransform(t);
  OivGdalGrid2DView* view = new (std::nothrow) OivGdalGrid2DView(raster, band, flipColumns,
                                                                 flipRows);
  if (view == nullptr) {
    delete raster;
    error = std::string(path) + ": out of memory";
    return nullptr;
  }
  if (scanRange)
    view->findGridMinMax();
  return view;
}

OivGdalGrid2DView::OivGdalGrid2DView(ZelvikIO::GdalRaster* raster, int band, bool flipColumns,
                                     bool flipRows)
  : OivGrid2DView(raster->width(), raster->height(), false)
  , m_raster(raster)
  , m_band(band)
  , m_flipColumns(flipColumns)
  , m_flipRows(flipRows)
  , m_hasNoData(raster->hasNoData())
  , m_noDataIsNan(raster->hasNoData() && std::isnan(raster->noData()))
  , m_noData(raster->noData())
  , m_scale(raster->scale())
  , m_offset(raster->offset())
{
  // Pixel centres: column c at x0 + (c + 1/2) dx, row r at y0 + (r + 1/2) dy.
  double t[6];
  const bool georeferenced = raster->geoTransform(t);
  if (!georeferenced) {
    // Rows then run down from y = height: with 4 rows the last centre is 4 - 3.5 = 0.5, which
    // becomes the y of j = 0.
    t[3] = double(raster->height());
    t[5] = -1.0;
  }
  const int numI = raster->width(), numJ = raster->height();
  // A flipped axis starts at its last pixel, so the origin is the smallest centre and both
  // increments can be positive.
  m_originX = t[0] + (flipColumns ? double(numI) - 0.5 : 0.5) * t[1];
  m_originY = t[3] + (flipRows ? double(numJ) - 0.5 : 0.5) * t[5];
  m_incI = std::fabs(t[1]);
  m_incJ = std::fabs(t[5]);
  int level = 0;
  // Each entry holds the nearest level present at or below k, 0 being full resolution: with levels
  // 1 and 3 only, the table runs 0, 1, 1, 3, 3 and so on.
  for (int k = 0; k < 16; ++k) {
    if (raster->hasLevel(k))
      level = k;
    m_levelOfFactor[k] = level;
  }
  setConcurrentReads(true);
  // A band stored in whole rows (strips, raw lines) is read fastest along them.
  setRowOrderScans(raster->blockWidth(0) >= numI);
}

OivGdalGrid2DView::~OivGdalGrid2DView()
{
  delete m_raster;
}

bool OivGdalGrid2DView::resetGridReference()
{
  return true;
}

void OivGdalGrid2DView::reset(int, int)
{
  // The raster fixes the size, so the arguments are ignored; the base call still drops the
  // normals, colour table and absent count.
  OivGrid2DView::reset(m_numI, m_numJ);
}

bool OivGdalGrid2DView::readValue(int level, int column, int row, float& value)
{
  double raw = 0.0;
  const bool read = m_raster->read(level, column, row, raw);
  // A failed read is passed on as NaN, so it ends up absent like a no-data pixel.
  return toValue(read ? raw : std::nan(""), value);
}

bool OivGdalGrid2DView::toValue(double raw, float& value) const
{
  // No-data is compared with the raw number, before scale and offset change it.
  if (std::isnan(raw) || (m_hasNoData && !m_noDataIsNan && raw == m_noData)) {
    value = m_AbsentValue;
    return false;
  }
  const double scaled = raw * m_scale + m_offset;
  // Written as a negation so that NaN fails as well as infinities and values too large for a
  // float.
  if (!(std::fabs(scaled) <= double(FLT_MAX))) {
    value = m_AbsentValue;
    return false;
  }
  value = float(scaled);
  return isValid(value);
}

void OivGdalGrid2DView::readRow(int i0, int i1, int j, float* values)
{
  const int row = m_flipRows ? m_numJ - 1 - j : j;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  double raw[kRowPart];
  for (int i = i0; i < i1; i += kRowPart) {
    const int count = std::min(i1 - i, kRowPart);
    // Raster columns run the other way when the grid's i does: read them, then turn them.
    const int column = m_flipColumns ? m_numI - i - count : i;
    m_raster->readRow(0, column, count, row, raw);
    for (int k = 0; k < count; ++k) {
      float value;
      const double r = raw[m_flipColumns ? count - 1 - k : k];
      values[i - i0 + k] = toValue(r, value) ? value : nan;
    }
  }
}

void OivGdalGrid2DView::scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                                      int64_t& numAbsent)
{
  // Goes through readRow, which fetches up to kRowPart pixels per call instead of one.
  scanGridRangeByRows(i0, i1, j0, j1, min, max, numAbsent);
}

bool OivGdalGrid2DView::getValue(int i, int j, float& value)
{
  return readValue(0, m_flipColumns ? m_numI - 1 - i : i, m_flipRows ? m_numJ - 1 - j : j, value);
}

bool OivGdalGrid2DView::isValidAt(int i, int j)
{
  float value;
  return getValue(i, j, value);
}

bool OivGdalGrid2DView::isCellValidAt(int, int)
{
  return true;
}

bool OivGdalGrid2DView::getVertex(int i, int j, float& x, float& y, float& z)
{
  getVertex2(i, j, x, y);
  return getValue(i, j, z);
}

void OivGdalGrid2DView::getVertex2(int i, int j, float& x, float& y)
{
  x = float(m_originX + double(i) * m_incI);
  y = float(m_originY + double(j) * m_incJ);
}

bool OivGdalGrid2DView::getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax,
                                  float& yMin, float& yMax)
{
  return latticeLimit2(i0, i1, j0, j1, xMin, xMax, yMin, yMax);
}

bool OivGdalGrid2DView::getCoarseValue(int i, int j, int step, float& value)
{
  const int k = floorLog2(step);
  const int level = m_levelOfFactor[k < 16 ? k : 15];
  if (level == 0)
    return getValue(i, j, value);
  // The overview pixel that covers the point's own pixel.
  const int64_t column = m_flipColumns ? m_numI - 1 - i : i;
  const int64_t row = m_flipRows ? m_numJ - 1 - j : j;
  const int width = m_raster->levelWidth(level), height = m_raster->levelHeight(level);
  // Column 999 of 1000 maps to 999 * 250 / 1000 = 249 in a level 250 wide; the product is taken in
  // 64 bits because it can exceed an int.
  const int64_t c = column * width / m_numI, r = row * height / m_numJ;
  return readValue(level, int(c < width ? c : width - 1), int(r < height ? r : height - 1),
                   value);
}

bool OivGdalGrid2DView::getCoarseVertex(int i, int j, int step, float& x, float& y, float& z)
{
  getVertex2(i, j, x, y);
  return getCoarseValue(i, j, step, z);
}

// Widens min and max by the overview pixels covering the range, with i1 and j1 included. False
// means coarse reads are off and nothing was changed.
bool OivGdalGrid2DView::widenToCoarseValues(int i0, int i1, int j0, int j1, float& min,
                                            float& max)
{
  if (!getCoarseReads())
    return false;
  // Flipping swaps the ends: with 10 columns, i from 2 to 4 becomes columns 5 to 7, keeping c0 <=
  // c1.
  const int64_t c0 = m_flipColumns ? m_numI - 1 - i1 : i0;
  const int64_t c1 = m_flipColumns ? m_numI - 1 - i0 : i1;
  const int64_t r0 = m_flipRows ? m_numJ - 1 - j1 : j0;
  const int64_t r1 = m_flipRows ? m_numJ - 1 - j0 : j1;
  for (int level = 1; level < 16; ++level) {
    // An entry equals its own index only where that level exists; the others repeat a lower level.
    if (m_levelOfFactor[level] != level)
      continue;
    const int width = m_raster->levelWidth(level), height = m_raster->levelHeight(level);
    const int64_t x1 = std::min<int64_t>(c1 * width / m_numI, width - 1);
    const int64_t y1 = std::min<int64_t>(r1 * height / m_numJ, height - 1);
    for (int64_t y = r0 * height / m_numJ; y <= y1; ++y)
      for (int64_t x = c0 * width / m_numI; x <= x1; ++x) {
        float value;
        if (!readValue(level, int(x), int(y), value))
          continue;
        min = std::fmin(min, value);
        max = std::fmax(max, value);
      }
  }
  return true;
}

// Moves the grid in the view only: getGeoTransform still reports the raster's own placement.
void OivGdalGrid2DView::setPlacement(double originX, double originY, double incI, double incJ)
{
  m_originX = originX;
  m_originY = originY;
  m_incI = incI;
  m_incJ = incJ;
}

bool OivGdalGrid2DView::getGeoTransform(double transform[6]) const
{
  return m_raster->geoTransform(transform);
}

const std::string& OivGdalGrid2DView::getProjection() const
{
  return m_raster->projection();
}

int OivGdalGrid2DView::getBandCount() const
{
  return m_raster->bandCount();
}

int OivGdalGrid2DView::getLargestOverviewFactor() const
{
  // Gives 1 when the raster has no overviews, since the last entry is then 0.
  return 1 << m_levelOfFactor[15];
}

void OivGdalGrid2DView::setOverviewReads(bool on)
{
  setCoarseReads(on && m_levelOfFactor[15] > 0);
}

uint64_t OivGdalGrid2DView::getValuesRead() const
{
  return m_raster->valuesRead();
}

uint64_t OivGdalGrid2DView::getBlocksRead() const
{
  return m_raster->blocksRead();
}
