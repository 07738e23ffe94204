// The programs' loaders on small files made here: rasters through GDAL, raw float32,
// PLY in its three formats, XYZ text, and the built-in data.
#include "TempDir.h"

#include "common/GridData.h"
#include "common/PointData.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include <Inventor/SoDB.h>

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace zelvik_apps;

namespace {

const float kAbsent = OivGrid2DView::m_AbsentValue;

// An origin already set at (0, 0): the loaders then keep the files' coordinates.
LocalOrigin zeroOrigin()
{
  LocalOrigin origin;
  origin.takeFrom(0.0, 0.0);
  return origin;
}

template <class T>
void append(std::string& bytes, T value, bool bigEndian)
{
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  for (size_t k = 0; k < sizeof(T); ++k)
    bytes.push_back(char(raw[bigEndian ? sizeof(T) - 1 - k : k]));
}

std::string writeGeoTiff(const TempDir& dir, const char* name, GDALDataType type)
{
  GDALAllRegister();
  const std::string path = dir.file(name);
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 4, 3, 1, type, nullptr);
  double transform[6] = {1000.0, 2.5, 0.0, 5000.0, 0.0, -2.5};
  GDALSetGeoTransform(dataset, transform);
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  GDALSetRasterNoDataValue(band, -9999.0);
  // The first row is the northernmost.
  float rows[12] = {1, 2, 3, 4, 5, -9999, 7, 8, 9, 10, 11, -9999};
  EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 4, 3, rows, 4, 3, GDT_Float32, 0, 0), CE_None);
  GDALClose(dataset);
  return path;
}

const float kPoints[3][3] = {{1.f, 2.f, 3.f}, {-4.5f, 5.f, 6.25f}, {7.f, -8.f, 9.f}};

void expectThreePoints(const PointData& points)
{
  ASSERT_EQ(points.count(), 3);
  for (int p = 0; p < 3; ++p)
    for (int a = 0; a < 3; ++a)
      EXPECT_FLOAT_EQ(points.xyz[size_t(3 * p + a)], kPoints[p][a]) << "point " << p << " axis " << a;
}

std::string asciiPly()
{
  std::string text = "ply\nformat ascii 1.0\ncomment made by a test\nelement vertex 3\n"
                     "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                     "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  text += "1 2 3 255\n-4.5 5 6.25 0\n7 -8 9 12\n3 0 1 2\n";
  return text;
}

// A "camera" element with a list comes before the vertices, so it must be skipped.
std::string binaryPly(bool bigEndian)
{
  std::string bytes = std::string("ply\nformat ") +
                      (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                      " 1.0\r\nelement camera 1\nproperty list uchar int ids\nproperty float focal\n"
                      "element vertex 3\nproperty double x\nproperty float intensity\n"
                      "property double y\nproperty double z\nend_header\n";
  bytes.push_back(char(2));
  append<int32_t>(bytes, 7, bigEndian);
  append<int32_t>(bytes, 8, bigEndian);
  append<float>(bytes, 35.f, bigEndian);
  for (const auto& p : kPoints) {
    append<double>(bytes, p[0], bigEndian);
    append<float>(bytes, 0.5f, bigEndian);
    append<double>(bytes, p[1], bigEndian);
    append<double>(bytes, p[2], bigEndian);
  }
  return bytes;
}

} // namespace

TEST(RasterGrid, geoTiffNoDataBecomesAbsentAndRowsRunNorthwards)
{
  SoDB::init();
  TempDir dir;
  for (GDALDataType type : {GDT_Float32, GDT_Int16}) {
    SCOPED_TRACE(GDALGetDataTypeName(type));
    const std::string path = writeGeoTiff(dir, type == GDT_Float32 ? "f.tif" : "i.tif", type);
    GridData grid;
    LocalOrigin origin = zeroOrigin();
    std::string error;
    ASSERT_TRUE(loadRasterGrid(path, 0, origin, grid, error)) << error;
    EXPECT_EQ(grid.numI, 4);
    EXPECT_EQ(grid.numJ, 3);
    EXPECT_FLOAT_EQ(grid.spacingI, 2.5f);
    EXPECT_FLOAT_EQ(grid.spacingJ, 2.5f);
    EXPECT_EQ(grid.numAbsent, 2);
    // North row (first in the file) is the last j.
    EXPECT_FLOAT_EQ(grid.values[0 + 2 * 4], 1.f);
    EXPECT_FLOAT_EQ(grid.values[0 + 0 * 4], 9.f);
    EXPECT_EQ(grid.values[1 + 1 * 4], kAbsent);
    EXPECT_EQ(grid.values[3 + 0 * 4], kAbsent);

    OivArrayToGrid2DAdaptor view(grid.values.data(), grid.numI, grid.numJ, grid.spacingI,
                                 grid.spacingJ, false);
    EXPECT_FALSE(view.isValidAt(1, 1));
    EXPECT_TRUE(view.isValidAt(0, 1));
    EXPECT_FLOAT_EQ(view.getMinValue(), 1.f);
    EXPECT_FLOAT_EQ(view.getMaxValue(), 11.f);
  }
}

