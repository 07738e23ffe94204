/*
 * Serves the points of an uncompressed LAS file straight from its records, converting each to
 * floats relative to an origin when it is asked for. Opening maps the file, checks the header and
 * then either scans the records for their integer bounds or takes bounds the caller kept;
 * setOrigin turns those into float bounds. The getters go through readRecord, which counts reads
 * for progress and page release, then picks the mapping or a per-thread buffer. Scratch points,
 * buffers and pending counts are per thread, so several threads can read one view. The view owns
 * the mapping and descriptor until destroyed.
 */
#include <ZelvikNodes/OivLasPointSetView.h>

#include "io/FileCalls.h"
#include "io/LasHeader.h"
#include "io/LittleEndian.h"
#include "io/MappedFile.h"
#include "views/LasViewHeader.h"

#include "util/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

using ZelvikIO::le16;
using ZelvikIO::leInt32;
using ZelvikIO::number;

// Where red starts in each format, -1 without colours.
const int COLOR_OFFSET[11] = {-1, -1, 20, 28, -1, 28, -1, 30, 30, -1, 30};

// Compares the last four characters without regard to case: a.LAZ counts, a.laz.bak does not. The
// casts matter because tolower is undefined for a negative char, which a path with non-ASCII bytes
// can hold.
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
// The ring lets a caller hold several points at once: a pointer from getPoint keeps its values
// until the same thread's SCRATCH_POINTS-th later call, on whichever view that is.
thread_local int t_nextScratch = 0;
thread_local uint32_t t_uncountedRecords = 0;
const uint32_t RECORDS_PER_ADD = 4096;

// Each thread's buffer of records read by calls, of the view whose serial it holds, made on
// the thread's first such read.
const std::size_t SMALL_READ = 512;
// Room for a long run and for the longest record a LAS file's 16-bit length allows.
const std::size_t BUFFER_BYTES = (std::size_t(1) << 20) + 65536;
// One byte longer than the longest record (65535), so a getter may read at any offset inside a
// record.
alignas(8) const unsigned char ZERO_RECORD[65536] = {};
// Holds `count` whole records from index `first` on. View 0 matches no view, since serials start
// at 1. A serial, unlike an address, is not taken over by a later view, so records left from a
// destroyed view are not mistaken for a new one's.
struct RecordBuffer {
  uint64_t view = 0;
  int first = 0;
  int count = 0;
  unsigned char* bytes = nullptr;
  ~RecordBuffer() { std::free(bytes); }
};
// Shared by all the views a thread reads, so a thread that alternates between two of them refills
// it at each switch. It is freed when the thread ends.
thread_local RecordBuffer t_records;
// Views made so far, for their serials.
std::atomic<uint64_t> g_views(0);

// Answers UINT64_MAX when the system does not tell, which makes the constructor's
// quarter-of-memory test choose mapped reads.
uint64_t physicalMemory()
{
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : UINT64_MAX;
}

// Checks the header of a file of `size` bytes starting at `data` and fills `header`.
bool parseHeader(const char* path, const unsigned char* data, std::size_t size,
                 OivLasPointSetView::Header& header, std::string& error)
{
  // Without this test a .laz file lacking the LAS signature would be reported with readLasHeader's
  // cause instead of the advice to decompress it.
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
  // Any one of the three signs is enough. They are tested before the point layout, so a compressed
  // file is not reported as one whose records do not fit.
  if (h.compressedFormat || hasLazExtension(path) || ZelvikIO::hasLaszipRecord(data, size, h)) {
    error = compressedError(path);
    return false;
  }
  if (!ZelvikIO::checkLasPointLayout(h, cause) || !ZelvikIO::checkLasRecordsFit(h, size, cause)) {
    error = std::string(path) + ": " + cause;
    return false;
  }
  // The count is narrowed to int in the constructor and the getters take an int index, so
  // 2147483647 points are the most.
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

// Until the view exists, the mapping and descriptor belong to this function, so each failure after
// mapFile releases both. From then on the destructor does. The returned view has zero record
// bounds: the callers must set them and call setOrigin before its bounds mean anything.
OivLasPointSetView* OivLasPointSetView::openUnscanned(const char* path, const double origin[3],
                                                      std::string& error)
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
  OivLasPointSetView* view =
    new (std::nothrow) OivLasPointSetView(header, data, size, origin, descriptor, path);
  if (view == nullptr) {
    ZelvikIO::unmapFile(data, size);
    ZelvikIO::closeFile(descriptor);
    error = std::string(path) + ": out of memory";
  }
  return view;
}

