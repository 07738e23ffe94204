// zelvik-render run as users run it: exit codes and messages for bad inputs, and the
// pictures it writes, read back and looked at pixel by pixel.
#include "GeoFiles.h"
#include "LasFixtures.h"
#include "Pictures.h"
#include "RunProgram.h"
#include "TempDir.h"

#include "GLTestContext.h"
#include "PngRead.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoPointSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <gdal.h>
#include <gtest/gtest.h>


#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Runs zelvik-render with `arguments` (a shell word list), standard error with the output.
ProgramRun runRender(const std::string& arguments)
{
  return runProgram(ZELVIK_RENDER_EXE, arguments);
}

bool fileExists(const std::string& path)
{
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr)
    std::fclose(file);
  return file != nullptr;
}

// The scene file at `path` read by the toolkit, referenced; null when it cannot be read.
SoSeparator* readScene(const std::string& path)
{
  SoInput input;
  if (!input.openFile(path.c_str()))
    return nullptr;
  SoSeparator* root = SoDB::readAll(&input);
  if (root != nullptr)
    root->ref();
  return root;
}

int stripSetsIn(SoNode* root)
{
  SoSearchAction search;
  search.setType(SoIndexedTriangleStripSet::getClassTypeId());
  search.setInterest(SoSearchAction::ALL);
  search.apply(root);
  return search.getPaths().getLength();
}

// A 64 x 64 GeoTIFF of a tilted plane, 1 m pixels, with a no-data square in the middle.
std::string writeHoledGeoTiff(const TempDir& dir)
{
  GDALAllRegister();
  const std::string path = dir.file("holed.tif");
  const int n = 64;
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), n, n, 1,
                                    GDT_Float32, nullptr);
  double transform[6] = {0.0, 1.0, 0.0, 64.0, 0.0, -1.0};
  GDALSetGeoTransform(dataset, transform);
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  GDALSetRasterNoDataValue(band, -32768.0);
  std::vector<float> values(size_t(n) * n);
  for (int row = 0; row < n; ++row)
    for (int i = 0; i < n; ++i) {
      const bool hole = std::abs(i - 32) < 8 && std::abs(row - 32) < 8;
      values[size_t(i + row * n)] = hole ? -32768.f : 0.05f * float(i + row);
    }
  EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, n, n, values.data(), n, n, GDT_Float32, 0, 0), CE_None);
  GDALClose(dataset);
  return path;
}

} // namespace