TEST(RasterGrid, esriAsciiGridWithNoData)
{
  TempDir dir;
  const std::string path = dir.write("g.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\n"
                                              "cellsize 5\nNODATA_value -1\n1 2 -1\n4 5 6\n");
  GridData grid;
  LocalOrigin origin = zeroOrigin();
  std::string error;
  ASSERT_TRUE(loadRasterGrid(path, 0, origin, grid, error)) << error;
  ASSERT_EQ(grid.size(), 6);
  EXPECT_FLOAT_EQ(grid.spacingI, 5.f);
  const float expected[6] = {4, 5, 6, 1, 2, kAbsent};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(grid.values[size_t(k)], expected[k]) << k;
  EXPECT_EQ(grid.numAbsent, 1);
}

TEST(RasterGrid, missingAndUnreadableFilesAreErrors)
{
  TempDir dir;
  GridData grid;
  LocalOrigin origin = zeroOrigin();
  std::string error;
  EXPECT_FALSE(loadRasterGrid(dir.file("none.tif"), 0, origin, grid, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  const std::string junk = dir.write("junk.tif", "this is not a raster\n");
  EXPECT_FALSE(loadRasterGrid(junk, 0, origin, grid, error));
  EXPECT_NE(error.find("is not a raster"), std::string::npos) << error;
}

TEST(RawGrid, readsValuesAndNanIsAbsent)
{
  TempDir dir;
  const float values[6] = {1.f, 2.f, std::numeric_limits<float>::quiet_NaN(), 4.f, 5.f, 6.f};
  const std::string path =
    dir.write("g.raw", std::string(reinterpret_cast<const char*>(values), sizeof(values)));
  GridData grid;
  std::string error;
  ASSERT_TRUE(loadRawGrid(path, 3, 2, 2.f, grid, error)) << error;
  EXPECT_EQ(grid.numI, 3);
  EXPECT_EQ(grid.numJ, 2);
  EXPECT_FLOAT_EQ(grid.spacingJ, 2.f);
  EXPECT_EQ(grid.values[2], kAbsent);
  EXPECT_FLOAT_EQ(grid.values[5], 6.f);
  EXPECT_EQ(grid.numAbsent, 1);
}

TEST(RawGrid, sizeThatDoesNotMatchTheFileIsAnError)
{
  TempDir dir;
  const std::string path = dir.write("g.raw", std::string(24, '\0'));
  GridData grid;
  std::string error;
  EXPECT_FALSE(loadRawGrid(path, 4, 2, 1.f, grid, error));
  EXPECT_NE(error.find("needs 32 bytes"), std::string::npos) << error;
  EXPECT_NE(error.find("has 24 bytes"), std::string::npos) << error;
  EXPECT_TRUE(grid.values.empty());
}

TEST(GridSize, parsesOnlyTwoPositiveNumbers)
{
  const struct {
    const char* text;
    bool ok;
    int numI, numJ;
  } cases[] = {{"3x2", true, 3, 2},        {"3X2", true, 3, 2},      {"2147483647x1", true, 2147483647, 1},
               {"x2", false, 0, 0},        {"3x", false, 0, 0},      {"0x5", false, 0, 0},
               {"-3x2", false, 0, 0},      {"3x2x1", false, 0, 0},   {"2147483648x1", false, 0, 0},
               {"99999999999x2", false, 0, 0}, {"", false, 0, 0}};
  for (const auto& c : cases) {
    int ni = 0, nj = 0;
    EXPECT_EQ(parseGridSize(c.text, ni, nj), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ni, c.numI) << c.text;
      EXPECT_EQ(nj, c.numJ) << c.text;
    }
  }
}

TEST(Ply, asciiAndBinaryOfBothByteOrdersGiveTheSamePoints)
{
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"ascii.ply", asciiPly()},
               {"little.ply", binaryPly(false)},
               {"big.ply", binaryPly(true)}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    PointData points;
    LocalOrigin origin = zeroOrigin();
    std::string error;
    ASSERT_TRUE(loadPoints(dir.write(f.name, f.bytes), origin, points, error)) << error;
    expectThreePoints(points);
  }
}

