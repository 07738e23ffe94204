#include <ZelvikNodes/OivLasPointSetView.h>

#include "io/LasHeader.h"
#include "io/LittleEndian.h"
#include "io/MappedFile.h"
#include "views/LasViewHeader.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

using ZelvikIO::le16;
using ZelvikIO::leInt32;
using ZelvikIO::number;

// Where red starts in each format, -1 without colours.
const int COLOR_OFFSET[11] = {-1, -1, 20, 28, -1, 28, -1, 30, 30, -1, 30};

bool hasLazExtension(const char* path)
{
  const std::size_t length = std::strlen(path);
  if (length < 4)
    return false;
  const char* ext = path + length - 4;
  return ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'l' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'a' &&
         std::tolower(static_cast<unsigned char>(ext[3])) == 'z';
}

std::string compressedError(const char* path)
{
  return std::string(path) +
         ": compressed LAS (LAZ) is not read; decompress it first, for example with "
         "`laszip -i in.laz -o out.las` or `pdal translate in.laz out.las`";
}

// Each thread's scratch ring for getPoint, and its reads not yet added to a view's count:
// one shared counter updated on every read would make the threads of a parallel pass wait
// on each other.
thread_local float t_scratch[OivLasPointSetView::SCRATCH_POINTS][3];
thread_local int t_nextScratch = 0;
thread_local uint32_t t_uncountedRecords = 0;
const uint32_t RECORDS_PER_ADD = 4096;

// Checks the header of a file of `size` bytes starting at `data` and fills `header`.
bool parseHeader(const char* path, const unsigned char* data, std::size_t size,
                 OivLasPointSetView::Header& header, std::string& error)
{
  if (!ZelvikIO::hasLasSignature(data, size) && hasLazExtension(path)) {
    error = compressedError(path);
    return false;
  }
  ZelvikIO::LasHeader h;
  std::string cause;
  if (!ZelvikIO::readLasHeader(data, size, h, cause)) {
    error = std::string(path) + ": " + cause;
    return false;
  }
  if (h.compressedFormat || hasLazExtension(path) || ZelvikIO::hasLaszipRecord(data, size, h)) {
    error = compressedError(path);
    return false;
  }
  if (!ZelvikIO::checkLasPointLayout(h, cause) || !ZelvikIO::checkLasRecordsFit(h, size, cause)) {
    error = std::string(path) + ": " + cause;
    return false;
  }
  if (h.numPoints > uint64_t(INT_MAX)) {
    error = std::string(path) + ": " + number(h.numPoints) + " points are more than one view holds (" +
            number(uint64_t(INT_MAX)) + ")";
    return false;
  }
  header = lasViewHeader(h);
  return true;
}

} // namespace

bool OivLasPointSetView::readHeader(const char* path, Header& header, std::string& error)
{
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!ZelvikIO::mapFile(path, data, size, error))
    return false;
  const bool ok = parseHeader(path, data, size, header, error);
  ZelvikIO::unmapFile(data, size);
  return ok;
}

OivLasPointSetView* OivLasPointSetView::open(const char* path, double originX, double originY,
                                             double originZ, std::string& error,
                                             ProgressCallback progress, void* progressData)
{
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  int descriptor = -1;
  if (!ZelvikIO::mapFile(path, data, size, error, &descriptor))
    return nullptr;
  Header header;
  if (!parseHeader(path, data, size, header, error)) {
    ZelvikIO::unmapFile(data, size);
    ZelvikIO::closeFile(descriptor);
    return nullptr;
  }
  const double origin[3] = {originX, originY, originZ};
  OivLasPointSetView* view =
    new (std::nothrow) OivLasPointSetView(header, data, size, origin, descriptor, path);
  if (view == nullptr) {
    ZelvikIO::unmapFile(data, size);
    ZelvikIO::closeFile(descriptor);
    error = std::string(path) + ": out of memory";
    return nullptr;
  }

  // The bounds scan reads the whole file once, as integers: the float bounds follow from
  // the extreme records whatever the origin, since the conversion keeps their order.
  const int num = view->m_num;
  int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  const int chunk = 1 << 20;
  for (int start = 0; start < num; start += chunk) {
    const int end = num - start > chunk ? start + chunk : num;
    for (int p = start; p < end; ++p) {
      const unsigned char* record = view->readRecord(p);
      for (int a = 0; a < 3; ++a) {
        const int32_t v = leInt32(record + 4 * a);
        lo[a] = v < lo[a] ? v : lo[a];
        hi[a] = v > hi[a] ? v : hi[a];
      }
    }
    if (progress != nullptr)
      progress(double(end) / double(num), progressData);
  }
  if (num > 0) {
    for (int a = 0; a < 3; ++a) {
      // A negative scale turns the smallest record into the largest coordinate.
      const bool flip = header.scale[a] < 0.0;
      view->m_recordBounds[a] = flip ? hi[a] : lo[a];
      view->m_recordBounds[a + 3] = flip ? lo[a] : hi[a];
    }
    view->setOrigin(originX, originY, originZ);
  }
  return view;
}

void OivLasPointSetView::getFileBounds(double min[3], double max[3]) const
{
  for (int a = 0; a < 3; ++a) {
    min[a] = m_num > 0 ? double(m_recordBounds[a]) * m_header.scale[a] + m_header.offset[a] : 0.0;
    max[a] = m_num > 0 ? double(m_recordBounds[a + 3]) * m_header.scale[a] + m_header.offset[a] : 0.0;
  }
}

