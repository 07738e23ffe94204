#ifndef ZELVIKNODES_OIVGDALGRID2DVIEW_H
#define ZELVIKNODES_OIVGDALGRID2DVIEW_H

#include <ZelvikNodes/OivGrid2DView.h>
#include <ZelvikNodes/ZelvikNodesApi.h>

#include <cstdint>
#include <string>

namespace ZelvikIO {
class GdalRaster;
}

// Read-only grid view over one band of a raster that GDAL opens: a local file of any size,
// or a path under one of GDAL's virtual file systems (/vsicurl/http://..., /vsis3/bucket/key
// and the others), so that a Cloud-Optimized GeoTIFF on a web server or an object store is
// drawn without being downloaded. Values are read block by block as they are asked for,
// through GDAL's block cache (bounded by GDAL_CACHEMAX); the view copies nothing of the
// raster.
//
// Grid i runs east and j north whatever the raster's column and row order (a north-up
// raster's last row is j = 0). Point (i, j) lies at x = originX + i * incI,
// y = originY + j * incJ: by default the pixel centres in the raster's own coordinates,
// which setPlacement changes. A raw value that is NaN or the band's no-data value is absent;
// any other is raw * scale + offset of the band in double precision, rounded to float (a
// result beyond a float's range is absent too). A block that cannot be read reads as absent.
//
// A band stored in blocks of whole rows (strips) is scanned by a node row by row
// (getRowOrderScans), a tiled one a tile row and a few tiles at a time.
//
// Reads may run on several threads at once: each thread reads through a GDAL dataset of its
// own, as GDAL requires, opened on its first read; neighbouring threads then download some
// blocks of a remote raster twice unless GDAL's /vsicurl/ region cache holds them
// (CPL_VSIL_CURL_CACHE_SIZE, 16 MB by default, which the host may raise). Normals are computed when asked unless
// the host turns caching on. The view owns its datasets; it cannot be copied.
class ZELVIK_API OivGdalGrid2DView : public OivGrid2DView {
public:
  // Opens band `band` (from 1) of `path` and, when `scanRange` is set, reads it once for its
  // range and absent count (otherwise a node's tile scan or the host sets them). A raster with
  // a rotated or sheared geotransform, or complex values, is refused. Null with `error`
  // naming the path and the cause on failure. The caller deletes the view.
  static OivGdalGrid2DView* open(const char* path, int band, std::string& error,
                                 bool scanRange = true);

  ~OivGdalGrid2DView() override;
  OivGdalGrid2DView(const OivGdalGrid2DView&) = delete;
  OivGdalGrid2DView& operator=(const OivGdalGrid2DView&) = delete;

  bool resetGridReference() override;
  // The raster fixes the dimensions: a reset to others is ignored.
  void reset(int numI, int numJ) override;
  bool isValidAt(int i, int j) override;
  // Every cell may be drawn.
  bool isCellValidAt(int i, int j) override;
  bool getValue(int i, int j, float& value) override;
  bool getVertex(int i, int j, float& x, float& y, float& z) override;
  void getVertex2(int i, int j, float& x, float& y) override;
  bool getLimit2(int i0, int i1, int j0, int j1, float& xMin, float& xMax, float& yMin,
                 float& yMax) override;
  // A block's part of a row at a time, from the band itself.
  void scanGridRange(int i0, int i1, int j0, int j1, float& min, float& max,
                     int64_t& numAbsent) override;
  void readRow(int i0, int i1, int j, float* values) override;

  // Places point (0, 0) at (originX, originY), the others incI and incJ apart.
  void setPlacement(double originX, double originY, double incI, double incJ);
  double getOriginX() const { return m_originX; }
  double getOriginY() const { return m_originY; }
  double getIncI() const { return m_incI; }
  double getIncJ() const { return m_incJ; }

  // The raster's facts: its geotransform (false when it has none), its coordinate system
  // as WKT (empty when it has none), its number of bands, the band read.
  bool getGeoTransform(double transform[6]) const;
  const std::string& getProjection() const;
  int getBandCount() const;
  int getBand() const { return m_band; }

  // Overviews of the band at 1/2, 1/4, ... of its size: the largest factor 2^k there is
  // one of, 1 when it has none.
  int getLargestOverviewFactor() const;
  // With overview reads on, a render that draws tiles at a step of s reads them from the
  // overview of the largest factor 2^k <= s there is, at the pixel that covers each point;
  // at step 1, and in picks, writes and scans, the band itself. Positions stay those of the
  // points. A node attached while it is on also widens its tiles' boxes by the overviews'
  // values, so that culling never drops a tile whose coarse surface is in view. Off unless
  // set; does nothing on a band without overviews.
  void setOverviewReads(bool on);
  bool getOverviewReads() const { return getCoarseReads(); }

  // Values read through the view and blocks asked of GDAL since it was opened, give or take
  // those of reads under way.
  uint64_t getValuesRead() const;
  uint64_t getBlocksRead() const;

  // Every overview's pixels that cover the range, read once.
  bool widenToCoarseValues(int i0, int i1, int j0, int j1, float& min, float& max) override;

protected:
  bool getCoarseVertex(int i, int j, int step, float& x, float& y, float& z) override;
  bool getCoarseValue(int i, int j, int step, float& value) override;

private:
  OivGdalGrid2DView(ZelvikIO::GdalRaster* raster, int band, bool flipColumns, bool flipRows);
  // The value of raster column `column`, row `row` of level `level` into `value`.
  bool readValue(int level, int column, int row, float& value);
  // The value of raw value `raw` into `value`; false, and the absent value, when it is absent.
  bool toValue(double raw, float& value) const;

  ZelvikIO::GdalRaster* m_raster;
  int m_band;
  bool m_flipColumns;
  bool m_flipRows;
  double m_originX;
  double m_originY;
  double m_incI;
  double m_incJ;
  bool m_hasNoData;
  bool m_noDataIsNan;
  double m_noData;
  double m_scale;
  double m_offset;
  // The level read at each step below 2^16 that is a power of two: level[k] for 2^k.
  int m_levelOfFactor[16];
};

#endif