TEST(Ply, badFilesGiveTheirErrors)
{
  TempDir dir;
  std::string truncatedBinary = binaryPly(false);
  truncatedBinary.resize(truncatedBinary.size() - 30);
  std::string truncatedAscii = asciiPly();
  truncatedAscii.resize(truncatedAscii.find("7 -8 9"));
  std::string hugeCount = asciiPly();
  hugeCount.replace(hugeCount.find("vertex 3"), 8, "vertex 2000000000");
  std::string noZ = asciiPly();
  noZ.replace(noZ.find("property float z"), 16, "property float w");
  std::string badFormat = asciiPly();
  badFormat.replace(badFormat.find("ascii"), 5, "binary_middle_endian");
  std::string badNumber = asciiPly();
  badNumber.replace(badNumber.find("-4.5"), 4, "abc!");
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {{"truncated.ply", truncatedAscii, "ends after 2 of 3 vertex records"},
               {"short.ply", truncatedBinary, "declares 3 vertices but holds at most 2"},
               {"huge.ply", hugeCount, "declares 2000000000 vertices"},
               {"noz.ply", noZ, "has no property z"},
               {"format.ply", badFormat, "unknown format"},
               {"number.ply", badNumber, "bad number \"abc!\""},
               {"notply.ply", "plx\nformat ascii 1.0\n", "is not a PLY file"},
               {"noend.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "no end_header"},
               {"novertex.ply", "ply\nformat ascii 1.0\nelement face 0\nend_header\n", "no vertex element"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointData points;
    LocalOrigin origin = zeroOrigin();
    std::string error;
    EXPECT_FALSE(loadPly(dir.write(c.name, c.bytes), origin, points, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  PointData points;
  LocalOrigin origin = zeroOrigin();
  std::string error;
  EXPECT_FALSE(loadPly(dir.file("missing.ply"), origin, points, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(Xyz, skipsCommentsAndBlankLinesAndTakesThreeColumns)
{
  TempDir dir;
  const std::string path =
    dir.write("p.xyz", "# x y z\n1 2 3\n\n// note\n-4.5,5,6.25,99\r\n7\t-8\t9 extra words\n");
  PointData points;
  LocalOrigin origin = zeroOrigin();
  std::string error;
  ASSERT_TRUE(loadPoints(path, origin, points, error)) << error;
  expectThreePoints(points);
}

TEST(Xyz, badLinesAndEmptyFilesAreErrors)
{
  TempDir dir;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"1 2 3\n4 5\n", "line 2 does not start with three numbers"},
               {"1 2 3x\n", "line 1"},
               {"# only a comment\n\n", "holds no points"}};
  for (const auto& c : cases) {
    PointData points;
    LocalOrigin origin = zeroOrigin();
    std::string error;
    EXPECT_FALSE(loadXyz(dir.write("p.xyz", c.text), origin, points, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(Synthetic, terrainHasALakeOfAbsentValuesAndReliefAroundIt)
{
  GridData terrain;
  makeSyntheticTerrain(200, 150, terrain);
  ASSERT_EQ(terrain.size(), 200 * 150);
  EXPECT_GT(terrain.numAbsent, 0);
  EXPECT_LT(terrain.numAbsent, terrain.size() / 10);
  // The lake lies a quarter of the way east and a little over a quarter north.
  EXPECT_EQ(terrain.values[size_t(50 + 40 * 200)], kAbsent);
  float lo = 1e30f, hi = -1e30f;
  int64_t absent = 0;
  for (float v : terrain.values) {
    if (!OivGrid2DView::isValid(v)) {
      ++absent;
      continue;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(absent, terrain.numAbsent);
  EXPECT_GT(hi - lo, 500.f);

  GridData property;
  makeSyntheticProperty(terrain, property);
  ASSERT_EQ(property.size(), terrain.size());
  for (size_t k = 0; k < property.values.size(); ++k) {
    if (!OivGrid2DView::isValid(terrain.values[k])) {
      EXPECT_FALSE(OivGrid2DView::isValid(property.values[k]));
      continue;
    }
    ASSERT_GE(property.values[k], 0.f);
    ASSERT_LT(property.values[k], 16.f);
  }
}

TEST(Synthetic, cloudHasTheCountAskedForWithinItsArea)
{
  PointData cloud;
  makeSyntheticCloud(20000, cloud);
  ASSERT_EQ(cloud.count(), 20000);
  for (int64_t p = 0; p < cloud.count(); ++p) {
    ASSERT_TRUE(std::isfinite(cloud.xyz[size_t(3 * p + 2)]));
    ASSERT_GT(cloud.xyz[size_t(3 * p)], -10.f);
    ASSERT_LT(cloud.xyz[size_t(3 * p)], 2010.f);
  }
}