OivLasPointSetView* OivLasPointSetView::open(const char* path, double originX, double originY,
                                             double originZ, std::string& error,
                                             ProgressCallback progress, void* progressData)
{
  const double origin[3] = {originX, originY, originZ};
  OivLasPointSetView* view = openUnscanned(path, origin, error);
  if (view != nullptr)
    view->scanRecordBounds(progress, progressData);
  return view;
}

// Skips the scan of the whole file. The six values must be in getRecordBounds' order, with the
// pair of an axis already swapped if its scale is negative, and must belong to this file, since
// they are not compared with the records.
OivLasPointSetView* OivLasPointSetView::openWithRecordBounds(const char* path,
                                                             const int32_t recordBounds[6],
                                                             double originX, double originY,
                                                             double originZ, std::string& error)
{
  const double origin[3] = {originX, originY, originZ};
  OivLasPointSetView* view = openUnscanned(path, origin, error);
  if (view == nullptr || view->m_num == 0)
    return view;
  for (int k = 0; k < 6; ++k)
    view->m_recordBounds[k] = recordBounds[k];
  view->setOrigin(originX, originY, originZ);
  return view;
}

void OivLasPointSetView::getRecordBounds(int32_t bounds[6]) const
{
  for (int k = 0; k < 6; ++k)
    bounds[k] = m_recordBounds[k];
}

