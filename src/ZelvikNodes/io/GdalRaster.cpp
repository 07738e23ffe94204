/*
 * Turns the values of one band into doubles, through a dataset handle for each reading thread.
 * open() looks at the dataset once, keeps its sizes, overviews and metadata, and closes it; the
 * first read of a thread opens it again by path. A read goes from readRow() to threadHandle() for
 * the handle, then through readThrough(), which cuts the row at block edges, and blockData(),
 * which finds or locks each block. m_handlesMutex guards the table of handles, m_sharedMutex the
 * reads of the shared one.
 */
#include "io/GdalRaster.h"

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace ZelvikIO {

namespace {

// Blocks a handle keeps locked: a band of rows at two rows a read crosses a few blocks.
const int kBlocksKept = 16;
// Rasters a thread remembers its handle of, so that a geometry and a property raster read
// in turn find theirs at once.
const int kRecentRasters = 4;

// Starts at 1, so that the zeroed entries of t_recent match no raster.
std::atomic<uint64_t> nextSerial(1);

// Nothing clears an entry when its raster is deleted. Its pointer then dangles but is not
// followed, because no later raster has that serial.
struct RecentHandle {
  uint64_t serial;
  void* handle;
  bool shared;
};
thread_local RecentHandle t_recent[kRecentRasters] = {};
// The entry to overwrite next, in a ring: a fifth raster takes the place of the first.
thread_local int t_nextRecent = 0;

// GDAL reports to standard error unless told otherwise; the library logs nothing.
struct QuietErrors {
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() { CPLPopErrorHandler(); }
};

// The quiet handler drops the printing only: GDAL still records the message, which is read here.
std::string lastGdalMessage()
{
  const char* message = CPLGetLastErrorMsg();
  return message != nullptr && *message != '\0' ? std::string(": ") + message : std::string();
}

GDALDataset* openDataset(const std::string& path)
{
  return GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                            nullptr, nullptr, nullptr));
}

// A level's size matches the band's divided by `factor` when it is that quotient rounded
// down or up.
bool dividedBy(int full, int part, int factor)
{
  // With a full size of 1001 and a factor of 4, both 250 and 251 match; drivers differ in how they
  // round.
  return part == full / factor || part == (full + factor - 1) / factor;
}

// `at` counts values, not bytes. 64-bit integers beyond 2^53 are rounded to the nearest double.
inline double decode(const void* data, int64_t at, int type)
{
  switch (type) {
  case GDT_Byte:
    return static_cast<const uint8_t*>(data)[at];
  case GDT_UInt16:
    return static_cast<const uint16_t*>(data)[at];
  case GDT_Int16:
    return static_cast<const int16_t*>(data)[at];
  case GDT_UInt32:
    return static_cast<const uint32_t*>(data)[at];
  case GDT_Int32:
    return static_cast<const int32_t*>(data)[at];
  case GDT_UInt64:
    return double(static_cast<const uint64_t*>(data)[at]);
  case GDT_Int64:
    return double(static_cast<const int64_t*>(data)[at]);
  case GDT_Float32:
    return static_cast<const float*>(data)[at];
  default:
    return static_cast<const double*>(data)[at];
  }
}

} // namespace

struct GdalRaster::Handle {
  // A real key is never negative, so -1 marks an empty slot that no look-up can match.
  struct Block {
    int64_t key = -1;
    GDALRasterBlock* block = nullptr;
    const void* data = nullptr;
  };

  std::thread::id owner;
  GDALDataset* dataset = nullptr;
  GDALRasterBand* bands[kMaxLevels] = {};
  Block blocks[kBlocksKept];
  // Written by the owner only, read by anyone.
  std::atomic<uint64_t> valuesRead{0};
  std::atomic<uint64_t> blocksRead{0};

