#include <ZelvikNodes/OivLasPointSetView.h>

#include "io/MappedFile.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

using ZelvikIO::number;

// Offsets in the public header block.
const int SIGNATURE = 0;
const int VERSION_MAJOR = 24;
const int VERSION_MINOR = 25;
const int HEADER_SIZE = 94;
const int POINT_OFFSET = 96;
const int NUM_VLRS = 100;
const int POINT_FORMAT = 104;
const int RECORD_LENGTH = 105;
const int LEGACY_COUNT = 107;
const int SCALE = 131;
const int OFFSET = 155;
const int BOUNDS = 179;
const int COUNT_64 = 247;

// Header sizes of LAS 1.0 to 1.2, 1.3 and 1.4.
const int HEADER_SIZE_1_0 = 227;
const int HEADER_SIZE_1_3 = 235;
const int HEADER_SIZE_1_4 = 375;

const int VLR_HEADER_SIZE = 54;

// Smallest record of each point format, 0 to 10.
const int MIN_RECORD_LENGTH[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
// Where red starts in each format, -1 without colours.
const int COLOR_OFFSET[11] = {-1, -1, 20, 28, -1, 28, -1, 30, 30, -1, 30};

// The file is little-endian whatever the host is.
uint16_t le16(const unsigned char* p)
{
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
         (uint32_t(p[3]) << 24);
}

uint64_t le64(const unsigned char* p)
{
  return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

double leDouble(const unsigned char* p)
{
  const uint64_t bits = le64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int32_t leInt32(const unsigned char* p)
{
  return int32_t(le32(p));
}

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

// Whether a variable-length record says the points are compressed (the LASzip record).
bool hasCompressionRecord(const unsigned char* data, std::size_t size, std::size_t headerSize,
                          uint32_t numVlrs, uint64_t pointOffset)
{
  std::size_t at = headerSize;
  for (uint32_t v = 0; v < numVlrs; ++v) {
    if (at + VLR_HEADER_SIZE > size || at + VLR_HEADER_SIZE > pointOffset)
      return false;
    char userId[17];
    std::memcpy(userId, data + at + 2, 16);
    userId[16] = '\0';
    const uint16_t recordId = le16(data + at + 18);
    if (std::strcmp(userId, "laszip encoded") == 0 && recordId == 22204)
      return true;
    at += VLR_HEADER_SIZE + le16(data + at + 20);
  }
  return false;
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
  const std::string file(path);
  if (size < 4 || std::memcmp(data + SIGNATURE, "LASF", 4) != 0) {
    if (hasLazExtension(path))
      error = compressedError(path);
    else
      error = file + ": not a LAS file (it does not start with \"LASF\")";
    return false;
  }
  if (size < std::size_t(HEADER_SIZE_1_0)) {
    error = file + ": truncated header (" + number(size) + " bytes, a LAS header has at least " +
            number(HEADER_SIZE_1_0) + ")";
    return false;
  }
  OivLasPointSetView::Header h;
  h.versionMajor = data[VERSION_MAJOR];
  h.versionMinor = data[VERSION_MINOR];
  if (h.versionMajor != 1 || h.versionMinor > 4) {
    error = file + ": LAS version " + number(uint64_t(h.versionMajor)) + "." +
            number(uint64_t(h.versionMinor)) + " is not read (versions 1.0 to 1.4 are)";
    return false;
  }
  const int needed = h.versionMinor >= 4   ? HEADER_SIZE_1_4
                     : h.versionMinor == 3 ? HEADER_SIZE_1_3
                                           : HEADER_SIZE_1_0;
  h.headerSize = le16(data + HEADER_SIZE);
  if (h.headerSize < needed) {
    error = file + ": header size " + number(uint64_t(h.headerSize)) + " is too small for LAS 1." +
            number(uint64_t(h.versionMinor)) + " (" + number(uint64_t(needed)) + " bytes)";
    return false;
  }
  if (size < std::size_t(h.headerSize)) {
    error = file + ": truncated header (" + number(size) + " bytes, its header has " +
            number(uint64_t(h.headerSize)) + ")";
    return false;
  }
  const int formatByte = data[POINT_FORMAT];
  h.pointOffset = le32(data + POINT_OFFSET);
  const uint32_t numVlrs = le32(data + NUM_VLRS);
  // LASzip marks its files with the top bits of the format (bit 7, bit 6 in early files).
  if ((formatByte & 0xC0) != 0 || hasLazExtension(path) ||
      hasCompressionRecord(data, size, std::size_t(h.headerSize), numVlrs, h.pointOffset)) {
    error = compressedError(path);
    return false;
  }
  h.pointFormat = formatByte;
  if (h.pointFormat > 10) {
    error = file + ": point format " + number(uint64_t(h.pointFormat)) +
            " is not read (LAS point formats 0 to 10 are)";
    return false;
  }
  h.recordLength = le16(data + RECORD_LENGTH);
  if (h.recordLength < MIN_RECORD_LENGTH[h.pointFormat]) {
    error = file + ": point record length " + number(uint64_t(h.recordLength)) +
            " is too small for point format " + number(uint64_t(h.pointFormat)) + " (" +
            number(uint64_t(MIN_RECORD_LENGTH[h.pointFormat])) + " bytes)";
    return false;
  }
  if (h.pointOffset < uint64_t(h.headerSize)) {
    error = file + ": point data offset " + number(h.pointOffset) + " lies inside the header (" +
            number(uint64_t(h.headerSize)) + " bytes)";
    return false;
  }
  h.numPoints = le32(data + LEGACY_COUNT);
  // LAS 1.4 keeps the count in 64 bits; the legacy field is 0 where it cannot hold it.
  if (h.versionMinor >= 4) {
    const uint64_t count64 = le64(data + COUNT_64);
    if (count64 != 0)
      h.numPoints = count64;
  }
  for (int a = 0; a < 3; ++a) {
    h.scale[a] = leDouble(data + SCALE + 8 * a);
    h.offset[a] = leDouble(data + OFFSET + 8 * a);
    // The header lists max x, min x, max y, min y, max z, min z.
    h.max[a] = leDouble(data + BOUNDS + 16 * a);
    h.min[a] = leDouble(data + BOUNDS + 16 * a + 8);
    if (!std::isfinite(h.scale[a]) || h.scale[a] == 0.0 || !std::isfinite(h.offset[a])) {
      error = file + ": scale or offset of " + "xyz"[a] + " is zero or not a number";
      return false;
    }
  }
  const uint64_t room = h.pointOffset <= size
                          ? (uint64_t(size) - h.pointOffset) / uint64_t(h.recordLength)
                          : 0;
  if (h.numPoints > room) {
    error = file + ": the header counts " + number(h.numPoints) + " points of " +
            number(uint64_t(h.recordLength)) + " bytes from byte " + number(h.pointOffset) +
            ", but the file of " + number(size) + " bytes holds only " + number(room) +
            " (truncated file?)";
    return false;
  }
  if (h.numPoints > uint64_t(INT_MAX)) {
    error = file + ": " + number(h.numPoints) + " points are more than one view holds (" +
            number(uint64_t(INT_MAX)) + ")";
    return false;
  }
  header = h;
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
