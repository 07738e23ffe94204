// zelvik-render given what users give it by mistake or from unusual writers: outputs that
// are inputs, decimal commas, rasters in degrees, stale LAS headers, mixed coordinate
// systems. Each case checks the exit status, the message and that no file was harmed.
#include "GeoFiles.h"
#include "Pictures.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

ProgramRun runRender(const std::string& arguments)
{
  return runProgram(ZELVIK_RENDER_EXE, arguments);
}

// The file's bytes, or "(missing)".
std::string contents(const std::string& path)
{
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return "(missing)";
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

bool exists(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<zelvik_geofiles::LasPoint> smallScan()
{
  std::vector<zelvik_geofiles::LasPoint> points;
  for (int k = 0; k < 100; ++k)
    points.push_back({500000.0 + k % 10, 4600000.0 + k / 10, 100.0 + 0.1 * k, 100, 2, {0, 0, 0}});
  return points;
}

} // namespace

TEST(Outputs, anOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsRead)
{
  TempDir dir;
  const std::string scan = dir.write("scan.las", zelvik_geofiles::lasBytes(2, 0, smallScan()));
  const std::string original = contents(scan);
  ASSERT_EQ(symlink(scan.c_str(), dir.file("link.png").c_str()), 0);
  ASSERT_EQ(link(scan.c_str(), dir.file("hard.png").c_str()), 0);
  const std::string png = dir.file("x.png");
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
    {scan + " -o " + scan, "the output " + scan + " is the input " + scan},
    {scan + " -o " + dir.file("link.png"), "is the input " + scan},
    {scan + " -o " + dir.file("hard.png"), "is the input " + scan},
    {scan + " -o " + dir.file("./sub/../scan.las"), "is the input"},
    {"--terrain-size 64x48 -o " + png + " --write " + png, "is also the output " + png},
    {"--terrain-size 64x48 -o " + png + " --write " + dir.file("./x.png"), "is also the output"},
    {scan + " -o " + dir.file("out.jpg"), "the picture is written as PNG: name it .png"},
  };
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runRender(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("reading"), std::string::npos) << "read before refusing";
    EXPECT_EQ(contents(scan), original);
    EXPECT_FALSE(exists(png));
    EXPECT_FALSE(exists(dir.file("out.jpg")));
  }
  // Two devices are no one file's contents.
  const ProgramRun run = runRender("--terrain-size 64x48 --image 64x48 -o /dev/null --write /dev/null");
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

// A comma inside a tab- or blank-separated column is a decimal comma, never a separator;
// files whose fields commas do separate read as before.
TEST(TextClouds, decimalCommasAreAnErrorNamingLineAndColumnAndCommaSeparatedFilesRead)
{
  TempDir dir;
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
    {"tabs.xyz", "95.1\t94.7\t0.5\n95,603\t94,783\t0,566\n", "line 2 column 1 is not a number: \"95,603\" (a decimal comma?"},
    {"blanks.txt", "# survey\n95,603 94,783 0,566\n", "line 2 column 1 is not a number: \"95,603\" (a decimal comma?"},
    {"third.xyz", "1 2 3\n4 5 0,566\n", "line 2 column 3 is not a number: \"0,566\""},
    {"semicolons.csv", "95,603;94,783;0,566\n", "line 1 column 1 is not a number: \"95,603\""},
    {"named.txt", "X\tY\tZ\n1\t2\t3\n4,5\t6\t7\n", "line 3 column 1 is not a number: \"4,5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("out.png");
    const ProgramRun run = runRender(dir.write(c.name, c.text) + " -o " + out);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(exists(out));
  }
  const struct {
    const char* name;
    const char* text;
  } commaSeparated[] = {
    {"plain.csv", "95.603,94.783,0.566\n96,95,1\n97,96,2\n"},
    {"spaced.csv", "95.603, 94.783, 0.566\n96 , 95 , 1\n97, 96, 2\n"},
    {"named.csv", "X,Y,Z,Intensity\n95.603,94.783,0.566,10\n96,95,1,20\n97,96,2,30\n"},
  };
  for (const auto& c : commaSeparated) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runRender(dir.write(c.name, c.text) + " --image 64x64 -o " + dir.file("csv.png"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("points 3\n"), std::string::npos) << run.output;
  }
}

namespace {

// The figure N of "about N <what>" in the program's output, -1 without one.
long long aboutFigure(const std::string& output, const std::string& what)
{
  const size_t end = output.find(" " + what);
  const size_t start = output.rfind("about ", end);
  if (end == std::string::npos || start == std::string::npos)
    return -1;
  return std::atoll(output.c_str() + start + 6);
}

} // namespace

