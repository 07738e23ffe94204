#include <ZelvikNodes/OivMappedGrid2DView.h>

#include "io/MappedFile.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <unistd.h>

namespace {

using ZelvikIO::number;

const std::size_t DEFAULT_RESIDENT_LIMIT = std::size_t(256) << 20;

// Reads and changes of page a thread has made and not yet added to a view's counts: one
// shared counter updated on every read would make the threads of a parallel pass wait on
// each other.
const uint32_t READS_PER_ADD = 4096;
const uint32_t PAGES_PER_ADD = 64;
// The resident size is looked at after this many pages read (a multiple of PAGES_PER_ADD).
const uint64_t PAGES_PER_CHECK = 4096;
thread_local uint32_t t_uncountedReads = 0;
thread_local uint32_t t_uncountedPages = 0;
thread_local std::uintptr_t t_lastPage = 0;
// The pages a thread read since the last release it saw, of which view.
thread_local const void* t_rangeView = nullptr;
thread_local std::uintptr_t t_rangeLow = 0;
thread_local std::uintptr_t t_rangeHigh = 0;
thread_local uint32_t t_releaseSeen = 0;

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
  int descriptor = -1;
  if (!ZelvikIO::mapFile(path, data, size, error, &descriptor))
    return nullptr;
  const uint64_t needed = byteOffset + uint64_t(numI) * uint64_t(numJ) * sizeof(float);
  if (byteOffset > uint64_t(size) || uint64_t(size) != needed) {
    ZelvikIO::unmapFile(data, size);
    ZelvikIO::closeFile(descriptor);
    error = file + ": holds " + number(size) + " bytes, but a " + std::to_string(numI) + " x " +
            std::to_string(numJ) + " grid of 32-bit floats" +
            (byteOffset > 0 ? " after " + number(byteOffset) + " bytes" : std::string()) +
            " needs " + number(needed);
    return nullptr;
  }
  OivMappedGrid2DView* view = new (std::nothrow) OivMappedGrid2DView(
    numI, numJ, incI, incJ, originX, originY, data, size, byteOffset, descriptor, path);
  if (view == nullptr) {
    ZelvikIO::unmapFile(data, size);
    ZelvikIO::closeFile(descriptor);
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
  view->m_numAbsentValues = absent > INT_MAX ? INT_MAX : int(absent);
  return view;
}

OivMappedGrid2DView::OivMappedGrid2DView(int numI, int numJ, float incI, float incJ,
                                         float originX, float originY,
                                         const unsigned char* map, std::size_t mapSize,
                                         uint64_t byteOffset, int descriptor, const char* path)
  : OivGrid2DView(numI, numJ, false)
  , m_map(map)
  , m_mapSize(mapSize)
  , m_descriptor(descriptor)
  , m_path(path)
  , m_fileShrank(false)
  , m_values(map + byteOffset)
  , m_incI(incI)
  , m_incJ(incJ)
  , m_originX(originX)
  , m_originY(originY)
  , m_residentLimit(DEFAULT_RESIDENT_LIMIT)
  , m_valuesRead(0)
  , m_pagesRead(0)
  , m_releases(0)
  , m_pageSize(std::size_t(sysconf(_SC_PAGESIZE)))
  , m_residentAtOpen(ZelvikIO::residentFileBytes())
  , m_readProgress(nullptr)
  , m_readProgressData(nullptr)
  , m_valuesReadAtProgressStart(0)
  , m_lastShareReported(0.0)
{
  setConcurrentReads(true);
  setRowOrderScans(true);
}

void OivMappedGrid2DView::countReads(const unsigned char* first, uint32_t count)
{
  t_uncountedReads += count;
  if (t_uncountedReads >= READS_PER_ADD) {
    m_valuesRead.fetch_add(t_uncountedReads, std::memory_order_relaxed);
    t_uncountedReads = 0;
    if (m_readProgress != nullptr)
      reportProgress(false);
  }
  // Reads on other pages than the thread's last may map new pages: a scan along a row
  // changes page every thousand values, a walk down a column on every value.
  const std::uintptr_t firstPage = std::uintptr_t(first) / m_pageSize;
  const std::uintptr_t lastPage = std::uintptr_t(first + count * sizeof(float) - 1) / m_pageSize;
  const uint32_t pages = uint32_t(lastPage - firstPage) + (firstPage == t_lastPage ? 0 : 1);
  t_lastPage = lastPage;
  if (pages == 0)
    return;
  const uint32_t release = m_releases.load(std::memory_order_relaxed);
  if (t_rangeView == this && t_releaseSeen != release)
    releaseReadRange();
  if (t_rangeView != this) {
    t_rangeView = this;
    t_rangeLow = firstPage;
    t_rangeHigh = lastPage + 1;
    t_releaseSeen = release;
  }
  t_rangeLow = std::min(t_rangeLow, firstPage);
  t_rangeHigh = std::max(t_rangeHigh, lastPage + 1);
  if ((t_uncountedPages += pages) < PAGES_PER_ADD)
    return;
  const uint64_t before = m_pagesRead.fetch_add(t_uncountedPages, std::memory_order_relaxed);
  const uint64_t after = before + t_uncountedPages;
  t_uncountedPages = 0;
  if (after / PAGES_PER_CHECK == before / PAGES_PER_CHECK)
    return;
  // Past the limit, every reading thread gives back what it read since the last release, at
  // its next read: a scan that reads the file in runs drops the runs behind it, and no
  // thread drops the pages another is reading.
  const std::size_t resident = ZelvikIO::residentFileBytes();
  if (resident > m_residentAtOpen && resident - m_residentAtOpen > m_residentLimit)
    m_releases.fetch_add(1, std::memory_order_relaxed);
}

void OivMappedGrid2DView::releaseReadRange()
{
  const std::size_t low = t_rangeLow * m_pageSize - std::uintptr_t(m_map);
  ZelvikIO::releasePages(m_map, m_mapSize, low, (t_rangeHigh - t_rangeLow) * m_pageSize);
  t_rangeView = nullptr;
}

void OivMappedGrid2DView::releaseIfOverLimit()
{
  // Several threads may give the pages back at once: the pages are mapped again as read.
  const std::size_t resident = ZelvikIO::residentFileBytes();
  if (resident > m_residentAtOpen && resident - m_residentAtOpen > m_residentLimit)
    ZelvikIO::releasePages(m_map, m_mapSize, 0, m_mapSize);
}

OivMappedGrid2DView::~OivMappedGrid2DView()
{
  ZelvikIO::unmapFile(m_map, m_mapSize);
  ZelvikIO::closeFile(m_descriptor);
}

bool OivMappedGrid2DView::resetGridReference()
{
  if (!ZelvikIO::fileStillHolds(m_descriptor, m_mapSize, m_path, "OivMappedGrid2DView",
                                m_fileShrank))
    return false;
  releaseIfOverLimit();
  if (m_readProgress != nullptr)
    reportProgress(true);
  return true;
}

void OivMappedGrid2DView::reportProgress(bool always)
{
  if (std::this_thread::get_id() != m_progressThread)
    return;
  const double points = double(m_numI) * double(m_numJ);
  const double share = double(getValuesRead() - m_valuesReadAtProgressStart) / points;
  // Between passes, a report for every thousandth of the grid is plenty.
  if (!always && share < m_lastShareReported + 0.001)
    return;
  m_lastShareReported = share;
  m_readProgress(share, m_readProgressData);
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
  m_valuesReadAtProgressStart = getValuesRead();
  m_progressThread = std::this_thread::get_id();
  m_lastShareReported = 0.0;
}

bool OivMappedGrid2DView::isValidAt(int i, int j)
{
  countReads(valueAt(i, j), 1);
  return isValid(getValue(i, j));
}

bool OivMappedGrid2DView::isCellValidAt(int, int)
{
  return true;
}

bool OivMappedGrid2DView::getValue(int i, int j, float& value)
{
  countReads(valueAt(i, j), 1);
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
  x = float(double(m_originX) + double(i) * double(m_incI));
  y = float(double(m_originY) + double(j) * double(m_incJ));
}

bool OivMappedGrid2DView::getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax,
                                    float& yMin, float& yMax)
{
  return latticeLimit2(i0, i1, j0, j1, xMin, xMax, yMin, yMax);
}

void OivMappedGrid2DView::scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                                        int64_t& numAbsent)
{
  scanGridRangeByRows(i0, i1, j0, j1, min, max, numAbsent);
}

void OivMappedGrid2DView::readRow(int i0, int i1, int j, float* values)
{
  const int count = i1 - i0;
  if (count <= 0)
    return;
  const unsigned char* first = valueAt(i0, j);
  std::memcpy(values, first, std::size_t(count) * sizeof(float));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float absent = m_AbsentValue;
  for (int k = 0; k < count; ++k)
    values[k] = values[k] == absent ? nan : values[k];
  countReads(first, uint32_t(count));
}

void OivMappedGrid2DView::setNormalsCaching(bool)
{
  OivGrid2DView::setNormalsCaching(false);
}
