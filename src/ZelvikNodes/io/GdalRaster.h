#ifndef ZELVIKNODES_GDALRASTER_H
#define ZELVIKNODES_GDALRASTER_H

// One band of a raster that GDAL opens (a local file, or a path under one of GDAL's virtual
// file systems such as /vsicurl/), read value by value through GDAL's block cache, on any
// number of threads at once. Internal to the library.
//
// A GDAL dataset may be used by one thread at a time, so every thread that reads gets a
// dataset handle of its own, opened on its first read and kept until the raster is closed;
// it keeps the last few blocks it read locked in GDAL's cache, so that reading along a row
// or a column asks GDAL for a block only when the read leaves it. Nothing of the raster is
// copied: the values stay in GDAL's cache, which GDAL bounds (GDAL_CACHEMAX).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace ZelvikIO {

class GdalRaster {
public:
  // Levels a raster may have: the band itself, then its overviews of 1/2, 1/4, ... 1/2^15.
  static const int kMaxLevels = 16;
  // Dataset handles: one per reading thread; threads beyond these share one, in turn.
  static const int kMaxHandles = 64;

  // Opens band `band` (from 1) of `path`. Null with `error` naming the path and the cause
  // when GDAL cannot open it, it has no such band or its values are complex numbers.
  static GdalRaster* open(const char* path, int band, std::string& error);
  ~GdalRaster();
  GdalRaster(const GdalRaster&) = delete;
  GdalRaster& operator=(const GdalRaster&) = delete;

  int width() const { return m_width[0]; }
  int height() const { return m_height[0]; }
  int bandCount() const { return m_bandCount; }
  // The dataset's geotransform; false, and the identity, when it has none.
  bool geoTransform(double transform[6]) const;
  const std::string& projection() const { return m_projection; }
  bool hasNoData() const { return m_hasNoData; }
  double noData() const { return m_noData; }
  // 1 and 0 when the band sets none (or a scale of 0).
  double scale() const { return m_scale; }
  double offset() const { return m_offset; }

  // Whether level `level` exists: 0 always, k when the band has an overview of its width
  // and height divided by 2^k (rounded either way).
  bool hasLevel(int level) const { return level >= 0 && level < kMaxLevels && m_width[level] > 0; }
  int levelWidth(int level) const { return m_width[level]; }
  // Width of the blocks GDAL reads level `level` in.
  int blockWidth(int level) const { return m_blockWidth[level]; }
  int levelHeight(int level) const { return m_height[level]; }

  // Writes the raw value of column `column`, row `row` (inside the level) of level `level`,
  // which exists; false, with `raw` untouched, when its block cannot be read.
  bool read(int level, int column, int row, double& raw);
  // Writes the raw values of columns [column, column + count) of row `row` (inside the
  // level) of level `level` to `raw`, NaN where a block cannot be read; answers how many
  // were read.
  int readRow(int level, int column, int count, int row, double* raw);

  // Values read and blocks asked of GDAL since the raster was opened, give or take those
  // of reads still under way.
  uint64_t valuesRead() const;
  uint64_t blocksRead() const;

private:
  struct Handle;

  GdalRaster() = default;
  // The calling thread's handle: its own, a new one, or the shared one (then `shared`).
  Handle* threadHandle(bool& shared);
  Handle* openHandle();
  int readThrough(Handle& handle, int level, int column, int count, int row, double* raw);
  // The data of block (bx, by) of level `level`, locked in one of the handle's slots; null
  // when it cannot be read.
  const void* blockData(Handle& handle, int level, int bx, int by);
  // The sum of a count over the handles.
  uint64_t total(std::atomic<uint64_t> Handle::*count) const;

  std::string m_path;
  int m_band = 1;
  int m_bandCount = 0;
  int m_width[kMaxLevels] = {};
  int m_height[kMaxLevels] = {};
  int m_blockWidth[kMaxLevels] = {};
  int m_blockHeight[kMaxLevels] = {};
  // Index of each level's overview among the band's overviews; -1 for the band itself.
  int m_overview[kMaxLevels] = {};
  int m_dataType = 0;
  int m_valueSize = 0;
  double m_transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  bool m_georeferenced = false;
  std::string m_projection;
  bool m_hasNoData = false;
  double m_noData = 0.0;
  double m_scale = 1.0;
  double m_offset = 0.0;
  // Identifies this raster in the threads' look-ups, never reused (an address can be).
  uint64_t m_serial = 0;
  std::atomic<Handle*> m_handles[kMaxHandles] = {};
  mutable std::mutex m_handlesMutex;
  Handle* m_shared = nullptr;
  std::mutex m_sharedMutex;
};

} // namespace ZelvikIO

#endif