  // A plain load and store is enough because a count has one writer at a time: the owning thread,
  // or the holder of m_sharedMutex for the shared handle. total() may read a slightly older count,
  // which does no harm.
  static void add(std::atomic<uint64_t>& count)
  {
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  ~Handle()
  {
    // Blocks locked in the cache would outlive their dataset.
    for (Block& b : blocks)
      if (b.block != nullptr)
        b.block->DropLock();
    // The bands belong to the dataset and go with it.
    if (dataset != nullptr)
      GDALClose(GDALDataset::ToHandle(dataset));
  }
};

GdalRaster* GdalRaster::open(const char* path, int band, std::string& error)
{
  GDALAllRegister();
  QuietErrors quiet;
  GdalRaster* raster = new (std::nothrow) GdalRaster;
  if (raster == nullptr) {
    error = std::string(path) + ": out of memory";
    return nullptr;
  }
  raster->m_path = path;
  raster->m_band = band;
  raster->m_serial = nextSerial.fetch_add(1);
  // 0 is a valid overview index, so a level without an overview needs another mark.
  for (int& overview : raster->m_overview)
    overview = -1;
  GDALDataset* dataset = openDataset(raster->m_path);
  if (dataset == nullptr) {
    error = "cannot open " + raster->m_path + lastGdalMessage();
    delete raster;
    return nullptr;
  }
  raster->m_bandCount = dataset->GetRasterCount();
  if (band < 1 || band > raster->m_bandCount) {
    error = raster->m_path + " has " + std::to_string(raster->m_bandCount) +
            " bands: there is no band " + std::to_string(band);
    GDALClose(GDALDataset::ToHandle(dataset));
    delete raster;
    return nullptr;
  }
  GDALRasterBand* base = dataset->GetRasterBand(band);
  const GDALDataType type = base->GetRasterDataType();
  // decode() gives one double per value, which cannot hold a complex number.
  if (GDALDataTypeIsComplex(type) || type == GDT_Unknown) {
    error = raster->m_path + ": band " + std::to_string(band) + " holds complex numbers";
    GDALClose(GDALDataset::ToHandle(dataset));
    delete raster;
    return nullptr;
  }
  raster->m_dataType = type;
  raster->m_valueSize = GDALGetDataTypeSizeBytes(type);
  raster->m_georeferenced = dataset->GetGeoTransform(raster->m_transform) == CE_None;
  // GDAL may have written to the array even though it reports no geotransform, so the identity is
  // set again.
  if (!raster->m_georeferenced) {
    const double identity[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::memcpy(raster->m_transform, identity, sizeof identity);
  }
  const char* wkt = dataset->GetProjectionRef();
  raster->m_projection = wkt != nullptr ? wkt : "";
  int has = 0;
  raster->m_noData = base->GetNoDataValue(&has);
  raster->m_hasNoData = has != 0;
  const double scale = base->GetScale(&has);
  raster->m_scale = has && std::isfinite(scale) && scale != 0.0 ? scale : 1.0;
  const double offset = base->GetOffset(&has);
  raster->m_offset = has && std::isfinite(offset) ? offset : 0.0;

  raster->m_width[0] = base->GetXSize();
  raster->m_height[0] = base->GetYSize();
  base->GetBlockSize(&raster->m_blockWidth[0], &raster->m_blockHeight[0]);
  // Gives each overview the first free level whose factor fits both its width and height. For a
  // band of 1000 by 600, an overview of 250 by 150 fails at level 1 (500 by 300) and becomes level
  // 2. When two overviews fit one level, the earlier keeps it. Levels without a match keep a width
  // of 0, which hasLevel() takes as absent.
  for (int o = 0; o < base->GetOverviewCount(); ++o) {
    GDALRasterBand* overview = base->GetOverview(o);
    // One m_dataType decodes the blocks of all levels, so an overview of another type would be
    // misread.
    if (overview == nullptr || overview->GetRasterDataType() != type)
      continue;
    for (int level = 1; level < kMaxLevels; ++level) {
      const int factor = 1 << level;
      if (raster->m_width[level] != 0 ||
          !dividedBy(raster->m_width[0], overview->GetXSize(), factor) ||
          !dividedBy(raster->m_height[0], overview->GetYSize(), factor))
        continue;
      raster->m_width[level] = overview->GetXSize();
      raster->m_height[level] = overview->GetYSize();
      overview->GetBlockSize(&raster->m_blockWidth[level], &raster->m_blockHeight[level]);
      raster->m_overview[level] = o;
      break;
    }
  }
  GDALClose(GDALDataset::ToHandle(dataset));
  return raster;
}

// No thread may be reading any more: the handles of all threads are closed here, whichever thread
// opened them.
GdalRaster::~GdalRaster()
{
  for (std::atomic<Handle*>& slot : m_handles)
    delete slot.load();
  delete m_shared;
}

bool GdalRaster::geoTransform(double transform[6]) const
{
  std::memcpy(transform, m_transform, sizeof m_transform);
  return m_georeferenced;
}

// Null only when memory runs out. A dataset that no longer opens, or whose size differs from what
// open() saw, still gives a handle, but one without bands. The failure is thus remembered, and
// later reads do not try the file again.
GdalRaster::Handle* GdalRaster::openHandle()
{
  Handle* handle = new (std::nothrow) Handle;
  if (handle == nullptr)
    return nullptr;
  handle->owner = std::this_thread::get_id();
  QuietErrors quiet;
  handle->dataset = openDataset(m_path);
  GDALRasterBand* base =
    handle->dataset != nullptr && handle->dataset->GetRasterCount() >= m_band
      ? handle->dataset->GetRasterBand(m_band)
      : nullptr;
  // A handle that cannot reach the raster keeps no band: its reads fail.
  if (base != nullptr && base->GetXSize() == m_width[0] && base->GetYSize() == m_height[0]) {
    handle->bands[0] = base;
    for (int level = 1; level < kMaxLevels; ++level)
      if (m_overview[level] >= 0)
        handle->bands[level] = base->GetOverview(m_overview[level]);
  }
  return handle;
}

// Looks first in the thread's own ring, which takes no lock, then in the table under
// m_handlesMutex, and falls back on the shared handle. Handles are not freed when their thread
// ends; a later thread that is given the same id takes the old one over.
GdalRaster::Handle* GdalRaster::threadHandle(bool& shared)
{
  for (const RecentHandle& recent : t_recent)
    if (recent.serial == m_serial) {
      shared = recent.shared;
      return static_cast<Handle*>(recent.handle);
    }
  const std::thread::id self = std::this_thread::get_id();
  Handle* found = nullptr;
  shared = false;
  {
    std::lock_guard<std::mutex> lock(m_handlesMutex);
    int free = -1;
    for (int k = 0; k < kMaxHandles && found == nullptr; ++k) {
      Handle* handle = m_handles[k].load();
      if (handle != nullptr && handle->owner == self)
        found = handle;
      else if (handle == nullptr && free < 0)
        free = k;
    }
    if (found == nullptr && free >= 0) {
      // The file is opened with the mutex held, so other threads making their first read of this
      // raster wait for it.
      found = openHandle();
      m_handles[free].store(found);
    }
    // Reached when all slots are taken, as by a 65th thread, or when the new handle could not be
    // allocated.
    if (found == nullptr) {
      if (m_shared == nullptr)
        m_shared = openHandle();
      found = m_shared;
      shared = true;
    }
  }
  RecentHandle& slot = t_recent[t_nextRecent];
  t_nextRecent = (t_nextRecent + 1) % kRecentRasters;
  slot.serial = m_serial;
  slot.handle = found;
  slot.shared = shared;
  return found;
}

bool GdalRaster::read(int level, int column, int row, double& raw)
{
  return readRow(level, column, 1, row, &raw) == 1;
}

int GdalRaster::readRow(int level, int column, int count, int row, double* raw)
{
  bool shared = false;
  Handle* handle = threadHandle(shared);
  if (handle == nullptr)
    return 0;
  // No other thread uses this handle, so the read needs no lock.
  if (!shared)
    return readThrough(*handle, level, column, count, row, raw);
  // Held for the whole row: the dataset and the block slots of the shared handle both change
  // during a read.
  std::lock_guard<std::mutex> lock(m_sharedMutex);
  return readThrough(*handle, level, column, count, row, raw);
}

// Each block has just one slot it may be in, so a look-up is a single comparison. The pointer
// holds until another block takes that slot, so it is used before the next call on the handle.
const void* GdalRaster::blockData(Handle& handle, int level, int bx, int by)
{
  // The column of the block fills bits 0 to 28, its row bits 29 to 57 and the level the bits
  // above. Level 1, row 2, column 3 gives 2^58 + 2 * 2^29 + 3.
  const int64_t key = int64_t(level) << 58 | int64_t(by) << 29 | int64_t(bx);
  // The mask works as a remainder because kBlocksKept is a power of two. Block (3, 2) of level 0
  // goes to slot 13, and of level 1 to 24 & 15 = 8. Steps of 1 along a row and 5 down a column
  // both visit all 16 slots before one repeats.
  Handle::Block& slot = handle.blocks[(bx + by * 5 + level * 11) & (kBlocksKept - 1)];
  if (slot.key == key)
    return slot.data;
  GDALRasterBand* band = handle.bands[level];
  if (band == nullptr)
    return nullptr;
  // The old block is unlocked first, so GDAL can evict it to make room for the new one.
  if (slot.block != nullptr)
    slot.block->DropLock();
  // Emptied before the read: if that fails, the slot holds no stale key and the next call asks
  // GDAL again.
  slot = Handle::Block();
  QuietErrors quiet;
  GDALRasterBlock* block = band->GetLockedBlockRef(bx, by);
  Handle::add(handle.blocksRead);
  if (block == nullptr)
    return nullptr;
  slot.key = key;
  slot.block = block;
  slot.data = block->GetDataRef();
  return slot.data;
}

// With blocks 256 wide, columns 250 to 269 are read as 6 values of block 0, then 14 of block 1. An
// unreadable block costs only its own run: the loop goes on with the next.
int GdalRaster::readThrough(Handle& handle, int level, int column, int count, int row,
                            double* raw)
{
  const int blockWidth = m_blockWidth[level], blockHeight = m_blockHeight[level];
  const int by = row / blockHeight;
  // GDAL's blocks have their full width in memory even at the right edge of the raster, so rows
  // are a whole blockWidth apart. In blocks of 256 by 256, row 300 is row 44 of block row 1 and
  // starts at value 11264.
  const int64_t rowStart = int64_t(row - by * blockHeight) * blockWidth;
  int done = 0;
  for (int c = column; c < column + count;) {
    const int bx = c / blockWidth;
    const int end = std::min(column + count, (bx + 1) * blockWidth);
    const void* data = blockData(handle, level, bx, by);
    for (int k = c; k < end; ++k)
      raw[k - column] = data != nullptr ? decode(data, rowStart + (k - bx * blockWidth), m_dataType)
                                        : std::numeric_limits<double>::quiet_NaN();
    done += data != nullptr ? end - c : 0;
    c = end;
  }
  handle.valuesRead.store(handle.valuesRead.load(std::memory_order_relaxed) + uint64_t(count),
                          std::memory_order_relaxed);
  return done;
}

// The lock keeps handles from being added during the sum; the counts themselves may still grow.
uint64_t GdalRaster::total(std::atomic<uint64_t> Handle::*count) const
{
  std::lock_guard<std::mutex> lock(m_handlesMutex);
  uint64_t sum = m_shared != nullptr ? (m_shared->*count).load(std::memory_order_relaxed) : 0;
  for (const std::atomic<Handle*>& slot : m_handles)
    if (const Handle* handle = slot.load())
      sum += (handle->*count).load(std::memory_order_relaxed);
  return sum;
}

uint64_t GdalRaster::valuesRead() const
{
  return total(&Handle::valuesRead);
}

uint64_t GdalRaster::blocksRead() const
{
  return total(&Handle::blocksRead);
}

} // namespace ZelvikIO
