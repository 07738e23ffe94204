// The programs' loaders on small files made here: rasters through GDAL, raw float32,
// PLY in its three formats, XYZ text, and the built-in data.
#include "GeoFiles.h"
#include "RangeHttpServer.h"
#include "TempDir.h"

#include "common/GridData.h"
#include "common/PointData.h"

#include <ZelvikNodes/OivArrayToGrid2DAdaptor.h>

#include <Inventor/SoDB.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace zelvik_apps;

namespace {

// Tests compare against this marker with EXPECT_EQ, not a tolerance, because an absent cell holds
// exactly this value and not a computed height.
const float kAbsent = OivGrid2DView::m_AbsentValue;

// An origin already set at (0, 0): the loaders then keep the files' coordinates.
LocalOrigin zeroOrigin()
{
  LocalOrigin origin;
  // A LocalOrigin keeps the first position it is given, which the LocalOrigin test checks by
  // calling takeFrom twice. Setting it here means a position offered later no longer moves it.
  origin.takeFrom(0.0, 0.0);
  return origin;
}

// Appends the raw bytes of a value in the byte order asked for. The reversal assumes a
// little-endian host: an int32_t 7 lies in memory as 7 0 0 0, and bigEndian walks it from the last
// byte to give 0 0 0 7. Callers name T explicitly, since the type decides how many bytes the PLY
// record gets.
template <class T>
void append(std::string& bytes, T value, bool bigEndian)
{
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  for (size_t k = 0; k < sizeof(T); ++k)
    bytes.push_back(char(raw[bigEndian ? sizeof(T) - 1 - k : k]));
}

// Writes a 4 x 3 single-band raster with two no-data cells, at column 1 of the middle row and
// column 3 of the last row. The tests count on those positions and on the values running from 1 to
// 11.
std::string writeGeoTiff(const TempDir& dir, const char* name, GDALDataType type)
{
  GDALAllRegister();
  const std::string path = dir.file(name);
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 4, 3, 1, type, nullptr);
  // GDAL's order is west edge, pixel width, row shear, north edge, column shear, pixel height. The
  // negative height makes rows run south from y = 5000, and the two zero shears keep the raster
  // axis-aligned.
  double transform[6] = {1000.0, 2.5, 0.0, 5000.0, 0.0, -2.5};
  GDALSetGeoTransform(dataset, transform);
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  GDALSetRasterNoDataValue(band, -9999.0);
  // The first row is the northernmost.
  float rows[12] = {1, 2, 3, 4, 5, -9999, 7, 8, 9, 10, 11, -9999};
  // The buffer is float whatever the band type; GDAL converts while writing. The values are whole
  // numbers that fit an Int16, -9999 included, so both band types hold the same heights.
  EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 4, 3, rows, 4, 3, GDT_Float32, 0, 0), CE_None);
  // Closing flushes the dataset to disk, so it has to happen before a loader opens the path.
  GDALClose(dataset);
  return path;
}

// Each coordinate is exact in binary (4.5 and 6.25 included), so text, float and double encodings
// of these points must all load as the same floats.
const float kPoints[3][3] = {{1.f, 2.f, 3.f}, {-4.5f, 5.f, 6.25f}, {7.f, -8.f, 9.f}};

void expectThreePoints(const PointData& points)
{
  // A wrong count leaves this helper before the loop indexes xyz, which packs x, y, z per point.
  // ASSERT returns only from the helper, so the calling test goes on.
  ASSERT_EQ(points.count(), 3);
  for (int p = 0; p < 3; ++p)
    for (int a = 0; a < 3; ++a)
      EXPECT_FLOAT_EQ(points.xyz[size_t(3 * p + a)], kPoints[p][a]) << "point " << p << " axis " << a;
}

