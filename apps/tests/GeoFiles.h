#ifndef ZELVIK_APPS_TESTS_GEOFILES_H
#define ZELVIK_APPS_TESTS_GEOFILES_H

// Small geodata files for the program tests: GeoTIFFs written by GDAL and LAS files laid
// out byte by byte.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zelvik_geofiles {

struct Raster {
  int columns = 4;
  int rows = 3;
  int bands = 1;
  GDALDataType type = GDT_Float32;
  // x0, dx, rotation, y0, rotation, dy as GDAL orders them.
  double transform[6] = {1000.0, 2.5, 0.0, 5000.0, 0.0, -2.5};
  int epsg = 0;
  bool hasNoData = false;
  double noData = -9999.0;
  double scale = 1.0;
  double offset = 0.0;
  // The stored value of (column, row) of band 1 (row 0 is the file's first); band b
  // holds it plus 1000 (b - 1).
  std::function<double(int, int)> value = [](int c, int r) { return double(c + 10 * r); };
};

// Writes `raster` as a GeoTIFF at `path`; false when GDAL could not.
inline bool writeGeoTiff(const std::string& path, const Raster& raster)
{
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (driver == nullptr)
    return false;
  GDALDataset* dataset =
    driver->Create(path.c_str(), raster.columns, raster.rows, raster.bands, raster.type, nullptr);
  if (dataset == nullptr)
    return false;
  double transform[6];
  std::memcpy(transform, raster.transform, sizeof(transform));
  bool ok = dataset->SetGeoTransform(transform) == CE_None;
  if (raster.epsg != 0) {
    OGRSpatialReference srs;
    srs.importFromEPSG(raster.epsg);
    ok = ok && dataset->SetSpatialRef(&srs) == CE_None;
  }
  std::vector<double> values(size_t(raster.columns) * size_t(raster.rows));
  for (int b = 1; b <= raster.bands; ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(b);
    if (raster.hasNoData)
      band->SetNoDataValue(raster.noData);
    if (raster.scale != 1.0)
      band->SetScale(raster.scale);
    if (raster.offset != 0.0)
      band->SetOffset(raster.offset);
    for (int r = 0; r < raster.rows; ++r)
      for (int c = 0; c < raster.columns; ++c)
        values[size_t(c) + size_t(r) * size_t(raster.columns)] = raster.value(c, r) + 1000.0 * (b - 1);
    ok = ok && band->RasterIO(GF_Write, 0, 0, raster.columns, raster.rows, values.data(), raster.columns,
                              raster.rows, GDT_Float64, 0, 0) == CE_None;
  }
  GDALClose(dataset);
  return ok;
}

struct LasPoint {
  double x, y, z;
  uint16_t intensity;
  uint8_t classification;
  uint16_t rgb[3];
};

// A LAS 1.`minor` file of point format `format` (0 to 3, or 6 to 8 with minor 4) holding
// `points`, integers at `scale` from `offset`, as a writer lays it out: header, one
// variable-length record, the points. With an `epsg` code the record is the GeoTIFF key
// directory that names it as the projected CRS.
inline std::string lasBytes(int minor, int format, const std::vector<LasPoint>& points,
                            double scale = 0.01, const double* offset = nullptr, int epsg = 0)
{
  static const int recordLength[9] = {20, 28, 26, 34, 0, 0, 30, 36, 38};
  static const int rgbAt[9] = {-1, -1, 20, 28, -1, -1, -1, 30, 30};
  const double zero[3] = {0.0, 0.0, 0.0};
  if (offset == nullptr)
    offset = zero;
  const size_t headerSize = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
  const size_t payload = epsg != 0 ? 24 : 8;
  const size_t pointOffset = headerSize + 54 + payload;
  const size_t length = size_t(recordLength[format]);
  std::string b(pointOffset + points.size() * length, '\0');
  auto put = [&b](size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k)
      b[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
  };
  auto putDouble = [&put](size_t at, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put(at, bits, 8);
  };
  std::memcpy(&b[0], "LASF", 4);
  b[24] = 1;
  b[25] = char(minor);
  put(94, headerSize, 2);
  put(96, pointOffset, 4);
  put(100, 1, 4);
  b[104] = char(format);
  put(105, length, 2);
  put(107, points.size(), 4);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const LasPoint& p : points) {
    const double v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v[a]);
      hi[a] = std::max(hi[a], v[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    putDouble(131 + 8 * size_t(a), scale);
    putDouble(155 + 8 * size_t(a), offset[a]);
    putDouble(179 + 16 * size_t(a), points.empty() ? 0.0 : hi[a]);
    putDouble(187 + 16 * size_t(a), points.empty() ? 0.0 : lo[a]);
  }
  if (minor >= 4)
    put(247, points.size(), 8);
  if (epsg != 0) {
    std::memcpy(&b[headerSize + 2], "LASF_Projection", 15);
    put(headerSize + 18, 34735, 2);
    // Version 1.1.0, two keys: a projected model (1024 = 1), the CRS (3072 = epsg).
    const uint16_t keys[12] = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, uint16_t(epsg)};
    for (size_t k = 0; k < 12; ++k)
      put(headerSize + 54 + 2 * k, keys[k], 2);
  } else {
    std::memcpy(&b[headerSize + 2], "a test", 6);
  }
  put(headerSize + 20, payload, 2);
  for (size_t k = 0; k < points.size(); ++k) {
    const LasPoint& p = points[k];
    const size_t at = pointOffset + k * length;
    const double v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a)
      put(at + 4 * size_t(a), uint32_t(int32_t(std::llround((v[a] - offset[a]) / scale))), 4);
    put(at + 12, p.intensity, 2);
    if (format >= 6)
      b[at + 16] = char(p.classification);
    else
      b[at + 15] = char(p.classification);
    if (rgbAt[format] >= 0)
      for (int c = 0; c < 3; ++c)
        put(at + size_t(rgbAt[format]) + 2 * size_t(c), p.rgb[c], 2);
  }
  return b;
}

} // namespace zelvik_geofiles

#endif