void OivLasPointSetView::scanRecordBounds(ProgressCallback progress, void* progressData)
{
  // The bounds scan reads the whole file once, as integers: the float bounds follow from
  // the extreme records whatever the origin, since the conversion keeps their order.
  const int num = m_num;
  if (num == 0)
    return;
  const int numChunks = ZelvikUtil::chunkCount(num, 1 << 20);
  // One row per chunk, written by the thread that runs the chunk and read after the loop, so the
  // extremes need no lock.
  int32_t lo[ZelvikUtil::kMaxChunks][3], hi[ZelvikUtil::kMaxChunks][3];
  // Records scanned by all threads, reported on the calling thread.
  std::atomic<int64_t> done(0);
  const std::thread::id caller = std::this_thread::get_id();
  ZelvikUtil::forEachChunk(num, numChunks, [&](int chunk, int64_t begin, int64_t end) {
    int32_t l[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t h[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    // Short runs of 65536 records let progress be reported inside a chunk while the shared counter
    // is touched once per run, not once per record.
    for (int64_t run = begin; run < end; run += 1 << 16) {
      const int stop = int(std::min<int64_t>(end, run + (1 << 16)));
      for (int p = int(run); p < stop; ++p) {
        const unsigned char* record = readRecord(p);
        for (int a = 0; a < 3; ++a) {
          const int32_t v = leInt32(record + 4 * a);
          l[a] = v < l[a] ? v : l[a];
          h[a] = v > h[a] ? v : h[a];
        }
      }
      const int64_t scanned = done.fetch_add(stop - run) + (stop - run);
      // A share of exactly 1 is held back here, so the caller gets it once, after the loop, when
      // every chunk is finished.
      if (progress != nullptr && std::this_thread::get_id() == caller && scanned < num)
        progress(double(scanned) / double(num), progressData);
    }
    for (int a = 0; a < 3; ++a) {
      lo[chunk][a] = l[a];
      hi[chunk][a] = h[a];
    }
  });
  if (progress != nullptr)
    progress(1.0, progressData);
  for (int a = 0; a < 3; ++a) {
    int32_t l = INT32_MAX, h = INT32_MIN;
    for (int c = 0; c < numChunks; ++c) {
      l = lo[c][a] < l ? lo[c][a] : l;
      h = hi[c][a] > h ? hi[c][a] : h;
    }
    // A negative scale turns the smallest record into the largest coordinate.
    const bool flip = m_header.scale[a] < 0.0;
    // For example, with scale -0.01 and offset 0, records from 100 to 300 give coordinates from -1
    // down to -3. The lower bound is then stored as 300 and the upper as 100, so later conversions
    // need no further swap.
    m_recordBounds[a] = flip ? h : l;
    m_recordBounds[a + 3] = flip ? l : h;
  }
  setOrigin(m_origin[0], m_origin[1], m_origin[2]);
}

void OivLasPointSetView::getFileBounds(double min[3], double max[3]) const
{
  for (int a = 0; a < 3; ++a) {
    min[a] = m_num > 0 ? double(m_recordBounds[a]) * m_header.scale[a] + m_header.offset[a] : 0.0;
    max[a] = m_num > 0 ? double(m_recordBounds[a + 3]) * m_header.scale[a] + m_header.offset[a] : 0.0;
  }
}

// Cheap for any file size: no record is read, as the bounds come from the stored integer extremes.
// The expression has the same form as getPoint's, so the extreme points and the bounds round
// alike. An empty view takes the origin and leaves its box alone.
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

// The map must start at the file's first byte and the header must have passed parseHeader, since
// its point format indexes COLOR_OFFSET. Records are read through the mapping if together they
// take at most a quarter of physical memory, for example up to 4 GiB of records with 16 GiB;
// beyond that, by calls into a bounded buffer.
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
  , m_mappedReads(header.numPoints * uint64_t(header.recordLength) <= physicalMemory() / 4)
  , m_serial(g_views.fetch_add(1) + 1)
{
  setResidentLimit(std::size_t(256) << 20);
  setConcurrentReads(true);
}

// Sets how many records may be read between two page releases: 256 MiB of 34-byte records makes
// 7895160. At least 1 is kept because readRecord divides by it.
void OivLasPointSetView::setResidentLimit(std::size_t bytes)
{
  m_residentLimit = bytes;
  const std::size_t records = bytes / std::size_t(m_header.recordLength);
  m_recordsPerRelease = records > 0 ? records : 1;
}

// Remembers the current count, so the share starts near 0 even if the view was read before. The
// calling thread becomes the one that gets the callbacks.
void OivLasPointSetView::setReadProgress(ProgressCallback progress, void* userData)
{
  m_readProgress = progress;
  m_readProgressData = userData;
  m_recordsAtProgressStart = m_recordsRead.load(std::memory_order_relaxed);
  m_progressThread = std::this_thread::get_id();
  m_lastShareReported = 0.0;
}

// The shared work is done once in 4096 reads of a thread. The pointer returned may lead into the
// thread's buffer, so its fields must be taken before the same thread reads another record.
const unsigned char* OivLasPointSetView::readRecord(int index) const
{
  if (++t_uncountedRecords == RECORDS_PER_ADD) {
    t_uncountedRecords = 0;
    const uint64_t before = m_recordsRead.fetch_add(RECORDS_PER_ADD, std::memory_order_relaxed);
    const uint64_t after = before + RECORDS_PER_ADD;
    // True when this addition crosses a multiple of m_recordsPerRelease. With 10000 records per
    // release, going from 8192 to 12288 changes the quotient from 0 to 1 and releases. As
    // fetch_add gives each thread its own span, one thread sees each crossing.
    if (m_mappedReads && after / m_recordsPerRelease != before / m_recordsPerRelease)
      ZelvikIO::releasePages(m_map, m_mapSize, 0, m_mapSize);
    if (m_readProgress != nullptr && std::this_thread::get_id() == m_progressThread) {
      const double share = double(after - m_recordsAtProgressStart) / double(m_num);
      // Touched by the progress thread alone, so the last share needs no lock. The share counts
      // the reads of all threads over the number of points, so it passes 1 when points are read
      // repeatedly.
      if (share >= m_lastShareReported + 0.001) {
        m_lastShareReported = share;
        m_readProgress(share, m_readProgressData);
      }
    }
  }
  return m_mappedReads ? getRecord(index) : readByCall(index);
}

const unsigned char* OivLasPointSetView::readByCall(int index) const
{
  RecordBuffer& buffer = t_records;
  const std::size_t length = std::size_t(m_header.recordLength);
  // Served from the buffer without a system call. The serial must match too, as another view's
  // records may sit under the same indices.
  if (buffer.view == m_serial && index >= buffer.first && index < buffer.first + buffer.count)
    return buffer.bytes + std::size_t(index - buffer.first) * length;
  if (buffer.bytes == nullptr)
    buffer.bytes = static_cast<unsigned char*>(std::malloc(BUFFER_BYTES));
  // Without a buffer the mapping still serves.
  if (buffer.bytes == nullptr)
    return getRecord(index);
  // A thread that reads on from its last run reads a long one; a jump, a few records: the
  // points a thinned frame reads lie far apart.
  const bool onward = buffer.view == m_serial && index == buffer.first + buffer.count;
  const std::size_t bytes = onward ? BUFFER_BYTES - 65536 : SMALL_READ;
  // With 34-byte records a jump reads 15 of them and an onward read 30840. A record longer than
  // 512 bytes would give 0, so at least one is read, and the last term stops at the final point.
  const std::size_t wanted =
    std::min(std::max<std::size_t>(bytes / length, 1), std::size_t(m_num - index));
  const uint64_t at = m_header.pointOffset + uint64_t(index) * length;
  const std::size_t got =
    std::size_t(ZelvikIO::readAt(m_descriptor, at, buffer.bytes, wanted * length));
  // If not even one whole record arrived, the buffer is marked as no view's, because its bytes
  // were overwritten and must not be found by a later index. A partial record at the end is not
  // counted.
  buffer.view = got >= length ? m_serial : 0;
  buffer.first = index;
  buffer.count = int(got / length);
  // Records beyond the end of a file cut short read as zeros.
  return got >= length ? buffer.bytes : ZERO_RECORD;
}

OivLasPointSetView::~OivLasPointSetView()
{
  ZelvikIO::unmapFile(m_map, m_mapSize);
  ZelvikIO::closeFile(m_descriptor);
}

// A hint to start loading the record's pages before readByCall wants them. It changes no state of
// the view, and mapped views skip it.
void OivLasPointSetView::willRead(int index) const
{
  if (!m_mappedReads)
    ::posix_fadvise(m_descriptor,
                    off_t(m_header.pointOffset + uint64_t(index) * uint64_t(m_header.recordLength)),
                    off_t(m_header.recordLength), POSIX_FADV_WILLNEED);
}

bool OivLasPointSetView::isReadable()
{
  // Only the point records are read after the view is opened.
  const uint64_t recordsEnd =
    m_header.pointOffset + m_header.numPoints * uint64_t(m_header.recordLength);
  return ZelvikIO::fileStillHolds(m_descriptor, recordsEnd, m_path, "OivLasPointSetView",
                                  m_fileShrank);
}

// The origin is subtracted in double before rounding. Record 123456 with scale 0.01, offset 500000
// and origin 501000 gives 234.56; rounded before the subtraction, it would fall on float steps of
// 0.03125.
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

// Stays in double and ignores the origin and the step off -100, so the result is the file's own
// coordinate.
void OivLasPointSetView::getPointInFile(int index, double& x, double& y, double& z) const
{
  const unsigned char* record = readRecord(index);
  x = double(leInt32(record)) * m_header.scale[0] + m_header.offset[0];
  y = double(leInt32(record + 4)) * m_header.scale[1] + m_header.offset[1];
  z = double(leInt32(record + 8)) * m_header.scale[2] + m_header.offset[2];
}

// Gives the 16-bit values as stored. Without colours the outputs are left untouched and no record
// is read.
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

// Formats below 6 keep flags in the upper three bits from LAS 1.1 on, hence the mask 0x1F: a byte
// of 0xA2 is class 2. Formats 6 and up have a whole byte for the class.
uint8_t OivLasPointSetView::getClassification(int index) const
{
  return uint8_t(readRecord(index)[m_classOffset] & m_classMask);
}