// The red property and the face element after the vertices are there to be passed over. The
// bad-file test makes its variants by searching this text for "vertex 3", "property float z",
// "ascii", "-4.5" and "7 -8 9", so a change to any of these must be made there too.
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
  // Only the format line ends in CR LF; the others end in LF, so a reader has to cope with both in
  // one header. The float intensity between x and y makes a reader find the coordinates by
  // property name and size rather than assume three in a row.
  std::string bytes = std::string("ply\nformat ") +
                      (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                      " 1.0\r\nelement camera 1\nproperty list uchar int ids\nproperty float focal\n"
                      "element vertex 3\nproperty double x\nproperty float intensity\n"
                      "property double y\nproperty double z\nend_header\n";
  // The camera record is a list count of 2, two int32 ids and a float: 1 + 8 + 4 = 13 bytes. Its
  // length is known only after reading the count, so a reader that guesses it would start the
  // vertices at the wrong byte.
  bytes.push_back(char(2));
  append<int32_t>(bytes, 7, bigEndian);
  append<int32_t>(bytes, 8, bigEndian);
  append<float>(bytes, 35.f, bigEndian);
  // Each vertex takes 8 + 4 + 8 + 8 = 28 bytes with no padding, in the order the header declares.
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
    // Values are stored with i running fastest, at i + j * numI. The last file row, 9 10 11 -9999,
    // becomes j = 0, so its no-data cell in column 3 lands at index 3, while the one in the middle
    // row lands at 1 + 1 * 4 = 5.
    EXPECT_FLOAT_EQ(grid.values[0 + 0 * 4], 9.f);
    EXPECT_EQ(grid.values[1 + 1 * 4], kAbsent);
    EXPECT_EQ(grid.values[3 + 0 * 4], kAbsent);

    OivArrayToGrid2DAdaptor view(grid.values.data(), grid.numI, grid.numJ, grid.spacingI,
                                 grid.spacingJ, false);
    EXPECT_FALSE(view.isValidAt(1, 1));
    EXPECT_TRUE(view.isValidAt(0, 1));
    // The marker must be left out of the range: counted as a height, it would make the maximum the
    // largest float instead of 11.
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
  // The file lists the northern row 1 2 -1 first, but the grid starts in the south, so 4 5 6 comes
  // first and the no-data cell ends up last.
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
  // A file that exists but that GDAL cannot read gets a different message from a missing one, so
  // users can tell a wrong path from a wrong format.
  const std::string junk = dir.write("junk.tif", "this is not a raster\n");
  EXPECT_FALSE(loadRasterGrid(junk, 0, origin, grid, error));
  EXPECT_NE(error.find("is not a raster"), std::string::npos) << error;
}

TEST(RawGrid, readsValuesAndNanIsAbsent)
{
  TempDir dir;
  // The largest float is the absent marker: it counts as absent like NaN.
  const float values[6] = {1.f, 2.f, std::numeric_limits<float>::quiet_NaN(), 4.f,
                           std::numeric_limits<float>::max(), 6.f};
  const std::string path =
    dir.write("g.raw", std::string(reinterpret_cast<const char*>(values), sizeof(values)));
  GridData grid;
  std::string error;
  ASSERT_TRUE(loadRawGrid(path, 3, 2, 2.f, grid, error)) << error;
  EXPECT_EQ(grid.numI, 3);
  EXPECT_EQ(grid.numJ, 2);
  EXPECT_FLOAT_EQ(grid.spacingJ, 2.f);
  // NaN never equals anything, itself included, so this passes only if the loader has replaced it
  // with the marker. The indices are those of the file: unlike the rasters, raw rows are not
  // turned over.
  EXPECT_EQ(grid.values[2], kAbsent);
  EXPECT_EQ(grid.values[4], kAbsent);
  EXPECT_FLOAT_EQ(grid.values[5], 6.f);
  EXPECT_EQ(grid.numAbsent, 2);
}