void OivLasPointSetView::setOrigin(double x, double y, double z)
{
  m_origin[0] = x;
  m_origin[1] = y;
  m_origin[2] = z;
  if (m_num == 0)
    return;
  float bounds[6];
  for (int k = 0; k < 6; ++k)
    bounds[k] = float(double(m_recordBounds[k]) * m_header.scale[k % 3] + m_header.offset[k % 3] -
                      m_origin[k % 3]);
  // The same step off the undefined-point mark as getPoint takes.
  for (int k : {0, 3})
    if (bounds[k] == -100.0f)
      bounds[k] = std::nextafter(-100.0f, 0.0f);
  for (int k = 0; k < 6; ++k)
    m_bounds[k] = bounds[k];
  m_bbox.setBounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
}

OivLasPointSetView::OivLasPointSetView(const Header& header, const unsigned char* map,
                                       std::size_t mapSize, const double origin[3],
                                       int descriptor, const char* path)
  : OivPointSetView(int(header.numPoints))
  , m_header(header)
  , m_map(map)
  , m_mapSize(mapSize)
  , m_descriptor(descriptor)
  , m_path(path)
  , m_fileShrank(false)
  , m_points(map + header.pointOffset)
  , m_origin{origin[0], origin[1], origin[2]}
  , m_recordBounds{0, 0, 0, 0, 0, 0}
  , m_colorOffset(COLOR_OFFSET[header.pointFormat])
  , m_classOffset(header.pointFormat >= 6 ? 16 : 15)
  , m_classMask(header.pointFormat >= 6 || header.versionMinor == 0 ? 0xFF : 0x1F)
  , m_residentLimit(0)
  , m_recordsRead(0)
  , m_recordsPerRelease(0)
  , m_readProgress(nullptr)
  , m_readProgressData(nullptr)
  , m_recordsAtProgressStart(0)
  , m_lastShareReported(0.0)
{
  setResidentLimit(std::size_t(256) << 20);
  setConcurrentReads(true);
}

void OivLasPointSetView::setResidentLimit(std::size_t bytes)
{
  m_residentLimit = bytes;
  const std::size_t records = bytes / std::size_t(m_header.recordLength);
  m_recordsPerRelease = records > 0 ? records : 1;
}

void OivLasPointSetView::setReadProgress(ProgressCallback progress, void* userData)
{
  m_readProgress = progress;
  m_readProgressData = userData;
  m_recordsAtProgressStart = m_recordsRead.load(std::memory_order_relaxed);
  m_progressThread = std::this_thread::get_id();
  m_lastShareReported = 0.0;
}

const unsigned char* OivLasPointSetView::readRecord(int index) const
{
  if (++t_uncountedRecords == RECORDS_PER_ADD) {
    t_uncountedRecords = 0;
    const uint64_t before = m_recordsRead.fetch_add(RECORDS_PER_ADD, std::memory_order_relaxed);
    const uint64_t after = before + RECORDS_PER_ADD;
    if (after / m_recordsPerRelease != before / m_recordsPerRelease)
      ZelvikIO::releasePages(m_map, m_mapSize, 0, m_mapSize);
    if (m_readProgress != nullptr && std::this_thread::get_id() == m_progressThread) {
      const double share = double(after - m_recordsAtProgressStart) / double(m_num);
      if (share >= m_lastShareReported + 0.001) {
        m_lastShareReported = share;
        m_readProgress(share, m_readProgressData);
      }
    }
  }
  return getRecord(index);
}

OivLasPointSetView::~OivLasPointSetView()
{
  ZelvikIO::unmapFile(m_map, m_mapSize);
  ZelvikIO::closeFile(m_descriptor);
}

bool OivLasPointSetView::isReadable()
{
  // Only the point records are read after the view is opened.
  const uint64_t recordsEnd =
    m_header.pointOffset + m_header.numPoints * uint64_t(m_header.recordLength);
  return ZelvikIO::fileStillHolds(m_descriptor, recordsEnd, m_path, "OivLasPointSetView",
                                  m_fileShrank);
}

const float* OivLasPointSetView::getPoint(int index) const
{
  const unsigned char* record = readRecord(index);
  float* out = t_scratch[t_nextScratch];
  t_nextScratch = (t_nextScratch + 1) % SCRATCH_POINTS;
  for (int a = 0; a < 3; ++a)
    out[a] = float(double(leInt32(record + 4 * a)) * m_header.scale[a] + m_header.offset[a] -
                   m_origin[a]);
  // An x of exactly -100 is the point-set node's mark of an undefined point, which a LAS
  // record cannot mean: such a surveyed point is moved by one float step so it is drawn.
  if (out[0] == -100.0f)
    out[0] = std::nextafter(-100.0f, 0.0f);
  return out;
}

void OivLasPointSetView::getPointInFile(int index, double& x, double& y, double& z) const
{
  const unsigned char* record = readRecord(index);
  x = double(leInt32(record)) * m_header.scale[0] + m_header.offset[0];
  y = double(leInt32(record + 4)) * m_header.scale[1] + m_header.offset[1];
  z = double(leInt32(record + 8)) * m_header.scale[2] + m_header.offset[2];
}

bool OivLasPointSetView::getColor(int index, uint16_t& r, uint16_t& g, uint16_t& b) const
{
  if (m_colorOffset < 0)
    return false;
  const unsigned char* rgb = readRecord(index) + m_colorOffset;
  r = le16(rgb);
  g = le16(rgb + 2);
  b = le16(rgb + 4);
  return true;
}

uint16_t OivLasPointSetView::getIntensity(int index) const
{
  return le16(readRecord(index) + 12);
}

uint8_t OivLasPointSetView::getClassification(int index) const
{
  return uint8_t(readRecord(index)[m_classOffset] & m_classMask);
}