// A budget given alone is met: --max-points and --budget turn budget sub-sampling on,
// unless --subsampling off is given too, which a note then says.
TEST(Budgets, aBudgetGivenAloneIsMetAndOneTurnedOffSaysSo)
{
  const std::string out = "--image 200x200 -o /dev/null";
  const ProgramRun cloud = runRender("--synthetic cloud --cloud-points 200000 --max-points 10000 " + out);
  ASSERT_EQ(cloud.exitCode, 0) << cloud.output;
  const long long points = aboutFigure(cloud.output, "points drawn");
  EXPECT_GT(points, 1000) << cloud.output;
  EXPECT_LE(points, 10000) << cloud.output;
  const ProgramRun grid = runRender("--terrain-size 256x192 --budget 2000 " + out);
  ASSERT_EQ(grid.exitCode, 0) << grid.output;
  const long long gridPoints = aboutFigure(grid.output, "grid points");
  EXPECT_GT(gridPoints, 100) << grid.output;
  EXPECT_LE(gridPoints, 2000) << grid.output;
  const ProgramRun off = runRender("--synthetic cloud --cloud-points 20000 --max-points 1000 --subsampling off " + out);
  ASSERT_EQ(off.exitCode, 0) << off.output;
  EXPECT_NE(off.output.find("--max-points is not met: --subsampling off draws every point"), std::string::npos)
    << off.output;
  EXPECT_EQ(aboutFigure(off.output, "points drawn"), 20000) << off.output;
}

// Inputs and options that do nothing, or less than asked, say so in one line.
TEST(Notes, directoriesUselessOptionsBlankIntensitiesAndDroppedFacesAreSaid)
{
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("tiles").c_str(), 0700), 0);
  std::vector<zelvik_geofiles::LasPoint> dark = smallScan();
  for (zelvik_geofiles::LasPoint& p : dark)
    p.intensity = 0;
  const std::string blank = dir.write("blank.las", zelvik_geofiles::lasBytes(2, 1, dark));
  const std::string mesh = dir.write("mesh.ply",
                                     "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                                     "property float y\nproperty float z\nelement face 2\n"
                                     "property list uchar int vertex_indices\nend_header\n"
                                     "0 0 0\n10 0 0\n10 10 1\n0 10 1\n3 0 1 2\n3 0 2 3\n");
  const std::string out = " --image 64x64 -o " + dir.file("out.png");
  const ProgramRun directory = runRender(dir.file("tiles") + out);
  EXPECT_EQ(directory.exitCode, 1) << directory.output;
  EXPECT_NE(directory.output.find(dir.file("tiles") + " is a directory"), std::string::npos) << directory.output;
  EXPECT_EQ(directory.output.find("not a raster"), std::string::npos) << directory.output;
  EXPECT_FALSE(exists(dir.file("out.png")));
  const struct {
    std::string arguments;
    std::string note;
    std::string figures;
  } cases[] = {
    {blank + " --point-colour intensity",
     blank + ": every intensity is 0, which shows nothing: coloured by height instead", "colour: by height"},
    {"--terrain-size 64x48 --point-colour rgb", "--point-colour applies to a point cloud, and there is none",
     "grid 64x48"},
    {"--synthetic cloud --cloud-points 1000 --colour ramp --style lines",
     "--colour applies to a grid, and there is none", "points 1000"},
    {mesh, mesh + ": its 2 face records are not drawn, only its vertices", "points 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = runRender(c.arguments + out);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.note), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.figures), std::string::npos) << run.output;
  }
}

namespace {

// A 2 m square of 21 x 21 points 10 cm apart at a northing of 5 000 000 m, where a float
// steps by half a metre: its header's bounds left at zero, as some writers leave them.
std::string staleHeaderScan(const TempDir& dir)
{
  std::vector<zelvik_geofiles::LasPoint> points;
  for (int j = 0; j <= 20; ++j)
    for (int i = 0; i <= 20; ++i)
      points.push_back({500123.0 + 0.1 * i, 5000234.0 + 0.1 * j, 300.0, 100, 2, {0, 0, 0}});
  const double offset[3] = {500000.0, 5000000.0, 0.0};
  std::string bytes = zelvik_geofiles::lasBytes(2, 0, points, 0.01, offset);
  std::fill(bytes.begin() + 179, bytes.begin() + 227, '\0');
  return dir.write("stale.las", bytes);
}

} // namespace

