#ifndef ZELVIK_APPS_GRIDDATA_H
#define ZELVIK_APPS_GRIDDATA_H

#include "Crs.h"
#include "Origin.h"

#include <ZelvikNodes/OivMappedGrid2DView.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelvik_apps {

// A grid of numI x numJ float values in the grid's linear order (i fastest eastwards, j
// northwards), absent points already holding OivGrid2DView::m_AbsentValue. Point (0, 0)
// lies at (offsetX, offsetY) of the scene's local frame, the others `spacing` apart.
struct GridData {
  int numI = 0;
  int numJ = 0;
  float spacingI = 1.f;
  float spacingJ = 1.f;
  double offsetX = 0.0;
  double offsetY = 0.0;
  std::vector<float> values;
  // A file read in place instead of `values` (a mapped raw file, a raster read through GDAL
  // block by block): nothing is copied.
  std::unique_ptr<OivGrid2DView> mapped;
  // Counted by the node's tile scan when the grid is mapped.
  int64_t numAbsent = 0;
  // What the reader said about the file beyond its values (bands, units), for the output.
  std::string notes;
  // The index file the grid node keeps its tiles in, and the identity of the data they are
  // of; empty when none is kept.
  std::string indexPath;
  uint64_t indexKey = 0;
  // The CRS of the grid's coordinates as read (after any warp); unknown without one.
  Crs crs;
  // Whether the file placed the grid (a geotransform), and then the west, south, east and
  // north of its pixel centres in its CRS's units.
  bool georeferenced = false;
  double extent[4] = {0.0, 0.0, 0.0, 0.0};

  int64_t size() const { return int64_t(numI) * int64_t(numJ); }
};

// Reads band `band` (1 when 0; a raster of several bands then says so in the notes) of
// any raster GDAL can open, georeferenced: the geotransform gives the position of each
// pixel centre (north-up or south-up; a rotated or sheared geotransform is refused), the
// band's scale and offset are applied in double precision and its no-data value becomes
// the absent value. A raster in a geographic coordinate system (degrees) is placed in
// metres: its spacing is converted at the raster's centre latitude on the CRS's
// ellipsoid; heights stay as they are. The position is taken relative to `origin`, which
// the raster sets when it is the first input. False with a message in `error` on failure.
//
// A raster under one of GDAL's virtual file systems (/vsicurl/, /vsis3/ ...) or larger than
// rawMappingLimit() is read in place, block by block, with its overviews at coarse steps,
// unless it is warped; its range is scanned here when `scanRange` is set (a property grid),
// else by the node's tile scan.
//
// A raster's CRS is its file's, or `placement.stated` when that is known. A raster without
// one whose extent lies within longitude and latitude range and whose cells are far smaller
// than its height range is taken as WGS 84 in degrees, with a note. A raster in a CRS other
// than a known `placement.target` is warped into it (GDAL's warper, bilinear, lazily: only
// the band read is computed), with a note naming both.
struct RasterPlacement {
  Crs stated;
  Crs target;
  // Why the target is the scene's CRS, for the note ("the point file's CRS").
  std::string targetReason;
};
bool loadRasterGrid(const std::string& path, int band, LocalOrigin& origin, GridData& grid,
                    std::string& error, const RasterPlacement& placement = RasterPlacement(),
                    bool scanRange = false);

// Reads numI x numJ native-endian float32 values, row by row: the file's first row is
// j = 0, the southernmost, and each row runs west to east; NaN values are absent. The file
// must hold exactly that many values. Point (0, 0) is at the local frame's origin.
bool loadRawGrid(const std::string& path, int numI, int numJ, float spacing, GridData& grid,
                 std::string& error);

// The same file as loadRawGrid describes, memory-mapped instead of read: the grid is read
// in place, never copied, so it may be larger than memory. With `scanRange` its range is
// found here (a property grid); without, when a node attaches it (its tile scan reads
// every value, and so does the absent count).
bool mapRawGrid(const std::string& path, int numI, int numJ, float spacing, bool scanRange,
                GridData& grid, std::string& error);

// Raw grid files larger than this many bytes are mapped rather than read: a quarter of
// this machine's memory.
uint64_t rawMappingLimit();

// Whether `bytes` of data fit in this machine's memory (checked before large allocations,
// so that a file claiming a huge size gets an error instead of exhausting memory).
bool fitsInMemory(uint64_t bytes);

// Parses "NIxNJ" (both positive, at most 2^31 - 1).
bool parseGridSize(const std::string& text, int& numI, int& numJ);

// A terrain of numI x numJ points over 20 km x 15 km (about 5 m apart at 4096 x 3072):
// mountain ridges, hills and a river valley, with a lake whose points are absent.
void makeSyntheticTerrain(int numI, int numJ, GridData& grid);

// A property over `terrain` for colouring: a smooth "rock class" field with values in
// [0, 16), absent where the terrain is.
void makeSyntheticProperty(const GridData& terrain, GridData& property);

} // namespace zelvik_apps

#endif