TEST(RenderProgram, badInputsGiveClearErrorsAndNoPicture)
{
  TempDir dir;
  const std::string junk = dir.write("junk.tif", "not a raster at all\n");
  const std::string shortRaw = dir.write("short.raw", std::string(24, '\0'));
  const std::string badPly = dir.write("bad.ply", "plx\n");
  // 160 GB of values claimed by a header of a few bytes.
  const std::string huge = dir.write("huge.asc", "ncols 200000\nnrows 200000\nxllcorner 0\n"
                                                 "yllcorner 0\ncellsize 5\nNODATA_value -1\n1 2 3\n");
  const std::string holed = writeHoledGeoTiff(dir);
  const std::string small = dir.write("small.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\n"
                                                   "cellsize 1\n1 2 3\n4 5 6\n");
  // 32 GB of zeros that take no disk, read in place.
  const std::string sparse = dir.write("sparse.raw", "");
  EXPECT_EQ(truncate(sparse.c_str(), off_t(100000) * 80000 * 4), 0);
  const std::string out = dir.file("out.png");
  const struct {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
    {sparse + " --size 100000x80000 --map-raw on --write " + dir.file("big.iv") + " -o " + out, 1,
     "is built in memory before it is written"},
    {dir.file("missing.tif") + " -o " + out, 1, "cannot open"},
    {junk + " -o " + out, 1, "is not a raster"},
    {shortRaw + " --size 4x4 -o " + out, 1, "needs 64 bytes of float32"},
    {shortRaw + " -o " + out, 1, "give its size with --size"},
    {shortRaw + " --size 4by4 -o " + out, 1, "--size wants NIxNJ"},
    {badPly + " -o " + out, 1, "is not a PLY file"},
    {huge + " -o " + out, 1, "does not fit in this machine's memory"},
    {holed + " " + small + " -o " + out, 1, "the property grid " + small + " is 3x2, the grid"},
    {holed + " " + small + " " + holed + " -o " + out, 1, "at most two grids"},
    {dir.file("missing.xyz") + " -o " + out, 1, "cannot open"},
    {"--bogus -o " + out, 2, "--bogus"},
    {"--style wobbly -o " + out, 2, "wobbly"},
    {"--image 0x10 -o " + out, 2, "--image wants WxH"},
    {"--terrain-size 64x48", 2, "--output is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runRender(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fileExists(out));
  }
}

TEST(RenderProgram, unwritablePictureIsAnError)
{
  const ProgramRun run = runRender("--terrain-size 64x48 --image 64x48 -o /nonexistent-dir/out.png");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot write /nonexistent-dir/out.png"), std::string::npos) << run.output;
}

// Seen from straight above, the plane fills the middle of the picture around a hole where
// the raster has no data; the surface is lit, not black.
TEST(RenderProgram, geoTiffSurfaceFromAboveShowsItsNoDataHole)
{
  TempDir dir;
  const std::string out = dir.file("holed.png");
  const ProgramRun run = runRender(writeHoledGeoTiff(dir) + " --elevation 90 --image 300x300 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("tiles drawn"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("frame 1:"), std::string::npos) << run.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  ASSERT_EQ(image.width, 300);
  ASSERT_EQ(image.height, 300);
  // Surface extent along the middle row.
  int left = -1, right = -1;
  for (int x = 0; x < image.width; ++x)
    if (!image.isBackground(x, 75)) {
      if (left < 0)
        left = x;
      right = x;
    }
  ASSERT_GE(left, 0) << "nothing drawn";
  EXPECT_TRUE(image.isBackground(0, 0));
  EXPECT_TRUE(image.isBackground(150, 150)) << "no hole in the middle";
  const int span = right - left;
  EXPECT_GT(span, 100);
  // Points a quarter of the way in from each side are on the surface, and lit.
  for (const int x : {left + span / 4, right - span / 4})
    for (const int y : {150 - span / 4, 150 + span / 4}) {
      EXPECT_FALSE(image.isBackground(x, y)) << x << ", " << y;
      EXPECT_GT(image.brightness(x, y), 60.f) << x << ", " << y;
    }
}

// The strips wind both ways; with two-sided lighting the surface is lit from whichever
// side it is seen, in every style.
TEST(RenderProgram, builtInTerrainIsLitFromTheViewersSide)
{
  TempDir dir;
  const struct {
    const char* options;
    float minBrightness;
  } views[] = {{"--azimuth 0 --elevation 35", 50.f},
               {"--azimuth 180 --elevation 35", 50.f},
               {"--azimuth 90 --elevation 60 --style lines", 30.f},
               {"--azimuth 270 --elevation 60 --colour table", 40.f},
               {"--azimuth 45 --elevation 50 --colour ramp", 40.f}};
  for (const auto& v : views) {
    SCOPED_TRACE(v.options);
    const std::string out = dir.file("terrain.png");
    const ProgramRun run = runRender(std::string("--terrain-size 256x192 --image 320x240 ") + v.options + " -o " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The toolkit's warning that it found no GLX context is not the user's concern.
    EXPECT_EQ(run.output.find("GLX context"), std::string::npos) << run.output;
    Image image;
    ASSERT_TRUE(readPng(out, image));
    double sum = 0.0;
    int surface = 0, coloured = 0;
    for (int y = 60; y < 180; ++y)
      for (int x = 80; x < 240; ++x) {
        if (image.isBackground(x, y))
          continue;
        ++surface;
        sum += image.brightness(x, y);
        const unsigned char* p = image.at(x, y);
        coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60 ? 1 : 0;
      }
    ASSERT_GT(surface, 2000);
    EXPECT_GT(sum / surface, v.minBrightness);
    if (std::strstr(v.options, "--colour") != nullptr) {
      EXPECT_GT(coloured, surface / 4) << "surface is not coloured";
    }
  }
}

TEST(RenderProgram, plyAndXyzPointCloudsAreDrawn)
{
  TempDir dir;
  std::string ply = "ply\nformat ascii 1.0\nelement vertex 1000\nproperty float x\n"
                    "property float y\nproperty float z\nend_header\n";
  std::string xyz;
  // Kilometres apart: the node enlarges points nearer than 5000 units to the eye.
  for (int k = 0; k < 1000; ++k) {
    const std::string line = std::to_string(1000 * (k % 10)) + " " + std::to_string(1000 * ((k / 10) % 10)) +
                             " " + std::to_string(1000 * (k / 100)) + "\n";
    ply += line;
    xyz += line;
  }
  for (const std::string& input : {dir.write("cube.ply", ply), dir.write("cube.xyz", xyz)}) {
    SCOPED_TRACE(input);
    const std::string out = dir.file("cloud.png");
    const ProgramRun run = runRender(input + " --point-size 3 --image 200x200 -o " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("points 1000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("buckets drawn"), std::string::npos) << run.output;
    Image image;
    ASSERT_TRUE(readPng(out, image));
    int lit = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        lit += image.isBackground(x, y) ? 0 : 1;
    EXPECT_GT(lit, 500);
    EXPECT_TRUE(image.isBackground(0, 0));
  }
}

// A raw grid read into memory and the same file mapped in place (--map-raw on) give the
// same figures; the pictures differ at most where cached and computed normals do.
TEST(RenderProgram, mappedRawGridDrawsLikeTheReadOne)
{
  TempDir dir;
  const int ni = 96, nj = 64;
  std::vector<float> values(size_t(ni * nj));
  for (int j = 0; j < nj; ++j)
    for (int i = 0; i < ni; ++i) {
      const bool hole = std::abs(i - 60) < 5 && std::abs(j - 30) < 5;
      values[size_t(i + j * ni)] =
        hole ? std::nanf("") : 6.f * std::sin(0.1f * float(i)) * std::cos(0.13f * float(j));
    }
  const std::string raw = dir.write(
    "hills.raw", std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
  Image images[2];
  std::string figures[2];
  const char* modes[2] = {"off", "on"};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(modes[m]);
    const std::string out = dir.file(std::string("hills-") + modes[m] + ".png");
    const ProgramRun run = runRender(raw + " --size 96x64 --map-raw " + modes[m] +
                                     " --elevation 90 --image 240x160 -o " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("mapped, read in place") != std::string::npos, m == 1) << run.output;
    const size_t at = run.output.find("grid 96x64");
    ASSERT_NE(at, std::string::npos) << run.output;
    figures[m] = run.output.substr(at, run.output.find('\n', at) - at);
    ASSERT_TRUE(readPng(out, images[m]));
  }
  EXPECT_EQ(figures[0], figures[1]);
  EXPECT_NE(figures[1].find("81 absent"), std::string::npos) << figures[1];
  int drawn[2] = {0, 0}, differ = 0;
  for (int y = 0; y < images[0].height; ++y)
    for (int x = 0; x < images[0].width; ++x) {
      for (int m = 0; m < 2; ++m)
        drawn[m] += images[m].isBackground(x, y) ? 0 : 1;
      differ += images[0].isBackground(x, y) != images[1].isBackground(x, y) ? 1 : 0;
    }
  EXPECT_GT(drawn[0], 240 * 160 / 4);
  EXPECT_EQ(differ, 0);
}

TEST(RenderProgram, writesTheGridAsASceneFileThatReadsBack)
{
  zelvik_test::initToolkit();
  TempDir dir;
  const std::string iv = dir.file("grid.iv");
  const ProgramRun run = runRender("--terrain-size 80x60 --image 64x48 -o " + dir.file("g.png") + " --write " + iv);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  SoSeparator* root = readScene(iv);
  ASSERT_NE(root, nullptr);
  EXPECT_GT(stripSetsIn(root), 0);
  root->unref();
}

// A cloud alone is written too: its points as a toolkit point set, which reads back and
// draws through the toolkit alone.
TEST(RenderProgram, writesTheCloudAsASceneFileThatReadsBack)
{
  zelvik_test::initToolkit();
  TempDir dir;
  const std::string iv = dir.file("cloud.iv");
  const ProgramRun run = runRender("--synthetic cloud --cloud-points 1000 --image 64x48 -o " +
                                   dir.file("c.png") + " --write " + iv);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("wrote " + iv), std::string::npos) << run.output;
  SoSeparator* root = readScene(iv);
  ASSERT_NE(root, nullptr);
  SoSearchAction search;
  search.setType(SoPointSet::getClassTypeId());
  search.apply(root);
  ASSERT_NE(search.getPath(), nullptr);
  const SoPointSet* points = static_cast<SoPointSet*>(search.getPath()->getTail());
  const SoVertexProperty* property =
    static_cast<const SoVertexProperty*>(points->vertexProperty.getValue());
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->vertex.getNum(), 1000);
  root->unref();
}

// ---- Real geodata: degrees, georeferenced scans, failures that must be failures.

namespace {

using zelvik_geofiles::LasPoint;
using zelvik_geofiles::Raster;

// Box of the pixels that are not background; false when there are none.
// A DEM in degrees at 60 degrees north, 90 x 60 pixels of 3 arc-seconds: 1.5 times wider
// than tall in degrees, but 0.75 times as wide as tall on the ground. A hill of 300 m, and
// no data in its north-east corner.
std::string writeDegreeDem(const TempDir& dir)
{
  Raster raster;
  raster.columns = 90;
  raster.rows = 60;
  raster.epsg = 4326;
  const double pixel = 3.0 / 3600.0;
  const double transform[6] = {10.0, pixel, 0.0, 60.0 + 30 * pixel, 0.0, -pixel};
  std::memcpy(raster.transform, transform, sizeof(transform));
  raster.hasNoData = true;
  raster.noData = -32768.0;
  raster.value = [](int c, int r) {
    if (c >= 70 && r < 15)
      return -32768.0;
    const double dx = (c - 45) / 30.0, dy = (r - 30) / 20.0;
    return 600.0 + 300.0 * std::exp(-(dx * dx + dy * dy));
  };
  const std::string path = dir.file("degrees.tif");
  EXPECT_TRUE(zelvik_geofiles::writeGeoTiff(path, raster));
  return path;
}

} // namespace

// Seen from above, the DEM in degrees has its shape on the ground, not its shape in
// degrees, with lit relief and the missing corner in the north-east (top right).
TEST(GeoData, geographicDemFromAboveHasItsShapeOnTheGround)
{
  TempDir dir;
  const std::string out = dir.file("degrees.png");
  const ProgramRun run = runRender(writeDegreeDem(dir) + " --elevation 90 --azimuth 0 --image 400x400 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("is in degrees: placed in metres at its centre latitude"), std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find("local origin: longitude"), std::string::npos) << run.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  const float aspect = float(right - left + 1) / float(bottom - top + 1);
  EXPECT_NEAR(aspect, 0.75f, 0.06f);
  const int width = right - left + 1, height = bottom - top + 1;
  // The missing corner (columns 70 on, rows before 15) and the lit hill top.
  EXPECT_TRUE(image.isBackground(left + width * 9 / 10, top + height / 10));
  EXPECT_FALSE(image.isBackground(left + width / 10, top + height / 10));
  EXPECT_FALSE(image.isBackground(left + width * 9 / 10, top + height * 9 / 10));
  EXPECT_GT(image.brightness(left + width / 2, top + height / 2), 60.f);
}

namespace {

// A DEM in UTM 33N (EPSG 32633) at easting 500000, northing 4600000: 64 x 64 pixels of 2 m
// over a slope rising 0.2 m a metre to the east from 100 m, and a LAS scan of its eastern
// half, in red, on the same ground.
double slopeHeight(double easting)
{
  return 100.0 + 0.2 * (easting - 500000.0);
}

void writeDemAndScan(const TempDir& dir, std::string& dem, std::string& scan)
{
  Raster raster;
  raster.columns = 64;
  raster.rows = 64;
  raster.epsg = 32633;
  const double transform[6] = {500000.0, 2.0, 0.0, 4600128.0, 0.0, -2.0};
  std::memcpy(raster.transform, transform, sizeof(transform));
  raster.value = [](int c, int) { return slopeHeight(500000.0 + 2.0 * c + 1.0); };
  dem = dir.file("dem.tif");
  EXPECT_TRUE(zelvik_geofiles::writeGeoTiff(dem, raster));
  std::vector<LasPoint> points;
  for (int j = 0; j < 120; ++j)
    for (int i = 0; i < 60; ++i) {
      const double x = 500066.0 + i, y = 4600004.0 + j;
      points.push_back({x, y, slopeHeight(x), 300, 2, {65535, 0, 0}});
    }
  const double offset[3] = {500000.0, 4600000.0, 0.0};
  scan = dir.write("scan.las", zelvik_geofiles::lasBytes(2, 2, points, 0.001, offset));
}

} // namespace

TEST(GeoData, demAndLasScanOfTheSameGroundShareOneOrigin)
{
  TempDir dir;
  std::string dem, scan;
  writeDemAndScan(dir, dem, scan);
  const std::string out = dir.file("both.png");
  const ProgramRun run = runRender(dem + " " + scan + " --elevation 90 --azimuth 0 --image 300x300 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("local origin: 500001 4600001 0 subtracted from every input"), std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find("points 7200"), std::string::npos) << run.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  // The scan covers the eastern half of the terrain, not somewhere beside it: the west
  // quarter shows the terrain's own colour, the east quarter the scan's.
  const int middle = (top + bottom) / 2, width = right - left + 1;
  const auto terrainColoured = [&image](int x, int y) {
    const unsigned char* p = image.at(x, y);
    return p[0] > p[2] + 20 && std::abs(p[0] - p[1]) < 25;
  };
  EXPECT_TRUE(terrainColoured(left + width / 8, middle));
  EXPECT_TRUE(terrainColoured(left + width * 3 / 8, middle));
  int red = 0;
  for (int x = left + width * 5 / 8; x < left + width * 7 / 8; ++x)
    red += image.isRed(x, middle) ? 1 : 0;
  EXPECT_GT(red, width / 8) << "the scan's own colours in its half";
  EXPECT_NE(run.output.find("colour: by rgb"), std::string::npos) << run.output;
}

TEST(GeoData, failuresExitNonZeroNamingTheFileAndLeaveNoPicture)
{
  TempDir dir;
  Raster empty;
  empty.hasNoData = true;
  empty.noData = -1.0;
  empty.value = [](int, int) { return -1.0; };
  const std::string allAbsent = dir.file("nodata.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(allAbsent, empty));
  // Only every other point present: no cell of the surface has its four corners.
  Raster sparse;
  sparse.columns = sparse.rows = 8;
  sparse.hasNoData = true;
  sparse.noData = -1.0;
  sparse.value = [](int c, int r) { return (c + r) % 2 == 0 ? double(c) : -1.0; };
  const std::string checkerboard = dir.file("sparse.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(checkerboard, sparse));
  const std::string huge = dir.write("huge.xyz", "1 2 3\n4 1e400 6\n");
  const std::string tooLong = dir.write("long.xyz", "1 2 3\n" + std::string(70000, '7') + " 8 9\n");
  const std::string out = dir.file("out.png");
  const struct {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
    {allAbsent + " -o " + out, 1, allAbsent + " holds no value: every one of its 12 points is no-data"},
    {checkerboard + " -o " + out, 1, "the frame drew nothing"},
    {"--terrain-size 64x48 --zscale nan -o " + out, 2, "--zscale: wants a positive finite number"},
    {"--terrain-size 64x48 --elevation nan -o " + out, 2, "--elevation: wants a finite number"},
    {huge + " -o " + out, 1, huge + ": line 2 column 2 holds 1e400, out of range"},
    {tooLong + " -o " + out, 1, tooLong + ": line 2 is longer than 65536 bytes"},
    {"--terrain-size 64x48 -o " + out + " --write " + dir.file("missing/grid.iv"), 1,
     "cannot write " + dir.file("missing/grid.iv") + ": its directory"},
    {"--terrain-size 64x48 --image 64x48 -o /dev/full", 1, "cannot write /dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runRender(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fileExists(out));
    EXPECT_FALSE(fileExists(dir.file("grid.iv")));
  }
}

// A binary PLY from a pipe whose header claims 400 million vertices gets an error once the
// data run out, without first allocating the 4.8 GB the header asks for.
TEST(GeoData, plyCountFromAPipeIsNotAllocatedBeforeTheData)
{
  TempDir dir;
  const std::string fifo = dir.file("pipe.ply");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string header = "ply\\nformat binary_little_endian 1.0\\nelement vertex 400000000\\n"
                             "property float x\\nproperty float y\\nproperty float z\\nend_header\\n";
  // Under a memory limit far below what the header asks for; the writer closes the pipe
  // after ten vertices.
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space: no limit can be set under it.
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 3000000; ";
#endif
  const std::string limited = "bash -c \"" + limit + "(printf '" + header + "'; head -c 120 /dev/zero) > " +
                              fifo + " & " + ZELVIK_RENDER_EXE + " " + fifo + " -o " + dir.file("p.png") + "\"";
  FILE* pipe = popen((limited + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << output;
  EXPECT_NE(output.find(fifo + " ends after 10 of 400000000 vertex records"), std::string::npos) << output;
}

// --write writes the surface whatever is shown, as text or in the toolkit's binary format
// (by option or by the .ivb extension), under the local origin's translation.
TEST(GeoData, sceneFileHoldsTheSurfaceAndTheOriginInEitherFormat)
{
  zelvik_test::initToolkit();
  TempDir dir;
  std::string dem, scan;
  writeDemAndScan(dir, dem, scan);
  const struct {
    const char* name;
    const char* options;
    const char* header;
  } cases[] = {{"lines.iv", "--style lines", "#Inventor V2.1 ascii"},
               {"points.ivb", "--style points", "#Inventor V2.1 binary"},
               {"boxes.iv", "--style boxes --write-format binary", "#Inventor V2.1 binary"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iv = dir.file(c.name);
    const ProgramRun run = runRender(dem + " " + c.options + " --image 64x48 -o " + dir.file("g.png") + " --write " + iv);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    FILE* file = std::fopen(iv.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char head[32] = {0};
    EXPECT_EQ(std::fread(head, 1, std::strlen(c.header), file), std::strlen(c.header));
    std::fclose(file);
    EXPECT_STREQ(head, c.header);
    SoSeparator* root = readScene(iv);
    ASSERT_NE(root, nullptr);
    EXPECT_GT(stripSetsIn(root), 0);
    SoSearchAction search;
    search.setType(SoTranslation::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    search.apply(root);
    ASSERT_NE(search.getPath(), nullptr);
    const SbVec3f origin = static_cast<SoTranslation*>(search.getPath()->getTail())->translation.getValue();
    EXPECT_EQ(origin, SbVec3f(500001.f, 4600001.f, 0.f));
    root->unref();
  }
  const ProgramRun full = runRender(dem + " --image 64x48 -o " + dir.file("g.png") + " --write /dev/full");
  EXPECT_EQ(full.exitCode, 1) << full.output;
  EXPECT_NE(full.output.find("cannot write /dev/full: No space left on device"), std::string::npos) << full.output;
}

// One point is framed and drawn, not a blank picture.
TEST(GeoData, aOnePointCloudIsDrawn)
{
  TempDir dir;
  const std::string out = dir.file("one.png");
  const ProgramRun run = runRender(dir.write("one.xyz", "4600000.5 500000.25 12\n") + " --image 100x100 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  EXPECT_NEAR((left + right) / 2, 50, 3);
  EXPECT_NEAR((top + bottom) / 2, 50, 3);
}

namespace {

// A 6 x 6 lattice of points `spacing` apart at coordinates `x0`, `y0`, as XYZ text.
std::string lattice(double x0, double y0, double spacing)
{
  std::string text;
  char line[128];
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i) {
      std::snprintf(line, sizeof(line), "%.6f %.6f %.6f\n", x0 + i * spacing, y0 + j * spacing,
                    0.05 * spacing * ((i + j) % 2));
      text += line;
    }
  return text;
}

} // namespace

// Whatever the extent, at the default view each point is a few pixels wide: a cloud of
// 0.2 units (a scanned object), one of 3 km (a lidar tile) and one of 100 km (a survey).
TEST(GeoData, pointsAreAFewPixelsWideForTinyAndHugeClouds)
{
  TempDir dir;
  const struct {
    const char* name;
    double x0, y0, spacing;
  } clouds[] = {{"object.xyz", 0.0, 0.0, 0.04}, {"tile.xyz", 500000.0, 4600000.0, 600.0},
                {"survey.xyz", 300000.0, 4400000.0, 20000.0}};
  for (const auto& c : clouds) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("cloud.png");
    const ProgramRun run = runRender(dir.write(c.name, lattice(c.x0, c.y0, c.spacing)) +
                                     " --elevation 90 --image 300x300 -o " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Image image;
    ASSERT_TRUE(readPng(out, image));
    int lit = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        lit += image.isBackground(x, y) ? 0 : 1;
    // 36 separate points of 2 to 5 pixels across.
    EXPECT_GE(lit, 36 * 4);
    EXPECT_LE(lit, 36 * 25);
  }
}

// Colours by class (the ASPRS colours) and by intensity; a colouring the file cannot give
// is an error naming the file.
TEST(GeoData, pointColoursByClassIntensityOrAnErrorWhenTheFileHasNone)
{
  TempDir dir;
  std::vector<LasPoint> points;
  // 80 x 80 points, close enough to cover the picture.
  for (int k = 0; k < 6400; ++k)
    points.push_back({500000.0 + 0.25 * (k % 80), 4600000.0 + 0.25 * (k / 80), 100.0,
                      uint16_t(k < 3200 ? 10 : 60000), uint8_t(k % 80 < 40 ? 2 : 9), {0, 0, 0}});
  const std::string las = dir.write("classes.las", zelvik_geofiles::lasBytes(2, 1, points));
  const std::string xyz = dir.write("plain.xyz", "1 2 3\n4 5 6\n7 8 9\n");
  const std::string out = dir.file("c.png");
  const ProgramRun byClass = runRender(las + " --point-colour classification --elevation 90 --image 200x200 -o " + out);
  ASSERT_EQ(byClass.exitCode, 0) << byClass.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  // Ground (class 2, brown) in the west half, water (class 9, blue) in the east.
  const unsigned char* west = image.at(left + (right - left) / 4, (top + bottom) / 2);
  const unsigned char* east = image.at(left + (right - left) * 3 / 4, (top + bottom) / 2);
  EXPECT_GT(west[0], west[2] + 60);
  EXPECT_GT(east[2], east[0] + 100);

  const ProgramRun byIntensity = runRender(las + " --point-colour intensity --elevation 90 --image 200x200 -o " + out);
  ASSERT_EQ(byIntensity.exitCode, 0) << byIntensity.output;
  ASSERT_TRUE(readPng(out, image));
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  // Weak returns in the south half (dark grey), strong ones in the north (light).
  EXPECT_LT(image.brightness((left + right) / 2, bottom - (bottom - top) / 4) + 100.f,
            image.brightness((left + right) / 2, top + (bottom - top) / 4));

  const ProgramRun noRgb = runRender(xyz + " --point-colour rgb -o " + out);
  EXPECT_EQ(noRgb.exitCode, 1) << noRgb.output;
  EXPECT_NE(noRgb.output.find(xyz + ": the point file has no rgb to colour by"), std::string::npos) << noRgb.output;
}

namespace {

// The index files in `directory`, by name.
std::vector<std::string> indexFiles(const std::string& directory)
{
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr)
    return names;
  while (const dirent* entry = ::readdir(dir))
    if (std::strstr(entry->d_name, ".idx") != nullptr)
      names.push_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

// A cloud is bucketed once: the first run keeps its buckets in the index directory under the
// file's identity and the next run draws the same picture from them; a changed file gets an
// index of its own, and --no-index keeps none.
TEST(KeptIndex, cloudBucketsAreKeptUnderTheFilesIdentity)
{
  TempDir dir;
  const std::string cloud = dir.write("tile.xyz", lattice(500000.0, 4600000.0, 600.0));
  const std::string index = dir.file("index");
  Image pictures[2];
  for (int run = 0; run < 2; ++run) {
    const std::string out = dir.file("run" + std::to_string(run) + ".png");
    const ProgramRun ran =
      runRender(cloud + " --index-dir " + index + " --image 200x200 -o " + out);
    ASSERT_EQ(ran.exitCode, 0) << ran.output;
    ASSERT_TRUE(readPng(out, pictures[run]));
    ASSERT_EQ(indexFiles(index).size(), 1u);
  }
  EXPECT_GT(pictures[0].rgb.size(), 0u);
  EXPECT_TRUE(pictures[0].rgb == pictures[1].rgb);

  dir.write("tile.xyz", lattice(500000.0, 4600000.0, 500.0));
  const std::string changed = dir.file("changed.png");
  ASSERT_EQ(runRender(cloud + " --index-dir " + index + " -o " + changed).exitCode, 0);
  EXPECT_EQ(indexFiles(index).size(), 2u);

  const std::string none = dir.file("none");
  const std::string unkept = dir.file("unkept.png");
  ASSERT_EQ(runRender(cloud + " --no-index --index-dir " + none + " -o " + unkept).exitCode, 0);
  EXPECT_TRUE(indexFiles(none).empty());
}

// A LAS file's record bounds are kept beside its buckets, so that a second run scans nothing
// and draws the same picture; a file changed in place, of the same size, is scanned and
// filed anew and drawn as without any index.
TEST(KeptIndex, lasBoundsAreKeptAndAChangedFileIsScannedAgain)
{
  TempDir dir;
  const std::string las = dir.write("scan.las", scanLasBytes());
  const std::string index = dir.file("index");
  Image pictures[2];
  for (int run = 0; run < 2; ++run) {
    const std::string out = dir.file("run" + std::to_string(run) + ".png");
    const ProgramRun ran = runRender(las + " --index-dir " + index + " --image 200x200 -o " + out);
    ASSERT_EQ(ran.exitCode, 0) << ran.output;
    ASSERT_TRUE(readPng(out, pictures[run]));
    const std::vector<std::string> kept = indexFiles(index);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                            [](const std::string& name) {
                              return name.find(".bounds.idx") != std::string::npos;
                            }),
              1);
  }
  EXPECT_TRUE(pictures[0].rgb == pictures[1].rgb);

  std::vector<LasPoint> moved = scanPoints();
  for (LasPoint& p : moved)
    p.x += p.y > 5400050.0 ? 40.0 : 0.0;
  const double offset[3] = {500000.0, 5400000.0, 0.0};
  dir.write("scan.las", withCrsRecord(zelvik_geofiles::lasBytes(2, 3, moved, 0.001, offset)));
  Image changed[2];
  const std::string kept = dir.file("changed.png"), fresh = dir.file("fresh.png");
  ASSERT_EQ(runRender(las + " --index-dir " + index + " --image 200x200 -o " + kept).exitCode, 0);
  ASSERT_EQ(runRender(las + " --no-index --image 200x200 -o " + fresh).exitCode, 0);
  ASSERT_TRUE(readPng(kept, changed[0]));
  ASSERT_TRUE(readPng(fresh, changed[1]));
  EXPECT_EQ(indexFiles(index).size(), 4u);
  EXPECT_TRUE(changed[0].rgb == changed[1].rgb);
  EXPECT_FALSE(changed[0].rgb == pictures[0].rgb);
}