// The origin comes from the records: the square keeps its shape from above instead of
// collapsing onto the few northings a float holds at 5e6.
TEST(StaleLasHeaders, zeroHeaderBoundsStillGiveAnOriginAtThePoints)
{
  TempDir dir;
  const std::string scan = staleHeaderScan(dir);
  const std::string out = dir.file("square.png");
  const ProgramRun run = runRender(scan + " --elevation 90 --azimuth 0 --point-size 4 --image 300x300 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("local origin: 500123 5000234 0 subtracted from every input"), std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find(scan + ": the header's bounds (0 0 0 to 0 0 0) do not hold the points "
                                   "(500123 5000234 300 to 500125 5000236 300)"),
            std::string::npos)
    << run.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  const int width = right - left + 1, height = bottom - top + 1;
  EXPECT_GT(width, 100);
  EXPECT_NEAR(double(height) / double(width), 1.0, 0.1) << width << " x " << height;
  // Rows 10 cm apart are drawn apart: a column through the middle crosses gaps between them.
  int changes = 0;
  for (int y = top + 1; y <= bottom; ++y)
    changes += image.isBackground(left + width / 2, y) != image.isBackground(left + width / 2, y - 1);
  EXPECT_GT(changes, 20) << "rows merged";
}

// A 0.1-degree global raster, 40 000 km across once placed in metres, is framed in the
// middle of the picture at an oblique view, as a small one is.
TEST(GlobalRasters, aGlobalRasterIsFramedInTheMiddle)
{
  TempDir dir;
  zelvik_geofiles::Raster global;
  global.columns = 3600;
  global.rows = 1800;
  global.epsg = 4326;
  const double transform[6] = {-180.0, 0.1, 0.0, 90.0, 0.0, -0.1};
  std::memcpy(global.transform, transform, sizeof(transform));
  global.hasNoData = true;
  global.noData = -1.0;
  // An NDVI-like field from 0 to 1 with oceans of no data.
  global.value = [](int c, int r) {
    const double v = 0.5 + 0.45 * std::sin(c * 0.01) * std::cos(r * 0.013);
    return v < 0.15 ? -1.0 : v;
  };
  const std::string path = dir.file("ndvi.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(path, global));
  const std::string out = dir.file("global.png");
  const ProgramRun run = runRender(path + " --colour ramp --image 400x300 -o " + out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Image image;
  ASSERT_TRUE(readPng(out, image));
  int left, top, right, bottom;
  ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
  EXPECT_GT(left, 0);
  EXPECT_GT(top, 0);
  EXPECT_LT(right, image.width - 1);
  EXPECT_LT(bottom, image.height - 1);
  EXPECT_NEAR((left + right) / 2.0, image.width / 2.0, image.width * 0.05) << left << ".." << right;
  EXPECT_NEAR((top + bottom) / 2.0, image.height / 2.0, image.height * 0.15) << top << ".." << bottom;
  EXPECT_GT(right - left, image.width / 2);
}

namespace {

// An ESRI ASCII grid of USGS-sample shape at 40 degrees north: 120 x 100 cells of
// 0.00083 degrees (about 8 km by 9 km) with heights of 0 to 840 m; a .prj beside it when
// asked.
std::string degreeGrid(const TempDir& dir, const std::string& name, bool prj)
{
  std::string text = "ncols 120\nnrows 100\nxllcorner -105.3\nyllcorner 39.9\ncellsize 0.00083\n"
                     "NODATA_value -9999\n";
  for (int r = 0; r < 100; ++r) {
    for (int c = 0; c < 120; ++c)
      text += std::to_string(420.0 + 420.0 * std::sin(c / 20.0) * std::cos(r / 15.0)) + " ";
    text += "\n";
  }
  if (prj)
    dir.write(name + ".prj", "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
                             "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
                             "0.0174532925199433]]");
  return dir.write(name + ".asc", text);
}

} // namespace

// A DEM in degrees without a .prj is drawn as one with it: in metres, its shape on the
// ground (about 8 km by 9 km, a little taller than wide), with a note; --crs overrides.
TEST(DegreeRasters, aDemInDegreesWithoutPrjIsTakenAsWgs84AndCrsOverrides)
{
  TempDir dir;
  const std::string bare = degreeGrid(dir, "bare", false);
  const std::string withPrj = degreeGrid(dir, "withprj", true);
  const std::string view = " --elevation 90 --azimuth 0 --image 300x300 -o ";
  for (const std::string& grid : {bare, withPrj}) {
    SCOPED_TRACE(grid);
    const std::string out = dir.file("top.png");
    const ProgramRun run = runRender(grid + " --zscale 2" + view + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("has no CRS") != std::string::npos, grid == bare) << run.output;
    if (grid == bare) {
      EXPECT_NE(run.output.find(bare + " has no CRS, but its extent lies within longitude and latitude "
                                       "range and its cells (0.00083) are far smaller than its height range"),
                std::string::npos)
        << run.output;
    }
    EXPECT_NE(run.output.find("is in degrees: placed in metres at its centre latitude 39.94"), std::string::npos)
      << run.output;
    Image image;
    ASSERT_TRUE(readPng(out, image));
    int left, top, right, bottom;
    ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
    // Pixel centres 119 x 0.00083 degrees east by 99 x 0.00083 north at 39.94 degrees:
    // 8.4 km by 9.1 km on the ground, 1.2 times wider than tall in degrees.
    EXPECT_GT(bottom - top, 150);
    EXPECT_NEAR(double(right - left) / double(bottom - top), 0.92, 0.06);
  }
  // A stated CRS wins: in metres the grid is a needle that draws nothing.
  const ProgramRun stated = runRender(bare + " --crs EPSG:32613" + view + dir.file("metres.png"));
  EXPECT_EQ(stated.exitCode, 1) << stated.output;
  EXPECT_EQ(stated.output.find("has no CRS"), std::string::npos) << stated.output;
  EXPECT_NE(stated.output.find("the frame drew nothing"), std::string::npos) << stated.output;
  const ProgramRun bad = runRender(bare + " --crs EPSG:999999" + view + dir.file("bad.png"));
  EXPECT_EQ(bad.exitCode, 1) << bad.output;
  EXPECT_NE(bad.output.find("--crs: \"EPSG:999999\" is not a coordinate system GDAL knows"), std::string::npos)
    << bad.output;
  // A small local grid in metres, whose cells are not far below its relief, is left alone.
  const ProgramRun local = runRender(dir.write("local.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\n"
                                                            "cellsize 10\n1 2 30\n4 5 6\n") +
                                     view + dir.file("local.png"));
  EXPECT_EQ(local.exitCode, 0) << local.output;
  EXPECT_EQ(local.output.find("has no CRS"), std::string::npos) << local.output;
}

namespace {

double groundHeight(double easting)
{
  return 100.0 + 0.05 * (easting - 500000.0);
}

// The same ground twice: a DEM in UTM zone 33N, 256 m square at 2 m, warped by GDAL into
// longitude and latitude (EPSG:4326, as DEMs are handed out), and a LAS scan in UTM of its
// eastern half, red, that says its CRS in GeoTIFF keys when `epsg` is given.
void writeGeographicDemAndUtmScan(const TempDir& dir, int epsg, std::string& dem, std::string& scan)
{
  zelvik_geofiles::Raster raster;
  raster.columns = raster.rows = 128;
  raster.epsg = 32633;
  const double transform[6] = {500000.0, 2.0, 0.0, 4600256.0, 0.0, -2.0};
  std::memcpy(raster.transform, transform, sizeof(transform));
  raster.value = [](int c, int) { return groundHeight(500000.0 + 2.0 * c + 1.0); };
  const std::string utm = dir.file("dem-utm.tif");
  ASSERT_TRUE(zelvik_geofiles::writeGeoTiff(utm, raster));
  dem = dir.file("dem-4326.tif");
  GDALDatasetH source = GDALOpen(utm.c_str(), GA_ReadOnly);
  ASSERT_NE(source, nullptr);
  const char* arguments[] = {"-t_srs", "EPSG:4326", "-r", "bilinear", "-dstnodata", "-9999", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(arguments), nullptr);
  GDALDatasetH warped = GDALWarp(dem.c_str(), nullptr, 1, &source, options, nullptr);
  GDALWarpAppOptionsFree(options);
  ASSERT_NE(warped, nullptr);
  GDALClose(warped);
  GDALClose(source);
  std::vector<zelvik_geofiles::LasPoint> points;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 100; ++i) {
      const double x = 500140.0 + i, y = 4600028.0 + j;
      points.push_back({x, y, groundHeight(x), 300, 2, {65535, 0, 0}});
    }
  const double offset[3] = {500000.0, 4600000.0, 0.0};
  scan = dir.write("scan.las", zelvik_geofiles::lasBytes(2, 2, points, 0.001, offset, epsg));
}

} // namespace

// The DEM in degrees is warped into the scan's UTM and the scan lands on its eastern half,
// not half a million metres away; the same scan compressed by zelvik-convert keeps its
// GeoTIFF keys and lands there too.
TEST(MixedCrs, aGeographicDemAndAUtmScanOfTheSameGroundAreDrawnInPlace)
{
  TempDir dir;
  std::string dem, las;
  writeGeographicDemAndUtmScan(dir, 32633, dem, las);
  const std::string laz = dir.file("scan.laz");
  const ProgramRun convert = runProgram(ZELVIK_CONVERT_EXE, las + " " + laz);
  ASSERT_EQ(convert.exitCode, 0) << convert.output;
  for (const std::string& scan : {las, laz}) {
    SCOPED_TRACE(scan);
    const std::string out = dir.file("both.png");
    const ProgramRun run = runRender(dem + " " + scan + " --elevation 90 --azimuth 0 --image 300x300 -o " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(dem + ": warped from WGS 84 (EPSG:4326) into WGS 84 / UTM zone 33N (EPSG:32633), "
                                    "the CRS of " + scan),
              std::string::npos)
      << run.output;
    EXPECT_NE(run.output.find("points 20000"), std::string::npos) << run.output;
    Image image;
    ASSERT_TRUE(readPng(out, image));
    int left, top, right, bottom;
    ASSERT_TRUE(drawnBox(image, left, top, right, bottom));
    const int middle = (top + bottom) / 2, width = right - left + 1;
    EXPECT_GT(width, 200);
    int westRed = 0, eastRed = 0;
    for (int x = left; x < left + width * 7 / 16; ++x)
      westRed += image.isRed(x, middle) ? 1 : 0;
    for (int x = left + width * 9 / 16; x < left + width * 15 / 16; ++x)
      eastRed += image.isRed(x, middle) ? 1 : 0;
    EXPECT_EQ(westRed, 0) << "the scan reaches the terrain's west half";
    EXPECT_GT(eastRed, width / 3) << "the scan is not on the terrain's east half";
    EXPECT_FALSE(image.isBackground(left + width / 4, middle)) << "no terrain west of the scan";
  }
}

// Without the scan's CRS its UTM metres cannot lie on a DEM in degrees: an error names the
// option that says it, and with the option the two are drawn together.
TEST(MixedCrs, aMissingCrsWithExtentsThatCannotOverlapNamesTheOption)
{
  TempDir dir;
  std::string dem, scan;
  writeGeographicDemAndUtmScan(dir, 0, dem, scan);
  const std::string out = dir.file("both.png");
  const ProgramRun missing = runRender(dem + " " + scan + " --image 200x200 -o " + out);
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find(scan + " has no CRS, and taken as in WGS 84 (EPSG:4326) the extents of " + dem),
            std::string::npos)
    << missing.output;
  EXPECT_NE(missing.output.find("cannot overlap: give its CRS with --point-crs"), std::string::npos) << missing.output;
  EXPECT_FALSE(exists(out));
  const std::string laz = dir.file("scan.laz");
  ASSERT_EQ(runProgram(ZELVIK_CONVERT_EXE, scan + " " + laz).exitCode, 0);
  const ProgramRun compressed = runRender(dem + " " + laz + " --image 200x200 -o " + out);
  EXPECT_EQ(compressed.exitCode, 1) << compressed.output;
  EXPECT_NE(compressed.output.find(laz + " has no CRS"), std::string::npos) << compressed.output;
  EXPECT_FALSE(exists(out));
  const ProgramRun stated = runRender(dem + " " + scan + " --point-crs EPSG:32633 --image 200x200 -o " + out);
  EXPECT_EQ(stated.exitCode, 0) << stated.output;
  EXPECT_NE(stated.output.find("warped from WGS 84 (EPSG:4326) into WGS 84 / UTM zone 33N"), std::string::npos)
    << stated.output;
  // A flat grid in degrees without a .prj is not taken as degrees; beside a scan that says
  // its CRS, the grid's own is the one to give.
  std::string flat = "ncols 4\nnrows 4\nxllcorner 15.0\nyllcorner 41.5\ncellsize 0.0001\n";
  for (int r = 0; r < 4; ++r)
    flat += "100 100.01 100.02 100.03\n";
  writeGeographicDemAndUtmScan(dir, 32633, dem, scan);
  const ProgramRun grid = runRender(dir.write("flat.asc", flat) + " " + scan + " --image 200x200 -o " + out);
  EXPECT_EQ(grid.exitCode, 1) << grid.output;
  EXPECT_NE(grid.output.find("flat.asc has no CRS"), std::string::npos) << grid.output;
  EXPECT_NE(grid.output.find("give its CRS with --crs"), std::string::npos) << grid.output;
  // A raw grid has no place of its own to judge: it is drawn at the origin, as before.
  const ProgramRun raw = runRender(dir.write("heights.raw", std::string(16 * 4, '\0')) + " --size 4x4 " + scan +
                                   " --image 200x200 -o " + out);
  EXPECT_EQ(raw.exitCode, 0) << raw.output;
}