TEST(RawGrid, sizeThatDoesNotMatchTheFileIsAnError)
{
  TempDir dir;
  // 24 bytes are six floats, while the 4 x 2 grid asked for needs 8 * 4 = 32. The error must state
  // both sizes, and the grid must stay empty.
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
  // The limits sit on both sides of the largest int: 2147483647 is accepted and 2147483648 refused
  // rather than wrapped. Zero, a sign, a missing side and a third dimension are refused too.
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
    // The outputs are checked only on success; what a failed parse leaves in them is not part of
    // the contract tested here.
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
  // After the header come 13 camera bytes and 3 * 28 = 84 vertex bytes. Cutting 30 of these 97
  // leaves 67, which at 28 bytes a record can hold no more than two vertices, the bound the
  // message gives.
  truncatedBinary.resize(truncatedBinary.size() - 30);
  std::string truncatedAscii = asciiPly();
  // The cut falls at the start of the third vertex line, so two complete records remain and the
  // error must say so.
  truncatedAscii.resize(truncatedAscii.find("7 -8 9"));
  std::string hugeCount = asciiPly();
  // The file still has three vertex lines. A count this far beyond the data must come back as an
  // error naming it.
  hugeCount.replace(hugeCount.find("vertex 3"), 8, "vertex 2000000000");
  std::string noZ = asciiPly();
  noZ.replace(noZ.find("property float z"), 16, "property float w");
  std::string badFormat = asciiPly();
  badFormat.replace(badFormat.find("ascii"), 5, "binary_middle_endian");
  std::string badNumber = asciiPly();
  // The replacement is as long as the number it overwrites, so only that token is wrong and the
  // error has to quote it.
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
  // A missing file cannot go in the table, because the loop writes each entry to disk first.
  PointData points;
  LocalOrigin origin = zeroOrigin();
  std::string error;
  EXPECT_FALSE(loadPly(dir.file("missing.ply"), origin, points, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(Xyz, skipsCommentsAndBlankLinesAndTakesThreeColumns)
{
  TempDir dir;
  // Three separators and two line endings are mixed in one file. The second point has a fourth
  // column and the third has trailing words; both are ignored because only the first three columns
  // count here.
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
  // The tab-separated case guards against a silent misreading: if "4,5" were split at its comma as
  // well, the line would load as the point 4 5 6. On a line with tabs the comma stays part of the
  // column, which is then refused. A digit followed by a letter, as in 3x, is no number either.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"1 2 3\n4 5\n", "line 2 does not start with three numbers"},
               {"1\t2\t3\n4,5\t6\t7\n", "line 2 column 1 is not a number: \"4,5\""},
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
  // Both bounds start beyond any height expected, so the first valid cell replaces them. Absent
  // cells have to be skipped below, since the marker as a height would push hi to the largest
  // float and make the relief check meaningless.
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
  // The stored count has to agree with a fresh count of the cells, because the loops above and
  // below rely on the markers and not on numAbsent.
  EXPECT_EQ(absent, terrain.numAbsent);
  EXPECT_GT(hi - lo, 500.f);

  GridData property;
  makeSyntheticProperty(terrain, property);
  ASSERT_EQ(property.size(), terrain.size());
  // The property is matched to the terrain cell by cell: where the terrain is absent the property
  // must be too, and elsewhere it lies in the half-open range from 0 up to but not including 16.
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
  // Index 3 * p is x and 3 * p + 2 is the height. ASSERT stops at the first bad point instead of
  // reporting up to 20000 of them.
  for (int64_t p = 0; p < cloud.count(); ++p) {
    ASSERT_TRUE(std::isfinite(cloud.xyz[size_t(3 * p + 2)]));
    ASSERT_GT(cloud.xyz[size_t(3 * p)], -10.f);
    ASSERT_LT(cloud.xyz[size_t(3 * p)], 2010.f);
  }
}

// ---- Georeferenced rasters, the local origin, LAS and text clouds with columns.

namespace {

using zelvik_geofiles::LasPoint;
using zelvik_geofiles::Raster;

// Reads the cell at column i, counted from the west, and row j, counted from the south. Both
// factors are widened before multiplying so a large grid does not overflow int. It does no range
// check, and an absent cell comes back as kAbsent.
float gridAt(const GridData& grid, int i, int j)
{
  return grid.values[size_t(i) + size_t(j) * size_t(grid.numI)];
}

} // namespace

TEST(LocalOrigin, takesWholeValuesThatAFloatHoldsExactly)
{
  // A float has 24 significant bits, so from 2^24 its whole numbers are 2 apart and from 2^25 =
  // 33554432 they are 4 apart. 33554433 therefore drops to 33554432. Rounding goes down, not
  // towards zero: -12.5 gives -13, and -33554431, where the step is 2, gives -33554432.
  const struct {
    double value, expected;
  } cases[] = {{4600234.57, 4600234.0}, {-12.5, -13.0}, {0.2, 0.0},
               {2.2e6 + 0.99, 2.2e6}, {33554433.0, 33554432.0}, {-33554431.0, -33554432.0}};
  for (const auto& c : cases) {
    const double origin = floatExactFloor(c.value);
    EXPECT_EQ(origin, c.expected) << c.value;
    EXPECT_EQ(double(float(origin)), origin) << c.value;
  }
  LocalOrigin origin;
  origin.takeFrom(500123.7, 4600234.2);
  // The second call must change nothing. Files loaded later have to share the origin of the first,
  // or they would shift against it.
  origin.takeFrom(1.0, 2.0);
  EXPECT_EQ(origin.x, 500123.0);
  EXPECT_EQ(origin.y, 4600234.0);
}

// The same ground written north-up and south-up: the grid runs north along j either way,
// its first point at the south-west pixel centre.
TEST(RasterGrid, northUpAndSouthUpGiveTheSameGridAtPixelCentres)
{
  TempDir dir;
  const struct {
    const char* name;
    double transform[6];
  } cases[] = {{"north.tif", {500000.0, 2.0, 0.0, 4600030.0, 0.0, -10.0}},
               {"south.tif", {500000.0, 2.0, 0.0, 4600000.0, 0.0, 10.0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raster raster;
    raster.columns = 4;
    raster.rows = 3;
    std::memcpy(raster.transform, c.transform, sizeof(raster.transform));
    // Both files cover northings 4600000 to 4600030. South-up rows already count northwards;
    // north-up rows count from the top, so row 2 is the southernmost and 2 - row turns it into the
    // same step.
    const bool southUp = c.transform[5] > 0.0;
    // Heights by ground position: 100 x column + northing step.
    raster.value = [southUp](int col, int row) { return 100.0 * col + (southUp ? row : 2 - row); };
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(path, raster));
    GridData grid;
    LocalOrigin origin;
    std::string error;
    ASSERT_TRUE(loadRasterGrid(path, 0, origin, grid, error)) << error;
    // The south-west pixel is 2 wide and 10 high, so its centre is 500000 + 1 and 4600000 + 5.
    // These are whole numbers a float holds exactly, so the origin takes them unchanged and
    // nothing is left over for the grid's offset.
    EXPECT_EQ(origin.x, 500001.0);
    EXPECT_EQ(origin.y, 4600005.0);
    EXPECT_DOUBLE_EQ(grid.offsetX, 0.0);
    EXPECT_DOUBLE_EQ(grid.offsetY, 0.0);
    EXPECT_FLOAT_EQ(grid.spacingI, 2.f);
    EXPECT_FLOAT_EQ(grid.spacingJ, 10.f);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(gridAt(grid, i, j), 100.f * i + j) << i << ", " << j;
  }
}

TEST(RasterGrid, rotatedGeotransformIsRefused)
{
  TempDir dir;
  Raster raster;
  // The 0.5 in the third and fifth places tilts the pixel axes. A grid with only a spacing along i
  // and j cannot represent that, so the loader must refuse and point the user to gdalwarp.
  const double rotated[6] = {1000.0, 2.0, 0.5, 5000.0, 0.5, -2.0};
  std::memcpy(raster.transform, rotated, sizeof(rotated));
  const std::string path = dir.file("rotated.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(path, raster));
  GridData grid;
  LocalOrigin origin;
  std::string error;
  EXPECT_FALSE(loadRasterGrid(path, 0, origin, grid, error));
  EXPECT_NE(error.find(path + " has a rotated or sheared geotransform"), std::string::npos) << error;
  EXPECT_NE(error.find("gdalwarp"), std::string::npos) << error;
}

// A raster on a web server is read in place through /vsicurl/, block by block, and gives what
// the same file read into memory gives: values, absent points, spacing and placement.
TEST(RasterGrid, rasterOverHttpIsReadInPlaceAsTheLocalFileIsRead)
{
  TempDir dir;
  Raster raster;
  raster.columns = 70;
  raster.rows = 45;
  raster.type = GDT_Int16;
  raster.epsg = 32633;
  raster.transform[0] = 512000.0;
  raster.transform[3] = 5214000.0;
  raster.scale = 0.25;
  raster.offset = 300.0;
  raster.hasNoData = true;
  raster.noData = -32768.0;
  // These are stored values, before scale and offset: -400 becomes -400 * 0.25 + 300 = 200.
  // No-data fills a half disc around column 30 on the first rows, so the absent cells form an area
  // and not a lone pixel.
  raster.value = [](int c, int r) {
    return (c - 30) * (c - 30) + r * r < 60 ? -32768.0 : c * r - 400.0;
  };
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(dir.file("dem.tif"), raster));
  zelvik_test::RangeHttpServer server(dir.file(""));
  ASSERT_TRUE(server.running());
  // This keeps GDAL from listing the file's directory on opening, which over HTTP would mean extra
  // requests to the server. The option is global to the process, so it is put back at the end for
  // the tests that follow.
  CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
  GridData local, remote;
  LocalOrigin localOrigin, remoteOrigin;
  std::string error;
  ASSERT_TRUE(loadRasterGrid(dir.file("dem.tif"), 0, localOrigin, local, error)) << error;
  ASSERT_TRUE(loadRasterGrid("/vsicurl/" + server.url("dem.tif"), 0, remoteOrigin, remote, error))
    << error;
  // ASSERT, because the loop below reads the remote grid through this pointer. The local grid is
  // read from its values array instead.
  ASSERT_NE(remote.mapped, nullptr);
  EXPECT_NE(remote.notes.find("read in place"), std::string::npos) << remote.notes;
  // Shows that data really came through the server.
  EXPECT_GT(server.bytesSent(), 0u);
  EXPECT_EQ(remote.numI, local.numI);
  EXPECT_EQ(remote.numJ, local.numJ);
  EXPECT_EQ(remote.spacingI, local.spacingI);
  EXPECT_EQ(remote.spacingJ, local.spacingJ);
  EXPECT_EQ(remote.offsetX, local.offsetX);
  EXPECT_EQ(remote.offsetY, local.offsetY);
  EXPECT_EQ(remoteOrigin.x, localOrigin.x);
  int absent = 0;
  for (int j = 0; j < local.numJ; ++j)
    for (int i = 0; i < local.numI; ++i) {
      float x, y, z;
      // getVertex reports an absent cell by its return value, which must agree with the marker in
      // the local grid. Heights are compared exactly, since both ways of reading apply the same
      // scale and offset to the same stored integers. The x and y it gives are measured from the
      // grid's first point, without the grid's offset.
      const bool present = remote.mapped->getVertex(i, j, x, y, z);
      const float expected = gridAt(local, i, j);
      ASSERT_EQ(present, expected != kAbsent) << i << " " << j;
      absent += !present;
      if (present) {
        ASSERT_EQ(z, expected) << i << " " << j;
      }
      ASSERT_EQ(x, float(i) * local.spacingI);
      ASSERT_EQ(y, float(j) * local.spacingJ);
    }
  EXPECT_EQ(absent, local.numAbsent);
  // The mapped grid reads from the server, so it is released before the server stops.
  remote = GridData();
  server.stop();
  CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr);
}

// A UInt16 DEM of decimetres above 200 m: stored 360 and 8760 are 236 m and 1076 m; the
// no-data value is compared before scaling.
TEST(RasterGrid, bandScaleAndOffsetAreApplied)
{
  TempDir dir;
  Raster raster;
  raster.columns = 3;
  raster.rows = 1;
  raster.type = GDT_UInt16;
  raster.scale = 0.1;
  raster.offset = 200.0;
  raster.hasNoData = true;
  raster.noData = 0.0;
  // The third cell holds the no-data value 0. Scaled first it would become 0 * 0.1 + 200 = 200, no
  // longer match, and pass for a real height.
  raster.value = [](int c, int) { return c == 0 ? 360.0 : c == 1 ? 8760.0 : 0.0; };
  const std::string path = dir.file("scaled.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(path, raster));
  GridData grid;
  LocalOrigin origin;
  std::string error;
  ASSERT_TRUE(loadRasterGrid(path, 0, origin, grid, error)) << error;
  EXPECT_FLOAT_EQ(gridAt(grid, 0, 0), 236.f);
  EXPECT_FLOAT_EQ(gridAt(grid, 1, 0), 1076.f);
  EXPECT_EQ(gridAt(grid, 2, 0), kAbsent);
  EXPECT_EQ(grid.numAbsent, 1);
}

TEST(RasterGrid, severalBandsReadBandOneWithANoteOrTheBandAsked)
{
  TempDir dir;
  Raster raster;
  raster.bands = 3;
  const std::string path = dir.file("rgb.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(path, raster));
  // Band 0 means none was chosen: band 1 is read and a note says so. Naming a band gives no note,
  // and a band past the last is an error. The text column is looked for in the notes on success
  // and in the error on failure.
  const struct {
    int band;
    bool ok;
    float first;
    const char* text;
  } cases[] = {{0, true, 20.f, "has 3 bands: heights are read from band 1 (choose another with --band N)"},
               {3, true, 2020.f, ""},
               {4, false, 0.f, "has 3 bands: there is no band 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    GridData grid;
    LocalOrigin origin;
    std::string error;
    ASSERT_EQ(loadRasterGrid(path, c.band, origin, grid, error), c.ok) << error;
    if (c.ok) {
      EXPECT_FLOAT_EQ(gridAt(grid, 0, 0), c.first);
      if (*c.text != '\0') {
        EXPECT_NE(grid.notes.find(c.text), std::string::npos) << grid.notes;
      } else {
        EXPECT_EQ(grid.notes, "");
      }
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

// One arc-second pixels at 45 degrees north on WGS 84: about 30.9 m north and 21.9 m east;
// the heights keep their metres, and a second raster in degrees lands beside the first.
TEST(RasterGrid, geographicRasterIsPlacedInMetresAtItsCentreLatitude)
{
  TempDir dir;
  const double arcSecond = 1.0 / 3600.0;
  Raster raster;
  raster.columns = 5;
  raster.rows = 5;
  raster.epsg = 4326;
  // The north edge lies 2.5 pixels above 45 degrees and there are five rows, so the centre
  // latitude, which sets the east-west spacing, is exactly 45.
  const double transform[6] = {7.0, arcSecond, 0.0, 45.0 + 2.5 * arcSecond, 0.0, -arcSecond};
  std::memcpy(raster.transform, transform, sizeof(transform));
  raster.value = [](int c, int r) { return 800.0 + c + r; };
  const std::string first = dir.file("dem.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(first, raster));
  // Five pixels is the full width of the raster, so the second file begins where the first ends.
  raster.transform[0] += 5.0 * arcSecond;
  const std::string east = dir.file("east.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(east, raster));

  LocalOrigin origin;
  GridData grid, beside;
  std::string error;
  ASSERT_TRUE(loadRasterGrid(first, 0, origin, grid, error)) << error;
  EXPECT_TRUE(origin.geographic);
  EXPECT_NEAR(grid.spacingJ, 30.87f, 0.02f);
  EXPECT_NEAR(grid.spacingI, 21.89f, 0.02f);
  // File row 0 is the northernmost, so the value 800 of its first pixel sits at j = 4, and the
  // south-east pixel with 800 + 4 + 4 sits at i = 4, j = 0.
  EXPECT_FLOAT_EQ(gridAt(grid, 0, 4), 800.f);
  EXPECT_FLOAT_EQ(gridAt(grid, 4, 0), 808.f);
  EXPECT_NE(grid.notes.find("is in degrees: placed in metres"), std::string::npos) << grid.notes;
  // Reusing the origin set by the first raster makes the two offsets comparable: they must differ
  // by five grid steps eastwards and not at all northwards, as both rasters have the same centre
  // latitude.
  ASSERT_TRUE(loadRasterGrid(east, 0, origin, beside, error)) << error;
  EXPECT_NEAR(beside.offsetX - grid.offsetX, 5.0 * grid.spacingI, 1e-3);
  EXPECT_NEAR(beside.offsetY, grid.offsetY, 1e-9);
}

namespace {

// Makes an n x n patch, eastwards first and then row by row to the north. Height, intensity, class
// and colour vary with k, i or j, so points read in the wrong order show up. Classes cycle through
// 2 to 5, and the colours use the full 16 bits. 256 * i fits a uint16_t as long as n is at most
// 256.
std::vector<LasPoint> lasPatch(double x0, double y0, int n, double spacing)
{
  std::vector<LasPoint> points;
  for (int k = 0; k < n * n; ++k) {
    const int i = k % n, j = k / n;
    points.push_back({x0 + i * spacing, y0 + j * spacing, 250.0 + 0.01 * (k % 7), uint16_t(100 + k),
                      uint8_t(2 + k % 4), {uint16_t(256 * i), uint16_t(65535 - 256 * j), 4096}});
  }
  return points;
}

} // namespace

TEST(Las, pointFormatsZeroOneTwoAndSixKeepPositionsColoursIntensityAndClasses)
{
  TempDir dir;
  const std::vector<LasPoint> points = lasPatch(500123.0, 4600234.0, 4, 0.5);
  const struct {
    // The pair is the minor LAS version and the point format. Format 6 and above exist only from
    // LAS 1.4, and of the formats tried here only 2 and 7 carry colour.
    int minor, format;
    bool rgb;
  } cases[] = {{2, 0, false}, {2, 1, false}, {2, 2, true}, {4, 6, false}, {4, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    const std::string path = dir.write("scan.las", zelvik_geofiles::lasBytes(c.minor, c.format, points));
    LocalOrigin origin;
    PointData cloud;
    std::string error;
    ASSERT_TRUE(loadPoints(path, origin, cloud, error)) << error;
    ASSERT_EQ(cloud.count(), 16);
    EXPECT_EQ(origin.x, 500123.0);
    EXPECT_EQ(origin.y, 4600234.0);
    EXPECT_EQ(cloud.hasRgb(), c.rgb);
    for (int k = 0; k < 16; ++k) {
      const float* p = cloud.las->getPoint(k);
      EXPECT_FLOAT_EQ(p[0], float(points[size_t(k)].x - 500123.0));
      EXPECT_FLOAT_EQ(p[1], float(points[size_t(k)].y - 4600234.0));
      // Only x and y are taken relative to the origin; the height stays as in the file.
      EXPECT_NEAR(p[2], points[size_t(k)].z, 1e-4);
      EXPECT_EQ(cloud.las->getIntensity(k), points[size_t(k)].intensity);
      EXPECT_EQ(cloud.las->getClassification(k), points[size_t(k)].classification);
      uint16_t rgb[3] = {0, 0, 0};
      // getColor must return false for formats without colour, so the loop below compares
      // components only where c.rgb holds.
      EXPECT_EQ(cloud.las->getColor(k, rgb[0], rgb[1], rgb[2]), c.rgb);
      for (int a = 0; a < 3 && c.rgb; ++a)
        EXPECT_EQ(rgb[a], points[size_t(k)].rgb[a]);
    }
    EXPECT_NE(cloud.notes.find("point format " + std::to_string(c.format)), std::string::npos);
  }
}

// A patch at UTM coordinates in the millions with centimetre spacing, in each format that
// carries coordinates in double: neighbours stay a centimetre apart (a float of the file's
// coordinates would put them on a half-metre lattice).
TEST(PointFiles, coordinatesInTheMillionsKeepTheirCentimetres)
{
  TempDir dir;
  const std::vector<LasPoint> points = lasPatch(500123.45, 4600234.56, 10, 0.01);
  std::string xyz = "x,y,z\n", ply = "ply\nformat ascii 1.0\nelement vertex 100\nproperty double x\n"
                                    "property double y\nproperty double z\nend_header\n";
  for (const LasPoint& p : points) {
    char line[128];
    std::snprintf(line, sizeof(line), "%.3f,%.3f,%.3f\n", p.x, p.y, p.z);
    xyz += line;
    std::snprintf(line, sizeof(line), "%.3f %.3f %.3f\n", p.x, p.y, p.z);
    ply += line;
  }
  // LAS keeps coordinates as 32-bit integers times a scale. At 0.001 a northing of 4600234.56
  // would need about 4.6 billion steps, too many for an int32; with this offset it needs 234560.
  const double offset[3] = {500000.0, 4600000.0, 0.0};
  const std::string files[] = {dir.write("patch.las", zelvik_geofiles::lasBytes(2, 0, points, 0.001, offset)),
                               dir.write("patch.csv", xyz), dir.write("patch.ply", ply)};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    LocalOrigin origin;
    PointData cloud;
    std::string error;
    ASSERT_TRUE(loadPoints(path, origin, cloud, error)) << error;
    ASSERT_EQ(cloud.count(), 100);
    EXPECT_EQ(origin.x, 500123.0);
    EXPECT_EQ(origin.y, 4600234.0);
    for (int k = 0; k + 1 < 100; ++k) {
      // A LAS cloud is read through cloud.las, the text and PLY clouds from xyz. The first point's
      // values are copied before the next getPoint call, so the check does not depend on the
      // earlier pointer staying valid.
      const float* a = cloud.las ? cloud.las->getPoint(k) : &cloud.xyz[size_t(3 * k)];
      const float ax = a[0], ay = a[1];
      const float* b = cloud.las ? cloud.las->getPoint(k + 1) : &cloud.xyz[size_t(3 * k + 3)];
      // Each tenth point ends a row, and the next one starts again in the west, so that pair is
      // not a centimetre apart in x.
      if (k % 10 != 9) {
        ASSERT_NEAR(b[0] - ax, 0.01f, 1e-4f) << k;
      }
      ASSERT_NEAR(ax, 0.45f + 0.01f * float(k % 10), 1e-4f) << k;
      ASSERT_NEAR(ay, 0.56f + 0.01f * float(k / 10), 1e-4f) << k;
    }
  }
}

TEST(Las, brokenFilesAreRefusedNamingTheFile)
{
  TempDir dir;
  std::string laz = zelvik_geofiles::lasBytes(2, 0, lasPatch(0, 0, 2, 1.0));
  // Byte 104 of a LAS header is the point format, and its high bit marks the points as
  // LASzip-compressed. Setting it on a plain file gives one that claims compression but lacks the
  // record describing it.
  laz[104] = char(laz[104] | 0x80);
  std::string truncated = zelvik_geofiles::lasBytes(2, 0, lasPatch(0, 0, 2, 1.0));
  truncated.resize(truncated.size() - 10);
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {{"scan.laz", laz, "no LASzip record"},
               {"short.las", truncated, "points"},
               {"notlas.las", "LASX and more", "not a LAS file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.bytes);
    LocalOrigin origin;
    PointData cloud;
    std::string error;
    EXPECT_FALSE(loadPoints(path, origin, cloud, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Colours, intensity and classes where the file has them: text columns named by a header
// (in any order, with columns beside them) and PLY vertex properties.
TEST(PointFiles, coloursIntensityAndClassesAreKeptWhereTheFileHasThem)
{
  TempDir dir;
  // The first file lists its columns out of order and has a Time column to ignore. The second has
  // colours above 255, which are 16-bit and are reduced to 8 bits: 65535 becomes 255, 32896
  // becomes 128 and 257 becomes 1. An attribute the file lacks must leave its vector empty.
  const struct {
    const char* name;
    const char* bytes;
    std::vector<uint8_t> rgb;
    std::vector<uint16_t> intensity;
    std::vector<uint8_t> classes;
  } cases[] = {
    {"scan.csv",
     "Intensity;X;Y;Z;R;G;B;Time\n7;1;2;3;255;0;10;0.5\n8;-4.5;5;6.25;0;128;20;0.6\n9;7;-8;9;1;2;3;0.7\n",
     {255, 0, 10, 0, 128, 20, 1, 2, 3}, {7, 8, 9}, {}},
    {"wide.csv", "x y z red green blue\n1 2 3 65535 0 0\n-4.5 5 6.25 0 32896 0\n7 -8 9 0 0 257\n",
     {255, 0, 0, 0, 128, 0, 0, 0, 1}, {}, {}},
    {"c.ply",
     "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
     "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar classification\n"
     "end_header\n1 2 3 255 0 0 2\n-4.5 5 6.25 0 255 0 5\n7 -8 9 0 0 255 6\n",
     {255, 0, 0, 0, 255, 0, 0, 0, 255}, {}, {2, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointData points;
    LocalOrigin origin = zeroOrigin();
    std::string error;
    ASSERT_TRUE(loadPoints(dir.write(c.name, c.bytes), origin, points, error)) << error;
    expectThreePoints(points);
    EXPECT_EQ(points.rgb, c.rgb);
    EXPECT_EQ(points.intensity, c.intensity);
    EXPECT_EQ(points.classification, c.classes);
  }
}

// Numbers that do not fit a float, not-numbers and lines past 64 KiB are errors naming the
// file and the line, never a silent end of reading or an infinite point.
TEST(Xyz, outOfRangeNumbersAndOverlongLinesAreErrors)
{
  TempDir dir;
  // 1e400 is too large even for a double, so parsing the column fails. 1e39 is a valid double but
  // above the largest float, about 3.4e38, so it is caught later and reported by point and axis.
  // The overlong line is followed by a good one, so a reader that merely stopped there would lose
  // it unnoticed.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {{"1 2 3\n1e400 2 3\n", "line 2 column 1 holds 1e400, out of range"},
               {"1 2 3\n1 1e39 3\n", "point 2 has y = 1e+39, beyond the range of a float"},
               {"1 2 3\n1 2 nan\n", "line 2 column 3 holds nan, not a finite number"},
               {"1 2 3\n" + std::string(70000, '4') + " 5 6\n7 8 9\n", "line 2 is longer than 65536 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string path = dir.write("p.xyz", c.text);
    PointData points;
    LocalOrigin origin = zeroOrigin();
    std::string error;
    EXPECT_FALSE(loadXyz(path, origin, points, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The first line of each file is valid, yet a failed load must not hand over that one point as
    // if it were the whole file.
    EXPECT_EQ(points.count(), 0);
  }
}

// A DEM and a LAS scan of the same ground, read with one origin: every scan point lies on
// the terrain, its height that of the grid where it stands, to the millimetre, though the
// coordinates are in the millions.
TEST(LocalOrigin, aScanOfTheGroundLiesOnTheDemReadWithTheSameOrigin)
{
  TempDir dir;
  // The ground is a tilted plane with different slopes east and north, so a shift or a swap of
  // axes between the two files changes the heights.
  auto height = [](double easting, double northing) {
    return 100.0 + 0.2 * (easting - 500000.0) + 0.1 * (northing - 4600000.0);
  };
  Raster raster;
  raster.columns = 32;
  raster.rows = 32;
  raster.epsg = 32633;
  const double transform[6] = {500000.0, 2.0, 0.0, 4600064.0, 0.0, -2.0};
  std::memcpy(raster.transform, transform, sizeof(transform));
  // Evaluates the plane at pixel centres: the edges lie at 500000 and 4600064, so the first centre
  // is half a pixel in, at 500001 and 4600063.
  raster.value = [&](int c, int r) { return height(500001.0 + 2.0 * c, 4600063.0 - 2.0 * r); };
  const std::string dem = dir.file("dem.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(dem, raster));
  // Scan points on grid points, at millimetre resolution.
  std::vector<LasPoint> points;
  for (int c = 3; c < 30; c += 3)
    for (int r = 2; r < 30; r += 4) {
      const double x = 500001.0 + 2.0 * c, y = 4600063.0 - 2.0 * r;
      points.push_back({x, y, height(x, y), 0, 2, {0, 0, 0}});
    }
  const double offset[3] = {500000.0, 4600000.0, 0.0};
  const std::string scan = dir.write("scan.las", zelvik_geofiles::lasBytes(2, 0, points, 0.001, offset));

  LocalOrigin origin;
  GridData grid;
  PointData cloud;
  std::string error;
  // The DEM is loaded first and fixes the origin at its south-west pixel centre, 500001 and
  // 4600001; the scan is then placed relative to that and not to its own corner.
  ASSERT_TRUE(loadRasterGrid(dem, 0, origin, grid, error)) << error;
  ASSERT_TRUE(loadPoints(scan, origin, cloud, error)) << error;
  for (int k = 0; k < cloud.count(); ++k) {
    const float* p = cloud.las->getPoint(k);
    // Turns a local position back into grid indices. The point of column 3, row 2 lies at 500007,
    // 4600059, which is 6 and 58 from the origin, so i = 3 and j = 29; both files must give 100 +
    // 1.4 + 5.9 = 107.3 there. The indices must come out nearly whole before they are rounded, or
    // a shifted scan could pass by snapping to a neighbour.
    const double i = (double(p[0]) - grid.offsetX) / grid.spacingI;
    const double j = (double(p[1]) - grid.offsetY) / grid.spacingJ;
    ASSERT_NEAR(i, std::round(i), 1e-4) << k;
    ASSERT_NEAR(j, std::round(j), 1e-4) << k;
    ASSERT_NEAR(p[2], gridAt(grid, int(std::round(i)), int(std::round(j))), 1e-3) << k;
  }
}
